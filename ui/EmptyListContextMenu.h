#pragma once
#include <QWidget>
#include <functional>
#include <memory>

class QMenu;

// The empty area below the last device row. It draws nothing; a right click offers a new
// multi device.
class EmptyListContextMenuView : public QWidget {
    Q_OBJECT
public:
    explicit EmptyListContextMenuView(QWidget* parent = nullptr);

    std::function<void()> onCreateMultiDevice;

    // A new menu on every call, owned by the caller.
    std::unique_ptr<QMenu> makeContextMenu();
    // The menu for a right click; it deletes itself when closed.
    QMenu* menuForEvent(const QPoint& globalPos);
    void createMultiDeviceTapped();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

// Hosts one EmptyListContextMenuView for the row and hands it the current callback.
class EmptyListContextMenu : public QWidget {
    Q_OBJECT
public:
    explicit EmptyListContextMenu(std::function<void()> onCreateMultiDevice, QWidget* parent = nullptr);

    void setOnCreateMultiDevice(std::function<void()> callback);
    const std::function<void()>& onCreateMultiDevice() const { return onCreateMultiDevice_; }

    EmptyListContextMenuView* makeView();
    void updateView(QWidget* view);
    EmptyListContextMenuView* view() const { return view_; }

private:
    std::function<void()> onCreateMultiDevice_;
    EmptyListContextMenuView* view_;
};
