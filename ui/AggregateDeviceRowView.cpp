/*
 * Builds and drives the list row for one aggregate device. The top line holds an icon header, a
 * member-count capsule and trailing icons. Below it a panel slides open with a member checklist
 * and rename and delete buttons. refresh() rewrites every child from the Fields value and from the
 * row's own flags (expanded, editing, edited name), and it runs again after each state change,
 * hover change and palette change. User actions never write fields_: they go out through its
 * callbacks, and the row shows their result only when new Fields arrive through setFields.
 */
#include "AggregateDeviceRowView.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "NewAggregateDeviceRow.h"
#include "RevealContainer.h"
#include "RowComponents.h"
#include "SymbolViews.h"
#include "SystemColors.h"
#include "common/LocalizationManager.h"
#include "common/SymbolImage.h"

namespace {
// Looks up the localized text for a Latin-1 key.
QString tr_(const char* key) { return LocalizationManager::localizedString(QString::fromLatin1(key)); }
// Works on a copy of the base font, so the widget's own font is left as it was.
QFont pixelFont(const QFont& base, int pixels, QFont::Weight weight = QFont::Normal) {
    QFont f = base;
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}
// Only space and tab count as blank for commitRename; a newline or other whitespace makes a name
// non-blank.
bool isSpaceOrTab(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }
}  // namespace

MemberBadge::MemberBadge(QWidget* parent) : QLabel(parent) {
    setFont(pixelFont(font(), 10, QFont::Medium));
    setContentsMargins(6, 2, 6, 2);
    setAlignment(Qt::AlignCenter);
    // Clicks and hovers pass through the capsule to the row beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MemberBadge::paintEvent(QPaintEvent* event) {
    {
        // The painter sits in its own scope so it is finished before QLabel::paintEvent opens a
        // painter on the same widget to draw the text over the capsule.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(SystemColors::withOpacity(SystemColors::secondary(palette()), 0.2));
        const QRectF r = QRectF(rect());
        // A radius of half the height makes fully round ends. For example, a badge 18 high gets a
        // radius of 9.
        painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    QLabel::paintEvent(event);
}

// gear_ is parented to the trailing icons' action slot. The checklist and the rename and delete
// buttons are created without a parent and are adopted when their layouts are installed.
AggregateDeviceRowView::AggregateDeviceRowView(Fields fields, QWidget* parent)
    : HoverRow(0.05, parent), fields_(std::move(fields)),
      icon_(new SymbolView(QStringLiteral("square.stack.3d.up"), 10)), header_(new ClickableDeviceHeader(icon_, this)),
      badge_(new MemberBadge(this)), trailing_(new RowTrailingIcons(this)),
      gear_(new HoverSymbolButton(QStringLiteral("gearshape.circle"), 14, trailing_->actionSlot())),
      checklist_(new MemberChecklist), rename_(new HoverSymbolButton(QStringLiteral("pencil"), 12)),
      delete_(new HoverSymbolButton(QStringLiteral("trash"), 12)) {
    icon_->setFixedSize(16, 16);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(8, 6, 8, 6);
    line->setSpacing(8);
    line->addWidget(header_);
    line->addWidget(badge_);
    line->addStretch(1);
    line->addWidget(trailing_);
    // Hands the gear button to the trailing area so it shows in the action position.
    trailing_->setActionIcon(gear_);

    auto* panelContent = new QWidget;
    auto* panelLayout = new QVBoxLayout(panelContent);
    panelLayout->setContentsMargins(16, 0, 16, 8);
    panelLayout->setSpacing(4);
    panelLayout->addWidget(checklist_);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("color: rgba(128,128,128,90);"));
    auto* dividerHolder = new QVBoxLayout;
    dividerHolder->setContentsMargins(0, 4, 0, 4);
    dividerHolder->addWidget(divider);
    panelLayout->addLayout(dividerHolder);
    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 4);
    actions->setSpacing(16);
    rename_->setText(tr_("rename_action"));
    delete_->setText(tr_("delete_action"));
    actions->addWidget(rename_);
    actions->addWidget(delete_);
    actions->addStretch(1);
    panelLayout->addLayout(actions);
    // The panel content is wrapped in a RevealContainer, which shows or hides it with an animation
    // in toggleExpanded and applyInitialExpansion.
    panel_ = new RevealContainer(panelContent, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(line);
    layout->addWidget(panel_);

    // Hover state only changes colours, so each hover change reruns refresh to recolour the three
    // buttons.
    gear_->onHoverChanged = [this](bool) { refresh(); };
    rename_->onHoverChanged = [this](bool) { refresh(); };
    delete_->onHoverChanged = [this](bool) { refresh(); };
    connect(gear_, &QAbstractButton::clicked, this, &AggregateDeviceRowView::toggleExpanded);
    connect(rename_, &QAbstractButton::clicked, this, &AggregateDeviceRowView::beginRename);
    connect(delete_, &QAbstractButton::clicked, this, &AggregateDeviceRowView::showDeleteConfirmation);
    // Gives every child its first content before the row is shown.
    refresh();
}

// Replaces all data and callbacks at once. The expanded, editing and confirmation state stays as
// it was.
void AggregateDeviceRowView::setFields(Fields fields) {
    fields_ = std::move(fields);
    refresh();
}

// A device without an aggregate configuration counts as having zero members.
int AggregateDeviceRowView::memberCount() const {
    return fields_.device.aggregateConfig ? int(fields_.device.aggregateConfig->subDeviceUIDs.size()) : 0;
}

void AggregateDeviceRowView::refresh() {
    const QPalette& p = palette();
    const AudioDevice& device = fields_.device;
    // A device whose id is zero or empty is drawn at half opacity.
    setRowOpacity(device.id ? 1.0 : 0.5);

    icon_->setColor(fields_.isActive ? SystemColors::white() : SystemColors::primary(p));
    ClickableDeviceHeader::Fields h;
    h.name = QString::fromStdString(device.name);
    h.isActive = fields_.isActive;
    h.onTap = fields_.onTap;
    h.supportsRename = true;
    // These bindings let the header read and write the row's editing flag and edited text
    // directly. A header edit therefore changes isEditing_ and editedName_ without going through
    // setFields.
    h.isEditing = Binding<bool>{[this] { return isEditing_; }, [this](bool v) { isEditing_ = v; }};
    h.editedName = Binding<QString>{[this] { return editedName_; }, [this](QString v) { editedName_ = std::move(v); }};
    // Ending the edit in the header runs commitRename, which decides whether to report the new
    // name.
    h.onFinishEditing = [this] { commitRename(); };
    header_->setFields(std::move(h));

    badge_->setText(QString::number(memberCount()));
    QPalette bp = badge_->palette();
    bp.setColor(QPalette::WindowText, SystemColors::secondary(p));
    badge_->setPalette(bp);

    gear_->setSymbol(isExpanded_ ? QStringLiteral("gearshape.circle.fill") : QStringLiteral("gearshape.circle"));
    gear_->setColor(gear_->isHovering() ? SystemColors::primary(p) : SystemColors::secondary(p));
    rename_->setColor(rename_->isHovering() ? SystemColors::primary(p) : SystemColors::secondary(p));
    delete_->setColor(delete_->isHovering() ? SystemColors::red(p) : SystemColors::secondary(p));

    // The member list is copied and then captured by value, so the checklist's predicate stays
    // valid after fields_ is replaced.
    const std::vector<std::string> members =
        device.aggregateConfig ? device.aggregateConfig->subDeviceUIDs : std::vector<std::string>{};
    // The candidates are worked out from the available devices on every refresh. Each tick of a
    // checkbox goes to toggleSubDevice.
    checklist_->setCandidates(
        aggregateMemberCandidates(fields_.availableDevices),
        [members](const AudioDevice& d) { return std::find(members.begin(), members.end(), d.uid) != members.end(); },
        [this](const AudioDevice& d, bool selected) { toggleSubDevice(d.uid, selected); });
}

// Flips the panel with a 200 ms animation and swaps the gear to its filled symbol while the panel
// is open.
void AggregateDeviceRowView::toggleExpanded() {
    isExpanded_ = !isExpanded_;
    panel_->setRevealed(isExpanded_, kToggleMilliseconds);
    refresh();
}

// Reports the new member list without storing it. For example, members [a,b] with c ticked on
// gives [a,b,c], and b ticked off gives [a]. Ticking a member that is already listed reports the
// same list unchanged.
void AggregateDeviceRowView::toggleSubDevice(const std::string& uid, bool selected) {
    std::vector<std::string> members =
        fields_.device.aggregateConfig ? fields_.device.aggregateConfig->subDeviceUIDs : std::vector<std::string>{};
    if (selected) {
        if (std::find(members.begin(), members.end(), uid) == members.end()) members.push_back(uid);
    } else {
        members.erase(std::remove(members.begin(), members.end(), uid), members.end());
    }
    if (fields_.onUpdateSubDevices) fields_.onUpdateSubDevices(members);
}

// Seeds the edit field with the current name, so editing starts from the existing text.
void AggregateDeviceRowView::beginRename() {
    editedName_ = QString::fromStdString(fields_.device.name);
    isEditing_ = true;
    refresh();
}

// The trimmed bounds are used only to reject a blank name. For example, "  \t" moves begin up to
// end and returns without reporting anything.
void AggregateDeviceRowView::commitRename() {
    qsizetype begin = 0, end = editedName_.size();
    while (begin < end && isSpaceOrTab(editedName_[begin])) ++begin;
    while (end > begin && isSpaceOrTab(editedName_[end - 1])) --end;
    if (end == begin) return;
    const std::string edited = editedName_.toStdString();
    // A name identical to the current one is not reported, so an edit that was opened and closed
    // unchanged causes no rename.
    if (edited == fields_.device.name) return;
    if (fields_.onRename) fields_.onRename(edited);
}

// The menu parent is the one passed in, so the caller decides the menu's lifetime.
QMenu* AggregateDeviceRowView::rowContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    const QColor tint = SystemColors::primary(palette());
    QAction* top = menu->addAction(SymbolImage::icon(QStringLiteral("arrow.up.to.line"), tint), tr_("move_to_top"));
    top->setObjectName(QStringLiteral("move_to_top"));
    // The callback is copied when the menu is built, so a later setFields does not change what
    // this menu item runs.
    connect(top, &QAction::triggered, this, [action = fields_.moveToTopAction] {
        if (action) action();
    });
    // The shared ignore and forget items receive the ignore callback, whether the device lacks an
    // id, and the delete callback.
    addIgnoreAndForgetItems(menu, tint, fields_.onIgnore, !fields_.device.id, fields_.deleteAction);
    return menu;
}

void AggregateDeviceRowView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = rowContextMenu(this);
    // The popup does not block, so the menu deletes itself once it closes instead of being freed
    // here.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

void AggregateDeviceRowView::showDeleteConfirmation() {
    // The QPointer becomes null when the alert is destroyed, so only one confirmation can be open
    // at a time.
    if (confirmation_) return;
    auto* alert = new InlineAlert(this, tr_("delete_aggregate_confirm_title"),
                                  LocalizationManager::localizedString(QStringLiteral("delete_aggregate_confirm_message"),
                                                                       QString::fromStdString(fields_.device.name)));
    alert->addButton(tr_("cancel"), InlineAlert::Role::cancel)->setObjectName(QStringLiteral("cancel"));
    QPushButton* destroy = alert->addButton(tr_("delete_action"), InlineAlert::Role::destructive);
    destroy->setObjectName(QStringLiteral("delete_action"));
    // The callback is taken by value: deleting may remove this row.
    connect(destroy, &QAbstractButton::clicked, alert, [action = fields_.deleteAction] {
        if (action) action();
    });
    // Remembered so that showingDeleteConfirmation and deleteConfirmation can report the open
    // alert.
    confirmation_ = alert;
    alert->open();
}

void AggregateDeviceRowView::applyInitialExpansion() {
    // This runs on every show, but it acts at most once, and only while initiallyExpanded is set.
    if (!fields_.initiallyExpanded || hasAppliedInitialExpansion_) return;
    hasAppliedInitialExpansion_ = true;
    isExpanded_ = true;
    panel_->setRevealed(true, kToggleMilliseconds);
    refresh();
}

// The first show is the earliest point where the reveal animation can run.
void AggregateDeviceRowView::showEvent(QShowEvent* event) {
    HoverRow::showEvent(event);
    applyInitialExpansion();
}

// Colours are taken from the palette when refresh runs, so a palette change has to rerun it.
void AggregateDeviceRowView::changeEvent(QEvent* event) {
    HoverRow::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) refresh();
}
