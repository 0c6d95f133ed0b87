#include "UnityLauncherBadge.h"

#include <QDBusMessage>
#include <QString>
#include <QVariantMap>

UnityLauncherBadge::UnityLauncherBadge(QDBusConnection bus) : bus_(bus) {}

void UnityLauncherBadge::setBadgeLabel(const std::string& label) {
    bool numeric = false;
    const qint64 count = QString::fromStdString(label).toLongLong(&numeric);
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, QStringLiteral("Update"));
    // A label that is not a number cannot be shown as a count: the badge is hidden.
    signal << QString::fromLatin1(appUri)
           << QVariantMap{{QStringLiteral("count"), numeric ? count : qint64(0)},
                          {QStringLiteral("count-visible"), numeric && !label.empty()}};
    bus_.send(signal);
}
