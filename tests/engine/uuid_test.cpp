/*
 * Checks Uuid generation and parsing. Generated identifiers are version 4 with the standard
 * variant, printed upper case in the 8-4-4-4-12 layout, distinct across a thousand draws, and
 * parse back to the same text. Parsing accepts lower case but rejects a wrong length or separator.
 * A second test forks and compares one identifier from each process.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "engine/Uuid.h"

namespace {

TEST(Uuid, GeneratesVersionFourInUpperCaseAndParsesEitherCase) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string text = Uuid::generate().toString();
        ASSERT_EQ(text.size(), 36u);
        for (size_t k = 0; k < text.size(); ++k) {
            // The hyphens of the 8-4-4-4-12 layout; every other position must be a digit or an
            // upper-case A to F.
            if (k == 8 || k == 13 || k == 18 || k == 23)
                ASSERT_EQ(text[k], '-') << text;
            else
                ASSERT_TRUE(std::isdigit(text[k]) || (text[k] >= 'A' && text[k] <= 'F')) << text;
        }
        EXPECT_EQ(text[14], '4') << text;                                     // version 4
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;  // RFC 4122 variant
        seen.insert(text);
        EXPECT_EQ(Uuid::parse(text)->toString(), text);
    }
    EXPECT_EQ(seen.size(), 1000u);
    const auto lower = Uuid::parse("0f4a1c2b-3d5e-4f60-8172-93a4b5c6d7e8");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->toString(), "0F4A1C2B-3D5E-4F60-8172-93A4B5C6D7E8");
    // One hex digit short.
    EXPECT_FALSE(Uuid::parse("0f4a1c2b-3d5e-4f60-8172-93a4b5c6d7e"));
    // A plus where a hyphen belongs.
    EXPECT_FALSE(Uuid::parse("0f4a1c2b+3d5e-4f60-8172-93a4b5c6d7e8"));
}

// Identifiers come from the kernel each time, not from a generator in the process: a copy
// of the process (fork) does not repeat the identifiers of the original.
TEST(Uuid, AForkedProcessDoesNotRepeatTheParentsIdentifiers) {
    // Generating once before the fork means any per-process generator state would already exist
    // and be copied into the child.
    Uuid::generate();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string text = Uuid::generate().toString();
        (void)!::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    const std::string mine = Uuid::generate().toString();
    std::string theirs(36, '\0');
    size_t got = 0;
    // A pipe read can return fewer bytes than asked, so it loops until 36 bytes arrive. The parent
    // closed its write end, so the read returns 0 once the child exits.
    while (got < theirs.size()) {
        const ssize_t n = ::read(fds[0], theirs.data() + got, theirs.size() - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(got, 36u);
    EXPECT_NE(mine, theirs);
}

}  // namespace
