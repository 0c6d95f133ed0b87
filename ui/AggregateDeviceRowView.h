/*
 * Declares the member-count capsule and the aggregate device row. The row receives the device, the
 * devices that may join it and every action callback in one Fields value. Accessors expose its
 * child widgets and its private UI flags, which persist across refreshes while fields_ is replaced
 * as a whole.
 */
#pragma once
#include <QLabel>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "HoverRow.h"
#include "InlineAlert.h"
#include "engine/AudioDevice.h"

class ClickableDeviceHeader;
class MemberChecklist;
class QMenu;

class RevealContainer;
class RowTrailingIcons;
class HoverSymbolButton;
class SymbolView;

// The member count on a capsule.
class MemberBadge : public QLabel {
    Q_OBJECT
public:
    explicit MemberBadge(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// The row of one of our own aggregate devices: header with rename, member badge, gear button
// opening the member checklist with rename and delete.
class AggregateDeviceRowView : public HoverRow {
    Q_OBJECT
public:
    // Everything the row shows and every action it can report. The callbacks the row calls itself
    // (onRename, onUpdateSubDevices, deleteAction, moveToTopAction) are checked for emptiness
    // before they are called.
    struct Fields {
        AudioDevice device;
        int64_t index = 0;
        bool isActive = false;
        std::vector<AudioDevice> availableDevices;
        std::function<void()> onTap;
        std::function<void()> deleteAction;
        std::function<void()> moveToTopAction;
        std::function<void(const std::vector<std::string>&)> onUpdateSubDevices;
        std::function<void(const std::string&)> onRename;
        // Applied on a show while hasAppliedInitialExpansion_ is still false, and never applied
        // again once it has been.
        bool initiallyExpanded = false;
        std::function<void()> onIgnore;  // empty when absent
    };

    explicit AggregateDeviceRowView(Fields fields, QWidget* parent = nullptr);
    void setFields(Fields fields);
    const Fields& fields() const { return fields_; }

    void toggleSubDevice(const std::string& uid, bool selected);
    void beginRename();
    void commitRename();
    // A menu built afresh from the row's current state; the caller owns it.
    QMenu* rowContextMenu(QWidget* parent = nullptr);
    void applyInitialExpansion();
    void toggleExpanded();

    bool isExpanded() const { return isExpanded_; }
    bool hasAppliedInitialExpansion() const { return hasAppliedInitialExpansion_; }
    bool isEditing() const { return isEditing_; }
    const QString& editedName() const { return editedName_; }
    bool showingDeleteConfirmation() const { return confirmation_ != nullptr; }
    InlineAlert* deleteConfirmation() const { return confirmation_; }
    int memberCount() const;

    ClickableDeviceHeader* header() const { return header_; }
    SymbolView* headerIcon() const { return icon_; }
    QLabel* badge() const { return badge_; }
    HoverSymbolButton* gearButton() const { return gear_; }
    HoverSymbolButton* renameButton() const { return rename_; }
    HoverSymbolButton* deleteButton() const { return delete_; }
    MemberChecklist* checklist() const { return checklist_; }
    RevealContainer* expandedPanel() const { return panel_; }
    RowTrailingIcons* trailing() const { return trailing_; }

    // The reveal duration used both when toggling and for the initial expansion.
    static constexpr int kToggleMilliseconds = 200;

protected:
    void contextMenuEvent(QContextMenuEvent*) override;
    void showEvent(QShowEvent*) override;
    void changeEvent(QEvent*) override;

private:
    void refresh();
    void showDeleteConfirmation();

    Fields fields_;
    bool isExpanded_ = false;
    bool hasAppliedInitialExpansion_ = false;
    // Written by the header through the bindings that refresh() sets up, as well as by
    // beginRename.
    bool isEditing_ = false;
    QString editedName_;
    // Becomes null when the alert is destroyed, which makes showingDeleteConfirmation false again.
    QPointer<InlineAlert> confirmation_;

    SymbolView* icon_;
    ClickableDeviceHeader* header_;
    MemberBadge* badge_;
    RowTrailingIcons* trailing_;
    HoverSymbolButton* gear_;
    MemberChecklist* checklist_;
    HoverSymbolButton* rename_;
    HoverSymbolButton* delete_;
    // Assigned in the constructor body once its content is built, not in the initializer list.
    RevealContainer* panel_;
};
