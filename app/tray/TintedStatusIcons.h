#pragma once
#include <QByteArray>
#include <QColor>
#include <QString>
#include <QStringList>

// The status icons in the colours of the panel at hand, written where a panel can read them.
// Panels that draw an icon file as it is (waybar, swaybar, LXQt, MATE, Cinnamon's applet) then
// show it in the panel's colours; panels that recolour symbolic icons (GNOME, KDE, XFCE)
// recolour these as they do the shipped ones, since only the colours differ.
namespace TintedStatusIcons {

// The names of the status icons.
QStringList names();
// A shipped status icon (`name`, as "pebblequart-status-symbolic") with its glyph in `glyph`
// and its outline in `outline`; empty for an unknown name.
QByteArray svg(const QString& name, const QColor& glyph, const QColor& outline);
// The same on a canvas half as large again, the glyph in its middle: for hosts that draw a
// file at their full-colour icons' size.
QByteArray plainSvg(const QString& name, const QColor& glyph, const QColor& outline);
// The name a symbolic icon has without "-symbolic".
QString plainName(const QString& symbolicName);

// Writes every status icon so coloured into a folder of its own under `base`: an icon theme
// (hicolor/index.theme, hicolor/scalable/status/<name>.svg), and under plain/ each icon again
// under its plain name, for hosts that take any "symbolic" in a file's path for a theme's
// symbolic icon. Answers the folder (the theme path), or empty when it could not be written.
// The first folder written in a run removes those earlier runs left under `base`.
QString write(const QString& base, const QColor& glyph, const QColor& outline);
// The plain file of `symbolicName` in a folder that write() answered.
QString plainFile(const QString& folder, const QString& symbolicName);
// Where write() puts its folders: $XDG_RUNTIME_DIR/pebblequart/status-icons; empty without
// a runtime folder.
QString defaultBase();

}  // namespace TintedStatusIcons
