/*
 * Draws and drives the volume row. ControlCenterSlider paints a capsule track, a left-rounded fill
 * and a thumb, and turns left-button presses and drags on the track into values written through
 * its Binding. VolumeSliderView owns one slider. On each show it reads volume and mute for the
 * selected tab's device from AudioManager's hardware, and it writes user changes back. It pushes
 * its state into the slider through syncControl, which then calls the slider's sync. A listener
 * registered on show calls refreshVolumeState again whenever the device reports a change.
 */
#include "VolumeSliderView.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "SymbolButton.h"
#include "ViewStyle.h"
#include "engine/AudioManager.h"

// ---- LeftRoundedRectangle

QPainterPath LeftRoundedRectangle::path(const QRectF& rect) const {
    // The outline is traced from the top-right corner along the top, around the top-left arc, down
    // the left side, around the bottom-left arc and back to the square right edge. Only the rect's
    // size is used, not its position.
    const qreal r = radius;
    const qreal maxX = rect.width();
    const qreal maxY = rect.height();
    QPainterPath p;
    p.moveTo(maxX, 0);
    p.lineTo(r, 0);
    // Qt's arcs run counter-clockwise on screen for positive sweeps, so the angles are the
    // mirror images of those in a y-down system: top-left corner from 90° to 180°.
    p.arcTo(QRectF(0, 0, 2 * r, 2 * r), 90, 90);
    p.lineTo(0, maxY - r);
    // The bottom-left corner sweeps from 180° through 270° and ends at (r, maxY).
    p.arcTo(QRectF(0, maxY - 2 * r, 2 * r, 2 * r), 180, 90);
    p.lineTo(maxX, maxY);
    p.closeSubpath();
    return p;
}

// ---- ControlCenterSlider

namespace {
// The track starts at 24 + 8 = 32 from the slider's left edge.
constexpr qreal kMuteButtonSide = 24;
constexpr qreal kSpacing = 8;
}  // namespace

ControlCenterSlider::ControlCenterSlider(Binding<float> value, QString icon, bool isMuted,
                                         std::function<void()> onMuteToggle, bool hasMuteControl, qreal trackHeight,
                                         qreal thumbSize, qreal iconSize, QWidget* parent)
    : QWidget(parent), value(std::move(value)), icon(std::move(icon)), isMuted(isMuted),
      onMuteToggle(std::move(onMuteToggle)), hasMuteControl(hasMuteControl), trackHeight(trackHeight),
      thumbSize(thumbSize), iconSize(iconSize) {
    muteButton_ = new SymbolButton(
        this->icon, iconSize, [](const QWidget* w) { return ViewStyle::withOpacity(ViewStyle::materialForeground(w), 0.8); },
        QSize(kMuteButtonSide, kMuteButtonSide), this);
    // The callback is checked on each click, because the owner may pass an empty one.
    connect(muteButton_, &QAbstractButton::clicked, this, [this] {
        if (this->onMuteToggle) this->onMuteToggle();
    });
    // Height is fixed to the track's height, and the width stretches with the layout.
    setFixedHeight(qRound(trackHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    sync();
}

void ControlCenterSlider::sync() {
    // Only the icon and enablement are handed to the button; dragTo reads isMuted directly, so
    // that field needs no forwarding.
    muteButton_->setSymbol(icon);
    muteButton_->setEnabled(hasMuteControl);
    QWidget::update();
}

QSize ControlCenterSlider::sizeHint() const {
    // The preferred width leaves room for a track four thumbs wide, and the minimum for one
    // thumb's width. With a 22 thumb that is 32 + 88 = 120 and 32 + 22 = 54.
    return QSize(qRound(kMuteButtonSide + kSpacing + 4 * thumbSize), qRound(trackHeight));
}
QSize ControlCenterSlider::minimumSizeHint() const {
    return QSize(qRound(kMuteButtonSide + kSpacing + thumbSize), qRound(trackHeight));
}

QRectF ControlCenterSlider::trackRect() const {
    const qreal left = kMuteButtonSide + kSpacing;
    // The track is centred vertically, and its width is clamped to 0 when the widget is narrower
    // than 32.
    return QRectF(left, (height() - trackHeight) / 2, qMax<qreal>(0, width() - left), trackHeight);
}

qreal ControlCenterSlider::fillWidth() const {
    // The thumb centre travels from thumbSize/2 to trackWidth − thumbSize/2, so the thumb never
    // overhangs either end. Example: track 200, thumb 22, value 0.5 gives 0.5 × 178 + 11 = 100.
    return qreal(value()) * (trackRect().width() - thumbSize) + thumbSize / 2;
}

float ControlCenterSlider::valueForDrag(double x, double trackWidth, double thumbSize) {
    // This inverts fillWidth: x 100 on a 200 track with a 22 thumb gives (100 − 11) / 178 = 0.5.
    // The NaN test must come before the clamps, because comparisons with NaN are false. A track
    // exactly one thumb wide gives 0/0 = NaN, which becomes 1; any other x over zero gives
    // ±infinity, which the clamps turn into 0 or 1.
    double t = (x - thumbSize / 2) / (trackWidth - thumbSize);
    if (std::isnan(t)) t = 1;
    if (t < 0) t = 0;
    if (t >= 1) t = 1;
    return float(t);
}

void ControlCenterSlider::resizeEvent(QResizeEvent*) {
    // The button's square is centred on the row, even when it is taller than the track.
    muteButton_->move(0, qRound((height() - kMuteButtonSide) / 2));
}

void ControlCenterSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = trackRect();
    // After this translate the track's top-left is the origin, which is the frame
    // LeftRoundedRectangle's path expects.
    painter.translate(track.topLeft());
    painter.setPen(Qt::NoPen);

    const QColor foreground = ViewStyle::materialForeground(this);
    painter.setBrush(ViewStyle::withOpacity(foreground, 0.15));
    painter.drawRoundedRect(QRectF(0, 0, track.width(), trackHeight), trackHeight / 2, trackHeight / 2);

    // The fill ends at the thumb's centre, so the thumb hides the fill's square right edge.
    const qreal f = fillWidth();
    painter.setBrush(ViewStyle::withOpacity(foreground, 0.6));
    painter.drawPath(LeftRoundedRectangle{trackHeight / 2}.path(QRectF(0, 0, f, trackHeight)));

    const QPointF centre(f, trackHeight / 2);
    const qreal r = thumbSize / 2;
    // A soft one-point shadow below the thumb.
    painter.setBrush(ViewStyle::withOpacity(Qt::black, 0.1));
    painter.drawEllipse(centre + QPointF(0, 1), r + 1, r + 1);
    painter.setBrush(ViewStyle::withOpacity(Qt::black, 0.2));
    painter.drawEllipse(centre + QPointF(0, 1), r, r);
    // The white thumb is drawn last and covers both shadow discs, leaving only the shadow's rim
    // visible, mostly below it.
    painter.setBrush(Qt::white);
    painter.drawEllipse(centre, r, r);
}

void ControlCenterSlider::mousePressEvent(QMouseEvent* event) {
    // Other buttons and presses off the track go to the base class and start no drag.
    if (event->button() != Qt::LeftButton || !trackRect().contains(event->position())) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press jumps the value to the pressed point before any move.
    dragging_ = true;
    dragTo(event->position().x());
}

void ControlCenterSlider::mouseMoveEvent(QMouseEvent* event) {
    // Moves without a press on the track are ignored. Once dragging, an x beyond either end still
    // maps, clamped by valueForDrag.
    if (dragging_) dragTo(event->position().x());
}

void ControlCenterSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_ = false;
}

void ControlCenterSlider::dragTo(qreal xInSlider) {
    // A muted slider ignores drags and does not repaint. The owner also marks it muted when there
    // is no volume control.
    if (isMuted) return;
    const QRectF track = trackRect();
    // The x is moved into the track's frame first. A binding without a setter leaves the value
    // alone, but the slider still repaints.
    if (value.set) value.set(valueForDrag(xInSlider - track.left(), track.width(), thumbSize));
    QWidget::update();
}

// ---- VolumeSliderView

VolumeSliderView::VolumeSliderView(AudioManager& audio, DeviceTab selectedTab,
                                   std::optional<AudioObjectID> inputDeviceID,
                                   std::optional<AudioObjectID> outputDeviceID, QWidget* parent)
    : QWidget(parent), selectedTab(selectedTab), inputDeviceID(inputDeviceID), outputDeviceID(outputDeviceID),
      audio_(audio) {
    setObjectName(identity());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 4, 20, 4);
    layout->setSpacing(0);
    // The slider reads and writes through this binding. Without a volume control, writes are
    // dropped. Otherwise the value is stored, sent to the device, and the icon is refreshed, so
    // dropping below 0.33 switches to the one-wave speaker.
    Binding<float> value{[this] { return volume; },
                         [this](float v) {
                             if (!hasVolumeControl) return;
                             volume = v;
                             setVolume(v);
                             syncControl();
                         }};
    // The slider is built from the initial fields (volume 0.5, no controls), so it starts muted
    // and dimmed until the refresh on show.
    slider_ = new ControlCenterSlider(std::move(value), volumeIconName(), isMuted || !hasVolumeControl,
                                      [this] { toggleMute(); }, hasMuteControl && hasVolumeControl, kTrackHeight,
                                      kThumbSize, kIconSize, this);
    opacity_ = new QGraphicsOpacityEffect(slider_);
    slider_->setGraphicsEffect(opacity_);
    layout->addWidget(slider_);
    syncControl();
    // Without a device the row shows nothing and takes no space.
    if (!device()) setVisible(false);
}

VolumeSliderView::~VolumeSliderView() = default;

QString VolumeSliderView::identity(DeviceTab selectedTab, std::optional<AudioObjectID> inputDeviceID,
                                   std::optional<AudioObjectID> outputDeviceID) {
    // A missing device gives 0, so "output_0" means there is no output device.
    const auto id = selectedTab == DeviceTab::input ? inputDeviceID : outputDeviceID;
    return QStringLiteral("%1_%2").arg(QLatin1String(rawValue(selectedTab))).arg(id.value_or(0));
}

std::optional<AudioObjectID> VolumeSliderView::device() const {
    return selectedTab == DeviceTab::input ? inputDeviceID : outputDeviceID;
}

uint32_t VolumeSliderView::scope() const { return selectedTab == DeviceTab::input ? kScopeInput : kScopeOutput; }

QString VolumeSliderView::volumeIconName() const {
    // The input tab has two icons. The output tab picks by volume: 0 or muted gives the slash,
    // below 0.33 one wave, below 0.66 two, otherwise three; for example, 0.45 gives two waves.
    if (selectedTab == DeviceTab::input)
        return isMuted || volume == 0.0f ? QStringLiteral("mic.slash.fill") : QStringLiteral("mic.fill");
    if (isMuted || volume == 0.0f) return QStringLiteral("speaker.slash.fill");
    if (volume < 0.33f) return QStringLiteral("speaker.wave.1.fill");
    if (volume < 0.66f) return QStringLiteral("speaker.wave.2.fill");
    return QStringLiteral("speaker.wave.3.fill");
}

void VolumeSliderView::setVolume(float value) {
    // Without a device nothing is sent, and the setter's result is discarded.
    if (auto id = device()) (void)audio_.setDeviceVolume(*id, scope(), value);
}

void VolumeSliderView::toggleMute() {
    const auto id = device();
    if (!id || !hasMuteControl) return;
    const bool newState = !isMuted;
    // The mute flag is written as a 32-bit 0 or 1.
    const PropertyValue flag(uint32_t(newState ? 1 : 0));
    AudioHardware& hw = audio_.hardware();
    // Element 0 is tried first and element 1 only if it fails, matching how refreshVolumeState
    // detects the controls.
    if (hw.setPropertyData(*id, {kPropMute, scope(), 0}, flag) != kAudioNoError)
        (void)hw.setPropertyData(*id, {kPropMute, scope(), 1}, flag);
    // Shown at once; the device's own report corrects it through the listener.
    isMuted = newState;
    syncControl();
}

void VolumeSliderView::refreshVolumeState() {
    const auto id = device();
    // Without a device only the volume control is cleared; the stored volume and mute stay as they
    // were, but the slider still shows muted and dimmed.
    if (!id) {
        hasVolumeControl = false;
        syncControl();
        return;
    }
    AudioHardware& hw = audio_.hardware();
    const uint32_t s = scope();
    // A control counts as present if either element 0 or element 1 has the property.
    hasVolumeControl = hw.hasProperty(*id, {kPropVolume, s, 0}) || hw.hasProperty(*id, {kPropVolume, s, 1});
    hasMuteControl = hw.hasProperty(*id, {kPropMute, s, 0}) || hw.hasProperty(*id, {kPropMute, s, 1});
    // The volume is read only when a volume control exists, and an unreadable value falls back to
    // 0.5. Without a volume control the previous volume is kept.
    if (hasVolumeControl) volume = audio_.getDeviceVolume(*id, s).value_or(0.5f);
    isMuted = hasMuteControl ? audio_.isDeviceMuted(*id, s) : false;
    syncControl();
}

void VolumeSliderView::registerVolumeListener() {
    const auto id = device();
    if (!id) return;
    // The engine hands the callback to the main queue, so it may run after this slider is
    // gone even though the registration was dropped with it.
    QPointer<VolumeSliderView> self(this);
    volumeListener_ = audio_.addVolumeListener(*id, scope(), [self] {
        // The guarded pointer becomes null when the view is destroyed, so a late callback does
        // nothing.
        if (self) self->refreshVolumeState();
    });
}

qreal VolumeSliderView::controlOpacity() const { return opacity_->opacity(); }

void VolumeSliderView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each show rereads the device and registers again, so changes made while the row was hidden
    // appear.
    refreshVolumeState();
    registerVolumeListener();
}

void VolumeSliderView::syncControl() {
    slider_->icon = volumeIconName();
    slider_->isMuted = isMuted || !hasVolumeControl;
    slider_->hasMuteControl = hasMuteControl && hasVolumeControl;
    slider_->sync();
    // Without a volume control the whole slider, mute button included, is drawn at half opacity.
    opacity_->setOpacity(hasVolumeControl ? 1.0 : 0.5);
}
