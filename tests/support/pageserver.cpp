/*
 * Answers one request per connection from in-memory tables, then closes the connection. The
 * constructor routes incoming sockets to serve(), which gathers the request head, records its
 * target and looks its path up. The setters fill those tables, which are read at request time, so
 * entries can change between requests.
 */
#include "pageserver.h"

#include <QTcpSocket>

PageServer::PageServer(QObject* parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several queued connections, so the queue is drained.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

bool PageServer::listen()
{
    // Port 0 lets the system pick a free port, so url() is usable only after this succeeds.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

void PageServer::setPage(const QString& path, const QByteArray& html)
{
    m_pages.insert(path, html);
}

void PageServer::setRedirect(const QString& path, const QString& location)
{
    m_redirects.insert(path, location);
}

void PageServer::setDownload(const QString& path, const QByteArray& body)
{
    m_downloads.insert(path, body);
}

QUrl PageServer::url(const QString& pathAndQuery) const
{
    return QUrl(
        QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(pathAndQuery));
}

void PageServer::serve(QTcpSocket* socket)
{
    // Answer once the request head is complete; the body, if any, is not needed.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    // The head may arrive in pieces over several readyRead signals; the partial bytes stay with
    // their socket.
    socket->setProperty("head", head);
    // Body bytes arriving after the answer would otherwise record and answer the request twice.
    if (!head.contains("\r\n\r\n") || socket->property("answered").toBool())
        return;
    socket->setProperty("answered", true);

    // "GET /a?x=1 HTTP/1.1" gives the target "/a?x=1" and the path "/a"; a line without a space
    // gives an empty target, which is still recorded.
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QString target =
        requestLine.size() >= 2 ? QString::fromLatin1(requestLine.at(1)) : QString();
    m_requests.append(target);
    const QString path = target.section(QLatin1Char('?'), 0, 0);

    QByteArray response;
    // A path set in several tables is served as a page first, then as a redirect, then as a
    // download.
    if (m_pages.contains(path)) {
        const QByteArray& body = m_pages.value(path);
        response = "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                   "Cache-Control: no-store\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    } else if (m_redirects.contains(path)) {
        response = "HTTP/1.0 302 Found\r\nLocation: " + m_redirects.value(path).toUtf8() +
                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else if (m_downloads.contains(path)) {
        const QByteArray& body = m_downloads.value(path);
        response = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
                   "Content-Disposition: attachment; filename=\"nerlo-download.bin\"\r\n"
                   "Content-Length: " +
                   QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    } else {
        response = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    socket->write(response);
    // Closes only after the pending response is written; the disconnected signal then frees the
    // socket.
    socket->disconnectFromHost();
}
