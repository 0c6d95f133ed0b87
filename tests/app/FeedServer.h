/*
 * Gives updater tests a local feed server. TestServerIdentity makes a throwaway certificate and
 * key with the openssl tool. FeedServer listens on the loopback address and answers each request
 * with a fixed status, headers and body, and feed() builds that body. Tests set mode, status, body
 * and extraHeaders before a request comes, then read connections and requests afterwards.
 */
#pragma once
// A local HTTPS feed server for the updater's tests. It runs on the test's own main thread,
// so a check that waited on the network could never be answered.
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>

inline constexpr int kWaitMs = 15000;

// A self-signed certificate for 127.0.0.1, made by openssl for this test run.
struct TestServerIdentity {
    QTemporaryDir dir;
    QSslCertificate certificate;
    QSslKey key;

    bool make() {
        // Fails when Qt has no TLS support or the temporary folder couldn't be made; every later
        // failure also returns false instead of throwing.
        if (!QSslSocket::supportsSsl() || !dir.isValid()) return false;
        const QString certPath = dir.filePath("cert.pem"), keyPath = dir.filePath("key.pem");
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                  "-keyout", keyPath, "-out", certPath, "-days", "2", "-subj", "/CN=127.0.0.1",
                                  "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) return false;
        QFile certFile(certPath), keyFile(keyPath);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) return false;
        certificate = QSslCertificate(certFile.readAll());
        key = QSslKey(keyFile.readAll(), QSsl::Ec);
        return !certificate.isNull() && !key.isNull();
    }
};

// Serves one canned answer to every request, over TLS or plain TCP, or accepts connections
// and never says a word.
class FeedServer : public QTcpServer {
public:
    enum class Mode { answer, silent };

    FeedServer(bool tls, QSslCertificate certificate, QSslKey key)
        : tls_(tls), certificate_(std::move(certificate)), key_(std::move(key)) {
        // On failure QVERIFY returns from the constructor, leaving a server that doesn't listen
        // and a test marked failed.
        QVERIFY(listen(QHostAddress::LocalHost));
    }

    QUrl url(const QString& path = QStringLiteral("/appcast.xml")) const {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(tls_ ? "https" : "http").arg(serverPort()).arg(path));
    }

    Mode mode = Mode::answer;
    QByteArray status = "200 OK";
    QByteArray body;
    QByteArray extraHeaders;
    int connections = 0;
    QList<QByteArray> requests;

protected:
    void incomingConnection(qintptr descriptor) override {
        ++connections;
        QTcpSocket* socket;
        if (tls_) {
            auto* ssl = new QSslSocket(this);
            ssl->setSocketDescriptor(descriptor);
            ssl->setLocalCertificate(certificate_);
            ssl->setPrivateKey(key_);
            ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
            socket = ssl;
            // In silent mode the TLS handshake never starts, so a client waits until its own
            // timeout.
            if (mode == Mode::answer) ssl->startServerEncryption();
        } else {
            socket = new QTcpSocket(this);
            socket->setSocketDescriptor(descriptor);
        }
        if (mode == Mode::silent) return;
        // Bytes pile up per connection until the blank line ending the headers arrives; a request
        // body is not waited for.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QIODevice::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (!buffer->contains("\r\n\r\n")) return;
            requests << *buffer;
            // extraHeaders goes right before the blank line, so each header in it must end with
            // \r\n. Content-Length comes from body.size().
            QByteArray answer = "HTTP/1.1 " + status + "\r\nContent-Type: application/rss+xml\r\nContent-Length: " +
                                QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" +
                                body;
            socket->write(answer);
            // Sockets are children of the server and are deleted with it.
            socket->disconnectFromHost();
        });
    }

private:
    bool tls_;
    QSslCertificate certificate_;
    QSslKey key_;
};

// Adds one item per pair, in the given order. ("3.1", "/dl") gives an item titled "Version 3.1"
// with shortVersionString 3.1 and link /dl.
inline QByteArray feed(const QList<QPair<QString, QString>>& versionsAndLinks) {
    QByteArray out =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
        "<channel><title>Pebblequart</title>\n";
    for (const auto& [version, link] : versionsAndLinks) {
        out += "<item><title>Version " + version.toUtf8() + "</title>"
               "<sparkle:shortVersionString>" + version.toUtf8() + "</sparkle:shortVersionString>"
               "<description><![CDATA[<h2>What's new in " + version.toUtf8() + "</h2><ul><li>Faster</li></ul>]]></description>"
               "<link>" + link.toUtf8() + "</link></item>\n";
    }
    out += "</channel></rss>\n";
    return out;
}

