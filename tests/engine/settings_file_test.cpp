// The settings file against what users, disks and other versions leave at its path: it is
// read only within bounds, nothing stored is lost without a copy and a line saying where,
// and no file can crash or hang start-up.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/AggregateDeviceManager.h"
#include "support/EngineFixture.h"

namespace fs = std::filesystem;

namespace {

// The copies of unreadable files set aside in a folder, in name order.
std::vector<fs::path> setAside(const std::string& folder, const std::string& name = "defaults.json") {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(name + ".corrupt-")) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// As root, permission bits do not bind. This drops the capabilities that override them from
// the thread's effective set, so a read-only folder refuses changes as it does for a normal
// user, and gives them back at the end. (As a normal user it changes nothing.)
class WithoutPermissionOverrides {
public:
    WithoutPermissionOverrides() {
        ::syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct dropped[2];
        std::memcpy(dropped, saved_, sizeof saved_);
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            dropped[cap / 32].effective &= ~(1u << (cap % 32));
        ::syscall(SYS_capset, &header_, dropped);
    }
    ~WithoutPermissionOverrides() { ::syscall(SYS_capset, &header_, saved_); }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

std::string nestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nestedObjects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += R"({"a":)";
    return text + "1" + std::string(depth, '}');
}

TEST(SettingsFile, AFilePastTheBoundsIsSetAsideWholeAndLaterSavesStaySmall) {
    std::string wide = R"({"hasLaunchedBefore": true, "future": [)";
    while (wide.size() <= UserDefaults::maxFileBytes) wide += "0,0,0,0,0,0,0,0,";
    wide += "0]}";
    const struct {
        const char* what;
        std::string text;
        const char* reason;
    } cases[] = {
        // Once a stack overflow at every start.
        {"47,000 levels deep", R"({"hasLaunchedBefore": true, "future": )" + nestedArrays(47000) + "}",
         "nested deeper than 256 levels"},
        // Once re-indented on every save: 25 KB grew to tens of megabytes.
        {"5,000 levels of objects", R"({"hasLaunchedBefore": true, "future": )" + nestedObjects(5000) + "}",
         "nested deeper than 256 levels"},
        {"past the size bound", wide, "larger than 16777216 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("defaults.json");
        writeFile(path, c.text);
        StdoutCapture out;
        UserDefaults d(path);
        EXPECT_FALSE(d.value("hasLaunchedBefore"));  // empty settings
        const auto aside = setAside(dir.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_TRUE(readFile(aside[0]) == c.text);  // whole, byte for byte
        EXPECT_EQ(out.lines(), std::vector<std::string>{"Settings file " + path + " could not be read (" + c.reason +
                                                         "); kept it as " + aside[0].string() +
                                                         " and started from empty settings"});
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(d.setNumber("count", i));
        EXPECT_LT(fs::file_size(path), 64u);
        EXPECT_EQ(UserDefaults(path).numberForKey("count"), 2.0);
    }
}

TEST(SettingsFile, ValuesOfOtherVersionsAreWrittenBackByteForByteAndNeverGrow) {
    // 200 levels, indented the way another program might have written them: about 80 KB.
    std::string deep;
    for (int i = 1; i <= 200; ++i) deep += "[\n" + std::string(2 * i, ' ');
    deep += "\"x\"";
    for (int i = 199; i >= 0; --i) deep += "\n" + std::string(2 * i, ' ') + "]";
    const std::string other = R"({ "$kind" : [1,2 ,3] })";
    const std::string text = "{\n\"future\": " + deep + ",\n\"alsoFuture\":" + other + ",\n\"hasLaunchedBefore\": true}";
    TempDir dir;
    const std::string path = dir.file("defaults.json");
    writeFile(path, text);
    {
        UserDefaults d(path);
        EXPECT_TRUE(d.boolForKey("hasLaunchedBefore"));
        for (int i = 0; i < 5; ++i) d.setNumber("count", i);
    }
    for (int run = 0; run < 3; ++run) UserDefaults(path).setNumber("count", 10 + run);
    const std::string written = readFile(path);
    EXPECT_TRUE(contains(written, "\"future\": " + deep + ",\n"));
    EXPECT_TRUE(contains(written, "\"alsoFuture\": " + other + ",\n"));
    EXPECT_LE(written.size(), text.size() + 32);
    EXPECT_EQ(UserDefaults(path).numberForKey("count"), 12.0);
}

TEST(SettingsFile, EveryValueThatCannotBeUsedIsKeptWithALineBeforeItIsReplaced) {
    const auto saveOutputOrder = [](UserDefaults& d) {
        DeviceManager store(d);
        EXPECT_TRUE(store.loadOutputOrder().empty());
        store.saveOutputOrder({saved("A", "a")});
        EXPECT_EQ(store.loadOutputOrder(), std::vector<SavedDevice>{saved("A", "a")});
    };
    const auto saveInputOrder = [](UserDefaults& d) {
        DeviceManager store(d);
        EXPECT_TRUE(store.loadInputOrder().empty());
        store.saveInputOrder({saved("A", "a")});
    };
    const auto ignoreInput = [](UserDefaults& d) {
        DeviceManager store(d);
        EXPECT_TRUE(store.loadIgnoredInputDevices().empty());
        store.saveIgnoredInputDevices({saved("A", "a")});
    };
    const auto addInputAggregate = [](UserDefaults& d) {
        AggregateDeviceManager store(d);
        EXPECT_TRUE(store.loadInputAggregates().empty());
        store.addAggregate(AggregateDeviceConfig{Uuid::generate(), "Desk", "input", {"a"}, "a", 1});
        EXPECT_EQ(store.loadInputAggregates().size(), 1u);
    };
    const std::string deepList = nlohmann::json(nestedArrays(10000)).dump();
    const struct {
        const char* key;
        std::string form;
        std::function<void(UserDefaults&)> replace;
        const char* kind;  // how the line names it
    } cases[] = {
        // Forms the settings layer cannot read at all.
        {"OutputDeviceOrder", "null", saveOutputOrder, "Stored value"},
        {"OutputDeviceOrder", R"({"$data64": "not base64!"})", saveOutputOrder, "Stored value"},
        {"DeviceOrder", R"({"$data": [{"name": "A", "uid": "a", "isAggregate": false}]})", saveInputOrder,
         "Stored value"},
        {"IgnoredInputDevices", R"({"$data": "[]", "note": "extra key"})", ignoreInput, "Stored value"},
        {"OutputDeviceOrder", R"({"$data": 5})", saveOutputOrder, "Stored value"},
        {"InputAggregateDevices", "null", addInputAggregate, "Stored value"},
        {"hasLaunchedBefore", R"({"$flag": 1})", [](UserDefaults& d) { d.setBool("hasLaunchedBefore", true); },
         "Stored value"},
        {"PendingUpdateVersion", R"({"$version": "2.0"})", [](UserDefaults& d) { d.remove("PendingUpdateVersion"); },
         "Stored value"},
        // Known keys holding a value of another type than the one written over it.
        {"hasLaunchedBefore", R"("yes")", [](UserDefaults& d) { d.setBool("hasLaunchedBefore", true); }, "Stored value"},
        {"LastDonationReminder", R"("2020-01-01")",
         [](UserDefaults& d) { d.setDate("LastDonationReminder", TimePoint(std::chrono::hours(24 * 365 * 40))); },
         "Stored value"},
        {"HasDonated", R"({"$data":"yes"})", [](UserDefaults& d) { d.setBool("HasDonated", true); }, "Stored value"},
        {"LastUpdateCheckDate", "1700000000", [](UserDefaults& d) { d.setDate("LastUpdateCheckDate", TimePoint{}); },
         "Stored value"},
        {"PendingUpdateVersion", "2", [](UserDefaults& d) { d.setString("PendingUpdateVersion", "2.0"); },
         "Stored value"},
        // Data whose text is no list the store can read.
        {"DeviceOrder", R"({"$data": "not json"})", saveInputOrder, "Stored list"},
        {"DeviceOrder", R"({"$data": "{\"name\": \"A\"}"})", saveInputOrder, "Stored list"},
        {"DeviceOrder", R"({"$data": )" + deepList + "}", saveInputOrder, "Stored list"},
        {"InputAggregateDevices", R"({"$data": "[{\"id\": 1}]"})", addInputAggregate, "Stored list"},
        {"OutputDeviceOrder", R"("a string")", saveOutputOrder, "Stored list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + ": " + c.form.substr(0, 80));
        TempDir dir;
        const std::string path = dir.file("defaults.json");
        writeFile(path, R"({"other": 1, ")" + std::string(c.key) + "\": " + c.form + "}");
        UserDefaults d(path);
        StdoutCapture out;
        c.replace(d);
        const std::string backup = std::string(c.key) + ".unreadable";
        EXPECT_EQ(out.lines(), std::vector<std::string>{std::string(c.kind) + " \"" + c.key +
                                                         "\" could not be read; kept it under \"" + backup +
                                                         "\" before replacing it"});
        const std::string written = readFile(path);
        const auto file = nlohmann::json::parse(written);
        EXPECT_EQ(file[backup], nlohmann::json::parse(c.form));
        if (std::string(c.kind) == "Stored value") {
            EXPECT_TRUE(contains(written, "\"" + backup + "\": " + c.form));
        }
        EXPECT_EQ(file["other"], 1);
    }
}

TEST(SettingsFile, EveryCopyGetsANameOfItsOwn) {
    TempDir dir;
    const std::string path = dir.file("defaults.json");
    // Three in a row: at least two of them fall within one second.
    for (int i = 0; i < 3; ++i) {
        writeFile(path, "{ broken " + std::to_string(i));
        UserDefaults d(path);
    }
    const auto aside = setAside(dir.path());
    ASSERT_EQ(aside.size(), 3u);
    std::set<std::string> kept;
    for (const auto& p : aside) kept.insert(readFile(p));
    EXPECT_EQ(kept, (std::set<std::string>{"{ broken 0", "{ broken 1", "{ broken 2"}));

    // A newer unreadable list never replaces the copy of an older one.
    UserDefaults d(path);
    DeviceManager store(d);
    StdoutCapture out;
    for (const char* bad : {"first bad", "second bad", "third bad"}) {
        d.setData("DeviceOrder", bad);
        store.saveInputOrder({saved("A", "a")});
    }
    UserDefaults reread(path);
    EXPECT_EQ(reread.dataForKey("DeviceOrder.unreadable")->bytes, "first bad");
    EXPECT_EQ(reread.dataForKey("DeviceOrder.unreadable.2")->bytes, "second bad");
    EXPECT_EQ(reread.dataForKey("DeviceOrder.unreadable.3")->bytes, "third bad");
    const auto lines = out.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(contains(lines[2], "kept it under \"DeviceOrder.unreadable.3\""));
}

TEST(SettingsFile, AFileThatCannotBeSetAsideIsNeverOverwritten) {
    TempDir dir;
    const std::string folder = dir.file("pebblequart");
    fs::create_directory(folder);
    const std::string path = folder + "/defaults.json";
    writeFile(path, "{ broken");
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    WithoutPermissionOverrides asUser;

    StdoutCapture out;
    UserDefaults d(path);
    auto lines = out.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(contains(lines[0], "could not be read (not a JSON object) and could not be moved aside"));
    EXPECT_TRUE(contains(lines[0], "running on settings in memory"));
    EXPECT_FALSE(d.setBool("first", true));
    EXPECT_FALSE(d.setBool("second", true));
    EXPECT_TRUE(d.boolForKey("first"));
    EXPECT_EQ(readFile(path), "{ broken");
    EXPECT_TRUE(out.take().empty());  // said once

    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_TRUE(d.setBool("third", true));
    const auto aside = setAside(folder);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), "{ broken");
    lines = out.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(contains(lines[0], "kept it as " + aside[0].string()));
    UserDefaults reread(path);
    for (const char* key : {"first", "second", "third"}) EXPECT_TRUE(reread.boolForKey(key)) << key;
}

TEST(SettingsFile, ALinkedFileIsReplacedAtItsTargetAndTheLinkStays) {
    TempDir dir;
    fs::create_directories(dir.file("dotfiles"));
    fs::create_directories(dir.file("config"));
    const std::string target = dir.file("dotfiles/pebblequart.json");
    const std::string link = dir.file("config/defaults.json");
    writeFile(target, R"({"hasLaunchedBefore": true})");
    fs::create_symlink("../dotfiles/pebblequart.json", link);
    auto linkStays = [&] {
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), "../dotfiles/pebblequart.json");
        EXPECT_EQ(names(dir.file("config")), std::vector<std::string>{"defaults.json"});
    };
    {
        UserDefaults d(link);
        EXPECT_TRUE(d.boolForKey("hasLaunchedBefore"));
        EXPECT_TRUE(d.setString("PendingUpdateVersion", "2.0"));
    }
    linkStays();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(UserDefaults(target).stringForKey("PendingUpdateVersion"), "2.0");
    EXPECT_EQ(names(dir.file("dotfiles")), std::vector<std::string>{"pebblequart.json"});  // no temporary left

    // An unreadable target is set aside beside itself, and the link leads to the new file.
    writeFile(target, "{ broken");
    {
        StdoutCapture out;
        UserDefaults d(link);
        EXPECT_TRUE(d.setBool("fresh", true));
    }
    linkStays();
    const auto aside = setAside(dir.file("dotfiles"), "pebblequart.json");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), "{ broken");
    EXPECT_TRUE(UserDefaults(target).boolForKey("fresh"));

    // A link whose target is not there yet: the first save creates it.
    fs::remove(target);
    EXPECT_TRUE(UserDefaults(link).setBool("again", true));
    linkStays();
    EXPECT_TRUE(UserDefaults(target).boolForKey("again"));
}

// Opens the settings in a child, which reports whether its first save worked and what it
// said. Returns nullopt when start-up did not finish within the bound.
std::optional<std::string> startInChild(const std::string& path) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string report;
        {
            StdoutCapture out;
            UserDefaults d(path);
            report = d.setBool("hasLaunchedBefore", true) ? "saved" : "not saved";
            for (const auto& line : out.lines()) report += "\n" + line;
        }
        (void)!::write(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    pollfd p{fds[0], POLLIN, 0};
    bool finished = false;
    while (::poll(&p, 1, 10000) == 1) {
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) {
            finished = true;
            break;
        }
        report.append(buf, size_t(n));
    }
    ::close(fds[0]);
    if (!finished) ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (!finished) return std::nullopt;
    return report;
}

TEST(SettingsFile, OnlyARegularFileIsReadAndStartUpNeverWaits) {
    const struct {
        const char* what;
        std::function<void(const TempDir&, const std::string&)> make;
        std::function<bool(const fs::path&)> keptAsItWas;
    } cases[] = {
        {"a named pipe", [](const TempDir&, const std::string& path) { ::mkfifo(path.c_str(), 0600); },
         [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); }},
        {"a link to /dev/zero", [](const TempDir&, const std::string& path) { fs::create_symlink("/dev/zero", path); },
         [](const fs::path& p) { return fs::is_symlink(p) && fs::read_symlink(p) == "/dev/zero"; }},
        {"a link to a named pipe",
         [](const TempDir& dir, const std::string& path) {
             ::mkfifo(dir.file("pipe").c_str(), 0600);
             fs::create_symlink(dir.file("pipe"), path);
         },
         [](const fs::path& p) { return fs::is_symlink(p) && fs::is_fifo(p); }},
        {"a folder",
         [](const TempDir&, const std::string& path) {
             fs::create_directory(path);
             writeFile(path + "/inside", "kept");
         },
         [](const fs::path& p) { return readFile(p.string() + "/inside") == "kept"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("defaults.json");
        c.make(dir, path);
        const auto report = startInChild(path);
        ASSERT_TRUE(report) << "start-up did not finish";
        const auto aside = setAside(dir.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_TRUE(c.keptAsItWas(aside[0]));
        EXPECT_EQ(*report, "saved\nSettings file " + path + " could not be read (not a regular file); kept it as " +
                               aside[0].string() + " and started from empty settings");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        EXPECT_TRUE(UserDefaults(path).boolForKey("hasLaunchedBefore"));
    }
    EXPECT_TRUE(fs::is_character_file("/dev/zero"));
}

}  // namespace

namespace {

// Ways another program, or the user, changes the settings file while it is open here.
struct OutsideEdit {
    const char* how;
    std::function<void(const std::string& path, const std::string& text)> edit;
};
const OutsideEdit kOtherPrograms[] = {
    {"rewritten in place", [](const std::string& path, const std::string& text) { writeFile(path, text); }},
    {"replaced by a new file",
     [](const std::string& path, const std::string& text) {
         writeFile(path + ".new", text);
         fs::rename(path + ".new", path);
     }},
};
const OutsideEdit kOutsideEdits[] = {
    kOtherPrograms[0],
    kOtherPrograms[1],
    {"written by another copy of the program",
     [](const std::string& path, const std::string& text) {
         UserDefaults other(path);
         const auto wanted = nlohmann::json::parse(text);
         const auto before = nlohmann::json::parse(readFile(path));
         for (const auto& [key, value] : before.items())
             if (!wanted.contains(key)) other.remove(key);
         // The other copy writes what it knows; a form it cannot read goes in by hand.
         for (const auto& [key, value] : wanted.items())
             if (value.is_string()) other.setString(key, value.get<std::string>());
             else if (value.is_number()) other.setNumber(key, value.get<double>());
         auto file = nlohmann::json::parse(readFile(path));
         for (const auto& [key, value] : wanted.items())
             if (value.is_object()) file[key] = value;
         writeFile(path, file.dump());
     }},
};

TEST(SettingsFile, EditsMadeElsewhereWhileOpenAreKeptThroughTheNextSave) {
    for (const auto& e : kOutsideEdits) {
        SCOPED_TRACE(e.how);
        TempDir dir;
        const std::string path = dir.file("defaults.json");
        UserDefaults d(path);
        d.setString("changedThere", "old");
        d.setBool("removedThere", true);
        d.setString("bothChanged", "old");
        d.setNumber("removedHere", 1);
        d.setNumber("untouched", 1);
        e.edit(path, R"({"changedThere": "new", "bothChanged": "theirs", "removedHere": 2, "untouched": 1,
                         "addedThere": "x", "future": {"$kind": [1, 2]}})");

        StdoutCapture out;
        EXPECT_TRUE(d.setString("bothChanged", "ours"));
        EXPECT_TRUE(d.remove("removedHere"));
        EXPECT_EQ(out.lines(), std::vector<std::string>{"Settings file " + path +
                                                         " was changed elsewhere; kept those changes along with "
                                                         "this program's"});
        const auto file = nlohmann::json::parse(readFile(path));
        EXPECT_EQ(file, nlohmann::json::parse(R"({"changedThere": "new", "bothChanged": "ours", "untouched": 1,
                                                  "addedThere": "x", "future": {"$kind": [1, 2]}})"));
        // What the program reads now is what the file holds.
        EXPECT_EQ(d.stringForKey("changedThere"), "new");
        EXPECT_EQ(d.stringForKey("addedThere"), "x");
        EXPECT_FALSE(d.value("removedThere"));
        EXPECT_FALSE(d.value("removedHere"));
    }
}

// Another program stores, in a key this program then writes, a value this program cannot
// read: the value is kept with one line, as when it is read at start, though memory still
// holds the readable value read before.
TEST(SettingsFile, AValueAnotherProgramStoredIsKeptWhenThisProgramWritesTheSameKey) {
    const auto saveOutputOrder = [](UserDefaults& d) { DeviceManager(d).saveOutputOrder({saved("A", "a")}); };
    const struct {
        const char* what;
        const char* key;
        const char* start;                 // in the file when this program starts
        std::optional<std::string> theirs;  // what the other program leaves there; nothing: removed
        std::function<void(UserDefaults&)> write;
        const char* kind;  // how the line names the copy; none: nothing of theirs to keep
    } cases[] = {
        {"a list in a form this build cannot read", "OutputDeviceOrder", R"({"$data": "[]"})",
         R"({"$data": [{"name": "B", "uid": "b", "isAggregate": false}]})", saveOutputOrder, "Stored value"},
        {"list text that does not decode", "OutputDeviceOrder", R"({"$data": "[]"})",
         R"({"$data": "[{\"name\": \"B\"}]"})", saveOutputOrder, "Stored list"},
        {"a flag of another type", "HasDonated", "false", R"("yes")",
         [](UserDefaults& d) { d.setBool("HasDonated", true); }, "Stored value"},
        {"a removal here of a value of an unknown form", "PendingUpdateVersion", R"("2.0")",
         R"({"$version": "2.1"})", [](UserDefaults& d) { d.remove("PendingUpdateVersion"); }, "Stored value"},
        // What was unreadable at start and the other program took away is not brought back.
        {"a removal there of a value of an unknown form", "PendingUpdateVersion", R"({"$version": "2.0"})",
         std::nullopt, [](UserDefaults& d) { d.setString("PendingUpdateVersion", "2.1"); }, nullptr},
    };
    for (const auto& e : kOtherPrograms) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(e.how) + ", " + c.what);
            TempDir dir;
            const std::string path = dir.file("defaults.json");
            const std::string key = c.key;
            writeFile(path, R"({"other": 1, ")" + key + "\": " + c.start + "}");
            UserDefaults d(path);
            e.edit(path, R"({"other": 1)" + (c.theirs ? ", \"" + key + "\": " + *c.theirs : std::string()) + "}");

            StdoutCapture out;
            c.write(d);
            const std::string backup = key + ".unreadable";
            const std::string written = readFile(path);
            const auto file = nlohmann::json::parse(written);
            EXPECT_EQ(file["other"], 1);
            if (!c.kind) {
                EXPECT_TRUE(out.lines().empty());
                EXPECT_FALSE(file.contains(backup)) << written;
                continue;
            }
            EXPECT_EQ(out.lines(), std::vector<std::string>{std::string(c.kind) + " \"" + key +
                                                             "\" could not be read; kept it under \"" + backup +
                                                             "\" before replacing it"});
            EXPECT_TRUE(contains(written, "\"" + backup + "\": " + *c.theirs)) << written;  // byte for byte
        }
    }
}

// Another program writes the file after this program's last look and before it replaces the
// file: what it wrote is put back at once and the save is made again with it.
TEST(SettingsFile, AFileWrittenJustBeforeASaveReplacesItIsPutBackAndSavedOver) {
    const struct {
        const char* what;
        const char* key;
        const char* theirs;
        const char* kept;
        std::string line;  // "<path>" stands for the file's path
    } cases[] = {
        {"a key of its own", "count", "7", "\"count\": 7\n",
         "Settings file <path> was changed elsewhere; kept those changes along with this program's"},
        {"the key being saved, in a form this build cannot read", "HasDonated", R"({"$flag":1})",
         R"("HasDonated.unreadable": {"$flag":1})",
         R"(Stored value "HasDonated" could not be read; kept it under "HasDonated.unreadable" before replacing it)"},
    };
    for (const auto& e : kOtherPrograms) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(e.how) + ", " + c.what);
            TempDir dir;
            const std::string path = dir.file("defaults.json");
            UserDefaults d(path);
            d.setBool("HasDonated", false);
            int writes = 0;
            d.setBeforeReplaceForTesting([&] {
                if (writes++) return;
                auto file = nlohmann::json::parse(readFile(path));
                file[c.key] = nlohmann::json::parse(c.theirs);
                e.edit(path, file.dump());
            });
            StdoutCapture out;
            EXPECT_TRUE(d.setBool("HasDonated", true));
            EXPECT_EQ(writes, 2);  // the save was made twice
            std::string line = c.line;
            if (const auto at = line.find("<path>"); at != std::string::npos) line.replace(at, 6, path);
            EXPECT_EQ(out.lines(), std::vector<std::string>{line});
            const std::string written = readFile(path);
            EXPECT_TRUE(contains(written, c.kept)) << written;
            EXPECT_TRUE(contains(written, R"("HasDonated": true)")) << written;
            EXPECT_EQ(names(dir.path()), std::vector<std::string>{"defaults.json"});  // nothing left beside it
        }
    }
}

// Another copy of the program that holds the lock and never lets go is waited for only so
// long; one that ended holds nothing, and the lock file goes with its last holder.
TEST(SettingsFile, ALockHeldByAnotherCopyIsWaitedForOnlySoLong) {
    TempDir dir;
    const std::string path = dir.file("defaults.json");
    UserDefaults d(path);
    const int other = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    StdoutCapture out;
    EXPECT_TRUE(d.setBool("first", true));
    EXPECT_EQ(out.take(), std::vector<std::string>{"Settings file " + path +
                                                    " was still locked by another copy after 1000 ms; saving it "
                                                    "without the lock"});
    ::close(other);  // as when that copy ends
    EXPECT_TRUE(d.setBool("second", true));
    EXPECT_TRUE(out.take().empty());
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"defaults.json"});
    const auto file = nlohmann::json::parse(readFile(path));
    EXPECT_EQ(file, nlohmann::json::parse(R"({"first": true, "second": true})"));
}

TEST(SettingsFile, AnEditOfTheSameSizeWithTheSameModificationTimeIsStillSeen) {
    TempDir dir;
    const std::string path = dir.file("defaults.json");
    UserDefaults d(path);
    d.setString("mode", "old");
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const std::string text = readFile(path);
    std::string edited = text;
    edited.replace(edited.find("old"), 3, "new");
    {
        // In place, as an editor that keeps the file's identity writes it.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f << edited;
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);

    StdoutCapture out;
    d.setBool("other", true);
    EXPECT_EQ(UserDefaults(path).stringForKey("mode"), "new");
}

TEST(SettingsFile, ASettingsFileTakenAwayTakesAwayWhatWasNotChangedSince) {
    TempDir dir;
    const std::string path = dir.file("defaults.json");
    UserDefaults d(path);
    d.setBool("hasLaunchedBefore", true);
    d.setString("PendingUpdateVersion", "2.0");
    fs::remove(path);
    StdoutCapture out;
    d.setBool("HasDonated", true);
    EXPECT_EQ(nlohmann::json::parse(readFile(path)), nlohmann::json::parse(R"({"HasDonated": true})"));
    EXPECT_FALSE(d.value("hasLaunchedBefore"));
    EXPECT_EQ(out.lines().size(), 1u);
}

TEST(SettingsFile, AFileMadeUnreadableElsewhereIsSetAsideBeforeTheNextSave) {
    TempDir dir;
    const std::string path = dir.file("defaults.json");
    UserDefaults d(path);
    d.setBool("hasLaunchedBefore", true);
    writeFile(path, "{ broken by hand");
    StdoutCapture out;
    EXPECT_TRUE(d.setBool("HasDonated", true));
    const auto aside = setAside(dir.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), "{ broken by hand");
    EXPECT_EQ(out.lines(), std::vector<std::string>{"Settings file " + path + " could not be read (not a JSON object); kept it as " +
                                                     aside[0].string() + " and kept the settings in memory"});
    UserDefaults reread(path);
    EXPECT_TRUE(reread.boolForKey("hasLaunchedBefore"));
    EXPECT_TRUE(reread.boolForKey("HasDonated"));
}

}  // namespace
