/*
 * Turns one direction's device list into rows and keeps them in step with new field values.
 * refresh matches existing row widgets to entries by a key made from kind, list key and repeat
 * count. It rebinds matched rows, creates rows only for new keys and deletes rows whose keys
 * vanished. Each row's callbacks are closures over copies of the section's callbacks and that
 * row's device, so a row's action reports the device it was last bound with. After the rows come
 * the new-aggregate editor while creating is on, then the ignored-devices section while any device
 * is ignored. Reordering comes from filtering the rows' mouse events: a press records the row by
 * key, movement past the drag distance starts a drag with a floating image and a drop line, and
 * the release reports the move through moveAction.
 */
#include "DeviceListSection.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "AggregateDeviceRowView.h"
#include "DeviceRowView.h"
#include "IgnoredDevicesSection.h"
#include "NewAggregateDeviceRow.h"
#include "SystemColors.h"
#include "common/LocalizationManager.h"

namespace {
// A rule matches when its needle appears anywhere in the lowercased device name; symbol is the
// icon name returned.
struct NameRule {
    const char* needle;
    const char* symbol;
};

// Order matters: the longer names come before the shorter ones they contain.
constexpr NameRule kAppleNames[] = {
    {"beats flex", "beats.earphones"},
    {"beats fit pro", "beats.fitpro"},
    {"beats studio buds", "beats.studiobuds"},
    {"powerbeats", "beats.powerbeats"},
    {"beats solo", "beats.headphones"},
    {"beats studio", "beats.headphones"},
    {"beats", "beats.headphones"},
    {"airpods pro", "airpodspro"},
    {"airpods max", "airpodsmax"},
    {"airpods", "airpods.gen3"},
    {"mac mini", "macmini"},
    {"mac studio", "macstudio"},
    {"mac pro", "macpro.gen3"},
    {"imac", "desktopcomputer"},
    {"macbook", "laptopcomputer"},
    {"studio display", "display"},
    {"pro display", "display"},
    {"homepod mini", "homepodmini"},
    {"homepod", "homepod"},
    {"apple tv", "appletv"},
};

// Maps a transport-type code built with fourCC to a generic symbol; any code not listed gives no
// symbol, leaving the choice to the caller's fallback.
std::optional<QString> transportSymbol(uint32_t transport) {
    switch (transport) {
        case fourCC("airp"): return QStringLiteral("airplay.audio");
        case fourCC("blea"):
        case fourCC("blue"): return QStringLiteral("headphones");
        case fourCC("bltn"): return QStringLiteral("laptopcomputer");
        case fourCC("ccwd"):
        case fourCC("ccwl"): return QStringLiteral("iphone");
        case fourCC("eavb"): return QStringLiteral("network");
        case fourCC("hdmi"): return QStringLiteral("tv");
        case fourCC("virt"): return QStringLiteral("waveform");
        default: return std::nullopt;
    }
}

// Precedence: a name or manufacturer rule wins, then the transport's symbol, then the direction's
// fallback, so a device matched by name keeps that symbol whatever its transport.
QString iconName(const QString& name, const QString& manufacturer, std::optional<uint32_t> transport,
                 const char* fallback) {
    if (auto symbol = DeviceListSection::deviceIconName(name, manufacturer)) return *symbol;
    if (transport)
        if (auto symbol = transportSymbol(*transport)) return *symbol;
    return QString::fromLatin1(fallback);
}

QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// Matching is case-insensitive on both strings. The first manufacturer's table is consulted only
// for that manufacturer, and if none of its needles match, the generic name rules below still
// apply. Example: the name "USB Headset" from an unlisted maker passes every manufacturer check
// and returns "headphones" from the headset rule.
std::optional<QString> DeviceListSection::deviceIconName(const QString& rawName, const QString& rawManufacturer) {
    const QString name = rawName.toLower();
    const QString manufacturer = rawManufacturer.toLower();
    auto has = [](const QString& s, const char* needle) { return s.contains(QLatin1String(needle)); };
    if (has(manufacturer, "apple"))
        for (const NameRule& rule : kAppleNames)
            if (has(name, rule.needle)) return QString::fromLatin1(rule.symbol);
    if (has(manufacturer, "sony") && (has(name, "wh-") || has(name, "wf-"))) return QStringLiteral("headphones");
    if (has(manufacturer, "bose")) return QStringLiteral("headphones");
    if (has(name, "headphone") || has(name, "headset")) return QStringLiteral("headphones");
    // A speaker name that also contains the excluded word returns no symbol here, leaving it to
    // the transport or the fallback.
    if (has(name, "speaker") && !has(name, "macbook")) return QStringLiteral("hifispeaker");
    if (has(name, "earbud") || has(name, "earphone")) return QStringLiteral("earbuds");
    return std::nullopt;
}

QString DeviceListSection::inputIconName(const QString& name, const QString& manufacturer,
                                         std::optional<uint32_t> transportType) {
    return iconName(name, manufacturer, transportType, "mic.fill");
}

QString DeviceListSection::outputIconName(const QString& name, const QString& manufacturer,
                                          std::optional<uint32_t> transportType) {
    return iconName(name, manufacturer, transportType, "speaker.wave.2");
}

DeviceListSection::DeviceListSection(Fields fields, QWidget* parent)
    : QWidget(parent), fields_(std::move(fields)), layout_(new QVBoxLayout(this)), dropIndicator_(new QFrame(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->addStretch(1);
    // The drop line is a child outside the layout, placed by hand over the rows; it ignores the
    // mouse so it never takes the events the row filter needs.
    dropIndicator_->setAttribute(Qt::WA_TransparentForMouseEvents);
    dropIndicator_->setAutoFillBackground(true);
    dropIndicator_->hide();
    refresh();
}

void DeviceListSection::setFields(Fields fields) {
    fields_ = std::move(fields);
    refresh();
}

// The direction comes from the title alone: a title containing the localized input heading, or the
// word "input" in any case, is an input section; every other title counts as output.
QString DeviceListSection::sectionIOType() const {
    if (fields_.title.contains(LocalizationManager::localizedString(QStringLiteral("input_devices"))))
        return QStringLiteral("input");
    if (fields_.title.toLower().contains(QLatin1String("input"))) return QStringLiteral("input");
    return QStringLiteral("output");
}

void DeviceListSection::bindDeviceRow(DeviceRowView* row, int position, const AudioDevice& device) {
    DeviceRowView::Fields f;
    f.device = device;
    f.index = position;
    // Without an isActive predicate, every row is shown inactive.
    f.isActive = fields_.isActive ? fields_.isActive(device.id) : false;
    // Each closure copies the section's callback at binding time, so later setFields calls reach
    // existing rows only through the rebinding that refresh does.
    f.onTap = [onTap = fields_.onTap, id = device.id] {
        // An offline entry has no identifier: there is nothing to choose.
        if (id && onTap) onTap(*id);
    };
    f.deleteAction = [action = fields_.deleteAction, device] {
        if (action) action(device);
    };
    f.moveToTopAction = [action = fields_.moveToTopAction, device] {
        if (action) action(device);
    };
    // The icon follows the device's own ioType, not the section's direction.
    f.iconName = device.ioType == "input" ? inputIconName(q(device.name), q(device.manufacturer), device.transportType)
                                          : outputIconName(q(device.name), q(device.manufacturer), device.transportType);
    f.availableDevices = fields_.availableDevices;
    f.onMergeWith = [action = fields_.onMergeDevices, device](const AudioDevice& other) {
        if (action) action(device, other);
    };
    // onIgnore stays empty when the section has no ignore callback, rather than holding a closure
    // that does nothing.
    if (fields_.onIgnoreDevice) f.onIgnore = [action = fields_.onIgnoreDevice, device] { action(device); };
    row->setFields(std::move(f));
}

void DeviceListSection::bindAggregateRow(AggregateDeviceRowView* row, int position, const AudioDevice& device) {
    AggregateDeviceRowView::Fields f;
    f.device = device;
    f.index = position;
    f.isActive = fields_.isActive ? fields_.isActive(device.id) : false;
    f.availableDevices = fields_.availableDevices;
    f.onTap = [onTap = fields_.onTap, id = device.id] {
        if (id && onTap) onTap(*id);
    };
    // Aggregate rows route deletion to onDeleteAggregate, not to deleteAction.
    f.deleteAction = [action = fields_.onDeleteAggregate, device] {
        if (action) action(device);
    };
    f.moveToTopAction = [action = fields_.moveToTopAction, device] {
        if (action) action(device);
    };
    f.onUpdateSubDevices = [action = fields_.onUpdateAggregateSubDevices, device](const std::vector<std::string>& uids) {
        if (action) action(device, uids);
    };
    f.onRename = [action = fields_.onRenameAggregate, device](const std::string& name) {
        if (action) action(device, name);
    };
    // Only the aggregate whose UID equals newlyCreatedAggregateUID starts expanded; with no such
    // UID, none does.
    f.initiallyExpanded = fields_.newlyCreatedAggregateUID && *fields_.newlyCreatedAggregateUID == device.uid;
    if (fields_.onIgnoreDevice) f.onIgnore = [action = fields_.onIgnoreDevice, device] { action(device); };
    row->setFields(std::move(f));
}

QWidget* DeviceListSection::deviceRow(int position, const AudioDevice& device) {
    if (device.isAggregateDevice) {
        // Rows start with empty fields and are filled by the bind call, so new and reused rows are
        // set up by the same code.
        auto* row = new AggregateDeviceRowView({}, this);
        bindAggregateRow(row, position, device);
        return row;
    }
    auto* row = new DeviceRowView({}, this);
    bindDeviceRow(row, position, device);
    return row;
}

void DeviceListSection::refresh() {
    // Rows are matched by list key (a repeated key by its occurrence) and by kind.
    std::map<std::string, QWidget*> old;
    // old holds the previous refresh's rows by key; each match found below is erased from it, so
    // whatever remains at the end is stale.
    for (size_t i = 0; i < rows_.size(); ++i) old.emplace(rowKeys_[i], rows_[i]);
    std::vector<QWidget*> rows;
    std::vector<std::string> keys;
    std::map<std::string, int> seen;
    for (size_t i = 0; i < fields_.devices.size(); ++i) {
        const AudioDevice& device = fields_.devices[i];
        // seen counts earlier entries with the same list key, so the first copy has occurrence 0
        // and no suffix. Example: list keys X, Y, X on plain devices give "d:X", "d:Y", "d:X#1".
        const int occurrence = seen[device.listKey()]++;
        // The kind prefix gives an entry that changes kind a new key, and so a new widget of the
        // right class, instead of rebinding a row of the wrong class.
        const std::string key = (device.isAggregateDevice ? "a:" : "d:") + device.listKey() +
                                (occurrence ? "#" + std::to_string(occurrence) : std::string());
        QWidget* row = nullptr;
        if (auto it = old.find(key); it != old.end()) {
            row = it->second;
            old.erase(it);
            // A reused row is rebound with the entry's new position and the current callbacks.
            if (auto* d = qobject_cast<DeviceRowView*>(row))
                bindDeviceRow(d, int(i), device);
            else if (auto* a = qobject_cast<AggregateDeviceRowView*>(row))
                bindAggregateRow(a, int(i), device);
        } else {
            row = deviceRow(int(i), device);
            // Only new rows get the event filter; reused rows already carry it.
            row->installEventFilter(this);
        }
        // Aggregates are found by UID and other rows by list key; viewWithIdentity and the root's
        // scroll-to-centre search both read this property.
        row->setProperty("identity", device.isAggregateDevice ? q(device.uid) : q(device.listKey()));
        // Removing and reinserting at i moves a reused row to its new place; for a new row the
        // removal finds nothing.
        layout_->removeWidget(row);
        layout_->insertWidget(int(i), row);
        rows.push_back(row);
        keys.push_back(key);
    }
    for (auto& [key, row] : old) {
        // A row may be removed from inside its own action: let that action return first.
        layout_->removeWidget(row);
        row->hide();
        row->removeEventFilter(this);
        row->deleteLater();
    }
    rows_ = rows;
    rowKeys_ = keys;
    // Rows created after the section became visible would stay hidden without show.
    for (QWidget* row : rows_) row->show();
    // A drag whose row has gone ends without a move.
    if (pressedKey_ && pressedPosition() < 0) endDrag(false, 0);

    // next counts layout positions after the rows, so the editor and then the ignored section
    // follow them.
    int next = int(rows_.size());
    if (fields_.isCreatingAggregate()) {
        NewAggregateDeviceRow::Fields f;
        f.ioType = sectionIOType().toStdString();
        f.availableDevices = fields_.availableDevices;
        f.onSave = fields_.onSaveAggregate;
        // Cancelling turns the creating flag off through the binding, when it can be set, and
        // rebuilds at once, so the editor goes without waiting for new fields.
        f.onCancel = [this, binding = fields_.isCreatingAggregate] {
            if (binding.set) binding.set(false);
            refresh();
        };
        // An existing editor is updated in place rather than replaced, keeping one widget for as
        // long as creating stays on.
        if (!editor_) {
            editor_ = new NewAggregateDeviceRow(f, this);
            editor_->setProperty("identity", QStringLiteral("new-aggregate-") + sectionIOType());
        } else {
            editor_->setFields(f);
        }
        layout_->removeWidget(editor_);
        layout_->insertWidget(next++, editor_);
        editor_->show();
    } else if (editor_) {
        layout_->removeWidget(editor_);
        editor_->hide();
        editor_->deleteLater();
        editor_ = nullptr;
    }

    if (!fields_.ignoredDevices.empty()) {
        IgnoredDevicesSection::Fields f;
        f.ignoredDevices = fields_.ignoredDevices;
        // The expanded flag lives in this section, not in the ignored section, so it survives
        // setFields and the ignored section being recreated.
        f.isExpanded = Binding<bool>{[this] { return isIgnoredExpanded_; }, [this](bool v) { isIgnoredExpanded_ = v; }};
        f.onUnignore = fields_.onUnignoreDevice;
        if (!ignored_)
            ignored_ = new IgnoredDevicesSection(f, this);
        else
            ignored_->setFields(f);
        layout_->removeWidget(ignored_);
        layout_->insertWidget(next++, ignored_);
        ignored_->show();
    } else if (ignored_) {
        layout_->removeWidget(ignored_);
        ignored_->hide();
        ignored_->deleteLater();
        ignored_ = nullptr;
    }
}

// Searches the rows first, then the editor; the ignored section is never returned.
QWidget* DeviceListSection::viewWithIdentity(const QString& identity) const {
    for (QWidget* row : rows_)
        if (row->property("identity").toString() == identity) return row;
    if (editor_ && editor_->property("identity").toString() == identity) return editor_;
    return nullptr;
}

// Counts rows whose vertical centre lies above y, which is the index the drop lands before.
// Example: centres at 20, 60 and 100 with y = 70 give 2, before the third row; any y past 100
// gives 3, after the last.
int DeviceListSection::destinationForY(int y) const {
    int destination = 0;
    for (QWidget* row : rows_)
        if (row->geometry().center().y() < y) ++destination;
    return destination;
}

void DeviceListSection::updateDropIndicator(int destination) {
    if (rows_.empty()) return;
    // The line goes at the top of the destination row, or just below the last row when the
    // destination is past the end.
    const int y = destination < int(rows_.size()) ? rows_[destination]->geometry().top()
                                                  : rows_.back()->geometry().bottom() + 1;
    QPalette p = dropIndicator_->palette();
    p.setColor(QPalette::Window, SystemColors::blue(palette()));
    dropIndicator_->setPalette(p);
    // A 2-pixel line inset 8 pixels on each side, starting one pixel above y but never above 0;
    // raise keeps it over the rows.
    dropIndicator_->setGeometry(8, std::max(0, y - 1), width() - 16, 2);
    dropIndicator_->raise();
    dropIndicator_->show();
}

// Near the edges of the list's visible part, a drag scrolls the list a step with each move.
void DeviceListSection::autoScroll(QPoint globalPos) {
    // Walks up to the nearest scroll area ancestor; with none, nothing scrolls.
    QScrollArea* area = nullptr;
    for (QWidget* w = parentWidget(); w && !area; w = w->parentWidget()) area = qobject_cast<QScrollArea*>(w);
    if (!area) return;
    const int y = area->viewport()->mapFromGlobal(globalPos).y();
    const int edge = 24, step = 12;
    QScrollBar* bar = area->verticalScrollBar();
    // Within 24 pixels of the viewport's top the bar moves up 12, within 24 of its bottom it moves
    // down 12; the scroll bar keeps the value in its range.
    if (y < edge)
        bar->setValue(bar->value() - step);
    else if (y > area->viewport()->height() - edge)
        bar->setValue(bar->value() + step);
}

// The key is looked up again each time, so the position stays right after a refresh has moved the
// pressed row.
int DeviceListSection::pressedPosition() const {
    if (!pressedKey_) return -1;
    const auto it = std::find(rowKeys_.begin(), rowKeys_.end(), *pressedKey_);
    return it == rowKeys_.end() ? -1 : int(it - rowKeys_.begin());
}

void DeviceListSection::endDrag(bool drop, int y) {
    // source must be read before the key is cleared, since pressedPosition depends on it.
    const int source = pressedPosition();
    const bool wasDragging = dragging_;
    // All drag state is cleared even for a press that never became a drag or a drop that will be
    // rejected.
    pressedKey_.reset();
    dragging_ = false;
    dropIndicator_->hide();
    delete dragImage_;
    if (!wasDragging) return;
    // The override cursor is restored only when a drag set it, keeping each set paired with one
    // restore.
    QGuiApplication::restoreOverrideCursor();
    if (!drop || source < 0) return;
    const int destination = destinationForY(y);
    // Dropping a row just above or below itself leaves the order as it is.
    if (destination == source || destination == source + 1) return;
    // Destination counts positions in the order before the move. Example: dropping row 2 above row
    // 0 gives moveAction({2}, 0); dropping row 0 below row 3 gives destination 4.
    if (fields_.moveAction) fields_.moveAction({source}, destination);
}

// Reordering rides on plain mouse events of the rows: a press that travels the drag distance
// lifts the row, the release drops it before the row under the pointer.
bool DeviceListSection::eventFilter(QObject* watched, QEvent* event) {
    auto* row = qobject_cast<QWidget*>(watched);
    const auto it = std::find(rows_.begin(), rows_.end(), row);
    // Events of anything not in rows_ get the default handling.
    if (it == rows_.end()) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton) {
                // The row is recorded by key rather than index, and the press point in section
                // coordinates.
                pressedKey_ = rowKeys_[size_t(it - rows_.begin())];
                pressPos_ = mapFromGlobal(e->globalPosition().toPoint());
                // Taken so the row keeps receiving the moves and the release.
                return true;
            }
            break;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            // A move counts only while the pressed row still exists and the left button is held.
            if (pressedPosition() < 0 || !(e->buttons() & Qt::LeftButton)) break;
            QPoint pos = mapFromGlobal(e->globalPosition().toPoint());
            // The drag starts once the pointer has travelled the platform's drag distance,
            // measured as a Manhattan length from the press.
            if (!dragging_ && (pos - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
                dragging_ = true;
                QGuiApplication::setOverrideCursor(Qt::ClosedHandCursor);
                // A translucent picture of the row follows the pointer.
                QWidget* source = rows_[size_t(pressedPosition())];
                auto* image = new QLabel(this);
                image->setPixmap(source->grab());
                image->setAttribute(Qt::WA_TransparentForMouseEvents);
                auto* effect = new QGraphicsOpacityEffect(image);
                effect->setOpacity(0.7);
                image->setGraphicsEffect(effect);
                image->setGeometry(source->geometry());
                // grabOffset_ keeps the pointer at the same height within the image as it had
                // within the row when pressed.
                grabOffset_ = pressPos_.y() - source->geometry().top();
                dragImage_ = image;
                image->show();
            }
            if (dragging_) {
                autoScroll(e->globalPosition().toPoint());
                // Scrolling can move the section under the pointer, so the position is mapped
                // again after autoScroll.
                pos = mapFromGlobal(e->globalPosition().toPoint());
                if (dragImage_) {
                    // The image moves only vertically, keeping the row's x.
                    dragImage_->move(dragImage_->x(), pos.y() - grabOffset_);
                    dragImage_->raise();
                }
                updateDropIndicator(destinationForY(pos.y()));
                return true;
            }
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            // Releases of other buttons, or with no pressed row, go on unhandled.
            if (e->button() != Qt::LeftButton || !pressedKey_) break;
            const bool wasDragging = dragging_;
            endDrag(true, mapFromGlobal(e->globalPosition().toPoint()).y());
            // A release after a real drag is consumed; after a simple press it passes on once the
            // press state is cleared.
            if (wasDragging) return true;
            break;
        }
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}
