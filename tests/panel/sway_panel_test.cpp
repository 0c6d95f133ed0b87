// The real program in sway 1.7 with swaybar holding a tray, the bar at the top and then at the
// bottom of the screen (see SwayDesktop for how the session runs).
#include <QTest>

#include "panel/SwayDesktop.h"

class SwayBarAtTheTop : public panel::SwayDesktop {
    Q_OBJECT
public:
    SwayBarAtTheTop() : SwayDesktop(Bar::Swaybar, Edge::Top) {}
};

class SwayBarAtTheBottom : public panel::SwayDesktop {
    Q_OBJECT
public:
    SwayBarAtTheBottom() : SwayDesktop(Bar::Swaybar, Edge::Bottom) {}
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SwayBarAtTheTop top;
    SwayBarAtTheBottom bottom;
    return panel::runEach({&top, &bottom}, argc, argv);
}

#include "sway_panel_test.moc"
