#pragma once
#include <QAbstractButton>
#include <QWidget>
#include <functional>

#include "Binding.h"
#include "DeviceTab.h"

class QLabel;
class SymbolButton;

// A small on/off switch: a capsule with a round knob, the accent colour when on.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(26, 15); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The automatic-switching switch of the shown direction, its state in words and a warning
// symbol while it is off.
class BottomBarView : public QWidget {
    Q_OBJECT
public:
    BottomBarView(DeviceTab selectedTab, Binding<bool> forceInputEnabled, Binding<bool> forceOutputEnabled,
                  std::function<void(bool)> onToggleForceInput, std::function<void(bool)> onToggleForceOutput,
                  QWidget* parent = nullptr);

    DeviceTab selectedTab;
    Binding<bool> forceInputEnabled;
    Binding<bool> forceOutputEnabled;
    std::function<void(bool)> onToggleForceInput;
    std::function<void(bool)> onToggleForceOutput;

    bool isForceEnabled() const;
    // Writes only the shown direction's flag, then runs only that direction's callback.
    void setForceEnabled(bool enabled);

    void setSelectedTab(DeviceTab tab);
    // The owner changed a flag or the tab: the switch, text and symbol follow.
    void sync();

    ToggleSwitch* toggle() const { return toggle_; }
    QLabel* label() const { return label_; }
    SymbolButton* warningSymbol() const { return warning_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    ToggleSwitch* toggle_;
    QLabel* label_;
    SymbolButton* warning_;
};
