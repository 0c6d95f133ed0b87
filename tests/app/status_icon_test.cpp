// The status icons as panels draw them. Hosts that draw the SVG as shipped (swaybar and MATE
// through librsvg, LXQt through Qt's renderer) must show the plain and the badged icon with a
// contrast of at least 3:1 on dark and light panels, and the icons tinted for a panel at least
// 3:1 on that panel, blue and grey ones included. GNOME, XFCE (GTK's symbolic recolouring) and
// KDE (its colour scheme) must still recolour every part, of the tinted icons too. The pixmap
// offered to hosts that draw no themed icon must read on those panels too. The item names its
// icon so that each kind of host finds one it can draw, from the build folder and installed.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "app/tray/PanelColour.h"
#include "app/tray/StatusItem.h"
#include "app/tray/TintedStatusIcons.h"
#include "common/SymbolImage.h"
#include "support/Contrast.h"

namespace {

const QList<QColor> kPanels = {QColor("#000000"), QColor("#353535"), QColor("#f6f5f4")};
const QStringList kIcons = {"pebblequart-status-symbolic", "pebblequart-status-update-symbolic"};
const QList<int> kSides = {16, 22, 24, 32};

QByteArray iconFile(const QString& name) {
    QFile f(qEnvironmentVariable("PQ_SOURCE_DIR") + "/resources/hicolor/scalable/status/" + name + ".svg");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QImage renderWithQt(const QByteArray& svg, int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return {};
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// librsvg, as GTK, gdk-pixbuf and swaybar use it.
QImage renderWithRsvg(const QByteArray& svg, int side) {
    QTemporaryDir dir;
    QFile in(dir.filePath("icon.svg"));
    if (!in.open(QIODevice::WriteOnly) || in.write(svg) != svg.size()) return {};
    in.close();
    QProcess p;
    p.start("rsvg-convert", {"-w", QString::number(side), "-h", QString::number(side), in.fileName(), "-o",
                             dir.filePath("icon.png")});
    if (!p.waitForFinished(20000) || p.exitCode() != 0) return {};
    return QImage(dir.filePath("icon.png")).convertToFormat(QImage::Format_ARGB32);
}

using Renderer = QImage (*)(const QByteArray&, int);

// The icon with KDE's colour scheme in place of the shipped colours, as Plasma loads it.
QByteArray withColorScheme(const QByteArray& svg, const QString& text, const QString& background, const QString& positive) {
    QString s = QString::fromUtf8(svg);
    s.replace(QRegularExpression(R"((<style id="current-color-scheme"[^>]*>)[^<]*(</style>))"),
              QStringLiteral("\\1.ColorScheme-Text{color:%1}.ColorScheme-Background{color:%2}"
                             ".ColorScheme-PositiveText{color:%3}\\2")
                  .arg(text, background, positive));
    return s.toUtf8();
}

// The icon wrapped as GTK 3 and GNOME Shell's St wrap a symbolic SVG to recolour it, at the
// icon's own size (16); the renderer scales it.
QByteArray gtkRecoloured(const QByteArray& svg, const QString& fg, const QString& success) {
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
               "<svg version=\"1.1\"\n     xmlns=\"http://www.w3.org/2000/svg\"\n"
               "     xmlns:xi=\"http://www.w3.org/2001/XInclude\"\n     width=\"%1\"\n     height=\"%1\">\n"
               "  <style type=\"text/css\">\n    rect,circle,path {\n      fill: %2 !important;\n    }\n"
               "    .warning {\n      fill: #ff00ff !important;\n    }\n    .error {\n      fill: #ff00ff !important;\n    }\n"
               "    .success {\n      fill: %3 !important;\n    }\n  </style>\n"
               "  <xi:include href=\"data:text/xml;base64,%4\"/>\n</svg>")
        .arg(16)
        .arg(fg, success, QString::fromLatin1(svg.toBase64()))
        .toUtf8();
}

// How much of each pixel a part covers (0..1): the part drawn black, everything else white.
std::vector<double> coverage(const QImage& blackOnWhite) {
    std::vector<double> out;
    for (int y = 0; y < blackOnWhite.height(); ++y)
        for (int x = 0; x < blackOnWhite.width(); ++x) {
            const QColor c = blackOnWhite.pixelColor(x, y);
            out.push_back(c.alphaF() * (1.0 - c.lightnessF()));
        }
    return out;
}

QImage over(const QImage& icon, const QColor& panel) {
    QImage out(icon.size(), QImage::Format_ARGB32);
    out.fill(panel);
    QPainter painter(&out);
    painter.drawImage(0, 0, icon);
    painter.end();
    return out;
}

double median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

struct Legibility {
    double againstPanel = 0;     // the part against the panel
    double againstOutline = 0;   // the part against the pixels just outside it (an outline, or the panel)
    double outlineOnPanel = 0;   // those pixels against the panel
    // It reads on its own, or as a shape cut out of an outline that reads.
    bool reads() const { return againstPanel >= 3.0 || (againstOutline >= 3.0 && outlineOnPanel >= 3.0); }
    QString describe() const {
        return QStringLiteral("%1:1 against the panel, %2:1 against its outline, the outline %3:1 against the panel")
            .arg(againstPanel, 0, 'f', 2)
            .arg(againstOutline, 0, 'f', 2)
            .arg(outlineOnPanel, 0, 'f', 2);
    }
};

// Compares the part's solid pixels with the pixels just outside it, by their median luminance.
Legibility legibility(const QImage& onPanel, const std::vector<double>& part, const QColor& panel) {
    const int w = onPanel.width(), h = onPanel.height();
    std::vector<double> inside, outside;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double c = part[y * w + x];
            const double l = relativeLuminance(onPanel.pixelColor(x, y));
            if (c >= 0.9) {
                inside.push_back(l);
                continue;
            }
            if (c > 0.1) continue;
            bool touches = false;
            for (int dy = -1; dy <= 1 && !touches; ++dy)
                for (int dx = -1; dx <= 1 && !touches; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    touches = nx >= 0 && ny >= 0 && nx < w && ny < h && part[ny * w + nx] >= 0.5;
                }
            if (touches) outside.push_back(l);
        }
    const double in = median(inside), out = median(outside), bg = relativeLuminance(panel);
    if (std::isnan(in) || std::isnan(out)) return {};
    return {contrastOfLuminances(in, bg), contrastOfLuminances(in, out), contrastOfLuminances(out, bg)};
}

bool near(const QColor& c, const QColor& want, int tolerance = 40) {
    return std::abs(c.red() - want.red()) <= tolerance && std::abs(c.green() - want.green()) <= tolerance &&
           std::abs(c.blue() - want.blue()) <= tolerance;
}

}  // namespace

class StatusIconTest : public QObject {
    Q_OBJECT
    // Each icon as shipped, and tinted as for a light and for a dark panel.
    void shippedAndTinted() {
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QByteArray>("svg");
        for (const QString& icon : kIcons) {
            QTest::newRow(qPrintable(icon)) << icon << iconFile(icon);
            QTest::newRow(qPrintable(icon + " tinted dark")) << icon << TintedStatusIcons::svg(icon, Qt::black, QColor("#f6f5f4"));
            QTest::newRow(qPrintable(icon + " tinted light")) << icon << TintedStatusIcons::svg(icon, QColor("#cccccc"), QColor("#555555"));
        }
    }

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariable("PQ_SOURCE_DIR").isEmpty(), "run through ctest");
        for (const QString& icon : kIcons) QVERIFY2(!iconFile(icon).isEmpty(), qPrintable(icon));
        QVERIFY2(!QStandardPaths::findExecutable("rsvg-convert").isEmpty(), "rsvg-convert (librsvg2-bin) is missing");
    }

    // As shipped, every part of both icons reads at 3:1 on each panel, in both renderers.
    void shippedIconsReadOnDarkAndLightPanels_data() {
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("librsvg");
        for (const QString& icon : kIcons)
            for (bool librsvg : {false, true})
                QTest::newRow(qPrintable(icon + (librsvg ? " librsvg" : " Qt"))) << icon << librsvg;
    }
    void shippedIconsReadOnDarkAndLightPanels() {
        QFETCH(QString, icon);
        QFETCH(bool, librsvg);
        const Renderer render = librsvg ? renderWithRsvg : renderWithQt;
        const QByteArray svg = iconFile(icon);
        for (int side : kSides) {
            const QImage shipped = render(svg, side);
            QVERIFY(!shipped.isNull());
            // The glyph is what KDE paints in its text colour, the dot what it paints positive.
            struct Part {
                const char* name;
                std::vector<double> pixels;
            };
            QList<Part> parts = {{"glyph", coverage(over(render(withColorScheme(svg, "#000000", "#ffffff", "#ffffff"), side), Qt::white))},
                                 {"dot", coverage(over(render(withColorScheme(svg, "#ffffff", "#ffffff", "#000000"), side), Qt::white))}};
            const bool badged = icon.contains("update");
            const double dotArea = std::accumulate(parts[1].pixels.begin(), parts[1].pixels.end(), 0.0);
            QCOMPARE(dotArea > side * side / 20.0, badged);
            if (!badged) parts.removeLast();
            for (const QColor& panel : kPanels)
                for (const Part& part : parts) {
                    const Legibility l = legibility(over(shipped, panel), part.pixels, panel);
                    const QString where = QStringLiteral("%1 at %2 px on %3: %4").arg(part.name).arg(side).arg(panel.name(), l.describe());
                    QVERIFY2(l.reads(), qPrintable(where));
                }
        }
    }

    // GTK's and St's recolouring paints every visible pixel in the panel's foreground, or the
    // dot in its success colour: nothing of the shipped colours is left, an outline included.
    void gtkRecoloursEveryPart_data() { shippedAndTinted(); }
    void gtkRecoloursEveryPart() {
        QFETCH(QString, icon);
        QFETCH(QByteArray, svg);
        const QImage image = renderWithRsvg(gtkRecoloured(svg, "#ff0000", "#00ff00"), 32);
        QVERIFY(!image.isNull());
        int foreground = 0, success = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() < 16) continue;
                QVERIFY2(c.blue() < 40 && c.red() + c.green() > 200,
                         qPrintable(QStringLiteral("%1 at %2,%3").arg(c.name(QColor::HexArgb)).arg(x).arg(y)));
                if (c.alpha() > 240 && near(c, Qt::red)) ++foreground;
                if (c.alpha() > 240 && near(c, Qt::green)) ++success;
            }
        QVERIFY(foreground > 100);
        QCOMPARE(success > 20, icon.contains("update"));
    }

    // KDE's colour scheme paints the glyph in its text colour and the dot in its positive
    // colour; whatever else shows takes the scheme's colours too (an outline its background, so
    // on the panel it vanishes), never a shipped one.
    void kdeColourSchemeColoursEveryPart_data() { shippedAndTinted(); }
    void kdeColourSchemeColoursEveryPart() {
        QFETCH(QString, icon);
        QFETCH(QByteArray, svg);
        QList<QColor> shipped;
        for (auto it = QRegularExpression("#[0-9a-fA-F]{6}").globalMatch(QString::fromUtf8(svg)); it.hasNext();)
            shipped.append(QColor(it.next().captured(0)));
        QVERIFY(!shipped.isEmpty());
        const QImage image = renderWithQt(withColorScheme(svg, "#ff0000", "#0000ff", "#00ff00"), 32);
        QVERIFY(!image.isNull());
        QMap<QString, int> seen;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() < 240) continue;
                const char* name = near(c, Qt::red) ? "text" : near(c, Qt::blue) ? "background" : near(c, Qt::green) ? "positive" : nullptr;
                // Blends where two scheme colours meet are fine; a shipped colour is not.
                QVERIFY2(name || std::min({c.red(), c.green(), c.blue()}) < 30,
                         qPrintable(QStringLiteral("%1 at %2,%3").arg(c.name()).arg(x).arg(y)));
                for (const QColor& colour : shipped)
                    QVERIFY2(!near(c, colour, 12), qPrintable(QStringLiteral("shipped colour %1 at %2,%3").arg(c.name()).arg(x).arg(y)));
                if (name) ++seen[name];
            }
        QVERIFY2(seen.value("text") > 100, qPrintable(QString::number(seen.value("text"))));
        QCOMPARE(seen.value("positive") > 20, icon.contains("update"));
    }

    // The pixmaps for hosts that draw no themed icon read on every panel, whichever colour the
    // glyph was drawn in.
    void hostPixmapsReadOnDarkAndLightPanels_data() {
        QTest::addColumn<QColor>("tint");
        QTest::newRow("black glyph") << QColor(Qt::black);
        QTest::newRow("white glyph") << QColor(Qt::white);
        QTest::newRow("glyph in a panel's grey") << QColor("#2e3436");
    }
    void hostPixmapsReadOnDarkAndLightPanels() {
        QFETCH(QColor, tint);
        const QIcon drawn = SymbolImage::icon("music.mic", tint);
        const QList<QImage> pixmaps = StatusItem::hostPixmaps(drawn);
        QCOMPARE(pixmaps.size(), 5);
        for (const QImage& pixmap : pixmaps) {
            const int side = pixmap.width();
            const QImage glyph = drawn.pixmap(QSize(side, side)).toImage().convertToFormat(QImage::Format_ARGB32);
            std::vector<double> part;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) part.push_back(glyph.pixelColor(x, y).alphaF());
            for (const QColor& panel : kPanels) {
                const Legibility l = legibility(over(pixmap, panel), part, panel);
                const QString where = QStringLiteral("%1 px on %2: %3").arg(side).arg(panel.name(), l.describe());
                QVERIFY2(l.reads(), qPrintable(where));
            }
        }
    }

    // An icon tinted for a panel reads there by its glyph alone, in both renderers; one tinted
    // on a guess reads on dark and light panels alike, by its outline where the guess is wrong.
    void tintedIconsReadOnTheirPanel_data() {
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("panel");  // empty: unknown, the desktop is dark or light
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("librsvg");
        for (const QString& icon : kIcons)
            for (bool librsvg : {false, true}) {
                const QString renderer = librsvg ? " librsvg" : " Qt";
                for (const char* panel : {"#f6f5f4", "#ffffff", "#2e3436", "#000000", "#555555", "#808080", "#2980b9", "#cc0000"})
                    QTest::newRow(qPrintable(icon + " on " + panel + renderer)) << icon << QString(panel) << false << librsvg;
                for (bool dark : {false, true})
                    QTest::newRow(qPrintable(icon + (dark ? " guessed dark" : " guessed light") + renderer))
                        << icon << QString() << dark << librsvg;
            }
    }
    void tintedIconsReadOnTheirPanel() {
        QFETCH(QString, icon);
        QFETCH(QString, panel);
        QFETCH(bool, dark);
        QFETCH(bool, librsvg);
        const Renderer render = librsvg ? renderWithRsvg : renderWithQt;
        PanelColour::Look look;
        if (!panel.isEmpty()) look.background = QColor(panel);
        look.dark = dark;
        const QColor glyph = PanelColour::glyphFor(look);
        const QByteArray svg = TintedStatusIcons::svg(icon, glyph, PanelColour::outlineFor(look, glyph));
        QVERIFY(!svg.isEmpty());
        const QList<QColor> panels = look.background ? QList<QColor>{*look.background} : kPanels + QList<QColor>{QColor("#2980b9")};
        for (int side : kSides) {
            const QImage tinted = render(svg, side);
            QVERIFY(!tinted.isNull());
            const auto glyphPart = coverage(over(render(withColorScheme(svg, "#000000", "#ffffff", "#ffffff"), side), Qt::white));
            for (const QColor& on : panels) {
                const Legibility l = legibility(over(tinted, on), glyphPart, on);
                const QString where = QStringLiteral("%1 px on %2: %3").arg(side).arg(on.name(), l.describe());
                QVERIFY2(look.background ? l.againstPanel >= 3.0 : l.reads(), qPrintable(where));
            }
        }
    }

    // The folder a panel is pointed at: an icon theme holding both icons, and plain copies whose
    // paths say nothing of "symbolic". Folders of earlier runs go; this run's stay.
    void tintedFolderHoldsATheme() {
        QTemporaryDir base;
        QVERIFY(QDir(base.path()).mkpath("123456-abcdef/hicolor"));  // left by an earlier run
        QVERIFY(QDir(base.path()).mkpath("unrelated"));
        const QString folder = TintedStatusIcons::write(base.path(), Qt::white, QColor("#555555"));
        QVERIFY(!folder.isEmpty());
        QVERIFY(QFile::exists(folder + "/hicolor/index.theme"));
        for (const QString& icon : kIcons) {
            QFile themed(folder + "/hicolor/scalable/status/" + icon + ".svg");
            QVERIFY2(themed.open(QIODevice::ReadOnly), qPrintable(themed.fileName()));
            QCOMPARE(themed.readAll(), TintedStatusIcons::svg(icon, Qt::white, QColor("#555555")));
            const QString plain = TintedStatusIcons::plainFile(folder, icon);
            QVERIFY2(!plain.mid(base.path().size()).contains("symbolic"), qPrintable(plain));
            QFile plainFile(plain);
            QVERIFY2(plainFile.open(QIODevice::ReadOnly), qPrintable(plain));
            const QByteArray plainSvg = plainFile.readAll();
            QCOMPARE(plainSvg, TintedStatusIcons::plainSvg(icon, Qt::white, QColor("#555555")));
            // Drawn at 24 px, the glyph takes the middle 16, as a symbolic icon beside it.
            for (const Renderer render : {renderWithQt, renderWithRsvg}) {
                const QImage image = render(plainSvg, 24);
                QVERIFY(!image.isNull());
                QRect inked;
                for (int y = 0; y < 24; ++y)
                    for (int x = 0; x < 24; ++x)
                        if (image.pixelColor(x, y).alpha() > 32) inked |= QRect(x, y, 1, 1);
                QVERIFY2(QRect(3, 3, 18, 18).contains(inked) && inked.width() >= 13 && inked.height() >= 13,
                         qPrintable(QStringLiteral("%1x%2+%3+%4").arg(inked.width()).arg(inked.height()).arg(inked.x()).arg(inked.y())));
            }
        }
        QVERIFY(!QFile::exists(base.filePath("123456-abcdef")));
        QVERIFY(QFile::exists(base.filePath("unrelated")));
        QCOMPARE(TintedStatusIcons::write(base.path(), Qt::white, QColor("#555555")), folder);
        // A new colour while the program runs: a host may still read the folder of the old one.
        const QString other = TintedStatusIcons::write(base.path(), Qt::black, QColor("#f6f5f4"));
        QVERIFY(!other.isEmpty() && other != folder);
        QVERIFY(QFile::exists(TintedStatusIcons::plainFile(folder, kIcons[0])));
        QVERIFY(TintedStatusIcons::write(QString(), Qt::black, Qt::white).isEmpty());
        QVERIFY(TintedStatusIcons::svg("no-such-icon", Qt::black, Qt::white).isEmpty());
    }

    // What the item names, run from the build folder and installed, to Cinnamon's
    // xapp-sn-watcher and to every other host.
    void servedIconForEachHost_data() {
        QTest::addColumn<bool>("xapp");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("tinted");  // the tinted folder could be written
        QTest::addColumn<QString>("name");  // "plain": the tinted plain file's path
        QTest::addColumn<QString>("themePath");
        const QString symbolic = kIcons[0];
        QTest::newRow("other host, build folder") << false << false << true << symbolic << "tinted";
        QTest::newRow("other host, installed") << false << true << true << symbolic << "tinted";
        QTest::newRow("other host, nothing written") << false << false << false << symbolic << "shipped";
        QTest::newRow("xapp, build folder") << true << false << true << "plain" << "tinted";
        QTest::newRow("xapp, installed: Cinnamon recolours") << true << true << true << symbolic << "tinted";
        QTest::newRow("xapp, nothing written: the pixmap") << true << false << false << "" << "shipped";
    }
    void servedIconForEachHost() {
        QFETCH(bool, xapp);
        QFETCH(bool, installed);
        QFETCH(bool, tinted);
        QFETCH(QString, name);
        QFETCH(QString, themePath);
        QTemporaryDir base;
        const QString folder = tinted ? TintedStatusIcons::write(base.path(), Qt::white, Qt::black) : QString();
        QCOMPARE(folder.isEmpty(), !tinted);
        const QString shipped = "/shipped/share/icons";
        const auto served = StatusItem::servedIcon(kIcons[0], shipped, folder, xapp, installed);
        QCOMPARE(served.name, name == "plain" ? TintedStatusIcons::plainFile(folder, kIcons[0]) : name);
        QCOMPARE(served.themePath, themePath == "tinted" ? folder : shipped);
        // A name the host reads as a path is one it can load: no "symbolic" in it.
        if (xapp && served.name.startsWith('/')) QVERIFY(!served.name.mid(base.path().size()).contains("symbolic"));
    }

    // Installed means in an icon theme under the desktop's data folders, as `cmake --install`
    // and the package put it.
    void desktopThemeHasAnInstalledIcon() {
        QTemporaryDir home, system;
        const QStringList folders = {home.path(), system.path()};
        QVERIFY(!StatusItem::desktopThemeHas(folders, kIcons[0]));
        QVERIFY(QDir(system.path()).mkpath("icons/hicolor/scalable/status"));
        QFile icon(system.path() + "/icons/hicolor/scalable/status/" + kIcons[0] + ".svg");
        QVERIFY(icon.open(QIODevice::WriteOnly));
        icon.write(iconFile(kIcons[0]));
        icon.close();
        QVERIFY(StatusItem::desktopThemeHas(folders, kIcons[0]));
        QVERIFY(!StatusItem::desktopThemeHas(folders, kIcons[1]));
        QVERIFY(!StatusItem::desktopThemeHas(folders, QString()));
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    StatusIconTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "status_icon_test.moc"
