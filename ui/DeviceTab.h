#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

// The direction shown in the popover. Its raw value is the direction word used everywhere
// else: the devices' ioType, the tab label's text key, the "tab" analytics parameter.
enum class DeviceTab { input, output };

constexpr std::array<DeviceTab, 2> allDeviceTabs{DeviceTab::input, DeviceTab::output};

constexpr const char* rawValue(DeviceTab tab) { return tab == DeviceTab::input ? "input" : "output"; }

inline std::optional<DeviceTab> deviceTabFromRawValue(std::string_view raw) {
    if (raw == "input") return DeviceTab::input;
    if (raw == "output") return DeviceTab::output;
    return std::nullopt;
}
