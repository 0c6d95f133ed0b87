// The menu a panel draws for the item, under many calls: however many looks one main-loop turn
// brings, the menu is made once for what it shows; a menu made again frees the one before at
// once, but not one whose action is still running; answers name each item once; and a host
// that answers LayoutUpdated with GetLayout is not told again when nothing changed.
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <functional>

#include "app/tray/DBusMenu.h"
#include "support/PrivateBus.h"

namespace {

// A menu of the given entries that counts how often it is made; each entry runs `onClick`.
struct CountedMenu {
    QStringList entries{"open", "quit"};
    int made = 0;
    std::function<void(QAction*)> onClick = [](QAction*) {};

    std::function<QMenu*()> build() {
        return [this] {
            ++made;
            auto* menu = new QMenu;
            for (const QString& entry : entries) {
                QAction* action = menu->addAction(entry);
                action->setObjectName(entry);
                QObject::connect(action, &QAction::triggered, [this, action] { onClick(action); });
            }
            return menu;
        };
    }
};

DBusMenuAdaptor& faceOf(DBusMenuExporter& menu) { return *menu.findChild<DBusMenuAdaptor*>(); }

// What is queued for the end of the turn runs, and the next turn begins.
void nextTurn() { QCoreApplication::sendPostedEvents(); }

// One look at the whole menu of the kind a host sends.
void look(DBusMenuAdaptor& face, const QString& kind) {
    QList<int> errors;
    DBusMenuLayoutItem layout;
    if (kind == "AboutToShow") face.AboutToShow(0);
    if (kind == "GetLayout") face.GetLayout(0, -1, {}, layout);
    if (kind == "AboutToShowGroup") face.AboutToShowGroup(QList<int>(1000, 0), errors);
}

int idOf(DBusMenuExporter& menu, const QString& entry) { return menu.idFor(entry); }

class LayoutUpdates : public QObject {
    Q_OBJECT
public:
    std::function<void()> answer;
    int heard = 0;
public slots:
    void updated(uint, int) {
        ++heard;
        if (answer) answer();
    }
};

}  // namespace

class DBusMenuTest : public QObject {
    Q_OBJECT
private slots:
    void aTurnMakesTheMenuOnceForWhatItShows_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("AboutToShow") << "AboutToShow";
        QTest::newRow("GetLayout") << "GetLayout";
        QTest::newRow("AboutToShowGroup of 1,000 root ids") << "AboutToShowGroup";
    }
    void aTurnMakesTheMenuOnceForWhatItShows() {
        QFETCH(QString, kind);
        CountedMenu counted;
        DBusMenuExporter menu(counted.build());
        DBusMenuAdaptor& face = faceOf(menu);
        for (int i = 0; i < 1000; ++i) look(face, kind);
        QCOMPARE(counted.made, 1);
        // The state changed between two looks of the same turn: made once more.
        menu.invalidate();
        for (int i = 0; i < 1000; ++i) look(face, kind);
        QCOMPARE(counted.made, 2);
        // A later turn looks once for what may have changed without a word.
        nextTurn();
        counted.entries << "settings";
        for (int i = 0; i < 1000; ++i) look(face, kind);
        QCOMPARE(counted.made, 3);
        QVERIFY(menu.has(idOf(menu, "settings")));
    }

    // A menu made again frees the one before at once, not when the burst of looks is over.
    void theMenuBeforeGoesAtOnce() {
        CountedMenu counted;
        DBusMenuExporter menu(counted.build());
        QVERIFY(menu.refresh());
        const QPointer<QMenu> first = menu.menu();
        QVERIFY(first);
        menu.invalidate();
        menu.refresh();
        QCOMPARE(counted.made, 2);
        QVERIFY(first.isNull());
        QVERIFY(menu.menu());
    }

    // A look that comes while an entry's action runs (from a dialog's event loop) makes the
    // menu again, but the action's own menu stays until the action returns.
    void aRunningActionKeepsItsMenu() {
        CountedMenu counted;
        DBusMenuExporter menu(counted.build());
        DBusMenuAdaptor& face = faceOf(menu);
        menu.refresh();
        const QPointer<QMenu> own = menu.menu();
        bool ownAliveAfterTheLook = false;
        counted.onClick = [&](QAction* action) {
            if (action->objectName() != "open") return;
            menu.invalidate();
            look(face, "GetLayout");
            ownAliveAfterTheLook = !own.isNull() && menu.menu() != own && action->parent() == own;
        };
        face.Event(idOf(menu, "open"), QStringLiteral("clicked"), QDBusVariant(0), 0);
        QVERIFY(ownAliveAfterTheLook);
        QVERIFY(own.isNull());
        QCOMPARE(counted.made, 3);  // at the start, in the action, and after it for what it changed
    }

    // However often an id is named, it is answered once; ids that name nothing are told once.
    void eachIdIsAnsweredOnce() {
        CountedMenu counted;
        DBusMenuExporter menu(counted.build());
        DBusMenuAdaptor& face = faceOf(menu);
        menu.refresh();
        const int open = idOf(menu, "open"), quit = idOf(menu, "quit");
        const DBusMenuItemPropertiesList items = face.GetGroupProperties({open, open, quit, 4242, open, quit}, {});
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0].id, open);
        QCOMPARE(items[1].id, quit);
        QCOMPARE(items[1].properties.value("label").toString(), QStringLiteral("quit"));

        QList<int> errors;
        QList<int> ids(5000, 0);
        ids << 4242 << 4242 << open << 4343;
        face.AboutToShowGroup(ids, errors);
        QCOMPARE(errors, (QList<int>{4242, 4343}));
    }

    // One showing a turn, however many times a host says so in it.
    void aShowingIsCountedOnceATurn() {
        CountedMenu counted;
        DBusMenuExporter menu(counted.build());
        DBusMenuAdaptor& face = faceOf(menu);
        QSignalSpy shown(&menu, &DBusMenuExporter::shown);
        QList<int> errors;
        face.AboutToShowGroup(QList<int>(1000, 0), errors);
        for (int i = 0; i < 1000; ++i) face.Event(0, QStringLiteral("opened"), QDBusVariant(0), 0);
        QCOMPARE(shown.size(), 1);
        nextTurn();
        face.Event(0, QStringLiteral("opened"), QDBusVariant(0), 0);
        QCOMPARE(shown.size(), 2);
        // A bare AboutToShow is no showing.
        nextTurn();
        face.AboutToShow(0);
        QCOMPARE(shown.size(), 2);
    }

    // A host over a bus that answers every LayoutUpdated with GetLayout: asking for a layout
    // that did not change tells it nothing, so it asks no more.
    void aHostAnsweringUpdatesWithGetLayoutSettles() {
        PrivateBus bus;
        QVERIFY2(!bus.address().isEmpty(), "dbus-daemon did not start");
        CountedMenu counted;
        DBusMenuExporter menu(counted.build());
        QDBusConnection app = bus.connect(QStringLiteral("app"));
        QVERIFY(menu.exportOn(app, QStringLiteral("/MenuBar")));
        QDBusConnection host = bus.connect(QStringLiteral("host"));
        auto getLayout = [&] {
            QDBusMessage call = QDBusMessage::createMethodCall(app.baseService(), QStringLiteral("/MenuBar"),
                                                               QString::fromLatin1(DBusMenuExporter::interfaceName),
                                                               QStringLiteral("GetLayout"));
            call << 0 << -1 << QStringList();
            return host.asyncCall(call);
        };
        QList<QDBusPendingCall> answers;
        LayoutUpdates updates;
        updates.answer = [&] { answers << getLayout(); };
        QVERIFY(host.connect(app.baseService(), QStringLiteral("/MenuBar"),
                             QString::fromLatin1(DBusMenuExporter::interfaceName), QStringLiteral("LayoutUpdated"),
                             &updates, SLOT(updated(uint, int))));
        // Round trips one after another: whatever the menu said before an answer has been heard
        // by the time the answer is, and the host's own GetLayouts are answered too.
        auto settle = [&] {
            for (int i = 0; i < 5; ++i) {
                const QDBusPendingCall call = getLayout();
                if (!QTest::qWaitFor([&] { return call.isFinished(); }, 5000)) return false;
                QCoreApplication::processEvents();
            }
            for (const QDBusPendingCall& answer : answers)
                if (!QTest::qWaitFor([&] { return answer.isFinished(); }, 5000)) return false;
            return true;
        };

        QVERIFY(settle());
        const int heardAtStart = updates.heard;
        QVERIFY(heardAtStart <= 1);  // the first making of the menu may be told
        QVERIFY(settle());
        QCOMPARE(updates.heard, heardAtStart);

        // A change nobody told of, found by a look: told once.
        counted.entries << "settings";
        QVERIFY(settle());
        QCOMPARE(updates.heard, heardAtStart + 1);
        // A change the program tells of: once.
        menu.invalidate();
        QVERIFY(settle());
        QCOMPARE(updates.heard, heardAtStart + 2);
        QVERIFY(settle());
        QCOMPARE(updates.heard, heardAtStart + 2);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    DBusMenuTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "dbus_menu_test.moc"
