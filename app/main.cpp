/*
 * Starts the tray application: it sets Qt up, checks --audio, and lets SingleInstance decide
 * whether this start runs or ends after handing a reopen to a running copy. A start that runs
 * builds every service as a local of main, gives them to AppDelegate as raw pointers, and enters
 * the event loop. The audio hardware comes from the sound server when the build has it and it is
 * asked for, and from a simulated set of devices otherwise. The services are locals, so they stay
 * valid until exec returns and are destroyed in reverse order of declaration.
 */
#include <QApplication>
#include <QCommandLineParser>
#include <iostream>
#include <memory>

#include "AlertPresenter.h"
#include "AppDelegate.h"
#include "EngineShellAudio.h"
#include "IdleQuiet.h"
#include "InfoDictionary.h"
#include "app/desktop/AnalyticsClient.h"
#include "app/desktop/DBusNotificationCenter.h"
#include "app/desktop/IconThemeWatcher.h"
#include "app/desktop/LoginItem.h"
#include "app/desktop/SingleInstance.h"
#include "app/desktop/UnityLauncherBadge.h"
#include "common/QtMainQueue.h"
#include "engine/AggregateDeviceManager.h"
#include "engine/AudioLevelMonitor.h"
#include "engine/AudioManager.h"
#include "engine/UserDefaults.h"
#include "engine/hal/SimulatedHardware.h"
#include "ui/ContentViewWidget.h"

#if __has_include("engine/pulse/PulseHardware.h")
#include "engine/pulse/PulseHardware.h"
#define PQ_HAVE_PULSE 1
#endif

namespace {
// These point at locals of main, set before anything reads them; the capture-free lambdas below
// reach the delegate through them.
QApplication* gApplication = nullptr;
AppDelegate* gDelegate = nullptr;

// A small desk of devices for trying the application without a sound server.
std::unique_ptr<AudioHardware> makeSimulatedHardware(MainQueue& queue) {
    auto hardware = std::make_unique<SimulatedHardware>(queue);
    // addDevice answers the new device's ID; only the two devices made default below keep theirs.
    const AudioObjectID speakers =
        hardware->addDevice(SimulatedDevice::make("Built-in Speakers", "sim.speakers", false, true, kTransportBuiltIn));
    hardware->addDevice(SimulatedDevice::make("USB Headset", "sim.headset", true, true, kTransportUSB));
    hardware->addDevice(SimulatedDevice::make("HDMI Display", "sim.hdmi", false, true, kTransportHDMI));
    const AudioObjectID mic =
        hardware->addDevice(SimulatedDevice::make("Built-in Microphone", "sim.mic", true, false, kTransportBuiltIn));
    hardware->addDevice(SimulatedDevice::make("Studio Microphone", "sim.studio-mic", true, false, kTransportUSB));
    hardware->setDefaultDevice(kPropDefaultOutput, speakers);
    hardware->setDefaultDevice(kPropDefaultInput, mic);
    return hardware;
}
}  // namespace

int main(int argc, char** argv) {
    // A Wayland client cannot place a pop-up at the tray icon; XWayland can.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && qEnvironmentVariableIsSet("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    // Qt reads QT_QPA_PLATFORM when this is constructed, so the variable above must be set first.
    QApplication application(argc, argv);
    gApplication = &application;
    QApplication::setApplicationName(QStringLiteral("pebblequart"));
    QApplication::setApplicationDisplayName(QStringLiteral("Pebblequart"));
    // Ties the application to its desktop entry by name.
    QApplication::setDesktopFileName(QStringLiteral("pebblequart"));
    // A missing version key shows as "unknown" in --version.
    QApplication::setApplicationVersion(QString::fromStdString(
        InfoDictionary::main().string(InfoDictionary::shortVersionKey).value_or("unknown")));
    // Closing the popover or an alert must not end a tray application.
    QApplication::setQuitOnLastWindowClosed(false);
    IdleQuiet idleQuiet;

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Keeps the default audio devices on your preferred ones."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption audioOption(QStringLiteral("audio"),
                                   QStringLiteral("Audio system: \"pulse\" (the sound server) or \"simulated\"."),
                                   QStringLiteral("kind"), QStringLiteral("pulse"));
    parser.addOption(audioOption);
    // process() handles --help, --version and unknown options itself and ends the program there,
    // so none of them reaches the instance check.
    parser.process(application);
    const QString audioKind = parser.value(audioOption);
    // Ends with exit code 2 before any lock is taken, so a mistyped start never sends a reopen to
    // a running copy.
    if (audioKind != QLatin1String("pulse") && audioKind != QLatin1String("simulated")) {
        std::cerr << "Unknown --audio value \"" << audioKind.toStdString() << "\"; use pulse or simulated" << std::endl;
        return 2;
    }

    // Lives until main returns, holding the lock and the socket for as long as the event loop
    // runs. It is decided before any service exists, so a start that ends here never touches audio
    // or notifications.
    SingleInstance instance;
    switch (instance.start()) {
    case SingleInstance::Start::handedOver:
        return 0;
    case SingleInstance::Start::noAnswer:
        return 1;  // never a second copy beside a running one
    case SingleInstance::Start::primary:
    // unguarded runs like primary, except that later starts cannot find it.
    case SingleInstance::Start::unguarded:
        break;
    }

    QtMainQueue mainQueue;
    SystemClock clock;
    UserDefaults defaults(UserDefaults::standardPath());
    AnalyticsClient analytics;
    DBusNotificationCenter notifications;
    UnityLauncherBadge launcherBadge;

    // Only the sound-server branch fills it; otherwise the simulated devices below take over.
    std::unique_ptr<AudioHardware> hardware;
    // Device icons are found by theme: a new theme may have some that were missing.
    IconThemeWatcher iconTheme;
#ifdef PQ_HAVE_PULSE
    if (audioKind == QLatin1String("pulse")) {
        auto pulse = std::make_unique<PulseHardware>(mainQueue);
        // The raw pointer stays valid: iconTheme is declared after hardware, so it is destroyed
        // first and the connection goes with it.
        QObject::connect(&iconTheme, &IconThemeWatcher::changed, [p = pulse.get()] { p->iconThemeChanged(); });
        hardware = std::move(pulse);
    }
#else
    if (audioKind == QLatin1String("pulse"))
        std::cout << "This build has no sound-server support; using simulated devices" << std::endl;
#endif
    // Reached for --audio=simulated, and for pulse in a build without sound-server support.
    if (!hardware) hardware = makeSimulatedHardware(mainQueue);

    AudioManager audio(*hardware, mainQueue, clock, defaults, analytics, notifications);
    // Registered as the shared instance; shared() hands out this local, which is valid only while
    // main runs.
    AudioManager::setShared(&audio);
    AggregateDeviceManager aggregates(defaults);
    AggregateDeviceManager::setShared(&aggregates);
    AudioLevelMonitor levelMonitor(*hardware, mainQueue);
    AudioLevelMonitor::setShared(&levelMonitor);
    // The stop callback reaches the level monitor through AudioLevelMonitor::shared(), registered
    // just above.
    EngineShellAudio shellAudio(audio, aggregates, [] { AudioLevelMonitor::shared().stop(); });
    MessageBoxAlertPresenter alerts;
    LoginItem loginItem;

    // Every pointer here is to a local of main or to InfoDictionary::main(), so each outlives the
    // event loop.
    AppDelegate::Services services;
    services.defaults = &defaults;
    services.mainQueue = &mainQueue;
    services.clock = &clock;
    services.analytics = &analytics;
    services.notifications = &notifications;
    services.launcherBadge = &launcherBadge;
    services.audio = &shellAudio;
    services.info = &InfoDictionary::main();
    services.alerts = &alerts;
    services.loginItems = &loginItem;
    services.makeSoftwareUpdater = &AppDelegate::makeStandardSoftwareUpdater;

    AppDelegate::setRootViewFactory(&ContentViewWidget::makeRootView);
    AppDelegate delegate(services);
    gDelegate = &delegate;
    // Clients are accepted only once exec runs the event loop, so no reopenRequested can fire
    // before this connection exists.
    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate,
                     [] { gDelegate->applicationShouldHandleReopen(); });
    // Queued, so launching finishes from inside the running event loop and not during main's
    // setup.
    QMetaObject::invokeMethod(&delegate, [] { gDelegate->applicationDidFinishLaunching(); }, Qt::QueuedConnection);
    return application.exec();
}
