/*
 * Gives media tests a running Qt and GStreamer, a window to render into, and ways to look inside a
 * pipeline: counting buffers, finding elements, reading source settings and collecting log lines.
 * MediaTestEnvironment has to exist before the rest is used. The two log collectors keep their
 * lines in lists at file level, each behind its own mutex, because messages can arrive on other
 * threads. Keep at most one collector of each kind alive at a time, since they share that list and
 * the installed handler. Lookups that find nothing return an empty result instead of failing the
 * test.
 */
#include "mediatestkit.h"

#include "video/videoelement.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QMutexLocker>
#include <QQuickWindow>
#include <QTest>
#include <QtQml>

namespace mediatest {

// ---------------------------------------------------------------- window

VideoWindowFixture::VideoWindowFixture() : m_engine(std::make_unique<QQmlApplicationEngine>())
{
    // Placed the way the main window places it: inside a container item, by type
    // name, resolved next to the document in the resources.
    const QByteArray document = "import QtQuick 2.12\n"
                                "import QtQuick.Window 2.12\n"
                                "Window {\n"
                                "    width: 480; height: 270; visible: true; color: \"black\"\n"
                                "    Item { anchors.fill: parent; VideoWindow {} }\n"
                                "}\n";
    m_engine->loadData(document, QUrl(QStringLiteral("qrc:/tst_videowindow.qml")));
    // Each early return leaves m_element null, so isReady() tells a test that the set-up did not
    // succeed.
    if (m_engine->rootObjects().isEmpty())
        return;
    m_window = qobject_cast<QQuickWindow*>(m_engine->rootObjects().first());
    // Waits up to ten seconds for the window to be exposed, since the scene graph does not render
    // a window before that.
    if (!m_window || !QTest::qWaitForWindowExposed(m_window, 10000))
        return;
    // Looks through the window's whole object tree for the objectName "videoel"; renaming it in
    // the QML leaves this null.
    m_element = m_window->findChild<VideoElement*>(QStringLiteral("videoel"));
}

// ---------------------------------------------------------------- buffers

namespace {
GstPadProbeReturn countBuffer(GstPad*, GstPadProbeInfo*, gpointer data)
{
    // Runs on the thread that pushes the buffer, hence the atomic. Returning OK lets the buffer
    // travel on unchanged.
    static_cast<std::atomic<quint64>*>(data)->fetch_add(1);
    return GST_PAD_PROBE_OK;
}
} // namespace

BufferCounter::BufferCounter(GstElement* bin, const char* elementName, const char* padName)
{
    // A missing element leaves m_probe empty, so isValid() separates "nothing to count" from "no
    // buffer yet".
    GstElementPtr element = binChild(bin, elementName);
    if (!element)
        return;
    GstPadPtr pad = staticPad(element.get(), padName);
    // The probe is given the address of m_count, so the counter must stay where it is; its atomic
    // member already rules out copying and moving.
    m_probe =
        ScopedPadProbe::add(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, countBuffer, &m_count, nullptr);
}

// ---------------------------------------------------------------- Qt log

namespace {
QMutex logMutex;
QStringList logLines;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        // The lock ends with this block, before the message is passed on. QMutex is not recursive,
        // so a previous handler that logged something itself would otherwise deadlock here.
        QMutexLocker locker(&logMutex);
        logLines.append(message);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}
} // namespace

LogCapture::LogCapture()
{
    // The list outlives each capture, so lines from an earlier one are dropped before the handler
    // goes in.
    clear();
    previousHandler = qInstallMessageHandler(captureMessage);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
}

int LogCapture::count(const QString& text) const
{
    // Counts lines, not occurrences: a line "lost, lost" adds one for "lost". An empty text
    // matches each line.
    QMutexLocker locker(&logMutex);
    int found = 0;
    for (const QString& line : qAsConst(logLines))
        if (line.contains(text))
            ++found;
    return found;
}

QStringList LogCapture::lines() const
{
    QMutexLocker locker(&logMutex);
    // The copy is taken under the lock, so the caller can walk it while other threads go on
    // appending.
    return logLines;
}

void LogCapture::clear()
{
    QMutexLocker locker(&logMutex);
    logLines.clear();
}

// ---------------------------------------------------------------- GStreamer log

namespace {
QMutex gstLogMutex;
QStringList gstLogLines;

void captureGstLog(GstDebugCategory* category, GstDebugLevel level, const gchar* file,
                   const gchar* function, gint, GObject*, GstDebugMessage* message, gpointer)
{
    // The log function is called for categories beyond "default" when their thresholds allow it,
    // for instance through GST_DEBUG, so they are filtered out here.
    if (category != GST_CAT_DEFAULT)
        return;
    // The four texts go into one arg() call, which replaces the markers in a single pass. With
    // chained calls, a "%2" inside a file name or message could be taken for a marker.
    const QString line =
        QStringLiteral("%1 %2:%3 %4")
            .arg(QString::fromLatin1(gst_debug_level_get_name(level)).trimmed(),
                 QFileInfo(QString::fromUtf8(file)).fileName(), QString::fromUtf8(function),
                 QString::fromUtf8(gst_debug_message_get(message)));
    // Locked only after the formatting, so streaming threads hold each other up just for the
    // append.
    QMutexLocker locker(&gstLogMutex);
    gstLogLines.append(line);
}
} // namespace

GstLogCapture::GstLogCapture()
{
    {
        QMutexLocker locker(&gstLogMutex);
        gstLogLines.clear();
    }
    // Three things are needed for a line to arrive: debugging active, a threshold of INFO or
    // finer, and the function registered last, once the list is empty.
    gst_debug_set_active(TRUE);
    gst_debug_set_threshold_for_name("default", GST_LEVEL_INFO);
    gst_debug_add_log_function(captureGstLog, nullptr, nullptr);
}

GstLogCapture::~GstLogCapture()
{
    // Removal goes by function pointer. Only the threshold is undone after it; debugging itself
    // stays active.
    gst_debug_remove_log_function(captureGstLog);
    gst_debug_unset_threshold_for_name("default");
}

QStringList GstLogCapture::lines() const
{
    QMutexLocker locker(&gstLogMutex);
    return gstLogLines;
}

bool GstLogCapture::contains(const QString& text) const
{
    // Works on a copy, so the mutex is free again during the search.
    const QStringList all = lines();
    for (const QString& line : all)
        if (line.contains(text))
            return true;
    return false;
}

// ---------------------------------------------------------------- GStreamer helpers

GstElementPtr findByFactory(GstElement* bin, const char* factoryName)
{
    if (!bin || !GST_IS_BIN(bin))
        return nullptr;
    GstElementPtr found;
    GstIterator* iterator = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done && !found) {
        switch (gst_iterator_next(iterator, &item)) {
        case GST_ITERATOR_OK: {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            GstElementFactory* factory = gst_element_get_factory(element);
            // g_value_reset() below drops the iterator's reference to the element, so the result
            // has to hold one of its own.
            if (factory && g_str_equal(GST_OBJECT_NAME(factory), factoryName))
                found = takeRef(element);
            g_value_reset(&item);
            break;
        }
        // The bin's contents changed during the walk. Starting over is enough, because nothing has
        // been found yet and no partial result needs undoing.
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(iterator);
            break;
        // Covers both the end of the iteration and an error; either way the result stays null.
        default:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(iterator);
    return found;
}

std::vector<GstElementPtr> elementsMadeBy(GstElement* bin, const char* factoryName)
{
    std::vector<GstElementPtr> made;
    if (!bin || !GST_IS_BIN(bin))
        return made;
    // The reference is not const so that a match can be moved into the result, handing over its
    // reference instead of taking another.
    for (GstElementPtr& element :
         iteratorObjects<GstElement>(GstIteratorPtr(gst_bin_iterate_recurse(GST_BIN(bin))))) {
        GstElementFactory* factory = gst_element_get_factory(element.get());
        if (factory && g_str_equal(GST_OBJECT_NAME(factory), factoryName))
            made.push_back(std::move(element));
    }
    return made;
}

std::vector<GstElementPtr> udpSources(GstElement* pipeline)
{
    return elementsMadeBy(pipeline, "udpsrc");
}

QStringList factoryNames(GstElement* bin)
{
    QStringList names;
    if (!bin || !GST_IS_BIN(bin))
        return names;
    for (const GstElementPtr& element :
         iteratorObjects<GstElement>(GstIteratorPtr(gst_bin_iterate_recurse(GST_BIN(bin))))) {
        GstElementFactory* factory = gst_element_get_factory(element.get());
        // An element without a factory still gets an entry, so the length of the list equals the
        // number of elements.
        names << (factory ? QString::fromUtf8(GST_OBJECT_NAME(factory)) : QStringLiteral("?"));
    }
    // The order of iteration depends on how the bin was built. Sorting lets a test compare the
    // whole list, in which duplicates are kept.
    names.sort();
    return names;
}

SourceSettings sourceSettings(GstElement* pipeline, const char* name)
{
    SourceSettings settings;
    GstElementPtr source = binChild(pipeline, name);
    if (!source)
        return settings;
    settings.found = true;
    gchar* address = nullptr;
    gchar* iface = nullptr;
    // The variables must have exactly the properties' types, int for the port and guint64 for the
    // time-out, as g_object_get() writes through untyped pointers. The strings come back as copies
    // that the caller frees, which the two GCharPtr do.
    g_object_get(source.get(), "address", &address, "port", &settings.port, "timeout",
                 &settings.timeout, "multicast-iface", &iface, nullptr);
    GCharPtr addressText(address);
    GCharPtr ifaceText(iface);
    settings.address = QByteArray(address);
    // Left null when the source has no interface, so a test can tell "not set" from a name.
    if (iface)
        settings.iface = QByteArray(iface);
    return settings;
}

void addEndpointColumns()
{
    // The order here must match the order in which addEndpointRow() streams its values, which is
    // not the order of its parameters.
    QTest::addColumn<QString>("address");
    QTest::addColumn<uint>("port");
    QTest::addColumn<QString>("timeout");
    QTest::addColumn<QByteArray>("iface");
    QTest::addColumn<QByteArray>("canonical");
    QTest::addColumn<QString>("refused");
}

void addEndpointRow(const char* name, const QString& address, uint port,
                    const QByteArray& canonical, const QString& refused, const QString& timeout,
                    const QByteArray& iface)
{
    QTest::newRow(name) << address << port << timeout << iface << canonical << refused;
}

void addEndpointRows(bool withTimeoutText)
{
    // An IPv6 address whose zone id holds launch syntax. Pasted into a launch line as it stands,
    // it would add elements that copy one file to another; as a property value it is only text.
    const QString injected =
        QStringLiteral("::1%lo address=127.0.0.1 ! fakesink filesrc location=secret.txt ! filesink "
                       "location=stolen.txt udpsrc address=::1");
    addEndpointRow("IPv4 group", QStringLiteral("239.1.2.3"), 5004, "239.1.2.3");
    // The canonical form is lower case with the run of zeros shortened: "FF15:0:0::1" becomes
    // "ff15::1".
    addEndpointRow("IPv6 group, spelt long", QStringLiteral("FF15:0:0::1"), 5004, "ff15::1");
    addEndpointRow("interface set", QStringLiteral("239.1.2.3"), 5004, "239.1.2.3", QString(),
                   QStringLiteral("5000000000"), "lo");
    // The desk's own value, but a property all the same: never parsed.
    addEndpointRow("interface with launch syntax", QStringLiteral("239.1.2.3"), 5004, "239.1.2.3",
                   QString(), QStringLiteral("5000000000"),
                   "lo ! fakesink filesrc location=secret.txt");
    // udpsrc takes 0 as no time-out at all; the other accepted rows use 5000000000 ns, which is
    // five seconds.
    addEndpointRow("no time-out", QStringLiteral("239.1.2.3"), 5004, "239.1.2.3", QString(),
                   QStringLiteral("0"));
    // From here on the canonical address is null, which marks a refusal, and the last argument is
    // the text the refusal has to name.
    addEndpointRow("zone id with elements of its own", injected, 5000, QByteArray(), injected);
    addEndpointRow("the same in brackets", QLatin1Char('[') + injected + QLatin1Char(']'), 5000,
                   QByteArray(), injected);
    addEndpointRow("plain zone id", QStringLiteral("ff02::1%lo"), 5000, QByteArray(),
                   QStringLiteral("ff02::1%lo"));
    addEndpointRow("launch syntax after the address", QStringLiteral("239.1.2.3 ! fakesink"), 5000,
                   QByteArray(), QStringLiteral("239.1.2.3 ! fakesink"));
    addEndpointRow("quote", QStringLiteral("239.1.2.3\" caps=\"x"), 5000, QByteArray(),
                   QStringLiteral("239.1.2.3\" caps=\"x"));
    addEndpointRow("host name", QStringLiteral("localhost"), 5000, QByteArray(),
                   QStringLiteral("localhost"));
    addEndpointRow("domain name", QStringLiteral("stream.example.com"), 5000, QByteArray(),
                   QStringLiteral("stream.example.com"));
    // The expected text has two blanks after the colon: the separator and the address's own
    // leading one, which must not be trimmed away.
    addEndpointRow("blank before the address", QStringLiteral(" 239.1.2.3"), 5000, QByteArray(),
                   QStringLiteral("zone:  239.1.2.3"));
    addEndpointRow("no address", QString(), 5000, QByteArray(),
                   QStringLiteral("not an IP literal"));
    addEndpointRow("port 0", QStringLiteral("239.1.2.3"), 0, QByteArray(),
                   QStringLiteral("not within 1 to 65535: 0"));
    // With port 0 above, this is the nearest value outside 1 to 65535. The column is uint so that
    // 65536 arrives whole instead of wrapping to 0 in 16 bits.
    addEndpointRow("port 65536", QStringLiteral("239.1.2.3"), 65536, QByteArray(),
                   QStringLiteral("not within 1 to 65535: 65536"));
    if (withTimeoutText)
        addEndpointRow("time-out with launch syntax", QStringLiteral("239.1.2.3"), 5000,
                       QByteArray(), QStringLiteral("5000000000 ! fakesink"),
                       QStringLiteral("5000000000 ! fakesink"));
}

GstState currentState(GstElement* pipeline)
{
    // Also the answer for a null pipeline. With a time-out of 0 the query below returns at once.
    GstState state = GST_STATE_VOID_PENDING;
    if (pipeline)
        gst_element_get_state(pipeline, &state, nullptr, 0);
    return state;
}

HiddenFeature::HiddenFeature(const char* name)
{
    GstRegistry* registry = gst_registry_get();
    GstPluginFeature* feature = gst_registry_lookup_feature(registry, name);
    if (!feature)
        return;
    // The reference from the lookup is kept before the removal, since the registry then drops its
    // own and the feature must survive to be put back.
    m_feature.reset(feature);
    gst_registry_remove_feature(registry, feature);
}

HiddenFeature::~HiddenFeature()
{
    // Nothing is added back when the name was unknown to begin with, the case in which isHidden()
    // is false.
    if (m_feature)
        gst_registry_add_feature(gst_registry_get(), m_feature.get());
}

// ---------------------------------------------------------------- main

MediaTestEnvironment::MediaTestEnvironment(int& argc, char** argv)
{
    // As start-up does: one GL context shared with the video sink's.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    // The attribute above has to be set before the application object exists. QGuiApplication
    // keeps argc by reference, so the caller's variable must outlive it.
    m_app = std::make_unique<QGuiApplication>(argc, argv);
    // GStreamer is given no arguments, so the command line is left to Qt and QtTest.
    gst_init(nullptr, nullptr);
    // Must happen before a VideoWindowFixture loads its document, as QML resolves type names while
    // loading.
    qmlRegisterType<VideoElement>("VideoElement", 1, 0, "VideoElement");
}

// Defined here, where QGuiApplication is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
MediaTestEnvironment::~MediaTestEnvironment() = default;

} // namespace mediatest
