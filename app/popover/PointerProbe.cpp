/*
 * Finds the pointer's place when the application runs under Xwayland, where pointerIsLive does not
 * count Qt's own pointer position as live. There are two ways. arm and whenHeard put a clear
 * override-redirect X window (Cover) over every screen and take the first motion it hears. prepare
 * and locate use a separate Wayland connection (Overlay) that shows a clear overlay-layer surface
 * on each output and takes the pointer's enter position. Answers come through Answer callbacks,
 * with std::nullopt when nothing was found in time or the way is not available. A Cover exists
 * only while armed; the Overlay's connection stays open once made.
 */
#include "PointerProbe.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xcb/xcb.h>

#include "PopoverPlacement.h"
#include "X11Session.h"

namespace {
// The layer-shell protocol's interfaces as wayland-scanner would generate them; only the
// requests and events used here need their signatures.
extern const wl_interface layerSurfaceInterface;
// Type list for the messages below that take no object arguments; it is long enough for every
// signature that uses it.
const wl_interface* noTypes[6] = {};
// One entry per get_layer_surface argument, in the order showSurfaces passes them: the new layer
// surface, the surface, the output, then the two arguments that are not objects.
const wl_interface* layerSurfaceTypes[] = {&layerSurfaceInterface, &wl_surface_interface, &wl_output_interface, nullptr,
                                           nullptr};
const wl_message layerShellRequests[] = {{"get_layer_surface", "no?ous", layerSurfaceTypes}, {"destroy", "3", noTypes}};
// Two requests and no events; global binds it at version 1.
const wl_interface layerShellInterface = {"zwlr_layer_shell_v1", 1, 2, layerShellRequests, 0, nullptr};
const wl_message layerSurfaceRequests[] = {
    {"set_size", "uu", noTypes},       {"set_anchor", "u", noTypes},
    {"set_exclusive_zone", "i", noTypes}, {"set_margin", "iiii", noTypes},
    {"set_keyboard_interactivity", "u", noTypes}, {"get_popup", "o", noTypes},
    {"ack_configure", "u", noTypes},   {"destroy", "", noTypes}};
const wl_message layerSurfaceEvents[] = {{"configure", "uuu", noTypes}, {"closed", "", noTypes}};
// Eight requests and two events; the request order must stay in step with the opcodes named in the
// enum below.
const wl_interface layerSurfaceInterface = {"zwlr_layer_surface_v1", 1, 8, layerSurfaceRequests, 2, layerSurfaceEvents};
// The opcodes index the request tables above: kGetLayerSurface indexes layerShellRequests, and the
// other opcodes index layerSurfaceRequests. kOverlayLayer and kAllEdges are argument values sent
// with those requests.
enum : uint32_t {
    kGetLayerSurface = 0,
    kSetAnchor = 1,
    kSetExclusiveZone = 2,
    kAckConfigure = 6,
    kDestroyLayerSurface = 7,
    kOverlayLayer = 3,
    kAllEdges = 15,
};
}  // namespace

// Our own connection to the Wayland compositor that runs Xwayland. It stays open once made:
// idle, a compositor sends nothing, and the next question is answered without connecting.
class PointerProbe::Overlay {
public:
    explicit Overlay(PointerProbe* owner) : owner_(owner) {}
    ~Overlay() { disconnect(); }

    bool unavailable() const { return unavailable_; }
    void prepare() { connect(); }

    // Every waiting answer shares one time limit, so each call restarts it with the newest
    // timeout. Surfaces show now if the globals are in; otherwise synced shows them when they
    // arrive.
    void locate(int timeoutMs, Answer answer) {
        if (unavailable_ || !connect()) {
            answer(std::nullopt);
            return;
        }
        answers_.push_back(std::move(answer));
        limit_.start(timeoutMs);
        if (ready_) showSurfaces();
    }

private:
    // origin is the output's place in the compositor's space, filled in by geometry.
    struct Output {
        wl_output* output = nullptr;
        QPoint origin;
    };
    // Laid out like the layer surface's two events in order, because wl_proxy_add_listener reads
    // it as an array of function pointers.
    struct LayerListener {
        void (*configure)(void*, wl_proxy*, uint32_t, uint32_t, uint32_t);
        void (*closed)(void*, wl_proxy*);
    };
    // One overlay surface per output; buffer stays null until a configure arrives with a size that
    // is not zero.
    struct Probe {
        wl_surface* surface = nullptr;
        wl_proxy* layer = nullptr;
        wl_buffer* buffer = nullptr;
        QPoint origin;
    };

    // Returns true as soon as a connection exists, even before the globals are known; ready_ tells
    // when they are. A failure sets unavailable_, which nothing clears, so locate refuses from
    // then on.
    bool connect() {
        if (display_) return true;
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            unavailable_ = true;
            return false;
        }
        display_ = wl_display_connect(nullptr);
        if (!display_) {
            unavailable_ = true;
            return false;
        }
        // Guarded so that the timeout is connected only once, even when prepare connects again
        // after a disconnect.
        if (!limitConnected_) {
            limitConnected_ = true;
            limit_.setSingleShot(true);
            QObject::connect(&limit_, &QTimer::timeout, owner_, [this] { finish(std::nullopt); });
        }
        registry_ = wl_display_get_registry(display_);
        static const wl_registry_listener registryListener = {&Overlay::global, &Overlay::globalRemoved};
        wl_registry_add_listener(registry_, &registryListener, this);
        // Every global is announced before the answer to this.
        sync_ = wl_display_sync(display_);
        static const wl_callback_listener syncListener = {&Overlay::synced};
        wl_callback_add_listener(sync_, &syncListener, this);
        // Wayland events are read from the Qt event loop whenever the connection's socket becomes
        // readable.
        notifier_ = std::make_unique<QSocketNotifier>(wl_display_get_fd(display_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, owner_, [this] { readEvents(); });
        // Nothing goes to the compositor until a flush, so the registry and sync requests are sent
        // here.
        wl_display_flush(display_);
        return true;
    }

    // Surfaces go first, while the display still exists to send their destroy requests, then each
    // bound proxy, then the display. Every field is reset so that connect can start over.
    void disconnect() {
        dropSurfaces();
        notifier_.reset();
        if (!display_) return;
        if (pointer_) wl_pointer_destroy(pointer_);
        if (seat_) wl_seat_destroy(seat_);
        for (const Output& o : outputs_) wl_output_destroy(o.output);
        if (layerShell_) wl_proxy_destroy(layerShell_);
        if (shm_) wl_shm_destroy(shm_);
        if (compositor_) wl_compositor_destroy(compositor_);
        if (sync_) wl_callback_destroy(sync_);
        if (registry_) wl_registry_destroy(registry_);
        wl_display_disconnect(display_);
        display_ = nullptr;
        pointer_ = nullptr, seat_ = nullptr, layerShell_ = nullptr, shm_ = nullptr, compositor_ = nullptr;
        sync_ = nullptr, registry_ = nullptr;
        outputs_.clear();
        ready_ = false;
        syncs_ = 0;
    }

    // Follows libwayland's read sequence: dispatch pending events until prepare_read succeeds,
    // read the socket, then dispatch what was read. Any failure marks the overlay unavailable and
    // answers the waiting callers with nothing.
    void readEvents() {
        if (!display_) return;
        bool failed = false, prepared = false;
        while (!unavailable_ && !failed) {
            if (wl_display_prepare_read(display_) == 0) {
                prepared = true;
                break;
            }
            failed = wl_display_dispatch_pending(display_) < 0;
        }
        if (prepared) failed = wl_display_read_events(display_) != 0;
        if (!failed && !unavailable_) failed = wl_display_dispatch_pending(display_) < 0;
        if (failed && !unavailable_) {
            // The compositor went away: nothing more can be asked.
            unavailable_ = true;
            finish(std::nullopt);
        }
        // Never from inside a dispatch: the library still walks the events then.
        if (unavailable_) disconnect();
        else wl_display_flush(display_);
    }

    // Binds the first compositor, shm, seat and layer shell announced, and every output; their
    // listeners fill in the rest of the state.
    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
        auto* self = static_cast<Overlay*>(data);
        if (!std::strcmp(interface, wl_compositor_interface.name) && !self->compositor_) {
            self->compositor_ = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 1));
        } else if (!std::strcmp(interface, wl_shm_interface.name) && !self->shm_) {
            self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        } else if (!std::strcmp(interface, wl_seat_interface.name) && !self->seat_) {
            self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            static const wl_seat_listener seatListener = {&Overlay::capabilities, &Overlay::seatName};
            wl_seat_add_listener(self->seat_, &seatListener, self);
        } else if (!std::strcmp(interface, wl_output_interface.name)) {
            // Asks for no higher version than the compositor offers, and never above 2.
            auto* output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u)));
            // Bound at version 2: the later events never come.
            static const wl_output_listener outputListener = {&Overlay::geometry, &Overlay::mode, &Overlay::outputDone,
                                                              &Overlay::scale, nullptr, nullptr};
            wl_output_add_listener(output, &outputListener, self);
            self->outputs_.push_back({output, {}});
        } else if (!std::strcmp(interface, layerShellInterface.name) && !self->layerShell_) {
            self->layerShell_ = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &layerShellInterface, 1));
        }
    }
    static void globalRemoved(void*, wl_registry*, uint32_t) {}

    static void synced(void* data, wl_callback* callback, uint32_t) {
        auto* self = static_cast<Overlay*>(data);
        wl_callback_destroy(callback);
        self->sync_ = nullptr;
        // The first answer follows the globals; the second the first events of what was bound
        // (the seat's pointer, the outputs' places).
        if (++self->syncs_ < 2) {
            self->sync_ = wl_display_sync(self->display_);
            static const wl_callback_listener syncListener = {&Overlay::synced};
            wl_callback_add_listener(self->sync_, &syncListener, self);
            wl_display_flush(self->display_);
            return;
        }
        if (!self->compositor_ || !self->shm_ || !self->seat_ || !self->layerShell_ || self->outputs_.empty()) {
            // GNOME, for one: no overlay layer to ask with. The connection goes once its events
            // are dispatched, not from inside.
            self->unavailable_ = true;
            self->finish(std::nullopt);
            return;
        }
        // From now on locate shows surfaces at once; a locate that came earlier is served here.
        self->ready_ = true;
        if (!self->answers_.empty()) self->showSurfaces();
    }

    static void seatName(void*, wl_seat*, const char*) {}
    // Takes the pointer once, the first time the seat reports a pointer.
    static void capabilities(void* data, wl_seat* seat, uint32_t caps) {
        auto* self = static_cast<Overlay*>(data);
        if ((caps & WL_SEAT_CAPABILITY_POINTER) && !self->pointer_) {
            self->pointer_ = wl_seat_get_pointer(seat);
            // A version 1 pointer: the later events never come.
            static const wl_pointer_listener pointerListener = {&Overlay::enter, &Overlay::leave, &Overlay::motion,
                                                                &Overlay::button, &Overlay::axis, nullptr,
                                                                nullptr, nullptr, nullptr, nullptr};
            wl_pointer_add_listener(self->pointer_, &pointerListener, self);
        }
    }
    // Only x and y are used: each probe's surface-local position is offset by its output's origin.
    static void geometry(void* data, wl_output* output, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*,
                         const char*, int32_t) {
        auto* self = static_cast<Overlay*>(data);
        for (Output& o : self->outputs_)
            if (o.output == output) o.origin = QPoint(x, y);
    }
    static void mode(void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {}
    static void outputDone(void*, wl_output*) {}
    static void scale(void*, wl_output*, int32_t) {}

    // enter gives a position local to the surface; adding the output's origin makes it global. For
    // example, 100,50 on an output at 1920,0 gives 2020,50.
    static void enter(void* data, wl_pointer*, uint32_t, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
        auto* self = static_cast<Overlay*>(data);
        for (const Probe& p : self->probes_)
            if (p.surface == surface) {
                self->finish(p.origin + QPoint(wl_fixed_to_int(x), wl_fixed_to_int(y)));
                return;
            }
    }
    static void leave(void*, wl_pointer*, uint32_t, wl_surface*) {}
    static void motion(void*, wl_pointer*, uint32_t, wl_fixed_t, wl_fixed_t) {}
    static void button(void*, wl_pointer*, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void axis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}

    // Acknowledges each configure and commits, attaching a clear buffer of the size the compositor
    // chose on the first configure that has one, so that the surface can receive the pointer's
    // enter.
    static void configured(void* data, wl_proxy* layer, uint32_t serial, uint32_t width, uint32_t height) {
        auto* self = static_cast<Overlay*>(data);
        for (Probe& p : self->probes_) {
            if (p.layer != layer) continue;
            wl_proxy_marshal(layer, kAckConfigure, serial);
            // A zero size gets no buffer, and the surface is committed without one.
            if (!p.buffer && width > 0 && height > 0) p.buffer = self->clearBuffer(int(width), int(height));
            if (p.buffer) wl_surface_attach(p.surface, p.buffer, 0, 0);
            wl_surface_commit(p.surface);
        }
        wl_display_flush(self->display_);
    }
    // The compositor took the surface away, so the waiting callers get nothing.
    static void closed(void* data, wl_proxy*) { static_cast<Overlay*>(data)->finish(std::nullopt); }

    // Fully transparent: nothing shows for the moment it is mapped.
    wl_buffer* clearBuffer(int width, int height) {
        const int stride = width * 4;
        const size_t size = size_t(stride) * size_t(height);
        const int fd = memfd_create("pebblequart-pointer", MFD_CLOEXEC);
        if (fd < 0) return nullptr;
        wl_buffer* buffer = nullptr;
        if (ftruncate(fd, off_t(size)) == 0) {
            wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, int32_t(size));
            buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_ARGB8888);
            wl_shm_pool_destroy(pool);
        }
        close(fd);
        return buffer;
    }

    // Does nothing while probes are up, so repeated locates share one set of surfaces. Without a
    // pointer there is nothing to hear, so the waiting callers get nothing.
    void showSurfaces() {
        if (!probes_.empty() || !pointer_) {
            if (!pointer_) finish(std::nullopt);
            return;
        }
        for (const Output& o : outputs_) {
            Probe p;
            p.origin = o.origin;
            p.surface = wl_compositor_create_surface(compositor_);
            // The nullptr takes the place of the new object's id; the other arguments follow the
            // order of layerSurfaceTypes.
            p.layer = wl_proxy_marshal_constructor(layerShell_, kGetLayerSurface, &layerSurfaceInterface, nullptr, p.surface,
                                                   o.output, kOverlayLayer, "pebblequart-pointer");
            static const LayerListener layerListener = {&Overlay::configured, &Overlay::closed};
            wl_proxy_add_listener(p.layer, reinterpret_cast<void (**)(void)>(const_cast<LayerListener*>(&layerListener)),
                                  this);
            // With every edge anchored and no size set, the compositor sizes the surface to the
            // whole output, and configured then fills it.
            wl_proxy_marshal(p.layer, kSetAnchor, kAllEdges);
            // Over the panels too, whatever room they keep for themselves.
            wl_proxy_marshal(p.layer, kSetExclusiveZone, -1);
            wl_surface_commit(p.surface);
            probes_.push_back(p);
        }
        wl_display_flush(display_);
    }

    // Each layer surface is sent its destroy request before its local proxy goes; the flush lets
    // the compositor remove them at once.
    void dropSurfaces() {
        for (const Probe& p : probes_) {
            if (p.layer) {
                wl_proxy_marshal(p.layer, kDestroyLayerSurface);
                wl_proxy_destroy(p.layer);
            }
            if (p.buffer) wl_buffer_destroy(p.buffer);
            if (p.surface) wl_surface_destroy(p.surface);
        }
        probes_.clear();
        if (display_) wl_display_flush(display_);
    }

    // Stops the limit and removes the surfaces even when no one waits, so an overlay never stays
    // up after an answer.
    void finish(std::optional<QPoint> point) {
        limit_.stop();
        dropSurfaces();
        if (answers_.empty()) return;
        // From the event loop, not from inside the connection's dispatch: an answer may ask again.
        QMetaObject::invokeMethod(
            owner_,
            [answers = std::exchange(answers_, {}), point]() mutable {
                for (Answer& a : answers) a(point);
            },
            Qt::QueuedConnection);
    }

    PointerProbe* owner_;
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_callback* sync_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_pointer* pointer_ = nullptr;
    wl_proxy* layerShell_ = nullptr;
    std::vector<Output> outputs_;
    std::vector<Probe> probes_;
    std::vector<Answer> answers_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer limit_;
    bool limitConnected_ = false;
    // Counts the sync round trips; ready_ is set after the second.
    int syncs_ = 0;
    bool ready_ = false;
    // Once set, locate answers nothing at once.
    bool unavailable_ = false;
};

// A clear override-redirect window over every screen, on a connection of its own so that its
// events are ours alone. Only a motion counts: the crossing Xwayland makes when the window maps
// carries the stale pointer.
class PointerProbe::Cover {
public:
    // A failed connection or a missing 32-bit visual leaves window_ at 0, so shown() is false and
    // arm discards the cover.
    Cover(PointerProbe* owner, const QRect& area) : owner_(owner), c_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(c_)) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        // Only a see-through visual: without one the window would blacken the screen.
        xcb_visualid_t visual = 0;
        // Takes the first visual of depth 32.
        for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem && !visual; xcb_depth_next(&depths))
            if (depths.data->depth == 32 && xcb_depth_visuals_length(depths.data) > 0)
                visual = xcb_depth_visuals(depths.data)[0].visual_id;
        if (!visual) return;
        const xcb_colormap_t colormap = xcb_generate_id(c_);
        xcb_create_colormap(c_, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual);
        window_ = xcb_generate_id(c_);
        const uint32_t mask =
            XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP;
        // The values follow the mask's bit order: background and border 0, override-redirect on,
        // motion events only, then the colormap.
        const uint32_t values[] = {0, 0, 1, XCB_EVENT_MASK_POINTER_MOTION, colormap};
        xcb_create_window(c_, 32, window_, screen->root, int16_t(area.x()), int16_t(area.y()), uint16_t(area.width()),
                          uint16_t(area.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, mask, values);
        xcb_free_colormap(c_, colormap);
        xcb_map_window(c_, window_);
        xcb_flush(c_);
        notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, owner_, [this] { readEvents(); });
    }
    // Disconnecting makes the X server destroy the window along with the connection.
    ~Cover() {
        notifier_.reset();
        xcb_disconnect(c_);
    }
    bool shown() const { return window_ != 0 && notifier_; }

private:
    // Drains every queued event and keeps only the root coordinates of the last motion.
    void readEvents() {
        std::optional<QPoint> heard;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            // The & 0x7f clears the flag that marks events sent by other clients.
            if ((event->response_type & 0x7f) == XCB_MOTION_NOTIFY) {
                const auto* motion = reinterpret_cast<const xcb_motion_notify_event_t*>(event);
                heard = QPoint(motion->root_x, motion->root_y);
            }
            std::free(event);
        }
        // A failed connection can deliver no more events, so its notifier is switched off.
        if (xcb_connection_has_error(c_)) notifier_->setEnabled(false);
        // told_ limits a cover to a single report.
        if (!heard || told_) return;
        told_ = true;
        // Later: the owner drops this cover, whose notifier is running this.
        QMetaObject::invokeMethod(owner_, [owner = owner_, point = *heard] { owner->coverHeard(point); }, Qt::QueuedConnection);
    }

    PointerProbe* owner_;
    xcb_connection_t* c_;
    xcb_window_t window_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool told_ = false;
};

// waitLimit_ cuts off whenHeard callers, and armLimit_ bounds how long a cover stays up.
PointerProbe::PointerProbe(QObject* parent) : QObject(parent), overlay_(std::make_unique<Overlay>(this)) {
    waitLimit_.setSingleShot(true);
    connect(&waitLimit_, &QTimer::timeout, this, [this] { answerWaiting(std::nullopt); });
    armLimit_.setSingleShot(true);
    // Never left over the desktop for long, whatever happened to the menu that called for it.
    connect(&armLimit_, &QTimer::timeout, this, &PointerProbe::disarm);
}

PointerProbe::~PointerProbe() = default;

// Calling it again only pushes the time limit back and keeps the cover that is up. heard_ is
// cleared only when a new cover is made.
void PointerProbe::arm(int limitMs) {
    if (!X11Session::isXwayland()) return;
    armLimit_.start(limitMs);
    if (cover_) return;
    const QRect all = PopoverPlacement::allScreens();
    if (all.isEmpty()) return;
    heard_.reset();
    cover_ = std::make_unique<Cover>(this, all);
    // A cover that did not map is dropped, so armed() stays false and whenHeard answers nothing at
    // once.
    if (!cover_->shown()) cover_.reset();
}

// Callers waiting in whenHeard get nothing.
void PointerProbe::disarm() {
    armLimit_.stop();
    cover_.reset();
    answerWaiting(std::nullopt);
}

bool PointerProbe::armed() const { return cover_ != nullptr; }

// Answers the last heard point only while it is at most maxAgeMs old; a point heard 300 ms ago,
// with maxAgeMs of 250, gives nothing.
std::optional<QPoint> PointerProbe::heard(int maxAgeMs) const {
    if (!heard_ || !heardAt_.isValid() || heardAt_.elapsed() > maxAgeMs) return std::nullopt;
    return heard_;
}

// All waiting callers share one timer, and each call restarts it with its own timeout.
void PointerProbe::whenHeard(int timeoutMs, Answer answer) {
    if (!cover_) {
        answer(std::nullopt);
        return;
    }
    waiting_.push_back(std::move(answer));
    waitLimit_.start(timeoutMs);
}

// Runs queued from Cover. If a disarm came in between, the cover is gone and the point is ignored.
void PointerProbe::coverHeard(QPoint point) {
    if (!cover_) return;
    heard_ = point;
    heardAt_.start();
    // Heard once is enough: the window must not stay over the desktop.
    armLimit_.stop();
    cover_.reset();
    answerWaiting(point);
}

// Swapped out first, so an answer that calls whenHeard again lands in a fresh list.
void PointerProbe::answerWaiting(std::optional<QPoint> point) {
    waitLimit_.stop();
    std::vector<Answer> waiting;
    waiting.swap(waiting_);
    for (Answer& a : waiting) a(point);
}

// True only on X11 outside Xwayland; under Xwayland, or on any other platform, Qt's pointer
// position is not taken as live.
bool PointerProbe::pointerIsLive() {
    return QGuiApplication::platformName() == QLatin1String("xcb") && !X11Session::isXwayland();
}

// Connects early, so the globals can be in before the first locate.
void PointerProbe::prepare() {
    if (X11Session::isXwayland()) overlay_->prepare();
}

// Also true before any connection; it turns false only once a connection or its globals fail.
bool PointerProbe::canLocate() const { return X11Session::isXwayland() && !overlay_->unavailable(); }

// Outside Xwayland it answers nothing at once.
void PointerProbe::locate(int timeoutMs, Answer answer) {
    if (!X11Session::isXwayland()) {
        answer(std::nullopt);
        return;
    }
    overlay_->locate(timeoutMs, std::move(answer));
}

