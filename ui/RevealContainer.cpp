/*
 * Reveals or hides a content widget by moving a progress value between 0 and 1. The container's
 * fixed height is progress times the content's preferred height, and the content fades with the
 * same value through an opacity effect. The content keeps its full height and is anchored to the
 * container's bottom edge, so its lower part shows first. Layout requests from the content
 * re-apply the height, so the container follows a content whose size changes.
 */
#include "RevealContainer.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <cmath>

RevealContainer::RevealContainer(QWidget* content, QWidget* parent)
    : QWidget(parent), content_(content), effect_(new QGraphicsOpacityEffect(this)),
      animation_(new QVariantAnimation(this)) {
    content_->setParent(this);
    content_->installEventFilter(this);
    effect_->setOpacity(0);
    content_->setGraphicsEffect(effect_);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { apply(v.toReal()); });
    // The last animated value may fall short of the end, so finishing snaps progress to exactly 0
    // or 1.
    connect(animation_, &QVariantAnimation::finished, this, [this] { apply(revealed_ ? 1.0 : 0.0); });
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    apply(0);
}

void RevealContainer::setRevealed(bool revealed, int milliseconds) {
    if (revealed == revealed_) {
        // Same target: an idle container is re-applied to pick up a changed content height, and a
        // running animation is left to finish.
        if (animation_->state() != QAbstractAnimation::Running) apply(revealed ? 1.0 : 0.0);
        return;
    }
    revealed_ = revealed;
    animation_->stop();
    // A zero or negative duration jumps straight to the end state.
    if (milliseconds <= 0) {
        apply(revealed ? 1.0 : 0.0);
        return;
    }
    animation_->setDuration(milliseconds);
    // Starting from the current progress lets a reversal continue from where it is: hiding at 0.4
    // runs 0.4 to 0 over the whole duration.
    animation_->setStartValue(progress_);
    animation_->setEndValue(revealed ? 1.0 : 0.0);
    if (revealed) setVisible(true);
    animation_->start();
}

bool RevealContainer::isSettled() const {
    return revealed_ && animation_->state() != QAbstractAnimation::Running && progress_ >= 1.0;
}

int RevealContainer::contentHeight() const { return content_->sizeHint().height(); }

QSize RevealContainer::sizeHint() const {
    return {content_->sizeHint().width(), int(std::lround(contentHeight() * progress_))};
}
QSize RevealContainer::minimumSizeHint() const { return {0, sizeHint().height()}; }

void RevealContainer::apply(qreal progress) {
    progress_ = progress;
    effect_->setOpacity(progress);
    // A fully shown content draws without the effect, so nothing is blended needlessly.
    effect_->setEnabled(progress < 1.0);
    // At 0 the container is hidden, so it takes no space and receives no input.
    setVisible(progress > 0.0);
    setFixedHeight(int(std::lround(contentHeight() * progress)));
    updateGeometry();
    placeContent();
}

void RevealContainer::placeContent() {
    const int h = contentHeight();
    // With content 100 high and progress 0.3, the container is 30 high and the content sits at y =
    // -70, so its bottom 30 pixels show.
    content_->setGeometry(0, height() - h, width(), h);
}

void RevealContainer::resizeEvent(QResizeEvent*) { placeContent(); }

bool RevealContainer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::LayoutRequest) {
        // The content's preferred height may have changed, so the height is recomputed at the
        // current progress.
        setFixedHeight(int(std::lround(contentHeight() * progress_)));
        updateGeometry();
        placeContent();
    }
    return QWidget::eventFilter(watched, event);
}
