#pragma once
#include <QPoint>
#include <QWidget>
#include <QWindow>
#include <QtTest>

// Pointer input sent through the widget's window, as the platform would deliver it: the
// window finds the widget under the pointer, sends enter and leave, and grabs on press.
namespace WidgetInput {
inline QWindow* windowOf(QWidget* w) { return w->window()->windowHandle(); }
inline QPoint inWindow(QWidget* w, QPoint p) { return w->mapTo(w->window(), p); }
inline QPoint centerOf(QWidget* w) { return w->rect().center(); }

inline void hover(QWidget* w, QPoint p) {
    QTest::mouseMove(windowOf(w), inWindow(w, p));
    QCoreApplication::processEvents();
}
inline void hover(QWidget* w) { hover(w, centerOf(w)); }
inline void click(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton) {
    QTest::mouseClick(windowOf(w), b, {}, inWindow(w, p));
}
inline void click(QWidget* w) { click(w, centerOf(w)); }
inline void doubleClick(QWidget* w, QPoint p) { QTest::mouseDClick(windowOf(w), Qt::LeftButton, {}, inWindow(w, p)); }
inline void press(QWidget* w, QPoint p) { QTest::mousePress(windowOf(w), Qt::LeftButton, {}, inWindow(w, p)); }
inline void release(QWidget* w, QPoint p) { QTest::mouseRelease(windowOf(w), Qt::LeftButton, {}, inWindow(w, p)); }
// A move with the left button held, in steps so that drag thresholds are crossed on the way.
inline void dragTo(QWidget* w, QPoint from, QPoint to, int steps = 6) {
    for (int i = 1; i <= steps; ++i) hover(w, from + (to - from) * i / steps);
}
}  // namespace WidgetInput
