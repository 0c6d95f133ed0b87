#pragma once
#include <QObject>

// Keeps Qt's own upkeep from waking the program while it rests. Qt keeps drawn pixmaps in a
// cache whose trim timer runs from the first one stored until the cache has shrunk, waking an
// idle program 30 s after a status icon or the popover was drawn; and it spreads large fills
// over a thread pool whose idle threads each wake 30 s after their last fill, to end. So the
// cache is emptied each time the program comes to rest with none of its windows open, and the
// pool's threads wait for work without a deadline.
class IdleQuiet : public QObject {
    Q_OBJECT
public:
    // After the application object, before anything is drawn.
    explicit IdleQuiet(QObject* parent = nullptr);

private:
    static void comingToRest();
};
