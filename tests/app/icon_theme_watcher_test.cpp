// IconThemeWatcher: the theme-change events Qt sends to the windows, and a new application
// palette, each make one changed() per burst; other events none.
#include <QApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include "app/desktop/IconThemeWatcher.h"

class IconThemeWatcherTest : public QObject {
    Q_OBJECT
private slots:
    // A QWindow and two QWidgets each get a ThemeChange sent synchronously. After posted events
    // are flushed the spy must hold exactly one changed(), so the watcher folds the whole burst
    // into one signal instead of emitting once per window.
    void themeChangesToEveryWindowMakeOneChange() {
        IconThemeWatcher watcher;
        QSignalSpy changed(&watcher, &IconThemeWatcher::changed);
        QWindow window;
        QWidget first, second;
        for (QObject* receiver : std::initializer_list<QObject*>{&window, &first, &second}) {
            QEvent event(QEvent::ThemeChange);
            QCoreApplication::sendEvent(receiver, &event);
        }
        // The count is read only after posted events are flushed, so the watcher may emit from a
        // posted event rather than inside sendEvent.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(changed.count(), 1);

        // A later change is a change again.
        QEvent event(QEvent::ThemeChange);
        // The first burst was already flushed, so this ThemeChange starts a new burst and the
        // count must reach 2.
        QCoreApplication::sendEvent(&window, &event);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(changed.count(), 2);
    }

    void aNewApplicationPaletteIsAChange() {
        IconThemeWatcher watcher;
        QSignalSpy changed(&watcher, &IconThemeWatcher::changed);
        const QPalette before = QApplication::palette();
        QPalette dark = before;
        // Window becomes black, or white when it already is black, so the new palette always
        // differs from the current one.
        dark.setColor(QPalette::Window, before.color(QPalette::Window) == Qt::black ? Qt::white : Qt::black);
        QApplication::setPalette(dark);
        QCoreApplication::sendPostedEvents();
        // The original palette is put back for later tests. Nothing is flushed after this, so only
        // the first setPalette is counted.
        QApplication::setPalette(before);
        QCOMPARE(changed.count(), 1);
    }

    void otherEventsAreNoChange() {
        IconThemeWatcher watcher;
        QSignalSpy changed(&watcher, &IconThemeWatcher::changed);
        QWidget widget;
        // Palette, style, language and font changes sent to a widget must all leave the count at
        // zero, and so must an application font change sent to qApp.
        for (QEvent::Type type : {QEvent::PaletteChange, QEvent::StyleChange, QEvent::LanguageChange,
                                  QEvent::FontChange}) {
            QEvent event(type);
            QCoreApplication::sendEvent(&widget, &event);
        }
        QEvent appEvent(QEvent::ApplicationFontChange);
        QCoreApplication::sendEvent(qApp, &appEvent);
        // Flushed so that any deferred changed() would have appeared before zero is asserted.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(changed.count(), 0);
    }
};

QTEST_MAIN(IconThemeWatcherTest)
#include "icon_theme_watcher_test.moc"
