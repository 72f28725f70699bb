// nerlo-screenwatch against a real window on the test's X server: a window that
// appears all one colour, is drawn, shows a picture in the watched rectangle,
// stands still, moves again, goes dark and goes away gives each event once, in
// that order, and a change to a dark rectangle is no "moves".
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QtTest>

namespace {

// Paints what the test asks for: a flat dark fill, a dark fill with a bright
// border outside the watched middle, or a bright picture numbered by frame.
class PaintedWindow : public QRasterWindow
{
public:
    enum class Look
    {
        Flat,
        Drawn,
        Picture,
    };

    void paint(Look look, int frame = 0)
    {
        m_look = look;
        m_frame = frame;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(), size()), QColor(0x21, 0x21, 0x21));
        if (m_look == Look::Flat)
            return;
        painter.fillRect(0, 0, width(), 8, Qt::white); // a toolbar of sorts
        if (m_look == Look::Drawn)
            return;
        // Bright bars whose place follows the frame number.
        painter.fillRect(width() / 4, height() / 4, width() / 2, height() / 2, Qt::yellow);
        for (int x = width() / 4 + m_frame % 20; x < 3 * width() / 4; x += 20)
            painter.fillRect(x, height() / 4, 6, height() / 2, Qt::blue);
    }

private:
    Look m_look = Look::Flat;
    int m_frame = 0;
};

} // namespace

class TestScreenWatch : public QObject
{
    Q_OBJECT
private slots:
    void eventsOfAWindow();

private:
    // Waits for the next line of the watcher and returns its event and time.
    bool next(QProcess& watcher, QString* event, qint64* ms, QStringList* rest = nullptr);
    QByteArray m_pending;
};

bool TestScreenWatch::next(QProcess& watcher, QString* event, qint64* ms, QStringList* rest)
{
    QDeadlineTimer deadline(20000);
    while (!m_pending.contains('\n')) {
        if (deadline.hasExpired() || watcher.state() != QProcess::Running)
            return false;
        watcher.waitForReadyRead(100);
        m_pending += watcher.readAllStandardOutput();
        QCoreApplication::processEvents();
    }
    const int end = m_pending.indexOf('\n');
    const QStringList fields = QString::fromUtf8(m_pending.left(end)).split(QLatin1Char(' '));
    m_pending.remove(0, end + 1);
    *event = fields.value(0);
    *ms = fields.value(1).toLongLong();
    if (rest)
        *rest = fields.mid(2);
    return true;
}

void TestScreenWatch::eventsOfAWindow()
{
    const QString title =
        QStringLiteral("screenwatch test %1").arg(QCoreApplication::applicationPid());
    QProcess watcher;
    watcher.start(QStringLiteral(NERLO_BUILD_DIR "/nerlo-screenwatch"),
                  {QStringLiteral("--name"), title, QStringLiteral("--rect"),
                   QStringLiteral("30%,30%,40%,40%"), QStringLiteral("--frozen"),
                   QStringLiteral("300")});
    QVERIFY(watcher.waitForStarted());

    PaintedWindow window;
    window.setTitle(title);
    window.resize(240, 160);
    window.show();
    QString event;
    qint64 ms = 0;
    QStringList rest;
    QVERIFY(next(watcher, &event, &ms));
    QCOMPARE(event, QStringLiteral("mapped"));
    const qint64 epoch = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(qAbs(ms - epoch) < 60000); // wall-clock milliseconds

    window.paint(PaintedWindow::Look::Drawn);
    QVERIFY(next(watcher, &event, &ms));
    QCOMPARE(event, QStringLiteral("drawn"));

    window.paint(PaintedWindow::Look::Picture, 0);
    QVERIFY(next(watcher, &event, &ms));
    QCOMPARE(event, QStringLiteral("picture"));
    // Left alone, the picture stands still.
    QVERIFY(next(watcher, &event, &ms));
    QCOMPARE(event, QStringLiteral("frozen"));

    window.paint(PaintedWindow::Look::Picture, 7);
    QVERIFY(next(watcher, &event, &ms, &rest));
    QCOMPARE(event, QStringLiteral("moves"));
    QVERIFY(rest.value(0).toLongLong() >= 300);

    // Gone dark: said once, and no "moves" for it; the next picture after the
    // stillness is one.
    QVERIFY(next(watcher, &event, &ms));
    QCOMPARE(event, QStringLiteral("frozen"));
    window.paint(PaintedWindow::Look::Drawn);
    // A busy X server can show the repaint half done: that frame still has a
    // picture in it and may count as a move; the dark frame itself never does.
    QVERIFY(next(watcher, &event, &ms));
    if (event == QStringLiteral("moves"))
        QVERIFY(next(watcher, &event, &ms));
    QCOMPARE(event, QStringLiteral("dark"));
    window.paint(PaintedWindow::Look::Picture, 13);
    QVERIFY(next(watcher, &event, &ms, &rest));
    QCOMPARE(event, QStringLiteral("moves"));

    window.hide();
    QVERIFY(next(watcher, &event, &ms));
    QCOMPARE(event, QStringLiteral("gone"));
    watcher.terminate();
    QVERIFY(watcher.waitForFinished(10000));
    QCOMPARE(watcher.exitCode(), 0);
}

QTEST_MAIN(TestScreenWatch)
#include "tst_screenwatch.moc"
