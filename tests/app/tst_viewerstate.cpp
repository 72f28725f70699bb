// The viewer's state file: what is written comes back, a file that holds no state
// leaves the defaults with one log line, and a remembered window never lands off
// the screens there are now.
#include "app/viewerstate.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Each row works in a temporary folder of its own or calls the static clampedToScreens, so rows do
// not affect one another.
class TestViewerState : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void unusableFileKeepsDefaults_data();
    void unusableFileKeepsDefaults();
    void clampedToScreens_data();
    void clampedToScreens();
};

void TestViewerState::roundTrip_data()
{
    QTest::addColumn<int>("volume");
    QTest::addColumn<bool>("muted");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("language");
    QTest::newRow("quiet, windowed") << 20 << false << QRect(100, 80, 900, 600) << "de";
    QTest::newRow("muted") << 70 << true << QRect(0, 30, 1280, 771) << "eng";
    // A null rectangle has to come back as a null rectangle, not as a window of some default size.
    QTest::newRow("no window kept") << 100 << false << QRect() << QString();
    // A screen to the left of the primary one has negative coordinates, so the sign of x must
    // survive the file.
    QTest::newRow("left of the primary screen")
        << 1 << true << QRect(-1600, 10, 1200, 700) << "ger";
}

void TestViewerState::roundTrip()
{
    QFETCH(int, volume);
    QFETCH(bool, muted);
    QFETCH(QRect, geometry);
    QFETCH(QString, language);
    QTemporaryDir home;
    // The folder beside the registry cache may not exist yet.
    const QString path = home.filePath(QStringLiteral(".nerlo/nerlo-viewer.json"));
    ViewerState written(path);
    written.setVolume(volume);
    written.setMuted(muted);
    written.setGeometry(geometry);
    written.setAudioLanguage(language);
    QVERIFY(written.save());

    // A second object, so that the values compared come from the file and not from the memory of
    // the one that wrote them.
    ViewerState read(path);
    QVERIFY(read.load());
    QCOMPARE(read.volume(), volume);
    QCOMPARE(read.muted(), muted);
    QCOMPARE(read.geometry(), geometry);
    QCOMPARE(read.audioLanguage(), language);
}

// "usable" is what load() must return: false when the file gives no JSON object, true when it
// does, even if its values are then turned down. "logged" is part of the expected message; an
// empty one sets no expectation.
void TestViewerState::unusableFileKeepsDefaults_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("logged");
    QTest::newRow("missing") << QByteArray() << false << "No remembered viewer state";
    // The explicit length of 14 counts the closing zero byte, which a plain C string would lose.
    QTest::newRow("garbage") << QByteArray("\x01\xff volume=30 \x00", 14) << false
                             << "it holds no state";
    QTest::newRow("truncated") << QByteArray(R"({"volume": 30, "mut)") << false
                               << "it holds no state";
    // Valid JSON, but its top level is not an object.
    QTest::newRow("an array") << QByteArray("[30, true]") << false << "it holds no state";
    // 102400 spaces hold no state either, so the different message shows that the size alone turns
    // the file away.
    QTest::newRow("too big") << QByteArray(100 * 1024, ' ') << false << "it cannot be read";
    // A state file of the right shape with values no viewer could have set.
    QTest::newRow("values out of range") << QByteArray(R"({"volume": 400, "muted": "yes",
                         "window": {"x": 0, "y": 0, "width": 5, "height": 1e12}})")
                                         << true << QString();
    // A fraction is refused and the default stays; it is not rounded to 33 or 34.
    QTest::newRow("fractional volume") << QByteArray(R"({"volume": 33.5})") << true << QString();
    // The language reaches the pipelines' preference: only a code is taken.
    QTest::newRow("a language that is no code")
        << QByteArray(R"({"audioLanguage": "en ! fakesink"})") << true << QString();
    QTest::newRow("a language that is no text")
        << QByteArray(R"({"audioLanguage": 12})") << true << QString();
}

void TestViewerState::unusableFileKeepsDefaults()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, usable);
    QFETCH(QString, logged);
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral("nerlo-viewer.json"));
    // Writing the empty content would still create a file, which is another case than no file at
    // all. The check goes by the row's name, so the two must be changed together.
    if (QTest::currentDataTag() != QLatin1String("missing")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Registered before load(), because QtTest then also fails the row if the message never comes.
    // Only the missing file's text starts with "No" and is expected as information; the others are
    // warnings. Escaping makes the text match literally, anywhere in the message.
    if (!logged.isEmpty())
        QTest::ignoreMessage(logged.startsWith(QLatin1String("No")) ? QtInfoMsg : QtWarningMsg,
                             QRegularExpression(QRegularExpression::escape(logged)));
    ViewerState state(path);
    QCOMPARE(state.load(), usable);
    QCOMPARE(state.volume(), ViewerState::defaultVolume);
    QCOMPARE(state.muted(), false);
    QVERIFY(!state.geometry().isValid());
    QCOMPARE(state.audioLanguage(), QString());
}

void TestViewerState::clampedToScreens_data()
{
    const QRect left(0, 0, 1920, 1050);
    const QRect right(1920, 0, 1280, 994);
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("inside stays") << QRect(100, 100, 800, 600) << QList<QRect>{left}
                                  << QRect(100, 100, 800, 600);
    // The right edge would be at 2200 + 800 = 3000, past 1920, so x becomes 1920 - 800 = 1120. The
    // height fits, so y stays 100.
    QTest::newRow("second monitor gone")
        << QRect(2200, 100, 800, 600) << QList<QRect>{left} << QRect(1120, 100, 800, 600);
    QTest::newRow("on the second monitor")
        << QRect(2200, 100, 800, 600) << QList<QRect>{left, right} << QRect(2200, 100, 800, 600);
    // Too large both ways, so the size is cut to the screen's and the corner moves to its origin.
    QTest::newRow("bigger than the screen")
        << QRect(-50, -40, 3000, 2000) << QList<QRect>{left} << QRect(0, 0, 1920, 1050);
    // Of the 1000 columns 120 lie on the left screen and 880 on the right, so the right one is
    // chosen. There x rises to 1920, and y drops to 994 - 700 = 294 to keep the bottom edge on the
    // screen.
    QTest::newRow("mostly on the right one")
        << QRect(1800, 500, 1000, 700) << QList<QRect>{left, right} << QRect(1920, 294, 1000, 700);
    // The window touches neither screen. It lands on the one listed first, here the right one,
    // although the left one is nearer.
    QTest::newRow("far away") << QRect(-9000, -9000, 640, 480) << QList<QRect>{right, left}
                              << QRect(1920, 0, 640, 480);
}

void TestViewerState::clampedToScreens()
{
    QFETCH(QRect, geometry);
    QFETCH(QList<QRect>, screens);
    QFETCH(QRect, expected);
    QCOMPARE(ViewerState::clampedToScreens(geometry, screens), expected);
}

// No GUI application is needed, as the screens are passed to clampedToScreens as plain rectangles.
QTEST_GUILESS_MAIN(TestViewerState)

#include "tst_viewerstate.moc"
