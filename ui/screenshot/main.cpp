// Renders the popover on simulated hardware to PNG files, in a light and a dark palette, on
// both tabs, and the donation card: pebblequart-screenshot <output folder>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPalette>
#include <QStyleFactory>
#include <QThread>
#include <cstdio>
#include <memory>

#include "common/QtMainQueue.h"
#include "engine/AggregateDeviceManager.h"
#include "engine/AudioManager.h"
#include "engine/InProcessNotificationCenter.h"
#include "engine/hal/SimulatedHardware.h"
#include "ui/ContentView.h"
#include "ui/ContentViewWidget.h"
#include "ui/PopoverPanel.h"
#include "ui/TopBarView.h"

namespace {
// This notification sink ignores posts and removals and grants authorization synchronously, so
// renders raise no notifications.
class SilentNotifications : public NotificationCenter {
public:
    void post(const std::string&, const std::string&, const std::string&) override {}
    void remove(const std::vector<std::string>&) override {}
    void requestAuthorization(std::function<void(bool, std::optional<std::string>)> done) override {
        done(true, std::nullopt);
    }
};

// The same colours are set in the active, inactive and disabled groups, so a grab looks the same
// with or without window focus.
QPalette makePalette(bool dark) {
    QPalette p;
    const QColor window = dark ? QColor(0x1f1f21) : QColor(0xececec);
    const QColor text = dark ? QColor(0xececec) : QColor(0x1d1d1f);
    const QColor base = dark ? QColor(0x2c2c2e) : QColor(0xffffff);
    const QColor accent = dark ? QColor(0x0a84ff) : QColor(0x007aff);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, base);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, base);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::Highlight, accent);
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::PlaceholderText, QColor(0x8e8e93));
    }
    return p;
}

// A desk with a few devices of each kind, some with long names.
struct Desk {
    // Members are built in declaration order, so the queue, clock, defaults, analytics and
    // notifications exist before hardware and audio take references to them. They are destroyed in
    // reverse order.
    QtMainQueue queue;
    SystemClock clock;
    UserDefaults defaults;  // in memory
    NullAnalytics analytics;
    SilentNotifications notifications;
    InProcessNotificationCenter appNotifications;
    SimulatedHardware hardware{queue};
    AudioManager audio{hardware, queue, clock, defaults, analytics, notifications};
    AggregateDeviceManager aggregates{defaults};

    Desk() {
        // These are registered as the shared instances. The destructor clears them, so nothing
        // keeps pointing at a destroyed Desk.
        AudioManager::setShared(&audio);
        AggregateDeviceManager::setShared(&aggregates);
        // Named as PulseAudio and PipeWire describe them: ALSA cards, USB, Bluetooth, HDMI.
        const auto mic = hardware.addDevice(SimulatedDevice::make(
            "Scarlett 2i2 USB Analog Stereo", "alsa_input.usb-Focusrite_Scarlett_2i2_USB_Y8RN2NC1A4B7F6-00.analog-stereo",
            true, false, kTransportUSB));
        hardware.addDevice(SimulatedDevice::make("Family 17h/19h HD Audio Controller Analog Stereo",
                                                 "alsa_input.pci-0000_0b_00.6.analog-stereo", true, false,
                                                 kTransportBuiltIn));
        hardware.addDevice(SimulatedDevice::make("WH-1000XM4 (Headset Head Unit (HSP/HFP, mSBC))",
                                                 "bluez_input.14_3F_A6_28_DC_51.0", true, false, kTransportBluetooth));
        hardware.addDevice(SimulatedDevice::make("HD Pro Webcam C920 Analog Stereo",
                                                 "alsa_input.usb-046d_HD_Pro_Webcam_C920_7E6F2D1F-02.analog-stereo",
                                                 true, false, kTransportUSB));
        const auto speakers = hardware.addDevice(SimulatedDevice::make(
            "Family 17h/19h HD Audio Controller Analog Stereo", "alsa_output.pci-0000_0b_00.6.analog-stereo", false,
            true, kTransportBuiltIn));
        hardware.addDevice(SimulatedDevice::make("Navi 21/23 HDMI/DP Audio Controller Digital Stereo (HDMI 3)",
                                                 "alsa_output.pci-0000_03_00.1.hdmi-stereo-extra2", false, true,
                                                 kTransportHDMI));
        hardware.addDevice(SimulatedDevice::make("WH-1000XM4", "bluez_output.14_3F_A6_28_DC_51.1", false, true,
                                                 kTransportBluetooth, "Sony"));
        hardware.addDevice(SimulatedDevice::make("Scarlett 2i2 USB Analog Stereo",
                                                 "alsa_output.usb-Focusrite_Scarlett_2i2_USB_Y8RN2NC1A4B7F6-00.analog-stereo",
                                                 false, true, kTransportUSB));
        hardware.addDevice(SimulatedDevice::make("Bang & Olufsen Beoplay H95", "bluez_output.20_9B_E6_01_2C_7A.1",
                                                 false, true, kTransportBluetooth));
        // Only the default mic and speakers get a set volume, so the two tabs show 72% and 45%.
        hardware.setVolume(mic, kScopeInput, 0, 0.72f);
        hardware.setVolume(speakers, kScopeOutput, 0, 0.45f);
        hardware.setDefaultDevice(kPropDefaultInput, mic);
        hardware.setDefaultDevice(kPropDefaultOutput, speakers);
        defaults.setBool("ForceInputEnabled", true);
        defaults.setBool("ForceOutputEnabled", false);
        // This is TopBarView's hasDonatedKey, so the weekly donation card does not open by itself
        // during a render.
        defaults.setBool("HasDonated", true);
    }
    ~Desk() {
        AudioManager::setShared(nullptr);
        AggregateDeviceManager::setShared(nullptr);
    }
};

// Each image gets a fresh Desk built after the palette is set, so devices, defaults and widgets
// start from the same state in all four renders.
bool render(const QString& folder, bool dark, DeviceTab tab) {
    QApplication::setPalette(makePalette(dark));
    Desk desk;
    // This drains pending events once, so work posted while the Desk was built is handled before
    // the view state is created.
    QCoreApplication::processEvents();
    ContentView state(desk.audio, desk.aggregates, desk.defaults, desk.analytics, desk.appNotifications, desk.queue,
                      desk.clock);
    ContentViewWidget::Services services;
    services.audio = &desk.audio;
    services.analytics = &desk.analytics;
    services.topBar.defaults = &desk.defaults;
    services.topBar.clock = &desk.clock;
    services.topBar.mainQueue = &desk.queue;
    services.topBar.analytics = &desk.analytics;
    // A donate URL makes the heart button appear. The settings menu and URL opener are left empty.
    services.topBar.donateURL = QUrl(QStringLiteral("https://pebblequart.com/donate"));
    ContentViewWidget root(state, services);
    // The root is grabbed at the smallest size it allows.
    root.resize(ContentViewWidget::kMinimumWidth, ContentViewWidget::kMinimumHeight);
    root.show();
    QCoreApplication::processEvents();
    state.setSelectedTab(tab);
    // Let the tab's slide finish and the lists settle.
    for (int i = 0; i < 30; ++i) {
        // Thirty rounds of up to 20 ms of event processing plus a 10 ms sleep give timers driving
        // the slide between about 0.3 and 0.9 s to fire.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    const QString name = QStringLiteral("%1/popover-%2-%3.png")
                             .arg(folder, dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                  QLatin1String(rawValue(tab)));
    const bool ok = root.grab().toImage().save(name);
    // The outcome goes to stdout either way, so a failed save is reported by name without stopping
    // the run.
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(name));
    return ok;
}

// The donation card as the heart button shows it.
bool renderCard(const QString& folder, bool dark) {
    QApplication::setPalette(makePalette(dark));
    UserDefaults defaults;
    NullAnalytics analytics;
    // An owned presented binding and a URL opener that does nothing let the card stand alone,
    // without a top bar.
    auto* card = new DonationDialog(Binding<bool>::owned(true), std::nullopt, QStringLiteral("donation_title"),
                                    QStringLiteral("donation_message"), QUrl(QStringLiteral("https://pebblequart.com")),
                                    defaults, analytics, [](const QUrl&) {});
    PopoverPanel panel(card, false, 28);
    // The panel is sized to its card before it is shown and grabbed.
    panel.adjustSize();
    panel.show();
    QCoreApplication::processEvents();
    const QString name =
        QStringLiteral("%1/donation-card-%2.png").arg(folder, dark ? QStringLiteral("dark") : QStringLiteral("light"));
    const bool ok = panel.grab().toImage().save(name);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(name));
    return ok;
}
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The argument count is checked after QApplication is built, because QApplication removes the
    // options it recognises from argc and argv.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // mkpath creates nested folders and succeeds if they already exist. Its result is not checked;
    // a failure shows up as failed saves.
    QDir().mkpath(folder);
    // The Fusion style keeps controls looking the same whatever the desktop's own style is.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    bool ok = true;
    for (bool dark : {false, true})
        for (DeviceTab tab : allDeviceTabs) ok = render(folder, dark, tab) && ok;
    for (bool dark : {false, true}) ok = renderCard(folder, dark) && ok;
    return ok ? 0 : 1;
}
