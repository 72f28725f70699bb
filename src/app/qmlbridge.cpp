// The bridge from NerloApp into the main window.
// Minimal until the window issue lands: settings pushes are dropped.
#include "app/nerloapp.h"

#include <QDebug>

void NerloApp::qmlObjectCreated(QObject* obj, QUrl objUrl)
{
    Q_UNUSED(objUrl)
    m_qmlReady = obj != nullptr;
}

void NerloApp::applyQmlSettings() {}

void NerloApp::setQmlSetting(const QString& key, const QString& value, bool open)
{
    invokeQmlSetter(key, value, open);
}

void NerloApp::setQmlSetting(const QString& key, const QString& value)
{
    setQmlSetting(key, value, false);
}

void NerloApp::invokeQmlSetter(const QString& key, const QString& value, bool open)
{
    Q_UNUSED(key)
    Q_UNUSED(value)
    Q_UNUSED(open)
}

void NerloApp::onStatistics(ulong audio0, ulong audio1, ulong video0, ulong video1)
{
    Q_UNUSED(audio0)
    Q_UNUSED(audio1)
    Q_UNUSED(video0)
    Q_UNUSED(video1)
}

void NerloApp::openFailurePage()
{
    m_failureHandled = true;
}
