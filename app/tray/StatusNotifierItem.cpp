/*
 * Puts the application's item on the D-Bus bus and relays what hosts do with it. It is exported
 * under a service name unique to this process, and its menu is exported beside it. It then
 * registers with the StatusNotifierWatcher, and after the watcher answers it re-announces its Id
 * and Menu. The adaptor turns the host's Activate and ContextMenu calls into activated and
 * contextMenuRequested, throttled per event-loop turn. Icon, title and tooltip setters store state
 * that the adaptor serves, then emit the matching change signal. The destructor undoes the bus
 * registration only if export succeeded.
 */
#include "StatusNotifierItem.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QtEndian>
#include <iostream>
#include <utility>

#include "DBusMenu.h"

// Each pixel is written as one big-endian 32-bit word, so the bytes run alpha, red, green, blue on
// any host. A 22×22 image gives 22·22·4 = 1936 bytes.
StatusNotifierPixmap StatusNotifierPixmap::fromImage(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    StatusNotifierPixmap pixmap;
    pixmap.width = argb.width();
    pixmap.height = argb.height();
    pixmap.bytes.resize(qsizetype(argb.width()) * argb.height() * 4);
    auto* out = reinterpret_cast<quint32*>(pixmap.bytes.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) *out++ = qToBigEndian(line[x]);
    }
    return pixmap;
}

// The fields go in as (int, int, bytes), the order that operator>> reads them back.
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierPixmap& pixmap) {
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.bytes;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierPixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
    argument.endStructure();
    return argument;
}

// The field order iconName, pixmaps, title, description must match the extraction below.
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& toolTip) {
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.pixmaps << toolTip.title << toolTip.description;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& toolTip) {
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.pixmaps >> toolTip.title >> toolTip.description;
    argument.endStructure();
    return argument;
}

namespace {
// The static initialiser runs once per process, however many items are built. Items call it in
// their constructor, so the types are known before any property is read.
void registerTypes() {
    static const bool done = [] {
        qDBusRegisterMetaType<StatusNotifierPixmap>();
        qDBusRegisterMetaType<StatusNotifierPixmaps>();
        qDBusRegisterMetaType<StatusNotifierToolTip>();
        return true;
    }();
    (void)done;
}

// The counter makes the name unique within the process. With pid 4321, the first item is
// "…-4321-1" and the second "…-4321-2".
QString nextServiceName() {
    static int instance = 0;
    return QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(++instance);
}
}  // namespace

StatusNotifierItemAdaptor::StatusNotifierItemAdaptor(StatusNotifierItem* item) : QDBusAbstractAdaptor(item), item_(item) {}

void StatusNotifierItemAdaptor::Activate(int x, int y) { item_->activate(QPoint(x, y)); }
void StatusNotifierItemAdaptor::SecondaryActivate(int x, int y) { item_->activate(QPoint(x, y)); }
void StatusNotifierItemAdaptor::ContextMenu(int x, int y) { item_->requestContextMenu(QPoint(x, y)); }
// Scrolling over the item is accepted and ignored.
void StatusNotifierItemAdaptor::Scroll(int, const QString&) {}

StatusNotifierItem::StatusNotifierItem(const QString& id, const QDBusConnection& bus, QObject* parent)
    : QObject(parent), id_(id), bus_(bus), serviceName_(nextServiceName()) {
    registerTypes();
    adaptor_ = new StatusNotifierItemAdaptor(this);
    toolTip_.title = id;
}

StatusNotifierItem::~StatusNotifierItem() {
    if (!exported_) return;
    bus_.unregisterObject(QString::fromLatin1(itemPath));
    bus_.unregisterService(serviceName_);
}

void StatusNotifierItem::setMenu(std::function<QMenu*()> build) {
    menu_ = std::make_unique<DBusMenuExporter>(std::move(build));
    if (exported_) menu_->exportOn(bus_, QString::fromLatin1(menuObjectPath));
}

void StatusNotifierItem::activate(const QPoint& point) {
    // Only the first activation in a turn queues the tally that runs after the turn.
    if (++activationsThisTurn_ == 1)
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The first two activations in a turn are emitted at once. Past two, one more is
                // emitted if the surplus is odd. With 3 activations, more = 1 gives three
                // emissions; with 4, more = 2 gives two; with 5, more = 3 gives three. A single
                // activation leaves more at −1, and nothing is added.
                const int more = std::exchange(activationsThisTurn_, 0) - 2;
                if (more > 0 && more % 2) emit activated(lastActivation_);
            },
            Qt::QueuedConnection);
    lastActivation_ = point;
    if (activationsThisTurn_ <= 2) emit activated(point);
}

// Requests arriving in the same turn collapse into one signal, carrying the point of the latest
// request.
void StatusNotifierItem::requestContextMenu(const QPoint& point) {
    const bool passing = contextMenuAt_.has_value();
    contextMenuAt_ = point;
    if (passing) return;
    QMetaObject::invokeMethod(
        this, [this] { emit contextMenuRequested(*std::exchange(contextMenuAt_, std::nullopt)); }, Qt::QueuedConnection);
}

QDBusObjectPath StatusNotifierItem::menuPath() const {
    // The protocol's way of saying "no menu".
    return QDBusObjectPath(menu_ ? QString::fromLatin1(menuObjectPath) : QStringLiteral("/NO_DBUSMENU"));
}

// The steps run in order: object, then menu, then service name. A failure at the menu or the name
// unregisters the object again, so a later call starts from nothing. Once export succeeds, later
// calls return true at once.
bool StatusNotifierItem::exportOnBus() {
    if (exported_) return true;
    if (!bus_.isConnected()) return false;
    if (!bus_.registerObject(QString::fromLatin1(itemPath), this, QDBusConnection::ExportAdaptors)) return false;
    // The menu is there before anyone learns of the item: some hosts drop an item without one.
    if (menu_ && !menu_->exportOn(bus_, QString::fromLatin1(menuObjectPath))) {
        bus_.unregisterObject(QString::fromLatin1(itemPath));
        return false;
    }
    if (!bus_.registerService(serviceName_)) {
        bus_.unregisterObject(QString::fromLatin1(itemPath));
        return false;
    }
    exported_ = true;
    return true;
}

void StatusNotifierItem::registerWithWatcher() {
    // When export fails, no call is made and watcherAnswered is not emitted.
    if (!exportOnBus()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(watcherService), QString::fromLatin1(watcherPath),
                                                       QString::fromLatin1(watcherService),
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    // By the name we own, so that hosts list us as the protocol names items. The name and
    // both objects are on the bus before the watcher hears of them.
    call << serviceName_;
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* watcher) {
        // Identity is announced only after the watcher accepts. Either way watcherAnswered reports
        // whether it did.
        watcher->deleteLater();
        const QDBusPendingReply<> reply = *watcher;
        if (reply.isError())
            std::cout << "The status notifier watcher refused the tray icon: "
                      << reply.error().message().toStdString() << std::endl;
        else
            announceIdentity();
        emit watcherAnswered(!reply.isError());
    });
}

void StatusNotifierItem::announceIdentity() {
    // GNOME's extension starts watching our name as it reads our properties; when the watch's
    // first report comes after our answer, it wipes the Id and Menu it has just read, fails to
    // read them again a second later and drops the item. Its watcher answers us only after
    // starting that watch, so this comes after the report and gives them back.
    QDBusMessage changed = QDBusMessage::createSignal(QString::fromLatin1(itemPath),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("PropertiesChanged"));
    // The arguments follow the PropertiesChanged shape: interface name, changed properties, and an
    // empty list of invalidated names.
    changed << QString::fromLatin1(itemInterface)
            << QVariantMap{{QStringLiteral("Id"), id_}, {QStringLiteral("Menu"), QVariant::fromValue(menuPath())}}
            << QStringList();
    bus_.send(changed);
}

// An unchanged title sends no NewTitle. setToolTip below signals on every call, even with equal
// text.
void StatusNotifierItem::setTitle(const QString& title) {
    if (title == title_) return;
    title_ = title;
    emit adaptor_->NewTitle();
}

void StatusNotifierItem::setToolTip(const QString& title, const QString& description) {
    toolTip_.title = title;
    toolTip_.description = description;
    emit adaptor_->NewToolTip();
}

// Null images are dropped, not sent. NewIconThemePath goes out only when the folder changed.
// NewToolTip goes out each time, because the tooltip carries the icon name.
void StatusNotifierItem::setIcon(const QString& name, const QString& themePath, const QList<QImage>& images) {
    const bool pathChanged = themePath != iconThemePath_;
    iconName_ = name;
    iconThemePath_ = themePath;
    iconPixmaps_.clear();
    for (const QImage& image : images)
        if (!image.isNull()) iconPixmaps_.append(StatusNotifierPixmap::fromImage(image));
    toolTip_.iconName = name;
    if (pathChanged) emit adaptor_->NewIconThemePath(themePath);
    emit adaptor_->NewIcon();
    emit adaptor_->NewToolTip();
}
