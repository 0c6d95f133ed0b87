#pragma once
#include <QImage>
#include <QString>
#include <functional>
#include <vector>

#include "HoverRow.h"
#include "engine/AudioDevice.h"

class AudioVisualizerView;
class ClickableDeviceHeader;
class HoverSymbolButton;
class QMenu;
class RowTrailingIcons;
class SymbolView;

// One row of a device list for a device that is not one of our aggregates: icon and name,
// the trailing action (trash of an offline row, level toggle of the active input), the drag
// handle, the level bar under the active input, and the context menu.
class DeviceRowView : public HoverRow {
    Q_OBJECT
public:
    struct Fields {
        AudioDevice device;
        int64_t index = 0;
        bool isActive = false;
        std::function<void()> onTap;
        std::function<void()> deleteAction;
        std::function<void()> moveToTopAction;
        QString iconName;
        std::vector<AudioDevice> availableDevices;
        std::function<void(const AudioDevice&)> onMergeWith;
        std::function<void()> onIgnore;  // empty when absent
    };

    explicit DeviceRowView(Fields fields, QWidget* parent = nullptr);
    void setFields(Fields fields);
    const Fields& fields() const { return fields_; }

    void toggleVisualizer();
    void stopVisualizerWhenInactive(bool isActive);
    // A menu built afresh from the row's current state; the caller owns it.
    QMenu* rowContextMenu(QWidget* parent = nullptr);
    bool isMergeCandidate(const AudioDevice& candidate) const;

    bool showingVisualizer() const { return showingVisualizer_; }
    bool isHoveringDelete() const;
    bool isHoveringVisualizer() const;
    bool isOffline() const { return !fields_.device.id.has_value(); }
    // Whether the level bar is part of the row now.
    bool showsLevelBar() const;

    ClickableDeviceHeader* header() const { return header_; }
    SymbolView* deviceIcon() const { return icon_; }
    RowTrailingIcons* trailing() const { return trailing_; }
    HoverSymbolButton* trashButton() const { return trash_; }
    HoverSymbolButton* levelToggle() const { return levelToggle_; }
    QWidget* levelBarArea() const { return levelArea_; }
    AudioVisualizerView* levelBar() const { return levelBar_; }

protected:
    void contextMenuEvent(QContextMenuEvent*) override;
    void changeEvent(QEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void refresh();

    Fields fields_;
    bool showingVisualizer_ = false;

    SymbolView* icon_;
    ClickableDeviceHeader* header_;
    RowTrailingIcons* trailing_;
    HoverSymbolButton* trash_;
    HoverSymbolButton* levelToggle_;
    QWidget* levelArea_;
    AudioVisualizerView* levelBar_ = nullptr;
};
