// The status icons as panels draw them. Hosts that draw the SVG as shipped (swaybar and MATE
// through librsvg, LXQt through Qt's renderer) must show the plain and the badged icon with a
// contrast of at least 3:1 on dark and light panels. GNOME, XFCE (GTK's symbolic recolouring)
// and KDE (its colour scheme) must still recolour every part. The pixmap offered to hosts that
// draw no themed icon must read on those panels too.
#include <QApplication>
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

#include "app/StatusItem.h"
#include "app/SymbolImage.h"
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
    void gtkRecoloursEveryPart_data() {
        QTest::addColumn<QString>("icon");
        for (const QString& icon : kIcons) QTest::newRow(qPrintable(icon)) << icon;
    }
    void gtkRecoloursEveryPart() {
        QFETCH(QString, icon);
        const QImage image = renderWithRsvg(gtkRecoloured(iconFile(icon), "#ff0000", "#00ff00"), 32);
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
    void kdeColourSchemeColoursEveryPart_data() {
        QTest::addColumn<QString>("icon");
        for (const QString& icon : kIcons) QTest::newRow(qPrintable(icon)) << icon;
    }
    void kdeColourSchemeColoursEveryPart() {
        QFETCH(QString, icon);
        const QByteArray svg = iconFile(icon);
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
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    StatusIconTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "status_icon_test.moc"
