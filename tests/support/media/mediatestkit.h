// What the media tests share: a main that starts Qt and GStreamer as the program
// does, a real QML window holding VideoWindow.qml, buffer counting on a pad, and
// capture of Qt and GStreamer log lines. The broadcaster they play is the
// suite's own fixture (testcastprocess.h).
//
// Threading: everything on the test's GUI thread, except the pad probe and the
// log collectors, which GStreamer threads enter (atomics and a mutex).
#pragma once

#include "pipeline/gstptr.h"

#include <QMutex>
#include <QObject>
#include <QQmlApplicationEngine>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

class QGuiApplication;
class QQuickWindow;
class VideoElement;

namespace mediatest {

// A visible window that hosts VideoWindow.qml as the main window does.
class VideoWindowFixture
{
public:
    VideoWindowFixture();
    bool isReady() const { return m_window && m_element; }
    QQuickWindow* window() const { return m_window; }
    VideoElement* element() const { return m_element; }

private:
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow* m_window = nullptr;
    VideoElement* m_element = nullptr;
};

// Counts the buffers passing one pad of an element.
class BufferCounter
{
public:
    BufferCounter(GstElement* bin, const char* elementName, const char* padName);
    bool isValid() const { return bool(m_probe); }
    quint64 count() const { return m_count.load(); }

private:
    std::atomic<quint64> m_count{0};
    ScopedPadProbe m_probe; // removed before the counter goes
};

// Collects every Qt message while alive and passes it on to the previous handler.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    int count(const QString& text) const;
    bool contains(const QString& text) const { return count(text) > 0; }
    QStringList lines() const;
    void clear();
};

// Collects GStreamer debug log lines of the "default" category at INFO and above.
class GstLogCapture
{
public:
    GstLogCapture();
    ~GstLogCapture();
    // Lines formatted as "LEVEL file:function message".
    QStringList lines() const;
    bool contains(const QString& text) const;
};

// The first element made by the factory, searched recursively, or null.
GstElementPtr findByFactory(GstElement* bin, const char* factoryName);

// Every element of bin made by the factory, those inside its bins too.
std::vector<GstElementPtr> elementsMadeBy(GstElement* bin, const char* factoryName);

// Every udpsrc of a pipeline, those inside its bins too: one for each group and
// port the graph listens on.
std::vector<GstElementPtr> udpSources(GstElement* pipeline);

// The factory names of every element of bin, those inside its bins too, sorted.
QStringList factoryNames(GstElement* bin);

// What a udpsrc of a pipeline was told about its endpoint.
struct SourceSettings
{
    bool found = false;
    QByteArray address;
    int port = 0;
    guint64 timeout = 0;
    QByteArray iface; // null when no interface was set
};
SourceSettings sourceSettings(GstElement* pipeline, const char* name);

// Endpoints as a link could hand them to a multicast graph, good and hostile, as
// QtTest rows. Columns: "address" (QString), "port" (uint), "timeout" (QString,
// nanoseconds), "iface" (QByteArray, NERLO_MULTICAST_INTERFACE; null: unset),
// "canonical" (QByteArray, the address the sources get; null: the endpoint is
// refused) and "refused" (QString, what the refusal line names).
void addEndpointColumns();
// withTimeoutText: the rows whose time-out is text, for a graph that takes it so.
void addEndpointRows(bool withTimeoutText = true);
void addEndpointRow(const char* name, const QString& address, uint port,
                    const QByteArray& canonical, const QString& refused = QString(),
                    const QString& timeout = QStringLiteral("5000000000"),
                    const QByteArray& iface = QByteArray());

// The pipeline's current state, not waiting for a pending change.
GstState currentState(GstElement* pipeline);

// Removes an element factory from the registry for the life of the object, as if
// its plug-in were not installed, and puts it back afterwards.
class HiddenFeature
{
public:
    explicit HiddenFeature(const char* name);
    ~HiddenFeature();
    bool isHidden() const { return bool(m_feature); }

private:
    GstObjectPtr<GstPluginFeature> m_feature;
};

// Qt and GStreamer started as the program starts them; lives for the whole test
// program, so the test object (and any window it holds) goes first.
class MediaTestEnvironment
{
public:
    MediaTestEnvironment(int& argc, char** argv);
    ~MediaTestEnvironment();

private:
    std::unique_ptr<QGuiApplication> m_app;
};

} // namespace mediatest

#define NERLO_MEDIA_TEST_MAIN(TestClass)                                                           \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        mediatest::MediaTestEnvironment environment(argc, argv);                                   \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
