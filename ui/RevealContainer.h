#pragma once
#include <QWidget>

class QGraphicsOpacityEffect;
class QVariantAnimation;

// Shows and hides one content widget with a move from (and back to) the top edge combined
// with a fade. Hidden, it takes no space.
class RevealContainer : public QWidget {
    Q_OBJECT
public:
    explicit RevealContainer(QWidget* content, QWidget* parent = nullptr);

    // Animated over `milliseconds` with an ease-in-out curve; 0 shows or hides at once.
    void setRevealed(bool revealed, int milliseconds);
    bool isRevealed() const { return revealed_; }
    // True while the content takes its full place (not moving, not hidden).
    bool isSettled() const;
    QWidget* content() const { return content_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply(qreal progress);
    void placeContent();
    int contentHeight() const;

    QWidget* content_;
    QGraphicsOpacityEffect* effect_;
    QVariantAnimation* animation_;
    bool revealed_ = false;
    qreal progress_ = 0;
};
