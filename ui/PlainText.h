#pragma once
#include <QLabel>
#include <QString>

// Device and multi device names are plain text wherever they are shown.
namespace PlainText {
// A name as the text of a menu item or a button: "&" would otherwise mark a mnemonic.
QString menuText(const QString& name);
// A name as a tooltip: a tooltip that looks like markup would otherwise be drawn as rich text.
QString toolTip(const QString& name);
}  // namespace PlainText

// A one-line label for a name. It asks for the whole name's width but gives way down to a
// few characters, eliding the end; while elided, the whole name is its tooltip.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setName(const QString& name);

    // The text as drawn at the label's current width.
    QString shownText() const;
    bool isElided() const { return shownText() != text(); }

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent*) override;

private:
    void updateToolTip();
};
