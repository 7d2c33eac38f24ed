// SPDX-License-Identifier: MIT
// What the runners of the other kinds add to the records and the options: the entries found and
// their convention, a Windows runner's own report of a fault, a convention that could not be
// told, and the Windows runner's files, which the Linux runner refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "check/blocktests/testrecords.h"
#include "check/blocktests/testrunner.h"

// Passed to posix_spawn below, so the spawned runner gets the test's own environment.
extern char** environ;

namespace {

namespace records = check::records;
using Convention = records::Entries::Convention;

// One round-trip case: the name labels the test instance, and the record and its text must encode
// to and decode from each other.
struct Line {
    const char* name;
    records::Record record;
    std::string text;
};

// On a failure, gtest prints the row by its name instead of dumping the struct's bytes.
void PrintTo(const Line& row, std::ostream* out) {
    *out << row.name;
}

class KindRecord : public testing::TestWithParam<Line> {};

TEST_P(KindRecord, IsWrittenAsThisLineAndReadBack) {
    // Encoding ends the line with a newline, while decoding is handed the text without one.
    EXPECT_EQ(records::encode(GetParam().record), GetParam().text + "\n");
    // An empty result from decode means the text was not accepted as a record.
    const auto decoded = records::decode(GetParam().text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, GetParam().record);
}

// The rows show the encoding rules: a fault code is written in decimal (0xC0000005 becomes
// 3221225477), an empty entry name is written as "-", a negative index keeps its sign, and the
// spaces in an Unusable's last field become %20 so the line still splits into its fields.
INSTANTIATE_TEST_SUITE_P(
    Records, KindRecord,
    testing::Values(
        Line{"entries_of_a_64_bit_library",
             records::Entries{Convention::Platform, "CharAlocc", "LetData", "GetData", "Free"},
             "entries platform CharAlocc LetData GetData Free"},
        Line{"entries_in_cdecl",
             records::Entries{Convention::Cdecl, "CharAlocc", "LetData", "GetData", "Free"},
             "entries cdecl CharAlocc LetData GetData Free"},
        Line{"entries_decorated_for_stdcall",
             records::Entries{Convention::Stdcall, "_CharAlocc@4", "LetData@8", "GetData@4",
                              "Free@0"},
             "entries stdcall _CharAlocc@4 LetData@8 GetData@4 Free@0"},
        Line{"access_violation_in_letdata", records::Crashed{0xC0000005, "LetData", 123456},
             "crashed 3221225477 LetData 123456"},
        Line{"fault_before_any_entry", records::Crashed{0xC0000094, "", 0},
             "crashed 3221225620 - 0"},
        Line{"fault_at_a_negative_index", records::Crashed{0xC0000005, "GetData", -1},
             "crashed 3221225477 GetData -1"},
        Line{"convention_not_told",
             records::Unusable{records::Unusable::Kind::UnknownConvention, "Z:\\lib\\KIBRANDO.dll",
                               "GetData", "GetData(0) left 8 bytes"},
             "unusable convention Z:\\lib\\KIBRANDO.dll GetData GetData(0)%20left%208%20bytes"}),
    [](const testing::TestParamInfo<Line>& info) { return info.param.name; });

TEST(KindRecord, UnknownConventionIsNoRecord) {
    // Only the convention words shown above are read, so fastcall is refused.
    EXPECT_FALSE(records::decode("entries fastcall CharAlocc LetData GetData Free"));
    // An entries line needs all four entry names; with three it is refused.
    EXPECT_FALSE(records::decode("entries cdecl CharAlocc LetData GetData"));
    // A fault code must be decimal, so the hexadecimal form is refused.
    EXPECT_FALSE(records::decode("crashed C0000005 LetData 1"));
}

TEST(RunnerOptions, WindowsRunnersFilesAreTaken) {
    std::string error;
    const auto options =
        check::parseRunnerArguments({"--tests", "run", "--library", "/a/KIBRANDO.dll",
                                     "--trace-file", "/dev/shm/t", "--library-output", "/tmp/out"},
                                    error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->traceFile, "/dev/shm/t");
    EXPECT_EQ(options->libraryOutput, "/tmp/out");
}

TEST(RunnerOptions, EmptyFileIsRefused) {
    // Both file options get the same check, and each error has to name the option that was empty.
    for (const char* option : {"--trace-file", "--library-output"}) {
        std::string error;
        EXPECT_FALSE(check::parseRunnerArguments(
            {"--tests", "run", "--library", "/a/KIBRANDO.dll", option, ""}, error))
            << option;
        EXPECT_NE(error.find(option), std::string::npos) << error;
    }
}

// The Linux runner is handed descriptors, and says so rather than ignore the files it was given.
TEST(RunnerOptions, LinuxRunnerRefusesTheWindowsRunnersFiles) {
    // The runner's path is the first word and also the path posix_spawn runs, since posix_spawnp
    // is not used and no PATH search happens.
    std::vector<std::string> words = {HARNOX_TEST_RUNNER, "--tests",      "run",       "--library",
                                      HARNOX_OUR_LIBRARY, "--trace-file", "/dev/shm/t"};
    std::vector<char*> argv;
    // posix_spawn wants mutable char pointers; words outlives argv, so these pointers stay valid.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The runner gets a writable record descriptor, so its exit comes from the refused
    // --trace-file option rather than from a missing descriptor.
    posix_spawn_file_actions_addopen(&actions, check::kRecordFd, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    // posix_spawn returns an error number instead of setting errno, so only 0 means the child
    // started.
    ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A runner killed by a signal has no exit status to compare.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), check::kRunnerUsageError);
}

}  // namespace
