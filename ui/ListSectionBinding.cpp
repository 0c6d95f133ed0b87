/*
 * Binds a DeviceListSection to the ContentView state of one direction, input or output.
 * listSectionFields takes a snapshot of the view's lists and flags for the tab. It wraps each view
 * action in a lambda bound to the view and to the tab or direction, so the section calls back
 * without knowing either. makeListSection builds a section from such a snapshot. On each of the
 * view's change signals for that direction, it takes a fresh snapshot and hands it to setFields.
 * Several signals in one event-loop turn cause only one rebuild.
 */
#include "ListSectionBinding.h"

#include <QPointer>
#include <QTimer>

#include "common/LocalizationManager.h"
#include "ui/ContentView.h"

DeviceListSection::Fields listSectionFields(ContentView& view, DeviceTab tab) {
    const bool input = tab == DeviceTab::input;
    DeviceListSection::Fields f;
    f.title = LocalizationManager::localizedString(input ? QStringLiteral("input_devices")
                                                         : QStringLiteral("output_devices"));
    f.devices = view.devices(tab);
    // At build time the available list is the same snapshot as the shown devices.
    f.availableDevices = f.devices;
    f.isCreatingAggregate = view.isCreatingAggregateBinding(tab);
    // Every lambda captures the view by reference, so none may be called once the view is gone.
    f.moveAction = [&view, tab](const std::set<int>& sources, int destination) {
        view.moveDevices(tab, sources, destination);
    };
    f.onTap = [&view, tab](AudioObjectID id) { view.selectDevice(tab, id); };
    f.isActive = [&view, tab](std::optional<AudioObjectID> id) { return view.isDeviceActive(tab, id); };
    f.deleteAction = [&view, tab](const AudioDevice& d) { view.deleteDevice(tab, d); };
    f.moveToTopAction = [&view, tab](const AudioDevice& d) { view.moveDeviceToTop(tab, d); };
    // The direction handed to creation and merging is fixed by the tab, not read from the section.
    const std::string direction = rawValue(tab);
    f.onSaveAggregate = [&view, direction](const std::string& name, const std::vector<std::string>& members) {
        view.handleCreateAggregate(name, direction, members);
    };
    f.onUpdateAggregateSubDevices = [&view](const AudioDevice& d, const std::vector<std::string>& members) {
        view.handleUpdateAggregateSubDevices(d, members);
    };
    f.onRenameAggregate = [&view](const AudioDevice& d, const std::string& name) { view.handleRenameAggregate(d, name); };
    f.onDeleteAggregate = [&view](const AudioDevice& d) { view.handleDeleteAggregate(d); };
    f.onMergeDevices = [&view, direction](const AudioDevice& a, const AudioDevice& b) {
        view.handleMergeDevices(a, b, direction);
    };
    f.newlyCreatedAggregateUID = view.newlyCreatedAggregateUID();
    f.ignoredDevices = view.ignoredDevices(tab);
    f.onIgnoreDevice = [&view, tab](const AudioDevice& d) { view.ignoreDevice(tab, d); };
    f.onUnignoreDevice = [&view, tab](const std::string& uid) { view.unignoreDevice(tab, uid); };
    return f;
}

DeviceListSection* makeListSection(ContentView& view, DeviceTab tab, QWidget* parent) {
    auto* section = new DeviceListSection(listSectionFields(view, tab), parent);
    // One action changes several fields in a row; the section is re-evaluated once, after all.
    auto pending = std::make_shared<bool>(false);
    auto schedule = [section, &view, tab, pending] {
        // For example, inputDevicesChanged followed by currentInputDeviceIDChanged in the same
        // turn: the first sets the flag and queues the timer, the second returns here, and the
        // timer rebuilds once.
        if (*pending) return;
        *pending = true;
        // A zero timer runs on the next turn of the event loop; with `section` as context it is
        // dropped if the section is destroyed first.
        QTimer::singleShot(0, section, [section, &view, tab, pending] {
            *pending = false;
            section->setFields(listSectionFields(view, tab));
        });
    };
    const bool input = tab == DeviceTab::input;
    // With `section` as the receiver, each connection is removed when the section is destroyed.
    QObject::connect(&view, input ? &ContentView::inputDevicesChanged : &ContentView::outputDevicesChanged, section,
                     schedule);
    QObject::connect(&view,
                     input ? &ContentView::ignoredInputDevicesChanged : &ContentView::ignoredOutputDevicesChanged,
                     section, schedule);
    QObject::connect(&view,
                     input ? &ContentView::currentInputDeviceIDChanged : &ContentView::currentOutputDeviceIDChanged,
                     section, schedule);
    QObject::connect(&view,
                     input ? &ContentView::isCreatingInputAggregateChanged
                           : &ContentView::isCreatingOutputAggregateChanged,
                     section, schedule);
    // This signal has no direction, so the sections for both directions rebuild on it.
    QObject::connect(&view, &ContentView::newlyCreatedAggregateUIDChanged, section, schedule);
    return section;
}
