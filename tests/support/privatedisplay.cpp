#include "privatedisplay.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTest>

#include <cstring>

namespace {

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(2000);
        return QString();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

PrivateDisplay::~PrivateDisplay()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    if (!m_server.waitForFinished(5000)) {
        m_server.kill();
        m_server.waitForFinished(2000);
    }
}

bool PrivateDisplay::ownsDisplay(int number) const
{
    // Two tests starting at the same moment can pick the same number: the
    // second server ends on finding the first one's lock, but until it has, the
    // socket answers for the first. The lock names the server that won.
    QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(number));
    if (!lock.open(QIODevice::ReadOnly))
        return false;
    bool isNumber = false;
    const qint64 owner = lock.readAll().trimmed().toLongLong(&isNumber);
    return isNumber && owner == m_server.processId() && m_server.state() == QProcess::Running;
}

bool PrivateDisplay::start()
{
    // A display number nobody uses; another program may take it at the same
    // moment, so a server that ends at once makes us try the next one.
    for (int number = 400 + int(QCoreApplication::applicationPid() % 400); number < 1000;
         ++number) {
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            continue;
        m_name = QStringLiteral(":%1").arg(number);
        m_server.start(QStringLiteral("Xvfb"),
                       {m_name, QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!m_server.waitForStarted(10000))
            return false;
        // Listening, not merely there: a socket file left by a server that was
        // killed stays until the new one replaces it. The probe is the server's
        // first client, and by default a server resets when its last client
        // leaves, turning away whoever connects meanwhile: hence -noreset.
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
        QDeadlineTimer deadline(10000);
        while (m_server.state() == QProcess::Running && !deadline.hasExpired()) {
            QLocalSocket probe;
            probe.connectToServer(socket);
            if (probe.waitForConnected(500)) {
                if (ownsDisplay(number))
                    return true;
                break;
            }
            QTest::qWait(50);
        }
        m_server.kill();
        m_server.waitForFinished(5000);
    }
    m_name.clear();
    return false;
}

QImage PrivateDisplay::grab() const
{
    QProcess import;
    import.start(QStringLiteral("import"),
                 {QStringLiteral("-display"), m_name, QStringLiteral("-window"),
                  QStringLiteral("root"), QStringLiteral("png:-")});
    if (!import.waitForFinished(20000)) {
        import.kill();
        import.waitForFinished(2000);
        return QImage();
    }
    return QImage::fromData(import.readAllStandardOutput(), "PNG")
        .convertToFormat(QImage::Format_RGB32);
}

QImage PrivateDisplay::grabQuickly() const
{
    QProcess xwd;
    xwd.start(QStringLiteral("xwd"), {QStringLiteral("-display"), m_name, QStringLiteral("-root"),
                                      QStringLiteral("-screen"), QStringLiteral("-silent")});
    if (!xwd.waitForFinished(20000)) {
        xwd.kill();
        xwd.waitForFinished(2000);
        return QImage();
    }
    const QByteArray dump = xwd.readAllStandardOutput();
    // The XWD header: big-endian 32-bit fields, then the colour map, then pixels.
    const auto field = [&dump](int index) {
        const int at = index * 4;
        if (dump.size() < at + 4)
            return quint32(0);
        return (quint32(quint8(dump[at])) << 24) | (quint32(quint8(dump[at + 1])) << 16) |
               (quint32(quint8(dump[at + 2])) << 8) | quint32(quint8(dump[at + 3]));
    };
    const quint32 headerSize = field(0);
    const int width = int(field(4));
    const int height = int(field(5));
    const quint32 byteOrder = field(7);
    const quint32 bitsPerPixel = field(11);
    const int bytesPerLine = int(field(12));
    const quint32 colours = field(19);
    const qint64 start = qint64(headerSize) + qint64(colours) * 12;
    // A 24-bit screen keeps its pixels in 32-bit words, least significant byte first.
    if ((bitsPerPixel != 32 && bitsPerPixel != 24) || byteOrder != 0 || width <= 0 || height <= 0 ||
        bytesPerLine < width * 4 || dump.size() < start + qint64(bytesPerLine) * height)
        return QImage();
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), dump.constData() + start + qint64(y) * bytesPerLine,
                    size_t(width) * 4);
    return image;
}

QStringList PrivateDisplay::viewableWindows() const
{
    // Without a window manager the top-level windows are the root's children.
    static const QRegularExpression child(QStringLiteral("^\\s+(0x[0-9a-f]+) (.*)$"));
    const QString display = QStringLiteral("-display");
    QStringList names;
    const QStringList lines =
        run(QStringLiteral("xwininfo"),
            {display, m_name, QStringLiteral("-root"), QStringLiteral("-children")})
            .split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = child.match(line);
        if (!match.hasMatch())
            continue;
        const QString info = run(QStringLiteral("xwininfo"),
                                 {display, m_name, QStringLiteral("-id"), match.captured(1)});
        if (!info.contains(QStringLiteral("Map State: IsViewable")))
            continue;
        const QRegularExpressionMatch title =
            QRegularExpression(QStringLiteral("xwininfo: Window id: 0x[0-9a-f]+ (.*)")).match(info);
        names << (title.hasMatch() ? title.captured(1).trimmed() : match.captured(2));
    }
    return names;
}

qint64 PrivateDisplay::changedPixels(const QImage& first, const QImage& second)
{
    if (first.size() != second.size() || first.isNull())
        return 0;
    qint64 changed = 0;
    for (int y = 0; y < first.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(first.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(second.constScanLine(y));
        for (int x = 0; x < first.width(); ++x) {
            if (qAbs(qGray(a[x]) - qGray(b[x])) > 60)
                ++changed;
        }
    }
    return changed;
}
