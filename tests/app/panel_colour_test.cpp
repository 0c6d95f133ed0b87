// The colour the status icon takes on a panel that draws it as given, and what the program
// reads of the panel and the desktop to choose it.
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <memory>

#include "app/tray/DesktopLook.h"
#include "app/tray/PanelColour.h"
#include "support/Contrast.h"
#include "support/PrivateBus.h"

using PanelColour::Look;

// The settings portal's part that answers the colour scheme and the GTK theme.
class StandInPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Colour-scheme value Read answers for the appearance namespace; desktopSaysDarkOrLight below
    // shows 1 read as dark, 2 as light and 0 as no preference.
    uint scheme = 0;
    // GTK theme name Read answers; it stays an empty string unless a test sets it.
    QString theme;
public slots:
    // A variant in a variant, as the portal answers.
    QDBusVariant Read(const QString& ns, const QString& key) {
        // Any namespace or key other than the two below leaves this invalid, and it still goes out
        // wrapped twice.
        QVariant value;
        if (ns == "org.freedesktop.appearance" && key == "color-scheme") value = scheme;
        if (ns == "org.gnome.desktop.interface" && key == "gtk-theme") value = theme;
        return QDBusVariant(QVariant::fromValue(QDBusVariant(value)));
    }
};

namespace {
// "dark", "light" or "nothing", for the report of a failed comparison.
QString said(std::optional<bool> dark) { return dark ? (*dark ? "dark" : "light") : "nothing"; }
}  // namespace

class PanelColourTest : public QObject {
    Q_OBJECT
private slots:
    // Dark on a light panel, light on a dark one, the panel's own text colour where it reads:
    // always 3:1 at least against a known panel.
    void glyphStandsOutFromThePanel_data() {
        // Colours go in as names, with an empty name meaning unknown, so one table covers panels
        // with and without a known background or text colour.
        QTest::addColumn<QString>("background");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("dark");  // -1: the desktop says nothing
        QTest::addColumn<QString>("glyph");
        QTest::newRow("light panel (LXQt, MATE with Adwaita)") << "#f6f5f4" << "" << -1 << "#000000";
        QTest::newRow("white panel") << "#ffffff" << "" << 1 << "#000000";
        QTest::newRow("dark panel") << "#2e3436" << "" << -1 << "#ffffff";
        QTest::newRow("black bar (swaybar)") << "#000000" << "" << 0 << "#ffffff";
        QTest::newRow("Cinnamon's grey panel") << "#555555" << "" << -1 << "#ffffff";
        // By the WCAG luminance ratio, black reaches about 5.3 against #808080 and white about
        // 4.0; against the blue #2980b9 black gives about 4.9 and white about 4.3, so both rows
        // expect black.
        QTest::newRow("mid grey") << "#808080" << "" << -1 << "#000000";
        QTest::newRow("waybar's blue tray") << "#2980b9" << "" << -1 << "#000000";
        // Against #cc0000 the order flips: white reaches about 5.9 and black only about 3.6.
        QTest::newRow("saturated red") << "#cc0000" << "" << -1 << "#ffffff";
        // #cccccc on #555555 is about 4.6:1, above the 3:1 floor, so the panel's own text colour
        // is kept.
        QTest::newRow("the panel's text where it reads") << "#555555" << "#cccccc" << -1 << "#cccccc";
        QTest::newRow("dark text on a light panel") << "#eeeeec" << "#2e3436" << 1 << "#2e3436";
        // #666666 on #555555 is only about 1.3:1, so the text is dropped and the panel gets white,
        // as in the plain grey-panel row.
        QTest::newRow("text that does not read is left") << "#555555" << "#666666" << -1 << "#ffffff";
        // With no background to measure against, the text colour is taken as it is, even though
        // the desktop says light.
        QTest::newRow("text without a panel colour") << "" << "#c83030" << 0 << "#c83030";
        // With neither colour known the desktop's preference decides, and with no preference
        // either the glyph falls back to black.
        QTest::newRow("nothing known, dark desktop") << "" << "" << 1 << "#ffffff";
        QTest::newRow("nothing known, light desktop") << "" << "" << 0 << "#000000";
        QTest::newRow("nothing known at all") << "" << "" << -1 << "#000000";
    }
    void glyphStandsOutFromThePanel() {
        QFETCH(QString, background);
        QFETCH(QString, text);
        QFETCH(int, dark);
        QFETCH(QString, glyph);
        Look look;
        if (!background.isEmpty()) look.background = QColor(background);
        if (!text.isEmpty()) look.text = QColor(text);
        // A value of -1 leaves the optional empty, so glyphFor sees no word from the desktop
        // rather than light.
        if (dark >= 0) look.dark = dark == 1;
        const QColor chosen = PanelColour::glyphFor(look);
        QCOMPARE(chosen.name(), glyph);
        // Only a known background can be checked against the 3:1 floor; rows without one end after
        // the name comparison.
        if (look.background) {
            const double ratio = contrastRatio(chosen, *look.background);
            QVERIFY2(ratio >= 3.0, qPrintable(QString::number(ratio)));
            // PanelColour::contrast must agree with the support helper; QCOMPARE compares doubles
            // fuzzily, so tiny rounding differences still pass.
            QCOMPARE(PanelColour::contrast(chosen, *look.background), ratio);
        }
    }

    // The outline vanishes into a known panel, and stands out from the glyph where the panel is
    // guessed, so that a wrong guess leaves a readable shape.
    void outlineFollowsWhatIsKnown() {
        Look known;
        known.background = QColor("#2980b9");
        // With the background known, the outline is the background itself, so it leaves no visible
        // ring around the glyph.
        QCOMPARE(PanelColour::outlineFor(known, Qt::black).name(), QString("#2980b9"));
        Look guessed;
        // Only the desktop's preference is known here, no panel colour, so the outline must
        // instead set every glyph apart at 4.5:1 or more.
        guessed.dark = true;
        for (const QColor& glyph : {QColor(Qt::black), QColor(Qt::white), QColor("#cccccc"), QColor("#2e3436")}) {
            const QColor outline = PanelColour::outlineFor(guessed, glyph);
            QVERIFY2(contrastRatio(glyph, outline) >= 4.5, qPrintable(glyph.name() + " in " + outline.name()));
        }
    }

    // The panel's colour is its commonest, whatever icons and text lie on it.
    void dominantColourIsThePanels() {
        // Of the 6000 pixels the icon takes 400, the clock 840, the plain panel left of the
        // gradient 2360, and the gradient's columns split 810, 810 and 780 between red 0x55, 0x56
        // and 0x57.
        QImage strip(200, 30, QImage::Format_RGB32);
        strip.fill(QColor("#555555"));
        QPainter painter(&strip);
        painter.fillRect(QRect(10, 5, 20, 20), Qt::white);   // an icon
        painter.fillRect(QRect(40, 8, 60, 14), QColor("#cccccc"));  // a clock
        // A gradient of neighbouring shades still counts as one colour.
        for (int x = 120; x < 200; ++x) painter.fillRect(QRect(x, 0, 1, 30), QColor(0x55 + (x % 3), 0x55, 0x55));
        painter.end();
        const auto found = PanelColour::dominantColour(strip);
        QVERIFY(found);
        // The result need not be #555555 exactly: anything within 1.05:1 of it, such as a
        // neighbouring gradient shade, passes.
        QVERIFY2(contrastRatio(*found, QColor("#555555")) < 1.05, qPrintable(found->name()));

        // A fully transparent image, and a null image below, must give no colour at all.
        QImage clear(10, 10, QImage::Format_ARGB32);
        clear.fill(Qt::transparent);
        QVERIFY(!PanelColour::dominantColour(clear));
        QVERIFY(!PanelColour::dominantColour(QImage()));
    }

    // Where the panels are: docks first, else the bands the work area leaves out; the one at
    // the icon's point, else the largest.
    void panelAreasFromDocksAndWorkArea_data() {
        QTest::addColumn<QRect>("workArea");
        QTest::addColumn<QList<QRect>>("docks");
        QTest::addColumn<QPoint>("point");  // (-1, -1): none
        QTest::addColumn<QRect>("panel");
        // An invalid QRect marks the rows where no work area is published; the test turns it into
        // std::nullopt.
        const QRect noWorkArea;
        // On the 1280×800 screen, a work area ending at y 760 leaves the band from 760 to 800, 40
        // px tall.
        QTest::newRow("bottom panel by the work area (Cinnamon)") << QRect(0, 0, 1280, 760) << QList<QRect>{} << QPoint(-1, -1)
                                                                  << QRect(0, 760, 1280, 40);
        QTest::newRow("top panel by the work area") << QRect(0, 30, 1280, 770) << QList<QRect>{} << QPoint(-1, -1)
                                                    << QRect(0, 0, 1280, 30);
        QTest::newRow("left panel by the work area") << QRect(48, 0, 1232, 800) << QList<QRect>{} << QPoint(-1, -1)
                                                     << QRect(0, 0, 48, 800);
        // A work area from y 24 to 776 leaves two 24 px bands; the point (1200, 10) lies in the
        // top one.
        QTest::newRow("two panels, the point picks (MATE)") << QRect(0, 24, 1280, 752) << QList<QRect>{} << QPoint(1200, 10)
                                                            << QRect(0, 0, 1280, 24);
        QTest::newRow("two panels, the other") << QRect(0, 24, 1280, 752) << QList<QRect>{} << QPoint(600, 790)
                                               << QRect(0, 776, 1280, 24);
        QTest::newRow("a dock window wins over the work area")
            << QRect(0, 0, 1280, 760) << QList<QRect>{QRect(300, 0, 600, 28)} << QPoint(-1, -1) << QRect(300, 0, 600, 28);
        // The point (100, 766) is 6 px above the bottom dock, within 8, so the smaller bottom dock
        // beats the larger top one.
        QTest::newRow("the dock nearest the point, within 8 px")
            << noWorkArea << QList<QRect>{QRect(0, 0, 1280, 28), QRect(0, 772, 640, 28)} << QPoint(100, 766)
            << QRect(0, 772, 640, 28);
        // At (600, 400) both docks are far away, so the 1280 px dock wins over the 640 px one,
        // even though it comes second in the list.
        QTest::newRow("a point far from every panel: the largest")
            << noWorkArea << QList<QRect>{QRect(0, 772, 640, 28), QRect(0, 0, 1280, 28)} << QPoint(600, 400)
            << QRect(0, 0, 1280, 28);
        // The rectangle (-10, 780, 2000, 40) is intersected with the screen, leaving x 0 to 1280
        // and y 780 to 800.
        QTest::newRow("a dock off the screen is cut to it") << noWorkArea << QList<QRect>{QRect(-10, 780, 2000, 40)}
                                                           << QPoint(-1, -1) << QRect(0, 780, 1280, 20);
        // A 1280×700 dock window is rejected as too large to be a panel, and with no work area
        // nothing else is found.
        QTest::newRow("a window too large for a panel") << noWorkArea << QList<QRect>{QRect(0, 0, 1280, 700)} << QPoint(-1, -1)
                                                        << QRect();
        QTest::newRow("no work area, no dock") << noWorkArea << QList<QRect>{} << QPoint(-1, -1) << QRect();
        // A work area equal to the screen leaves no band, so there is no panel.
        QTest::newRow("a work area of the whole screen") << QRect(0, 0, 1280, 800) << QList<QRect>{} << QPoint(-1, -1)
                                                         << QRect();
    }
    void panelAreasFromDocksAndWorkArea() {
        QFETCH(QRect, workArea);
        QFETCH(QList<QRect>, docks);
        QFETCH(QPoint, point);
        QFETCH(QRect, panel);
        const QRect screen(0, 0, 1280, 800);
        // An invalid work area stands for none published.
        const auto areas = PanelColour::panelAreas(screen, workArea.isValid() ? std::optional<QRect>(workArea) : std::nullopt, docks);
        // The point (-1, -1) stands for no icon point, so panelAreaAt falls back to the largest
        // area.
        const auto at = PanelColour::panelAreaAt(areas, point == QPoint(-1, -1) ? std::nullopt : std::optional<QPoint>(point));
        // value_or(QRect()) lets the rows that expect no panel compare against an empty rectangle.
        QCOMPARE(at.value_or(QRect()), panel);
    }

    // Around the icon along the panel, the panel's whole thickness.
    void sampleAreaAroundTheIcon() {
        const QRect bar(0, 760, 1280, 40);
        // Along a horizontal bar the sample runs 80 px either side of the icon's x, 161 px in all
        // (560 to 720), and covers the bar's full 40 px height.
        QCOMPARE(PanelColour::sampleArea(bar, QPoint(640, 780)), QRect(560, 760, 161, 40));
        // Near the right end the run from x 1190 is cut at the bar's edge, 1279, leaving 90 px.
        QCOMPARE(PanelColour::sampleArea(bar, QPoint(1270, 780)), QRect(1190, 760, 90, 40));
        // With no icon point, or with one outside the bar, the whole bar is sampled.
        QCOMPARE(PanelColour::sampleArea(bar, std::nullopt), bar);
        QCOMPARE(PanelColour::sampleArea(bar, QPoint(5000, 780)), bar);
        const QRect side(0, 0, 48, 800);
        // On a vertical panel the same 161 px run goes along y (320 to 480), and the full 48 px
        // width is kept.
        QCOMPARE(PanelColour::sampleArea(side, QPoint(24, 400)), QRect(0, 320, 48, 161));
    }

    void swayBarColours() {
        // Colours may carry a trailing alpha pair, #rrggbbaa, which is dropped; the statusline
        // colour becomes the text colour.
        const Look look = PanelColour::fromSwayBarConfig(
            "{\"id\":\"bar-0\",\"colors\":{\"background\":\"#000000ff\",\"statusline\":\"#ffffffff\",\"separator\":\"#666666ff\"}}");
        QCOMPARE(look.background.value_or(QColor()).name(), QString("#000000"));
        QCOMPARE(look.text.value_or(QColor()).name(), QString("#ffffff"));
        // A plain #rrggbb background is read too; without a statusline the text stays unknown.
        const Look rgb = PanelColour::fromSwayBarConfig("{\"colors\":{\"background\":\"#323232\"}}");
        QCOMPARE(rgb.background.value_or(QColor()).name(), QString("#323232"));
        QVERIFY(!rgb.text);
        // A JSON array, a colour name and text that is not JSON all leave the background unknown.
        QVERIFY(!PanelColour::fromSwayBarConfig("[]").background);
        QVERIFY(!PanelColour::fromSwayBarConfig("{\"colors\":{\"background\":\"black\"}}").background);
        QVERIFY(!PanelColour::fromSwayBarConfig("not json").background);
    }

    // sway's bar colours over its IPC socket: the bars' ids, then the first bar's settings.
    void swayTellsItsBarsColours_data() {
        QTest::addColumn<QByteArray>("ids");
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("background");  // empty: nothing learnt
        QTest::newRow("a bar") << QByteArray("[\"bar-0\"]")
                               << QByteArray("{\"id\":\"bar-0\",\"colors\":{\"background\":\"#000000ff\",\"statusline\":\"#ffffffff\"}}")
                               << "#000000";
        // An empty id list ends the exchange after the first question, so no config is ever asked
        // for.
        QTest::newRow("no bar (waybar instead)") << QByteArray("[]") << QByteArray() << "";
        // A bar id followed by an unreadable config means both questions are asked and nothing is
        // learnt.
        QTest::newRow("not JSON") << QByteArray("[\"bar-0\"]") << QByteArray("garbage") << "";
    }
    void swayTellsItsBarsColours() {
        QFETCH(QByteArray, ids);
        QFETCH(QByteArray, config);
        QFETCH(QString, background);
        QTemporaryDir dir;
        // A local server stands in for the compositor's IPC socket; it lives in the temporary
        // folder, so it goes away with it.
        QLocalServer sway;
        QVERIFY(sway.listen(dir.filePath("sway-ipc.sock")));
        QList<QByteArray> asked;
        // Each connection gets its own buffer, shared with the read handler, so a partial frame
        // survives between readyRead calls.
        QObject::connect(&sway, &QLocalServer::newConnection, [&] {
            QLocalSocket* client = sway.nextPendingConnection();
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(client, &QLocalSocket::readyRead, [&, client, buffer] {
                buffer->append(client->readAll());
                // A frame is the 6-byte "i3-ipc" magic, then a 32-bit payload length and a 32-bit
                // message type in native byte order: 14 bytes before the payload.
                while (buffer->size() >= 14) {
                    quint32 header[2];
                    std::memcpy(header, buffer->constData() + 6, sizeof header);
                    // The loop waits for more data until the whole payload has arrived.
                    if (buffer->size() < 14 + qsizetype(header[0])) return;
                    const QByteArray payload = buffer->mid(14, header[0]);
                    buffer->remove(0, 14 + header[0]);
                    asked << payload;
                    // An empty payload asks for the list of bar ids; a payload that names a bar
                    // asks for that bar's config.
                    const QByteArray answer = payload.isEmpty() ? ids : config;
                    // The reply carries the answer's length and echoes the request's message type.
                    const quint32 out[2] = {quint32(answer.size()), header[1]};
                    client->write(QByteArray("i3-ipc") + QByteArray(reinterpret_cast<const char*>(out), sizeof out) + answer);
                }
            });
        });
        // DesktopLook finds the socket through SWAYSOCK; it is unset at the end so that later
        // tests see no compositor socket.
        qputenv("SWAYSOCK", sway.fullServerName().toUtf8());
        // The connection name was never opened, so no D-Bus answers can arrive.
        DesktopLook look(QDBusConnection(QStringLiteral("no bus")));
        QSignalSpy changed(&look, &DesktopLook::changed);
        look.askSwayBar();
        if (background.isEmpty()) {
            // Asked, and nothing learnt.
            QTRY_VERIFY(!asked.isEmpty());
            // An empty id list means one question; a bar id means a second question for its
            // config.
            QTRY_COMPARE(asked.size(), ids == "[]" ? qsizetype(1) : qsizetype(2));
            QVERIFY(!look.swayBar());
            // Learning nothing must not emit changed.
            QCOMPARE(changed.size(), 0);
        } else {
            QTRY_COMPARE(changed.size(), 1);
            // The questions arrive in order: first the empty payload for the ids, then the first
            // id.
            QCOMPARE(asked, (QList<QByteArray>{QByteArray(), QByteArray("bar-0")}));
            QCOMPARE(look.swayBar().value_or(Look()).background.value_or(QColor()).name(), background);
        }
        qunsetenv("SWAYSOCK");
    }

    // The settings portal's word, at the start and when it changes; the colour scheme before
    // the theme's name.
    void portalTellsTheColourScheme() {
        // A private bus, with one connection acting as the portal and another as the program.
        PrivateBus bus;
        QDBusConnection portalSide = bus.connect(QStringLiteral("portal"));
        StandInPortal portal;
        portal.scheme = 1;
        portal.theme = QStringLiteral("Adwaita");
        // The object path and the service name are the ones the program queries for the settings
        // portal.
        QVERIFY(portalSide.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal, QDBusConnection::ExportAllSlots));
        QVERIFY(portalSide.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        DesktopLook look(bus.connect(QStringLiteral("program")));
        QSignalSpy changed(&look, &DesktopLook::changed);
        // DesktopLook reads the scheme and the theme when it is constructed, and emits changed
        // once for each answer.
        QTRY_COMPARE(changed.size(), 2);  // both read
        QCOMPARE(said(look.prefersDark()), QString("dark"));

        // Sends a SettingChanged signal from the portal's side, with the value wrapped once in a
        // variant, as the signal carries it.
        auto settingChanged = [&](const QString& ns, const QString& key, const QVariant& value) {
            QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                             QStringLiteral("org.freedesktop.portal.Settings"),
                                                             QStringLiteral("SettingChanged"));
            signal << ns << key << QVariant::fromValue(QDBusVariant(value));
            QVERIFY(portalSide.send(signal));
        };
        // A scheme of 2 means light: one more changed, and the preference flips.
        settingChanged("org.freedesktop.appearance", "color-scheme", 2u);
        QTRY_COMPARE(changed.size(), 3);
        QCOMPARE(said(look.prefersDark()), QString("light"));
        // No preference: the theme's name speaks.
        settingChanged("org.freedesktop.appearance", "color-scheme", 0u);
        settingChanged("org.gnome.desktop.interface", "gtk-theme", QString("Adwaita-dark"));
        // Both signals are followed, so changed reaches 5; with the scheme back at 0, the dark
        // theme name decides.
        QTRY_COMPARE(changed.size(), 5);
        QCOMPARE(said(look.prefersDark()), QString("dark"));
        // Others' settings are not ours to follow.
        settingChanged("org.gnome.desktop.interface", "font-name", QString("Cantarell 11"));
        settingChanged("org.freedesktop.appearance", "color-scheme", 2u);
        // The font-name change before this emitted nothing, so the single scheme change brings the
        // count to 6.
        QTRY_COMPARE(changed.size(), 6);
    }

    // Without a portal, GTK's own settings speak.
    void gtkSettingsSpeakWithoutAPortal() {
        // A temporary XDG_CONFIG_HOME holds gtk-3.0/settings.ini with a dark theme name.
        QTemporaryDir config;
        QVERIFY(QDir(config.path()).mkpath("gtk-3.0"));
        QFile ini(config.filePath("gtk-3.0/settings.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Settings]\ngtk-theme-name=Mint-Y-Dark\n");
        ini.close();
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        PrivateBus bus;
        // No portal is registered on this bus, so only the file and GTK_THEME can speak.
        DesktopLook look(bus.connect(QStringLiteral("program")));
        QCOMPARE(said(look.prefersDark()), QString("dark"));
        // GTK_THEME naming a light variant does not override the file's dark theme: the answer
        // stays dark.
        qputenv("GTK_THEME", "Adwaita:light");
        QCOMPARE(said(look.prefersDark()), QString("dark"));
        // With the file gone, GTK_THEME's :dark alone gives dark; prefersDark reflects each change
        // at once, with no signal awaited.
        qputenv("GTK_THEME", "Adwaita:dark");
        QVERIFY(QFile::remove(ini.fileName()));
        QCOMPARE(said(look.prefersDark()), QString("dark"));
        qunsetenv("GTK_THEME");
        // With nothing left to read, there is no preference.
        QCOMPARE(said(look.prefersDark()), QString("nothing"));
        qputenv("XDG_CONFIG_HOME", saved);
    }

    // Without sway, nothing is asked and nothing waits.
    void noSwayNoQuestion() {
        // Without SWAYSOCK, askSwayBar asks nothing, and swayBar is empty straight away.
        qunsetenv("SWAYSOCK");
        DesktopLook look(QDBusConnection(QStringLiteral("no bus")));
        look.askSwayBar();
        QVERIFY(!look.swayBar());
    }

    // What the desktop's settings say of light or dark.
    void desktopSaysDarkOrLight() {
        // Only 1 and 2 carry a preference; 0, and values out of range such as 7, say nothing.
        QCOMPARE(said(DesktopLook::darkFromColorScheme(0)), QString("nothing"));
        QCOMPARE(said(DesktopLook::darkFromColorScheme(1)), QString("dark"));
        QCOMPARE(said(DesktopLook::darkFromColorScheme(2)), QString("light"));
        QCOMPARE(said(DesktopLook::darkFromColorScheme(7)), QString("nothing"));
        // These names count as dark; "Darkling" below shows that a name merely starting with Dark
        // does not.
        for (const char* dark : {"Adwaita-dark", "Mint-Y-Dark-Aqua", "Adwaita:dark", "Breeze-Dark", "Yaru_dark"})
            QVERIFY2(DesktopLook::darkFromThemeName(dark) == std::optional<bool>(true), dark);
        for (const char* other : {"Adwaita", "Mint-Y-Aqua", "Darkling", "", "HighContrast"})
            QVERIFY2(!DesktopLook::darkFromThemeName(other), other);
        // The prefer-dark key is read with spaces around = and as 1 or true, and it wins over a
        // light theme name.
        QCOMPARE(said(DesktopLook::darkFromGtkSettings("[Settings]\ngtk-application-prefer-dark-theme = 1\n")), QString("dark"));
        QCOMPARE(said(DesktopLook::darkFromGtkSettings("[Settings]\ngtk-application-prefer-dark-theme=true\ngtk-theme-name=Adwaita\n")), QString("dark"));
        QCOMPARE(said(DesktopLook::darkFromGtkSettings("[Settings]\ngtk-theme-name=Arc-Dark\n")), QString("dark"));
        // Prefer-dark 0 with a light theme name yields no preference, not light.
        QCOMPARE(said(DesktopLook::darkFromGtkSettings("[Settings]\ngtk-application-prefer-dark-theme=0\ngtk-theme-name=Adwaita\n")), QString("nothing"));
        // Only the [Settings] group counts.
        QCOMPARE(said(DesktopLook::darkFromGtkSettings("[Other]\ngtk-application-prefer-dark-theme=1\n")), QString("nothing"));
        QCOMPARE(said(DesktopLook::darkFromGtkSettings("")), QString("nothing"));
    }
};

// QTEST_MAIN supplies the application object and event loop that the QTRY waits and signal spies
// rely on.
QTEST_MAIN(PanelColourTest)
#include "panel_colour_test.moc"
