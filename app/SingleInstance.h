#pragma once
#include <QObject>
#include <QString>

class QLocalServer;

// One running Pebblequart per user session. A later start hands a "reopen" to the running
// one (which toggles its popover) and exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when a running instance took the reopen request.
    bool notifyRunningInstance();
    // Starts answering later starts; false when the socket cannot be made.
    bool listen();

    // $XDG_RUNTIME_DIR/pebblequart/instance.sock, else a per-user name in the temporary folder.
    static QString defaultSocketPath();
    const QString& socketPath() const { return path_; }

signals:
    void reopenRequested();

private:
    QString path_;
    QLocalServer* server_ = nullptr;
};
