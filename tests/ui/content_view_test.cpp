#include <gtest/gtest.h>

#include <QCoreApplication>

#include "engine/AggregateDeviceManager.h"
#include "support/EngineFixture.h"
#include "ui/ContentView.h"

namespace {

// The engine on simulated hardware plus the popover's root, with a sleep that only records.
struct World : EngineWorld {
    AggregateDeviceManager aggregates{defaults};
    std::unique_ptr<ContentView> view;
    std::vector<double> sleeps;

    void makeView() {
        view = std::make_unique<ContentView>(audio, aggregates, defaults, analytics, appNotifications, queue, clock);
        view->sleepMainThread = [this](double s) { sleeps.push_back(s); };
    }
};

TEST(ContentViewSmoke, FirstStartListsPresentDevicesAndStoresThem) {
    World w;
    w.addInput("A", "a");
    w.addInput("B", "b");
    w.makeView();
    w.view->setUpOnAppear();
    ASSERT_EQ(w.view->inputDevices().size(), 2u);
    EXPECT_EQ(w.store().loadInputOrder().size(), 2u);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
