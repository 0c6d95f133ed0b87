// Holds a virtual pointer and a virtual keyboard on a wlroots compositor's seat, as a person's
// mouse and keyboard stay plugged in. A headless compositor has no input devices, and without
// a pointer on the seat its clients get no pointer events, whatever moves the cursor. Prints
// READY once both exist; then each line "key CODE" on standard input presses and releases the
// key of that evdev code (1 is Escape). Ends when standard input closes.
//
// One keyboard for the whole session matters: a keyboard added for each key makes the
// compositor give the keyboard back to the focused window, away from a pop-up that had it.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace {
// The wlr-virtual-pointer and virtual-keyboard protocols' interfaces, in the form
// wayland-scanner generates them; only their requests' signatures matter here.
extern const wl_interface virtualPointerInterface;
extern const wl_interface virtualKeyboardInterface;
const wl_interface* noTypes[8] = {};
const wl_interface* createPointerTypes[] = {&wl_seat_interface, &virtualPointerInterface};
const wl_interface* createKeyboardTypes[] = {&wl_seat_interface, &virtualKeyboardInterface};

const wl_message pointerManagerRequests[] = {{"create_virtual_pointer", "?on", createPointerTypes}, {"destroy", "", noTypes}};
const wl_interface pointerManagerInterface = {"zwlr_virtual_pointer_manager_v1", 1, 2, pointerManagerRequests, 0, nullptr};
const wl_message pointerRequests[] = {
    {"motion", "uff", noTypes},   {"motion_absolute", "uuuuu", noTypes}, {"button", "uuu", noTypes},
    {"axis", "uuf", noTypes},     {"frame", "", noTypes},                {"axis_source", "u", noTypes},
    {"axis_stop", "uu", noTypes}, {"axis_discrete", "uufi", noTypes},    {"destroy", "", noTypes}};
const wl_interface virtualPointerInterface = {"zwlr_virtual_pointer_v1", 1, 9, pointerRequests, 0, nullptr};

const wl_message keyboardManagerRequests[] = {{"create_virtual_keyboard", "on", createKeyboardTypes}};
const wl_interface keyboardManagerInterface = {"zwp_virtual_keyboard_manager_v1", 1, 1, keyboardManagerRequests, 0, nullptr};
const wl_message keyboardRequests[] = {
    {"keymap", "uhu", noTypes}, {"key", "uuu", noTypes}, {"modifiers", "uuuu", noTypes}, {"destroy", "", noTypes}};
const wl_interface virtualKeyboardInterface = {"zwp_virtual_keyboard_v1", 1, 4, keyboardRequests, 0, nullptr};
enum : uint32_t { kKeymap = 0, kKey = 1, kDestroyKeyboard = 3, kDestroyPointer = 8 };

// The usual US layout, which the compositor compiles from the system's keyboard descriptions.
const char kKeymapText[] = R"keymap(xkb_keymap {
  xkb_keycodes { include "evdev+aliases(qwerty)" };
  xkb_types { include "complete" };
  xkb_compatibility { include "complete" };
  xkb_symbols { include "pc+us+inet(evdev)" };
};
)keymap";

struct Globals {
    wl_seat* seat = nullptr;
    wl_proxy* pointerManager = nullptr;
    wl_proxy* keyboardManager = nullptr;
};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* g = static_cast<Globals*>(data);
    if (!std::strcmp(interface, wl_seat_interface.name) && !g->seat)
        g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    if (!std::strcmp(interface, pointerManagerInterface.name))
        g->pointerManager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &pointerManagerInterface, 1));
    if (!std::strcmp(interface, keyboardManagerInterface.name))
        g->keyboardManager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &keyboardManagerInterface, 1));
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener = {global, globalRemove};

uint32_t now() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

int main() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    Globals g;
    wl_registry_add_listener(wl_display_get_registry(display), &registryListener, &g);
    wl_display_roundtrip(display);
    if (!g.seat || !g.pointerManager || !g.keyboardManager) {
        std::fprintf(stderr, "the compositor offers no virtual pointer or keyboard\n");
        return 1;
    }
    wl_proxy* pointer = wl_proxy_marshal_constructor(g.pointerManager, 0, &virtualPointerInterface, g.seat, nullptr);
    wl_proxy* keyboard = wl_proxy_marshal_constructor(g.keyboardManager, 0, &virtualKeyboardInterface, g.seat, nullptr);
    const int keymap = memfd_create("keymap", MFD_CLOEXEC);
    if (keymap < 0 || write(keymap, kKeymapText, sizeof kKeymapText) != static_cast<ssize_t>(sizeof kKeymapText)) {
        std::fprintf(stderr, "cannot hold the keymap\n");
        return 1;
    }
    wl_proxy_marshal(keyboard, kKeymap, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, keymap, static_cast<uint32_t>(sizeof kKeymapText));
    close(keymap);
    if (wl_display_roundtrip(display) < 0) {
        std::fprintf(stderr, "the compositor refused the devices\n");
        return 1;
    }
    std::printf("READY\n");
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
        unsigned code = 0;
        if (std::sscanf(line.c_str(), "key %u", &code) != 1) continue;
        wl_proxy_marshal(keyboard, kKey, now(), code, uint32_t(WL_KEYBOARD_KEY_STATE_PRESSED));
        wl_display_roundtrip(display);
        wl_proxy_marshal(keyboard, kKey, now(), code, uint32_t(WL_KEYBOARD_KEY_STATE_RELEASED));
        wl_display_roundtrip(display);
    }
    wl_proxy_marshal(keyboard, kDestroyKeyboard);
    wl_proxy_marshal(pointer, kDestroyPointer);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
