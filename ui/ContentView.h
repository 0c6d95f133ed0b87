#pragma once
#include <QObject>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/AggregateDeviceConfig.h"
#include "engine/AudioDevice.h"
#include "engine/Clock.h"
#include "engine/Registration.h"
#include "engine/SavedDevice.h"
#include "ui/Binding.h"
#include "ui/DeviceTab.h"
#include "ui/PopoverHost.h"

class AggregateDeviceManager;
class Analytics;
class AudioManager;
class InProcessNotificationCenter;
class MainQueue;
class UserDefaults;

// The popover's root: the state every piece of the popover is drawn from, and every action
// the user can take on the device lists. It draws nothing; the root widget observes the
// change signals and calls the operations. Everything here runs on the main thread.
//
// What this object already wires up itself, for its whole life (the root widget must not
// wire these again):
// - a change of devicesReloadedAt runs loadDevices();
// - the in-process notification "DevicesCleaned" runs loadDevices();
// - the in-process notification "createMultiDevice" runs handleCreateMultiDeviceNotification();
// - the three audio listeners (device list, default input, default output), registered at the
//   first setUpOnAppear() and kept until this object is destroyed.
// What the root widget does:
// - call setUpOnAppear() each time the popover is shown;
// - on newlyCreatedAggregateUIDChanged, call scrollToNewAggregate() with the new value and a
//   function that scrolls its list;
// - on selectedTabChanged, scroll the list to its top;
// - bind its pieces to the fields below (getters, setters for two-way bindings, signals) and
//   hand the operations to the rows as callbacks.
//
// Operations that take an AudioDevice take it by value on purpose: a row may pass an element
// of the very list the operation replaces.
class ContentView : public QObject {
    Q_OBJECT

public:
    ContentView(AudioManager& audio, AggregateDeviceManager& aggregates, UserDefaults& defaults, Analytics& analytics,
                InProcessNotificationCenter& notifications, MainQueue& mainQueue, Clock& clock,
                PopoverHost host = {}, QObject* parent = nullptr);
    // The same, with the user defaults, analytics, main queue and clock that `audio` uses.
    ContentView(AudioManager& audio, AggregateDeviceManager& aggregates, InProcessNotificationCenter& notifications,
                PopoverHost host = {}, QObject* parent = nullptr);
    ~ContentView() override;

    static constexpr const char* createMultiDeviceNotification = "createMultiDevice";
    static constexpr const char* devicesCleanedNotification = "DevicesCleaned";

    // ---- Fields. Each setter emits its signal only when the value changes; the lists and
    // devicesReloadedAt signal on every assignment.
    const std::vector<AudioDevice>& inputDevices() const { return inputDevices_; }
    const std::vector<AudioDevice>& outputDevices() const { return outputDevices_; }
    const std::vector<SavedDevice>& ignoredInputDevices() const { return ignoredInputDevices_; }
    const std::vector<SavedDevice>& ignoredOutputDevices() const { return ignoredOutputDevices_; }
    std::optional<AudioObjectID> currentInputDeviceID() const { return currentInputDeviceID_; }
    std::optional<AudioObjectID> currentOutputDeviceID() const { return currentOutputDeviceID_; }
    bool forceInputEnabled() const { return forceInputEnabled_; }
    bool forceOutputEnabled() const { return forceOutputEnabled_; }
    std::optional<TimePoint> devicesReloadedAt() const { return devicesReloadedAt_; }
    bool showingHelp() const { return showingHelp_; }
    bool isCreatingInputAggregate() const { return isCreatingInputAggregate_; }
    bool isCreatingOutputAggregate() const { return isCreatingOutputAggregate_; }
    const std::optional<std::string>& newlyCreatedAggregateUID() const { return newlyCreatedAggregateUID_; }
    DeviceTab selectedTab() const { return selectedTab_; }
    // What the application that shows the popover offers its views.
    const PopoverHost& host() const { return host_; }

    // Two-way bindings: the tab bar, the top bar, the bottom bar's switches (which then call
    // toggleForceInput/Output) and the new-aggregate row's cancel write these.
    void setSelectedTab(DeviceTab tab);
    void setShowingHelp(bool showing);
    void setForceInputEnabled(bool enabled);
    void setForceOutputEnabled(bool enabled);
    void setCreatingInputAggregate(bool creating);
    void setCreatingOutputAggregate(bool creating);

    // The same fields picked by direction, for pieces that show one direction at a time.
    const std::vector<AudioDevice>& devices(DeviceTab tab) const;
    const std::vector<SavedDevice>& ignoredDevices(DeviceTab tab) const;
    std::optional<AudioObjectID> currentDeviceID(DeviceTab tab) const;
    bool forceEnabled(DeviceTab tab) const;
    void setForceEnabled(DeviceTab tab, bool enabled);
    bool isCreatingAggregate(DeviceTab tab) const;
    void setCreatingAggregate(DeviceTab tab, bool creating);

    // Two-way bindings to those fields for the views that take a Binding; they write
    // through the setters above, so the change signals fire. Valid while this object lives.
    Binding<DeviceTab> selectedTabBinding();
    Binding<bool> showingHelpBinding();
    Binding<bool> forceEnabledBinding(DeviceTab tab);
    Binding<bool> isCreatingAggregateBinding(DeviceTab tab);

    // ---- State and list merge

    // Each time the popover is shown: reload, make sure the audio listeners are registered,
    // log "app_opened".
    void setUpOnAppear();
    // Stamps devicesReloadedAt with the current time (which reloads the lists).
    void markDevicesChanged();
    // Re-reads the defaults, the stored and ignored lists, the present devices and the
    // aggregate configurations, rebuilds both shown lists and writes them back as the
    // stored priority lists.
    void loadDevices();
    // The merge: stored entries in stored order (present, else offline), then present devices
    // not yet listed, then configurations of this direction with neither device nor entry.
    static std::vector<AudioDevice> buildOrderedDeviceList(const std::vector<SavedDevice>& stored,
                                                           const std::vector<AudioDevice>& present,
                                                           const std::string& direction,
                                                           const std::vector<AggregateDeviceConfig>& configs);
    // Opens the new-aggregate row of the shown direction.
    void handleCreateMultiDeviceNotification();

    // Scrolls, animated, so that the list element with the given identity is centred. It may
    // be called after the list is gone, so it must guard itself (e.g. hold a QPointer).
    using ScrollToCentre = std::function<void(const std::string& identity)>;
    // With a UID: scrolls to it 0.2 s later (through the main queue). Without: nothing.
    void scrollToNewAggregate(const std::optional<std::string>& newValue, ScrollToCentre scroll);

    // The row entry stored for a shown row (the write-back and the ignore mapping).
    static SavedDevice savedDeviceFor(const AudioDevice& device);

    // ---- Device list actions (input and output twins)

    // Moves the rows at `sources` to just before the row that stood at `destination`;
    // destination == row count means the end. Offsets outside the list are ignored.
    void moveInputDevices(const std::set<int>& sources, int destination);
    void moveOutputDevices(const std::set<int>& sources, int destination);
    // A hand-made choice: switches automatic switching off for the direction first.
    void selectInputDevice(AudioObjectID id);
    void selectOutputDevice(AudioObjectID id);
    bool isInputDeviceActive(std::optional<AudioObjectID> id) const;
    bool isOutputDeviceActive(std::optional<AudioObjectID> id) const;
    // Forgets the first row with the device's UID (an offline device).
    void deleteInputDevice(AudioDevice device);
    void deleteOutputDevice(AudioDevice device);
    void moveInputDeviceToTop(AudioDevice device);
    void moveOutputDeviceToTop(AudioDevice device);
    void ignoreInputDevice(AudioDevice device);
    void ignoreOutputDevice(AudioDevice device);
    void unignoreInputDevice(const std::string& uid);
    void unignoreOutputDevice(const std::string& uid);
    // Run by the bottom bar's switch with its new value.
    void toggleForceInput(bool enabled);
    void toggleForceOutput(bool enabled);
    // The empty-area menu's item: opens the new-aggregate row of the shown direction.
    void startMultiDeviceFromContextMenu();

    // The twins picked by direction.
    void moveDevices(DeviceTab tab, const std::set<int>& sources, int destination);
    void selectDevice(DeviceTab tab, AudioObjectID id);
    bool isDeviceActive(DeviceTab tab, std::optional<AudioObjectID> id) const;
    void deleteDevice(DeviceTab tab, AudioDevice device);
    void moveDeviceToTop(DeviceTab tab, AudioDevice device);
    void ignoreDevice(DeviceTab tab, AudioDevice device);
    void unignoreDevice(DeviceTab tab, const std::string& uid);
    void toggleForce(DeviceTab tab, bool enabled);

    // ---- Aggregate actions. `direction` is "input" or "output".

    void handleCreateAggregate(std::string name, std::string direction, std::vector<std::string> memberUIDs);
    void handleUpdateAggregateSubDevices(AudioDevice device, std::vector<std::string> memberUIDs);
    void handleRenameAggregate(AudioDevice device, std::string newName);
    void handleDeleteAggregate(AudioDevice device);
    // Makes "<first> + <second>" with the first device as main member.
    void handleMergeDevices(AudioDevice first, AudioDevice second, std::string direction);

    // The pause between destroying an aggregate device and creating it again. Blocks the
    // main thread; tests replace it.
    std::function<void(double seconds)> sleepMainThread;

signals:
    void inputDevicesChanged();
    void outputDevicesChanged();
    void ignoredInputDevicesChanged();
    void ignoredOutputDevicesChanged();
    void currentInputDeviceIDChanged();
    void currentOutputDeviceIDChanged();
    void forceInputEnabledChanged();
    void forceOutputEnabledChanged();
    void devicesReloadedAtChanged();
    void showingHelpChanged();
    void isCreatingInputAggregateChanged();
    void isCreatingOutputAggregateChanged();
    void newlyCreatedAggregateUIDChanged();
    void selectedTabChanged();

private:
    void setDevices(DeviceTab tab, std::vector<AudioDevice> devices);
    void setIgnoredDevices(DeviceTab tab, std::vector<SavedDevice> devices);
    void setCurrentDeviceID(DeviceTab tab, std::optional<AudioObjectID> id);
    void setNewlyCreatedAggregateUID(std::optional<std::string> uid);
    void storeShownList(DeviceTab tab);
    void rereadDefault(DeviceTab tab);
    void recreateAggregate(const AggregateDeviceConfig& config);
    void registerAudioListeners();

    AudioManager& audio_;
    AggregateDeviceManager& aggregates_;
    UserDefaults& defaults_;
    Analytics& analytics_;
    InProcessNotificationCenter& notifications_;
    MainQueue& mainQueue_;
    Clock& clock_;

    std::vector<AudioDevice> inputDevices_;
    std::vector<AudioDevice> outputDevices_;
    std::vector<SavedDevice> ignoredInputDevices_;
    std::vector<SavedDevice> ignoredOutputDevices_;
    std::optional<AudioObjectID> currentInputDeviceID_;
    std::optional<AudioObjectID> currentOutputDeviceID_;
    bool forceInputEnabled_ = false;
    bool forceOutputEnabled_ = false;
    std::optional<TimePoint> devicesReloadedAt_;
    bool showingHelp_ = false;
    bool isCreatingInputAggregate_ = false;
    bool isCreatingOutputAggregate_ = false;
    std::optional<std::string> newlyCreatedAggregateUID_;
    DeviceTab selectedTab_ = DeviceTab::input;
    PopoverHost host_;

    Registration devicesListener_;
    Registration defaultOutputListener_;
    Registration defaultInputListener_;
    Registration devicesCleanedObserver_;
    Registration createMultiDeviceObserver_;
};
