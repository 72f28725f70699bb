/*
 * Hands the udpsrc elements of a pipeline sockets made outside GStreamer, so that a join can be
 * limited to one sender. attach() brings both addresses to one spelling, picks the interface, then
 * passes over elements of other factories, of the other path and of other groups. What is left
 * loses its own joining first and gets a socket afterwards. m_sockets holds a reference to each
 * socket given out, and as the elements are told not to close them, close() does so, after the
 * pipeline has reached NULL.
 */
#include "pipeline/sourcesockets.h"

// Before any Qt header that defines the "signals" keyword.
#include <gio/gio.h>

#include "core/platform.h"
#include "pipeline/streamendpoint.h"
#include "pipeline/unfedbranches.h"

#include <QDebug>
#include <QHostAddress>
#include <QNetworkInterface>

namespace {

// Asks the factory rather than the element's name, which a pipeline description may choose freely.
bool isUdpSource(GstElement* element)
{
    GstElementFactory* factory = gst_element_get_factory(element);
    return factory &&
           g_str_equal(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "udpsrc");
}

} // namespace

SourceSockets::~SourceSockets()
{
    close();
}

// Looks at the last character alone: "udppath2" gives true, "udppath" and a null name give false.
// A source of the first path must therefore not have a name ending in 2.
bool SourceSockets::onSecondPath(const char* name)
{
    return name && g_str_has_suffix(name, "2");
}

SourceSockets::Interface SourceSockets::namedInterface()
{
    // Unset and set to an empty value count alike: index 0 and no address.
    if (qEnvironmentVariableIsEmpty("NERLO_MULTICAST_INTERFACE"))
        return {};
    return interfaceNamed(qgetenv("NERLO_MULTICAST_INTERFACE"));
}

SourceSockets::Interface SourceSockets::interfaceNamed(const QByteArray& name)
{
    Interface chosen;
    if (name.isEmpty())
        return chosen;
    const QNetworkInterface named =
        QNetworkInterface::interfaceFromName(QString::fromLocal8Bit(name));
    if (!named.isValid())
        return chosen;
    chosen.index = unsigned(named.index());
    // The first IPv4 entry wins. An interface that has IPv6 addresses only keeps its index and
    // leaves the address empty.
    for (const QNetworkAddressEntry& entry : named.addressEntries()) {
        if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
            chosen.address = entry.ip().toString().toLatin1();
            break;
        }
    }
    return chosen;
}

int SourceSockets::attach(GstElement* pipeline, const QString& group, const QString& source,
                          Path path, const QByteArray& ifaceName)
{
    if (!pipeline || !GST_IS_BIN(pipeline))
        return 0;
    // The match below compares text, so the group has to be in canonical form before the loop.
    const QByteArray groupText = StreamEndpoint::canonicalAddress(group);
    const QByteArray sourceText = StreamEndpoint::canonicalAddress(source);
    const Interface iface = ifaceName.isEmpty() ? namedInterface() : interfaceNamed(ifaceName);
    int joined = 0;
    for (const GstElementPtr& element : UnfedBranches::elementsOf(GST_BIN(pipeline), true)) {
        if (!isUdpSource(element.get()))
            continue;
        // With Path::First, "udppath2" gives true != false and is passed over; with Path::Second
        // it gives true != true, which is false, and is taken.
        if (path != Path::Any &&
            onSecondPath(GST_ELEMENT_NAME(element.get())) != (path == Path::Second))
            continue;
        gchar* rawAddress = nullptr;
        gint port = 0;
        g_object_get(element.get(), "address", &rawAddress, "port", &port, nullptr);
        // Owns the string g_object_get allocated, so each continue below frees it.
        const GCharPtr address(rawAddress);
        if (!address || groupText != address.get())
            continue;
        // Never the whole group, whatever follows.
        g_object_set(element.get(), "auto-multicast", FALSE, nullptr);
        QString error;
        const qintptr descriptor = platform::openSourceMulticastSocket(
            groupText, sourceText, quint16(port), iface.index, iface.address, &error);
        if (descriptor < 0) {
            qWarning().noquote() << "Source-filtered join of" << GST_ELEMENT_NAME(element.get())
                                 << QStringLiteral("%1:%2 from source %3 failed:")
                                        .arg(QString::fromLatin1(groupText))
                                        .arg(port)
                                        .arg(QString::fromLatin1(sourceText))
                                 << error;
            // A socket bound to nothing: the source hears nothing (or fails, where
            // the system refuses to read it) and the endpoint times out or errs
            // like a dead one; left to itself, udpsrc would bind the group's port
            // and could receive every sender of the group.
            if (GSocket* silent = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM,
                                               G_SOCKET_PROTOCOL_UDP, nullptr)) {
                m_sockets.emplace_back(silent);
                g_object_set(element.get(), "socket", silent, "close-socket", FALSE, nullptr);
            }
            continue;
        }
        GError* rawError = nullptr;
        GSocket* socket = g_socket_new_from_fd(int(descriptor), &rawError);
        const GErrorPtr socketError(rawError);
        if (!socket) {
            // GLib takes over a descriptor only when it succeeds; after a failure it is still ours
            // to close.
            platform::closeSocketDescriptor(descriptor);
            qWarning() << "Source-filtered socket refused by GLib:"
                       << (socketError ? socketError->message : "");
            continue;
        }
        m_sockets.emplace_back(socket);
        g_object_set(element.get(), "socket", socket, "close-socket", FALSE, nullptr);
        // Counts joined sockets alone, so the result can be smaller than the number of sources
        // that matched.
        ++joined;
    }
    return joined;
}

void SourceSockets::close()
{
    // Closed explicitly, since an element may still hold a reference and dropping ours would not
    // close the socket. A second call finds the list empty.
    for (const GObjectPtr<GSocket>& socket : m_sockets)
        g_socket_close(socket.get(), nullptr);
    m_sockets.clear();
}
