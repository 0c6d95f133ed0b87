#pragma once
// sway 1.7 headless on private buses and folders, with Xwayland, and a bar holding a tray at the
// top or the bottom of the screen: swaybar, or waybar with Debian's stock style. The headless
// seat has no input devices, so a small client of ours holds a virtual mouse and keyboard on
// it: clicks go through sway's seat commands, keys through that keyboard. sway refuses to run
// as root: as root, the session runs as the user nobody.
#include "panel/PanelChecks.h"

namespace panel {

class SwayDesktop : public PanelChecks {
    Q_OBJECT
public:
    enum class Bar { Swaybar, Waybar };

protected:
    SwayDesktop(Bar bar, Edge edge) : PanelChecks(edge), bar_(bar), position_(edge) {}

    QString startDesktop() override;
    QProcessEnvironment programEnvironment() const override;
    QStringList asSessionUser(const QStringList& argv) const override;
    QImage screenshot() override;
    void pointerMove(QPoint to) override;
    void pointerButton(int button) override;
    void pressEscape() override;
    QRect panel() const override { return panel_; }

private:
    QString startBar(const QString& runtime);
    QString run(const QStringList& argv);
    QString swaymsg(const QStringList& args);
    QString edgeName() const { return position_ == Edge::Top ? QStringLiteral("top") : QStringLiteral("bottom"); }

    const Bar bar_;
    const Edge position_;
    QString ipc_;
    QRect panel_;
    QProcess* input_ = nullptr;
};

}  // namespace panel
