// Appends one-line JSON performance records to "nerlo-app.json".
// Threading: GUI thread only.
#pragma once

#include <QJsonDocument>
#include <QObject>

class QFile;

class JsonLogger : public QObject
{
    Q_OBJECT
public:
    explicit JsonLogger(QFile* file);

    void write(const QJsonDocument& record);

public slots:
    void open();

private:
    QFile* m_file;
};
