#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/UserDefaults.h"
#include "support/EngineFixture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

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

// The file as JSON, or null while it cannot be read whole.
nlohmann::json readJson(const std::string& path) {
    return nlohmann::json::parse(readFile(path), nullptr, false);
}

// One value of the file; null when it has none or cannot be read whole.
nlohmann::json field(const nlohmann::json& file, const std::string& key) {
    return file.is_object() && file.contains(key) ? file[key] : nlohmann::json();
}

// Re-reads the file until `holds` is true of it; false if it was not within the bound.
bool waitForFile(const std::string& path, std::chrono::milliseconds bound,
                 const std::function<bool(const nlohmann::json&)>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (holds(readJson(path))) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
}

// Another program rewrites the file as such programs do (read it, change one key, write a new
// file and rename it over) each time this program has saved, while this program saves again
// and again: every value it writes stays, and its numbers keep their form.
TEST(SettingsUnderRaces, AnotherProgramRewritingWhileThisOneSavesLosesNothing) {
    TempDir dir;
    const std::string path = dir.file("defaults.json");
    UserDefaults d(path);
    ASSERT_TRUE(d.setNumber("ours", 0));
    constexpr int kWrites = 200;
    std::atomic<bool> done{false};
    int lost = 0, stalled = 0;
    std::thread rewriter([&] {
        nlohmann::json seen;
        for (int n = 1; n <= kWrites; ++n) {
            // Its last value is there: at once, or as soon as a save here that found it
            // displaced has put it back.
            if (n > 1 && !waitForFile(path, std::chrono::milliseconds(500),
                                      [&](const nlohmann::json& f) { return field(f, "count") == n - 1; }))
                ++lost;
            nlohmann::json file = readJson(path);
            if (!file.is_object()) file = nlohmann::json::object();
            file["count"] = n;
            file["scale"] = double(n);
            writeFile(path + ".theirs", file.dump());
            fs::rename(path + ".theirs", path);
            // Writes no faster than this program saves, so each write meets a save.
            seen = field(file, "ours");
            if (!waitForFile(path, std::chrono::seconds(5),
                             [&](const nlohmann::json& f) { return f.is_object() && field(f, "ours") != seen; }))
                ++stalled;
        }
        done = true;
    });
    int saves = 0;
    {
        StdoutCapture quiet;  // a line for each merge
        while (!done) d.setNumber("ours", ++saves);
    }
    rewriter.join();
    EXPECT_EQ(lost, 0) << "of " << kWrites << " writes, against " << saves << " saves here";
    EXPECT_EQ(stalled, 0);
    EXPECT_TRUE(d.setNumber("ours", -1));
    const auto file = readJson(path);
    EXPECT_EQ(file["count"], kWrites);
    EXPECT_TRUE(file["count"].is_number_integer()) << file["count"];
    EXPECT_TRUE(file["scale"].is_number_float()) << file["scale"];
    EXPECT_EQ(file["ours"], -1.0);
}

// Two copies of the program save their own keys over each other: each finds its value in the
// file as soon as its save returns, every time.
TEST(SettingsUnderRaces, TwoCopiesSavingAtOnceNeverLoseEachOthersValues) {
    TempDir dir;
    const std::string path = dir.file("defaults.json");
    constexpr int kSaves = 200;
    const auto saveAndCheck = [&](const std::string& key) {
        StdoutCapture quiet;
        UserDefaults d(path);
        int missing = 0;
        for (int n = 1; n <= kSaves; ++n) {
            d.setNumber(key, n);
            if (field(readJson(path), key) != double(n)) ++missing;
        }
        return missing;
    };
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) ::_exit(std::min(saveAndCheck("second"), 100));
    const int missing = saveAndCheck("first");
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto file = readJson(path);
    EXPECT_EQ(file["first"], double(kSaves));
    EXPECT_EQ(file["second"], double(kSaves));
}

}  // namespace
