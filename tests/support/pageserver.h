// A small HTTP/1.0 server on the loopback interface that serves fixed pages to the
// window's web panels and remembers which paths were asked for.
// Threading: GUI thread only (sockets are served from the event loop).
#pragma once

#include <QHash>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

class PageServer : public QObject
{
    Q_OBJECT
public:
    explicit PageServer(QObject* parent = nullptr);

    bool listen();
    // Serves the page at the path (without query); anything else gets 404.
    void setPage(const QString& path, const QByteArray& html);
    // Answers the path with a redirect to the location.
    void setRedirect(const QString& path, const QString& location);
    // Serves the path as a file to save rather than a page to show.
    void setDownload(const QString& path, const QByteArray& body);
    QUrl url(const QString& pathAndQuery) const;
    // Every request target (path and query) served so far, oldest first.
    QStringList requests() const { return m_requests; }

private:
    void serve(QTcpSocket* socket);

    QTcpServer m_server;
    QHash<QString, QByteArray> m_pages;
    QHash<QString, QString> m_redirects;
    QHash<QString, QByteArray> m_downloads;
    QStringList m_requests;
};
