#include "manager/buswatch.h"

#include "core/credentialredaction.h"

#include <QDebug>
#include <QMetaObject>
#include <QString>

#include <mutex>

// What the GLib thread may look at; guarded by lock.
struct BusWatch::Shared
{
    std::mutex lock;
    BusWatch* owner = nullptr;      // cleared when the owner goes
    GstElement* pipeline = nullptr; // watched now; compared only
    quint64 stamp = 0;              // of the pipeline watched now; 0: none
};

// One per attached watch function, freed by GLib with its source.
struct BusWatch::Attached
{
    std::shared_ptr<Shared> shared;
    quint64 stamp;
};

BusWatch::BusWatch(QObject* parent) : QObject(parent), m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
}

BusWatch::~BusWatch()
{
    stop();
    std::lock_guard<std::mutex> lock(m_shared->lock);
    m_shared->owner = nullptr;
}

void BusWatch::watch(GstElement* pipeline)
{
    stop();
    GstBusPtr bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline)));
    quint64 stamp = 0;
    {
        std::lock_guard<std::mutex> lock(m_shared->lock);
        stamp = m_shared->stamp + 1;
        m_shared->pipeline = pipeline;
        m_shared->stamp = stamp;
        m_bus = std::move(bus); // kept until the watch is removed
    }
    gst_bus_add_watch_full(m_bus.get(), G_PRIORITY_DEFAULT, busCallback,
                           new Attached{m_shared, stamp},
                           [](gpointer data) { delete static_cast<Attached*>(data); });
}

void BusWatch::stop()
{
    GstBusPtr bus;
    {
        std::lock_guard<std::mutex> lock(m_shared->lock);
        bus = std::move(m_bus);
        m_shared->pipeline = nullptr; // its reports on their way are dropped
    }
    if (bus)
        gst_bus_remove_watch(bus.get());
}

GstElement* BusWatch::watched() const
{
    std::lock_guard<std::mutex> lock(m_shared->lock);
    return m_shared->pipeline;
}

void BusWatch::report(quint64 stamp)
{
    {
        std::lock_guard<std::mutex> lock(m_shared->lock);
        if (!m_shared->pipeline || stamp != m_shared->stamp)
            return; // its pipeline was replaced since
    }
    emit timedOut();
}

gboolean busCallback(GstBus* bus, GstMessage* message, gpointer data)
{
    auto* attached = static_cast<BusWatch::Attached*>(data);
    if (!bus || !message || !attached)
        return FALSE;

    BusWatch::Shared& shared = *attached->shared;
    std::lock_guard<std::mutex> lock(shared.lock);
    // A watch whose pipeline is no longer the one watched removes itself.
    if (!shared.owner || !shared.pipeline || shared.stamp != attached->stamp)
        return FALSE;
    GstElement* pipeline = shared.pipeline;
    GstObject* source = GST_MESSAGE_SRC(message);
    const QString sourceName = (source && GST_OBJECT_NAME(source))
                                   ? QString::fromUtf8(GST_OBJECT_NAME(source))
                                   : QStringLiteral("(NULL)");

    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_WARNING: {
        const bool isError = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
        GError* error = nullptr;
        gchar* debug = nullptr;
        if (isError)
            gst_message_parse_error(message, &error, &debug);
        else
            gst_message_parse_warning(message, &error, &debug);
        gchar* path = source ? gst_object_get_path_string(source) : g_strdup("(NULL)");
        // Errors of an HTTP source name the address, which may carry credentials.
        const QString text =
            CredentialRedaction::redacted(QString::fromUtf8(error ? error->message : ""));
        if (isError)
            qCritical() << "ERROR from element " << path << ": " << text;
        else
            qWarning() << "WARNING from element " << path << ": " << text;
        if (debug)
            qCritical() << "Additional debug info: "
                        << CredentialRedaction::redacted(QString::fromUtf8(debug));
        g_clear_error(&error);
        g_free(debug);
        g_free(path);
        break;
    }
    case GST_MESSAGE_STATE_CHANGED:
        if (source == GST_OBJECT(pipeline)) {
            GstState oldState = GST_STATE_VOID_PENDING;
            GstState newState = GST_STATE_VOID_PENDING;
            gst_message_parse_state_changed(message, &oldState, &newState, nullptr);
            qDebug() << "busCallback(): got STATE_CHANGED " << gst_element_state_get_name(oldState)
                     << "-" << gst_element_state_get_name(newState) << " from " << sourceName;
        }
        break;
    case GST_MESSAGE_ELEMENT:
        if (sourceName == QLatin1String("udpvideo") || sourceName == QLatin1String("udpaudio")) {
            qDebug() << "busCallback() - element " << sourceName << " timed out. Try failover...";
            // Stamped with its pipeline; the owner outlives this call, as it clears
            // owner under the lock before it goes.
            BusWatch* owner = shared.owner;
            const quint64 stamp = attached->stamp;
            QMetaObject::invokeMethod(
                owner, [owner, stamp] { owner->report(stamp); }, Qt::QueuedConnection);
        }
        break;
    default:
        break;
    }
    return TRUE;
}
