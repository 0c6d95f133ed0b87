/*
 * Declares the ignored-devices block: a row type, the header button, and the section that builds
 * and reuses rows from its Fields.
 */
#pragma once
#include <QAbstractButton>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "Binding.h"
#include "HoverRow.h"
#include "PlainText.h"
#include "engine/SavedDevice.h"

class RevealContainer;
class HoverSymbolButton;
class SymbolView;
class QVBoxLayout;

// One ignored device: its dimmed icon, its name and the button that takes it off the list.
class IgnoredDeviceRow : public HoverRow {
    Q_OBJECT
public:
    // Builds the row's widgets and applies the device at once through refresh.
    IgnoredDeviceRow(SavedDevice device, std::function<void()> onUnignore, QWidget* parent = nullptr);

    // Replaces the device and callback and restyles; the widgets are kept, so hover state
    // survives.
    void setFields(SavedDevice device, std::function<void()> onUnignore);
    const SavedDevice& device() const { return device_; }
    bool isHoveringUnignore() const;

    SymbolView* icon() const { return icon_; }
    ElidedLabel* nameLabel() const { return name_; }
    HoverSymbolButton* unignoreButton() const { return unignore_; }

protected:
    void changeEvent(QEvent*) override;

private:
    void refresh();

    SavedDevice device_;
    std::function<void()> onUnignore_;
    SymbolView* icon_;
    ElidedLabel* name_;
    HoverSymbolButton* unignore_;
};

// The header line of the ignored devices: a button as wide as the list.
class IgnoredHeaderButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit IgnoredHeaderButton(QWidget* parent = nullptr);
    bool isHovering() const { return hovering_; }
    QSize sizeHint() const override;
    std::function<void(bool)> onHoverChanged;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    bool hovering_ = false;
};

// The collapsible block of ignored devices at the end of a direction's list.
class IgnoredDevicesSection : public QWidget {
    Q_OBJECT
public:
    struct Fields {
        std::vector<SavedDevice> ignoredDevices;
        // With this constant default the section cannot be expanded, since toggleExpanded has no
        // setter to write.
        Binding<bool> isExpanded = Binding<bool>::constant(false);
        std::function<void(const std::string& uid)> onUnignore;  // empty when absent
    };

    explicit IgnoredDevicesSection(Fields fields, QWidget* parent = nullptr);
    void setFields(Fields fields);

    void toggleExpanded();
    QString countText() const;
    // Hover of the header line, not of any row's unignore button.
    bool isHoveringButton() const { return header_->isHovering(); }

    IgnoredHeaderButton* headerLine() const { return header_; }
    SymbolView* chevron() const { return chevron_; }
    QLabel* countLabel() const { return count_; }
    RevealContainer* rowsContainer() const { return reveal_; }
    // A copy, in the order of ignoredDevices as of the last refresh.
    std::vector<IgnoredDeviceRow*> rows() const { return rows_; }

    // Reveal duration used only when the header is clicked.
    static constexpr int kToggleMilliseconds = 200;

protected:
    void changeEvent(QEvent*) override;

private:
    void refresh(bool animate);

    Fields fields_;
    IgnoredHeaderButton* header_;
    SymbolView* chevron_;
    SymbolView* eye_;
    QLabel* count_;
    RevealContainer* reveal_;
    // Parent of the rows and owner of rowsLayout_; it is placed inside reveal_.
    QWidget* rowsHost_;
    QVBoxLayout* rowsLayout_;
    // Current rows in display order; refresh matches new devices against them by UID.
    std::vector<IgnoredDeviceRow*> rows_;
};
