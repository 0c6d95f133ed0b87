// The popover's root on simulated hardware: tabs, the slider's identity, the bottom bar, the
// empty area, the hooks and what the shell offers it, driven through the real widgets.
#include <QApplication>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>
#include <memory>

#include "engine/AggregateDeviceManager.h"
#include "support/EngineFixture.h"
#include "support/RootViewServices.h"
#include "ui/BottomBarView.h"
#include "ui/ContentView.h"
#include "ui/ContentViewWidget.h"
#include "ui/DeviceListSection.h"
#include "ui/DeviceTabBar.h"
#include "ui/NewAggregateDeviceRow.h"
#include "ui/PopoverHost.h"
#include "ui/EmptyListContextMenu.h"
#include "ui/SymbolButton.h"
#include "ui/VolumeSliderView.h"

namespace {
// Builds one simulated system for a test: a fake engine with one input and two outputs, the desk
// mic as default input and the speakers as default output, then the ContentView state and its
// widget on top. Members initialize in declaration order, so the engine exists before the
// aggregate manager takes its defaults and before the three devices are added, and all devices
// exist before the constructor body picks the defaults.
struct RootWorld {
    EngineWorld engine;
    AggregateDeviceManager aggregates{engine.defaults};
    AudioObjectID mic = engine.addInput("Desk Mic", "mic-uid");
    AudioObjectID speakers = engine.addOutput("Speakers", "speakers-uid");
    AudioObjectID headphones = engine.addOutput("Headphones", "headphones-uid");
    // Both are held by pointer so the destructor can drop the widget first, while the state it was
    // built from still exists.
    std::unique_ptr<ContentView> state;
    std::unique_ptr<ContentViewWidget> root;

    RootWorld() {
        engine.hardware.setDefaultDevice(kPropDefaultInput, mic);
        engine.hardware.setDefaultDevice(kPropDefaultOutput, speakers);
        // Delivers the queued notifications from the two default changes before ContentView is
        // made, so the state starts from the settled defaults.
        engine.queue.drain();
        // Written before the state is built, so ContentView finds the value in defaults from its
        // first read.
        engine.defaults.setBool("HasDonated", true);
        state = std::make_unique<ContentView>(engine.audio, aggregates, engine.defaults, engine.analytics,
                                              engine.appNotifications, engine.queue, engine.clock);
        root = std::make_unique<ContentViewWidget>(*state, rootViewServices(engine));
        // 340 by 400 is the widget's minimum size, which the first test checks.
        root->resize(340, 400);
    }
    // Any popup still open, such as a context menu a test opened, is closed first; the loop
    // repeats while Qt still reports an active popup. The widget is then destroyed before the
    // state it refers to.
    ~RootWorld() {
        while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        root.reset();
        state.reset();
    }
    // Waits until the window is exposed, so geometry and visibility checks see a laid-out widget.
    void show() {
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
    }
    // Returns the "tab" parameter of every switch_device_tab analytics event in the order logged;
    // after two clicks on the output tab it is {"output", "output"}, because a repeated click logs
    // again.
    std::vector<std::string> tabEvents() const {
        std::vector<std::string> out;
        for (const auto& e : engine.analytics.events)
            if (e.name == "switch_device_tab") out.push_back(std::get<std::string>(e.params.at("tab")));
        return out;
    }
};
}  // namespace

class ContentViewWidgetTest : public QObject {
    Q_OBJECT
private slots:
    // The widget refuses to shrink below its minimum, so resize(200, 200) leaves it at least 340
    // by 400. The tab bar is inset 16 on each side, so at 340 wide it is 340 - 32 = 308.
    // QRect::bottom() is y + height - 1, hence the + 1 when measuring the gap under the slider and
    // the comparison with height - 1 that puts the bottom bar flush with the lower edge. The empty
    // area is as wide as the list's viewport, which leaves out the scroll bar.
    void piecesStackFromTopBarToBottomBarAtLeast340By400() {
        RootWorld w;
        w.show();
        ContentViewWidget& r = *w.root;
        QCOMPARE(r.minimumSize(), QSize(340, 400));
        r.resize(200, 200);
        QVERIFY(r.width() >= 340 && r.height() >= 400);
        const int top = r.topBar()->geometry().bottom();
        QVERIFY(r.tabBar()->y() >= top);
        QCOMPARE(r.tabBar()->x(), 16);
        QCOMPARE(r.tabBar()->width(), r.width() - 32);
        QVERIFY(r.volumeSlider()->isVisible());
        QVERIFY(r.volumeSlider()->y() > r.tabBar()->geometry().bottom());
        // A 6-point filler between the slider and the list.
        QCOMPARE(r.list()->y() - (r.volumeSlider()->geometry().bottom() + 1), 6);
        QVERIFY(r.bottomBar()->y() > r.list()->geometry().bottom());
        QCOMPARE(r.bottomBar()->geometry().bottom(), r.height() - 1);
        QCOMPARE(r.listSection()->objectName(), QStringLiteral("list-top"));
        QCOMPARE(r.emptyArea()->height(), ContentViewWidget::kEmptyAreaHeight);
        QCOMPARE(r.emptyArea()->width(), r.list()->viewport()->width());
        QVERIFY(r.emptyArea()->y() >= r.listSection()->geometry().bottom());
    }

    // QPointer turns null when its object is deleted, so the null checks after the click prove the
    // input section and slider were destroyed and replaced, not reused. The listener count is
    // captured first so the test can show the count ends equal once the new slider is in place.
    void tabClickSwitchesTheListTheSliderAndTheBottomBar() {
        RootWorld w;
        w.show();
        ContentViewWidget& r = *w.root;
        // Slider identity is the direction followed by the device id, here "input_" plus the mic's
        // id.
        QCOMPARE(r.volumeSlider()->identity(), QStringLiteral("input_%1").arg(w.mic));
        QPointer<QWidget> inputSection = r.listSection();
        QPointer<VolumeSliderView> inputSlider = r.volumeSlider();
        const size_t listening = w.engine.hardware.listenerCount();

        QTest::mouseClick(r.tabBar()->button(DeviceTab::output), Qt::LeftButton);
        QCOMPARE(w.state->selectedTab(), DeviceTab::output);
        QVERIFY(!inputSection);  // the input section was discarded, a new one made
        QVERIFY(r.listSection());
        QCOMPARE(r.listSection()->objectName(), QStringLiteral("list-top"));
        QVERIFY(!inputSlider);
        QCOMPARE(r.volumeSlider()->identity(), QStringLiteral("output_%1").arg(w.speakers));
        QVERIFY(r.volumeSlider()->isVisible());
        QCOMPARE(w.engine.hardware.listenerCount(), listening);  // the old slider's listeners went with it
        // The list's scroll position is back at the top after the switch.
        QCOMPARE(r.list()->verticalScrollBar()->value(), 0);
        QCOMPARE(r.bottomBar()->selectedTab, DeviceTab::output);
        QCOMPARE(w.tabEvents(), std::vector<std::string>{"output"});

        // Clicking the tab that is already shown logs again and changes nothing.
        QPointer<QWidget> outputSection = r.listSection();
        QTest::mouseClick(r.tabBar()->button(DeviceTab::output), Qt::LeftButton);
        QCOMPARE(w.tabEvents(), (std::vector<std::string>{"output", "output"}));
        QCOMPARE(r.listSection(), outputSection.data());

        // The bottom switch now writes only the output flag.
        const bool inputBefore = w.engine.defaults.boolForKey("ForceInputEnabled");
        const bool outputBefore = w.engine.defaults.boolForKey("ForceOutputEnabled");
        QTest::mouseClick(r.bottomBar()->toggle(), Qt::LeftButton);
        QCOMPARE(w.engine.defaults.boolForKey("ForceOutputEnabled"), !outputBefore);
        QCOMPARE(w.engine.defaults.boolForKey("ForceInputEnabled"), inputBefore);
        QCOMPARE(w.state->forceOutputEnabled(), !outputBefore);
        QCOMPARE(w.state->forceInputEnabled(), inputBefore);
        QCOMPARE(r.bottomBar()->toggle()->isChecked(), !outputBefore);
    }

    // Replacement is keyed on the identity of the shown direction: while the output tab is shown,
    // a new default input changes the state but leaves the same slider object, and a new default
    // output replaces it with one for the headphones.
    void sliderIsReplacedOnlyWhenTheShownDirectionsDefaultChanges() {
        RootWorld w;
        w.show();
        ContentViewWidget& r = *w.root;
        QTest::mouseClick(r.tabBar()->button(DeviceTab::output), Qt::LeftButton);
        QPointer<VolumeSliderView> slider = r.volumeSlider();

        const AudioObjectID otherMic = w.engine.addInput("Headset Mic", "headset-uid");
        w.engine.hardware.setDefaultDevice(kPropDefaultInput, otherMic);
        w.engine.queue.drain();
        QCOMPARE(w.state->currentInputDeviceID(), std::optional<AudioObjectID>(otherMic));
        QCOMPARE(r.volumeSlider(), slider.data());

        w.engine.hardware.setDefaultDevice(kPropDefaultOutput, w.headphones);
        w.engine.queue.drain();
        QVERIFY(!slider);
        QCOMPARE(r.volumeSlider()->identity(), QStringLiteral("output_%1").arg(w.headphones));

        // The default that cannot be read: "_0", and a second failure keeps that slider.
        w.engine.hardware.refuseRead(kAudioObjectSystemObject, {kPropDefaultOutput, kScopeGlobal, 0});
        w.state->loadDevices();
        QCOMPARE(r.volumeSlider()->identity(), QStringLiteral("output_0"));
        QVERIFY(!r.volumeSlider()->isVisible());
        // Both failed loads give the identity "output_0", so the second load finds the identity
        // unchanged and keeps this hidden slider object.
        QPointer<VolumeSliderView> absent = r.volumeSlider();
        w.state->loadDevices();
        QCOMPARE(r.volumeSlider(), absent.data());
    }

    // Each showing logs app_opened and reloads the state: one event and the mic listed after the
    // first show, a second event after hiding and showing again.
    void everyShowingSetsTheStateUpAgain() {
        RootWorld w;
        auto count = [&] {
            int n = 0;
            for (const auto& e : w.engine.analytics.events) n += e.name == "app_opened";
            return n;
        };
        w.show();
        QCOMPARE(count(), 1);
        QCOMPARE(w.state->inputDevices().size(), size_t(1));
        w.root->hide();
        w.root->show();
        QCOMPARE(count(), 2);
    }

    // The context menu event is sent straight to the empty area's inner view at its centre. The
    // menu that opens is taken as Qt's active popup and must hold a single action; triggering it
    // starts the aggregate editor only for the shown direction, here output. The menu is closed by
    // hand so it does not stay open after the check.
    void emptyAreaMenuOpensTheNewAggregateRowOfTheShownDirection() {
        RootWorld w;
        w.show();
        ContentViewWidget& r = *w.root;
        QTest::mouseClick(r.tabBar()->button(DeviceTab::output), Qt::LeftButton);
        QWidget* area = r.emptyArea()->view();
        const QPoint at(area->width() / 2, area->height() / 2);
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, area->mapToGlobal(at));
        QCoreApplication::sendEvent(area, &click);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 1);
        menu->actions().first()->trigger();
        menu->close();
        QVERIFY(w.state->isCreatingOutputAggregate());
        QVERIFY(!w.state->isCreatingInputAggregate());
    }

    // The section follows the selected tab: the input list holds the one mic under the "Input
    // Devices" title, and after the click the output list holds the speakers and the headphones.
    void listShowsTheSelectedDirectionsDevices() {
        RootWorld w;
        w.show();
        auto* section = qobject_cast<DeviceListSection*>(w.root->listSection());
        QVERIFY(section);
        QCOMPARE(section->sectionIOType(), QStringLiteral("input"));
        QCOMPARE(section->rows().size(), size_t(1));
        QCOMPARE(section->fields().title, QStringLiteral("Input Devices"));
        QTest::mouseClick(w.root->tabBar()->button(DeviceTab::output), Qt::LeftButton);
        section = qobject_cast<DeviceListSection*>(w.root->listSection());
        QVERIFY(section);
        QCOMPARE(section->sectionIOType(), QStringLiteral("output"));
        QCOMPARE(section->rows().size(), size_t(2));
        // The "identity" property reads "list-top", the same value as the object name checked
        // elsewhere.
        QCOMPARE(w.root->listSection()->property("identity").toString(), QStringLiteral("list-top"));
        // The empty area sits below the last row.
        QVERIFY(w.root->emptyArea()->y() >= section->geometry().bottom());
    }

    // The notification is posted to the app's notification centre, and processEvents lets it be
    // delivered before the section is inspected. The editor appears in the shown list only, so its
    // identity ends in "-output" and the input editing flag stays off.
    void createMultiDeviceOpensTheEditorRowOfTheShownListAtOnce() {
        RootWorld w;
        w.show();
        QTest::mouseClick(w.root->tabBar()->button(DeviceTab::output), Qt::LeftButton);
        w.engine.appNotifications.post("createMultiDevice");
        QCoreApplication::processEvents();
        auto* section = qobject_cast<DeviceListSection*>(w.root->listSection());
        QVERIFY(section && section->editorRow());
        QCOMPARE(section->editorRow()->property("identity").toString(), QStringLiteral("new-aggregate-output"));
        // No animation: the row has its whole height as soon as it is there.
        QVERIFY(section->editorRow()->isVisible());
        QCOMPARE(section->editorRow()->height(), section->editorRow()->sizeHint().height());
        QVERIFY(!w.state->isCreatingInputAggregate());
    }

    // The headphones leave the simulated hardware with no device notification, so only the
    // DevicesCleaned post makes the state reload. The output list still holds two entries, and the
    // second one now has no id.
    void devicesCleanedReloadsTheShownList() {
        RootWorld w;
        w.show();
        QTest::mouseClick(w.root->tabBar()->button(DeviceTab::output), Qt::LeftButton);
        w.engine.hardware.removeDevice(w.headphones);  // gone without the popover hearing of it
        w.engine.appNotifications.post("DevicesCleaned");
        QCoreApplication::processEvents();
        auto* section = qobject_cast<DeviceListSection*>(w.root->listSection());
        QVERIFY(section);
        QCOMPARE(w.state->outputDevices().size(), size_t(2));
        QVERIFY(!w.state->outputDevices()[1].id);  // now listed as offline
    }

    // The help flag is shared both ways: clicking the top bar's help button sets it in the state
    // and shows the help popover, and clearing it in the state hides or removes that popover.
    void helpFlagIsSharedWithTheState() {
        RootWorld w;
        w.show();
        QTest::mouseClick(w.root->topBar()->helpButton(), Qt::LeftButton);
        QVERIFY(w.state->showingHelp());
        QVERIFY(w.root->topBar()->helpPopover() && w.root->topBar()->helpPopover()->isVisible());
        w.state->setShowingHelp(false);
        QVERIFY(!w.root->topBar()->helpPopover() || !w.root->topBar()->helpPopover()->isVisible());
    }

    // Three hosts: a donation URL with a scheme, no URL at all, and plain text; the heart button
    // is expected only for the first.
    void rootViewTakesWhatItsHostOffers_data() {
        QTest::addColumn<std::optional<std::string>>("donateURL");
        QTest::addColumn<bool>("heart");
        QTest::newRow("donation page") << std::optional<std::string>("https://example.org/donate") << true;
        QTest::newRow("none") << std::optional<std::string>() << false;
        QTest::newRow("not an address") << std::optional<std::string>("donate here") << false;
    }
    // Builds the root view the way a host does, from a PopoverHost alone. The shared aggregate
    // manager is set only for the makeRootView call and cleared right after it. The host brings
    // its own in-memory defaults with HasDonated set, and a settings callback that records which
    // widget asked for the menu; one click on the gear must record exactly that button.
    void rootViewTakesWhatItsHostOffers() {
        QFETCH(std::optional<std::string>, donateURL);
        QFETCH(bool, heart);
        RootWorld w;
        AggregateDeviceManager::setShared(&w.aggregates);
        UserDefaults hostDefaults;  // in memory
        hostDefaults.setBool("HasDonated", true);
        std::vector<QWidget*> menuAskedAt;
        PopoverHost host;
        host.defaults = &hostDefaults;
        host.showSettingsMenu = [&](QWidget* gear) { menuAskedAt.push_back(gear); };
        host.donateURL = donateURL;
        std::unique_ptr<QWidget> view(ContentViewWidget::makeRootView(host));
        AggregateDeviceManager::setShared(nullptr);
        auto* root = qobject_cast<ContentViewWidget*>(view.get());
        QVERIFY(root);
        // The host's donateURL reaches the state unchanged.
        QCOMPARE(root->state().host().donateURL, donateURL);
        view->resize(340, 400);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QCOMPARE(root->topBar()->heartButton()->isVisible(), heart);
        QTest::mouseClick(root->topBar()->settingsButton(), Qt::LeftButton);
        QCOMPARE(menuAskedAt, std::vector<QWidget*>{root->topBar()->settingsButton()});
    }
};

QTEST_MAIN(ContentViewWidgetTest)
#include "content_view_widget_test.moc"
