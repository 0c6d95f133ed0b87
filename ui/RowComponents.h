#pragma once
#include <QLabel>
#include <QLineEdit>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>

class QMenu;

#include "Binding.h"
#include "PlainText.h"

// The icon of a row on its 24-point circle: blue when the row's device is the default,
// else gray at opacity 0.3.
class IconCircle : public QWidget {
    Q_OBJECT
public:
    explicit IconCircle(QWidget* icon, QWidget* parent = nullptr);
    void setActive(bool active);
    bool isActive() const { return active_; }
    QColor circleColor() const;
    QWidget* icon() const { return icon_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QWidget* icon_;
    bool active_ = false;
};

// The leading part of a row: the icon on its circle and the name, together one button.
// Where the owner allows renaming, a double click turns the name into an edit field, which
// only Return commits; Escape abandons it, and losing the focus leaves it as it is.
class ClickableDeviceHeader : public QWidget {
    Q_OBJECT
public:
    struct Fields {
        QString name;
        bool isActive = false;
        std::function<void()> onTap;
        bool supportsRename = false;
        Binding<bool> isEditing = Binding<bool>::constant(false);
        Binding<QString> editedName = Binding<QString>::constant(QString());
        std::function<void()> onFinishEditing;  // empty when absent
    };

    // `icon` is drawn centred on the circle; the header takes it over.
    explicit ClickableDeviceHeader(QWidget* icon, QWidget* parent = nullptr);

    // Re-evaluates the header from new fields (and the current values of its bindings).
    void setFields(Fields fields);
    const Fields& fields() const { return fields_; }

    void beginRename();
    void finishEditing();
    // Leaves editing without running the finishing callback.
    void cancelEditing();

    bool isNameFieldFocused() const;
    bool showsEditField() const;
    IconCircle* circle() const { return circle_; }
    ElidedLabel* nameLabel() const { return nameLabel_; }
    QLineEdit* nameField() const { return nameField_; }

protected:
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void showEvent(QShowEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void focusNameField();

    Fields fields_;
    IconCircle* circle_;
    ElidedLabel* nameLabel_;
    QLineEdit* nameField_;
    bool pressed_ = false;
    QPoint pressPos_;
    bool wasEditing_ = false;
};

// The drag handle: a cue only. It shows the open-hand cursor while the pointer is over it.
class DragHandleIcon : public QWidget {
    Q_OBJECT
public:
    explicit DragHandleIcon(QWidget* parent = nullptr);
    ~DragHandleIcon() override;

    void updateHover(bool hovering);
    bool isHovering() const { return isHovering_; }
    QColor symbolColor() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    bool isHovering_ = false;
    bool cursorPushed_ = false;
};

// The trailing part of a row: a 20 x 20 slot for one action button, then the drag handle.
class RowTrailingIcons : public QWidget {
    Q_OBJECT
public:
    explicit RowTrailingIcons(QWidget* parent = nullptr);

    // Buttons that may appear in the slot are made as children of actionSlot().
    QWidget* actionSlot() const { return slot_; }
    // Shows `icon` (a child of the slot) and hides the slot's other children; nullptr empties it.
    void setActionIcon(QWidget* icon);
    QWidget* actionIcon() const { return current_; }
    DragHandleIcon* dragHandle() const { return handle_; }

private:
    QWidget* slot_;
    DragHandleIcon* handle_;
    QWidget* current_ = nullptr;
};

// The tail both kinds of device row put in their context menu: "ignore_device" when the row
// can be ignored, "forget_offline_device" when the device is offline.
void addIgnoreAndForgetItems(QMenu* menu, const QColor& tint, const std::function<void()>& onIgnore, bool offline,
                             const std::function<void()>& onForget);
