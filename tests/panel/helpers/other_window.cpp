// Another application's window, as a person has one open beside the tray: a plain window
// filled with one colour that a screenshot finds, which prints the keys and clicks it gets,
// so a test can tell where a key went.
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <cstdio>

namespace {
class OtherWindow : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), QColor(255, 0, 255)); }
    void keyPressEvent(QKeyEvent* e) override { say("key " + QKeySequence(e->key()).toString()); }
    void mousePressEvent(QMouseEvent* e) override {
        say(QStringLiteral("press %1 %2").arg(e->position().x()).arg(e->position().y()));
    }
    void focusInEvent(QFocusEvent*) override { say("focus in"); }
    void focusOutEvent(QFocusEvent*) override { say("focus out"); }

private:
    static void say(const QString& line) {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    }
};
}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setDesktopFileName("pq-other-window");
    OtherWindow window;
    window.setTitle("Other application");
    window.resize(360, 240);
    window.show();
    return app.exec();
}
