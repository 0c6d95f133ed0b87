/*
 * Builds the top bar: the title, plus heart, help and settings buttons, and the two floating
 * panels they open. Whether a panel should show is held as state (showingDonation_, or the owner's
 * showingHelp binding). syncDonation and syncHelp make the panels match that state, creating a
 * PopoverPanel only while the bar is visible and closing it when the state turns off. Each panel's
 * onDismiss clears its pointer and resets the state, so a panel dismissed from outside leaves the
 * button ready to open it again.
 */
#include "TopBarView.h"

#include <QAbstractTextDocumentLayout>
#include <QDateTime>
#include <QDesktopServices>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <cmath>

#include "PopoverPanel.h"
#include "SymbolButton.h"
#include "ViewStyle.h"
#include "common/LocalizationManager.h"
#include "common/SymbolImage.h"
#include "engine/Analytics.h"
#include "engine/MainQueue.h"
#include "engine/UserDefaults.h"

namespace {
QString localized(const char* key) { return LocalizationManager::localizedString(QString::fromLatin1(key)); }

// Builds a fresh wrapped document on each call for the caller to measure or draw and then drop.
// The block format is merged over the whole text, so every paragraph gets the alignment and the
// extra line distance.
std::unique_ptr<QTextDocument> layoutText(const QString& text, const QFont& font, Qt::Alignment alignment,
                                          qreal extraLineSpacing, int width) {
    auto doc = std::make_unique<QTextDocument>();
    doc->setDocumentMargin(0);
    doc->setDefaultFont(font);
    QTextOption option(alignment);
    option.setWrapMode(QTextOption::WordWrap);
    doc->setDefaultTextOption(option);
    doc->setPlainText(text);
    QTextCursor cursor(doc.get());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setAlignment(alignment);
    format.setLineHeight(extraLineSpacing, QTextBlockFormat::LineDistanceHeight);
    cursor.mergeBlockFormat(format);
    // The width is set last, so the layout wraps at it.
    doc->setTextWidth(width);
    return doc;
}
}  // namespace

// ---- WrappedText

WrappedText::WrappedText(QString text, QFont font, Qt::Alignment alignment, qreal extraLineSpacing,
                         std::function<QColor(const QWidget*)> color, int width, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), font_(std::move(font)), alignment_(alignment),
      extraLineSpacing_(extraLineSpacing), color_(std::move(color)), width_(width) {
    // Fixed to the wrapped height at the given width, so layouts keep it at that size.
    setFixedSize(sizeHint());
}

int WrappedText::heightForWidth(int width) const {
    // Rounded up so the last line is not clipped: a height of 31.2 becomes 32.
    return int(std::ceil(layoutText(text_, font_, alignment_, extraLineSpacing_, width)->size().height()));
}

QSize WrappedText::sizeHint() const { return QSize(width_, heightForWidth(width_)); }

void WrappedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Laid out again at the current width on each paint, and the text colour is read from the
    // colour function each time.
    auto doc = layoutText(text_, font_, alignment_, extraLineSpacing_, width());
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, color_(this));
    doc->documentLayout()->draw(&painter, context);
}

// ---- DonateButton

namespace {
constexpr qreal kDonateSymbol = 12;
constexpr int kDonateGap = 6;
QFont donateFont() { return ViewStyle::font(13, QFont::Medium); }
}  // namespace

DonateButton::DonateButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setText(localized("donation_donate"));
    setFixedSize(sizeHint());
}

QSize DonateButton::sizeHint() const {
    const QFontMetrics fm(donateFont());
    const int w = int(kDonateSymbol) + kDonateGap + fm.horizontalAdvance(text());
    // Symbol, gap and text, with 18 of padding at each side and 7 above and below. Text 50 wide
    // with a line height of 16 gives 12 + 6 + 50 + 36 = 104 by 16 + 14 = 30.
    return QSize(w + 2 * 18, qMax(int(kDonateSymbol), fm.height()) + 2 * 7);
}

void DonateButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // While pressed, the whole pill is drawn at 0.75 opacity.
    if (isDown()) painter.setOpacity(0.75);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ViewStyle::pink(this));
    painter.drawRoundedRect(QRectF(rect()), 7, 7);
    const QFontMetrics fm(donateFont());
    const qreal left = 18;
    const qreal midY = height() / 2.0;
    SymbolImage::draw(painter, QStringLiteral("heart.fill"),
                      QRectF(left, midY - kDonateSymbol / 2, kDonateSymbol, kDonateSymbol), Qt::white);
    painter.setFont(donateFont());
    painter.setPen(Qt::white);
    painter.drawText(QRectF(left + kDonateSymbol + kDonateGap, 0, fm.horizontalAdvance(text()) + 1, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---- DonationDialog

DonationDialog::DonationDialog(Binding<bool> isPresented, std::optional<std::string> analyticsSource,
                               QString titleKey, QString messageKey, QUrl donationURL, UserDefaults& defaults,
                               Analytics& analytics, UrlOpener openURL, QWidget* parent)
    : QWidget(parent), isPresented(std::move(isPresented)), analyticsSource(std::move(analyticsSource)),
      titleKey(std::move(titleKey)), messageKey(std::move(messageKey)), donationURL(std::move(donationURL)),
      defaults_(defaults), analytics_(analytics), openURL_(std::move(openURL)) {
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    // 4 more above the icon and below the button than the column's own inset.
    column->setContentsMargins(16, 20 + 4, 16, 20 + 4);
    column->setSpacing(16);

    // The large heart serves only as a picture; it takes no clicks.
    auto* icon = new SymbolButton(QStringLiteral("heart.circle.fill"), 36, &ViewStyle::pink, QSize(36, 36), this);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(icon, 0, Qt::AlignHCenter);

    auto* title = new QLabel(LocalizationManager::localizedString(this->titleKey), this);
    title->setObjectName(QStringLiteral("donationTitle"));
    title->setFont(ViewStyle::font(ViewStyle::kTitle3TextSize, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    column->addWidget(title);

    auto* message = new WrappedText(LocalizationManager::localizedString(this->messageKey), ViewStyle::font(13),
                                    Qt::AlignHCenter, 2, &ViewStyle::secondary, kWidth - 2 * 16 - 2 * 20, this);
    message->setObjectName(QStringLiteral("donationMessage"));
    column->addWidget(message, 0, Qt::AlignHCenter);

    button_ = new DonateButton(this);
    column->addWidget(button_, 0, Qt::AlignHCenter);
    connect(button_, &QAbstractButton::clicked, this, &DonationDialog::donate);

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(ViewStyle::withOpacity(Qt::black, 0.15));
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 10);
    setGraphicsEffect(shadow);
}

void DonationDialog::donate() {
    // Marking the donation first stops all later reminders (see shouldShowDonationReminder).
    defaults_.setBool(TopBarView::hasDonatedKey, true);
    // The source is attached only when one was given.
    if (analyticsSource) analytics_.logEvent("donation_clicked", {{"source", *analyticsSource}});
    else analytics_.logEvent("donation_clicked");
    const QUrl url = donationURL;
    UrlOpener open = openURL_;
    // Closing the card may delete it, so nothing of it is touched afterwards.
    if (isPresented.set) isPresented.set(false);
    if (open) open(url);
}

void DonationDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so the 1-pixel border lies on whole pixels and is not cut at the
    // edges.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(ViewStyle::withOpacity(ViewStyle::primary(this), 0.1), 1));
    painter.setBrush(ViewStyle::windowBackground(this));
    painter.drawRoundedRect(card, 16, 16);
}

// ---- TopBarView

TopBarView::TopBarView(Binding<bool> showingHelp, Services services, QWidget* parent)
    : QWidget(parent), showingHelp(std::move(showingHelp)), services_(std::move(services)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 12, 8, 12);
    row->setSpacing(4);

    title_ = new QLabel(localized("app_title"), this);
    title_->setFont(ViewStyle::font(ViewStyle::kDefaultTextSize, QFont::ExtraBold));
    title_->setContentsMargins(6, 0, 0, 0);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    row->addStretch(1);

    const QSize frame(24, 24);
    heart_ = new SymbolButton(QStringLiteral("heart.fill"), 14, &ViewStyle::red, frame, this);
    help_ = new SymbolButton(QStringLiteral("questionmark.circle"), 14, &ViewStyle::primary, frame, this);
    settings_ = new SymbolButton(QStringLiteral("gearshape"), 14, &ViewStyle::primary, frame, this);
    for (auto* b : {heart_, help_, settings_}) row->addWidget(b, 0, Qt::AlignVCenter);
    // Without a donation page there is nothing for the heart to open.
    heart_->setVisible(services_.donateURL.has_value());

    // The heart toggles the donation state; setShowingDonation and syncDonation do the rest.
    connect(heart_, &QAbstractButton::clicked, this, [this] { setShowingDonation(!showingDonation_); });
    connect(help_, &QAbstractButton::clicked, this, [this] {
        // The help state lives in the owner's binding. With no setter the click changes nothing,
        // and syncHelp still matches whatever the binding reports.
        if (this->showingHelp.set) this->showingHelp.set(!this->showingHelp());
        syncHelp();
    });
    connect(settings_, &QAbstractButton::clicked, this, &TopBarView::openSettingsMenu);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

TopBarView::~TopBarView() {
    // The panels are windows of their own; they go with the bar.
    for (PopoverPanel* panel : {donationPopover_.data(), helpPopover_.data()}) {
        if (!panel) continue;
        // The callback is cleared before deletion, so the panel cannot call back into the bar
        // while the bar is being destroyed.
        panel->onDismiss = nullptr;
        delete panel;
    }
}

// Accepts only absolute URLs that parse in strict mode; a missing string, a parse failure or a
// relative reference gives none.
std::optional<QUrl> TopBarView::usableDonateURL(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    const QUrl url(QString::fromStdString(*value), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    return url;
}

// From 10:00 on one day to 09:00 seven calendar days later, daysTo gives 7, but 7 days after the
// start is 10:00, which is past the end, so the result is 6.
int TopBarView::wholeDaysBetween(TimePoint from, TimePoint to) {
    using namespace std::chrono;
    const QDateTime a =
        QDateTime::fromMSecsSinceEpoch(duration_cast<milliseconds>(from.time_since_epoch()).count(), Qt::LocalTime);
    const QDateTime b =
        QDateTime::fromMSecsSinceEpoch(duration_cast<milliseconds>(to.time_since_epoch()).count(), Qt::LocalTime);
    // Calendar days between the dates, less one when the last day is not yet complete.
    qint64 days = a.date().daysTo(b.date());
    if (days > 0 && a.addDays(days) > b) --days;
    // The mirror case for an end before the start, so the count also rounds toward zero there.
    if (days < 0 && a.addDays(days) < b) ++days;
    return int(days);
}

bool TopBarView::shouldShowDonationReminder() const {
    UserDefaults& defaults = *services_.defaults;
    // Shown only if the user never donated, and then either when no reminder was ever recorded or
    // when at least 7 whole days have passed since the last one.
    if (defaults.boolForKey(hasDonatedKey)) return false;
    const auto last = defaults.dateForKey(lastDonationReminderKey);
    if (!last) return true;
    return wholeDaysBetween(fromReferenceSeconds(last->sinceReferenceDate), services_.clock->now()) >= 7;
}

void TopBarView::scheduleDonationReminder() {
    if (!services_.donateURL || !shouldShowDonationReminder()) return;
    QPointer<TopBarView> self(this);
    // Posted one second later; the QPointer skips the call if the bar was destroyed in the
    // meantime.
    services_.mainQueue->postAfter(1.0, [self] {
        if (self) self->showDonationReminder();
    });
}

void TopBarView::showDonationReminder() {
    setShowingDonation(true);
    // Recording the time restarts the 7-day wait. If the bar is not visible, the state stays on
    // and the panel opens at the next showEvent's sync.
    services_.defaults->setDate(lastDonationReminderKey, services_.clock->now());
}

void TopBarView::setShowingDonation(bool shown) {
    // Without a donation URL the state can never become true.
    showingDonation_ = shown && services_.donateURL.has_value();
    syncDonation();
}

void TopBarView::openSettingsMenu() {
    if (services_.showSettingsMenu) services_.showSettingsMenu(settingsButton());
    // The event is logged even when no menu callback is set.
    services_.analytics->logEvent("settings_menu_opened");
}

DonationDialog* TopBarView::donationPopoverContent() {
    // The card's binding reads and writes this bar's state, so a close from the card goes through
    // setShowingDonation and syncDonation.
    Binding<bool> presented{[this] { return showingDonation_; }, [this](bool v) { setShowingDonation(v); }};
    return new DonationDialog(std::move(presented), std::nullopt, QStringLiteral("donation_title"),
                              QStringLiteral("donation_message"), services_.donateURL.value_or(QUrl()),
                              *services_.defaults, *services_.analytics, [this](const QUrl& url) { openURL(url); });
}

QWidget* TopBarView::helpPopoverContent() {
    auto* content = new QWidget;
    // 300 wide with 12 of margin on each side, so the help text wraps at 276.
    content->setFixedWidth(300);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* text = new WrappedText(localized("reorder_devices_help"), ViewStyle::font(ViewStyle::kDefaultTextSize),
                                 Qt::AlignLeft, 0, &ViewStyle::primary, 300 - 2 * 12, content);
    text->setObjectName(QStringLiteral("helpText"));
    layout->addWidget(text);
    return content;
}

void TopBarView::sync() {
    syncHelp();
    syncDonation();
}

void TopBarView::syncDonation() {
    // A panel is made only while the bar is visible; otherwise the state waits for the next sync
    // from showEvent.
    if (showingDonation_ && !donationPopover_ && isVisible()) {
        auto* panel = new PopoverPanel(donationPopoverContent(), false, 28, this);
        // On dismissal the panel clears its own callback and is deleted later, not inside its own
        // event. The pointer is dropped only if it still names this panel, and the state is reset
        // so that the next heart click opens the panel again.
        panel->onDismiss = [this, panel] {
            panel->onDismiss = nullptr;
            panel->deleteLater();
            if (donationPopover_ == panel) donationPopover_ = nullptr;
            showingDonation_ = false;
        };
        donationPopover_ = panel;
        panel->showAttachedTo(heart_);
    } else if (!showingDonation_ && donationPopover_) {
        donationPopover_->close();
    }
}

void TopBarView::syncHelp() {
    const bool shown = showingHelp();
    if (shown && !helpPopover_ && isVisible()) {
        auto* panel = new PopoverPanel(helpPopoverContent(), true, 8, this);
        panel->onDismiss = [this, panel] {
            panel->onDismiss = nullptr;
            panel->deleteLater();
            if (helpPopover_ == panel) helpPopover_ = nullptr;
            // Writes the binding only while it still reads true, so there is no extra write when
            // the owner has already turned help off.
            if (showingHelp.set && showingHelp()) showingHelp.set(false);
        };
        helpPopover_ = panel;
        panel->showAttachedTo(help_);
    } else if (!shown && helpPopover_) {
        helpPopover_->close();
    }
}

void TopBarView::openURL(const QUrl& url) {
    if (services_.openURL) services_.openURL(url);
    else QDesktopServices::openUrl(url);
}

void TopBarView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each time the bar is shown, a due reminder is scheduled, and then both panels are brought in
    // line with the state, opening any that were requested while the bar was hidden.
    scheduleDonationReminder();
    sync();
}
