/*
 * Plays the other user from both sides. In the root test process, available() makes sure the
 * account exists, and start() and run() launch this same executable again through setpriv with the
 * account's ids. In that child, helperMain() picks the action by name and answers through its exit
 * code, with "listen" also reporting on standard output. Call available() before the rest, because
 * the ids are looked up anew each time and a missing account yields 0.
 */
#include "intruder.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace intruder {

namespace {

constexpr char userName[] = "nerlo-intruder";
constexpr char helperFlag[] = "--intruder-helper";

bool lookUp(uid_t& user, gid_t& group)
{
    // getpwnam() hands out storage that the next lookup may overwrite, so the ids are copied out
    // at once.
    const passwd* entry = getpwnam(userName);
    if (!entry)
        return false;
    user = entry->pw_uid;
    group = entry->pw_gid;
    return true;
}

int connectTo(const char* path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its closing zero must both fit sun_path, hence >= and not >. With Linux's 108
    // bytes the longest path accepted has 107 characters.
    if (std::strlen(path) >= sizeof address.sun_path)
        return -1;
    std::strcpy(address.sun_path, path);
    const int channel = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (channel == -1)
        return -1;
    if (::connect(channel, reinterpret_cast<const sockaddr*>(&address), sizeof address) == -1) {
        ::close(channel);
        return -1;
    }
    return channel;
}

int send(const char* path, const char* hex)
{
    const int channel = connectTo(path);
    if (channel == -1)
        return 2;
    // fromHex() skips characters that are not hex digits, so "48 69" and "4869" both give two
    // bytes.
    const QByteArray bytes = QByteArray::fromHex(hex);
    // A short write counts as a failure just like -1, so exit 0 means that the whole message went
    // out.
    if (::write(channel, bytes.constData(), size_t(bytes.size())) != bytes.size()) {
        ::close(channel);
        return 3;
    }
    // Until the primary closes it (or ten seconds): what it does with the bytes
    // is the test's to see.
    timeval wait{10, 0};
    // The limit applies to each read. A time-out ends the loop below as a close does, so both give
    // exit code 0.
    setsockopt(channel, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char sink[256];
    while (::read(channel, sink, sizeof sink) > 0) {
    }
    ::close(channel);
    return 0;
}

int listenAt(const char* path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path)
        return 2;
    std::strcpy(address.sun_path, path);
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(path);
    // The unlink comes first because bind() fails on a name that already exists, such as a socket
    // file left by a killed listener.
    if (server == -1 ||
        ::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(server, 16) != 0)
        return 3;
    ::chmod(path, 0777);
    // Printed only once listen() has succeeded, so whoever waits for this line can connect. The
    // flush is needed because standard output is fully buffered when it is a pipe.
    std::printf("listening\n");
    std::fflush(stdout);
    for (;;) {
        const int peer = ::accept(server, nullptr, nullptr);
        if (peer == -1)
            continue;
        char bytes[4096];
        ssize_t got = 0;
        while ((got = ::read(peer, bytes, sizeof bytes)) > 0) {
            // One line for each read, not for each message: a stream socket may split or join what
            // the peer wrote.
            std::printf("received %zd\n", got);
            std::fflush(stdout);
        }
        ::close(peer);
    }
}

} // namespace

bool available(QString& reason)
{
    if (geteuid() != 0) {
        reason = QStringLiteral("another user can only be played by root");
        return false;
    }
    uid_t user = 0;
    gid_t group = 0;
    if (!lookUp(user, group)) {
        QProcess add;
        add.start(QStringLiteral("useradd"),
                  {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                   QStringLiteral("--user-group"), QStringLiteral("--shell"),
                   QStringLiteral("/usr/sbin/nologin"), QString::fromLatin1(userName)});
        // The result is not looked at; the second lookup decides, and useradd's error text serves
        // as the reason.
        add.waitForFinished(30000);
        if (!lookUp(user, group)) {
            reason = QStringLiteral("useradd failed: ") +
                     QString::fromLocal8Bit(add.readAllStandardError());
            return false;
        }
    }
    // The helper is this executable: the other user must be able to reach and
    // run it (a build tree in a closed folder cannot be).
    if (!run({QStringLiteral("ready")})) {
        reason =
            QStringLiteral("the other user cannot run ") + QCoreApplication::applicationFilePath();
        return false;
    }
    return true;
}

uid_t uid()
{
    // Stays 0, which is root's id, when the account is missing. A helper started with that ends
    // with exit code 9 in helperMain().
    uid_t user = 0;
    gid_t group = 0;
    lookUp(user, group);
    return user;
}

gid_t gid()
{
    uid_t user = 0;
    gid_t group = 0;
    lookUp(user, group);
    return group;
}

std::unique_ptr<QProcess> start(const QStringList& action)
{
    auto process = std::make_unique<QProcess>();
    // --clear-groups drops root's supplementary groups, which a change of ids alone would leave in
    // place. The "--" ends setpriv's own options, so the helper flag reaches this executable.
    QStringList arguments = {
        QStringLiteral("--reuid=%1").arg(uid()), QStringLiteral("--regid=%1").arg(gid()),
        QStringLiteral("--clear-groups"),        QStringLiteral("--"),
        QCoreApplication::applicationFilePath(), QString::fromLatin1(helperFlag)};
    arguments += action;
    // The helper's errors appear among the test's own, while its standard output stays readable
    // through the QProcess, as "listen" needs.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral("setpriv"), arguments);
    if (!process->waitForStarted(10000))
        return nullptr;
    return process;
}

// ftok keeps 16 bits of a key file's inode, so the key of a test's fresh key file
// can name an object that a viewer killed by an earlier test left on the
// machine. One that nothing is attached to is cleared before the other user
// makes theirs under the key.
void clearLeftover(const QStringList& action)
{
    // Only an action with a single argument can name a key. "listen" passes this test too but
    // matches neither branch below.
    if (action.size() != 2)
        return;
    const key_t key = key_t(action.at(1).toLong());
    if (action.at(0) == QLatin1String("shm")) {
        // Size 0 without IPC_CREAT only finds an existing block; it never makes one.
        const int id = shmget(key, 0, 0);
        shmid_ds status{};
        if (id != -1 && shmctl(id, IPC_STAT, &status) == 0 && status.shm_nattch == 0)
            shmctl(id, IPC_RMID, nullptr);
    } else if (action.at(0) == QLatin1String("sem")) {
        const int id = semget(key, 0, 0);
        // A lock nobody waits on and nobody took (value 1) holds nothing.
        if (id != -1 && semctl(id, 0, GETVAL) == 1 && semctl(id, 0, GETNCNT) == 0)
            semctl(id, 0, IPC_RMID);
    }
}

bool run(const QStringList& action)
{
    clearLeftover(action);
    const std::unique_ptr<QProcess> process = start(action);
    // When the wait runs out, the QProcess is destroyed on return, which kills the child.
    return process && process->waitForFinished(30000) &&
           process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
}

int helperMain(int argc, char** argv)
{
    // With -1 the test's main() goes on to run the tests; the codes returned below are zero or
    // more and end the process there.
    if (argc < 3 || std::strcmp(argv[1], helperFlag) != 0)
        return -1;
    if (geteuid() == 0)
        return 9; // never as the user itself
    const std::string action = argv[2];
    if (action == "ready")
        return 0;
    if (action == "shm" && argc == 4) {
        const key_t key = key_t(std::strtol(argv[3], nullptr, 10));
        // IPC_EXCL makes this fail when the key is taken, so exit 0 proves that the block is new
        // and belongs to the other user.
        return shmget(key, 152, IPC_CREAT | IPC_EXCL | 0666) >= 0 ? 0 : 1;
    }
    if (action == "sem" && argc == 4) {
        const key_t key = key_t(std::strtol(argv[3], nullptr, 10));
        const int id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
        // A new semaphore's value is not portable, so it is set to 1, meaning free.
        // clearLeftover() looks for that same value.
        return id >= 0 && semctl(id, 0, SETVAL, 1) == 0 ? 0 : 1;
    }
    if (action == "send" && argc == 5)
        return send(argv[3], argv[4]);
    if (action == "listen" && argc == 4)
        return listenAt(argv[3]);
    // Reached for an unknown action and for a known one with the wrong number of arguments.
    return 8;
}

} // namespace intruder
