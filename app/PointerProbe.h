#pragma once
#include <QObject>
#include <QPoint>
#include <functional>
#include <memory>
#include <optional>

// Where the pointer is, on displays that cannot tell at once. Under Xwayland the pointer an X
// client sees stands still while the real one is over the compositor's own surfaces (its
// panels and menus, Wayland windows), so a host that activates our item from such a panel
// leaves us with a stale pointer. A compositor with the layer-shell protocol (sway and the
// other wlroots desktops, KDE) tells a surface of its overlay layer where the pointer is the
// moment it maps one: asked on a Wayland connection of our own, the answer comes within a frame.
// GNOME has no such layer; its host sends correct points.
class PointerProbe : public QObject {
    Q_OBJECT
public:
    using Answer = std::function<void(std::optional<QPoint>)>;

    explicit PointerProbe(QObject* parent = nullptr);
    ~PointerProbe() override;

    // Whether the display's own pointer is where the user is pointing (X11 without Wayland).
    static bool pointerIsLive();

    // Learns ahead whether the compositor can be asked (under Xwayland), so that canLocate()
    // knows by the time it matters.
    void prepare();
    // Whether locate() can be answered at all on this display, as far as is known yet.
    bool canLocate() const;
    // Asks the compositor where the pointer is now; `answer` runs once, from the event loop,
    // with the global point, or with nothing after `timeoutMs` or where the compositor cannot tell.
    void locate(int timeoutMs, Answer answer);

private:
    class Overlay;
    std::unique_ptr<Overlay> overlay_;
};
