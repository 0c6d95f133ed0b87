// Where the popover opens: beside the panel that holds the status item, at the item, inside the
// screen and never over the panel, whether or not the desktop publishes a work area; and which
// point a host's activation stands for.
#include <QTest>

#include "app/PopoverPlacement.h"

namespace {
const QRect kScreen(0, 0, 1280, 800);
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
        const QRect none = kScreen;  // no work area published: the available area is the screen
        // A host's point (1 x 1) with a work area: just outside it, on the panel's side.
        QTest::newRow("top bar, work area") << QRect(1270, 11, 1, 1) << kScreen << QRect(0, 32, 1280, 768) << true
                                            << QRect(940, 32, 340, 400);
        QTest::newRow("bottom panel, work area") << QRect(600, 785, 1, 1) << kScreen << QRect(0, 0, 1280, 770) << true
                                                 << QRect(430, 370, 340, 400);
        QTest::newRow("left panel, work area") << QRect(20, 300, 1, 1) << kScreen << QRect(48, 0, 1232, 800) << true
                                               << QRect(48, 100, 340, 400);
        QTest::newRow("right panel, work area") << QRect(1260, 500, 1, 1) << kScreen << QRect(0, 0, 1232, 800) << true
                                                << QRect(892, 300, 340, 400);
        QTest::newRow("second screen, work area") << QRect(3190, 13, 1, 1) << QRect(1280, 0, 1920, 1080)
                                                  << QRect(1280, 27, 1920, 1053) << true << QRect(2860, 27, 340, 400);
        // Without one (Xwayland): beyond a panel of the usual thickness, or of twice the
        // point's depth when that is more.
        QTest::newRow("sway bar at the top") << QRect(1270, 11, 1, 1) << kScreen << none << true
                                             << QRect(940, 32, 340, 400);
        QTest::newRow("sway bar at the bottom") << QRect(1270, 789, 1, 1) << kScreen << none << true
                                                << QRect(940, 368, 340, 400);
        QTest::newRow("click low on a bottom bar's icon") << QRect(1272, 784, 1, 1) << kScreen << none << true
                                                          << QRect(940, 368, 340, 400);
        QTest::newRow("deep in a thick top panel") << QRect(600, 40, 1, 1) << kScreen << none << true
                                                   << QRect(430, 81, 340, 400);
        QTest::newRow("left panel") << QRect(15, 400, 1, 1) << kScreen << none << true << QRect(32, 200, 340, 400);
        QTest::newRow("right panel") << QRect(1265, 300, 1, 1) << kScreen << none << true
                                     << QRect(908, 100, 340, 400);
        QTest::newRow("a corner is a top panel's") << QRect(1275, 11, 1, 1) << kScreen << none << true
                                                   << QRect(940, 32, 340, 400);
        QTest::newRow("panel that reserves no room") << QRect(1270, 11, 1, 1) << kScreen << QRect(0, 0, 1280, 760)
                                                     << true << QRect(940, 32, 340, 400);
        // An XEmbed icon's own extent: the panel reaches as far past it as it starts from the edge.
        QTest::newRow("tray icon at the top") << QRect(1250, 1, 22, 22) << kScreen << none << true
                                              << QRect(940, 24, 340, 400);
        QTest::newRow("tray icon at the top edge") << QRect(1250, 0, 24, 24) << kScreen << none << true
                                                   << QRect(940, 24, 340, 400);
        QTest::newRow("tray icon at the bottom edge") << QRect(600, 776, 24, 24) << kScreen << none << true
                                                      << QRect(442, 376, 340, 400);
        // No panel: just below the anchor in the upper half, just above it in the lower half.
        QTest::newRow("detached anchor") << QRect(1180, 22, 1, 1) << kScreen << none << false
                                         << QRect(940, 23, 340, 400);
        QTest::newRow("point far from every edge") << QRect(640, 300, 1, 1) << kScreen << none << true
                                                   << QRect(470, 301, 340, 400);
        QTest::newRow("lower half, far from every edge") << QRect(640, 600, 1, 1) << kScreen << none << true
                                                         << QRect(470, 200, 340, 400);
    }
    void opensBesideThePanelInsideTheScreen() {
        QFETCH(QRect, anchor);
        QFETCH(QRect, screen);
        QFETCH(QRect, available);
        QFETCH(bool, inPanel);
        QFETCH(QRect, expected);
        const QRect placed = PopoverPlacement::place(anchor, kSize, screen, available, inPanel);
        QCOMPARE(placed, expected);
        QVERIFY(screen.contains(placed));
    }

    void hostPointAgainstThePointer_data() {
        QTest::addColumn<QPoint>("host");
        QTest::addColumn<std::optional<QPoint>>("pointer");
        QTest::addColumn<bool>("live");
        QTest::addColumn<std::optional<QPoint>>("expected");
        const std::optional<QPoint> none;
        QTest::newRow("MATE's point inside its applet") << QPoint(0, 24) << std::optional(QPoint(1270, 12)) << true
                                                        << std::optional(QPoint(1270, 12));
        QTest::newRow("point at the pointer") << QPoint(1268, 11) << std::optional(QPoint(1272, 14)) << true
                                              << std::optional(QPoint(1268, 11));
        QTest::newRow("Xwayland's pointer stood still") << QPoint(1270, 11) << std::optional(QPoint(200, 400)) << false
                                                        << std::optional(QPoint(1270, 11));
        QTest::newRow("(0, 0) means the pointer") << QPoint(0, 0) << std::optional(QPoint(50, 60)) << false
                                                  << std::optional(QPoint(50, 60));
        QTest::newRow("(0, 0) and no pointer") << QPoint(0, 0) << none << false << none;
        QTest::newRow("no pointer") << QPoint(5, 5) << none << true << std::optional(QPoint(5, 5));
    }
    void hostPointAgainstThePointer() {
        QFETCH(QPoint, host);
        QFETCH(std::optional<QPoint>, pointer);
        QFETCH(bool, live);
        QFETCH(std::optional<QPoint>, expected);
        QCOMPARE(PopoverPlacement::clickPoint(host, pointer, live), expected);
    }
};

QTEST_GUILESS_MAIN(PopoverPlacementTest)
#include "popover_placement_test.moc"
