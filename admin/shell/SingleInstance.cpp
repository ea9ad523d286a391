#include "SingleInstance.h"

#include "UniqueFd.h"

#include <QCryptographicHash>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr char kKnock[] = "raise\n";
constexpr int kKnockWaitMs = 500;

QString Scope() {
    const QByteArray display =
        qgetenv("WAYLAND_DISPLAY").isEmpty() ? qgetenv("DISPLAY") : qgetenv("WAYLAND_DISPLAY");
    return QString::number(getuid()) + '-' + QString::fromLocal8Bit(display);
}

// True when `path` is a folder of this user's that no one else may enter,
// looked at without following a link. `narrow` takes the program's own
// folder back to 0700 when it was left wider.
bool IsPrivateFolder(const std::string& path, bool narrow) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (ok && (st.st_mode & 077) != 0) {
        ok = narrow && ::fchmod(fd, S_IRWXU) == 0;
    }
    ::close(fd);
    return ok;
}

// The folder of the lock and the socket: the user's runtime folder when it
// is usable, else the program's own folder in the user's state folder
// ($XDG_STATE_HOME/tarvo, ~/.local/state/tarvo), made 0700 when missing.
// Never a shared folder; empty when neither can be had.
std::string InstanceFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && *runtime == '/' && IsPrivateFolder(runtime, false)) {
        return runtime;
    }
    std::string state;
    if (const char* home = std::getenv("XDG_STATE_HOME"); home != nullptr && *home == '/') {
        state = home;
    } else if (const char* user = std::getenv("HOME"); user != nullptr && *user == '/') {
        state = std::string(user) + "/.local/state";
    } else {
        return {};
    }
    // Missing folders on the way are made the user's alone too.
    for (auto at = state.find('/', 1); at != std::string::npos; at = state.find('/', at + 1)) {
        ::mkdir(state.substr(0, at).c_str(), S_IRWXU);
    }
    ::mkdir(state.c_str(), S_IRWXU);
    const std::string folder = state + "/tarvo";
    ::mkdir(folder.c_str(), S_IRWXU);
    return IsPrivateFolder(folder, true) ? folder : std::string();
}

// The address of the socket file `path`; false when the path is too long.
bool SocketAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

using tarvo::fd::UniqueFd;

} // namespace

TSingleInstance::TSingleInstance(const QString& name) {
    // Socket paths are short: the scope goes in as a hash.
    const QByteArray hash =
        QCryptographicHash::hash(Scope().toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    const std::string folder = InstanceFolder();
    if (!folder.empty()) {
        FBase = QString::fromLocal8Bit(folder) + '/' + name + '-' + QString::fromLatin1(hash);
    }
}

TSingleInstance::~TSingleInstance() {
    FNotifier.reset();
    if (FListener >= 0) {
        ::close(FListener);
        ::unlink((FBase + ".sock").toLocal8Bit().constData());
    }
    // The lock file stays: removing it could let a later start lock a file
    // that another one has just opened. Closing it ends the lock.
    if (FLock >= 0) {
        ::close(FLock);
    }
}

bool TSingleInstance::Acquire() {
    if (FBase.isEmpty()) {
        return true;
    }
    const QByteArray lockPath = (FBase + ".lock").toLocal8Bit();
    UniqueFd lock(
        ::open(lockPath.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    struct stat st {};
    if (lock.Get() < 0 || ::fstat(lock.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return true;
    }
    if (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        return errno != EWOULDBLOCK;
    }
    FLock = lock.Release();

    // The lock is ours: a socket file left by a crashed instance goes.
    const std::string path = (FBase + ".sock").toStdString();
    sockaddr_un address{};
    if (!SocketAddress(path, address)) {
        return true;
    }
    ::unlink(path.c_str());
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.Get() < 0 ||
        ::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return true; // without the socket the program still runs; it only cannot be raised
    }
    ::chmod(path.c_str(), S_IRUSR | S_IWUSR);
    if (::listen(listener.Get(), 4) != 0) {
        return true;
    }
    FListener = listener.Release();
    FNotifier = std::make_unique<QSocketNotifier>(FListener, QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, &TSingleInstance::Answer);
    return true;
}

void TSingleInstance::Answer() {
    for (;;) {
        const UniqueFd peer(::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC));
        if (peer.Get() < 0) {
            return;
        }
        // The knock is written at once; a peer that says nothing is dropped.
        pollfd wait{peer.Get(), POLLIN, 0};
        char text[sizeof kKnock] = {};
        if (::poll(&wait, 1, kKnockWaitMs) == 1 &&
            ::read(peer.Get(), text, sizeof text - 1) == static_cast<ssize_t>(sizeof kKnock - 1) &&
            std::strcmp(text, kKnock) == 0 && FHandler) {
            FHandler();
        }
    }
}

bool TSingleInstance::NotifyRunning() const {
    if (FBase.isEmpty()) {
        return false;
    }
    sockaddr_un address{};
    if (!SocketAddress((FBase + ".sock").toStdString(), address)) {
        return false;
    }
    const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.Get() < 0 ||
        ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    return ::write(socket.Get(), kKnock, sizeof kKnock - 1) ==
           static_cast<ssize_t>(sizeof kKnock - 1);
}

void TSingleInstance::OnKnock(std::function<void()> handler) {
    FHandler = std::move(handler);
}
