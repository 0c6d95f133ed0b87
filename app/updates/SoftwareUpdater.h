#pragma once
// updates/: the feed of releases, when to look at it, and the window that offers a newer one.
// It knows nothing of the tray: what the shell shows for an update it hears through
// SoftwareUpdaterDelegate.

#include <memory>
#include <optional>
#include <string>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include "Appcast.h"
#include "engine/Clock.h"
#include "engine/MainQueue.h"
#include "engine/UserDefaults.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class SoftwareUpdater;
class UpdateWindow;

struct UpdateState {
    bool userInitiated = false;
};

// What the application hears from the updater. Called on the main thread.
class SoftwareUpdaterDelegate {
public:
    virtual ~SoftwareUpdaterDelegate() = default;
    // Before the next scheduled check is set up, delaySeconds from now.
    virtual void updateCheckWillBeScheduled(SoftwareUpdater& updater, double delaySeconds) = 0;
    // True when the application draws the user's attention to updates that scheduled checks
    // find; the updater then shows such an update without taking the focus.
    virtual bool remindsOfScheduledUpdates() = 0;
    // Right before the window shows a found update.
    virtual void updateWillBeShown(bool handleShowing, const AppcastItem& update, const UpdateState& state) = 0;
    // The user has turned to the shown update.
    virtual void updateGotUserAttention(const AppcastItem& update) = 0;
    // The window's interaction with the user is over.
    virtual void updateInteractionWillFinish() = 0;
};

// Looks for newer releases in an appcast feed fetched over HTTPS: once a day on its own,
// and whenever the user asks. Nothing here waits on the network; every request is bounded.
class SoftwareUpdater : public QObject {
    Q_OBJECT
public:
    // noFeed: the build names no feed, so nothing was asked of anyone.
    enum class Outcome { updateFound, upToDate, failed, cancelled, noFeed };
    Q_ENUM(Outcome)

    SoftwareUpdater(QUrl feedUrl, QString currentVersion, UserDefaults& defaults, MainQueue& mainQueue, Clock& clock,
                    SoftwareUpdaterDelegate* delegate, QObject* parent = nullptr);
    ~SoftwareUpdater() override;

    // Accepts the feed address and schedules the first check; answers the error's text when
    // it cannot start (a feed that is not an https address). Without a feed it schedules
    // nothing and that is no error.
    std::optional<QString> start();
    // A check the user started: its progress and outcome are shown in the window.
    void checkForUpdates();
    // The schedule's check: only a found update is shown.
    void checkForUpdatesInBackground();

    bool checkInProgress() const;
    UpdateWindow* window() const { return window_; }
    const QUrl& feedUrl() const { return feedUrl_; }
    bool hasFeed() const { return !feedUrl_.isEmpty(); }

    static constexpr double checkInterval = 24 * 60 * 60;
    // The first check after start waits at least this long, so that it never competes with
    // the launch (and the network may still be coming up at login).
    static constexpr double startDelay = 60;
    static constexpr qint64 maxFeedBytes = 4 * 1024 * 1024;
    const std::string lastCheckKey = "LastUpdateCheckDate";
    const std::string skippedVersionKey = "SkippedUpdateVersion";

    // Test hooks: trust a test server's certificate; shorten the request bound.
    void setAdditionalCaCertificatesForTesting(const QList<QSslCertificate>& certificates);
    void setRequestTimeoutForTesting(int milliseconds) { requestTimeoutMs_ = milliseconds; }

signals:
    void checkFinished(SoftwareUpdater::Outcome outcome, bool userInitiated);

private:
    bool feedIsAcceptable(QString* error) const;
    void beginCheck(bool userInitiated);
    void finishFetch();
    void endCheck(Outcome outcome, const QString& message, const std::optional<AppcastItem>& item);
    void showFoundUpdate(const AppcastItem& item);
    void scheduleNextCheck();
    void recordCheck();
    void ensureWindow();
    void windowAttended();
    void updateChosen(int choice);
    void interactionFinished();
    void cancelCheck();

    QUrl feedUrl_;
    QString currentVersion_;
    UserDefaults& defaults_;
    MainQueue& mainQueue_;
    Clock& clock_;
    SoftwareUpdaterDelegate* delegate_;
    QNetworkAccessManager* network_;
    QList<QSslCertificate> extraCaCertificates_;
    int requestTimeoutMs_ = 30000;

    bool started_ = false;
    uint64_t scheduleGeneration_ = 0;
    QPointer<QNetworkReply> reply_;
    QTimer* requestTimer_;
    bool timedOut_ = false;
    bool tooLarge_ = false;
    bool userInitiated_ = false;
    std::optional<AppcastItem> shownUpdate_;
    bool attentionReported_ = false;
    UpdateWindow* window_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
