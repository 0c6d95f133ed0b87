#pragma once
#include <QAbstractButton>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "Binding.h"
#include "PopoverPanel.h"
#include "engine/Clock.h"

class Analytics;
class MainQueue;

class QLabel;
class SymbolButton;
class UserDefaults;

// Text wrapped at a given width to as many lines as it needs, with extra space between lines.
class WrappedText : public QWidget {
    Q_OBJECT
public:
    WrappedText(QString text, QFont font, Qt::Alignment alignment, qreal extraLineSpacing,
                std::function<QColor(const QWidget*)> color, int width, QWidget* parent = nullptr);
    QString text() const { return text_; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QFont font_;
    Qt::Alignment alignment_;
    qreal extraLineSpacing_;
    std::function<QColor(const QWidget*)> color_;
    int width_;
};

// The card's donate button: a heart and a text, white on pink.
class DonateButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit DonateButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The donation card: a heart, a title, a message and the donate button.
class DonationDialog : public QWidget {
    Q_OBJECT
public:
    using UrlOpener = std::function<void(const QUrl&)>;
    DonationDialog(Binding<bool> isPresented, std::optional<std::string> analyticsSource, QString titleKey,
                   QString messageKey, QUrl donationURL, UserDefaults& defaults, Analytics& analytics,
                   UrlOpener openURL, QWidget* parent = nullptr);

    Binding<bool> isPresented;
    const std::optional<std::string> analyticsSource;
    const QString titleKey;
    const QString messageKey;
    const QUrl donationURL;

    // Records the donation, logs it, closes the card and opens the donation page.
    void donate();
    DonateButton* donateButton() const { return button_; }

    static constexpr int kWidth = 260;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    UserDefaults& defaults_;
    Analytics& analytics_;
    UrlOpener openURL_;
    DonateButton* button_;
};

// The popover's first row: the title, the donation heart, help and the settings menu. It also
// opens the donation card by itself at most once a week until the user has donated.
class TopBarView : public QWidget {
    Q_OBJECT
public:
    struct Services {
        UserDefaults* defaults = nullptr;
        Clock* clock = nullptr;
        MainQueue* mainQueue = nullptr;
        Analytics* analytics = nullptr;
        // The application delegate's settings menu.
        // Given the gear that was pressed, so the menu opens at it.
        std::function<void(QWidget* gear)> showSettingsMenu;
        // The donation page; without one there is no heart button and no reminder.
        std::optional<QUrl> donateURL;
        // Hands a URL to the desktop; QDesktopServices when empty.
        DonationDialog::UrlOpener openURL;
    };

    TopBarView(Binding<bool> showingHelp, Services services, QWidget* parent = nullptr);
    ~TopBarView() override;

    Binding<bool> showingHelp;
    bool showingDonation() const { return showingDonation_; }
    void setShowingDonation(bool shown);

    void openSettingsMenu();
    void scheduleDonationReminder();
    bool shouldShowDonationReminder() const;
    void showDonationReminder();
    // Built anew each time the card or the help is shown.
    DonationDialog* donationPopoverContent();
    QWidget* helpPopoverContent();

    // The owner changed the help flag: the help popover follows.
    void sync();

    // A usable donation page: an absolute, valid URL.
    static std::optional<QUrl> usableDonateURL(const std::optional<std::string>& value);
    // Whole days from `from` to `to` in the local calendar, truncated toward zero
    // (6 days and 23 hours is 6; negative when `to` is earlier).
    static int wholeDaysBetween(TimePoint from, TimePoint to);

    SymbolButton* heartButton() const { return heart_; }
    SymbolButton* helpButton() const { return help_; }
    SymbolButton* settingsButton() const { return settings_; }
    QLabel* titleLabel() const { return title_; }
    PopoverPanel* donationPopover() const { return donationPopover_; }
    PopoverPanel* helpPopover() const { return helpPopover_; }

    static constexpr const char* hasDonatedKey = "HasDonated";
    static constexpr const char* lastDonationReminderKey = "LastDonationReminder";

protected:
    void showEvent(QShowEvent* event) override;

private:
    void syncDonation();
    void syncHelp();
    void openURL(const QUrl& url);

    Services services_;
    bool showingDonation_ = false;
    QLabel* title_;
    SymbolButton* heart_;
    SymbolButton* help_;
    SymbolButton* settings_;
    QPointer<PopoverPanel> donationPopover_;
    QPointer<PopoverPanel> helpPopover_;
};
