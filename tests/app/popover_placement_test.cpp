// Where the popover opens: beside the panel that holds the status item, at the item, inside the
// screen and never over the panel, whether or not the desktop publishes a work area; and which
// point a host's activation stands for.
#include <QTest>
#include <climits>

#include "app/popover/PopoverPlacement.h"

namespace {
// A 1280×800 screen at the origin, used by every row that names no other screen.
const QRect kScreen(0, 0, 1280, 800);
// The popover's size; half its width, 170, is the offset from the anchor's x in the expected
// rectangles, and half its height, 200, the offset on side panels.
const QSize kSize(340, 400);
}  // namespace

class PopoverPlacementTest : public QObject {
    Q_OBJECT
private slots:
    void opensBesideThePanelInsideTheScreen_data() {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<bool>("inPanel");
        QTest::addColumn<QRect>("expected");
        // Equal to the screen, so placement cannot learn a panel's thickness from the work area.
        const QRect none = kScreen;  // no work area published: the available area is the screen
        // A host's point (1 x 1) with a work area: just outside it, on the panel's side.
        QTest::newRow("top bar, work area") << QRect(1270, 11, 1, 1) << kScreen << QRect(0, 32, 1280, 768) << true
                                            << QRect(940, 32, 340, 400);
        // The popover sits against the work area's edge, 770 − 400 = 370, and centres on the
        // anchor, 600 − 170 = 430; in the top-bar row above, 1270 − 170 = 1100 would end at 1440,
        // so it is pulled back to 940.
        QTest::newRow("bottom panel, work area") << QRect(600, 785, 1, 1) << kScreen << QRect(0, 0, 1280, 770) << true
                                                 << QRect(430, 370, 340, 400);
        // On a side panel it sits against the work area's side, x 48, and centres vertically: 300
        // − 200 = 100.
        QTest::newRow("left panel, work area") << QRect(20, 300, 1, 1) << kScreen << QRect(48, 0, 1232, 800) << true
                                               << QRect(48, 100, 340, 400);
        // 1232 − 340 = 892 keeps it left of the right panel.
        QTest::newRow("right panel, work area") << QRect(1260, 500, 1, 1) << kScreen << QRect(0, 0, 1232, 800) << true
                                                << QRect(892, 300, 340, 400);
        // Centring at 3190 − 170 = 3020 would end past the second screen's right edge, 3200, so x
        // becomes 2860.
        QTest::newRow("second screen, work area") << QRect(3190, 13, 1, 1) << QRect(1280, 0, 1920, 1080)
                                                  << QRect(1280, 27, 1920, 1053) << true << QRect(2860, 27, 340, 400);
        // Without one (Xwayland): beyond a panel of the usual thickness, or of twice the
        // point's depth when that is more.
        QTest::newRow("sway bar at the top") << QRect(1270, 11, 1, 1) << kScreen << none << true
                                             << QRect(940, 32, 340, 400);
        // At the bottom, a point 11 px from the edge doubles to 22, under the usual 32, so the
        // panel edge is at 768 and the popover's top at 368.
        QTest::newRow("sway bar at the bottom") << QRect(1270, 789, 1, 1) << kScreen << none << true
                                                << QRect(940, 368, 340, 400);
        // 16 px deep doubles to 32, no more than the usual thickness, so the placement is the same
        // 368.
        QTest::newRow("click low on a bottom bar's icon") << QRect(1272, 784, 1, 1) << kScreen << none << true
                                                          << QRect(940, 368, 340, 400);
        // At 40 px down, the doubled depth outruns the usual 32, and the popover starts at 81.
        QTest::newRow("deep in a thick top panel") << QRect(600, 40, 1, 1) << kScreen << none << true
                                                   << QRect(430, 81, 340, 400);
        // At x 15 the doubled depth is 30, under 32, so the popover starts at x 32 and centres on
        // y: 400 − 200 = 200.
        QTest::newRow("left panel") << QRect(15, 400, 1, 1) << kScreen << none << true << QRect(32, 200, 340, 400);
        // 1280 − 32 − 340 = 908.
        QTest::newRow("right panel") << QRect(1265, 300, 1, 1) << kScreen << none << true
                                     << QRect(908, 100, 340, 400);
        // The point is only a few pixels from the right edge against 11 from the top, yet the row
        // expects the top-panel placement.
        QTest::newRow("a corner is a top panel's") << QRect(1275, 11, 1, 1) << kScreen << none << true
                                                   << QRect(940, 32, 340, 400);
        // Cinnamon's point lies on the first row past its panel.
        QTest::newRow("point on a top panel's edge") << QRect(600, 40, 1, 1) << kScreen << QRect(0, 40, 1280, 760) << true
                                                     << QRect(430, 40, 340, 400);
        // The point at 759 is the last row inside a work area ending at 760, so the popover ends
        // there: 760 − 400 = 360.
        QTest::newRow("point on a bottom panel's edge") << QRect(600, 759, 1, 1) << kScreen << QRect(0, 0, 1280, 760)
                                                        << true << QRect(430, 360, 340, 400);
        // The work area leaves out only a bottom band, so a point at the top is placed as if no
        // work area were published: y 32.
        QTest::newRow("panel that reserves no room") << QRect(1270, 11, 1, 1) << kScreen << QRect(0, 0, 1280, 760)
                                                     << true << QRect(940, 32, 340, 400);
        // An XEmbed icon's own extent: the panel reaches as far past it as it starts from the edge.
        QTest::newRow("tray icon at the top") << QRect(1250, 1, 22, 22) << kScreen << none << true
                                              << QRect(940, 24, 340, 400);
        // At y 1 with height 22 the icon ends at 23, and the panel reaches one pixel more, to 24;
        // an icon starting at the edge with height 24 also gives 24.
        QTest::newRow("tray icon at the top edge") << QRect(1250, 0, 24, 24) << kScreen << none << true
                                                   << QRect(940, 24, 340, 400);
        // Flush with the bottom, the panel starts at the icon's top, 776, so y = 376; x centres on
        // 612: 612 − 170 = 442.
        QTest::newRow("tray icon at the bottom edge") << QRect(600, 776, 24, 24) << kScreen << none << true
                                                      << QRect(442, 376, 340, 400);
        // No panel: just below the anchor in the upper half, just above it in the lower half.
        QTest::newRow("detached anchor") << QRect(1180, 22, 1, 1) << kScreen << none << false
                                         << QRect(940, 23, 340, 400);
        // Near no edge, the point is treated like the detached anchor above, which opens at 23
        // below y 22: in the upper half the popover starts one pixel below the point, at 301.
        QTest::newRow("point far from every edge") << QRect(640, 300, 1, 1) << kScreen << none << true
                                                   << QRect(470, 301, 340, 400);
        // In the lower half the popover ends at the point: 600 − 400 = 200.
        QTest::newRow("lower half, far from every edge") << QRect(640, 600, 1, 1) << kScreen << none << true
                                                         << QRect(470, 200, 340, 400);
        // Whatever a caller passes, the popover stays on the screen.
        QTest::newRow("anchor at the largest point") << QRect(INT_MAX - 1, INT_MAX - 1, 1, 1) << kScreen << none << true
                                                     << QRect(940, 368, 340, 400);
        // The largest coordinates land where a bottom-right bar would put the popover, (940, 368),
        // and the smallest where a top-left one would, (0, 32).
        QTest::newRow("anchor at the smallest point") << QRect(INT_MIN, INT_MIN, 1, 1) << kScreen << none << true
                                                      << QRect(0, 32, 340, 400);
    }
    void opensBesideThePanelInsideTheScreen() {
        QFETCH(QRect, anchor);
        QFETCH(QRect, screen);
        QFETCH(QRect, available);
        QFETCH(bool, inPanel);
        QFETCH(QRect, expected);
        // The arguments are anchor, size, screen, available area and inPanel; the available area
        // equals the screen when no work area exists.
        const QRect placed = PopoverPlacement::place(anchor, kSize, screen, available, inPanel);
        QCOMPARE(placed, expected);
        // Whatever the row, the result must lie wholly on its screen.
        QVERIFY(screen.contains(placed));
    }

    // Which point a host's activation stands for, by what the host sent and what the pointer says.
    void hostPointAgainstThePointer_data() {
        QTest::addColumn<QPoint>("host");
        QTest::addColumn<std::optional<QPoint>>("pointer");
        QTest::addColumn<bool>("live");
        QTest::addColumn<std::optional<QPoint>>("expected");
        const std::optional<QPoint> none;
        // The host's point lies within a few pixels of the live pointer, and the pointer's
        // position is the one kept.
        QTest::newRow("global point at the pointer") << QPoint(1268, 11) << std::optional(QPoint(1272, 14)) << true
                                                     << std::optional(QPoint(1272, 14));
        QTest::newRow("global point, no pointer") << QPoint(1268, 11) << none << true << std::optional(QPoint(1268, 11));
        // (0, 24) is relative to the applet, not to the screen, so the pointer is used.
        QTest::newRow("MATE's point inside its applet") << QPoint(0, 24) << std::optional(QPoint(1270, 12)) << true
                                                        << std::optional(QPoint(1270, 12));
        QTest::newRow("waybar's point inside the icon, bar at the top")
            << QPoint(8, 15) << std::optional(QPoint(1210, 14)) << true << std::optional(QPoint(1210, 14));
        QTest::newRow("waybar's point inside the icon, bar at the bottom")
            << QPoint(8, 15) << std::optional(QPoint(1210, 786)) << true << std::optional(QPoint(1210, 786));
        // The host's point lies on the work area's first row rather than inside the panel, and a
        // live pointer is taken instead.
        QTest::newRow("point on a panel's edge, live pointer") << QPoint(1142, 40) << std::optional(QPoint(1155, 17))
                                                               << true << std::optional(QPoint(1155, 17));
        QTest::newRow("point on a panel's edge, no pointer") << QPoint(1142, 40) << none << false
                                                             << std::optional(QPoint(1142, 40));
        // Activated from the keyboard: the host knows where its icon is, the pointer is elsewhere.
        QTest::newRow("global point, pointer far away on a window")
            << QPoint(1268, 11) << std::optional(QPoint(640, 400)) << true << std::optional(QPoint(1268, 11));
        // A stale pointer outside the panel does not replace the host's point.
        QTest::newRow("pointer seen before it went over a Wayland panel")
            << QPoint(1270, 11) << std::optional(QPoint(200, 790)) << false << std::optional(QPoint(1270, 11));
        // (0, 0) is taken as no position at all, so even a stale pointer is used; with no pointer,
        // there is no point.
        QTest::newRow("(0, 0) means the pointer") << QPoint(0, 0) << std::optional(QPoint(50, 60)) << false
                                                  << std::optional(QPoint(50, 60));
        QTest::newRow("(0, 0) and no pointer") << QPoint(0, 0) << none << false << none;
        QTest::newRow("off the screen, live pointer") << QPoint(-5000, 90000) << std::optional(QPoint(1260, 12)) << true
                                                      << std::optional(QPoint(1260, 12));
        // With no pointer, an off-screen host point is clamped onto the screen: (−5000, 90000)
        // becomes (0, 799).
        QTest::newRow("off the screen, no pointer") << QPoint(-5000, 90000) << none << false
                                                    << std::optional(QPoint(0, 799));
        QTest::newRow("largest point, live pointer") << QPoint(INT_MAX, INT_MAX) << std::optional(QPoint(1260, 12))
                                                     << true << std::optional(QPoint(1260, 12));
        // INT_MAX clamps to the last pixel, (1279, 799).
        QTest::newRow("largest point, no pointer") << QPoint(INT_MAX, INT_MAX) << none << false
                                                   << std::optional(QPoint(1279, 799));
        QTest::newRow("smallest point, live pointer") << QPoint(INT_MIN, INT_MIN) << std::optional(QPoint(20, 785))
                                                      << true << std::optional(QPoint(20, 785));
        // A stale pointer does not replace even an off-screen host point: INT_MIN clamps to (0,
        // 0).
        QTest::newRow("smallest point, stale pointer") << QPoint(INT_MIN, INT_MIN) << std::optional(QPoint(20, 785))
                                                       << false << std::optional(QPoint(0, 0));
    }
    void hostPointAgainstThePointer() {
        QFETCH(QPoint, host);
        QFETCH(std::optional<QPoint>, pointer);
        QFETCH(bool, live);
        QFETCH(std::optional<QPoint>, expected);
        // The available area equals the screen, so the strip test runs as it would without a work
        // area.
        auto inPanel = [](const QPoint& p) { return PopoverPlacement::inPanelStrip(p, kScreen, kScreen); };
        const std::optional<QPoint> point = PopoverPlacement::clickPoint(host, pointer, live, kScreen, inPanel);
        QCOMPARE(point, expected);
        // And the popover for it opens on the screen.
        if (point) QVERIFY(kScreen.contains(PopoverPlacement::place(QRect(*point, QSize(1, 1)), kSize, kScreen, kScreen)));
    }

    // A click on the icon counts as one on the anchor wherever on the icon it lands, though the
    // host's point may lie at the panel's edge.
    void clickOnTheIconIsOneOnTheAnchor_data() {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("click");
        QTest::addColumn<bool>("onAnchor");
        // Work areas that start below a 40 px top panel and that end above a 40 px bottom panel.
        const QRect top(0, 40, 1280, 760), bottom(0, 0, 1280, 760);
        // The host's point sits on the work area's first row, yet clicks higher up the icon's
        // column, inside the panel, still count.
        QTest::newRow("Cinnamon top, icon's middle") << QRect(600, 40, 1, 1) << top << QPoint(602, 20) << true;
        QTest::newRow("Cinnamon top, icon's top") << QRect(600, 40, 1, 1) << top << QPoint(598, 2) << true;
        // 40 px to the side lies on the next icon.
        QTest::newRow("Cinnamon top, next icon") << QRect(600, 40, 1, 1) << top << QPoint(640, 20) << false;
        // A click below the panel falls outside the target.
        QTest::newRow("Cinnamon top, below the panel") << QRect(600, 40, 1, 1) << top << QPoint(600, 80) << false;
        QTest::newRow("bottom panel, icon's bottom") << QRect(600, 770, 1, 1) << bottom << QPoint(605, 798) << true;
        QTest::newRow("no work area, point on the icon") << QRect(1210, 14, 1, 1) << kScreen << QPoint(1214, 4) << true;
        QTest::newRow("no work area, elsewhere") << QRect(1210, 14, 1, 1) << kScreen << QPoint(900, 14) << false;
        // With an icon's own extent the target is that extent, and x 1249 is one pixel left of it.
        QTest::newRow("tray icon's own extent") << QRect(1250, 1, 22, 22) << kScreen << QPoint(1249, 10) << false;
    }
    void clickOnTheIconIsOneOnTheAnchor() {
        QFETCH(QRect, anchor);
        QFETCH(QRect, available);
        QFETCH(QPoint, click);
        QFETCH(bool, onAnchor);
        // clickTarget turns the anchor into the region a click must fall in; the rows check only
        // whether the click lies inside it.
        QCOMPARE(PopoverPlacement::clickTarget(anchor, kScreen, available).contains(click), onAnchor);
    }
};

QTEST_GUILESS_MAIN(PopoverPlacementTest)
#include "popover_placement_test.moc"
