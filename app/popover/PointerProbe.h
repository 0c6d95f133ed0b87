#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Where the pointer is, on displays that cannot tell at once. Under Xwayland the pointer an X
// client sees stands still while the real one is over the compositor's own surfaces (its
// panels and menus, Wayland windows), so a host that activates our item from such a panel
// leaves us with a stale pointer. A compositor with the layer-shell protocol (sway and the
// other wlroots desktops, KDE) tells a surface of its overlay layer where the pointer is the
// moment it maps one: asked on a Wayland connection of our own, the answer comes within a frame.
// Elsewhere (GNOME), a clear X window laid over the screen hears the pointer when the grab of a
// menu the compositor draws ends over it, or when the pointer next moves.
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

    // Lays the clear X window over the screen until it hears the pointer or disarm(), at most
    // `limitMs`; what it hears is kept for heard().
    void arm(int limitMs);
    void disarm();
    bool armed() const;
    // The point the window heard, if it did within the last `maxAgeMs`.
    std::optional<QPoint> heard(int maxAgeMs) const;
    // `answer` runs when the armed window hears the pointer, or with nothing after `timeoutMs`.
    void whenHeard(int timeoutMs, Answer answer);

private:
    class Overlay;
    class Cover;
    void coverHeard(QPoint point);
    void answerWaiting(std::optional<QPoint> point);

    std::unique_ptr<Overlay> overlay_;
    std::unique_ptr<Cover> cover_;
    std::optional<QPoint> heard_;
    QElapsedTimer heardAt_;
    std::vector<Answer> waiting_;
    QTimer waitLimit_;
    QTimer armLimit_;
};
