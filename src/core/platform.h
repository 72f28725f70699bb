// The few places where Nerlo asks the operating system something that differs
// between Windows and the rest. Everything platform-specific lives here.
//
// Threading: all functions are reentrant and may be called from any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace platform {

// True inside a remote desktop session (Windows only; never remote elsewhere).
bool isRemoteSession();

// The name of the logged-in account: GetUserNameW on Windows; elsewhere the
// account name from the system, then USERNAME, then USER. Empty when none is known.
QString userName();

// Name of the GStreamer audio sink factory used for playback.
QString audioSinkName();

// Whether a process with this id is currently alive.
bool processExists(qint64 pid);

// The bytes an unprivileged writer may still use in directory, or -1 when this
// process may not create files in it (no write or search permission, a read-only
// file system) or its room cannot be read. Unix only; -1 elsewhere.
qint64 writableRoom(const QByteArray& directory);

// Caps the number of heaps (arenas) glibc's malloc spreads threads over; true
// when it was set. Only threads that allocate for the first time afterwards are
// held to it, so call it before the program starts its threads. glibc only;
// false elsewhere.
bool limitMallocArenas(int count);

// Gives the free pages of every malloc heap back to the system; true when some
// were. glibc only (other allocators give large blocks back by themselves); false
// elsewhere.
bool returnFreeHeapPages();

// The directory of the executable or shared library that holds address (a
// function of it), so a library can find files installed beside itself wherever
// the install or the build tree put it. Empty when it cannot be told.
QString moduleDirectory(const void* address);

// The running executable and its directory, links resolved, without needing the
// application object (QCoreApplication::applicationFilePath() does). Empty when
// they cannot be told.
QString executableFilePath();
QString executableDirectory();

// --- Multicast listening sockets ---
// Whether a socket that listens to a multicast group may bind the group's own
// address. Where it may (Linux and the other Unix systems), the system then
// delivers to it only datagrams sent to that group, none sent to another group or
// to the host on the same port. Windows refuses a multicast address in bind(): the
// socket binds the wildcard address there, and its reader checks each datagram's
// destination itself.
bool bindsMulticastGroupAddress();

// A UDP socket that receives what source (an IPv4 address) sends to the IPv4
// multicast group on port, and nothing from any other sender: bound to the port
// with address reuse on (so that the other sockets of an endpoint, and a standby
// of the same group, may listen beside it), the group's address where
// bindsMulticastGroupAddress(), and joined with a source filter (an IGMPv3 join
// that names the source) on the interface: interfaceIndex on POSIX
// (MCAST_JOIN_SOURCE_GROUP), interfaceAddress (an IPv4 address) on Windows
// (IP_ADD_SOURCE_MEMBERSHIP); 0 or empty lets the system choose. The descriptor
// (a SOCKET on Windows), to be closed with closeSocketDescriptor(), which also
// leaves the group; -1 with error set when any step failed (nothing is left open).
qintptr openSourceMulticastSocket(const QByteArray& group, const QByteArray& source, quint16 port,
                                  unsigned interfaceIndex, const QByteArray& interfaceAddress,
                                  QString* error);
void closeSocketDescriptor(qintptr descriptor);

// ---- The user's own instance channel ----
// The election's side of handoverplatform's channel functions (handover/handoverplatform.h
// says what each checks); the hand-over before Qt calls the same ones, so both
// name and trust the same things.

// The folder of this user's instance channel, made if missing and closed to
// others; empty when none will do, and always empty on Windows (where the
// channel is a named pipe and the block a named object of the session). Each
// candidate passed over adds its reason to refusals.
QString instanceChannelDirectory(QStringList& refusals);

// Whether the other end of a connected local socket (its socketDescriptor(); the
// pipe's handle on Windows) runs as this user. peerIsServer: this side is the
// client, so the other is the server.
bool localPeerIsThisUser(qintptr descriptor, bool peerIsServer);

// --- Files that hold the user's own data: the logs and nerlo.ini ---------------

// Makes path a file that only its owner may read or write: created empty with mode
// 0600 when missing (never readable by others, not even for a moment), an
// existing regular file set to 0600. Call it before opening a log for appending.
// False when the file cannot be created or opened for writing, or its mode cannot
// be set (another user's file). Windows: a no-op returning true, as the file lies
// in the user's profile, which only that user may read.
bool makeOwnerOnlyFile(const QString& path);

// Whether a configuration file may be believed. It sets environment variables and
// pipeline descriptions, so another user who can write it could run code as this
// one.
enum class FileTrust
{
    Trusted,          // a regular file of this user or of root, written by its owner alone
    Missing,          // nothing there (or it cannot be examined)
    NotRegular,       // a directory, a pipe, a device
    ForeignOwner,     // belongs to another user
    WritableByOthers, // its group or every user may write it
};

// The trust of the file at path, links followed (a link to another user's file is
// another user's file). Windows: Trusted for every regular file, as the profile
// and the program's directory are the user's or the administrator's.
FileTrust fileTrust(const QString& path);
// The same for a file already open (its descriptor, QFile::handle()), so the
// answer is about the very file read, not one put in its place since.
FileTrust openFileTrust(int descriptor);
// A few words for a log line: why such a file is not read.
QString fileTrustReason(FileTrust trust);

} // namespace platform
