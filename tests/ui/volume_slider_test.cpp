// The volume row on simulated hardware: icons, drags, mute, listeners.
#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>
#include <QtTest>
#include <cmath>
#include <memory>

#include "support/Contrast.h"
#include "support/EngineFixture.h"
#include "ui/SymbolButton.h"
#include "ui/VolumeSliderView.h"

namespace {
// Popover width used for every slider in these tests; the drag tests rely on it giving a track
// wider than 100 pixels.
constexpr int kWidth = 340;

// A slider laid out at the popover's width, shown, with its first refresh done.
std::unique_ptr<VolumeSliderView> showSlider(EngineWorld& w, DeviceTab tab, std::optional<AudioObjectID> in,
                                             std::optional<AudioObjectID> out) {
    // The view takes the engine's audio, the tab, and both optional device ids; which id it shows
    // depends on the tab, as the identity cases below check.
    auto view = std::make_unique<VolumeSliderView>(w.audio, tab, in, out);
    // Only the width is fixed here; the height comes from the view's own size hint, so layout code
    // decides the row height.
    view->resize(kWidth, view->sizeHint().height());
    view->show();
    // Running pending events here lets the view do its first refresh before the test reads volume,
    // mute or icon.
    QCoreApplication::processEvents();
    return view;
}

// Both boolean flags are set, and the tests use this same device on the input tab and on the
// output tab.
AudioObjectID addBoth(EngineWorld& w) {
    return w.hardware.addDevice(SimulatedDevice::make("Both", "both-uid", true, true));
}

// Picks the simulated hardware scope for a tab: input for the input tab, output for every other
// tab.
uint32_t scopeOf(DeviceTab tab) { return tab == DeviceTab::input ? kScopeInput : kScopeOutput; }

QPalette popoverPalette(bool dark) {
    QPalette p;
    const QColor window = dark ? QColor(0x1f1f21) : QColor(0xececec);
    const QColor text = dark ? QColor(0xececec) : QColor(0x1d1d1f);
    // The same colours go into all three colour groups, so the grabbed pixels do not change with
    // window activation or enabled state.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, dark ? QColor(0x2c2c2e) : QColor(0xffffff));
        p.setColor(group, QPalette::Text, text);
    }
    return p;
}

// A point on the track, `trackX` from its left edge, in the slider's coordinates.
QPoint trackPoint(ControlCenterSlider* s, double trackX) {
    // The vertical centre of the track is used, so sampled pixels and clicks land inside the bar
    // and not on its edge.
    const QRectF track = s->trackRect();
    // toPoint rounds to whole pixels, so callers that need the exact x read it back from the
    // returned point.
    return QPointF(track.left() + trackX, track.center().y()).toPoint();
}
}  // namespace

class VolumeSliderTest : public QObject {
    Q_OBJECT
private slots:
    // Runs every tab in both a light and a dark palette, each in a fresh engine world with the
    // volume at 0.5.
    void fillAndSymbolStayLegibleInBothPalettes() {
        for (bool dark : {false, true}) {
            for (DeviceTab tab : allDeviceTabs) {
                EngineWorld w;
                const AudioObjectID id = addBoth(w);
                w.hardware.setVolume(id, scopeOf(tab), 0, 0.5f);
                QWidget popover;
                popover.setPalette(popoverPalette(dark));
                popover.setAutoFillBackground(true);
                auto* layout = new QVBoxLayout(&popover);
                layout->setContentsMargins(0, 10, 0, 10);
                auto* view = new VolumeSliderView(w.audio, tab, id, id, &popover);
                layout->addWidget(view);
                popover.resize(kWidth, 60);
                popover.show();
                QVERIFY(QTest::qWaitForWindowExposed(&popover));
                // Full opacity shows that the control is not dimmed, so the contrast is measured
                // on the normal look.
                QCOMPARE(view->controlOpacity(), 1.0);

                const QImage image = popover.grab().toImage();
                ControlCenterSlider* s = view->slider();
                const QRectF track = s->trackRect();
                // The variable f is where the fill ends in track coordinates, and r is half the
                // thumb.
                const qreal f = s->fillWidth(), r = VolumeSliderView::kThumbSize / 2;
                auto at = [&](qreal trackX) {
                    return image.pixelColor(s->mapTo(&popover, trackPoint(s, trackX)));
                };
                // Pixel (2, 2) lies in the top margin, above the view, so it is the popover's own
                // filled window colour.
                const QColor background = image.pixelColor(2, 2);
                // This simplifies to f/2, the middle of the fill. For example, at volume 0.5 on a
                // 300-pixel track, f is 150, so the sample is at 75.
                const QColor fill = at((f - r) / 2 + r / 2);
                // The r terms cancel, giving (f + width)/2, the middle of the unfilled part. In
                // the 300-pixel example this is 225.
                const QColor rest = at((f + r + track.width() - r) / 2);
                const QString where = QStringLiteral("%1 %2").arg(dark ? "dark" : "light", rawValue(tab));
                QVERIFY2(contrastRatio(fill, rest) >= 3.0, qPrintable(QStringLiteral("%1: fill %2 on track %3 is %4:1")
                                                                    .arg(where, fill.name(), rest.name())
                                                                    .arg(contrastRatio(fill, rest))));
                // The symbol's strongest ink against the popover's background.
                const QRect button(s->muteButton()->mapTo(&popover, QPoint(0, 0)), s->muteButton()->size());
                // Starts at 1, the lowest possible contrast ratio, so the scan only has to find a
                // pixel that reaches 3:1.
                double best = 1;
                for (int x = button.left(); x <= button.right(); ++x)
                    for (int y = button.top(); y <= button.bottom(); ++y)
                        best = std::max(best, contrastRatio(image.pixelColor(x, y), background));
                QVERIFY2(best >= 3.0, qPrintable(QStringLiteral("%1: symbol at %2:1").arg(where).arg(best)));
            }
        }
    }

    // Tabs are passed as integers (0 for input, 1 for output) and ids as integers where -1 means
    // no device.
    void identityNamesTheTabAndTheShownDevice_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("in");   // -1: absent
        QTest::addColumn<int>("out");
        QTest::addColumn<QString>("identity");
        QTest::newRow("output with device") << 1 << 12 << 73 << "output_73";
        // An absent device gives 0 in the identity string. Also, the output id is not used on the
        // input tab, as the next row shows.
        QTest::newRow("input without device") << 0 << -1 << 73 << "input_0";
        QTest::newRow("input ignores output") << 0 << 5 << 73 << "input_5";
        QTest::newRow("output without device") << 1 << 5 << -1 << "output_0";
    }
    void identityNamesTheTabAndTheShownDevice() {
        QFETCH(int, tab);
        QFETCH(int, in);
        QFETCH(int, out);
        QFETCH(QString, identity);
        // Turns the -1 marker into std::nullopt and any other value into a device id.
        auto opt = [](int v) { return v < 0 ? std::nullopt : std::optional<AudioObjectID>(AudioObjectID(v)); };
        QCOMPARE(VolumeSliderView::identity(DeviceTab(tab), opt(in), opt(out)), identity);
    }

    // Output icons switch at 0.33 and at 0.66 with the lower bound included, so 0.32 and 0.65 stay
    // in the lower band. Zero volume or mute shows the slash icon.
    void iconFollowsVolumeAndMuteWithStrictThresholds_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<float>("volume");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<QString>("icon");
        QTest::newRow("out 0") << 1 << 0.0f << false << "speaker.slash.fill";
        QTest::newRow("out 0.32") << 1 << 0.32f << false << "speaker.wave.1.fill";
        QTest::newRow("out 0.33") << 1 << 0.33f << false << "speaker.wave.2.fill";
        QTest::newRow("out 0.65") << 1 << 0.65f << false << "speaker.wave.2.fill";
        QTest::newRow("out 0.66") << 1 << 0.66f << false << "speaker.wave.3.fill";
        QTest::newRow("out muted") << 1 << 0.8f << true << "speaker.slash.fill";
        // The input tab has only two icons: the slash for zero or muted, and the plain one for any
        // other volume.
        QTest::newRow("in 0") << 0 << 0.0f << false << "mic.slash.fill";
        QTest::newRow("in 0.32") << 0 << 0.32f << false << "mic.fill";
        QTest::newRow("in 0.33") << 0 << 0.33f << false << "mic.fill";
        QTest::newRow("in 0.65") << 0 << 0.65f << false << "mic.fill";
        QTest::newRow("in 0.66") << 0 << 0.66f << false << "mic.fill";
        QTest::newRow("in muted") << 0 << 0.8f << true << "mic.slash.fill";
    }
    void iconFollowsVolumeAndMuteWithStrictThresholds() {
        QFETCH(int, tab);
        QFETCH(float, volume);
        QFETCH(bool, muted);
        QFETCH(QString, icon);
        EngineWorld w;
        const AudioObjectID id = addBoth(w);
        const DeviceTab t = DeviceTab(tab);
        // Volume and mute are written to element 0 before the view exists, so the view must pick
        // them up in its first refresh.
        w.hardware.setVolume(id, scopeOf(t), 0, volume);
        w.hardware.setMute(id, scopeOf(t), 0, muted);
        auto view = showSlider(w, t, id, id);
        QCOMPARE(view->volume, volume);
        QCOMPARE(view->isMuted, muted);
        QCOMPARE(view->volumeIconName(), icon);
        // What the mute button actually shows.
        QCOMPARE(view->slider()->muteButton()->symbol(), icon);
    }

    // A negative trackX counts from the right end of the track; for example, -1 becomes trackWidth
    // - 1.
    void dragOnTheTrackSetsTheDeviceVolume_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<double>("trackX");
        QTest::newRow("output middle") << 1 << 100.0;
        QTest::newRow("input near start") << 0 << 30.0;
        // At x = 2, (2 - 11) is negative, so the expected value clamps to 0.
        QTest::newRow("output left of start") << 1 << 2.0;
        QTest::newRow("input at the end") << 0 << -1.0;  // negative: from the right end
    }
    void dragOnTheTrackSetsTheDeviceVolume() {
        QFETCH(int, tab);
        QFETCH(double, trackX);
        EngineWorld w;
        const AudioObjectID id = addBoth(w);
        const DeviceTab t = DeviceTab(tab);
        auto view = showSlider(w, t, id, id);
        ControlCenterSlider* s = view->slider();
        const double trackWidth = s->trackRect().width();
        QVERIFY(trackWidth > 100);
        const QPoint at = trackPoint(s, trackX < 0 ? trackWidth + trackX : trackX);
        // The x value is read back from the rounded click point, so the expected value uses the
        // same pixel the slider receives.
        const double x = at.x() - s->trackRect().left();
        // t = (x - thumb/2) / (w - thumb), clamped to 0...1.
        const float expected = float(std::clamp((x - 11.0) / (trackWidth - 22.0), 0.0, 1.0));
        // A press followed by a release at the same point must be enough to write the volume; no
        // move event is needed.
        QTest::mousePress(s, Qt::LeftButton, {}, at);
        QTest::mouseRelease(s, Qt::LeftButton, {}, at);
        // Both the simulated hardware's element 0 and the view's own copy must hold exactly the
        // computed value.
        QCOMPARE(w.hardware.device(id)->volume.at({scopeOf(t), 0}), expected);
        QCOMPARE(view->volume, expected);
    }

    void dragFollowsThePointerAndAClickOnTheThumbKeepsTheValue() {
        EngineWorld w;
        const AudioObjectID id = addBoth(w);
        w.hardware.setVolume(id, kScopeOutput, 0, 0.25f);
        auto view = showSlider(w, DeviceTab::output, std::nullopt, id);
        ControlCenterSlider* s = view->slider();
        const QRectF track = s->trackRect();
        // The thumb's centre sits at value * (w - thumb) + thumb / 2.
        QCOMPARE(s->fillWidth(), 0.25 * (track.width() - 22) + 11);
        const QPointF thumb(track.left() + s->fillWidth(), track.center().y());
        QTest::mousePress(s, Qt::LeftButton, {}, thumb.toPoint());
        // Pressing on the thumb's centre may move the value by at most one pixel's worth, 1/track
        // width, so a click on the thumb keeps the value.
        QVERIFY(std::abs(w.hardware.device(id)->volume.at({kScopeOutput, 0}) - 0.25f) < 1.0f / float(track.width()));
        // The move event is built by hand with the left button held and sent straight to the
        // slider. It lands 40 pixels past the track's right end, so the value must clamp to 1.
        QMouseEvent move(QEvent::MouseMove, QPointF(track.right() + 40, track.center().y()),
                         s->mapToGlobal(QPointF(track.right() + 40, track.center().y())), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(s, &move);
        QCOMPARE(w.hardware.device(id)->volume.at({kScopeOutput, 0}), 1.0f);
        QCOMPARE(view->volumeIconName(), QStringLiteral("speaker.wave.3.fill"));
    }

    void valueForDragHandlesDegenerateTracks() {
        // The arguments are read as (x, track width, thumb). With width equal to thumb, the
        // denominator is zero: 0/0 gives 1, a positive x over zero gives 1, and x = 0 gives 0.
        QCOMPARE(ControlCenterSlider::valueForDrag(11, 22, 22), 1.0f);  // 0/0
        QCOMPARE(ControlCenterSlider::valueForDrag(30, 22, 22), 1.0f);
        QCOMPARE(ControlCenterSlider::valueForDrag(0, 22, 22), 0.0f);
        // This case works out to (61 - 11)/(122 - 22) = 50/100 = 0.5.
        QCOMPARE(ControlCenterSlider::valueForDrag(61, 122, 22), 0.5f);
    }

    void dragWhileMutedChangesNothing() {
        EngineWorld w;
        const AudioObjectID id = addBoth(w);
        w.hardware.setVolume(id, kScopeOutput, 0, 0.4f);
        w.hardware.setMute(id, kScopeOutput, 0, true);
        auto view = showSlider(w, DeviceTab::output, std::nullopt, id);
        // The count of property writes is the hardware's own counter, so any write caused by the
        // click would show up here.
        const int writes = w.hardware.counters().setProperty;
        QTest::mouseClick(view->slider(), Qt::LeftButton, {}, trackPoint(view->slider(), 200));
        QCOMPARE(w.hardware.counters().setProperty, writes);
        QCOMPARE(view->volume, 0.4f);
    }

    void muteButtonWritesTheMainElementAndFallsBackToElementOne() {
        EngineWorld w;
        SimulatedDevice d = SimulatedDevice::make("Odd", "odd-uid", false, true);
        // After the mute map is cleared, only element 1 has a mute switch, so the main element 0
        // has none.
        d.mute.clear();
        d.mute[{kScopeOutput, 1}] = 0;  // a mute switch on the first channel only
        const AudioObjectID id = w.hardware.addDevice(d);
        auto view = showSlider(w, DeviceTab::output, std::nullopt, id);
        // A mute switch on element 1 alone still counts as a mute control, and the button stays
        // enabled.
        QVERIFY(view->hasMuteControl);
        QVERIFY(view->slider()->muteButton()->isEnabled());
        QTest::mouseClick(view->slider()->muteButton(), Qt::LeftButton);
        QCOMPARE(w.hardware.device(id)->mute.at({kScopeOutput, 1}), 1u);
        // The click must not create a mute entry on element 0.
        QVERIFY(!w.hardware.device(id)->mute.count({kScopeOutput, 0}));
        QVERIFY(view->isMuted);
        QCOMPARE(view->slider()->muteButton()->symbol(), QStringLiteral("speaker.slash.fill"));
        QTest::mouseClick(view->slider()->muteButton(), Qt::LeftButton);
        QCOMPARE(w.hardware.device(id)->mute.at({kScopeOutput, 1}), 0u);
        QVERIFY(!view->isMuted);
    }

    void muteOnTheMainElementLeavesElementOneAlone() {
        EngineWorld w;
        SimulatedDevice d = SimulatedDevice::make("Mic", "mic-uid", true, false);
        // This device has a mute on element 0 as well as the added element 1, so only the main
        // element is written.
        d.mute[{kScopeInput, 1}] = 0;
        const AudioObjectID id = w.hardware.addDevice(d);
        auto view = showSlider(w, DeviceTab::input, id, std::nullopt);
        QTest::mouseClick(view->slider()->muteButton(), Qt::LeftButton);
        QCOMPARE(w.hardware.device(id)->mute.at({kScopeInput, 0}), 1u);
        QCOMPARE(w.hardware.device(id)->mute.at({kScopeInput, 1}), 0u);
        QCOMPARE(view->volumeIconName(), QStringLiteral("mic.slash.fill"));
    }

    void failedMuteWritesStillFlipTheShownState() {
        EngineWorld w;
        const AudioObjectID id = addBoth(w);
        // Both elements turn down mute writes, so the click can change nothing on the device.
        w.hardware.refuseWrite(id, {kPropMute, kScopeOutput, 0});
        w.hardware.refuseWrite(id, {kPropMute, kScopeOutput, 1});
        auto view = showSlider(w, DeviceTab::output, std::nullopt, id);
        QTest::mouseClick(view->slider()->muteButton(), Qt::LeftButton);
        // The shown state flips even though the device's element 0 stays unmuted.
        QVERIFY(view->isMuted);
        QCOMPARE(w.hardware.device(id)->mute.at({kScopeOutput, 0}), 0u);
    }

    void volumeOnlyOnElementOneCounts() {
        EngineWorld w;
        SimulatedDevice d = SimulatedDevice::make("Chan", "chan-uid", false, true);
        // With element 0's volume removed, a volume on element 1 alone must still enable the
        // control and supply the value.
        d.volume.clear();
        d.volume[{kScopeOutput, 1}] = 0.7f;
        const AudioObjectID id = w.hardware.addDevice(d);
        auto view = showSlider(w, DeviceTab::output, std::nullopt, id);
        QVERIFY(view->hasVolumeControl);
        QCOMPARE(view->volume, 0.7f);
        QCOMPARE(view->controlOpacity(), 1.0);
    }

    void deviceWithoutVolumeIsDimmedAndCannotBeDraggedOrMuted() {
        EngineWorld w;
        SimulatedDevice d = SimulatedDevice::make("Fixed", "fixed-uid", false, true);
        d.volume.clear();
        const AudioObjectID id = w.hardware.addDevice(d);
        auto view = showSlider(w, DeviceTab::output, std::nullopt, id);
        QVERIFY(!view->hasVolumeControl);
        QVERIFY(view->hasMuteControl);
        // With no volume control, the row is drawn at half opacity. The mute button is also
        // disabled here, even though a mute switch exists.
        QCOMPARE(view->controlOpacity(), 0.5);
        QVERIFY(!view->slider()->muteButton()->isEnabled());
        // The shown volume stays at 0.5, inside the 0.33 to 0.66 band, so the middle wave icon
        // appears.
        QCOMPARE(view->volumeIconName(), QStringLiteral("speaker.wave.2.fill"));
        const int writes = w.hardware.counters().setProperty;
        QTest::mouseClick(view->slider(), Qt::LeftButton, {}, trackPoint(view->slider(), 250));
        QCOMPARE(w.hardware.counters().setProperty, writes);
        QCOMPARE(view->volume, 0.5f);
    }

    // The input tab is given no input device, so the output id of 100 is ignored.
    void noDeviceShowsNothingAndListensToNothing() {
        EngineWorld w;
        addBoth(w);
        const size_t before = w.hardware.listenerCount();
        QWidget parent;
        auto* layout = new QVBoxLayout(&parent);
        auto* view = new VolumeSliderView(w.audio, DeviceTab::input, std::nullopt, AudioObjectID(100), &parent);
        layout->addWidget(view);
        parent.show();
        QCoreApplication::processEvents();
        // With no device to show, the view stays hidden inside a visible parent.
        QVERIFY(!view->isVisible());
        // The baseline is taken after addBoth, so only listeners added by the view itself would
        // change the count.
        QCOMPARE(w.hardware.listenerCount(), before);
    }

    void followsTheDevicesOwnChangesAndStopsListeningWhenDiscarded() {
        EngineWorld w;
        const AudioObjectID id = addBoth(w);
        const size_t before = w.hardware.listenerCount();
        auto view = showSlider(w, DeviceTab::output, std::nullopt, id);
        // Showing the slider adds hardware listeners, and these deliver later device changes
        // through the engine queue.
        QVERIFY(w.hardware.listenerCount() > before);
        w.hardware.setVolume(id, kScopeOutput, 0, 0.9f);
        // Changes reach the view only once the queue is drained, not at the moment of the hardware
        // write.
        w.queue.drain();
        QCOMPARE(view->volume, 0.9f);
        w.hardware.setMute(id, kScopeOutput, 0, true);
        w.queue.drain();
        QVERIFY(view->isMuted);

        // Showing the slider again (the popover reopened) replaces its listeners.
        const size_t listening = w.hardware.listenerCount();
        view->hide();
        view->show();
        // Hiding and then showing the slider must leave the count unchanged, so listeners are
        // swapped rather than added on top.
        QCOMPARE(w.hardware.listenerCount(), listening);

        // A report already on its way when the slider goes must not reach it.
        w.hardware.setVolume(id, kScopeOutput, 0, 0.1f);
        // Running one queue step starts delivering the 0.1 report without finishing the queue.
        w.queue.runOnce();
        // Destroying the view must remove all its listeners and bring the count back to the
        // baseline.
        view.reset();
        QCOMPARE(w.hardware.listenerCount(), before);
        // Draining after the view is gone must deliver nothing to the destroyed view.
        w.queue.drain();
    }
};

QTEST_MAIN(VolumeSliderTest)
#include "volume_slider_test.moc"
