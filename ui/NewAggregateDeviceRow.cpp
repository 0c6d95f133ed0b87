/*
 * Builds the inline editor for a new aggregate device: a header with a badge, a name field and
 * save and cancel buttons, above a checklist of candidate member devices. NewAggregateDeviceRow
 * owns the chosen member UIDs. Each refresh recomputes the candidates and hands MemberChecklist a
 * selection test and a toggle callback, which edits the set and refreshes again. MemberChecklist
 * reuses SubDeviceCheckboxRow widgets matched by list key, so rows survive refreshes. Each row
 * shows only the selection it was given.
 */
#include "NewAggregateDeviceRow.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <map>

#include "SymbolViews.h"
#include "SystemColors.h"
#include "common/LocalizationManager.h"
#include "engine/AudioManager.h"

namespace {
QFont pixelFont(const QFont& base, int pixels) {
    QFont f = base;
    f.setPixelSize(pixels);
    return f;
}
void setTextColor(QWidget* w, const QColor& color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    w->setPalette(p);
}
// Unicode space separators and the tab; line breaks stay.
bool isTrimmedSpace(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }
}  // namespace

// Keeps the input order and drops every device whose UID starts with the aggregate prefix.
std::vector<AudioDevice> aggregateMemberCandidates(const std::vector<AudioDevice>& availableDevices) {
    std::vector<AudioDevice> out;
    for (const AudioDevice& d : availableDevices)
        if (!d.uid.starts_with(AudioManager::aggregateUIDPrefix)) out.push_back(d);
    return out;
}

SubDeviceCheckboxRow::SubDeviceCheckboxRow(AudioDevice device, bool isSelected, std::function<void(bool)> onToggle,
                                           QWidget* parent)
    : QWidget(parent), device_(std::move(device)), isSelected_(isSelected), onToggle_(std::move(onToggle)),
      box_(new QCheckBox(this)), icon_(new SymbolView(QString(), kDefaultSymbolFont, this)), name_(new ElidedLabel(this)),
      effect_(new QGraphicsOpacityEffect(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(8);
    layout->addWidget(box_);
    layout->addWidget(icon_);
    layout->addWidget(name_);
    layout->addStretch(1);
    icon_->setFixedSize(14, 14);
    name_->setFont(pixelFont(font(), 12));
    box_->setFocusPolicy(Qt::NoFocus);
    setGraphicsEffect(effect_);
    // `checked` is the state the click gave the box. The box is put back at once; the new state
    // appears only if the owner later calls setFields with it.
    connect(box_, &QCheckBox::clicked, this, [this](bool checked) {
        // The box keeps showing what it was given until its owner says otherwise.
        box_->setChecked(isSelected_);
        if (onToggle_) onToggle_(checked);
    });
    refresh();
}

void SubDeviceCheckboxRow::setFields(AudioDevice device, bool isSelected, std::function<void(bool)> onToggle) {
    device_ = std::move(device);
    isSelected_ = isSelected;
    onToggle_ = std::move(onToggle);
    refresh();
}

// Reports 1.0 whenever the effect is disabled, which refresh() does for every device that has an
// id.
qreal SubDeviceCheckboxRow::rowOpacity() const { return effect_->isEnabled() ? effect_->opacity() : 1.0; }

void SubDeviceCheckboxRow::refresh() {
    const QPalette& p = palette();
    // A device without an id is treated as offline: secondary text colour and half opacity.
    const bool offline = !device_.id.has_value();
    box_->setChecked(isSelected_);
    icon_->setImage(loadIconImage(device_.iconURL), QSize(14, 14));
    icon_->setSymbol(device_.ioType == "input" ? QStringLiteral("mic.fill") : QStringLiteral("speaker.wave.2"));
    icon_->setColor(SystemColors::secondary(p));
    name_->setName(QString::fromStdString(device_.name));
    setTextColor(name_, offline ? SystemColors::secondary(p) : SystemColors::primary(p));
    effect_->setOpacity(offline ? 0.5 : 1.0);
    // Online rows draw without the effect, so nothing is blended for them.
    effect_->setEnabled(offline);
}

void SubDeviceCheckboxRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Colours are read from the palette, so a palette change has to recompute them.
    if (event->type() == QEvent::PaletteChange) refresh();
}

MemberChecklist::MemberChecklist(QWidget* parent)
    : QWidget(parent), layout_(new QVBoxLayout(this)), empty_(new QLabel(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(4);
    empty_->setText(LocalizationManager::localizedString(QStringLiteral("no_devices_available")));
    empty_->setFont(pixelFont(font(), 12));
    empty_->setContentsMargins(0, 4, 0, 4);
    setTextColor(empty_, SystemColors::secondary(palette()));
    layout_->addWidget(empty_);
}

void MemberChecklist::setCandidates(const std::vector<AudioDevice>& candidates,
                                    const std::function<bool(const AudioDevice&)>& isSelected,
                                    const std::function<void(const AudioDevice&, bool)>& onToggle) {
    // A multimap keeps rows whose keys repeat. Each candidate takes one old row with its key; with
    // two old rows for "a" and one candidate "a", one row is reused and the other is removed
    // below.
    std::multimap<std::string, SubDeviceCheckboxRow*> old;
    for (SubDeviceCheckboxRow* row : rows_) old.emplace(row->device().listKey(), row);
    std::vector<SubDeviceCheckboxRow*> rows;
    for (const AudioDevice& candidate : candidates) {
        // The candidate is captured by value, so a reused row reports the device it now shows, not
        // the one it was built for.
        auto toggle = [onToggle, candidate](bool selected) {
            if (onToggle) onToggle(candidate, selected);
        };
        auto it = old.find(candidate.listKey());
        SubDeviceCheckboxRow* row;
        if (it != old.end()) {
            row = it->second;
            old.erase(it);
            row->setFields(candidate, isSelected(candidate), toggle);
        } else {
            row = new SubDeviceCheckboxRow(candidate, isSelected(candidate), toggle, this);
        }
        // Taking the row out and inserting it at its index puts rows in candidate order, ahead of
        // the empty label, which stays last.
        layout_->removeWidget(row);
        layout_->insertWidget(int(rows.size()), row);
        rows.push_back(row);
    }
    // Rows with no candidate are hidden at once and deleted later. This function can run from
    // inside a row's own click handler, through onToggle and refresh().
    for (auto& [key, row] : old) {
        layout_->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    rows_ = rows;
    empty_->setText(LocalizationManager::localizedString(QStringLiteral("no_devices_available")));
    // The empty label shows only when there are no candidates at all.
    empty_->setVisible(rows_.empty());
}

void MemberChecklist::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) setTextColor(empty_, SystemColors::secondary(palette()));
}

NewAggregateDeviceRow::NewAggregateDeviceRow(Fields fields, QWidget* parent)
    : QWidget(parent), fields_(std::move(fields)), nameField_(new QLineEdit(this)),
      save_(new HoverSymbolButton(QStringLiteral("checkmark.circle.fill"), kDefaultSymbolFont, this)),
      cancel_(new HoverSymbolButton(QStringLiteral("xmark.circle.fill"), kDefaultSymbolFont, this)),
      checklist_(new MemberChecklist(this)) {
    auto* badgeCircle = new QWidget(this);
    badgeCircle->setFixedSize(24, 24);
    badgeCircle->setObjectName(QStringLiteral("badge"));
    auto* badgeSymbol = new SymbolView(QStringLiteral("square.stack.3d.up"), 10, badgeCircle);
    badgeSymbol->setObjectName(QStringLiteral("badgeSymbol"));
    badgeSymbol->setGeometry(0, 0, 24, 24);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(8, 6, 8, 6);
    header->setSpacing(8);
    header->addWidget(badgeCircle);
    header->addWidget(nameField_, 1);
    header->addWidget(save_);
    header->addWidget(cancel_);

    nameField_->setFrame(false);
    nameField_->setAttribute(Qt::WA_MacShowFocusRect, false);
    nameField_->setPlaceholderText(LocalizationManager::localizedString(QStringLiteral("aggregate_name_placeholder")));
    QPalette fieldPalette = nameField_->palette();
    // A transparent base lets the row's tinted background show through the frameless field.
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    nameField_->setPalette(fieldPalette);
    // Each keystroke refreshes, so the save button follows canSave(); the checklist is rebuilt
    // each time as well.
    connect(nameField_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(nameField_, &QLineEdit::returnPressed, this, &NewAggregateDeviceRow::saveAggregate);
    connect(save_, &QAbstractButton::clicked, this, &NewAggregateDeviceRow::saveAggregate);
    connect(cancel_, &QAbstractButton::clicked, this, [this] {
        if (fields_.onCancel) fields_.onCancel();
    });

    auto* list = new QHBoxLayout;
    list->setContentsMargins(16, 0, 16, 8);
    list->addWidget(checklist_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addLayout(list);
    refresh();
}

void NewAggregateDeviceRow::setFields(Fields fields) {
    fields_ = std::move(fields);
    refresh();
}

// Only tabs and Unicode space separators are trimmed: "  \t" cannot be saved, " a " can, and so
// can "\n", since line breaks count as content.
bool NewAggregateDeviceRow::canSave() const {
    const QString text = nameField_->text();
    qsizetype begin = 0, end = text.size();
    while (begin < end && isTrimmedSpace(text[begin])) ++begin;
    while (end > begin && isTrimmedSpace(text[end - 1])) --end;
    return end > begin;
}

void NewAggregateDeviceRow::saveAggregate() {
    if (!canSave()) return;
    std::vector<std::string> members(selectedUIDs_.begin(), selectedUIDs_.end());
    // The name goes out untrimmed. Members come in the set's sorted order, without duplicates. The
    // row neither clears nor hides itself after saving.
    if (fields_.onSave) fields_.onSave(nameField_->text().toStdString(), members);
}

void NewAggregateDeviceRow::refresh() {
    const QPalette& p = palette();
    const bool saveable = canSave();
    save_->setEnabled(saveable);
    save_->setColor(saveable ? SystemColors::green(p) : SystemColors::gray(p));
    cancel_->setColor(SystemColors::red(p));
    // The badge symbol is found by the object name set in the constructor.
    if (auto* symbol = findChild<SymbolView*>(QStringLiteral("badgeSymbol"))) symbol->setColor(SystemColors::blue(p));
    checklist_->setCandidates(
        aggregateMemberCandidates(fields_.availableDevices),
        [this](const AudioDevice& d) { return selectedUIDs_.count(d.uid) > 0; },
        [this](const AudioDevice& d, bool selected) {
            if (selected)
                selectedUIDs_.insert(d.uid);
            else
                selectedUIDs_.erase(d.uid);
            // Refreshing after the set changes is what pushes the new selection back into the rows
            // through setFields.
            refresh();
        });
}

void NewAggregateDeviceRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor blue = SystemColors::blue(palette());
    painter.fillRect(rect(), SystemColors::withOpacity(blue, 0.1));
    // The badge widget draws only its symbol; its circle is painted here, behind it, at its
    // geometry. That geometry is in this row's coordinates because the badge is a direct child.
    if (auto* badge = findChild<QWidget*>(QStringLiteral("badge"))) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(SystemColors::withOpacity(blue, 0.3));
        painter.drawEllipse(QRectF(badge->geometry()));
    }
}

void NewAggregateDeviceRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each time the row comes on screen, not only when it is made.
    nameField_->setFocus(Qt::OtherFocusReason);
}

void NewAggregateDeviceRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Every colour comes from the palette, so a palette change reruns refresh().
    if (event->type() == QEvent::PaletteChange) refresh();
}
