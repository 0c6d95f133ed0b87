#pragma once
#include <QPainterPath>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "Binding.h"
#include "DeviceTab.h"
#include "engine/Registration.h"
#include "engine/hal/AudioHardware.h"

class AudioManager;
class QGraphicsOpacityEffect;
class SymbolButton;

// The fill's shape: a rectangle whose two left corners are rounded.
struct LeftRoundedRectangle {
    qreal radius = 0;
    // The outline for a rectangle drawn in its own frame (origin at 0, 0; y grows downward).
    QPainterPath path(const QRectF& rect) const;
};

// A mute button and a capsule track with a fill and a round thumb. It reports only through
// `value` (written while dragging) and `onMuteToggle`; its owner sets the other fields and
// calls sync() when they change.
class ControlCenterSlider : public QWidget {
    Q_OBJECT
public:
    ControlCenterSlider(Binding<float> value, QString icon, bool isMuted, std::function<void()> onMuteToggle,
                        bool hasMuteControl, qreal trackHeight, qreal thumbSize, qreal iconSize,
                        QWidget* parent = nullptr);

    Binding<float> value;
    QString icon;
    bool isMuted;
    std::function<void()> onMuteToggle;
    bool hasMuteControl;
    qreal trackHeight;
    qreal thumbSize;
    qreal iconSize;

    // Hands the fields to the mute button and redraws; the owner calls it after changing them.
    void sync();

    // Geometry, in the slider's coordinates.
    QRectF trackRect() const;
    qreal fillWidth() const;  // from the track's left edge; also the thumb centre's x
    // The value a drag at track x gives (x in the track's own coordinates).
    static float valueForDrag(double x, double trackWidth, double thumbSize);

    SymbolButton* muteButton() const { return muteButton_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void dragTo(qreal xInSlider);

    SymbolButton* muteButton_;
    bool dragging_ = false;
};

// The volume row under the tabs: volume and mute of the shown direction's default device,
// following the device's own changes. The root view makes a new one whenever identity()
// changes, so its state starts afresh for each device.
class VolumeSliderView : public QWidget {
    Q_OBJECT
public:
    VolumeSliderView(AudioManager& audio, DeviceTab selectedTab, std::optional<AudioObjectID> inputDeviceID,
                     std::optional<AudioObjectID> outputDeviceID, QWidget* parent = nullptr);
    ~VolumeSliderView() override;

    // "input_73", "output_0", ...: the tab, then the shown direction's device or 0.
    static QString identity(DeviceTab selectedTab, std::optional<AudioObjectID> inputDeviceID,
                            std::optional<AudioObjectID> outputDeviceID);
    QString identity() const { return identity(selectedTab, inputDeviceID, outputDeviceID); }

    const DeviceTab selectedTab;
    const std::optional<AudioObjectID> inputDeviceID;
    const std::optional<AudioObjectID> outputDeviceID;

    float volume = 0.5f;
    bool isMuted = false;
    bool hasVolumeControl = false;
    bool hasMuteControl = false;

    std::optional<AudioObjectID> device() const;
    uint32_t scope() const;

    QString volumeIconName() const;
    void setVolume(float value);
    void toggleMute();
    void refreshVolumeState();
    // Listens to the device's volume and mute; replaces this slider's earlier registration,
    // and goes away with the slider.
    void registerVolumeListener();
    bool isListening() const { return volumeListener_.active(); }

    ControlCenterSlider* slider() const { return slider_; }
    qreal controlOpacity() const;

    static constexpr qreal kTrackHeight = 22;
    static constexpr qreal kThumbSize = 22;
    static constexpr qreal kIconSize = 14;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Hands the view's state to the control.
    void syncControl();

    AudioManager& audio_;
    ControlCenterSlider* slider_ = nullptr;
    QGraphicsOpacityEffect* opacity_ = nullptr;
    Registration volumeListener_;
};
