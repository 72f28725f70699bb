/*
 * Settles the environment variables that GStreamer and ORC read, then initialises GStreamer on a
 * thread of its own that callers can wait for. The order is prepareGStreamerEnvironment,
 * startGStreamerInitialisation, then finishGStreamerInitialisation before any other use of
 * GStreamer. Start and finish share one locked state, whose started flag keeps a second
 * initialisation from being begun.
 */
#include "pipeline/gstenvironment.h"

#include "core/platform.h"
#include "pipeline/gstptr.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <gst/gst.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

void setupGStreamerEnvironment(const QDir& appDir)
{
    const QHash<QString, QString> variables{
        {QStringLiteral("GST_PLUGIN_SYSTEM_PATH"), QStringLiteral("plugins")},
        {QStringLiteral("GST_PLUGIN_SCANNER"), QString()},
        {QStringLiteral("GTK_PATH"), QString()},
        {QStringLiteral("GIO_EXTRA_MODULES"), QString()},
    };
    // The hash's order does not matter, as no variable depends on another. An appDir of /opt/app
    // gives GST_PLUGIN_SYSTEM_PATH the value /opt/app/plugins.
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        setEnvironmentPath(it.key(), QDir::cleanPath(appDir.absoluteFilePath(it.value())));
}

void prepareGStreamerEnvironment(const QDir& appDir)
{
    static std::once_flag prepared;
    // A caller on another thread waits here until the first is done. The appDir of a later call is
    // ignored.
    std::call_once(prepared, [&appDir] {
        if (!qEnvironmentVariableIsSet("GST_NERLO_NO_SETUP_ENV_VARS")) {
            // Off Windows the system's GStreamer serves unless a runtime was
            // shipped beside the program: pointing GStreamer at an empty folder
            // would leave it without any plug-in.
            if (hasShippedGStreamerRuntime(appDir))
                setupGStreamerEnvironment(appDir);
            else
                qDebug() << "No GStreamer runtime beside the executable, using the system's:"
                         << appDir.absolutePath();
        }
        // Stands outside the condition above: ORC's file matters with the system's GStreamer and
        // with GST_NERLO_NO_SETUP_ENV_VARS set too.
        keepOrcCodeOffAFullDisk();
    });
}

bool setEnvironmentPath(const QString& name, const QString& path)
{
    const QString existing = QString::fromLocal8Bit(qgetenv(name.toLocal8Bit().constData()));
    // A variable set to nothing counts as unset. An existing value is kept without checking that
    // its path exists.
    if (!existing.isEmpty()) {
        qDebug() << "Skipping set of " << name
                 << "already set, existing value used is:" << existing;
        return true;
    }
    bool valid = true;
    if (!QFile::exists(path) && !QDir(path).exists()) {
        qWarning() << "Invalid path to file or directory for G* variable"
                   << ", this app may be unable to find supporting plugins: " << name << "(" << path
                   << ")";
        valid = false;
    }
    qDebug() << "Setting " << name << " to " << path;
    qputenv(name.toLocal8Bit().constData(), path.toUtf8());
    return valid;
}

bool hasShippedGStreamerRuntime(const QDir& appDir)
{
#ifdef Q_OS_WIN
    Q_UNUSED(appDir)
    return true;
#else
    return QDir(appDir.absoluteFilePath(QStringLiteral("plugins"))).exists();
#endif
}

bool keepOrcCodeOffAFullDisk()
{
#ifdef Q_OS_UNIX
    if (qEnvironmentVariableIsSet("ORC_CODE"))
        return false;
    // ORC's code file takes some pages; a little more than that is room enough.
    constexpr qint64 enoughRoom = 1024 * 1024;
    // The order has to be the one in which ORC tries them, since the first directory that gives an
    // answer decides.
    const QByteArray candidates[] = {qgetenv("XDG_RUNTIME_DIR"), qgetenv("HOME"),
                                     QByteArrayLiteral("/tmp")};
    for (const QByteArray& directory : candidates) {
        const qint64 room = platform::writableRoom(directory);
        // A negative room passes the directory over. A runtime directory with 0 bytes left,
        // however, ends the search with ORC_CODE set, even if /tmp has gigabytes, because ORC
        // would put its file in the former.
        if (room < 0)
            continue;
        if (room >= enoughRoom)
            return false;
        qWarning() << "No room for compiled ORC code in" << QString::fromLocal8Bit(directory)
                   << "- converting video with ORC's portable code";
        qputenv("ORC_CODE", "backup");
        return true;
    }
#endif
    return false;
}

bool returnFreedFrameMemory()
{
    return platform::returnFreeHeapPages();
}

namespace {

// The initialising thread, joined by the first finish or at the program's end.
struct GStreamerInitialisation
{
    std::mutex lock; // guards the two members below; any thread
    std::thread thread;
    bool started = false;

    ~GStreamerInitialisation()
    {
        // Destroying a std::thread that is still joinable ends the program, so a run that never
        // called finish must join here.
        if (thread.joinable())
            thread.join();
    }
};

GStreamerInitialisation& initialisation()
{
    static GStreamerInitialisation instance;
    return instance;
}

void initialiseGStreamer()
{
    gst_init(nullptr, nullptr);
}

// The words of launch descriptions that may name an element factory: no
// properties, caps, pad references or quoted text.
std::vector<std::string> elementNames(const QStringList& descriptions)
{
    // "udpsrc port=5000 ! h264parse" gives "udpsrc" and "h264parse"; the "=" keeps the property
    // out.
    static const QRegularExpression separators(QStringLiteral("[\\s!]+"));
    static const QRegularExpression name(QStringLiteral("^[a-z][a-z0-9_-]*$"));
    std::vector<std::string> names;
    for (const QString& description : descriptions)
        for (const QString& word : description.split(separators, Qt::SkipEmptyParts))
            if (name.match(word).hasMatch())
                names.push_back(word.toStdString());
    return names;
}

void initialiseGStreamerAndLoad(const std::vector<std::string>& names)
{
    // Must come first: the factory lookups below need the registry that gst_init loads.
    initialiseGStreamer();
    for (const std::string& name : names) {
        GstObjectPtr<GstElementFactory> factory(gst_element_factory_find(name.c_str()));
        if (!factory)
            continue;
        // Only the loading is wanted. The returned reference can go at once, as the plug-in stays
        // loaded in the process.
        GstObjectPtr<GstPluginFeature> loaded(
            gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory.get())));
    }
}

} // namespace

void startGStreamerInitialisation(const QStringList& descriptions)
{
    GStreamerInitialisation& state = initialisation();
    std::lock_guard<std::mutex> guard(state.lock);
    // Also true once finish has initialised GStreamer itself; the descriptions of such a late call
    // are ignored.
    if (state.started)
        return;
    state.started = true;
    // The names are extracted on the calling thread and copied into the new one, so descriptions
    // need not outlive this call.
    state.thread = std::thread(initialiseGStreamerAndLoad, elementNames(descriptions));
}

void finishGStreamerInitialisation()
{
    GStreamerInitialisation& state = initialisation();
    std::unique_lock<std::mutex> guard(state.lock);
    if (!state.started) {
        state.started = true;
        guard.unlock();
        initialiseGStreamer();
        return;
    }
    // Waits for the plug-in loading too, not just for gst_init. The join happens under the lock,
    // so a second caller waits for it and then finds nothing left to join.
    if (state.thread.joinable())
        state.thread.join();
}
