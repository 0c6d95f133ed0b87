/*
 * Shows one device as a row: icon, clickable name header, one trailing action that changes with
 * state, and an optional level meter below for the active input device. refresh recomputes
 * everything visible from fields_, the hover state and the meter flag, so each hover, field or
 * palette change calls it. The meter flag is flipped by the trailing button, starts or stops the
 * process's shared level monitor, and is dropped when the row stops being active. The context menu
 * offers move to top, a merge submenu listing other devices, and the ignore and forget items.
 */
#include "DeviceRowView.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QShowEvent>
#include <QVBoxLayout>

#include "PlainText.h"
#include "RowComponents.h"
#include "SymbolViews.h"
#include "SystemColors.h"
#include "common/LocalizationManager.h"
#include "common/SymbolImage.h"
#include "AudioVisualizerView.h"
#include "engine/AudioLevelMonitor.h"

namespace {
QString tr_(const char* key) { return LocalizationManager::localizedString(QString::fromLatin1(key)); }
}  // namespace

DeviceRowView::DeviceRowView(Fields fields, QWidget* parent)
    : HoverRow(0.05, parent), fields_(std::move(fields)), icon_(new SymbolView),
      header_(new ClickableDeviceHeader(icon_, this)), trailing_(new RowTrailingIcons(this)),
      trash_(new HoverSymbolButton(QStringLiteral("trash"), 14, trailing_->actionSlot())),
      levelToggle_(new HoverSymbolButton(QStringLiteral("waveform.circle"), 14, trailing_->actionSlot())),
      levelArea_(new QWidget(this)) {
    icon_->setFixedSize(16, 16);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(8, 6, 8, 6);
    line->setSpacing(8);
    line->addWidget(header_);
    line->addStretch(1);
    line->addWidget(trailing_);

    auto* levelLayout = new QVBoxLayout(levelArea_);
    levelLayout->setContentsMargins(12, 0, 12, 8);
    levelArea_->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(line);
    layout->addWidget(levelArea_);

    // Hover on the row or either button changes which trailing icon shows and its colour, so each
    // hover change triggers a full refresh.
    onHoverChanged = [this](bool) { refresh(); };
    trash_->onHoverChanged = [this](bool) { refresh(); };
    levelToggle_->onHoverChanged = [this](bool) { refresh(); };
    connect(trash_, &QAbstractButton::clicked, this, [this] {
        if (fields_.deleteAction) fields_.deleteAction();
    });
    connect(levelToggle_, &QAbstractButton::clicked, this, &DeviceRowView::toggleVisualizer);
    refresh();
}

void DeviceRowView::setFields(Fields fields) {
    // The previous active flag is kept so that only a switch from active to inactive can stop the
    // meter.
    const bool wasActive = fields_.isActive;
    fields_ = std::move(fields);
    if (wasActive != fields_.isActive) stopVisualizerWhenInactive(fields_.isActive);
    refresh();
}

bool DeviceRowView::isHoveringDelete() const { return trash_->isHovering(); }
bool DeviceRowView::isHoveringVisualizer() const { return levelToggle_->isHovering(); }

bool DeviceRowView::showsLevelBar() const {
    // A flag left on for an inactive or output row shows nothing.
    return showingVisualizer_ && fields_.device.ioType == "input" && fields_.isActive;
}

void DeviceRowView::refresh() {
    const QPalette& p = palette();
    const AudioDevice& device = fields_.device;
    // Offline rows are drawn at half opacity.
    setRowOpacity(isOffline() ? 0.5 : 1.0);

    // The icon file is read again at every rebuild; the symbol stands in when it cannot be.
    icon_->setImage(loadIconImage(device.iconURL), QSize(16, 16));
    icon_->setSymbol(fields_.iconName);
    icon_->setColor(fields_.isActive ? SystemColors::white() : SystemColors::primary(p));

    ClickableDeviceHeader::Fields h;
    h.name = QString::fromStdString(device.name);
    h.isActive = fields_.isActive;
    h.onTap = fields_.onTap;
    header_->setFields(std::move(h));

    // At most one trailing action: the trash button only while an offline row is hovered, the
    // meter toggle only for an active online input; otherwise none.
    QWidget* action = nullptr;
    if (isOffline() && isHovering()) {
        action = trash_;
    } else if (!isOffline() && device.ioType == "input" && fields_.isActive) {
        action = levelToggle_;
    }
    trailing_->setActionIcon(action);
    trash_->setColor(trash_->isHovering() ? SystemColors::red(p) : SystemColors::secondary(p));
    levelToggle_->setSymbol(showingVisualizer_ ? QStringLiteral("waveform.circle.fill")
                                               : QStringLiteral("waveform.circle"));
    levelToggle_->setColor(showingVisualizer_           ? SystemColors::blue(p)
                           : levelToggle_->isHovering() ? SystemColors::primary(p)
                                                        : SystemColors::secondary(p));
    // The meter view is made once, and only when a shared monitor exists; afterwards only the
    // area's visibility follows showsLevelBar.
    if (showsLevelBar() && !levelBar_ && AudioLevelMonitor::hasShared()) {
        // Made when first shown, on the monitor the process installed by then.
        levelBar_ = new AudioVisualizerView(AudioLevelMonitor::shared(), levelArea_);
        levelArea_->layout()->addWidget(levelBar_);
    }
    levelArea_->setVisible(showsLevelBar());
}

void DeviceRowView::toggleVisualizer() {
    // The flag flips even without a shared monitor; then only the view changes and no metering
    // starts.
    showingVisualizer_ = !showingVisualizer_;
    if (AudioLevelMonitor::hasShared()) {
        if (showingVisualizer_)
            AudioLevelMonitor::shared().start();
        else
            AudioLevelMonitor::shared().stop();
    }
    refresh();
}

void DeviceRowView::stopVisualizerWhenInactive(bool isActive) {
    // Does nothing for an active row or when the meter is already off.
    if (isActive || !showingVisualizer_) return;
    showingVisualizer_ = false;
    if (AudioLevelMonitor::hasShared()) AudioLevelMonitor::shared().stop();
    refresh();
}

bool DeviceRowView::isMergeCandidate(const AudioDevice& candidate) const {
    // A candidate is a different device by UID that has an identifier and is not itself an
    // aggregate.
    return candidate.uid != fields_.device.uid && candidate.id.has_value() && !candidate.isAggregateDevice;
}

// The caller owns the returned menu through the given parent; actions hold copies of the callbacks
// taken when the menu is built.
QMenu* DeviceRowView::rowContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    const QColor tint = SystemColors::primary(palette());
    const AudioDevice& device = fields_.device;

    QAction* top = menu->addAction(SymbolImage::icon(QStringLiteral("arrow.up.to.line"), tint), tr_("move_to_top"));
    top->setObjectName(QStringLiteral("move_to_top"));
    connect(top, &QAction::triggered, this, [action = fields_.moveToTopAction] {
        if (action) action();
    });

    std::vector<AudioDevice> candidates;
    for (const AudioDevice& d : fields_.availableDevices)
        if (isMergeCandidate(d)) candidates.push_back(d);
    // The merge submenu appears only for an online, non-aggregate row with at least one candidate.
    if (!isOffline() && !device.isAggregateDevice && !candidates.empty()) {
        QMenu* merge = menu->addMenu(SymbolImage::icon(QStringLiteral("plus.rectangle.on.rectangle"), tint),
                                     tr_("merge_with"));
        merge->setObjectName(QStringLiteral("merge_with"));
        merge->menuAction()->setObjectName(QStringLiteral("merge_with"));
        for (const AudioDevice& candidate : candidates) {
            QIcon icon;
            // A candidate's own image is scaled to 16 by 16 when it loads; otherwise a symbol
            // chosen by its direction stands in.
            const QImage image = loadIconImage(candidate.iconURL);
            if (!image.isNull())
                icon = QIcon(QPixmap::fromImage(image.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
            else
                icon = SymbolImage::icon(candidate.ioType == "input" ? QStringLiteral("mic.fill")
                                                                     : QStringLiteral("speaker.wave.2.fill"),
                                         tint);
            QAction* item = merge->addAction(icon, PlainText::menuText(QString::fromStdString(candidate.name)));
            // Each item carries the candidate's UID as its data.
            item->setData(QString::fromStdString(candidate.uid));
            connect(item, &QAction::triggered, this, [action = fields_.onMergeWith, candidate] {
                if (action) action(candidate);
            });
        }
    }
    addIgnoreAndForgetItems(menu, tint, fields_.onIgnore, isOffline(), fields_.deleteAction);
    return menu;
}

void DeviceRowView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = rowContextMenu(this);
    // Deleted on close, so each opening builds and frees a fresh menu.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

void DeviceRowView::changeEvent(QEvent* event) {
    HoverRow::changeEvent(event);
    // Every colour is read from the palette, so a palette change refreshes them.
    if (event->type() == QEvent::PaletteChange) refresh();
}

void DeviceRowView::showEvent(QShowEvent* event) {
    HoverRow::showEvent(event);
    // Only a show the application triggers, with the meter visible, resumes metering.
    if (event->spontaneous() || !showsLevelBar()) return;
    // The popover stops metering whenever it closes; its next opening resumes it for a bar that
    // is still shown. Queued, because that opening reloads the lists first, which may leave this
    // row no longer the active one.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (showsLevelBar() && isVisible() && AudioLevelMonitor::hasShared()) AudioLevelMonitor::shared().start();
        },
        Qt::QueuedConnection);
}
