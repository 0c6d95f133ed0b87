// ThemedIconFinder on a lookup the test controls: whoever asks for an icon never waits on
// the disk, a found icon is reported, a miss is kept until the theme changes, and a theme
// change finds what was missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "engine/pulse/PulseProperties.h"
#include "support/DiskWatch.h"
#include "support/GatedIconLookup.h"
#include "support/TempDir.h"

namespace {

// What the finder reported, in order, with a bounded wait for the next one.
class Reports {
public:
    ThemedIconFinder::Changed callback() {
        return [this](const std::string& name, const std::optional<Url>& url) {
            std::lock_guard lock(mutex_);
            list_.emplace_back(name, url);
            changed_.notify_all();
        };
    }
    bool waitFor(const std::string& name, const std::optional<Url>& url) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::find(list_.begin(), list_.end(), std::pair(name, url)) != list_.end();
        });
    }
    size_t size() const {
        std::lock_guard lock(mutex_);
        return list_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, std::optional<Url>>> list_;
};

class ThemedIcons : public ::testing::Test {
protected:
    std::string makeFile(const std::string& name) {
        const std::string path = dir.file(name);
        writeFile(path, "<svg/>");
        return path;
    }
    static Url url(const std::string& path) { return Url{fileURL(path)}; }

    TempDir dir;
    GatedIconLookup lookup;
    Reports reports;
    // Last, so it stops before the lookup and the reports it uses go.
    ThemedIconFinder finder{reports.callback(), lookup.function()};
};

}  // namespace

TEST_F(ThemedIcons, AnUnknownNameReadsAsNoneAtOnceAndIsReportedWhenFound) {
    const std::string file = makeFile("speaker.svg");
    lookup.setFile("speaker", file);
    lookup.close();

    EXPECT_EQ(finder.url("speaker"), std::nullopt);
    ASSERT_TRUE(lookup.waitUntilWaiting());
    EXPECT_FALSE(lookup.answeredAny()) << "the asker waited for the disk";
    EXPECT_NE(lookup.threads().at(0), std::this_thread::get_id());
    EXPECT_EQ(finder.url("speaker"), std::nullopt) << "still being looked up";

    lookup.open();
    ASSERT_TRUE(reports.waitFor("speaker", url(file)));
    EXPECT_EQ(finder.url("speaker"), url(file));
}

TEST_F(ThemedIcons, EachNameIsLookedUpOnceAndAMissIsKeptUntilTheThemeChanges) {
    const std::string file = makeFile("speaker.svg");
    lookup.setFile("speaker", file);
    for (int i = 0; i < 3; ++i) {
        finder.url("speaker");
        finder.url("late");
    }
    ASSERT_TRUE(lookup.waitUntilAnswered("late"));
    ASSERT_TRUE(reports.waitFor("speaker", url(file)));
    EXPECT_EQ(lookup.timesAsked("speaker"), 1u);
    EXPECT_EQ(lookup.timesAsked("late"), 1u);
    EXPECT_EQ(reports.size(), 1u) << "a miss is nothing to report";

    // The icon arrives, say with a newly installed theme: unseen until the theme changes.
    const std::string late = makeFile("late.svg");
    lookup.setFile("late", late);
    EXPECT_EQ(finder.url("late"), std::nullopt);
    EXPECT_EQ(lookup.timesAsked("late"), 1u);

    finder.refresh();
    ASSERT_TRUE(reports.waitFor("late", url(late)));
    EXPECT_EQ(finder.url("late"), url(late));
    ASSERT_TRUE(lookup.waitUntilAnswered("speaker", 2));
    EXPECT_EQ(reports.size(), 2u) << "an unchanged answer is nothing to report";
}

// The sound server's thread asks at every change of a device: on a slow or network home
// folder even a check of the file would hold up every request behind it.
TEST_F(ThemedIcons, AskingNeverLooksAtTheDisk) {
    const std::string file = makeFile("speaker.svg");
    lookup.setFile("speaker", file);
    finder.url("speaker");
    ASSERT_TRUE(reports.waitFor("speaker", url(file)));

    const disk_watch::Watch watch(dir.path());
    for (int i = 0; i < 20; ++i) EXPECT_EQ(finder.url("speaker"), url(file));
    finder.url("other");
    ASSERT_TRUE(lookup.waitUntilAnswered("other"));
    const auto looks = disk_watch::taken();
    EXPECT_FALSE(looks.empty()) << "the finder's thread checks the file";
    for (const auto& look : looks) EXPECT_NE(look.thread, std::this_thread::get_id()) << look.path;
}

TEST_F(ThemedIcons, TheOldAnswerServesWhileTheNewThemeIsSearched) {
    const std::string first = makeFile("first.svg"), second = makeFile("second.svg");
    lookup.setFile("speaker", first);
    finder.url("speaker");
    ASSERT_TRUE(reports.waitFor("speaker", url(first)));

    lookup.close();
    lookup.setFile("speaker", second);
    finder.refresh();
    ASSERT_TRUE(lookup.waitUntilWaiting());
    EXPECT_EQ(finder.url("speaker"), url(first));

    lookup.open();
    ASSERT_TRUE(reports.waitFor("speaker", url(second)));
    EXPECT_EQ(finder.url("speaker"), url(second));
}

TEST_F(ThemedIcons, AFileThatHasGoneIsLookedForAgain) {
    const std::string first = makeFile("first.svg"), second = makeFile("second.svg");
    lookup.setFile("speaker", first);
    finder.url("speaker");
    ASSERT_TRUE(reports.waitFor("speaker", url(first)));

    // The asker still gets the file it knew (looking would touch the disk); the finder's
    // thread sees that it went and reports the one found instead.
    lookup.setFile("speaker", second);
    std::filesystem::remove(first);
    EXPECT_EQ(finder.url("speaker"), url(first));
    ASSERT_TRUE(reports.waitFor("speaker", url(second)));
    EXPECT_EQ(finder.url("speaker"), url(second));

    // Gone with nothing in its place: those holding the old file hear that there is none.
    lookup.setFile("speaker", std::nullopt);
    std::filesystem::remove(second);
    finder.url("speaker");
    ASSERT_TRUE(reports.waitFor("speaker", std::nullopt));
    EXPECT_EQ(finder.url("speaker"), std::nullopt);
    EXPECT_EQ(lookup.timesAsked("speaker"), 3u);

    // A file that is still there is only checked, never looked for again.
    const std::string third = makeFile("third.svg");
    lookup.setFile("speaker", third);
    finder.refresh();
    ASSERT_TRUE(reports.waitFor("speaker", url(third)));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(finder.url("speaker"), url(third));
    finder.url("other");
    ASSERT_TRUE(lookup.waitUntilAnswered("other"));
    EXPECT_EQ(lookup.timesAsked("speaker"), 4u);
}

TEST_F(ThemedIcons, NothingIsLookedUpOrReportedAfterStop) {
    lookup.setFile("speaker", makeFile("speaker.svg"));
    lookup.close();
    finder.url("speaker");
    ASSERT_TRUE(lookup.waitUntilWaiting());
    // Stopped while the lookup waits, or just after it answered: either way stop() returns
    // once the finder's thread is done, and nothing comes after.
    std::thread opener([&] { lookup.open(); });
    finder.stop();
    const size_t reported = reports.size();
    opener.join();

    finder.url("other");
    finder.refresh();
    EXPECT_EQ(finder.url("other"), std::nullopt);
    EXPECT_EQ(lookup.timesAsked("speaker"), 1u);
    EXPECT_EQ(lookup.timesAsked("other"), 0u);
    EXPECT_EQ(reports.size(), reported);
}
