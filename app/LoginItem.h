#pragma once
#include <optional>

#include <QString>

// Launch at login through an XDG autostart entry. The entry counts as enabled when it
// exists and the desktop has not hidden it (Hidden=true is how sessions switch one off).
class LoginItem {
public:
    enum class Status { enabled, notRegistered };

    // entryPath: where the entry lives; executable: what it starts.
    explicit LoginItem(QString entryPath = standardEntryPath(), QString executable = {});

    // $XDG_CONFIG_HOME/autostart/pebblequart.desktop, or under ~/.config.
    static QString standardEntryPath();

    Status status() const;
    // Each answers the error's text on failure, nothing on success.
    std::optional<QString> registerApp();
    std::optional<QString> unregisterApp();

    const QString& entryPath() const { return entryPath_; }
    // The entry's text for the given program.
    static QByteArray entryContents(const QString& executable);

private:
    QString entryPath_;
    QString executable_;
};
