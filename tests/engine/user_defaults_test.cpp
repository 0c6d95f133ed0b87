/*
 * Exercises UserDefaults, a key-value store kept as a JSON file, mostly by writing and then
 * reopening the file. Values carry tags in the file: data is stored as readable "$data" text or as
 * "$data64" base64, and dates as "$date". Unknown tagged forms and the original spelling of
 * numbers survive a rewrite. A failed write returns false and prints a line, leaving the previous
 * file and no temporary file. A file that cannot be parsed is moved aside, and the settings start
 * empty.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/EngineFixture.h"
#include "support/TempDir.h"

namespace {

TEST(UserDefaults, EveryValueTypeRoundTripsThroughTheFile) {
    TempDir dir;
    // The file sits in a subdirectory that does not exist yet, so the first write must create it.
    const std::string path = dir.file("sub/defaults.json");
    // The explicit length keeps the embedded NUL, which the C-string constructor would cut off, so
    // these bytes cannot be stored as text.
    const std::string binary("\xff\x00\x01\xfe", 4);
    {
        UserDefaults d(path);
        EXPECT_TRUE(d.setBool("flag", true));
        EXPECT_TRUE(d.setNumber("count", 42.5));
        EXPECT_TRUE(d.setString("text", "héllo \"quoted\""));
        EXPECT_TRUE(d.setData("json", R"([{"uid":"a"}])"));
        EXPECT_TRUE(d.setData("bytes", binary));
        EXPECT_TRUE(d.set("when", Date{123456.25}));
    }
    // The first object is gone before this one opens the file, so only what reached the disk is
    // read.
    UserDefaults again(path);
    EXPECT_TRUE(again.boolForKey("flag"));
    EXPECT_EQ(again.numberForKey("count"), 42.5);
    EXPECT_EQ(again.stringForKey("text"), "héllo \"quoted\"");
    EXPECT_EQ(again.dataForKey("json")->bytes, R"([{"uid":"a"}])");
    EXPECT_EQ(again.dataForKey("bytes")->bytes, binary);
    EXPECT_EQ(again.dateForKey("when")->sinceReferenceDate, 123456.25);

    // Text data stays readable in the file; other bytes are base64.
    auto file = nlohmann::json::parse(readFile(path));
    EXPECT_EQ(file["json"]["$data"], R"([{"uid":"a"}])");
    EXPECT_TRUE(file["bytes"].contains("$data64"));
    EXPECT_EQ(file["when"]["$date"], 123456.25);
}

// A getter asked for a type other than the one stored returns absent instead of converting.
// remove() deletes the key outright, so value() finds nothing.
TEST(UserDefaults, AbsentAndMistypedValuesReadAsAbsent) {
    UserDefaults d;
    EXPECT_FALSE(d.boolForKey("missing"));
    d.setString("s", "x");
    EXPECT_FALSE(d.dataForKey("s"));
    EXPECT_FALSE(d.dateForKey("s"));
    EXPECT_FALSE(d.numberForKey("s"));
    d.remove("s");
    EXPECT_FALSE(d.value("s"));
}

// With writes forced to fail, the setter returns false. The file and a fresh reader still show the
// old value, only the one file remains in the directory, and the first printed line reports the
// failure.
TEST(UserDefaults, AFailedWriteLeavesThePreviousFileIntact) {
    TempDir dir;
    const std::string path = dir.file("defaults.json");
    UserDefaults d(path);
    d.setString("order", "first");
    const std::string before = readFile(path);

    StdoutCapture out;
    d.setWriteFailureForTesting(true);
    EXPECT_FALSE(d.setString("order", "second"));
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(UserDefaults(path).stringForKey("order"), "first");
    // No temporary file is left behind.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
    ASSERT_FALSE(out.lines().empty());
    EXPECT_NE(out.lines()[0].find("could not be written"), std::string::npos);
}

// Setting the value already held skips the write, which the deleted file not coming back proves.
// After a failed write, setting that same value again must write it, because the file never
// received it.
TEST(UserDefaults, AnUnchangedValueIsNotRewrittenUnlessTheLastWriteFailed) {
    TempDir dir;
    const std::string path = dir.file("defaults.json");
    UserDefaults d(path);
    d.setData("list", "[]");
    std::filesystem::remove(path);
    EXPECT_TRUE(d.setData("list", "[]"));
    EXPECT_FALSE(std::filesystem::exists(path));  // nothing changed: no write

    StdoutCapture out;
    d.setWriteFailureForTesting(true);
    EXPECT_FALSE(d.setData("list", "[1]"));
    d.setWriteFailureForTesting(false);
    EXPECT_TRUE(d.setData("list", "[1]"));  // same value, but the file never got it
    EXPECT_EQ(UserDefaults(path).dataForKey("list")->bytes, "[1]");
}

// The unparsable file is set aside under a ".corrupt-" name, byte for byte, and one read error is
// printed. The object starts empty and can still write a new file at the original path.
TEST(UserDefaults, ACorruptFileIsSetAsideAndSettingsStartEmpty) {
    TempDir dir;
    const std::string path = dir.file("defaults.json");
    std::ofstream(path) << "{ not json";
    StdoutCapture out;
    UserDefaults d(path);
    EXPECT_FALSE(d.value("anything"));
    ASSERT_EQ(out.lines().size(), 1u);
    EXPECT_NE(out.lines()[0].find("could not be read"), std::string::npos);
    int aside = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().starts_with("defaults.json.corrupt-")) {
            ++aside;
            EXPECT_EQ(readFile(e.path()), "{ not json");
        }
    EXPECT_EQ(aside, 1);
    d.setBool("fresh", true);
    EXPECT_TRUE(UserDefaults(path).boolForKey("fresh"));
}

// An object whose "$" tag is not understood is written back unchanged when another key is set.
TEST(UserDefaults, ValuesOfAnUnknownFormAreKeptOnRewrite) {
    TempDir dir;
    const std::string path = dir.file("defaults.json");
    std::ofstream(path) << R"({"future": {"$kind": [1, 2]}, "b": true})";
    UserDefaults d(path);
    d.setString("other", "x");
    auto file = nlohmann::json::parse(readFile(path));
    EXPECT_EQ(file["future"], nlohmann::json::parse(R"({"$kind": [1, 2]})"));
    EXPECT_EQ(file["b"], true);
}

// Another program's numbers are written back as it spelled them: an integer stays an
// integer, and a number set here is a double.
TEST(UserDefaults, ValuesKeepTheFormTheFileSpelledThemIn) {
    TempDir dir;
    const std::string path = dir.file("defaults.json");
    // The integer and exponent spellings both read as doubles, but a rewrite must reproduce their
    // original text, and a number set here is written with a decimal point.
    std::ofstream(path) << R"({"count": 885, "scale": 2.0, "large": 1e3, "text": "caf\u00e9"})";
    UserDefaults d(path);
    EXPECT_EQ(d.numberForKey("count"), 885.0);
    EXPECT_EQ(d.numberForKey("large"), 1000.0);
    d.setNumber("mine", 3);
    const std::string written = readFile(path);
    for (const char* kept : {"\"count\": 885,", "\"large\": 1e3,", "\"mine\": 3.0,", "\"scale\": 2.0,",
                             "\"text\": \"caf\\u00e9\"\n"})
        EXPECT_NE(written.find(kept), std::string::npos) << kept << " in " << written;
}

}  // namespace
