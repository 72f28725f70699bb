// Appends one-line JSON performance records to "nerlo-app.json" in the home
// directory, readable by its owner alone (mode 0600, an older one tightened when
// opened). The file stays closed until performance logging is switched on (the
// nerlo.ini key jsonLog or the launch URL's perfLog); it is opened for appending,
// never truncated, so records of every run accumulate. While it is closed, or when
// it could not be opened, records are dropped without a message.
//
// Threading: GUI thread only (start-up, the perfLogSignal connection and the FEC
// pipeline's timer).
#pragma once

#include <QJsonDocument>
#include <QObject>

class QFile;

class JsonLogger : public QObject
{
    Q_OBJECT
public:
    // The file is borrowed (AppContext::jsonLogFile) and must outlive the logger.
    explicit JsonLogger(QFile* file);

    // Writes the record in compact form and a line feed, flushed at once; does
    // nothing while the file is not open.
    void write(const QJsonDocument& record);
    bool isOpen() const;

public slots:
    // Opens the file for appending in text mode; a second call on an open file
    // changes nothing, one after a failed open tries again.
    void open();

private:
    QFile* m_file;
};
