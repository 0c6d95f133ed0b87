/*
 * Checks an HTTPS update feed, either on a schedule or when the user asks, and shows what it finds
 * in an update window. scheduleNextCheck posts a delayed background check onto the main queue.
 * beginCheck starts the download, finishFetch judges the reply and parses the feed, and endCheck
 * records the check, schedules the next one and reports the outcome through checkFinished and, for
 * checks the user asked for, through the window. reply_ marks a download in flight and
 * shownUpdate_ marks an update on screen; either one holds back a background check. The window's
 * signals end the interaction through updateChosen, cancelCheck and interactionFinished, and the
 * delegate is told of each step.
 */
#include "SoftwareUpdater.h"

#include <algorithm>
#include <iostream>

#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include "UpdateWindow.h"
#include "VersionComparison.h"
#include "common/LocalizationManager.h"

namespace {
const QString kAppName = QStringLiteral("Pebblequart");
}

SoftwareUpdater::SoftwareUpdater(QUrl feedUrl, QString currentVersion, UserDefaults& defaults, MainQueue& mainQueue,
                                 Clock& clock, SoftwareUpdaterDelegate* delegate, QObject* parent)
    : QObject(parent),
      feedUrl_(std::move(feedUrl)),
      currentVersion_(std::move(currentVersion)),
      defaults_(defaults),
      mainQueue_(mainQueue),
      clock_(clock),
      delegate_(delegate),
      network_(new QNetworkAccessManager(this)),
      requestTimer_(new QTimer(this)) {
    requestTimer_->setSingleShot(true);
    // The timer only aborts the reply. finishFetch then runs from the reply's finished signal and
    // reads timedOut_ to report the timeout as the reason.
    connect(requestTimer_, &QTimer::timeout, this, [this] {
        if (!reply_) return;
        timedOut_ = true;
        reply_->abort();
    });
}

SoftwareUpdater::~SoftwareUpdater() {
    *alive_ = false;
    if (reply_) {
        // Disconnecting first keeps the finished signal that abort sends from reaching finishFetch
        // on an object being destroyed.
        reply_->disconnect(this);
        reply_->abort();
    }
    delete window_;
}

void SoftwareUpdater::setAdditionalCaCertificatesForTesting(const QList<QSslCertificate>& certificates) {
    extraCaCertificates_ = certificates;
}

// error must not be null: it is written whenever the answer is false.
bool SoftwareUpdater::feedIsAcceptable(QString* error) const {
    if (!feedUrl_.isValid() || feedUrl_.host().isEmpty()) {
        *error = QStringLiteral("no valid update feed address is configured");
        return false;
    }
    if (feedUrl_.scheme() != QStringLiteral("https")) {
        *error = QStringLiteral("the update feed address %1 is not an https address").arg(feedUrl_.toString());
        return false;
    }
    return true;
}

std::optional<QString> SoftwareUpdater::start() {
    if (!hasFeed()) {
        std::cout << "This build has no update feed; no update checks are scheduled" << std::endl;
        return std::nullopt;
    }
    QString error;
    if (!feedIsAcceptable(&error)) return error;
    // Only the first successful start schedules a check; later calls leave the pending check
    // alone.
    if (!started_) {
        started_ = true;
        scheduleNextCheck();
    }
    return std::nullopt;
}

bool SoftwareUpdater::checkInProgress() const { return static_cast<bool>(reply_); }

void SoftwareUpdater::scheduleNextCheck() {
    double delay = startDelay;
    // With no recorded check, the first check comes after startDelay. Otherwise the check is due
    // one interval after the last one. If the last check was 30 hours ago with a one-day interval,
    // due is negative and is raised to startDelay; a last check dated in the future is cut back to
    // one interval.
    if (const auto last = defaults_.dateForKey(lastCheckKey)) {
        const double due = last->sinceReferenceDate + checkInterval - toReferenceSeconds(clock_.now());
        // A clock set back must not put the next check off for longer than one interval.
        delay = std::clamp(due, startDelay, checkInterval);
    }
    if (delegate_) delegate_->updateCheckWillBeScheduled(*this, delay);
    // Each scheduling raises the generation, so only the most recently posted callback runs a
    // check; older callbacks still fire but return at once.
    const uint64_t generation = ++scheduleGeneration_;
    std::weak_ptr<bool> alive = alive_;
    mainQueue_.postAfter(delay, [this, alive, generation] {
        if (alive.expired() || generation != scheduleGeneration_) return;
        checkForUpdatesInBackground();
    });
}

void SoftwareUpdater::recordCheck() { defaults_.setDate(lastCheckKey, clock_.now()); }

void SoftwareUpdater::ensureWindow() {
    if (window_) return;
    window_ = new UpdateWindow(kAppName);
    connect(window_, &UpdateWindow::attended, this, &SoftwareUpdater::windowAttended);
    // The choice is passed on as an int, and updateChosen converts it back.
    connect(window_, &UpdateWindow::updateChoice, this, [this](UpdateWindow::Choice c) { updateChosen(int(c)); });
    connect(window_, &UpdateWindow::checkCancelled, this, &SoftwareUpdater::cancelCheck);
    connect(window_, &UpdateWindow::messageDismissed, this, &SoftwareUpdater::interactionFinished);
}

void SoftwareUpdater::checkForUpdates() {
    ensureWindow();
    if (shownUpdate_) {
        // The found update is already on screen: bring it forward instead of checking again.
        window_->show();
        window_->raise();
        window_->activateWindow();
        windowAttended();
        return;
    }
    if (checkInProgress()) {
        // A scheduled check is under way: the user now waits for it, so it shows its outcome.
        userInitiated_ = true;
    } else {
        beginCheck(true);
        // beginCheck can end without making a request, when there is no feed or the address is
        // unacceptable, and in that case it has already shown its message, which the checking view
        // must not replace.
        if (!checkInProgress()) return;  // it ended at once, and said so
    }
    window_->showChecking();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void SoftwareUpdater::checkForUpdatesInBackground() {
    // A background check never interrupts the user: while a download, a shown update or a visible
    // window exists, it waits for the next scheduled check instead.
    if (checkInProgress() || shownUpdate_ || (window_ && window_->isVisible())) {
        // The user is busy with the updater already; look again in a day.
        if (started_) scheduleNextCheck();
        return;
    }
    beginCheck(false);
}

void SoftwareUpdater::beginCheck(bool userInitiated) {
    userInitiated_ = userInitiated;
    if (!hasFeed()) {
        // Such a build is updated by whatever installed it: say so, ask no one.
        if (userInitiated) {
            ensureWindow();
            window_->showMessage(LocalizationManager::localizedString(QStringLiteral("update_no_feed")), {});
            window_->show();
            window_->raise();
            window_->activateWindow();
        }
        emit checkFinished(Outcome::noFeed, userInitiated);
        return;
    }
    QString error;
    if (!feedIsAcceptable(&error)) {
        endCheck(Outcome::failed, error, std::nullopt);
        return;
    }
    QNetworkRequest request(feedUrl_);
    // Up to five redirects are followed, but never from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // The cache is bypassed so that each check sees the feed as the server serves it now.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("%1/%2").arg(kAppName, currentVersion_));
    if (!extraCaCertificates_.isEmpty()) {
        // The extra certificates are added to the default authorities rather than replacing them.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(extraCaCertificates_);
        request.setSslConfiguration(ssl);
    }
    // Both flags are reset for each request, because finishFetch reads them to tell why an abort
    // happened.
    timedOut_ = false;
    tooLarge_ = false;
    std::cout << "Checking for updates at " << feedUrl_.toString().toStdString() << std::endl;
    QNetworkReply* reply = network_->get(request);
    reply_ = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64 total) {
        // Either the bytes received so far or a declared total above maxFeedBytes aborts the
        // download. When the total is unknown it is -1, so then only the received count guards.
        if (received > maxFeedBytes || total > maxFeedBytes) {
            tooLarge_ = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, &SoftwareUpdater::finishFetch);
    requestTimer_->start(requestTimeoutMs_);
}

void SoftwareUpdater::finishFetch() {
    QNetworkReply* reply = reply_;
    // Returns at once when the reply has already been taken.
    if (!reply) return;
    requestTimer_->stop();
    reply_ = nullptr;
    // deleteLater keeps the reply readable for the rest of this method.
    reply->deleteLater();

    QString error;
    // Status 0 means no HTTP answer came, so that case falls through to the network error below.
    // The checks run in this order so that a timeout or a size abort is reported as such, not as
    // the abort's generic error.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (timedOut_) {
        error = QStringLiteral("the server did not answer within %1 seconds").arg(requestTimeoutMs_ / 1000.0);
    } else if (tooLarge_) {
        error = QStringLiteral("the feed is larger than %1 bytes").arg(maxFeedBytes);
    } else if (status != 0 && (status < 200 || status > 299)) {
        error = QStringLiteral("the server answered with status %1 %2")
                    .arg(status)
                    .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    } else if (reply->error() != QNetworkReply::NoError) {
        error = reply->errorString();
    }
    if (!error.isEmpty()) {
        endCheck(Outcome::failed, error, std::nullopt);
        return;
    }
    const QByteArray data = reply->readAll();
    const auto feed = Appcast::parse(data, &error);
    if (!feed) {
        endCheck(Outcome::failed, QStringLiteral("the update feed could not be read: %1").arg(error), std::nullopt);
        return;
    }
    auto item = feed->newestNewerThan(currentVersion_);
    // Skipping applies only to background checks. A skipped 2.0 hides a found 2.0 but not 2.1,
    // because only versions at or below the skipped one are dropped.
    if (item && !userInitiated_) {
        // A version the user chose to skip is offered again only when they ask.
        if (const auto skipped = defaults_.stringForKey(skippedVersionKey);
            skipped && compareVersionsNumerically(item->displayVersion.toStdString(), *skipped) <= 0) {
            std::cout << "Update " << item->displayVersion.toStdString() << " was skipped by the user" << std::endl;
            item.reset();
        }
    }
    if (!item) {
        endCheck(Outcome::upToDate, {}, std::nullopt);
        return;
    }
    endCheck(Outcome::updateFound, {}, item);
}

void SoftwareUpdater::endCheck(Outcome outcome, const QString& message, const std::optional<AppcastItem>& item) {
    const bool userInitiated = userInitiated_;
    // Every outcome counts as a check, a failure too, so the next scheduled check comes a full
    // interval after this moment.
    recordCheck();
    if (started_) scheduleNextCheck();
    switch (outcome) {
    case Outcome::updateFound:
        // item is present for this outcome, because finishFetch passes it only then.
        std::cout << "Update available: " << item->displayVersion.toStdString() << std::endl;
        showFoundUpdate(*item);
        break;
    case Outcome::upToDate:
        std::cout << "No update available: " << currentVersion_.toStdString() << " is the newest version" << std::endl;
        if (userInitiated) {
            ensureWindow();
            window_->showMessage(tr("You're up to date!"),
                                 tr("%1 %2 is currently the newest version available.").arg(kAppName, currentVersion_));
            window_->show();
        }
        break;
    case Outcome::failed:
        std::cout << "Update check failed: " << message.toStdString() << std::endl;
        if (userInitiated) {
            ensureWindow();
            window_->showMessage(tr("The update check failed."), message);
            window_->show();
            window_->raise();
            window_->activateWindow();
        }
        break;
    case Outcome::cancelled:
    case Outcome::noFeed:
        break;
    }
    emit checkFinished(outcome, userInitiated);
}

void SoftwareUpdater::showFoundUpdate(const AppcastItem& item) {
    const bool userInitiated = userInitiated_;
    // An update is shown gently only when a background check found it and the delegate reminds the
    // user itself; a check the user asked for always takes the focus.
    const bool gentle = !userInitiated && delegate_ && delegate_->remindsOfScheduledUpdates();
    if (delegate_) delegate_->updateWillBeShown(gentle, item, UpdateState{userInitiated});
    ensureWindow();
    shownUpdate_ = item;
    attentionReported_ = false;
    window_->showUpdate(item, currentVersion_);
    if (gentle) {
        // The application reminds the user itself: appear without taking the focus.
        window_->setAttribute(Qt::WA_ShowWithoutActivating, true);
        window_->show();
        window_->setAttribute(Qt::WA_ShowWithoutActivating, false);
    } else {
        window_->show();
        window_->raise();
        window_->activateWindow();
    }
}

void SoftwareUpdater::windowAttended() {
    // The delegate is told of attention once for each shown update; showFoundUpdate clears the
    // flag again.
    if (!shownUpdate_ || attentionReported_) return;
    attentionReported_ = true;
    if (delegate_) delegate_->updateGotUserAttention(*shownUpdate_);
}

void SoftwareUpdater::updateChosen(int choice) {
    if (!shownUpdate_) return;
    const AppcastItem item = *shownUpdate_;
    switch (UpdateWindow::Choice(choice)) {
    case UpdateWindow::Choice::download:
        std::cout << "Opening the download page of " << item.displayVersion.toStdString() << std::endl;
        QDesktopServices::openUrl(item.link);
        break;
    case UpdateWindow::Choice::skip:
        defaults_.setString(skippedVersionKey, item.displayVersion.toStdString());
        break;
    case UpdateWindow::Choice::remindLater:
        break;  // the next scheduled check shows it again
    }
    // Every choice ends the interaction, which hides the window and clears the shown update.
    interactionFinished();
}

void SoftwareUpdater::cancelCheck() {
    if (reply_) {
        QNetworkReply* reply = reply_;
        reply_ = nullptr;
        requestTimer_->stop();
        // Disconnecting before the abort keeps finishFetch, and so endCheck, from running for this
        // reply, so checkFinished reports the cancellation here instead.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        std::cout << "Update check cancelled" << std::endl;
        emit checkFinished(Outcome::cancelled, true);
    }
    interactionFinished();
}

void SoftwareUpdater::interactionFinished() {
    // Clearing shownUpdate_ lets background checks run again.
    shownUpdate_.reset();
    attentionReported_ = false;
    if (window_ && window_->isVisible()) window_->hide();
    if (delegate_) delegate_->updateInteractionWillFinish();
}
