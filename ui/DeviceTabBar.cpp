/*
 * Draws the popover's two direction tabs and moves one accent background between them. Each
 * DeviceTabButton paints only its symbol and label, while the bar paints the rounded track and the
 * accent behind the selected tab. A click runs the button's action, selectTab. It writes the
 * binding, logs the event and calls sync. sync marks the buttons and animates a rect from the
 * accent's current position to the new button's geometry. While that animation runs the paint uses
 * the interpolated rect; otherwise it uses the button's live geometry.
 */
#include "DeviceTabBar.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QPainter>

#include "ViewStyle.h"
#include "common/LocalizationManager.h"
#include "common/SymbolImage.h"
#include "engine/Analytics.h"

namespace {
// Shared by sizeHint and paintEvent, so the hint is as wide as the drawn symbol, gap and label.
constexpr qreal kTextSize = 13;
constexpr qreal kSymbolSize = 13;
constexpr int kGap = 6;
constexpr int kPadH = 16;
constexpr int kPadV = 5;

QEasingCurve easeInOut() {
    // The usual ease-in-out timing curve: control points (0.42, 0) and (0.58, 1).
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}
}  // namespace

// ---- DeviceTabButton

DeviceTabButton::DeviceTabButton(DeviceTab tab, bool isSelected, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), tab(tab), isSelected_(isSelected), action_(std::move(action)) {
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setText(title());
    setAccessibleName(title());
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_) action_();
    });
}

void DeviceTabButton::setSelected(bool selected) {
    if (selected == isSelected_) return;
    isSelected_ = selected;
    update();
}

QString DeviceTabButton::symbolName() const {
    return tab == DeviceTab::output ? QStringLiteral("speaker.wave.2.fill") : QStringLiteral("mic.fill");
}

QString DeviceTabButton::title() const { return LocalizationManager::localizedString(QLatin1String(rawValue(tab))); }

QColor DeviceTabButton::foreground() const { return isSelected_ ? QColor(Qt::white) : ViewStyle::primary(this); }

// Example: a label 40 wide in a font 16 high gives 13 + 6 + 40 = 59 by max(13, 16) = 16, padded to
// 91 by 26.
QSize DeviceTabButton::sizeHint() const {
    const QFontMetrics fm(ViewStyle::font(kTextSize, QFont::Medium));
    const int w = int(kSymbolSize) + kGap + fm.horizontalAdvance(title());
    const int h = qMax(int(kSymbolSize), fm.height());
    return QSize(w + 2 * kPadH, h + 2 * kPadV);
}

void DeviceTabButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown()) painter.setOpacity(0.7);
    const QFont font = ViewStyle::font(kTextSize, QFont::Medium);
    const QFontMetrics fm(font);
    const QString text = title();
    const qreal contentWidth = kSymbolSize + kGap + fm.horizontalAdvance(text);
    // Centres symbol plus label: in a button 120 wide, content 59 wide starts at 30.5.
    const qreal left = (width() - contentWidth) / 2;
    const qreal midY = height() / 2.0;
    const QColor colour = foreground();
    SymbolImage::draw(painter, symbolName(), QRectF(left, midY - kSymbolSize / 2, kSymbolSize, kSymbolSize), colour);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QRectF(left + kSymbolSize + kGap, 0, fm.horizontalAdvance(text) + 1, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text);
}

// ---- DeviceTabBar

DeviceTabBar::DeviceTabBar(Binding<DeviceTab> selectedTab, Analytics& analytics, QWidget* parent)
    : QWidget(parent), selectedTab(std::move(selectedTab)), analytics_(analytics), shown_(this->selectedTab()) {
    auto* layout = new QHBoxLayout(this);
    // The accent is drawn at a button's geometry, so these 4-pixel margins leave a band of track
    // visible around it.
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(0);
    for (size_t i = 0; i < allDeviceTabs.size(); ++i) {
        const DeviceTab tab = allDeviceTabs[i];
        // Only the button of shown_ starts selected; each button captures its own tab for
        // selectTab.
        buttons_[i] = new DeviceTabButton(tab, tab == shown_, [this, tab] { selectTab(tab); }, this);
        layout->addWidget(buttons_[i], 1);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    slide_ = new QVariantAnimation(this);
    slide_->setDuration(kAnimationMs);
    slide_->setEasingCurve(easeInOut());
    // Each interpolated rect is stored and repainted; selectionRect reads it only while the
    // animation is Running.
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        selectionRect_ = v.toRectF();
        update();
    });
}

DeviceTabButton* DeviceTabBar::button(DeviceTab tab) const { return buttons_[tab == DeviceTab::input ? 0 : 1]; }

bool DeviceTabBar::isAnimating() const { return slide_->state() == QAbstractAnimation::Running; }

QRectF DeviceTabBar::targetRect() const { return QRectF(button(shown_)->geometry()); }

void DeviceTabBar::selectTab(DeviceTab tab) {
    // A binding without a setter keeps its value, so sync then changes nothing, yet the event is
    // still logged.
    if (selectedTab.set) selectedTab.set(tab);
    sync();
    analytics_.logEvent("switch_device_tab", {{"tab", std::string(rawValue(tab))}});
}

void DeviceTabBar::sync() {
    const DeviceTab tab = selectedTab();
    for (auto* b : buttons_) b->setSelected(b->tab == tab);
    // Same tab as shown: only the buttons' selected state is refreshed, with no slide.
    if (tab == shown_) return;
    // Read before shown_ changes: mid-animation this is the interpolated rect, so a quick second
    // switch starts from where the accent is drawn, not from a button.
    const QRectF from = selectionRect();
    shown_ = tab;
    slide_->stop();
    slide_->setStartValue(from);
    slide_->setEndValue(targetRect());
    slide_->start();
}

void DeviceTabBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The buttons moved with the resize, so a running slide is retargeted to their new geometry;
    // when idle, selectionRect already reads the live geometry.
    if (isAnimating()) slide_->setEndValue(targetRect());
}

void DeviceTabBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ViewStyle::controlBackground(this));
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
    const QRectF selection = selectionRect();
    // An empty or negative rect, such as that of a button not yet laid out, draws no accent.
    if (selection.isValid()) {
        painter.setBrush(ViewStyle::accent(this));
        painter.drawRoundedRect(selection, 7, 7);
    }
}
