// The top bar: help, settings, the donation card and its weekly reminder.
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QtTest>
#include <memory>

#include "app/desktop/AnalyticsClient.h"
#include "app/AppDelegate.h"
#include "support/FakeClock.h"
#include "support/ManualMainQueue.h"
#include "support/RecordingFakes.h"
#include "ui/PopoverPanel.h"
#include "ui/SymbolButton.h"
#include "ui/TopBarView.h"
#include "engine/UserDefaults.h"

namespace {
// The shell's analytics client, recording.
class RecordingAnalyticsService : public AnalyticsService {
public:
    // Only logEvent records anything. Every other override ignores its input.
    void configure(const AnalyticsOptions&) override {}
    void setAnalyticsCollectionEnabled(bool) override {}
    void setSessionTimeoutInterval(double) override {}
    void logEvent(const std::string& name, const AnalyticsParams& params) override { events.push_back({name, params}); }
    void setUserProperty(const std::string&, const std::string&) override {}
    std::vector<std::string> eventNames() const {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.name);
        return out;
    }
    // Events are kept in RecordingAnalytics::Event form, so the tests read names and params the
    // same way they do with RecordingAnalytics.
    std::vector<RecordingAnalytics::Event> events;
};

// Steps through local calendar days with QDateTime, so a day across a daylight-saving change keeps
// the same wall-clock hour. Negative days move forward in time. For example, days 7 with plusHours
// 1 lands 6 days and 23 hours before now.
TimePoint localDaysAgo(TimePoint now, int days, int plusHours = 0) {
    using namespace std::chrono;
    const QDateTime local =
        QDateTime::fromMSecsSinceEpoch(duration_cast<milliseconds>(now.time_since_epoch()).count(), Qt::LocalTime);
    const QDateTime then = local.addDays(-days).addSecs(qint64(plusHours) * 3600);
    return TimePoint(milliseconds(then.toMSecsSinceEpoch()));
}

// A top bar in a window of the popover's width, with its collaborators.
struct TopBarWorld {
    UserDefaults defaults;  // in memory
    FakeClock clock;
    ManualMainQueue queue;
    RecordingAnalyticsService analytics;
    std::vector<QUrl> opened;
    bool showingHelp = false;
    // make() copies this and showSettingsMenu into the services, so a test must change them before
    // the first show() or make().
    std::optional<QUrl> donateURL = QUrl(QStringLiteral("https://pebblequart.com/donate"));
    std::function<void(QWidget*)> showSettingsMenu;
    std::unique_ptr<QWidget> window;
    TopBarView* bar = nullptr;

    // The bar is bound to showingHelp, so the help button and dismissals flip that field. opened
    // records each URL instead of opening it.
    void make() {
        window = std::make_unique<QWidget>();
        window->resize(340, 50);
        TopBarView::Services s;
        s.defaults = &defaults;
        s.clock = &clock;
        s.mainQueue = &queue;
        s.analytics = &analytics;
        s.showSettingsMenu = showSettingsMenu;
        s.donateURL = donateURL;
        s.openURL = [this](const QUrl& url) { opened.push_back(url); };
        bar = new TopBarView(Binding<bool>::to(showingHelp), s, window.get());
        bar->resize(340, bar->sizeHint().height());
    }
    // The bar is made only on the first show, which lets a test seed defaults and services before
    // it.
    void show() {
        if (!window) make();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    // Returns the stored stamp in reference seconds, or empty when dateForKey gives nothing.
    std::optional<double> storedReminder() const {
        if (auto d = defaults.dateForKey(TopBarView::lastDonationReminderKey)) return d->sinceReferenceDate;
        return std::nullopt;
    }
    // Popups are closed before the window member is destroyed after this body runs.
    ~TopBarWorld() {
        while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    }
};

// Stored describes what the reminder key holds before the bar is made.
enum class Stored { none, daysAgo, text, donated };
}  // namespace

class TopBarTest : public QObject {
    Q_OBJECT
private slots:
    void reminderOpensTheCardAtMostOnceAWeek_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("plusHours");
        QTest::addColumn<bool>("reminds");
        // The boundary is exactly seven local days. One hour short does not remind, a missing or
        // non-date value does remind, and a future date or a donation holds the reminder back.
        QTest::newRow("6 days 23 hours") << int(Stored::daysAgo) << 7 << 1 << false;
        QTest::newRow("7 days") << int(Stored::daysAgo) << 7 << 0 << true;
        QTest::newRow("30 days") << int(Stored::daysAgo) << 30 << 0 << true;
        QTest::newRow("absent") << int(Stored::none) << 0 << 0 << true;
        QTest::newRow("not a date") << int(Stored::text) << 0 << 0 << true;
        QTest::newRow("a day in the future") << int(Stored::daysAgo) << -1 << 0 << false;
        QTest::newRow("donated, 30 days") << int(Stored::donated) << 30 << 0 << false;
    }
    void reminderOpensTheCardAtMostOnceAWeek() {
        QFETCH(int, stored);
        QFETCH(int, days);
        QFETCH(int, plusHours);
        QFETCH(bool, reminds);
        TopBarWorld w;
        switch (Stored(stored)) {
        case Stored::none: break;
        case Stored::text: w.defaults.setString(TopBarView::lastDonationReminderKey, "last week"); break;
        // The donated case falls through, so it also stores a date 30 days back. Only the donation
        // flag can then stop the reminder.
        case Stored::donated: w.defaults.setBool(TopBarView::hasDonatedKey, true); [[fallthrough]];
        case Stored::daysAgo:
            w.defaults.setDate(TopBarView::lastDonationReminderKey, localDaysAgo(w.clock.now(), days, plusHours));
        }
        const auto before = w.storedReminder();
        w.show();
        QVERIFY(!w.bar->showingDonation());  // never at once
        // The reminder waits on the manual main queue. Advancing it by one second lets that
        // pending check run.
        w.queue.advance(1.0);
        QCOMPARE(w.bar->showingDonation(), reminds);
        QCOMPARE(bool(w.bar->donationPopover() && w.bar->donationPopover()->isVisible()), reminds);
        // Showing the reminder stamps the clock's current time. When it does not remind, the
        // stored value stays as it was, whether absent, text or a date.
        if (reminds) QCOMPARE(w.storedReminder(), std::optional<double>(toReferenceSeconds(w.clock.now())));
        else QCOMPARE(w.storedReminder(), before);
    }

    void futureDateHoldsTheReminderBackUntilAWeekAfterIt() {
        TopBarWorld w;
        const TimePoint future = localDaysAgo(w.clock.now(), -3);
        w.defaults.setDate(TopBarView::lastDonationReminderKey, future);
        // The bar is made without being shown, so no delayed reminder runs, and
        // shouldShowDonationReminder is asked directly against the fake clock.
        QVERIFY(!w.bar);
        w.make();
        QVERIFY(!w.bar->shouldShowDonationReminder());
        // Six days after the future date is still too early. At seven it is due, so the week is
        // counted from the stored date even when that date lies ahead.
        w.clock.set(localDaysAgo(future, -6));
        QVERIFY(!w.bar->shouldShowDonationReminder());
        w.clock.set(localDaysAgo(future, -7));
        QVERIFY(w.bar->shouldShowDonationReminder());
    }

    void reminderStampHoldsTheNextOneBack() {
        TopBarWorld w;
        w.show();
        w.queue.advance(1.0);
        QVERIFY(w.bar->showingDonation());
        w.bar->setShowingDonation(false);
        w.window->hide();
        // Three days after the stamp written by the first reminder, the second show must not
        // remind.
        w.clock.advance(3 * 86400.0);
        w.window->show();
        w.queue.advance(1.0);
        QVERIFY(!w.bar->showingDonation());
    }

    void donatingRecordsLogsClosesAndOpensThePageInThatOrder() {
        TopBarWorld w;
        // Stamping now keeps the automatic reminder out of this test.
        w.defaults.setDate(TopBarView::lastDonationReminderKey, w.clock.now());
        w.show();
        QTest::mouseClick(w.bar->heartButton(), Qt::LeftButton);
        QVERIFY(w.bar->showingDonation());
        QPointer<PopoverPanel> panel = w.bar->donationPopover();
        QVERIFY(panel && panel->isVisible());
        auto* card = qobject_cast<DonationDialog*>(panel->content());
        QVERIFY(card);
        auto* title = card->findChild<QLabel*>(QStringLiteral("donationTitle"));
        QCOMPARE(title->text(), QStringLiteral("Enjoying Pebblequart?"));
        // Whole, on one line: the card's width is the title's to use.
        QVERIFY(title->height() >= title->heightForWidth(title->width()));
        // The title's width must reach at least the advance of its whole text on one line.
        QVERIFY(title->width() >= QFontMetrics(title->font()).horizontalAdvance(title->text()));
        QCOMPARE(card->width(), DonationDialog::kWidth);

        QTest::mouseClick(card->donateButton(), Qt::LeftButton);
        QVERIFY(w.defaults.boolForKey(TopBarView::hasDonatedKey));
        QCOMPARE(w.analytics.eventNames(), std::vector<std::string>{"donation_clicked"});
        QVERIFY(w.analytics.events[0].params.empty());
        QVERIFY(!w.bar->showingDonation());
        // The panel is deleted later, not at once, so the QPointer is polled until it goes null.
        QTRY_VERIFY(!panel);  // the card is gone
        QCOMPARE(w.opened, std::vector<QUrl>{QUrl(QStringLiteral("https://pebblequart.com/donate"))});

        // The same steps on a card whose opener checks what had happened by then.
        w.defaults.setBool(TopBarView::hasDonatedKey, false);
        w.analytics.events.clear();
        bool shown = true;
        bool orderHeld = false;
        DonationDialog ordered(Binding<bool>::to(shown), std::nullopt, QStringLiteral("donation_title"),
                               QStringLiteral("donation_message"), QUrl(QStringLiteral("https://example.org/d")),
                               w.defaults, w.analytics, [&](const QUrl& url) {
                                   orderHeld = url == QUrl(QStringLiteral("https://example.org/d")) &&
                                               w.defaults.boolForKey(TopBarView::hasDonatedKey) &&
                                               w.analytics.eventNames() ==
                                                   std::vector<std::string>{"donation_clicked"} &&
                                               !shown;
                               });
        QTest::mouseClick(ordered.donateButton(), Qt::LeftButton);
        QVERIFY(orderHeld);

        // After donating the reminder never comes back, but the heart still opens the card.
        w.clock.advance(60 * 86400.0);
        w.window->hide();
        w.window->show();
        w.queue.advance(1.0);
        QVERIFY(!w.bar->showingDonation());
        QTest::mouseClick(w.bar->heartButton(), Qt::LeftButton);
        QVERIFY(w.bar->showingDonation());
    }

    void donationSourceIsLoggedWhenGiven() {
        UserDefaults defaults;
        RecordingAnalytics analytics;
        // A source given to the card is logged as the "source" param, whereas the bar's own card
        // logs no params.
        DonationDialog card(Binding<bool>::owned(true), std::string("menu"), QStringLiteral("donation_title"),
                            QStringLiteral("donation_message"), QUrl(QStringLiteral("https://example.org")), defaults,
                            analytics, [](const QUrl&) {});
        card.donate();
        QCOMPARE(analytics.events.size(), size_t(1));
        QCOMPARE(std::get<std::string>(analytics.events[0].params.at("source")), std::string("menu"));
    }

    void heartButtonFlipsTheCardAndADismissalClearsIt() {
        TopBarWorld w;
        w.defaults.setDate(TopBarView::lastDonationReminderKey, w.clock.now());
        w.show();
        QTest::mouseClick(w.bar->heartButton(), Qt::LeftButton);
        QVERIFY(w.bar->donationPopover()->isVisible());
        QTest::mouseClick(w.bar->heartButton(), Qt::LeftButton);
        QVERIFY(!w.bar->showingDonation());
        QTest::mouseClick(w.bar->heartButton(), Qt::LeftButton);
        QVERIFY(w.bar->showingDonation());
        // Closing the panel directly clears showingDonation, the same way a click outside does.
        w.bar->donationPopover()->close();  // as a click outside does
        QVERIFY(!w.bar->showingDonation());
        // The heart's press does not write the reminder date.
        QCOMPARE(w.storedReminder(), std::optional<double>(toReferenceSeconds(w.clock.now())));
    }

    void withoutADonationPageTheHeartIsHiddenAndTheRestWorks() {
        for (const std::optional<std::string>& value :
             {std::optional<std::string>(), std::optional<std::string>("not a url"),
              std::optional<std::string>("relative/path"), std::optional<std::string>("")}) {
            // Absent, empty, non-URL and relative values are all rejected. Only the absolute URL
            // below is accepted.
            QVERIFY(!TopBarView::usableDonateURL(value));
        }
        QVERIFY(TopBarView::usableDonateURL(std::string("https://pebblequart.com/donate")));

        TopBarWorld w;
        w.donateURL = std::nullopt;
        int menus = 0;
        w.showSettingsMenu = [&](QWidget*) { ++menus; };
        w.show();
        QVERIFY(!w.bar->heartButton()->isVisible());
        w.queue.advance(1.0);  // the reminder is due but has nothing to open
        QVERIFY(!w.bar->showingDonation());
        // Nothing was shown, so no reminder stamp is written.
        QVERIFY(!w.storedReminder());
        QTest::mouseClick(w.bar->settingsButton(), Qt::LeftButton);
        QCOMPARE(menus, 1);
        QTest::mouseClick(w.bar->helpButton(), Qt::LeftButton);
        QVERIFY(w.showingHelp);
    }

    void helpButtonFlipsTheOwnersFlagAndShowsTheText() {
        TopBarWorld w;
        w.defaults.setBool(TopBarView::hasDonatedKey, true);
        w.show();
        QCOMPARE(w.bar->titleLabel()->text(), QStringLiteral("Pebblequart"));
        QTest::mouseClick(w.bar->helpButton(), Qt::LeftButton);
        QVERIFY(w.showingHelp);
        PopoverPanel* help = w.bar->helpPopover();
        QVERIFY(help && help->isVisible());
        QCOMPARE(help->content()->width(), 300);
        auto* text = help->content()->findChild<WrappedText*>(QStringLiteral("helpText"));
        QVERIFY(text);
        QVERIFY(text->text().startsWith(QStringLiteral("Drag devices to rank them.")));
        // The wrapped text is 276 wide inside content that is 300 wide.
        QCOMPARE(text->width(), 276);
        QVERIFY(text->height() > QFontMetrics(text->font()).height());  // wrapped onto several lines

        QTest::mouseClick(w.bar->helpButton(), Qt::LeftButton);
        QVERIFY(!w.showingHelp);
        // The owner sets the flag; a dismissal clears it.
        w.showingHelp = true;
        // The flag is written directly and sync() is called, after which the help popover is shown
        // for it.
        w.bar->sync();
        QVERIFY(w.bar->helpPopover() && w.bar->helpPopover()->isVisible());
        w.bar->helpPopover()->close();
        QVERIFY(!w.showingHelp);
        QCOMPARE(w.analytics.events.size(), size_t(0));  // help logs nothing
    }

    void settingsButtonLogsTheMenuThenItsOpening() {
        TopBarWorld w;
        UserDefaults delegateDefaults;
        AppDelegate::Services services;
        services.defaults = &delegateDefaults;
        services.analytics = &w.analytics;
        services.mainQueue = &w.queue;
        services.clock = &w.clock;
        // No status button geometry is available to the delegate here.
        services.statusButtonGeometry = [] { return std::optional<QRect>(); };
        AppDelegate delegate(services);
        w.showSettingsMenu = [&](QWidget* gear) { delegate.showSettingsMenu(gear); };
        w.defaults.setBool(TopBarView::hasDonatedKey, true);
        w.show();
        QTest::mouseClick(w.bar->settingsButton(), Qt::LeftButton);
        // Bar and delegate share one analytics recorder, so this list asserts the order of their
        // two events.
        QCOMPARE(w.analytics.eventNames(), (std::vector<std::string>{"show_settings_menu", "settings_menu_opened"}));
        QVERIFY(w.analytics.events[1].params.empty());
    }
};

QTEST_MAIN(TopBarTest)
#include "top_bar_test.moc"
