/*
 * Paints an input level bar: a grey track across the full width and a coloured fill from the left
 * whose length is the level times the width. The constructor seeds the level from the monitor and
 * subscribes for updates. It repaints only when a reported value differs from the last one.
 */
#include "AudioVisualizerView.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "SystemColors.h"
#include "engine/AudioLevelMonitor.h"

AudioVisualizerView::AudioVisualizerView(AudioLevelMonitor& monitor, QWidget* parent)
    : QWidget(parent), level_(monitor.level()) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The registration ends with the bar, so the monitor never calls into a gone view.
    observation_ = monitor.observeLevel([this](float level) {
        // An unchanged level causes no repaint.
        if (level == level_) return;
        level_ = level;
        update();
    });
}

// For example, 0.69 is green, 0.7 is yellow and 0.9 and above are red.
QColor AudioVisualizerView::levelColor(float level, const QPalette& palette) {
    if (level < 0.7f) return SystemColors::green(palette);
    if (level < 0.9f) return SystemColors::yellow(palette);
    return SystemColors::red(palette);
}

// For example, level 0.5 on a 200-wide bar gives 100, and level 0 still gives a 4-wide stub.
qreal AudioVisualizerView::fillWidth() const { return std::max(double(level_) * width(), 4.0); }

void AudioVisualizerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track(0, (height() - kHeight) / 2.0, width(), kHeight);
    painter.setBrush(SystemColors::withOpacity(SystemColors::gray(palette()), 0.2));
    painter.drawRoundedRect(track, 3, 3);
    QRectF fill = track;
    fill.setWidth(fillWidth());
    painter.setBrush(levelColor(level_, palette()));
    painter.drawRoundedRect(fill, 3, 3);
}
