// The analytics client: local log, session renewal after inactivity, the log's bound, its
// options file, and batched uploads to a configured endpoint.
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "app/desktop/AnalyticsClient.h"

namespace {
// Reads the log as JSON Lines, one object per line, in file order. A missing file gives an empty
// vector, and blank lines are skipped. A line that does not parse as a JSON object comes back as
// an empty QJsonObject, so it still counts toward the size.
std::vector<QJsonObject> readLog(const QString& path) {
    std::vector<QJsonObject> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return out;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (!line.isEmpty()) out.push_back(QJsonDocument::fromJson(line).object());
    }
    return out;
}

// Answers every HTTP request with 200 (or the given status) and keeps the bodies.
class TinyHttpServer : public QObject {
public:
    // Listens on the loopback address at a free port that the system picks. The test never checks
    // whether listen succeeded; url() reads whatever port it got.
    explicit TinyHttpServer(int status = 200) : status_(status) {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                // Each connection gets its own buffer, held by the lambda through a shared_ptr, so
                // it lasts across several readyRead calls while a request arrives in pieces.
                auto buffer = std::make_shared<QByteArray>();
                connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
                    *buffer += s->readAll();
                    // A request is complete only once the headers, the blank line after them and
                    // Content-Length bytes of body have all arrived. Until then the handler
                    // returns and waits for more data.
                    const int headerEnd = buffer->indexOf("\r\n\r\n");
                    if (headerEnd < 0) return;
                    const QByteArray headers = buffer->left(headerEnd).toLower();
                    const int at = headers.indexOf("content-length:");
                    // The offset 15 is the length of "content-length:". For example,
                    // "content-length: 12\r\n" yields the text between the colon and the CRLF,
                    // which trims to 12. A request with no such header is taken to have an empty
                    // body.
                    const int length = at < 0 ? 0 : headers.mid(at + 15, headers.indexOf("\r\n", at) - at - 15).trimmed().toInt();
                    if (buffer->size() < headerEnd + 4 + length) return;
                    bodies.push_back(buffer->mid(headerEnd + 4, length));
                    // The socket stays unanswered in held_ until release() runs. With hold set,
                    // the client's upload stays in flight for as long as the test wants.
                    held_.push_back(s);
                    if (!hold) release();
                });
            }
        });
    }
    // Answers the requests held so far.
    void release() {
        // Swapping held_ for an empty vector first means a second release() never answers the same
        // socket twice. Each answer has the configured status, an empty body and Connection:
        // close, and then the socket is disconnected.
        for (QTcpSocket* s : std::exchange(held_, {})) {
            s->write("HTTP/1.1 " + QByteArray::number(status_) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            s->disconnectFromHost();
        }
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/events").arg(server_.serverPort())); }
    std::vector<QByteArray> bodies;
    int status_;
    bool hold = false;

private:
    QTcpServer server_;
    std::vector<QTcpSocket*> held_;
};
}  // namespace

class AnalyticsClientTest : public QObject {
    Q_OBJECT
private slots:
    // Only the event logged while configured and with collection on reaches the file. Events
    // logged before configure(), before collection is enabled, or after it is disabled again leave
    // no line.
    void nothingIsWrittenBeforeConfigurationAndCollection() {
        QTemporaryDir dir;
        AnalyticsOptions options;
        options.logPath = dir.filePath("a.jsonl");
        AnalyticsClient client;
        client.logEvent("early");
        client.configure(options);
        client.logEvent("configured_but_off");
        client.setAnalyticsCollectionEnabled(true);
        client.logEvent("on");
        client.setAnalyticsCollectionEnabled(false);
        client.logEvent("off_again");
        const auto log = readLog(options.logPath);
        QCOMPARE(log.size(), size_t(1));
        QCOMPARE(log[0]["name"].toString(), QStringLiteral("on"));
    }

    void eventsCarryParametersUserPropertiesAndASession() {
        QTemporaryDir dir;
        AnalyticsOptions options;
        options.logPath = dir.filePath("a.jsonl");
        AnalyticsClient client;
        client.configure(options);
        client.setAnalyticsCollectionEnabled(true);
        client.setSessionTimeoutInterval(1800);
        client.setUserProperty("app_version", "1.4");
        // The clock is set by hand: with a 1800-second timeout, a gap of exactly 1800 keeps the
        // session, while the next gap of 1801 (from 2800 to 4601) starts a new one.
        client.setNowForTesting(1000);
        client.logEvent("app_launched", {{"version", std::string("1.4")}, {"count", int64_t(3)}, {"first", true}});
        client.setNowForTesting(1000 + 1800);
        client.logEvent("within");  // exactly the timeout: same session
        client.setNowForTesting(1000 + 1800 + 1801);
        client.logEvent("after");

        const auto log = readLog(options.logPath);
        QCOMPARE(log.size(), size_t(3));
        const QJsonObject params = log[0]["params"].toObject();
        QCOMPARE(params["version"].toString(), QStringLiteral("1.4"));
        QCOMPARE(params["count"].toInt(), 3);
        QCOMPARE(params["first"].toBool(), true);
        QCOMPARE(log[0]["user_properties"].toObject()["app_version"].toString(), QStringLiteral("1.4"));
        QVERIFY(!log[0]["session"].toString().isEmpty());
        QCOMPARE(log[1]["session"], log[0]["session"]);
        QVERIFY(log[2]["session"] != log[1]["session"]);
    }

    void theLogStaysBounded() {
        QTemporaryDir dir;
        AnalyticsOptions options;
        options.logPath = dir.filePath("a.jsonl");
        // Two hundred events overflow a 2000-byte bound. The checks expect a single rotated ".1"
        // file, both files within the bound, no ".2" file, and the newest event last in the
        // current file.
        options.maxLogBytes = 2000;
        AnalyticsClient client;
        client.configure(options);
        client.setAnalyticsCollectionEnabled(true);
        for (int i = 0; i < 200; ++i) client.logEvent("event_" + std::to_string(i));
        QVERIFY(QFileInfo(options.logPath).size() <= options.maxLogBytes);
        QVERIFY(QFileInfo(options.logPath + ".1").size() <= options.maxLogBytes);
        QVERIFY(!QFile::exists(options.logPath + ".2"));
        const auto log = readLog(options.logPath);
        QVERIFY(!log.empty());
        QCOMPARE(log.back()["name"].toString(), QStringLiteral("event_199"));  // the newest are kept
    }

    void optionsFile() {
        QTemporaryDir dir;
        // A missing file yields an empty result. "[1, 2]" is valid JSON but not an object, and it
        // must also be rejected and fill in the error text.
        QVERIFY(!AnalyticsOptions::fromFile(dir.filePath("missing.json")));
        QFile bad(dir.filePath("bad.json"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("[1, 2]");
        bad.close();
        QString error;
        QVERIFY(!AnalyticsOptions::fromFile(bad.fileName(), &error));
        QVERIFY(!error.isEmpty());

        // The file read here is the options file compiled into the Qt resources.
        const auto shipped = AnalyticsOptions::fromFile(":/analytics.json");
        QVERIFY(shipped);
        QVERIFY(shipped->endpoint.isEmpty());  // nothing leaves the machine unless configured
        QVERIFY(shipped->maxLogBytes > 0);
    }

    // Only the queue depends on the scheme. An https endpoint and a plain-http loopback address
    // queue the event; plain http to another host and ftp do not.
    void endpointMustBeHttpsUnlessLocal_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("queued");
        QTest::newRow("https") << "https://analytics.example.com/e" << true;
        QTest::newRow("plain http") << "http://analytics.example.com/e" << false;
        QTest::newRow("ftp") << "ftp://analytics.example.com/e" << false;
        QTest::newRow("loopback http") << "http://127.0.0.1:9/e" << true;
    }
    void endpointMustBeHttpsUnlessLocal() {
        QFETCH(QString, endpoint);
        QFETCH(bool, queued);
        QTemporaryDir dir;
        AnalyticsOptions options;
        options.logPath = dir.filePath("a.jsonl");
        options.endpoint = QUrl(endpoint);
        // A batch size of 100 keeps the single event waiting in the queue rather than sent, so
        // pendingUploads() shows whether it was accepted.
        options.batchSize = 100;
        AnalyticsClient client;
        client.configure(options);
        client.setAnalyticsCollectionEnabled(true);
        client.logEvent("x");
        QCOMPARE(client.pendingUploads(), size_t(queued ? 1 : 0));
        QCOMPARE(readLog(options.logPath).size(), size_t(1));  // logged locally either way
    }

    void uploadsInBatchesAndKeepsAFailedBatch() {
        QTemporaryDir dir;
        // The server answers 500 at first. With batches of two, the second event sends the first
        // batch, and the short wait lets the refusal come back before the count is checked.
        TinyHttpServer server(500);
        AnalyticsOptions options;
        options.logPath = dir.filePath("a.jsonl");
        options.endpoint = server.url();
        options.batchSize = 2;
        AnalyticsClient client;
        client.configure(options);
        client.setAnalyticsCollectionEnabled(true);
        client.logEvent("one");
        QCOMPARE(client.pendingUploads(), size_t(1));
        client.logEvent("two");
        QTRY_COMPARE(server.bodies.size(), size_t(1));
        QTest::qWait(20);
        QCOMPARE(client.pendingUploads(), size_t(2));  // refused: kept

        // Once the server answers 200, the third event triggers a resend. The resent body holds
        // the kept pair "one" and "two", and only "three" is left pending.
        server.status_ = 200;
        client.logEvent("three");
        QTRY_COMPARE(client.pendingUploads(), size_t(1));
        const QJsonArray events = QJsonDocument::fromJson(server.bodies.back()).object()["events"].toArray();
        QCOMPARE(events.size(), 2);
        QCOMPARE(events[0].toObject()["name"].toString(), QStringLiteral("one"));
        QCOMPARE(events[1].toObject()["name"].toString(), QStringLiteral("two"));
    }

    // The first pair is held unanswered while 1000 more events push it out of the bounded queue.
    // When the late success arrives, the client must not remove two more events from the front, so
    // the next batch still starts at "e2".
    void eventsDroppedWhileABatchIsOnItsWayAreNotCountedTwice() {
        QTemporaryDir dir;
        TinyHttpServer server;
        server.hold = true;
        AnalyticsOptions options;
        options.logPath = dir.filePath("a.jsonl");
        options.endpoint = server.url();
        options.batchSize = 2;
        AnalyticsClient client;
        client.configure(options);
        client.setAnalyticsCollectionEnabled(true);
        client.logEvent("e0");
        client.logEvent("e1");
        QTRY_COMPARE(server.bodies.size(), size_t(1));
        // The queue is bounded: the sent pair falls out of it before the answer comes.
        for (int i = 2; i < 1002; ++i) client.logEvent("e" + std::to_string(i));
        QCOMPARE(client.pendingUploads(), size_t(1000));
        server.hold = false;
        server.release();
        QTRY_VERIFY(server.bodies.size() >= 2);
        const QJsonArray next = QJsonDocument::fromJson(server.bodies[1]).object()["events"].toArray();
        QCOMPARE(next[0].toObject()["name"].toString(), QStringLiteral("e2"));
    }
};

// This main creates a QCoreApplication with no widgets; the event loop it provides drives the
// sockets and QTRY waits.
QTEST_GUILESS_MAIN(AnalyticsClientTest)
#include "analytics_client_test.moc"
