#pragma once
#include <QColor>
#include <QWidget>

#include "engine/Registration.h"

class AudioLevelMonitor;

// The thin level bar under the active input row: a faint track across the width and a fill
// from the left that follows the monitor's smoothed level, green, yellow or red by loudness.
class AudioVisualizerView : public QWidget {
    Q_OBJECT
public:
    explicit AudioVisualizerView(AudioLevelMonitor& monitor, QWidget* parent = nullptr);

    static QColor levelColor(float level, const QPalette& palette);
    // The fill's width for the current level at the bar's width: never under 4 points.
    qreal fillWidth() const;
    float level() const { return level_; }

    static constexpr int kHeight = 6;

    QSize sizeHint() const override { return {200, kHeight}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    float level_;
    Registration observation_;
};
