#include "SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <thread>

namespace {
const QByteArray kReopen = "reopen\n";
using Clock = std::chrono::steady_clock;

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Why `path` is no folder only we may enter; empty when it is one. Never follows a link.
QString notOurs(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return errorText(errno);
    if (S_ISLNK(st.st_mode)) return QStringLiteral("it is a symbolic link");
    if (!S_ISDIR(st.st_mode)) return QStringLiteral("it is not a folder");
    if (st.st_uid != ::geteuid()) return QStringLiteral("it belongs to user %1").arg(st.st_uid);
    if ((st.st_mode & 0777) != 0700) return QStringLiteral("its mode is %1, not 700").arg(st.st_mode & 0777, 3, 8, QChar('0'));
    return {};
}

// Makes `path` when missing (only we may enter it), then checks what is there.
QString makeOurs(const QString& path) {
    if (!path.startsWith('/')) return QStringLiteral("it is not an absolute path");
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) return errorText(errno);
    return notOurs(path);
}

bool peerIsUs(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

bool fillAddress(sockaddr_un& addr, const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (size_t(name.size()) >= sizeof addr.sun_path) return false;
    addr = {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
    return true;
}

int millisUntil(Clock::time_point deadline) {
    return int(std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
}

// Hands a reopen to whoever answers at `path`: true once it said it took it. Only a socket
// of ours, never a link, and only a listener running as us.
bool askRunning(const QString& path, Clock::time_point deadline) {
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return false;
    sockaddr_un addr{};
    if (!fillAddress(addr, path)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    bool answered = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && peerIsUs(fd) &&
        ::send(fd, kReopen.constData(), size_t(kReopen.size()), MSG_NOSIGNAL) == kReopen.size()) {
        // Once the request is sent, wait for its answer rather than send another: a second
        // reopen would toggle the popover back.
        QByteArray answer;
        while (!answer.contains('\n') && answer.size() < 64) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, millisUntil(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            char buf[64];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            answer.append(buf, n);
        }
        answered = answer.startsWith("ok\n");
    }
    ::close(fd);
    return answered;
}

QString holderOf(int lockFd) {
    char buf[32] = {};
    const ssize_t n = ::pread(lockFd, buf, sizeof buf - 1, 0);
    const QByteArray pid = QByteArray(buf, int(std::max<ssize_t>(0, n))).trimmed();
    return pid.isEmpty() ? QString() : QStringLiteral(" (process %1)").arg(QString::fromLatin1(pid));
}
}  // namespace

SingleInstance::Folder SingleInstance::defaultFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && notOurs(runtime).isEmpty()) {
        const QString folder = runtime + QStringLiteral("/pebblequart");
        // Earlier versions made it with the default mode; inside this folder only we can have.
        struct stat st {};
        const QByteArray name = QFile::encodeName(folder);
        if (::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
            ::chmod(name.constData(), 0700);
        if (makeOurs(folder).isEmpty()) return {folder, {}};
    }
    // Without a usable runtime folder every start, whatever its working folder, meets here.
    QString temp = qEnvironmentVariable("TMPDIR");
    if (!temp.startsWith('/')) temp = QStringLiteral("/tmp");
    while (temp.size() > 1 && temp.endsWith('/')) temp.chop(1);
    const QString folder = temp + QStringLiteral("/pebblequart-%1").arg(::geteuid());
    return {folder, makeOurs(folder)};
}

SingleInstance::SingleInstance(Folder folder, QObject* parent) : QObject(parent), folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
    delete server_;  // before the lock goes, so nobody finds our socket answering for no one
    if (lockFd_ >= 0) ::close(lockFd_);
}

QString SingleInstance::socketPath() const { return folder_.path + QStringLiteral("/instance.sock"); }
QString SingleInstance::lockPath() const { return folder_.path + QStringLiteral("/instance.lock"); }

SingleInstance::Start SingleInstance::start(std::chrono::milliseconds patience) {
    QString problem = folder_.problem.isEmpty() ? makeOurs(folder_.path) : folder_.problem;
    if (problem.isEmpty()) {
        lockFd_ = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat st {};
        if (lockFd_ < 0)
            problem = QStringLiteral("its lock cannot be opened: %1").arg(errorText(errno));
        else if (::fstat(lockFd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            problem = QStringLiteral("its lock is not a file of ours");
    }
    if (!problem.isEmpty()) {
        std::cout << "Single-instance folder " << folder_.path.toStdString() << " cannot be used ("
                  << problem.toStdString() << "); a second start will not find this one" << std::endl;
        return Start::unguarded;
    }
    const auto deadline = Clock::now() + patience;
    for (;;) {
        // The kernel lets one process hold it, and lets go of it when that process ends.
        if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
            const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
            if (::ftruncate(lockFd_, 0) == 0) (void)!::pwrite(lockFd_, pid.constData(), size_t(pid.size()), 0);
            listen();
            return Start::primary;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            std::cout << "Single-instance lock " << lockPath().toStdString() << " cannot be taken ("
                      << errorText(errno).toStdString() << "); a second start will not find this one" << std::endl;
            return Start::unguarded;
        }
        // Taken: the one holding it answers as soon as it listens and its event loop runs.
        if (askRunning(socketPath(), deadline)) return Start::handedOver;
        if (Clock::now() >= deadline) {
            std::cout << "Pebblequart is already running" << holderOf(lockFd_).toStdString() << " but did not answer within "
                      << patience.count() / 1000.0 << " s; not starting a second copy" << std::endl;
            return Start::noAnswer;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(50), deadline - Clock::now()));
    }
}

bool SingleInstance::listen() {
    const QString path = socketPath();
    sockaddr_un addr{};
    int error = ENAMETOOLONG;
    int fd = -1;
    if (fillAddress(addr, path)) {
        // We hold the lock: whatever is at our name is left over and answers for no one.
        ::unlink(QFile::encodeName(path).constData());
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd >= 0 && (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0)) {
            error = errno;
            ::close(fd);
            fd = -1;
        } else if (fd < 0) {
            error = errno;
        }
    }
    server_ = new QLocalServer;
    if (fd < 0 || !server_->listen(qintptr(fd))) {
        if (fd >= 0) ::close(fd);
        std::cout << "Could not listen on " << path.toStdString() << " (" << errorText(error).toStdString()
                  << "); a second start will not find this one" << std::endl;
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept() {
    while (QLocalSocket* client = server_->nextPendingConnection()) {
        client->setParent(this);
        if (!peerIsUs(int(client->socketDescriptor()))) {
            drop(client);
            continue;
        }
        // Idle clients cost a descriptor each: a bounded few, and a new start always gets in.
        while (clients_.size() >= maxClients) drop(clients_.front());
        clients_.append(client);
        QTimer::singleShot(clientTimeout, client, [this, client] { drop(client); });
        connect(client, &QLocalSocket::disconnected, this, [this, client] { drop(client); });
        connect(client, &QLocalSocket::readyRead, this, [this, client] {
            if (client->bytesAvailable() > 64) {
                drop(client);
                return;
            }
            if (!client->canReadLine()) return;
            const bool reopen = client->readLine() == kReopen;
            client->write(reopen ? "ok\n" : "unknown\n");
            client->flush();
            drop(client);
            if (reopen) emit reopenRequested();
        });
    }
}

void SingleInstance::drop(QLocalSocket* client) {
    clients_.removeOne(client);
    client->disconnect(this);
    // An answer already written still goes out; then the socket closes and goes away.
    connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    client->disconnectFromServer();
    if (client->state() == QLocalSocket::UnconnectedState) client->deleteLater();
}
