/*
 * Keeps device names literal when they pass through Qt text that would interpret them. Also
 * provides ElidedLabel, a QLabel that draws its text on one line, elided on the right, and shows
 * the whole name as its tooltip only while elided. The tooltip is recomputed whenever the text,
 * size or font changes, since each can change whether the name fits.
 */
#include "PlainText.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace PlainText {
QString menuText(const QString& name) {
    QString text = name;
    // For example "A&B" becomes "A&&B", which a menu shows as "A&B".
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString toolTip(const QString& name) {
    // Names Qt's heuristic does not take for markup are returned unchanged.
    if (!Qt::mightBeRichText(name)) return name;
    // Escaped markup draws the name as it is; pre-wrap keeps its spaces.
    return QStringLiteral("<span style=\"white-space:pre-wrap\">%1</span>").arg(name.toHtmlEscaped());
}
}  // namespace PlainText

namespace {
// The fewest characters an elided name keeps before its ellipsis.
constexpr int kMinimumShownCharacters = 3;
}  // namespace

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ElidedLabel::setName(const QString& name) {
    // An unchanged name skips both the relayout and the tooltip check.
    if (name == text()) return;
    setText(name);
    updateToolTip();
}

QString ElidedLabel::shownText() const {
    const QRect r = contentsRect();
    return fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
}

QSize ElidedLabel::minimumSizeHint() const {
    const QSize full = QLabel::minimumSizeHint();
    // For "Speakers" this measures "Spe…". Taking the smaller of the two widths keeps a short name
    // from asking for more than its full width.
    const QString start = text().left(kMinimumShownCharacters) + QChar(0x2026);
    const QMargins m = contentsMargins();
    const int width = std::min(full.width(), fontMetrics().horizontalAdvance(start) + m.left() + m.right());
    return QSize(width, full.height());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    const QRect r = contentsRect();
    // Draws the elided text instead of QLabel's own painting, forced to a single line.
    style()->drawItemText(&painter, r, int(alignment()) | Qt::TextSingleLine, option.palette,
                          isEnabled(), shownText(), foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    updateToolTip();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) updateToolTip();
}

void ElidedLabel::updateToolTip() {
    const QString wanted = isElided() ? PlainText::toolTip(text()) : QString();
    if (toolTip() != wanted) setToolTip(wanted);
}
