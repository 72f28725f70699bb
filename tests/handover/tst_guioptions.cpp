// The GUI options a later start's hand-over takes out of its command line, as a
// QGuiApplication would: a table of command lines, each one checked against the
// rule and against a real QGuiApplication (this program again, started with the
// row's arguments and platform, prints what its application left of them).
// Rows of a platform that cannot start here (Windows) check the rule alone.
#include "handover/guioptions.h"

#include <QGuiApplication>
#include <QProcess>
#include <QtTest>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Checks the stripping twice against one expected list: first withoutGuiOptions is called
// directly, then the test starts its own executable with the row's arguments and compares what
// that prints. The variable named here tells the two runs apart: main looks for it before anything
// else and, when it is set, runs probe instead of the tests. The starting platform goes to the
// function as a parameter and to the child through QT_QPA_PLATFORM, so both begin from the same
// state. A separate test covers how defaultPlatform reads that variable.
const char* const probeVariable = "NERLO_GUIOPTIONS_PROBE";

std::vector<std::string> toStd(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& item : list)
        out.push_back(item.toStdString());
    return out;
}

QStringList fromStd(const std::vector<std::string>& list)
{
    QStringList out;
    for (const std::string& item : list)
        out << QString::fromStdString(item);
    return out;
}

// The child: a QGuiApplication of the given arguments, which prints the arguments
// left after the program, one a line.
int probe(int argc, char** argv)
{
    // The constructor takes argc by reference and removes from argv the options it consumes;
    // arguments() afterwards shows what is left. No event loop is needed, as this happens during
    // construction.
    QGuiApplication app(argc, argv);
    const QStringList left = QCoreApplication::arguments().mid(1);
    // One argument a line means that an empty argument, or one with a line break, would not come
    // back intact from the parent's split, so rows must not expect such arguments to be left.
    for (const QString& argument : left)
        std::printf("%s\n", qPrintable(argument));
    return 0;
}

} // namespace

class TestGuiOptions : public QObject
{
    Q_OBJECT
private slots:
    void strippedAsQtDoes_data();
    void strippedAsQtDoes();
    void platformComesFromTheEnvironment();
};

void TestGuiOptions::strippedAsQtDoes_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("left");

    const QString xcb = QStringLiteral("xcb");
    const QString offscreen = QStringLiteral("offscreen");
    const QString windows = QStringLiteral("windows");
    const QString url = QStringLiteral("nerlo://join?webinar_id=w");
    // The rows that give -display on xcb need a display the child can open, so they pass the one
    // this run uses.
    const QString display = QString::fromLocal8Bit(qgetenv("DISPLAY"));
    const QStringList justUrl{url};

    QTest::newRow("nothing to take")
        << xcb << QStringList{url, "extra"} << QStringList{url, "extra"};
    QTest::newRow("-platform xcb") << xcb << QStringList{"-platform", "xcb", url} << justUrl;
    QTest::newRow("--platform xcb") << xcb << QStringList{"--platform", "xcb", url} << justUrl;
    QTest::newRow("-platform after the URL")
        << xcb << QStringList{url, "-platform", "xcb"} << justUrl;
    QTest::newRow("-platform offscreen")
        << xcb << QStringList{"-platform", "offscreen", url} << justUrl;
    QTest::newRow("-reverse") << xcb << QStringList{"-reverse", url} << justUrl;
    QTest::newRow("-style x") << xcb << QStringList{"-style", "fusion", url} << justUrl;
    QTest::newRow("-style=x") << xcb << QStringList{"-style=fusion", url} << justUrl;
    // A last option that lacks its value is not treated alike: -style, -display and -session stay
    // in the list, while -qwindowtitle and -plugin are expected to go.
    QTest::newRow("-style without its value")
        << xcb << QStringList{url, "-style"} << QStringList{url, "-style"};
    QTest::newRow("-display") << xcb << QStringList{"-display", display, url} << justUrl;
    QTest::newRow("--display") << xcb << QStringList{"--display", display, url} << justUrl;
    QTest::newRow("-display without its value")
        << xcb << QStringList{url, "-display"} << QStringList{url, "-display"};
    QTest::newRow("-name, -nograb, -dograb")
        << xcb << QStringList{"-name", "n", "-nograb", "-dograb", url} << justUrl;
    QTest::newRow("-geometry, -title, -icon on xcb")
        << xcb << QStringList{"-geometry", "10x10", "-title", "t", "-icon", "i", url} << justUrl;
    QTest::newRow("-qwindow options")
        << xcb
        << QStringList{"-qwindowgeometry", "10x10", "-qwindowtitle", "t", "-qwindowicon", "i", url}
        << justUrl;
    QTest::newRow("-qwindowtitle without its value")
        << xcb << QStringList{url, "-qwindowtitle"} << justUrl;
    QTest::newRow("-platformtheme, -platformpluginpath")
        << xcb << QStringList{"-platformtheme", "none", "-platformpluginpath", "/nowhere", url}
        << justUrl;
    QTest::newRow("-plugin, -testability, -session")
        << xcb << QStringList{"-plugin", "none", "-testability", "-session", "s_k", url} << justUrl;
    QTest::newRow("-plugin without its value") << xcb << QStringList{url, "-plugin"} << justUrl;
    QTest::newRow("-session without its value")
        << xcb << QStringList{url, "-session"} << QStringList{url, "-session"};
    // Unrecognised options are left whole: -bg stays and so does its red.
    QTest::newRow("options Qt 5 no longer reads")
        << xcb << QStringList{"-sync", "-widgetcount", "-bg", "red", url}
        << QStringList{"-sync", "-widgetcount", "-bg", "red", url};
    // Matching is exact: case counts, three dashes are too many, and -platform does not accept the
    // = form that -style does.
    QTest::newRow("not Qt's spelling")
        << xcb << QStringList{"-Platform", "xcb", "-platform=xcb", "---platform", "x", "-", url}
        << QStringList{"-Platform", "xcb", "-platform=xcb", "---platform", "x", "-", url};
    // Away from xcb, its own options stay, and the X11 spellings of the window
    // options too; a -platform decides for what follows it.
    QTest::newRow("offscreen keeps X11 options")
        << offscreen << QStringList{"-display", ":1", "-nograb", "-title", "t", "-reverse", url}
        << QStringList{"-display", ":1", "-nograb", "-title", "t", url};
    QTest::newRow("-platform offscreen, then X11 options")
        << xcb << QStringList{"-platform", "offscreen", "-geometry", "10x10", "-name", "n", url}
        << QStringList{"-geometry", "10x10", "-name", "n", url};
    // The other order of the row before: -geometry is read while the platform is still xcb, so it
    // is removed before -platform switches to offscreen.
    QTest::newRow("X11 options, then -platform offscreen")
        << xcb << QStringList{"-geometry", "10x10", "-platform", "offscreen", url} << justUrl;
    QTest::newRow("-platform xcb from offscreen")
        << offscreen << QStringList{"-platform", "xcb", "-title", "t", "-display", display, url}
        << justUrl;
    QTest::newRow("windows") << windows
                             << QStringList{"-reverse", "-style", "fusion", "-display", ":1", url}
                             << QStringList{"-display", ":1", url};
}

void TestGuiOptions::strippedAsQtDoes()
{
    QFETCH(QString, platform);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, left);

    const QString program = QCoreApplication::applicationFilePath();
    QCOMPARE(fromStd(guioptions::withoutGuiOptions(toStd(QStringList{program} + arguments),
                                                   platform.toStdString())),
             QStringList{program} + left);

    if (platform == QLatin1String("windows"))
        return;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Set in the child's copy of the environment only; main tests for presence, so the value does
    // not matter.
    environment.insert(QString::fromLatin1(probeVariable), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    // The probe is Qt's, not the program's: what its platform plug-ins keep until
    // the end (the offscreen one's font database) is no leak of ours.
    const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
    // ASan options are joined with colons and a later setting overrides an earlier one, so
    // detect_leaks=1 becomes detect_leaks=1:detect_leaks=0 and leak detection is off.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), sanitizer +
                                                           (sanitizer.isEmpty() ? "" : ":") +
                                                           QStringLiteral("detect_leaks=0"));
    child.setProcessEnvironment(environment);
    child.start(program, arguments);
    QVERIFY(child.waitForFinished(30000));
    QVERIFY2(child.exitCode() == 0, child.readAllStandardError().constData());
    // The output ends with a newline, so a plain split would add an empty last item and break the
    // comparison.
    QStringList printed = QString::fromLocal8Bit(child.readAllStandardOutput())
                              .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(printed, left);
}

void TestGuiOptions::platformComesFromTheEnvironment()
{
    // qgetenv gives a null array for an unset variable and an empty, non-null one for a variable
    // set to nothing; isNull below keeps the two apart when the value is put back.
    const QByteArray saved = qgetenv("QT_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCOMPARE(QString::fromStdString(guioptions::defaultPlatform()), QStringLiteral("offscreen"));
    // Set but empty counts as unset: xcb is the fallback in both cases.
    qputenv("QT_QPA_PLATFORM", "");
    QCOMPARE(QString::fromStdString(guioptions::defaultPlatform()), QStringLiteral("xcb"));
    qunsetenv("QT_QPA_PLATFORM");
    QCOMPARE(QString::fromStdString(guioptions::defaultPlatform()), QStringLiteral("xcb"));
    if (!saved.isNull())
        qputenv("QT_QPA_PLATFORM", saved);
}

int main(int argc, char** argv)
{
    // Comes before any application object exists, since a process may hold only one at a time and
    // the probe has to create a QGuiApplication, not the QCoreApplication below.
    if (qEnvironmentVariableIsSet(probeVariable))
        return probe(argc, argv);
    // applicationFilePath, which names the program to start again, needs this object.
    QCoreApplication app(argc, argv);
    TestGuiOptions test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_guioptions.moc"
