/*
 * Draws a small capsule switch and lays it out with a status label and a warning symbol in a bar
 * that controls automatic switching for whichever direction selectedTab names. The bar keeps no
 * flag of its own. It reads the two bindings, writes through them on a click, notifies the owner
 * through the matching callback and then re-syncs its widgets from the bindings.
 */
#include "BottomBarView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "SymbolButton.h"
#include "ViewStyle.h"
#include "common/LocalizationManager.h"

// ---- ToggleSwitch

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    // Pins the switch at its 26 by 15 hint.
    setFixedSize(sizeHint());
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.5);
    // Insets the outline by half a point on each side before drawing the capsule.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = r.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? ViewStyle::accent(this) : ViewStyle::withOpacity(ViewStyle::primary(this), 0.15));
    painter.drawRoundedRect(r, radius, radius);
    // The knob is 2 smaller than the capsule's height. With the default size the capsule is 14
    // high, so the knob is 12 and sits 1 inside the left or right edge.
    const qreal knob = r.height() - 2;
    const qreal x = isChecked() ? r.right() - 1 - knob : r.left() + 1;
    // A faint shadow is drawn half a point lower first, and the white knob then covers all of it
    // except that lower edge.
    painter.setBrush(ViewStyle::withOpacity(Qt::black, 0.15));
    painter.drawEllipse(QRectF(x, r.top() + 1.5, knob, knob));
    painter.setBrush(isDown() ? QColor(0xE6E6E6) : QColor(Qt::white));
    painter.drawEllipse(QRectF(x, r.top() + 1, knob, knob));
}

// ---- BottomBarView

BottomBarView::BottomBarView(DeviceTab selectedTab, Binding<bool> forceInputEnabled, Binding<bool> forceOutputEnabled,
                             std::function<void(bool)> onToggleForceInput,
                             std::function<void(bool)> onToggleForceOutput, QWidget* parent)
    : QWidget(parent), selectedTab(selectedTab), forceInputEnabled(std::move(forceInputEnabled)),
      forceOutputEnabled(std::move(forceOutputEnabled)), onToggleForceInput(std::move(onToggleForceInput)),
      onToggleForceOutput(std::move(onToggleForceOutput)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    // Explicit gaps: the warning sits 2 points closer to the text than the others.
    layout->setSpacing(0);

    toggle_ = new ToggleSwitch(this);
    // A click goes through setForceEnabled, so the binding, the owner callback and the redraw all
    // follow.
    connect(toggle_, &QAbstractButton::clicked, this, [this](bool checked) { setForceEnabled(checked); });
    layout->addWidget(toggle_, 0, Qt::AlignVCenter);
    layout->addSpacing(6);

    label_ = new QLabel(this);
    label_->setFont(ViewStyle::font(11, QFont::Medium));
    layout->addWidget(label_, 0, Qt::AlignVCenter);

    warning_ = new SymbolButton(QStringLiteral("exclamationmark.triangle.fill"), 12, &ViewStyle::red, QSize(12, 12), this);
    // The warning symbol ignores the mouse, so it shows status but never acts as a button.
    warning_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addSpacing(6 - 2);
    layout->addWidget(warning_, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    sync();
}

bool BottomBarView::isForceEnabled() const {
    // Any tab other than input reads the output flag. A binding without a getter reads as false.
    return selectedTab == DeviceTab::input ? forceInputEnabled() : forceOutputEnabled();
}

void BottomBarView::setForceEnabled(bool enabled) {
    if (selectedTab == DeviceTab::input) {
        // A binding without a setter is skipped, but the callback still runs.
        if (forceInputEnabled.set) forceInputEnabled.set(enabled);
        if (onToggleForceInput) onToggleForceInput(enabled);
    } else {
        if (forceOutputEnabled.set) forceOutputEnabled.set(enabled);
        if (onToggleForceOutput) onToggleForceOutput(enabled);
    }
    // sync reads the flag back through the binding, so if the write did not change the stored
    // value the switch returns to it.
    sync();
}

void BottomBarView::setSelectedTab(DeviceTab tab) {
    selectedTab = tab;
    sync();
}

// The switch, text colour, wording and warning visibility are all derived from the one flag, so
// they cannot disagree.
void BottomBarView::sync() {
    const bool on = isForceEnabled();
    toggle_->setChecked(on);
    label_->setText(LocalizationManager::localizedString(on ? QStringLiteral("auto_switch_enabled")
                                                            : QStringLiteral("auto_switch_disabled")));
    QPalette p = label_->palette();
    p.setColor(QPalette::WindowText, on ? ViewStyle::primary(this) : ViewStyle::red(this));
    label_->setPalette(p);
    warning_->setVisible(!on);
    toggle_->update();
}

void BottomBarView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The label colour is copied from the palette in sync, so a palette change needs another sync.
    if (event->type() == QEvent::PaletteChange) sync();
}
