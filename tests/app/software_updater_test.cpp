// The updater against a feed server that this test runs on its own main thread: if the
// updater ever waited on the network, the server could not answer and the checks would
// never end.
#include <QDesktopServices>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "FeedServer.h"
#include "app/updates/Appcast.h"
#include "app/updates/SoftwareUpdater.h"
#include "app/updates/UpdateWindow.h"
#include "app/updates/VersionComparison.h"
#include "support/FakeClock.h"
#include "support/ManualMainQueue.h"

namespace {

// Records every delegate call so a test can check what the updater reported and when. Each new
// updater from makeUpdater gets a fresh one, so the counts start at zero per updater.
class RecordingDelegate : public SoftwareUpdaterDelegate {
public:
    // One entry per updateWillBeShown call, holding the release's display version and whether the
    // check that found it was user initiated.
    struct Shown {
        QString version;
        bool userInitiated;
    };
    // Each scheduled delay in seconds, in call order. scheduleOfChecks compares this list against
    // startDelay and checkInterval.
    void updateCheckWillBeScheduled(SoftwareUpdater&, double delaySeconds) override { scheduled.push_back(delaySeconds); }
    bool remindsOfScheduledUpdates() override { return reminds; }
    // Runs before the window is shown. The flag is true only when the updater is set, its window
    // exists and is visible, and the window is in update mode at that moment. The download test
    // expects it to be false.
    void updateWillBeShown(bool, const AppcastItem& update, const UpdateState& state) override {
        shown.push_back({update.displayVersion, state.userInitiated});
        updateOnScreenWhenShown = updater && updater->window() && updater->window()->isVisible() &&
                                  updater->window()->mode() == UpdateWindow::Mode::update;
    }
    // Counted once for Download and once for Skip. A scheduled check that only shows the window
    // leaves it at 0.
    void updateGotUserAttention(const AppcastItem&) override { ++attention; }
    // Each way out of an interaction brings this to 1: Download, Skip, Remind, closing the frame,
    // OK or Cancel.
    void updateInteractionWillFinish() override { ++finished; }

    // Null until makeUpdater sets it after constructing the updater, which is why
    // updateWillBeShown tests it first.
    SoftwareUpdater* updater = nullptr;
    bool reminds = true;
    std::vector<double> scheduled;
    std::vector<Shown> shown;
    bool updateOnScreenWhenShown = false;
    int attention = 0;
    int finished = 0;
};

// Catches what the desktop would be asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Filled through the https handler that initTestCase registers, so a Download click lands here
    // and opens no browser. init empties it.
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

}  // namespace

// init gives each test a fresh server, defaults, queue and clock. Timers advance only when a test
// calls queue_->advance, and time moves only through clock_. cleanup destroys the updater before
// the delegate it was given as a raw pointer, and the server last.
class SoftwareUpdaterTest : public QObject {
    Q_OBJECT

private:
    // Built once in initTestCase. Its certificate and key serve every https FeedServer, and
    // makeUpdater trusts the certificate.
    TestServerIdentity identity_;
    std::unique_ptr<FeedServer> server_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<ManualMainQueue> queue_;
    std::unique_ptr<FakeClock> clock_;
    std::unique_ptr<RecordingDelegate> delegate_;
    std::unique_ptr<SoftwareUpdater> updater_;
    UrlCatcher urls_;

    // Each call makes a new delegate and updater. trustServer false leaves the test certificate
    // untrusted, which the "untrusted" row uses to force a TLS failure. The 1.5 s request timeout
    // makes a silent server end the check as failed instead of leaving it pending.
    void makeUpdater(const QUrl& feedUrl, const QString& current = QStringLiteral("3.0"), bool trustServer = true) {
        delegate_ = std::make_unique<RecordingDelegate>();
        updater_ = std::make_unique<SoftwareUpdater>(feedUrl, current, *defaults_, *queue_, *clock_, delegate_.get());
        delegate_->updater = updater_.get();
        if (trustServer) updater_->setAdditionalCaCertificatesForTesting({identity_.certificate});
        updater_->setRequestTimeoutForTesting(1500);
    }

    // Runs one check to its end and answers how it ended.
    SoftwareUpdater::Outcome runCheck(bool userInitiated) {
        // The spy is attached before the check starts, so a check that ends inside the call, such
        // as a refused plain http feed, is still caught.
        QSignalSpy finished(updater_.get(), &SoftwareUpdater::checkFinished);
        if (userInitiated) updater_->checkForUpdates();
        else updater_->checkForUpdatesInBackground();
        // An empty spy means the request went out. The wait below keeps the event loop turning so
        // the server, which runs on this thread, can answer. QVERIFY and QTRY_* return void on
        // failure, so they are wrapped in lambdas inside this function, which returns a value.
        if (finished.isEmpty()) {
            // Handed to the network: the call came back before any answer could arrive.
            [&] { QVERIFY(updater_->checkInProgress()); }();
            [&] { QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWaitMs); }();
        }
        // Reached only when the wait timed out and the test has already failed. cancelled is
        // returned just to give the caller some value.
        if (finished.isEmpty()) return SoftwareUpdater::Outcome::cancelled;
        // The first argument of the first checkFinished emission is the outcome.
        return finished.first().at(0).value<SoftwareUpdater::Outcome>();
    }

    // Looks a button up by object name. The window must already exist, and the result is null when
    // no button has that name.
    QPushButton* button(const char* name) { return updater_->window()->findChild<QPushButton*>(name); }

private slots:
    void initTestCase() {
        QVERIFY(identity_.make());
        // Every https URL the updater asks the desktop to open goes to urls_.open instead.
        QDesktopServices::setUrlHandler("https", &urls_, "open");
    }

    // Removed so the handler never outlives urls_.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("https"); }

    void init() {
        // The true flag gives an https server. plainHttpFeedIsRefused passes false for plain http.
        server_ = std::make_unique<FeedServer>(true, identity_.certificate, identity_.key);
        defaults_ = std::make_unique<UserDefaults>();
        queue_ = std::make_unique<ManualMainQueue>();
        clock_ = std::make_unique<FakeClock>();
        urls_.opened.clear();
    }

    void cleanup() {
        updater_.reset();
        delegate_.reset();
        server_.reset();
    }

    // Only the sign of the result is checked. Runs of digits compare by value: 10 > 9 makes "1.10"
    // newer, and "1.02" equals "1.2". The "many digits" row holds 21- and 20-digit runs, both
    // larger than a 64-bit integer can hold.
    void versionComparison_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");
        QTest::newRow("digit runs by value") << "1.10" << "1.9" << 1;
        QTest::newRow("lower major") << "1.9" << "2.0" << -1;
        QTest::newRow("equal") << "1.2" << "1.2" << 0;
        QTest::newRow("longer is newer") << "1.2.1" << "1.2" << 1;
        QTest::newRow("leading zeros") << "1.02" << "1.2" << 0;
        QTest::newRow("many digits") << "1.123456789012345678901" << "1.99999999999999999999" << 1;
        QTest::newRow("text after number") << "2.0b2" << "2.0b10" << -1;
        QTest::newRow("empty") << "" << "0" << -1;
    }
    // Swapping the arguments must give the opposite sign, or 0 again for equal versions.
    void versionComparison() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        const int got = compareVersionsNumerically(a.toStdString(), b.toStdString());
        const int sign = got < 0 ? -1 : (got > 0 ? 1 : 0);
        QCOMPARE(sign, expected);
        const int back = compareVersionsNumerically(b.toStdString(), a.toStdString());
        QCOMPARE(back < 0 ? -1 : (back > 0 ? 1 : 0), -expected);
    }

    // versions lists the parsed items in feed order, and newest is what newestNewerThan("3.0")
    // picks. For example, 3.10 beats 3.1 and 2.9. Items with a non-https link or no version are
    // dropped completely. Invalid rows must yield no result and an error text.
    void appcastParsing_data() {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QStringList>("versions");
        QTest::addColumn<QString>("newest");  // newer than 3.0; empty: none
        QTest::newRow("namespaced elements")
            << feed({{"3.1", "https://example.org/3.1"}, {"3.10", "https://example.org/3.10"}, {"2.9", "https://example.org/2.9"}})
            << true << QStringList{"3.1", "3.10", "2.9"} << "3.10";
        QTest::newRow("enclosure attributes")
            << QByteArray("<rss xmlns:s=\"x\"><channel><item><enclosure url=\"https://example.org/p.tar.gz\" "
                          "s:version=\"41\" s:shortVersionString=\"3.2\"/></item></channel></rss>")
            << true << QStringList{"3.2"} << "3.2";
        QTest::newRow("plain version element")
            << QByteArray("<rss><channel><item><version>4</version><link>https://example.org/4</link></item></channel></rss>")
            << true << QStringList{"4"} << "4";
        QTest::newRow("links that are not https are left out")
            << feed({{"5.0", "http://example.org/5"}, {"6.0", "file:///etc/passwd"}, {"7.0", "javascript:alert(1)"}})
            << true << QStringList{} << "";
        QTest::newRow("item without a version") << QByteArray("<rss><channel><item><link>https://example.org/</link></item></channel></rss>")
                                                << true << QStringList{} << "";
        QTest::newRow("nothing newer") << feed({{"3.0", "https://example.org/3.0"}, {"1.0", "https://example.org/1"}}) << true
                                       << QStringList{"3.0", "1.0"} << "";
        QTest::newRow("broken xml") << QByteArray("<rss><channel><item><title>x</channel>") << false << QStringList{} << "";
        QTest::newRow("not rss") << QByteArray("<html><body>Not found</body></html>") << false << QStringList{} << "";
        QTest::newRow("empty") << QByteArray() << false << QStringList{} << "";
        QTest::newRow("rss without channel") << QByteArray("<rss/>") << false << QStringList{} << "";
    }
    void appcastParsing() {
        QFETCH(QByteArray, xml);
        QFETCH(bool, valid);
        QFETCH(QStringList, versions);
        QFETCH(QString, newest);
        QString error;
        const auto parsed = Appcast::parse(xml, &error);
        QCOMPARE(parsed.has_value(), valid);
        if (!valid) {
            // A failed parse must also explain itself.
            QVERIFY(!error.isEmpty());
            return;
        }
        QStringList got;
        for (const auto& item : parsed->items) got << item.displayVersion;
        QCOMPARE(got, versions);
        const auto best = parsed->newestNewerThan("3.0");
        QCOMPARE(best ? best->displayVersion : QString(), newest);
    }

    // A user-started check that finds a release shows it with its notes; Download opens its link.
    void userCheckShowsNewerVersionAndDownloads() {
        // 2.0 is older than the current 3.0, so only 3.1 can be offered.
        server_->body = feed({{"3.1", "https://example.org/download/3.1"}, {"2.0", "https://example.org/2.0"}});
        makeUpdater(server_->url());
        QCOMPARE(runCheck(true), SoftwareUpdater::Outcome::updateFound);
        QCOMPARE(server_->requests.size(), 1);
        QVERIFY(server_->requests.first().startsWith("GET /appcast.xml HTTP/1.1"));

        QCOMPARE(delegate_->shown.size(), size_t(1));
        QCOMPARE(delegate_->shown[0].version, QString("3.1"));
        QVERIFY(delegate_->shown[0].userInitiated);
        QVERIFY2(!delegate_->updateOnScreenWhenShown, "the delegate hears of the update before it is shown");

        UpdateWindow* window = updater_->window();
        QVERIFY(window->isVisible());
        QCOMPARE(window->mode(), UpdateWindow::Mode::update);
        QVERIFY(window->detail().contains("3.1"));
        QVERIFY(window->detail().contains("3.0"));
        QVERIFY(window->notesHtml().contains("What's new in 3.1"));

        // Download opens the release link through the caught handler, closes the window, counts
        // attention and finish once, and leaves no skipped version stored.
        QTest::mouseClick(button("downloadButton"), Qt::LeftButton);
        QCOMPARE(urls_.opened, QList<QUrl>{QUrl("https://example.org/download/3.1")});
        QVERIFY(!window->isVisible());
        QCOMPARE(delegate_->attention, 1);
        QCOMPARE(delegate_->finished, 1);
        QVERIFY(!defaults_->stringForKey(updater_->skippedVersionKey));
    }

    // A scheduled check shows a found release too, and "Skip This Version" keeps the
    // schedule quiet about that release while the user can still ask for it.
    void scheduledCheckAndSkippedVersion() {
        server_->body = feed({{"3.1", "https://example.org/3.1"}});
        makeUpdater(server_->url());
        QCOMPARE(runCheck(false), SoftwareUpdater::Outcome::updateFound);
        QCOMPARE(delegate_->shown.size(), size_t(1));
        QVERIFY(!delegate_->shown[0].userInitiated);
        QVERIFY(updater_->window()->isVisible());
        QCOMPARE(delegate_->attention, 0);

        // Skip stores "3.1" under skippedVersionKey. The next scheduled check then reports
        // upToDate and shows nothing, while a user check at 608 still offers 3.1.
        QTest::mouseClick(button("skipButton"), Qt::LeftButton);
        QCOMPARE(defaults_->stringForKey(updater_->skippedVersionKey), std::optional<std::string>("3.1"));
        QCOMPARE(delegate_->attention, 1);
        QCOMPARE(delegate_->finished, 1);
        QVERIFY(urls_.opened.isEmpty());

        QCOMPARE(runCheck(false), SoftwareUpdater::Outcome::upToDate);
        QCOMPARE(delegate_->shown.size(), size_t(1));
        QVERIFY(!updater_->window()->isVisible());

        QCOMPARE(runCheck(true), SoftwareUpdater::Outcome::updateFound);
        QCOMPARE(delegate_->shown.size(), size_t(2));

        // Remind Me Later only closes; a later release than the skipped one is shown again.
        QTest::mouseClick(button("remindButton"), Qt::LeftButton);
        QCOMPARE(defaults_->stringForKey(updater_->skippedVersionKey), std::optional<std::string>("3.1"));
        // 3.2 is newer than the skipped 3.1, so even a scheduled check shows it.
        server_->body = feed({{"3.2", "https://example.org/3.2"}});
        QCOMPARE(runCheck(false), SoftwareUpdater::Outcome::updateFound);
        QCOMPARE(delegate_->shown.back().version, QString("3.2"));
    }

    // Closing the window by its frame counts as Remind Me Later.
    void closingTheWindowEndsTheInteraction() {
        server_->body = feed({{"3.1", "https://example.org/3.1"}});
        makeUpdater(server_->url());
        QCOMPARE(runCheck(false), SoftwareUpdater::Outcome::updateFound);
        // Closing by the frame ends the interaction, stores no skip and opens nothing.
        updater_->window()->close();
        QCOMPARE(delegate_->finished, 1);
        QVERIFY(!defaults_->stringForKey(updater_->skippedVersionKey));
        QVERIFY(urls_.opened.isEmpty());
    }

    // Every way a check can end without a release: quiet when scheduled, said in the
    // window when the user asked.
    void checksWithoutAnUpdate_data() {
        // The outcome is kept as an int. An empty detailPart always matches contains, so the
        // untrusted and redirect rows only require some detail text (checked at 675).
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("detailPart");
        QTest::newRow("no newer version") << "older" << int(SoftwareUpdater::Outcome::upToDate) << "You're up to date!" << "3.0";
        QTest::newRow("malformed feed") << "malformed" << int(SoftwareUpdater::Outcome::failed) << "The update check failed."
                                        << "could not be read";
        QTest::newRow("server error") << "404" << int(SoftwareUpdater::Outcome::failed) << "The update check failed." << "404";
        QTest::newRow("silent server") << "silent" << int(SoftwareUpdater::Outcome::failed) << "The update check failed."
                                       << "did not answer";
        QTest::newRow("untrusted certificate") << "untrusted" << int(SoftwareUpdater::Outcome::failed)
                                               << "The update check failed." << "";
        QTest::newRow("redirect to plain http") << "redirect" << int(SoftwareUpdater::Outcome::failed)
                                                << "The update check failed." << "";
    }
    void checksWithoutAnUpdate() {
        QFETCH(QString, kind);
        QFETCH(int, outcome);
        QFETCH(QString, headline);
        QFETCH(QString, detailPart);
        if (kind == "older") server_->body = feed({{"3.0", "https://example.org/3.0"}, {"2.5", "https://example.org/2.5"}});
        if (kind == "malformed") server_->body = "<rss><channel><item>";
        if (kind == "404") server_->status = "404 Not Found";
        if (kind == "silent") server_->mode = FeedServer::Mode::silent;
        if (kind == "redirect") {
            server_->status = "302 Found";
            // The redirect points at plain http on port 1, which has to end in failure.
            server_->extraHeaders = "Location: http://127.0.0.1:1/appcast.xml\r\n";
        }
        // Each pass builds a new updater, so finished reaching 1 belongs to that pass. The
        // scheduled pass runs first and must leave any window hidden.
        for (bool userInitiated : {false, true}) {
            makeUpdater(server_->url(), "3.0", kind != "untrusted");
            QCOMPARE(int(runCheck(userInitiated)), outcome);
            QVERIFY(delegate_->shown.empty());
            // Every row, the untrusted one included, must actually have reached the server.
            QVERIFY(server_->connections > 0);
            if (!userInitiated) {
                QVERIFY(!updater_->window() || !updater_->window()->isVisible());
                continue;
            }
            UpdateWindow* window = updater_->window();
            QVERIFY(window->isVisible());
            QCOMPARE(window->mode(), UpdateWindow::Mode::message);
            QCOMPARE(window->headline(), headline);
            QVERIFY2(window->detail().contains(detailPart), qPrintable(window->detail()));
            QVERIFY(!window->detail().isEmpty());
            QTest::mouseClick(button("okButton"), Qt::LeftButton);
            QVERIFY(!window->isVisible());
            QCOMPARE(delegate_->finished, 1);
        }
    }

    // Only an https feed is fetched: a plain http one is refused before any connection.
    void plainHttpFeedIsRefused() {
        // A plain http server, also counting connections. start() must refuse it with an error
        // naming https and schedule no timer.
        FeedServer plain(false, QSslCertificate(), QSslKey());
        plain.body = feed({{"9.0", "https://example.org/9"}});
        makeUpdater(plain.url());
        const auto error = updater_->start();
        QVERIFY(error.has_value());
        QVERIFY(error->contains("https"));
        QVERIFY(queue_->timerCount() == 0);
        QCOMPARE(runCheck(true), SoftwareUpdater::Outcome::failed);
        QVERIFY(updater_->window()->detail().contains("https"));
        QTest::mouseClick(button("okButton"), Qt::LeftButton);
        QCOMPARE(runCheck(false), SoftwareUpdater::Outcome::failed);
        // Lets any queued event run before checking that no connection was ever made.
        QTest::qWait(0);
        QCOMPARE(plain.connections, 0);
        QVERIFY(delegate_->shown.empty());
    }

    // A user who asks while a scheduled check hangs waits for that one and can cancel it.
    void joiningAndCancellingACheck() {
        server_->mode = FeedServer::Mode::silent;
        makeUpdater(server_->url());
        // A 600000 ms timeout keeps the silent check pending, so only Cancel can end it.
        updater_->setRequestTimeoutForTesting(600000);
        QSignalSpy finished(updater_.get(), &SoftwareUpdater::checkFinished);
        updater_->checkForUpdatesInBackground();
        QVERIFY(updater_->checkInProgress());
        QVERIFY(!updater_->window());
        QTRY_COMPARE_WITH_TIMEOUT(server_->connections, 1, kWaitMs);
        updater_->checkForUpdates();
        QCOMPARE(updater_->window()->mode(), UpdateWindow::Mode::checking);
        QVERIFY(updater_->window()->isVisible());
        QTest::qWait(0);
        QCOMPARE(server_->connections, 1);
        // Cancel ends the joined check with exactly one checkFinished carrying cancelled and a
        // second argument of true.
        QTest::mouseClick(button("cancelButton"), Qt::LeftButton);
        QVERIFY(!updater_->checkInProgress());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).value<SoftwareUpdater::Outcome>(), SoftwareUpdater::Outcome::cancelled);
        QCOMPARE(finished.first().at(1).toBool(), true);
        QVERIFY(!updater_->window()->isVisible());
        QCOMPARE(delegate_->finished, 1);
    }

    // Checks come once a day, counted from the last one, and never sooner than a minute
    // after start; each check sets up the next.
    void scheduleOfChecks() {
        // Only 3.0 is offered, so every check here ends upToDate.
        server_->body = feed({{"3.0", "https://example.org/3.0"}});
        makeUpdater(server_->url());
        // An empty result from start() means no error. The first check is scheduled startDelay
        // ahead, with no connection yet.
        QVERIFY(!updater_->start());
        QCOMPARE(delegate_->scheduled, std::vector<double>{SoftwareUpdater::startDelay});
        QCOMPARE(server_->connections, 0);

        QSignalSpy finished(updater_.get(), &SoftwareUpdater::checkFinished);
        // Advancing by startDelay runs the first check. It stores the clock's now as the last
        // check and schedules the next one checkInterval ahead.
        queue_->advance(SoftwareUpdater::startDelay);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWaitMs);
        QCOMPARE(server_->requests.size(), 1);
        QCOMPARE(delegate_->scheduled.size(), size_t(2));
        QCOMPARE(delegate_->scheduled[1], SoftwareUpdater::checkInterval);
        QCOMPARE(defaults_->dateForKey(updater_->lastCheckKey)->sinceReferenceDate, toReferenceSeconds(clock_->now()));

        // Nothing before the day is over.
        queue_->advance(SoftwareUpdater::checkInterval - 1);
        QTest::qWait(0);
        QCOMPARE(server_->connections, 1);
        queue_->advance(1);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, kWaitMs);

        // A later start counts from the stored check.
        clock_->advance(2 * 3600);
        makeUpdater(server_->url());
        QVERIFY(!updater_->start());
        QCOMPARE(delegate_->scheduled, std::vector<double>{SoftwareUpdater::checkInterval - 2 * 3600});
        // A clock set back never puts the next check off for more than a day.
        clock_->advance(-10 * SoftwareUpdater::checkInterval);
        makeUpdater(server_->url());
        QVERIFY(!updater_->start());
        QCOMPARE(delegate_->scheduled, std::vector<double>{SoftwareUpdater::checkInterval});
    }
};

// QTEST_MAIN provides a full application object, which the update window's widgets and
// QTest::mouseClick need.
QTEST_MAIN(SoftwareUpdaterTest)
#include "software_updater_test.moc"
