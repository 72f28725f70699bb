// The source-filtered sockets of one pipeline's UDP sources, for a source-specific
// multicast endpoint ("SOURCE@GROUP:PORT"). GStreamer 1.22's udpsrc cannot filter
// by sender, so the program makes each socket itself (platform layer: bound to
// the source's port, joined with a source filter on NERLO_MULTICAST_INTERFACE or
// the system's interface) and hands it to the udpsrc through its "socket"
// property, with "auto-multicast" off, so the element neither joins the whole
// group nor closes the socket. The element names, the time-out and the byte
// counts stay the element's own.
//
// Threading: GUI thread. The owner destroys or close()s it only once the
// pipeline is in NULL: a streaming thread may read the sockets until then.
#pragma once

#include "pipeline/gstptr.h"

#include <QString>

#include <gst/gst.h>

#include <vector>

// GIO's own declaration, repeated: gio.h cannot follow Qt's keywords (its
// "signals" members), and this header is read after them.
typedef struct _GSocket GSocket;

class SourceSockets
{
public:
    SourceSockets() = default;
    ~SourceSockets();
    SourceSockets(const SourceSockets&) = delete;
    SourceSockets& operator=(const SourceSockets&) = delete;

    // Gives every udpsrc of pipeline (in NULL, not yet started) whose address is
    // group a socket of its port that takes source's datagrams alone. A source
    // whose join fails gets a socket bound to nothing (auto-multicast off): it
    // hears nothing and times out (or errs) like a dead stream, so the whole group
    // never reaches the pipeline. The number of sources given a joined socket;
    // the warning of each failure is written.
    // A protected endpoint's sources are of two paths, its second path's named
    // with the suffix "2" ("udppath2", "tsfeccolumns2"): each path's join takes
    // its own sources alone, even when both paths are on one group. ifaceName, when
    // not empty, names the interface in place of NERLO_MULTICAST_INTERFACE.
    enum class Path
    {
        Any,
        First,
        Second,
    };
    int attach(GstElement* pipeline, const QString& group, const QString& source,
               Path path = Path::Any, const QByteArray& ifaceName = QByteArray());
    // Whether a source of that name belongs to the second path.
    static bool onSecondPath(const char* name);
    // Closes every socket (leaving the group); the pipeline must be in NULL.
    void close();
    bool empty() const { return m_sockets.empty(); }

    // The interface NERLO_MULTICAST_INTERFACE names as the platform layer wants
    // it: its index and its first IPv4 address; 0 and "" when none is named or it
    // is not found (the system's choice).
    struct Interface
    {
        unsigned index = 0;
        QByteArray address;
    };
    static Interface namedInterface();
    // The same for an interface named by its own value (a second path's).
    static Interface interfaceNamed(const QByteArray& name);

private:
    std::vector<GObjectPtr<GSocket>> m_sockets;
};
