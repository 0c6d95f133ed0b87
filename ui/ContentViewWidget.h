#pragma once
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "DeviceTab.h"
#include "TopBarView.h"

class Analytics;
class AudioManager;
class BottomBarView;
class ContentView;
class DeviceTabBar;
class EmptyListContextMenu;
struct PopoverHost;
class QScrollArea;
class QVBoxLayout;
class VolumeSliderView;

// The popover's root: top bar, tabs, volume slider, the shown direction's list with the
// empty area below it, and the bottom bar, all drawn from the root state (ContentView) and
// rebuilt from it whenever a field changes.
class ContentViewWidget : public QWidget {
    Q_OBJECT
public:
    struct Services {
        AudioManager* audio = nullptr;   // the volume slider's device service
        Analytics* analytics = nullptr;  // the tab bar's events
        TopBarView::Services topBar;
    };
    // Makes the list section of one direction; the root gives it the identity "list-top".
    using ListSectionFactory = std::function<QWidget*(ContentView& state, DeviceTab tab, QWidget* parent)>;

    ContentViewWidget(ContentView& state, Services services, QWidget* parent = nullptr);
    ~ContentViewWidget() override;

    // The root view the shell's popover hosts, on the process's shared engine instances.
    static QWidget* makeRootView(const PopoverHost& host);

    ContentView& state() const { return state_; }
    TopBarView* topBar() const { return topBar_; }
    DeviceTabBar* tabBar() const { return tabBar_; }
    // Absent while the shown direction has no default device.
    VolumeSliderView* volumeSlider() const { return slider_; }
    QWidget* listSection() const { return section_; }
    EmptyListContextMenu* emptyArea() const { return emptyArea_; }
    BottomBarView* bottomBar() const { return bottomBar_; }
    QScrollArea* list() const { return list_; }

    static constexpr int kMinimumWidth = 340;
    static constexpr int kMinimumHeight = 400;
    static constexpr int kEmptyAreaHeight = 60;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // A new slider when its identity changed; otherwise the same one stays.
    void updateVolumeSlider();
    // The other direction's section, made afresh, with the list scrolled to its top.
    void replaceListSection();
    void scrollToCentre(const std::string& identity);

    ContentView& state_;
    Services services_;
    TopBarView* topBar_ = nullptr;
    DeviceTabBar* tabBar_ = nullptr;
    QVBoxLayout* sliderSlot_ = nullptr;
    VolumeSliderView* slider_ = nullptr;
    QString sliderIdentity_;
    QScrollArea* list_ = nullptr;
    QVBoxLayout* listRows_ = nullptr;
    QWidget* section_ = nullptr;
    DeviceTab sectionTab_ = DeviceTab::input;
    EmptyListContextMenu* emptyArea_ = nullptr;
    BottomBarView* bottomBar_ = nullptr;
};
