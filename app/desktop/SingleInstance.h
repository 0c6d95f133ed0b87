#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>

class QLocalServer;
class QLocalSocket;

// One running Pebblequart per user. A lock in a folder only this user may enter decides which
// start runs; every later start hands a "reopen" to the running one (which toggles its
// popover) over a socket beside the lock, and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The folder's path, and why it cannot be used when it cannot.
    struct Folder {
        QString path;
        QString problem;
    };
    // $XDG_RUNTIME_DIR/pebblequart when that runtime folder is absolute, ours and closed to
    // others; else pebblequart-UID in $TMPDIR (when absolute) or /tmp. Creates it when missing.
    static Folder defaultFolder();

    explicit SingleInstance(Folder folder = defaultFolder(), QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Start {
        primary,     // this start runs, and answers later ones
        handedOver,  // a running one took the reopen: end this start
        unguarded,   // the folder cannot be trusted: run without the handover
        noAnswer,    // one runs but did not answer in time: end this start
    };
    // Decides, once. Waits at most `patience` for a running one that has not answered yet.
    Start start(std::chrono::milliseconds patience = std::chrono::seconds(10));

    // At most this many clients at once; a new one pushes the oldest out.
    static constexpr int maxClients = 8;
    // A client must say what it wants within this time.
    static constexpr std::chrono::milliseconds clientTimeout{2000};

    QString socketPath() const;
    QString lockPath() const;

signals:
    void reopenRequested();

private:
    bool listen();
    void accept();
    void drop(QLocalSocket* client);

    Folder folder_;
    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
    QList<QLocalSocket*> clients_;  // oldest first
};
