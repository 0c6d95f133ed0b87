#pragma once
#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <optional>

#include "PanelColour.h"

// What the desktop says of its look where no panel can be looked at (Wayland): the colour
// scheme and theme the settings portal reports, GTK's own settings, and sway's bar colours.
// Every question to another process is asynchronous: changed() tells when an answer came.
class DesktopLook : public QObject {
    Q_OBJECT
public:
    explicit DesktopLook(const QDBusConnection& bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Whether the desktop asks for a dark look; absent when it says nothing.
    std::optional<bool> prefersDark() const;
    // The colours of sway's own bar, once sway told (see askSwayBar).
    std::optional<PanelColour::Look> swayBar() const { return swayBar_; }
    // Asks sway (through $SWAYSOCK) for its bar's colours; nothing without sway.
    void askSwayBar();

    // org.freedesktop.appearance color-scheme: 1 prefers dark, 2 prefers light, 0 says nothing.
    static std::optional<bool> darkFromColorScheme(uint value);
    // A theme named dark ("Adwaita-dark", "Mint-Y-Dark-Aqua", "Adwaita:dark"); absent otherwise,
    // since a name without it does not make a theme light.
    static std::optional<bool> darkFromThemeName(const QString& name);
    // GTK's settings.ini: gtk-application-prefer-dark-theme, else the theme's name.
    static std::optional<bool> darkFromGtkSettings(const QByteArray& ini);

signals:
    void changed();

private slots:
    // SettingChanged(namespace, key, value).
    void portalSettingChanged(const QDBusMessage& message);

private:
    void readPortal(const QString& ns, const QString& key);
    void portalValue(const QString& ns, const QString& key, const QVariant& value);
    void swayMessage(int type, const QByteArray& payload);
    void swayRead();
    void swayDone();

    QDBusConnection bus_;
    std::optional<bool> portalScheme_;
    std::optional<bool> portalTheme_;
    std::optional<PanelColour::Look> swayBar_;
    QLocalSocket* sway_ = nullptr;
    QByteArray swayBuffer_;
    QTimer swayDeadline_;
};
