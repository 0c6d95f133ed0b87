/*
 * Builds the collapsible list of ignored devices. A header button with a chevron, an eye and a
 * localized count sits above a RevealContainer with one IgnoredDeviceRow per saved device. A
 * header click flips the isExpanded binding and refreshes with animation; setFields and palette
 * changes refresh without it. Each refresh restyles the header, reconciles rows with the device
 * list by UID, reusing existing rows, then reveals or hides them. A row's unignore button calls
 * the section's onUnignore with that row's UID.
 */
#include "IgnoredDevicesSection.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <map>

#include "RevealContainer.h"
#include "SymbolViews.h"
#include "SystemColors.h"
#include "common/LocalizationManager.h"

namespace {
QFont pixelFont(const QFont& base, int pixels, QFont::Weight weight = QFont::Normal) {
    QFont f = base;
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}
// QLabel draws its text with the WindowText role, so only that role is changed.
void setTextColor(QLabel* label, const QColor& color) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}
}  // namespace

IgnoredDeviceRow::IgnoredDeviceRow(SavedDevice device, std::function<void()> onUnignore, QWidget* parent)
    : HoverRow(0.03, parent), device_(std::move(device)), onUnignore_(std::move(onUnignore)),
      icon_(new SymbolView(QString(), 12, this)), name_(new ElidedLabel(this)),
      unignore_(new HoverSymbolButton(QStringLiteral("eye"), 12, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(8);
    layout->addSpacing(24);
    layout->addWidget(icon_);
    layout->addWidget(name_);
    layout->addStretch(1);
    layout->addWidget(unignore_);
    name_->setFont(pixelFont(font(), 12));
    icon_->setFixedSize(14, 14);
    unignore_->setToolTip(LocalizationManager::localizedString(QStringLiteral("unignore_device")));
    // Re-colours the eye button whenever the pointer enters or leaves it.
    unignore_->onHoverChanged = [this](bool) { refresh(); };
    connect(unignore_, &QAbstractButton::clicked, this, [this] {
        if (onUnignore_) onUnignore_();
    });
    refresh();
}

void IgnoredDeviceRow::setFields(SavedDevice device, std::function<void()> onUnignore) {
    device_ = std::move(device);
    onUnignore_ = std::move(onUnignore);
    refresh();
}

bool IgnoredDeviceRow::isHoveringUnignore() const { return unignore_->isHovering(); }

void IgnoredDeviceRow::refresh() {
    const QPalette& p = palette();
    const QImage image = loadIconImage(device_.iconURL);
    icon_->setImage(image, QSize(14, 14));
    icon_->setSymbol(QStringLiteral("speaker.wave.2"));
    icon_->setColor(SystemColors::secondary(p));
    icon_->setOpacity(0.5);
    name_->setName(QString::fromStdString(device_.name));
    setTextColor(name_, SystemColors::secondary(p));
    unignore_->setColor(unignore_->isHovering() ? SystemColors::primary(p) : SystemColors::secondary(p));
}

void IgnoredDeviceRow::changeEvent(QEvent* event) {
    HoverRow::changeEvent(event);
    // All colours come from the palette, so a palette change re-runs refresh.
    if (event->type() == QEvent::PaletteChange) refresh();
}

IgnoredHeaderButton::IgnoredHeaderButton(QWidget* parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Sizes to the layout the section installs on it; without one the hint is an invalid QSize.
QSize IgnoredHeaderButton::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(); }

void IgnoredHeaderButton::paintEvent(QPaintEvent*) {
    // Only a hovered header paints, a 5% secondary fill; otherwise the line stays transparent.
    if (!hovering_) return;
    QPainter painter(this);
    painter.fillRect(rect(), SystemColors::withOpacity(SystemColors::secondary(palette()), 0.05));
}

void IgnoredHeaderButton::enterEvent(QEnterEvent* event) {
    // Unlike HoverRow there is no guard here: every enter or leave event is reported.
    QAbstractButton::enterEvent(event);
    hovering_ = true;
    update();
    if (onHoverChanged) onHoverChanged(true);
}

void IgnoredHeaderButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    update();
    if (onHoverChanged) onHoverChanged(false);
}

IgnoredDevicesSection::IgnoredDevicesSection(Fields fields, QWidget* parent)
    : QWidget(parent), fields_(std::move(fields)), header_(new IgnoredHeaderButton(this)),
      chevron_(new SymbolView(QString(), 10, header_)), eye_(new SymbolView(QStringLiteral("eye.slash"), 12, header_)),
      count_(new QLabel(header_)), rowsHost_(new QWidget), rowsLayout_(new QVBoxLayout(rowsHost_)) {
    auto* line = new QHBoxLayout(header_);
    line->setContentsMargins(12, 8, 12, 8);
    line->setSpacing(6);
    chevron_->setFixedWidth(12);
    line->addWidget(chevron_);
    line->addWidget(eye_);
    line->addWidget(count_);
    line->addStretch(1);
    count_->setFont(pixelFont(font(), 12));
    count_->setTextFormat(Qt::PlainText);
    // Clicks on the count text fall through to the header button beneath it.
    count_->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(header_, &QAbstractButton::clicked, this, &IgnoredDevicesSection::toggleExpanded);

    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    reveal_ = new RevealContainer(rowsHost_, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header_);
    layout->addWidget(reveal_);
    // Starts at the binding's current state without animation.
    refresh(false);
}

void IgnoredDevicesSection::setFields(Fields fields) {
    fields_ = std::move(fields);
    refresh(false);
}

void IgnoredDevicesSection::toggleExpanded() {
    // Without a setter the value stays, and the refresh only re-applies the current state.
    if (fields_.isExpanded.set) fields_.isExpanded.set(!fields_.isExpanded());
    refresh(true);
}

QString IgnoredDevicesSection::countText() const {
    return LocalizationManager::localizedString(QStringLiteral("ignored_count"),
                                                qint64(fields_.ignoredDevices.size()));
}

void IgnoredDevicesSection::refresh(bool animate) {
    const QPalette& p = palette();
    const bool expanded = fields_.isExpanded();
    chevron_->setSymbol(expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"));
    chevron_->setColor(SystemColors::secondary(p));
    eye_->setColor(SystemColors::secondary(p));
    count_->setText(countText());
    setTextColor(count_, SystemColors::secondary(p));

    // Rows are matched by UID so a row keeps its hover state across reloads; a UID stored
    // twice has a row per entry.
    std::multimap<std::string, IgnoredDeviceRow*> old;
    for (IgnoredDeviceRow* row : rows_) old.emplace(row->device().uid, row);
    std::vector<IgnoredDeviceRow*> rows;
    for (const SavedDevice& device : fields_.ignoredDevices) {
        // Captures the callback and UID by value, so the row keeps a working closure after fields_
        // is replaced.
        auto unignore = [onUnignore = fields_.onUnignore, uid = device.uid] {
            if (onUnignore) onUnignore(uid);
        };
        // find returns one matching row and erase removes just that entry, so a UID listed twice
        // gets two rows, the second possibly new. Example: old rows A, B and devices B, C give B
        // reused at 0, C created at 1, and A removed.
        auto it = old.find(device.uid);
        IgnoredDeviceRow* row;
        if (it != old.end()) {
            row = it->second;
            old.erase(it);
            row->setFields(device, unignore);
        } else {
            row = new IgnoredDeviceRow(device, unignore, rowsHost_);
        }
        // Remove-then-insert puts the row at its index in the new order; removeWidget does nothing
        // for a row just created.
        rowsLayout_->removeWidget(row);
        rowsLayout_->insertWidget(int(rows.size()), row);
        rows.push_back(row);
    }
    for (auto& [uid, row] : old) {
        rowsLayout_->removeWidget(row);
        row->hide();
        // Unmatched rows are hidden at once but deleted through the event loop, so a row whose own
        // click handler led to this refresh is still alive when that handler returns.
        row->deleteLater();
    }
    rows_ = rows;
    // Only a header click animates, over kToggleMilliseconds; other refreshes apply the state at
    // once with duration 0.
    reveal_->setRevealed(expanded, animate ? kToggleMilliseconds : 0);
}

void IgnoredDevicesSection::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) refresh(false);
}
