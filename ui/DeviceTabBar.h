#pragma once
#include <QAbstractButton>
#include <QPointer>
#include <QRectF>
#include <QVariantAnimation>
#include <QWidget>
#include <array>
#include <functional>

#include "Binding.h"
#include "DeviceTab.h"

class Analytics;

// One tab: its symbol and label, white on the bar's sliding background when selected.
class DeviceTabButton : public QAbstractButton {
    Q_OBJECT
public:
    DeviceTabButton(DeviceTab tab, bool isSelected, std::function<void()> action, QWidget* parent = nullptr);

    const DeviceTab tab;
    bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);
    QString symbolName() const;
    QString title() const;
    QColor foreground() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isSelected_;
    std::function<void()> action_;
};

// The input and output tabs. The selected tab's accent background slides to the newly
// selected button over 0.2 s.
class DeviceTabBar : public QWidget {
    Q_OBJECT
public:
    DeviceTabBar(Binding<DeviceTab> selectedTab, Analytics& analytics, QWidget* parent = nullptr);

    Binding<DeviceTab> selectedTab;

    // The buttons' action: selects the tab (animated) and logs "switch_device_tab", also
    // when the tab was already selected.
    void selectTab(DeviceTab tab);
    // The owner changed the selection: the buttons follow, the background slides.
    void sync();

    DeviceTabButton* button(DeviceTab tab) const;
    // Where the selected background is drawn now (it moves while the animation runs).
    QRectF selectionRect() const { return isAnimating() ? selectionRect_ : targetRect(); }
    bool isAnimating() const;

    static constexpr int kAnimationMs = 200;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF targetRect() const;

    Analytics& analytics_;
    std::array<DeviceTabButton*, 2> buttons_{};
    QRectF selectionRect_;
    DeviceTab shown_;
    QVariantAnimation* slide_;
};
