// The window's volume slider reaches the pipeline: the slider's move is logged as
// "setVolume(<value>)", the log handler hands it to the manager, and the manager
// sets the linear volume of the current pipeline's "volume" element.
#include "app/nerloapp.h"
#include "app/startup.h"
#include "core/appcontext.h"
#include "logging/logmessagehandler.h"
#include "manager/pipelinemanager.h"
#include "pipeline/pipelinehelper.h"
#include "privatenamespace.h"
#include "video/videoelement.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtTest>

#include <gst/gst.h>

class TestVolumeChain : public QObject
{
    Q_OBJECT
public:
    explicit TestVolumeChain(NerloApp* app) : m_app(app) {}

private slots:
    void initTestCase();
    void sliderMoveSetsPipelineVolume_data();
    void sliderMoveSetsPipelineVolume();

private:
    NerloApp* m_app;
};

void TestVolumeChain::initTestCase()
{
    // Streams are sent and joined here, so only inside the private namespace.
    if (!inPrivateNamespace())
        QSKIP("needs the private network namespace of tests/support/netns-run");
}

void TestVolumeChain::sliderMoveSetsPipelineVolume_data()
{
    QTest::addColumn<double>("slider");
    QTest::addColumn<double>("linear");
    QTest::newRow("30") << 30.0 << 0.3;
    QTest::newRow("100") << 100.0 << 1.0;
    QTest::newRow("0") << 0.0 << 0.0;
}

void TestVolumeChain::sliderMoveSetsPipelineVolume()
{
    QFETCH(double, slider);
    QFETCH(double, linear);

    PipelineManager manager(m_app, nullptr, {});
    routeVolumeReports(&manager);
    manager.addHostPortSettings(QStringLiteral("239.1.1.1"), 5004, 5.0, QStringLiteral("rtp"));
    manager.restartPipeline();
    QVERIFY(manager.helper() && manager.helper()->pipeline());

    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
    QVERIFY(!engine.rootObjects().isEmpty());
    QObject* root = engine.rootObjects().first();
    QObject* volumeSlider = root->findChild<QObject*>(QStringLiteral("volumeSlider"));
    QVERIFY(volumeSlider);

    const QtMessageHandler previous = qInstallMessageHandler(logMessageHandler);
    volumeSlider->setProperty("value", slider);
    QMetaObject::invokeMethod(volumeSlider, "moved"); // what a drag of the handle emits
    qInstallMessageHandler(previous);
    setVolumeHandler({});

    GstElement* volume = gst_bin_get_by_name(GST_BIN(manager.helper()->pipeline()), "volume");
    QVERIFY(volume);
    gdouble level = -1;
    g_object_get(volume, "volume", &level, nullptr);
    gst_object_unref(volume);
    QVERIFY2(qAbs(level - linear) < 1e-6, qPrintable(QString::number(level)));
}

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    NerloApp app(argc, argv);
    qmlRegisterType<VideoElement>("VideoElement", 1, 0, "VideoElement");
    TestVolumeChain test(&app);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_volumechain.moc"
