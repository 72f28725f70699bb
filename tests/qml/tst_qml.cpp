// Runs the window's own logic under Qt Quick Test: every tst_*.qml file beside this
// one. The real documents come from the program's resources, the video element is
// the real one, and the window's console output is readable as "consoleLog".
#include "consolerecorder.h"
#include "video/videoelement.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml>
#include <QtQuickTest>
#include <QtWebEngine>

class Setup : public QObject
{
    Q_OBJECT
public:
    Setup()
    {
        // Animations step 16 ms per tick instead of following the clock, so a slow
        // tick (a loaded machine, the sanitizer build) cannot jump over the part of
        // a transition a test samples, such as the overshoot of a sliding panel.
        qputenv("QSG_FIXED_ANIMATION_STEP", "1");
        // The web panels need a shared GL context set up before the application.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
        QtWebEngine::initialize();
        qmlRegisterType<VideoElement>("VideoElement", 1, 0, "VideoElement");
    }

public slots:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->rootContext()->setContextProperty(QStringLiteral("consoleLog"), &m_recorder);
    }

private:
    ConsoleRecorder m_recorder;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_qml, Setup)

#include "tst_qml.moc"
