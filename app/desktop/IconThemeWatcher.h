#pragma once
#include <QObject>

// Tells when the desktop's theme may have changed, for whoever keeps icons found by theme.
// Qt reports a theme change with ThemeChange events to the windows, and a desktop that
// switches theme usually brings a new palette too, which reaches the application even
// when it has no window. A burst of those (one per window) makes one changed().
class IconThemeWatcher : public QObject {
    Q_OBJECT
public:
    explicit IconThemeWatcher(QObject* parent = nullptr);

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool pending_ = false;
};
