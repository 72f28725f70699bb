#include "logging/jsonlogger.h"

#include "core/platform.h"

#include <QFile>

JsonLogger::JsonLogger(QFile* file) : m_file(file) {}

void JsonLogger::open()
{
    if (m_file->isOpen())
        return;
    // Who watched which webinar when: the user's to read alone.
    platform::makeOwnerOnlyFile(m_file->fileName());
    m_file->open(QIODevice::Append | QIODevice::Text);
}

bool JsonLogger::isOpen() const
{
    return m_file->isOpen();
}

void JsonLogger::write(const QJsonDocument& record)
{
    if (!m_file->isOpen())
        return;
    m_file->write(record.toJson(QJsonDocument::Compact) + '\n');
    m_file->flush();
}
