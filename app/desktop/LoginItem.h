#pragma once
#include <optional>

#include <QString>

#include "LoginItemService.h"

// Launch at login through an XDG autostart entry. The entry counts as enabled when it
// exists and the desktop has not switched it off (Hidden=true, or GNOME's
// X-GNOME-Autostart-enabled=false).
class LoginItem : public LoginItemService {
public:
    enum class Status { enabled, notRegistered };

    // entryPath: where the entry lives; executable: what it starts.
    explicit LoginItem(QString entryPath = standardEntryPath(), QString executable = {});

    // $XDG_CONFIG_HOME/autostart/pebblequart.desktop, or under ~/.config.
    static QString standardEntryPath();

    Status status() const;
    bool isEnabled() const override { return status() == Status::enabled; }
    // Written through a temporary file renamed into place; removed by unlinking.
    std::optional<std::string> registerItem() override;
    std::optional<std::string> unregisterItem() override;

    const QString& entryPath() const { return entryPath_; }
    // The entry's text for the given program.
    static QByteArray entryContents(const QString& executable);

private:
    QString entryPath_;
    QString executable_;
};
