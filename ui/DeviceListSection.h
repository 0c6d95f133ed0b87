#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Binding.h"
#include "IgnoredDevicesSection.h"
#include "NewAggregateDeviceRow.h"
#include "engine/AudioDevice.h"
#include "engine/SavedDevice.h"

class AggregateDeviceRowView;
class DeviceRowView;
class QVBoxLayout;

// The body of one direction's device list: its rows in priority order, which the user drags
// into a new order, then the new-aggregate editor while one is being made, then the ignored
// devices. It binds every row's actions to the row's device and changes nothing itself.
class DeviceListSection : public QWidget {
    Q_OBJECT
public:
    struct Fields {
        QString title;
        std::vector<AudioDevice> devices;
        std::vector<AudioDevice> availableDevices;
        Binding<bool> isCreatingAggregate = Binding<bool>::constant(false);
        std::function<void(const std::set<int>& sourcePositions, int destination)> moveAction;
        std::function<void(AudioObjectID)> onTap;
        std::function<bool(std::optional<AudioObjectID>)> isActive;
        std::function<void(const AudioDevice&)> deleteAction;
        std::function<void(const AudioDevice&)> moveToTopAction;
        std::function<void(const std::string& name, const std::vector<std::string>& memberUIDs)> onSaveAggregate;
        std::function<void(const AudioDevice&, const std::vector<std::string>& memberUIDs)> onUpdateAggregateSubDevices;
        std::function<void(const AudioDevice&, const std::string& newName)> onRenameAggregate;
        std::function<void(const AudioDevice&)> onDeleteAggregate;
        std::function<void(const AudioDevice& first, const AudioDevice& second)> onMergeDevices;
        std::optional<std::string> newlyCreatedAggregateUID;
        std::vector<SavedDevice> ignoredDevices;
        std::function<void(const AudioDevice&)> onIgnoreDevice;     // empty when absent
        std::function<void(const std::string& uid)> onUnignoreDevice;  // empty when absent
    };

    explicit DeviceListSection(Fields fields, QWidget* parent = nullptr);
    // Re-evaluates the section: rows are matched by list key and keep their own state.
    void setFields(Fields fields);
    const Fields& fields() const { return fields_; }

    QString sectionIOType() const;
    // A new row for one entry, its actions bound to that entry.
    QWidget* deviceRow(int position, const AudioDevice& device);

    static std::optional<QString> deviceIconName(const QString& name, const QString& manufacturer);
    static QString inputIconName(const QString& name, const QString& manufacturer, std::optional<uint32_t> transportType);
    static QString outputIconName(const QString& name, const QString& manufacturer, std::optional<uint32_t> transportType);

    bool isIgnoredExpanded() const { return isIgnoredExpanded_; }

    // The shown rows of `devices`, in order (DeviceRowView or AggregateDeviceRowView).
    const std::vector<QWidget*>& rows() const { return rows_; }
    NewAggregateDeviceRow* editorRow() const { return editor_; }
    IgnoredDevicesSection* ignoredSection() const { return ignored_; }
    // The element with an explicit identity: an aggregate row by its UID, the editor row by
    // "new-aggregate-<direction>"; device rows by their list key.
    QWidget* viewWithIdentity(const QString& identity) const;

    bool isDragging() const { return dragging_; }
    // Where a drop at `y` (section coordinates) would put the dragged rows.
    int destinationForY(int y) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void bindDeviceRow(DeviceRowView* row, int position, const AudioDevice& device);
    void bindAggregateRow(AggregateDeviceRowView* row, int position, const AudioDevice& device);
    void updateDropIndicator(int destination);
    void endDrag(bool drop, int y);
    void autoScroll(QPoint globalPos);
    // Where the pressed row stands now; -1 when it has left the list.
    int pressedPosition() const;

    Fields fields_;
    bool isIgnoredExpanded_ = false;
    QVBoxLayout* layout_;
    std::vector<QWidget*> rows_;
    std::vector<std::string> rowKeys_;
    QPointer<NewAggregateDeviceRow> editor_;
    QPointer<IgnoredDevicesSection> ignored_;
    QWidget* dropIndicator_;
    QPointer<QWidget> dragImage_;
    int grabOffset_ = 0;

    // The pressed row by its key, so that a reload during the drag moves that entry.
    std::optional<std::string> pressedKey_;
    QPoint pressPos_;
    bool dragging_ = false;
};
