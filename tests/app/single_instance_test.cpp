// A later start finds the running program and hands it a reopen; nothing another user or a
// link leaves in the way can take that reopen or keep the program from starting.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <future>

#include "app/desktop/SingleInstance.h"
#include "ShellFakes.h"

using namespace std::chrono_literals;

namespace {
constexpr uid_t kNobody = 65534;

bool canActAsAnotherUser() { return ::geteuid() == 0; }

std::future<SingleInstance::Start> startElsewhere(SingleInstance::Folder folder,
                                                  std::chrono::milliseconds patience = 10s) {
    // A later start blocks until it is answered, so it runs off the event loop's thread.
    return std::async(std::launch::async, [folder, patience] { return SingleInstance(folder).start(patience); });
}

bool isReady(const std::future<SingleInstance::Start>& f) { return f.wait_for(0s) == std::future_status::ready; }

struct Env {
    Env(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~Env() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    const char* name_;
    bool had_;
    QByteArray old_;
};

// What was printed since the last call, each line ended.
QString printed(StdoutLines& out) {
    QString text;
    for (const auto& line : out.take()) text += QString::fromStdString(line) + '\n';
    return text;
}

// Another process standing in for a running copy or for a neighbour: it may hold the lock
// at `lockPath`, and answers "ok" to anything on a socket at `socketPath` from `listenAfter`
// on, running as `uid` (another user needs root) after making `folder` with `mode` when one
// is given. requests() says how many requests it was sent.
struct Other {
    QString socketPath;
    uid_t uid = ::geteuid();
    QString lockPath = {};
    QString folder = {};
    mode_t mode = 0;
    std::chrono::milliseconds listenAfter{0};
};

class OtherProcess {
public:
    explicit OtherProcess(const Other& o) {
        int ready[2], report[2];
        if (::pipe(ready) != 0 || ::pipe2(report, O_CLOEXEC | O_NONBLOCK) != 0) return;
        const QByteArray path = QFile::encodeName(o.socketPath), lock = QFile::encodeName(o.lockPath),
                         dir = QFile::encodeName(o.folder);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(report[0]);
            if (!lock.isEmpty()) {
                const int fd = ::open(lock.constData(), O_RDWR | O_CREAT, 0600);
                if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(3);
            }
            if (o.uid != ::geteuid() && (::setgid(o.uid) != 0 || ::setuid(o.uid) != 0)) ::_exit(4);
            if (!dir.isEmpty() && (::mkdir(dir.constData(), o.mode) != 0 || ::chmod(dir.constData(), o.mode) != 0))
                ::_exit(5);
            (void)!::write(ready[1], "r", 1);
            if (path.isEmpty())
                for (;;) ::pause();
            ::usleep(useconds_t(o.listenAfter.count() * 1000));
            const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
            if (::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                ::chmod(path.constData(), 0777) != 0 || ::listen(server, 16) != 0)
                ::_exit(6);
            (void)!::write(ready[1], "l", 1);
            for (;;) {
                const int client = ::accept(server, nullptr, nullptr);
                if (client < 0) continue;
                char buf[64];
                if (::read(client, buf, sizeof buf) > 0) (void)!::write(report[1], "x", 1);
                (void)!::write(client, "ok\n", 3);
                ::close(client);
            }
        }
        ::close(ready[1]);
        ::close(report[1]);
        char c = 0;
        ready_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
        // When it listens at once, it is ready once it does.
        if (ready_ && !path.isEmpty() && o.listenAfter.count() == 0) ready_ = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        report_ = report[0];
    }
    ~OtherProcess() {
        die();
        if (report_ >= 0) ::close(report_);
    }
    bool ready() const { return ready_; }
    void die() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    int requests() {
        die();
        char buf[256];
        int n = 0;
        for (ssize_t got; (got = ::read(report_, buf, sizeof buf)) > 0;) n += int(got);
        return n;
    }

private:
    pid_t pid_ = -1;
    int report_ = -1;
    bool ready_ = false;
};

QString ownFolder(const QTemporaryDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    QDir().mkpath(path);
    ::chmod(QFile::encodeName(path).constData(), 0700);
    return path;
}

// A folder "open" in the test's folder that every user may reach and write in.
QString openToAll(const QTemporaryDir& dir) {
    const QString path = dir.filePath("open");
    QDir().mkpath(path);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0711);
    ::chmod(QFile::encodeName(path).constData(), 01777);
    return path;
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}
}  // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void secondStartReachesTheFirst() {
        QTemporaryDir dir;
        const SingleInstance::Folder folder{dir.filePath("run"), {}};
        SingleInstance first(folder);
        QCOMPARE(first.start(), SingleInstance::Start::primary);
        QCOMPARE(modeOf(folder.path) & 07777, mode_t(0700));
        int reopens = 0;
        connect(&first, &SingleInstance::reopenRequested, this, [&] { ++reopens; });
        for (int round = 1; round <= 2; ++round) {
            auto second = startElsewhere(folder);
            QTRY_VERIFY(isReady(second));
            QCOMPARE(second.get(), SingleInstance::Start::handedOver);
            QTRY_COMPARE(reopens, round);
        }
    }

    void anythingElseOnTheSocketIsIgnored() {
        QTemporaryDir dir;
        SingleInstance first({dir.filePath("run"), {}});
        QCOMPARE(first.start(), SingleInstance::Start::primary);
        int reopens = 0;
        connect(&first, &SingleInstance::reopenRequested, this, [&] { ++reopens; });
        for (const QByteArray& request : {QByteArray("quit\n"), QByteArray(100, 'x')}) {
            QLocalSocket socket;
            socket.connectToServer(first.socketPath());
            QVERIFY(socket.waitForConnected(1000));
            socket.write(request);
            QTRY_VERIFY(socket.bytesAvailable() > 0 || socket.state() == QLocalSocket::UnconnectedState);
        }
        QCOMPARE(reopens, 0);
    }

    // The lock decides, not the socket: a holder that listens late is waited for, one that
    // never answers is never joined by a second copy, and one that dies frees the lock.
    void aStartWaitsForTheHolderOfTheLockAndNeverRunsBesideIt() {
        QTemporaryDir dir;
        const SingleInstance::Folder folder{ownFolder(dir, "run"), {}};
        const QString lock = folder.path + "/instance.lock", socket = folder.path + "/instance.sock";
        {
            OtherProcess slow({.socketPath = socket, .lockPath = lock, .listenAfter = 400ms});
            QVERIFY(slow.ready());
            auto later = startElsewhere(folder);
            QTRY_VERIFY_WITH_TIMEOUT(isReady(later), 10000);
            QCOMPARE(later.get(), SingleInstance::Start::handedOver);
            QCOMPARE(slow.requests(), 1);
        }
        OtherProcess hanging({.socketPath = {}, .lockPath = lock});
        QVERIFY(hanging.ready());
        StdoutLines out;
        QCOMPARE(SingleInstance(folder).start(300ms), SingleInstance::Start::noAnswer);
        const QString text = printed(out);
        QVERIFY2(text.contains("already running but did not answer within 0.3 s; not starting a second copy"),
                 qPrintable(text));
        hanging.die();
        SingleInstance next(folder);
        QCOMPARE(next.start(300ms), SingleInstance::Start::primary);
    }

    // Whatever is left at the socket's name, a link above all, is never followed: it is
    // replaced by the start that takes the lock.
    void leftoversAtTheSocketNameAreNeverFollowed_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a file from a crashed run") << "file";
        QTest::newRow("a link to another answering socket") << "link";
    }
    void leftoversAtTheSocketNameAreNeverFollowed() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const SingleInstance::Folder folder{ownFolder(dir, "run"), {}};
        const QString socket = folder.path + "/instance.sock";
        std::unique_ptr<OtherProcess> elsewhere;
        if (kind == "file") {
            QFile stale(socket);
            QVERIFY(stale.open(QIODevice::WriteOnly));
        } else {
            // Even one of our own: only the link keeps it from being asked.
            elsewhere = std::make_unique<OtherProcess>(Other{.socketPath = dir.filePath("other.sock")});
            QVERIFY(elsewhere->ready());
            QVERIFY(QFile::link(dir.filePath("other.sock"), socket));
        }
        {
            OtherProcess running({.socketPath = {}, .lockPath = folder.path + "/instance.lock"});
            QVERIFY(running.ready());
            StdoutLines out;
            QCOMPARE(SingleInstance(folder).start(300ms), SingleInstance::Start::noAnswer);
        }
        SingleInstance first(folder);
        QCOMPARE(first.start(), SingleInstance::Start::primary);
        QVERIFY(S_ISSOCK(modeOf(socket)));
        if (elsewhere) QCOMPARE(elsewhere->requests(), 0);
        auto second = startElsewhere(folder);
        QTRY_VERIFY(isReady(second));
        QCOMPARE(second.get(), SingleInstance::Start::handedOver);
    }

    // A socket of ours, at the right name, served by another user: that user gets nothing.
    void aListenerOfAnotherUserIsNotHandedTheReopen() {
        if (!canActAsAnotherUser()) QSKIP("needs root to serve a socket as another user");
        QTemporaryDir dir;
        const QString open = openToAll(dir);
        OtherProcess other({.socketPath = open + "/instance.sock", .uid = kNobody});
        QVERIFY(other.ready());
        const SingleInstance::Folder folder{ownFolder(dir, "run"), {}};
        const QByteArray socket = QFile::encodeName(folder.path + "/instance.sock");
        QVERIFY(::rename(QFile::encodeName(open + "/instance.sock").constData(), socket.constData()) == 0);
        QVERIFY(::lchown(socket.constData(), ::geteuid(), ::getegid()) == 0);
        OtherProcess running({.socketPath = {}, .lockPath = folder.path + "/instance.lock"});
        QVERIFY(running.ready());
        StdoutLines out;
        QCOMPARE(SingleInstance(folder).start(300ms), SingleInstance::Start::noAnswer);
        QCOMPARE(other.requests(), 0);
    }

    // Without a usable runtime folder the temporary folder's pebblequart-UID is used, made
    // 0700, so starts from anywhere meet there.
    void theFolderIsOnlyEverOneOfOurOwn_data() {
        QTest::addColumn<QString>("runtime");  // a name in the test's folder; "": unset
        QTest::addColumn<bool>("relative");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("earlierFolder");  // an earlier version left pebblequart/ at 0755
        QTest::addColumn<bool>("used");
        QTest::newRow("ours, 0700") << "run" << false << 0700 << false << true;
        QTest::newRow("ours, with an earlier version's open folder") << "run" << false << 0700 << true << true;
        QTest::newRow("unset") << "" << false << 0700 << false << false;
        QTest::newRow("relative") << "run" << true << 0700 << false << false;
        QTest::newRow("open to the group") << "run" << false << 0750 << false << false;
        QTest::newRow("a link to one of ours") << "link" << false << 0700 << false << false;
        QTest::newRow("a file") << "file" << false << 0700 << false << false;
    }
    void theFolderIsOnlyEverOneOfOurOwn() {
        QFETCH(QString, runtime);
        QFETCH(bool, relative);
        QFETCH(int, mode);
        QFETCH(bool, earlierFolder);
        QFETCH(bool, used);
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("tmp")));
        QVERIFY(QDir().mkpath(dir.filePath("run")));
        QVERIFY(::chmod(QFile::encodeName(dir.filePath("run")).constData(), mode_t(mode)) == 0);
        if (earlierFolder) {
            QVERIFY(QDir().mkpath(dir.filePath("run/pebblequart")));
            QVERIFY(::chmod(QFile::encodeName(dir.filePath("run/pebblequart")).constData(), 0755) == 0);
        }
        QVERIFY(QFile::link(dir.filePath("run"), dir.filePath("link")));
        QFile(dir.filePath("file")).open(QIODevice::WriteOnly);
        struct BackHome {
            const QString path = QDir::currentPath();
            ~BackHome() { QDir::setCurrent(path); }
        } home;
        QByteArray value = runtime.isEmpty() ? QByteArray() : QFile::encodeName(dir.filePath(runtime));
        if (relative) {
            QVERIFY(QDir::setCurrent(dir.path()));
            value = QFile::encodeName(runtime);
        }
        Env xdg("XDG_RUNTIME_DIR", value);
        Env tmp("TMPDIR", QFile::encodeName(dir.filePath("tmp")) + "/");
        const SingleInstance::Folder folder = SingleInstance::defaultFolder();
        QVERIFY2(folder.problem.isEmpty(), qPrintable(folder.problem));
        QCOMPARE(folder.path, used ? dir.filePath("run/pebblequart") : dir.filePath("tmp/pebblequart-%1").arg(::geteuid()));
        QCOMPARE(modeOf(folder.path) & 07777, mode_t(0700));

        // Two starts from different working folders are one program.
        SingleInstance first(folder);
        QCOMPARE(first.start(), SingleInstance::Start::primary);
        QVERIFY(QDir::setCurrent(dir.filePath("tmp")));
        auto second = startElsewhere(SingleInstance::defaultFolder());
        QTRY_VERIFY(isReady(second));
        QCOMPARE(second.get(), SingleInstance::Start::handedOver);
    }

    // Another user made our folder's name first and answers "ok" on every socket name we
    // have used: we start anyway, say why, and hand them nothing.
    void aFolderOfAnotherUserIsNotUsedAndTheProgramStillStarts() {
        if (!canActAsAnotherUser()) QSKIP("needs root to make a folder as another user");
        QTemporaryDir dir;
        const QString tmp = dir.filePath("tmp");
        QVERIFY(QDir().mkpath(tmp));
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0711) == 0);
        QVERIFY(::chmod(QFile::encodeName(tmp).constData(), 01777) == 0);
        const QString ours = tmp + QStringLiteral("/pebblequart-%1").arg(::geteuid());
        OtherProcess inFolder({.socketPath = ours + "/instance.sock", .uid = kNobody, .folder = ours, .mode = 0777});
        QVERIFY(inFolder.ready());
        OtherProcess atOldName({.socketPath = ours + ".sock", .uid = kNobody});
        QVERIFY(atOldName.ready());
        Env xdg("XDG_RUNTIME_DIR", QByteArray());
        Env tmpdir("TMPDIR", QFile::encodeName(tmp));

        StdoutLines out;
        SingleInstance instance;
        QCOMPARE(instance.start(), SingleInstance::Start::unguarded);
        QCOMPARE(printed(out), QStringLiteral("Single-instance folder %1 cannot be used (it belongs to user 65534); a second "
                                            "start will not find this one\n")
                                 .arg(ours));
        QCOMPARE(inFolder.requests(), 0);
        QCOMPARE(atOldName.requests(), 0);
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
