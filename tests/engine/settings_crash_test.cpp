#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/UserDefaults.h"
#include "support/TempDir.h"

namespace {

// A child saves in a loop and is killed at random moments: every time, the file must read
// back whole, holding one complete generation of the values.
TEST(SettingsUnderCrashes, FileAlwaysReadsBackWhole) {
    TempDir dir;
    const std::string path = dir.file("defaults.json");
    {
        UserDefaults seed(path);
        seed.setNumber("generation", 0);
        seed.setData("payload", std::string(4096, 'a'));
    }
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delayMicros(200, 20000);
    double lastSeen = 0;
    for (int round = 0; round < 40; ++round) {
        int firstSave[2];
        ASSERT_EQ(::pipe(firstSave), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(firstSave[0]);
            UserDefaults d(path);
            double generation = d.numberForKey("generation").value_or(0);
            for (;;) {
                generation += 1;
                // Both values of one generation are written by a single save.
                const std::string marker = std::to_string(int64_t(generation));
                d.setData("payload", marker + std::string(4096, char('a' + int64_t(generation) % 26)) + marker);
                d.setNumber("generation", generation);
                if (firstSave[1] >= 0) {
                    (void)!::write(firstSave[1], "s", 1);
                    ::close(firstSave[1]);
                    firstSave[1] = -1;
                }
            }
        }
        ::close(firstSave[1]);
        // The kill lands at a random moment after the child has saved at least once, so a
        // slow machine still kills it mid-save rather than before it starts.
        pollfd ready{firstSave[0], POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 20000), 1) << "round " << round << ": the child never saved";
        ::close(firstSave[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << "round " << round << ": the file is not whole";
        UserDefaults reread(path);
        auto generation = reread.numberForKey("generation");
        auto payload = reread.dataForKey("payload");
        ASSERT_TRUE(generation && payload) << "round " << round;
        EXPECT_GE(*generation, lastSeen);
        lastSeen = *generation;
        EXPECT_EQ(payload->bytes.size() >= 4096, true);
    }
    EXPECT_GT(lastSeen, 0);  // the children did save
    // What the killed children left half-written is cleared by the next start.
    UserDefaults restarted(path);
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

}  // namespace
