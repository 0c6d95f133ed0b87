/*
 * Serves a QMenu built on demand over the com.canonical.dbusmenu interface as a flat list of
 * entries under root id 0. The marshalling operators and the one-time type registration let the
 * adaptor's slots take and return the interface's structures. A host call reaches DBusMenuAdaptor,
 * which answers from the exporter's snapshot (order_, properties_, actions_) and first calls
 * refresh() for requests about the root. refresh() calls remake(), which runs build_, gives each
 * entry a stable id, diffs against the previous snapshot and emits LayoutUpdated or
 * ItemsPropertiesUpdated. Clicks go through handleEvent, which runs the action while keeping its
 * menu alive and marks the state changed. Per-turn flags are cleared by a queued call at the next
 * event-loop turn.
 */
#include "DBusMenu.h"

#include <QAction>
#include <QBuffer>
#include <QDBusMetaType>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QSet>
#include <utility>

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    // Each child goes out as a variant wrapping a whole item, giving the av of (ia{sv}av); deeper
    // levels recurse through the variant's own streaming.
    for (const DBusMenuLayoutItem& child : item.children) argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutItem& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    // Cleared first so that a reused item keeps no children from before.
    item.children.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        DBusMenuLayoutItem childItem;
        // The variant holds a still-undecoded QDBusArgument, which is demarshalled recursively
        // into the child.
        child.variant().value<QDBusArgument>() >> childItem;
        item.children.append(childItem);
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemKeys& item) {
    argument.beginStructure();
    argument << item.id << item.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemKeys& item) {
    argument.beginStructure();
    argument >> item.id >> item.names;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event) {
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event) {
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

namespace {
void registerTypes() {
    // A function-local static runs the registration once per process, however many exporters are
    // built.
    static const bool done = [] {
        qDBusRegisterMetaType<DBusMenuLayoutItem>();
        qDBusRegisterMetaType<DBusMenuItemProperties>();
        qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
        qDBusRegisterMetaType<DBusMenuItemKeys>();
        qDBusRegisterMetaType<DBusMenuItemKeysList>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<DBusMenuEventList>();
        return true;
    }();
    (void)done;
}

// The image of an entry as a host draws it beside the label, at the size menus use.
QByteArray pngOf(const QIcon& icon) {
    // An empty result makes the caller leave out icon-data; a null icon, a null image or a failed
    // save all give one.
    if (icon.isNull()) return {};
    const QImage image = icon.pixmap(QSize(16, 16)).toImage();
    if (image.isNull()) return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QVariantMap only(const QVariantMap& properties, const QStringList& names) {
    // An empty list means every property, as the interface defines; asked-for names the item lacks
    // are simply skipped.
    if (names.isEmpty()) return properties;
    QVariantMap out;
    for (const QString& name : names)
        if (properties.contains(name)) out.insert(name, properties.value(name));
    return out;
}
}  // namespace

DBusMenuExporter::DBusMenuExporter(std::function<QMenu*()> build, QObject* parent)
    : QObject(parent), build_(std::move(build)) {
    // Registered here so the types are known before the object is exported and any call is
    // marshalled.
    registerTypes();
    // The adaptor is a QObject child of the exporter and is deleted with it.
    adaptor_ = new DBusMenuAdaptor(this);
}

DBusMenuExporter::~DBusMenuExporter() {
    if (!path_.isEmpty()) bus_.unregisterObject(path_);
    delete menu_;
}

bool DBusMenuExporter::exportOn(QDBusConnection bus, const QString& path) {
    // A second export succeeds only for the same path on the same bus; anything else is refused
    // without moving.
    if (!path_.isEmpty()) return path_ == path && bus_.name() == bus.name();
    if (!bus.isConnected() || !bus.registerObject(path, this, QDBusConnection::ExportAdaptors)) return false;
    bus_ = bus;
    path_ = path;
    return true;
}

// Worked examples: "Save && Quit" becomes "Save & Quit", "&Open" becomes "_Open", "file_name"
// becomes "file__name", and a lone trailing "&" is dropped.
QString DBusMenuExporter::labelFor(const QString& actionText) {
    QString label;
    for (qsizetype i = 0; i < actionText.size(); ++i) {
        const QChar c = actionText.at(i);
        if (c == QLatin1Char('&')) {
            if (i + 1 < actionText.size() && actionText.at(i + 1) == QLatin1Char('&')) {
                label += QLatin1Char('&');
                ++i;
            } else if (i + 1 < actionText.size()) {
                label += QLatin1Char('_');
            }
        } else if (c == QLatin1Char('_')) {
            label += QLatin1String("__");
        } else {
            label += c;
        }
    }
    return label;
}

int DBusMenuExporter::idFor(const QString& key) {
    auto it = ids_.constFind(key);
    if (it != ids_.constEnd()) return *it;
    // Ids start at 1, since 0 is the root, and are never reused; an unseen key takes the next
    // number.
    const int id = nextId_++;
    ids_.insert(key, id);
    return id;
}

QAction* DBusMenuExporter::actionFor(int id) const { return actions_.value(id); }

QString DBusMenuExporter::keyOf(QAction* action, int separatorIndex) const {
    // Separators are keyed by their position among separators, the second being "separator 1".
    // Entries without an object name are keyed by text, so changing the text changes their id.
    if (action->isSeparator()) return QStringLiteral("separator %1").arg(separatorIndex);
    if (!action->objectName().isEmpty()) return action->objectName();
    return QStringLiteral("text ") + action->text();
}

bool DBusMenuExporter::refresh() {
    // However many calls ask in one turn, the menu is made once for the state it shows.
    if (madeThisTurn_ && !changed_) return false;
    return remake();
}

void DBusMenuExporter::onceThisTurn(bool& done) {
    if (done) return;
    done = true;
    // The reset is queued with this as context, so it is dropped if the exporter dies first; the
    // captured reference to a member never dangles.
    QMetaObject::invokeMethod(this, [&done] { done = false; }, Qt::QueuedConnection);
}

void DBusMenuExporter::retire(QMenu* menu) {
    // A menu whose action is still running is left alone; handleEvent retires it after trigger
    // returns.
    if (menu && !running_.contains(menu)) delete menu;
}

bool DBusMenuExporter::remake() {
    changed_ = false;
    onceThisTurn(madeThisTurn_);
    // A missing build_ or a null menu gives a root with no entries.
    QMenu* menu = build_ ? build_() : nullptr;
    QList<int> order;
    QHash<int, QVariantMap> properties;
    QHash<int, QPointer<QAction>> actions;
    if (menu) {
        int separators = 0;
        for (QAction* action : menu->actions()) {
            // separators counts only those seen so far, so the first separator is keyed with 0.
            const int id = idFor(keyOf(action, separators));
            QVariantMap p;
            if (action->isSeparator()) {
                ++separators;
                p.insert(QStringLiteral("type"), QStringLiteral("separator"));
            } else {
                p.insert(QStringLiteral("label"), labelFor(action->text()));
                const QByteArray png = pngOf(action->icon());
                if (!png.isEmpty()) p.insert(QStringLiteral("icon-data"), png);
            }
            p.insert(QStringLiteral("enabled"), action->isEnabled());
            p.insert(QStringLiteral("visible"), action->isVisible());
            order.append(id);
            properties.insert(id, p);
            actions.insert(id, action);
        }
    }
    // The new menu takes menu_'s place and the old one is freed unless one of its actions is
    // running.
    retire(std::exchange(menu_, menu));

    // Only a different sequence of ids counts as a layout change; the same ids with new labels or
    // images is a property update.
    const bool layoutChanged = order != order_;
    DBusMenuItemPropertiesList updated;
    DBusMenuItemKeysList removed;
    // After a layout change hosts refetch everything, so no per-item diff is sent.
    if (!layoutChanged) {
        for (int id : order) {
            const QVariantMap& now = properties.value(id);
            const QVariantMap& before = properties_.value(id);
            if (now == before) continue;
            updated.append({id, now});
            // Keys present before and gone now are reported as removed, for example an entry that
            // lost its icon-data.
            QStringList gone;
            for (auto it = before.constBegin(); it != before.constEnd(); ++it)
                if (!now.contains(it.key())) gone.append(it.key());
            if (!gone.isEmpty()) removed.append({id, gone});
        }
    }
    order_ = order;
    properties_ = properties;
    actions_ = actions;
    const bool wasStale = std::exchange(stale_, false);
    // If invalidate already raised the revision and emitted (stale_), no second LayoutUpdated goes
    // out, yet the true result still tells the caller's host to refetch.
    if (layoutChanged && !wasStale) {
        ++revision_;
        emit adaptor_->LayoutUpdated(revision_, 0);
    }
    // Hosts fetch the properties of items they knew before only when told.
    if (!updated.isEmpty() || !removed.isEmpty()) emit adaptor_->ItemsPropertiesUpdated(updated, removed);
    return layoutChanged || wasStale;
}

void DBusMenuExporter::invalidate() {
    changed_ = true;
    // Told once until the menu is made again.
    if (stale_ && revision_ > 1) return;
    stale_ = true;
    ++revision_;
    emit adaptor_->LayoutUpdated(revision_, 0);
}

QVariantMap DBusMenuExporter::propertiesOf(int id) const {
    // The root only tells hosts it has children; its entries come from childrenOf.
    if (id == 0) return {{QStringLiteral("children-display"), QStringLiteral("submenu")}};
    return properties_.value(id);
}

bool DBusMenuExporter::handleEvent(int id, const QString& eventId) {
    if (!has(id)) return false;
    if (id == 0) {
        if (eventId == QLatin1String("opened")) showing();
        return true;
    }
    // Other events such as hovered or closed are accepted and ignored.
    if (eventId != QLatin1String("clicked")) return true;
    QAction* action = actionFor(id);
    // An action deleted since (a null QPointer), a separator or a disabled entry is acknowledged
    // without running anything.
    if (!action || action->isSeparator() || !action->isEnabled()) return true;
    // A host's look from inside the action (a dialog's event loop) may make the menu again:
    // the action's own menu stays until it returns.
    QMenu* own = menu_;
    running_.append(own);
    action->trigger();
    running_.removeOne(own);
    // If the action's run made the menu again, its old menu is freed now; otherwise it is still
    // menu_ and stays.
    if (own != menu_) retire(own);
    // What the action changed (a login item, the popover) shows at the host's next look.
    changed_ = true;
    refresh();
    return true;
}

void DBusMenuExporter::showing() {
    if (shownThisTurn_) return;
    onceThisTurn(shownThisTurn_);
    emit shown();
}

DBusMenuAdaptor::DBusMenuAdaptor(DBusMenuExporter* exporter) : QDBusAbstractAdaptor(exporter), exporter_(exporter) {}

QString DBusMenuAdaptor::textDirection() const {
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr");
}

void DBusMenuAdaptor::fail(const QString& message) {
    // Only a call that came over D-Bus gets an error reply; a call from inside the process just
    // gets the slot's default value.
    if (exporter_->calledFromDBus()) exporter_->sendErrorReply(QDBusError::InvalidArgs, message);
}

void DBusMenuAdaptor::unknownId(int id) { fail(QStringLiteral("No menu item has the id %1").arg(id)); }

DBusMenuLayoutItem DBusMenuAdaptor::layoutOf(int id, int depth, const QStringList& names) const {
    DBusMenuLayoutItem item;
    item.id = id;
    item.properties = only(exporter_->propertiesOf(id), names);
    // Depth 0 gives the item alone and depth 1 its direct entries; a negative depth keeps going
    // until childrenOf runs out, which here is one level.
    if (depth != 0)
        for (int child : exporter_->childrenOf(id)) item.children.append(layoutOf(child, depth - 1, names));
    return item;
}

uint DBusMenuAdaptor::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                DBusMenuLayoutItem& layout) {
    // A host that never says it is about to show the menu still sees what it holds now.
    if (parentId == 0) exporter_->refresh();
    if (!exporter_->has(parentId)) {
        unknownId(parentId);
        return 0;
    }
    layout = layoutOf(parentId, recursionDepth, propertyNames);
    // Read after any refresh above, so the revision matches the layout just returned.
    return exporter_->revision();
}

DBusMenuItemPropertiesList DBusMenuAdaptor::GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames) {
    // Each item once, however often it is named.
    DBusMenuItemPropertiesList out;
    // Unknown ids are dropped without an error.
    QSet<int> seen;
    for (int id : ids) {
        if (!exporter_->has(id) || seen.contains(id)) continue;
        seen.insert(id);
        out.append({id, only(exporter_->propertiesOf(id), propertyNames)});
    }
    return out;
}

QDBusVariant DBusMenuAdaptor::GetProperty(int id, const QString& name) {
    if (!exporter_->has(id)) {
        unknownId(id);
        // A slot must return a value, so an empty-string variant goes out alongside the error.
        return QDBusVariant(QVariant(QString()));
    }
    const QVariantMap properties = exporter_->propertiesOf(id);
    if (!properties.contains(name)) {
        fail(QStringLiteral("Menu item %1 has no property %2").arg(id).arg(name));
        return QDBusVariant(QVariant(QString()));
    }
    return QDBusVariant(properties.value(name));
}

void DBusMenuAdaptor::Event(int id, const QString& eventId, const QDBusVariant&, uint) {
    if (!exporter_->handleEvent(id, eventId)) unknownId(id);
}

QList<int> DBusMenuAdaptor::EventGroup(const DBusMenuEventList& events) {
    QList<int> notFound;
    for (const DBusMenuEvent& event : events)
        if (!exporter_->handleEvent(event.id, event.eventId)) notFound.append(event.id);
    // Only when every event named an unknown id is it an error; an empty list is not.
    if (!events.isEmpty() && notFound.size() == events.size()) fail(QStringLiteral("No menu item has any of the ids"));
    return notFound;
}

bool DBusMenuAdaptor::AboutToShow(int id) {
    if (!exporter_->has(id)) {
        unknownId(id);
        return false;
    }
    // Made afresh for a showing, as the popover's own settings menu is.
    return id == 0 && exporter_->refresh();
}

QList<int> DBusMenuAdaptor::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    // A group naming the root is a showing, signalled before the rebuild.
    if (ids.contains(0)) exporter_->showing();
    QList<int> updatesNeeded;
    QSet<int> seen;
    for (int id : ids) {
        // A repeated id is handled once, so it is never reported twice in idErrors.
        if (seen.contains(id)) continue;
        seen.insert(id);
        if (!exporter_->has(id)) idErrors.append(id);
        else if (id == 0 && exporter_->refresh()) updatesNeeded.append(id);
    }
    return updatesNeeded;
}
