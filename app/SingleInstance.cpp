/*
 * Keeps one running copy per user through a local socket. A new start first calls
 * notifyRunningInstance, which sends one "reopen" line and waits for "ok". When nobody answers, it
 * calls listen, which takes over the socket path and answers that line for each later client, then
 * emits reopenRequested. The order matters, because listen removes whatever sits at the path when
 * it cannot bind there.
 */
#include "SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <unistd.h>

namespace {
const QByteArray kReopen = "reopen\n";
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), path_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The runtime folder is used only when it exists as a folder; otherwise the user id in the
    // name keeps users apart in the shared temporary folder.
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime + QStringLiteral("/pebblequart/instance.sock");
    return QDir::tempPath() + QStringLiteral("/pebblequart-%1.sock").arg(getuid());
}

bool SingleInstance::notifyRunningInstance() {
    QLocalSocket socket;
    socket.connectToServer(path_);
    // No server at the path, or one that takes longer than a second to accept, counts as no
    // running instance.
    if (!socket.waitForConnected(1000)) return false;
    socket.write(kReopen);
    if (!socket.waitForBytesWritten(1000)) return false;
    // The answer tells us the request was read before we go.
    return socket.waitForReadyRead(2000) && socket.readAll().startsWith("ok");
}

bool SingleInstance::listen() {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    server_ = new QLocalServer(this);
    // Only the same user may connect to the socket.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path_)) {
        // Nobody answered on it (notifyRunningInstance came first): a stale socket.
        QLocalServer::removeServer(path_);
        if (!server_->listen(path_)) return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = server_->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                // A request is one 7-byte line, so more than 64 unread bytes drops the client
                // instead of buffering.
                if (client->bytesAvailable() > 64) {
                    client->abort();
                    return;
                }
                // A partial line waits for the next readyRead.
                if (!client->canReadLine()) return;
                // Any other line is answered "unknown", which notifyRunningInstance treats as not
                // taken.
                const bool reopen = client->readLine() == kReopen;
                client->write(reopen ? "ok\n" : "unknown\n");
                client->flush();
                client->disconnectFromServer();
                // The answer is flushed before handlers run.
                if (reopen) emit reopenRequested();
            });
        }
    });
    return true;
}
