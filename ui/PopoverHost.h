#pragma once
#include <functional>
#include <optional>
#include <string>

class Clock;
class MainQueue;
class QWidget;
class UserDefaults;

// What the popover's views ask of the application that shows them. The shell fills it in, so
// the views never see the shell itself and build and are tested without it.
struct PopoverHost {
    // The shell's settings, queue and clock; the engine's own where one is absent.
    UserDefaults* defaults = nullptr;
    MainQueue* mainQueue = nullptr;
    Clock* clock = nullptr;
    // Opens the settings menu at the gear it was asked from.
    std::function<void(QWidget* gear)> showSettingsMenu;
    // The donation page the build names; without a usable one the heart is hidden.
    std::optional<std::string> donateURL;
};
