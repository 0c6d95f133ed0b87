// The real program in sway 1.7 with waybar 0.9.17 as its bar, in Debian's stock style, the bar
// at the top and then at the bottom of the screen (see SwayDesktop for how the session runs).
// waybar's tray is the style's blue box at the bar's right end, where the icon must read; the
// clock beside it changes, so the icon is looked for in that box alone.
#include <QTest>

#include "panel/SwayDesktop.h"

namespace {
// The stock style's tray background.
constexpr QRgb kTrayBlue = 0xff2980b9;

bool nearTrayBlue(QRgb c) {
    return std::abs(qRed(c) - qRed(kTrayBlue)) + std::abs(qGreen(c) - qGreen(kTrayBlue)) + std::abs(qBlue(c) - qBlue(kTrayBlue)) <= 12;
}
}  // namespace

class WaybarPanelTest : public panel::SwayDesktop {
    Q_OBJECT
public:
    explicit WaybarPanelTest(Edge edge) : SwayDesktop(Bar::Waybar, edge) {}

protected:
    QRect locateIcon(const QImage& shot) override { return panel::inkIn(shot, trayBox(shot)); }
    std::optional<QRgb> iconBackdrop(const QImage& shot) override { return panel::commonestColour(shot, trayBox(shot)); }

private:
    // The blue box, from its columns on a row near the bar's top (its lowest rows are the
    // bar's border), down through the bar.
    QRect trayBox(const QImage& shot) const {
        const QRect bar = panel();
        if (shot.isNull() || !bar.isValid()) return {};
        int left = -1, right = -1;
        for (int x = 0; x < shot.width(); ++x)
            if (nearTrayBlue(shot.pixel(x, bar.top() + 2))) {
                if (left < 0) left = x;
                right = x;
            }
        if (left < 0) return {};
        int top = bar.top() + 2, bottom = top;
        while (top > bar.top() && nearTrayBlue(shot.pixel(left, top - 1))) --top;
        while (bottom < bar.bottom() && nearTrayBlue(shot.pixel(left, bottom + 1))) ++bottom;
        return QRect(QPoint(left, top), QPoint(right, bottom));
    }
};

class WaybarAtTheTop : public WaybarPanelTest {
    Q_OBJECT
public:
    WaybarAtTheTop() : WaybarPanelTest(Edge::Top) {}
};

class WaybarAtTheBottom : public WaybarPanelTest {
    Q_OBJECT
public:
    WaybarAtTheBottom() : WaybarPanelTest(Edge::Bottom) {}
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    WaybarAtTheTop top;
    WaybarAtTheBottom bottom;
    return panel::runEach({&top, &bottom}, argc, argv);
}

#include "waybar_panel_test.moc"
