/*
 * Builds the parts of a device row: a tinted circle behind the row's icon, a header that acts as
 * one button and can swap its name label for an edit field, a drag-handle cue that changes the
 * cursor while hovered, a trailing slot that shows one action button, and the ignore and forget
 * menu items. The header keeps no editing state of its own. The editing flag and the edited name
 * live in the owner's bindings inside Fields, and refresh() reads them back, so beginRename,
 * finishEditing and cancelEditing each write the bindings first and refresh second. Presses on the
 * header are passed on unaccepted, so the row beneath can still start a drag.
 */
#include "RowComponents.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "SymbolViews.h"
#include "SystemColors.h"
#include "common/LocalizationManager.h"
#include "common/SymbolImage.h"

// The fixed 24 x 24 size with no margins keeps the icon centred in the ellipse that paintEvent
// draws over the whole rect. Mouse events pass through to the header beneath.
IconCircle::IconCircle(QWidget* icon, QWidget* parent) : QWidget(parent), icon_(icon) {
    setFixedSize(24, 24);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(icon_, 0, Qt::AlignCenter);
}

void IconCircle::setActive(bool active) {
    // Repaints only on a real change.
    if (active == active_) return;
    active_ = active;
    update();
}

QColor IconCircle::circleColor() const {
    // The inactive colour is the fixed gray with its alpha multiplied by 0.3, so an opaque gray
    // ends at 30 percent.
    return active_ ? SystemColors::blue(palette()) : SystemColors::withOpacity(SystemColors::gray(palette()), 0.3);
}

void IconCircle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(circleColor());
    // The ellipse fills the full rect and is a circle because the size is fixed and square.
    painter.drawEllipse(QRectF(rect()));
}

namespace {
// The popover's default text size.
constexpr int kNameFontPixels = 13;
}  // namespace

ClickableDeviceHeader::ClickableDeviceHeader(QWidget* icon, QWidget* parent)
    : QWidget(parent), circle_(new IconCircle(icon, this)), nameLabel_(new ElidedLabel(this)),
      nameField_(new QLineEdit(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(circle_);
    layout->addWidget(nameLabel_);
    layout->addWidget(nameField_);
    // The field is frameless, has a transparent base and no macOS focus ring, so editing looks
    // like the label it replaces.
    nameField_->setFrame(false);
    nameField_->setMaximumWidth(150);
    QFont fieldFont = nameField_->font();
    fieldFont.setPixelSize(kNameFontPixels);
    nameField_->setFont(fieldFont);
    nameField_->setPlaceholderText(QString());
    nameField_->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette fieldPalette = nameField_->palette();
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    nameField_->setPalette(fieldPalette);
    nameField_->hide();
    // The filter sees Escape before the field does (see eventFilter).
    nameField_->installEventFilter(this);
    // Each user edit is written straight to the owner's editedName binding; the header keeps no
    // copy of the text.
    connect(nameField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (fields_.editedName.set) fields_.editedName.set(text);
    });
    // Return commits only while the binding still reports editing, so a returnPressed after
    // editing has ended does nothing.
    connect(nameField_, &QLineEdit::returnPressed, this, [this] {
        if (fields_.isEditing()) finishEditing();
    });
    // Maximum horizontally: the header does not grow past its size hint.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // With default Fields the editing binding is constant false, so the label shows and the field
    // stays hidden.
    refresh();
}

void ClickableDeviceHeader::setFields(Fields fields) {
    fields_ = std::move(fields);
    refresh();
}

// Derives the visibility, font and field text from the current binding values, not from cached
// state, so it can be called after any change.
void ClickableDeviceHeader::refresh() {
    const bool editing = fields_.isEditing();
    circle_->setActive(fields_.isActive);
    nameLabel_->setName(fields_.name);
    QFont f = font();
    f.setPixelSize(kNameFontPixels);
    // The active device's name is drawn in bold.
    f.setBold(fields_.isActive);
    nameLabel_->setFont(f);
    nameLabel_->setVisible(!editing);
    nameField_->setVisible(editing);
    if (editing) {
        const QString edited = fields_.editedName();
        // The text is set only when it differs, so a refresh while the user types does not reset
        // the field's cursor and selection.
        if (nameField_->text() != edited) nameField_->setText(edited);
        // Focus and select-all happen only on the switch into editing; later refreshes while
        // editing leave the user's selection alone.
        if (!wasEditing_) focusNameField();
    }
    wasEditing_ = editing;
}

// The field takes the keyboard focus each time it is shown.
void ClickableDeviceHeader::focusNameField() {
    // Selecting everything first means the first keystroke replaces the old name.
    nameField_->selectAll();
    nameField_->setFocus(Qt::OtherFocusReason);
}

// Also when the popover opens again on a rename left unfinished.
void ClickableDeviceHeader::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // isHidden tests only the field's own hidden flag, which refresh() set, whether or not the
    // header's ancestors are visible yet.
    if (fields_.isEditing() && !nameField_->isHidden()) nameField_->setFocus(Qt::OtherFocusReason);
}

// Seeds the edited name with the current name before raising the flag, so that refresh() copies
// that name into the field and focuses it. With constant bindings that have no setter nothing
// changes, and refresh() keeps the label.
void ClickableDeviceHeader::beginRename() {
    if (fields_.editedName.set) fields_.editedName.set(fields_.name);
    if (fields_.isEditing.set) fields_.isEditing.set(true);
    refresh();
}

void ClickableDeviceHeader::finishEditing() {
    // The flag is cleared and the view refreshed before the callback runs, so the callback finds
    // the header back in label mode. The typed name is still in editedName for the callback to
    // read.
    if (fields_.isEditing.set) fields_.isEditing.set(false);
    refresh();
    if (fields_.onFinishEditing) fields_.onFinishEditing();
}

void ClickableDeviceHeader::cancelEditing() {
    // The edited-name binding is left as it was typed.
    if (fields_.isEditing.set) fields_.isEditing.set(false);
    refresh();
}

// The field counts as focused only while it is shown.
bool ClickableDeviceHeader::isNameFieldFocused() const { return showsEditField() && nameField_->hasFocus(); }
bool ClickableDeviceHeader::showsEditField() const { return !nameField_->isHidden(); }

bool ClickableDeviceHeader::eventFilter(QObject* watched, QEvent* event) {
    if (watched == nameField_) {
        // Escape is consumed only while editing; otherwise it goes on to the field as usual.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
            fields_.isEditing()) {
            cancelEditing();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The press is left to the row as well (it may start a drag); a release counts as a click
// only when the pointer did not travel the drag distance meanwhile.
void ClickableDeviceHeader::mousePressEvent(QMouseEvent* event) {
    // Nothing is recorded while editing, so clicks on the header then cannot fire onTap.
    if (event->button() == Qt::LeftButton && !fields_.isEditing()) {
        pressed_ = true;
        pressPos_ = event->position().toPoint();
    }
    // Ignored so the press also reaches the parent row.
    event->ignore();
}

void ClickableDeviceHeader::mouseReleaseEvent(QMouseEvent* event) {
    // pressed_ is cleared on every release, so a later release without a new press cannot count as
    // a tap.
    const bool wasPressed = pressed_;
    pressed_ = false;
    const QPoint pos = event->position().toPoint();
    if (wasPressed && event->button() == Qt::LeftButton && rect().contains(pos) &&
        (pos - pressPos_).manhattanLength() < QApplication::startDragDistance()) {
        if (fields_.onTap) fields_.onTap();
        event->accept();
        return;
    }
    event->ignore();
}

void ClickableDeviceHeader::mouseDoubleClickEvent(QMouseEvent* event) {
    // Renaming starts only when the owner supports it and no edit is under way. pressed_ is
    // cleared so that the release which follows is not also taken as a tap.
    if (fields_.supportsRename && event->button() == Qt::LeftButton && !fields_.isEditing()) {
        pressed_ = false;
        beginRename();
        event->accept();
        return;
    }
    // Without renaming the second click is a click like the first.
    mousePressEvent(event);
}

DragHandleIcon::DragHandleIcon(QWidget* parent) : QWidget(parent) { setFixedSize(20, 20); }

// If the widget is destroyed while hovered, the cursor it pushed is popped, so the application's
// override-cursor stack stays balanced.
DragHandleIcon::~DragHandleIcon() {
    if (cursorPushed_) QGuiApplication::restoreOverrideCursor();
}

// cursorPushed_ pairs each push with exactly one pop, even when two enters or two leaves arrive in
// a row.
void DragHandleIcon::updateHover(bool hovering) {
    isHovering_ = hovering;
    if (hovering && !cursorPushed_) {
        QGuiApplication::setOverrideCursor(Qt::OpenHandCursor);
        cursorPushed_ = true;
    } else if (!hovering && cursorPushed_) {
        QGuiApplication::restoreOverrideCursor();
        cursorPushed_ = false;
    }
    update();
}

QColor DragHandleIcon::symbolColor() const {
    return isHovering_ ? SystemColors::primary(palette()) : SystemColors::secondary(palette());
}

void DragHandleIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The same square as a SymbolView at the default font, centred in the 20 x 20 box.
    const int side = symbolSide(kDefaultSymbolFont);
    QRectF target(0, 0, side, side);
    target.moveCenter(QRectF(rect()).center());
    SymbolImage::draw(painter, QStringLiteral("line.3.horizontal"), target, symbolColor());
}

void DragHandleIcon::enterEvent(QEnterEvent*) { updateHover(true); }
void DragHandleIcon::leaveEvent(QEvent*) { updateHover(false); }

RowTrailingIcons::RowTrailingIcons(QWidget* parent)
    : QWidget(parent), slot_(new QWidget(this)), handle_(new DragHandleIcon(this)) {
    // 40 x 20 holds the 20 x 20 slot and the 20 x 20 handle with no spacing between them.
    setFixedSize(40, 20);
    slot_->setFixedSize(20, 20);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(slot_);
    layout->addWidget(handle_);
}

// Walks only the slot's direct children; the match is stretched to fill the slot and shown, and
// every other child is hidden. A widget that is not a child of the slot is still stored as
// current_, but nothing shows.
void RowTrailingIcons::setActionIcon(QWidget* icon) {
    current_ = icon;
    for (QWidget* child : slot_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child == icon) {
            child->setGeometry(QRect(QPoint(0, 0), slot_->size()));
            child->show();
        } else {
            child->hide();
        }
    }
}

// Each item carries its localization key as object name. Ignore appears only when a callback is
// given; Forget appears whenever the device is offline, and then does nothing if onForget is
// empty.
void addIgnoreAndForgetItems(QMenu* menu, const QColor& tint, const std::function<void()>& onIgnore, bool offline,
                             const std::function<void()>& onForget) {
    if (onIgnore) {
        QAction* ignore = menu->addAction(SymbolImage::icon(QStringLiteral("eye.slash"), tint),
                                          LocalizationManager::localizedString(QStringLiteral("ignore_device")));
        ignore->setObjectName(QStringLiteral("ignore_device"));
        // The menu is the connection's context, so the connection ends with the menu; the callback
        // is captured by value.
        QObject::connect(ignore, &QAction::triggered, menu, [onIgnore] { onIgnore(); });
    }
    if (offline) {
        QAction* forget = menu->addAction(SymbolImage::icon(QStringLiteral("trash"), tint),
                                          LocalizationManager::localizedString(QStringLiteral("forget_offline_device")));
        forget->setObjectName(QStringLiteral("forget_offline_device"));
        QObject::connect(forget, &QAction::triggered, menu, [onForget] {
            if (onForget) onForget();
        });
    }
}
