/*
 * Gives the blank space under a device list a right-click menu with a single action that creates a
 * multi device. The host widget keeps the callback and copies it into its one view. The view
 * builds a fresh menu on each right click. It reads its own copy of the callback only when the
 * action fires.
 */
#include "EmptyListContextMenu.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QVBoxLayout>

#include "ViewStyle.h"
#include "common/LocalizationManager.h"
#include "common/SymbolImage.h"

EmptyListContextMenuView::EmptyListContextMenuView(QWidget* parent) : QWidget(parent) {
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

std::unique_ptr<QMenu> EmptyListContextMenuView::makeContextMenu() {
    auto menu = std::make_unique<QMenu>();
    QAction* item = menu->addAction(LocalizationManager::localizedString(QStringLiteral("new_multi_device")));
    item->setIcon(SymbolImage::icon(QStringLiteral("plus.rectangle.on.folder"), ViewStyle::primary(this)));
    // Routed through createMultiDeviceTapped, so the callback in place when the item is chosen is
    // the one that runs.
    connect(item, &QAction::triggered, this, &EmptyListContextMenuView::createMultiDeviceTapped);
    return menu;
}

QMenu* EmptyListContextMenuView::menuForEvent(const QPoint& globalPos) {
    QMenu* menu = makeContextMenu().release();
    // The caller gets the pointer, but Qt deletes the menu once it closes; popup returns at once.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
    return menu;
}

void EmptyListContextMenuView::createMultiDeviceTapped() {
    if (onCreateMultiDevice) onCreateMultiDevice();
}

void EmptyListContextMenuView::contextMenuEvent(QContextMenuEvent* event) {
    menuForEvent(event->globalPos());
    event->accept();
}

EmptyListContextMenu::EmptyListContextMenu(std::function<void()> onCreateMultiDevice, QWidget* parent)
    : QWidget(parent), onCreateMultiDevice_(std::move(onCreateMultiDevice)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = makeView();
    layout->addWidget(view_);
}

EmptyListContextMenuView* EmptyListContextMenu::makeView() {
    auto* view = new EmptyListContextMenuView(this);
    view->onCreateMultiDevice = onCreateMultiDevice_;
    return view;
}

void EmptyListContextMenu::updateView(QWidget* view) {
    // A null or other widget fails the cast and is left alone.
    if (auto* menuView = qobject_cast<EmptyListContextMenuView*>(view)) menuView->onCreateMultiDevice = onCreateMultiDevice_;
}

void EmptyListContextMenu::setOnCreateMultiDevice(std::function<void()> callback) {
    onCreateMultiDevice_ = std::move(callback);
    // The view holds its own copy of the callback, so it must be handed the new one.
    updateView(view_);
}
