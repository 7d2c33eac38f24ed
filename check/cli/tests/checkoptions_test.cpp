// SPDX-License-Identifier: MIT
// harnox-check's command line, read without running anything: every value out of range, every
// stray word and every option that has no effect beside another is a usage error that says why,
// and the help names every option and exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/cli/checkoptions.h"
#include "testing/support/expectedhelp.h"
#include "testing/support/rowname.h"
#include "texts/fill.h"
#include "texts/texts.h"

namespace {

// Every row lists only its options: this puts the program's name in front as argv[0], so
// parseCommandLine sees the command line as the shell would pass it.
check::ParsedCommandLine parse(const std::vector<std::string>& options) {
    std::vector<std::string> arguments{"harnox-check"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return check::parseCommandLine(arguments);
}

// Forwards to texts::filled so that the helpers below can pass their values as a braced list of
// views.
std::string filled(std::string_view text, std::initializer_list<std::string_view> values) {
    return texts::filled(text, values);
}

// The start of an out-of-range message, up to the range, which each option sets for itself.
std::string outOfRange(std::string_view what, std::string_view value) {
    // The message is filled with the option's name and value, then cut where the range's
    // placeholder "%3" starts, so the prefix check in SaysWhy holds whatever range each option
    // states. If the text had no "%3", find would give npos and substr would keep the whole
    // message.
    const std::string text = filled(texts::kIntegerOutOfRange, {what, value});
    return text.substr(0, text.find("%3"));
}

// Two fills, one inside the other: the value goes into the particular text, and that text goes
// into kUsageError's frame.
std::string usageError(std::string_view text, std::string_view value) {
    return filled(texts::kUsageError, {filled(text, {value})});
}

// One row per way to get the command line wrong; name becomes the test's name.
struct UsageErrorCase {
    const char* name;
    std::vector<std::string> options;
    std::string message;  // the start of what the program says
};

class UsageError : public testing::TestWithParam<UsageErrorCase> {};

// Each usage error must give no options, exit with kExitUsage, begin with the row's message and
// end with a line of its own pointing to the help.
TEST_P(UsageError, SaysWhy) {
    const UsageErrorCase& row = GetParam();
    const auto parsed = parse(row.options);
    EXPECT_FALSE(parsed.options);
    EXPECT_EQ(parsed.exitStatus, check::kExitUsage);
    EXPECT_TRUE(parsed.text.starts_with(row.message)) << parsed.text;
    EXPECT_TRUE(parsed.text.ends_with('\n' + std::string(texts::kSeeHelp))) << parsed.text;
}

// The edges helper always names "--edges" first and the other option second, whatever order they
// were typed in: the row with "--seed 5 --edges" still expects --edges, then --seed.
std::vector<UsageErrorCase> usageErrorCases() {
    using namespace texts;
    // An option that has no effect beside another is named with it.
    const auto edges = [](std::string_view second) {
        return filled(kEdgesWithOption, {"--edges", second});
    };
    // Some rows show parsing order at work. "bogus, y" names both unknown options in the order
    // given, while the valid "--size 1000" between them is passed over. An unknown option beats
    // --help. With "--size 1000 --size=abc", only the last value is read, so it fails on abc.
    return {
        {"size below the progress steps", {"--size", "499"}, outOfRange(kSizeName, "499")},
        {"size beyond 32-bit indices",
         {"--size", "2147483648"},
         outOfRange(kSizeName, "2147483648")},
        {"size not a number", {"--size", "5MB"}, outOfRange(kSizeName, "5MB")},
        {"negative seed", {"--seed", "-1"}, filled(kBadSeed, {"-1"})},
        {"negative report limit", {"--max-reports", "-1"}, filled(kBadMaxReports, {"-1"})},
        {"unknown option", {"--bogus"}, usageError(kUnknownOption, "bogus")},
        {"unknown short option", {"-x"}, usageError(kUnknownOption, "x")},
        {"every unknown option named",
         {"--bogus", "--size", "1000", "-y"},
         usageError(kUnknownOptions, "bogus, y")},
        {"an abbreviated option is not the whole one",
         {"--lib", "a.so"},
         usageError(kUnknownOption, "lib")},
        {"an abbreviated switch given a value is not the whole one",
         {"--jso=1"},
         usageError(kUnknownOption, "jso")},
        {"no value after an option that takes one",
         {"--size"},
         usageError(kMissingValue, "--size")},
        {"a value for a switch", {"--json=1"}, usageError(kUnexpectedValue, "--json")},
        {"a value for the help", {"--help=1"}, usageError(kUnexpectedValue, "--help")},
        {"a wrong option wins over the help",
         {"--help", "--bogus"},
         usageError(kUnknownOption, "bogus")},
        // The help with Qt's own options is gone: harnox-check has none of them.
        {"help-all is gone", {"--help-all"}, usageError(kUnknownOption, "help-all")},
        {"options after -- are words", {"--", "--json"}, filled(kExtraArguments, {"--json"})},
        {"words before and after options", {"a", "--json", "b"}, filled(kExtraArguments, {"a b"})},
        {"the last of a repeated option counts",
         {"--size", "1000", "--size=abc"},
         outOfRange(kSizeName, "abc")},
        {"an empty value after =", {"--seed="}, filled(kBadSeed, {""})},
        {"size in hexadecimal", {"--size", "0x400"}, outOfRange(kSizeName, "0x400")},
        {"seed below zero after spaces", {"--seed", " -5"}, filled(kBadSeed, {" -5"})},
        {"seed beyond 64 bits",
         {"--seed", "18446744073709551616"},
         filled(kBadSeed, {"18446744073709551616"})},
        {"unknown test", {"--tests", "run,bogus"}, filled(kUnknownTest, {"run,bogus"})},
        {"a test the process cannot make",
         {"--in-process", "--tests", "run,address"},
         filled(kInProcessWithTest, {"address"})},
        {"empty library path", {"--library", ""}, std::string(kEmptyLibraryPath)},
        {"empty library path after =", {"--library="}, std::string(kEmptyLibraryPath)},
        {"empty junit path", {"--junit", ""}, std::string(kEmptyJunitPath)},
        {"junit beside edges",
         {"--edges", "--junit", "a.xml"},
         filled(kJunitWithEdges, {"--edges", "--junit"})},
        {"no runs", {"--repeat", "0"}, outOfRange(kRepeatName, "0")},
        {"negative timeout", {"--timeout", "-1"}, outOfRange(kTimeoutName, "-1")},
        {"stray argument", {"extra"}, filled(kExtraArguments, {"extra"})},
        {"edges with size", {"--edges", "--size", "1000"}, edges("--size")},
        {"edges with seed", {"--seed", "5", "--edges"}, edges("--seed")},
        {"edges with repeat", {"--edges", "--repeat", "3"}, edges("--repeat")},
        {"edges in process", {"--edges", "--in-process"}, edges("--in-process")},
        {"in process with a timeout",
         {"--in-process", "--timeout", "2"},
         filled(kInProcessWithTimeout, {"--in-process", "--timeout"})},
    };
}

INSTANTIATE_TEST_SUITE_P(Table, UsageError, testing::ValuesIn(usageErrorCases()),
                         harnox::testing::RowName());

// Pairs that must parse. --in-process with "--timeout 0" is taken because 0 sets no limit, while
// "--timeout 2" beside it is a usage error in the table above.
struct TogetherCase {
    const char* name;
    std::vector<std::string> options;
};

class OptionsThatGoTogether : public testing::TestWithParam<TogetherCase> {};

// Only whether options came back is checked; on failure the streamed text shows the parser's
// reason.
TEST_P(OptionsThatGoTogether, AreTaken) {
    const auto parsed = parse(GetParam().options);
    EXPECT_TRUE(parsed.options.has_value()) << parsed.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptionsThatGoTogether,
    testing::Values(TogetherCase{"edges with a timeout", {"--edges", "--timeout", "2"}},
                    TogetherCase{"in process with no timeout", {"--in-process", "--timeout", "0"}},
                    TogetherCase{
                        "a run with all its options",
                        {"--size", "1000", "--seed", "1", "--repeat", "2", "--timeout", "5"}}),
    harnox::testing::RowName());

// Rows that leave timeoutSeconds out expect kDefaultTimeoutSeconds. seed is compared through
// value_or(0), so a row's 0 matches a seed that was not given.
struct ValuesCase {
    const char* name;
    std::vector<std::string> options;
    int32_t size;
    int64_t maxReports;
    uint64_t seed;  // 0 stands for none given
    int32_t timeoutSeconds = check::kDefaultTimeoutSeconds;
};

class OptionValues : public testing::TestWithParam<ValuesCase> {};

// ASSERT rather than EXPECT, because the checks below dereference the options.
TEST_P(OptionValues, AreReadAsTyped) {
    const ValuesCase& row = GetParam();
    const auto parsed = parse(row.options);
    ASSERT_TRUE(parsed.options.has_value()) << parsed.text;
    EXPECT_EQ(parsed.options->size, row.size);
    EXPECT_EQ(parsed.options->maxReports, row.maxReports);
    EXPECT_EQ(parsed.options->seed.value_or(0), row.seed);
    EXPECT_EQ(parsed.options->timeoutSeconds, row.timeoutSeconds);
}

// The defaults are size 5000000, 20 reports and no seed. " +1000 " reads as 1000, but the usage
// table rejects " -5" as a seed. "01000" is 1000, not octal. 18446744073709551615 (2^64−1) is the
// largest seed taken, and one more is an error. --in-process and --edges both default to timeout
// 0.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionValues,
    testing::Values(
        ValuesCase{"defaults", {}, 5000000, 20, 0},
        ValuesCase{"after =", {"--size=1000", "--max-reports=3", "--seed=9"}, 1000, 3, 9},
        ValuesCase{"the last of each repeated",
                   {"--size", "2000", "--size", "1000", "--seed", "1", "--seed", "2"},
                   1000,
                   20,
                   2},
        ValuesCase{"spaces and a plus sign", {"--size", " +1000 ", "--seed", "+7"}, 1000, 20, 7},
        ValuesCase{"leading zeros are decimal", {"--size", "01000"}, 1000, 20, 0},
        ValuesCase{"the largest seed",
                   {"--seed", "18446744073709551615"},
                   5000000,
                   20,
                   18446744073709551615ULL},
        ValuesCase{"options after a switch given twice",
                   {"--json", "--json", "--size", "600"},
                   600,
                   20,
                   0},
        ValuesCase{"a timeout", {"--timeout", "5"}, 5000000, 20, 0, 5},
        ValuesCase{"no timeout", {"--timeout", "0"}, 5000000, 20, 0, 0},
        // Nothing could stop a hang in this process: no limit unless asked, and no error.
        ValuesCase{"in process, no timeout by default", {"--in-process"}, 5000000, 20, 0, 0},
        // 0 leaves the edge cases their own, shorter, limit.
        ValuesCase{"edges keep their own default", {"--edges"}, 5000000, 20, 0, 0},
        ValuesCase{"edges with a timeout", {"--edges", "--timeout", "3"}, 5000000, 20, 0, 3}),
    harnox::testing::RowName());

// Each --library in its order, its bytes as given, and shown as UTF-8 with each stray byte as
// U+FFFD.
TEST(CheckOptions, LibraryPathsKeepTheirBytes) {
    // Both spellings, "--library PATH" and "--library=PATH", add to the same list in order, and a
    // switch between them does not interrupt it.
    const auto parsed = check::parseCommandLine(
        {"harnox-check", "--library", "caf\xe9/a.so", "--json", "--library=b.so"});
    ASSERT_TRUE(parsed.options.has_value()) << parsed.text;
    // Exactly two entries: a later --library adds a path rather than replacing the earlier one.
    ASSERT_EQ(parsed.options->libraries.size(), size_t{2});
    EXPECT_EQ(parsed.options->libraries[0].bytes, "caf\xe9/a.so");
    EXPECT_EQ(parsed.options->libraries[0].shown, "caf\xef\xbf\xbd/a.so");
    EXPECT_EQ(parsed.options->libraries[1].bytes, "b.so");
    EXPECT_TRUE(parsed.options->json);
}

// The file for the JUnit XML is a path as the shell gave it, the last one given winning; none
// without the option.
TEST(CheckOptions, JunitPathKeepsItsBytes) {
    // Unlike --library, a repeated --junit keeps only the last value, and that value's non-UTF-8
    // byte is kept as given.
    const auto parsed =
        check::parseCommandLine({"harnox-check", "--junit", "a.xml", "--junit=r\xe9sults.xml"});
    ASSERT_TRUE(parsed.options.has_value()) << parsed.text;
    EXPECT_EQ(parsed.options->junitPath, std::optional<std::string>("r\xe9sults.xml"));
    // With no --junit, the path is absent rather than an empty string.
    EXPECT_FALSE(parse({}).options->junitPath.has_value());
}

// The text without its white space.
std::string squeezed(std::string text) {
    // The lambda takes unsigned char so that isspace never receives a negative value for the high
    // bytes that UTF-8 text is made of.
    std::erase_if(text, [](unsigned char character) { return std::isspace(character); });
    return text;
}

TEST(CheckOptions, HelpNamesEveryOptionAndExitStatus) {
    // "-hv" bundles help with version; the help wins, with exit status 0 and the help text rather
    // than the version.
    for (const char* helpOption : {"--help", "-h", "-hv"}) {
        SCOPED_TRACE(helpOption);
        const auto help = parse({helpOption});
        EXPECT_FALSE(help.options);
        EXPECT_EQ(help.exitStatus, 0);
        // The help must open with the filled usage line followed by a line break.
        EXPECT_TRUE(help.text.starts_with(filled(texts::kHelpUsage, {"harnox-check"}) + '\n'))
            << help.text;
        for (const char* option :
             {"--library", "--seed", "--size", "--max-reports", "--repeat", "--timeout",
              "--in-process", "--edges", "--json", "--quiet", "--version"}) {
            EXPECT_NE(help.text.find(option), std::string::npos) << option;
        }
        // --help-all is rejected as an unknown option, so the help must not mention it.
        EXPECT_EQ(help.text.find("--help-all"), std::string::npos) << help.text;
        // The help is wrapped at phrases: compare without the white space.
        const std::string statuses(harnox::testing::expectedExitStatuses());
        // Wrapping may break the exit-status list at any phrase, so both sides lose their white
        // space before the search.
        EXPECT_NE(squeezed(help.text).find(squeezed(statuses)), std::string::npos) << help.text;
    }
    // The version goes to the text with status 0 and starts with the program's name and a space.
    const auto version = parse({"-v"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_TRUE(version.text.starts_with("harnox-check ")) << version.text;
}

}  // namespace
