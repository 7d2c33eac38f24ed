// SPDX-License-Identifier: MIT
// Runs the real harnox-check against our library and the fault libraries, and checks what only
// the program shows: its exit status, its counts, its reports as they come out of the child, what
// it says where it cannot go on, and that its log is the one the run writes for the window. How
// the options are read and how the reports are laid out are tested on their own, in
// checkoptions_test and checkreport_test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/benchmarkrun.h"
#include "bench/runview.h"
#include "blocklib/binding.h"
#include "check/cli/checkoptions.h"
#include "check/tests/checkprogram.h"
#include "testing/faultlib/faultlibrary.h"
#include "testing/support/byteatindex.h"
#include "testing/support/expectedhelp.h"
#include "testing/support/expectedlog.h"
#include "testing/support/programrun.h"
#include "testing/support/rowname.h"
#include "testing/support/sanitizers.h"
#include "testing/support/temporaryfolder.h"
#include "testing/support/textlines.h"
#include "testing/support/textpattern.h"
#include "texts/displaywidth.h"
#include "texts/fill.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace {

using harnox::testing::byteAtIndex;
using harnox::testing::eitherText;
using harnox::testing::holds;
using harnox::testing::occurrences;
using harnox::testing::ProgramOptions;
using harnox::testing::ProgramRun;
using harnox::testing::regexEscaped;
using harnox::testing::splitLines;
using harnox::testing::TemporaryFolder;
using harnox::testing::textPattern;
using harnox::testing::thisEnvironment;
using harnox::testing::utf8;
using nlohmann::json;

std::string faultLibrary(std::string_view fault) {
    return harnox::testing::faultLibrary(fault).string();
}

std::string number(int64_t value) {
    return std::to_string(value);
}

std::string filled(std::string_view text, std::initializer_list<std::string_view> values) {
    return texts::filled(text, values);
}

// A box that names what went wrong on its first line and gives the reason on its second.
std::string boxWithReason(std::string_view headline, std::string_view reason) {
    return utf8(harnox::testing::boxWithReason(texts::fromUtf8(headline), texts::fromUtf8(reason)));
}

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      std::optional<std::vector<std::string>> environment = std::nullopt) {
    ProgramOptions options;
    options.environment = std::move(environment);
    options.timeoutMilliseconds = 120000;
    return harnox::testing::runProgram(program, arguments, options);
}

ProgramRun runCheck(const std::vector<std::string>& arguments,
                    std::optional<std::vector<std::string>> environment = std::nullopt) {
    return runProgram(HARNOX_CHECK, arguments, std::move(environment));
}

std::vector<std::string> operator+(std::vector<std::string> first,
                                   const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Runs harnox-check from a shell script, for what a plain start cannot set up: standard output
// on a full device or closed, or an argument that is not valid UTF-8. The script gets
// harnox-check as $0 and the arguments as $1, $2...
ProgramRun runCheckFromShell(const std::string& script,
                             const std::vector<std::string>& arguments = {}) {
    return runProgram("/bin/sh", std::vector<std::string>{"-c", script, HARNOX_CHECK} + arguments);
}

// A key of a JSON object as it stands, or this marker when the object does not hold it (or is no
// object), so that a key missing and a key set to null are told apart.
const json kAbsent = "(absent)";

json field(const json& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) return kAbsent;
    return object.at(key);
}

std::string textOf(const json& object, const char* key) {
    const json value = field(object, key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

int64_t integerOf(const json& object, const char* key) {
    const json value = field(object, key);
    return value.is_number() ? value.get<int64_t>() : 0;
}

// The program's standard output read as JSON; null where it is not JSON.
json jsonOf(const ProgramRun& finished) {
    return json::parse(finished.out, nullptr, false);
}

// The help read back as a table: the lines of the description, and each option's names with the
// lines of its description, indentation taken out.
struct HelpTable {
    std::vector<std::string> description;
    std::vector<std::pair<std::string, std::vector<std::string>>> options;
};

std::optional<HelpTable> readHelp(const std::string& help, std::string& why) {
    std::vector<std::string> lines = splitLines(help);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    HelpTable table;
    std::size_t i = 1;  // after the usage line
    for (; i < lines.size() && !lines[i].empty(); ++i) table.description.push_back(lines[i]);
    i += 2;  // the blank line and the options' heading
    for (; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.starts_with("  -")) {
            // The names, then, two spaces on, the description's first line, if it is beside them.
            const std::size_t gap = line.find("  ", 2);
            const std::string names =
                line.substr(2, gap == std::string::npos ? std::string::npos : gap - 2);
            const std::string first = gap == std::string::npos
                                          ? std::string()
                                          : harnox::testing::trimmed(line.substr(gap));
            table.options.push_back(
                {names, first.empty() ? std::vector<std::string>() : std::vector{first}});
        } else if (line.starts_with("   ") && !table.options.empty()) {
            table.options.back().second.push_back(harnox::testing::trimmed(line));
        } else {
            why = "line " + number(static_cast<int64_t>(i) + 1) +
                  " is neither an option nor a description's: " + line;
            return std::nullopt;
        }
    }
    return table;
}

// Where lines are not text broken into lines and nothing else, what is wrong. A line may break
// where text has a space or a line break, which go, or between two characters of the text, but
// nothing may be added or lost: no space inside a word, as where a help that had been broken at
// a count of characters was joined again with spaces.
std::optional<std::string> notTheTextInLines(std::string_view text,
                                             const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0 && at < text.size() && (text[at] == ' ' || text[at] == '\n')) ++at;
        if (!text.substr(at).starts_with(lines[i]))
            return "「" + lines[i] + "」 where the text has 「" +
                   std::string(text.substr(at, lines[i].size())) + "」";
        at += lines[i].size();
    }
    if (at != text.size()) return "no 「" + std::string(text.substr(at)) + "」";
    return std::nullopt;
}

// Whether a whole line of the text matches the pattern.
bool someLineMatches(const std::string& text, const std::string& pattern) {
    const std::vector<std::string> lines = splitLines(text);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return harnox::testing::matchesWhole(line, pattern);
    });
}

// A failure as harnox-check reports it on a line of its own.
std::string failureReport(std::string_view what, int64_t index, int written, int read) {
    return filled(texts::kFailureReport, {what, number(index), number(written), number(read)});
}

// The pattern of the line of a failure whose byte read back is not known ahead.
std::string failureReportLine(std::string_view what, int64_t index, int written) {
    return textPattern(texts::kFailureReport,
                       {regexEscaped(what), number(index), number(written), "\\d+"});
}

// What happened to a library, and where it was, on the line after.
std::string endedAt(std::string_view what, std::string_view where) {
    return std::string(what) + '\n' + std::string(texts::kPlace) + std::string(where) + '\n';
}

std::string callPlace(std::string_view entry, int index) {
    return filled(texts::kPlaceCall, {entry, number(index)});
}

// Stands in for the window, whose log is the run's: it keeps the log as the run sets it, and
// answers each box at once, as a user who presses Enter would.
class LogView : public bench::RunView {
public:
    std::u16string logText() const override { return log; }
    void setLogText(const std::u16string& text) override { log = text; }
    void showProgress(const bench::Progress&) override {}
    void showMessage(const std::u16string&) override {}

    std::u16string log;
};

// The log the run writes for the window after one press with this library, line by line.
std::string windowLog(const std::filesystem::path& library) {
    blocklib::Binding binding({library});
    LogView view;
    bench::BenchmarkRun run(view, binding);
    run.start();
    return utf8(harnox::testing::withPlainBreaks(view.log));
}

// ---------------------------------------------------------------------------------------------

struct StatusRow {
    std::string name;
    std::string library;
    int exitStatus;
    std::string outcome;
    int64_t refused;
    int64_t differing;
    std::string message;  // on standard error; "" for none asked
};

std::vector<StatusRow> statusRows() {
    const int64_t lostByte = byteAtIndex(2500000) != 0 ? 1 : 0;
    return {
        {"keeps_every_byte", faultLibrary("keeps_every_byte"), 0, "completed", 0, 0, ""},
        {"reserved as -1", faultLibrary("reserve_returns_minus_one"), 0, "completed", 0, 0, ""},
        {"refuses one store", faultLibrary("refuse_one"), 1, "completed", 1, lostByte, ""},
        {"corrupts one byte", faultLibrary("corrupt_one"), 1, "completed", 0, 1, ""},
        {"cannot reserve", faultLibrary("no_reserve"), 2, "not_reserved", 0, 0,
         filled(texts::kNotReservedBytes, {"5000000"})},
        {"lacks GetData", faultLibrary("no_getdata"), 2, "library_failed", 0, 0,
         boxWithReason(filled(texts::kEntryNotFound, {faultLibrary("no_getdata"), "GetData"}), {})},
        // A file that does not load is LoadFailureNamesThePathGivenAndTheLoadersReason's.
        {"throws", faultLibrary("throwing"), 2, "library_failed", 0, 0,
         boxWithReason(filled(texts::kLibraryThrew, {faultLibrary("throwing")}), "no block")},
    };
}

class ExitStatusAndCounts : public ::testing::TestWithParam<StatusRow> {};

TEST_P(ExitStatusAndCounts, FollowTheLibrary) {
    const StatusRow& row = GetParam();
    SCOPED_TRACE(row.name);
    const auto finished = runCheck({"--json", "--library", row.library});
    EXPECT_EQ(finished.exitStatus, row.exitStatus);
    const json summary = jsonOf(finished);
    EXPECT_EQ(textOf(summary, "outcome"), row.outcome);
    EXPECT_EQ(integerOf(summary, "refused_stores"), row.refused);
    EXPECT_EQ(integerOf(summary, "differing_bytes"), row.differing);
    EXPECT_EQ(integerOf(summary, "exit_status"), row.exitStatus);
    if (!row.message.empty()) {
        EXPECT_TRUE(holds(finished.err, row.message)) << finished.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Libraries, ExitStatusAndCounts, ::testing::ValuesIn(statusRows()),
                         harnox::testing::RowName());

TEST(HarnoxCheck, UsageErrorGoesToStandardErrorWithStatus64) {
    const auto finished = runCheck({"--bogus"});
    EXPECT_EQ(finished.exitStatus, 64);
    // What is wrong, in the words the parser gives, then where to read the usage.
    const std::string usageError =
        textPattern(texts::kUsageError, {".+"}) + "\n" + regexEscaped(texts::kSeeHelp) + "\n";
    EXPECT_TRUE(harnox::testing::matchesWhole(finished.err, usageError)) << finished.err;
    EXPECT_TRUE(finished.out.empty()) << "nothing was run, so nothing is logged";
}

TEST(HarnoxCheck, HelpInJapaneseAndVersionExitWithZero) {
    for (const char* helpOption : {"--help", "-h"}) {
        SCOPED_TRACE(helpOption);
        const auto help = runCheck({helpOption});
        EXPECT_EQ(help.exitStatus, 0);
        // The usage line and heading in the words the help has always used.
        for (const std::string_view text :
             {std::string_view("使い方:"), std::string_view("オプション:"), texts::kHelpOption}) {
            EXPECT_TRUE(holds(help.out, text)) << text;
        }
        EXPECT_FALSE(holds(help.out, "Displays help")) << help.out;
    }
    const auto version = runCheck({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(harnox::testing::trimmed(version.out), "harnox-check " HARNOX_VERSION);
}

struct WidthRow {
    std::string name;
    std::string columns;  // "" for COLUMNS unset
};

class HelpAtWidth : public ::testing::TestWithParam<WidthRow> {};

// The help, at any width, read back as a table and compared with the texts it is made of: each
// description whole, in lines that fit the terminal, and each option with its names.
TEST_P(HelpAtWidth, HoldsEachTextWhole) {
    const std::string& columns = GetParam().columns;
    SCOPED_TRACE(GetParam().name);
    std::vector<std::string> environment = thisEnvironment();
    harnox::testing::removeVariable(environment, "COLUMNS");
    if (!columns.empty()) harnox::testing::setVariable(environment, "COLUMNS", columns);
    const auto help = runCheck({"--help"}, environment);
    EXPECT_EQ(help.exitStatus, 0);

    // A terminal narrower than 40 columns gets the help for 40; each line stays a column short.
    const int width = std::max(columns.empty() ? 80 : std::stoi(columns), 40) - 1;
    const std::vector<std::string> lines = splitLines(help.out);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const int lineColumns = texts::displayColumns(lines[i]);
        EXPECT_LE(lineColumns, width) << lines[i];
    }

    std::string why;
    const auto table = readHelp(help.out, why);
    ASSERT_TRUE(table) << why << '\n' << help.out;
    const std::string description =
        std::string(texts::kCheckDescription) + '\n' + harnox::testing::expectedExitStatuses();
    if (const auto wrong = notTheTextInLines(description, table->description)) {
        ADD_FAILURE() << "the description: " << *wrong;
    }

    const std::pair<std::string, std::string> expected[] = {
        {"--library <PATH>", std::string(texts::kOptionLibrary)},
        {"--seed <N>", std::string(texts::kOptionSeed)},
        {"--size <BYTES>", filled(texts::kOptionSize, {number(check::kSmallestSize),
                                                       number(std::numeric_limits<int32_t>::max()),
                                                       number(bench::BenchmarkRun::kBlockSize)})},
        {"--max-reports <N>",
         filled(texts::kOptionMaxReports, {number(check::kDefaultMaxReports)})},
        {"--repeat <N>", std::string(texts::kOptionRepeat)},
        {"--timeout <SECONDS>",
         filled(texts::kOptionTimeout, {number(check::kDefaultTimeoutSeconds)})},
        {"--in-process", std::string(texts::kOptionInProcess)},
        {"--tests <LIST>", std::string(texts::kOptionTests)},
        {"--edges", std::string(texts::kOptionEdges)},
        {"--json", std::string(texts::kOptionJson)},
        {"--junit <FILE>", std::string(texts::kOptionJunit)},
        {"--quiet", std::string(texts::kOptionQuiet)},
        {"-h, --help", std::string(texts::kHelpOption)},
        {"-v, --version", std::string(texts::kVersionOption)},
    };
    ASSERT_EQ(table->options.size(), std::size(expected));
    for (std::size_t i = 0; i < table->options.size(); ++i) {
        const auto& [names, descriptionLines] = table->options[i];
        EXPECT_EQ(names, expected[i].first);
        if (const auto wrong = notTheTextInLines(expected[i].second, descriptionLines)) {
            ADD_FAILURE() << names << ": " << *wrong;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, HelpAtWidth,
                         ::testing::Values(WidthRow{"20", "20"}, WidthRow{"40", "40"},
                                           WidthRow{"60", "60"}, WidthRow{"80", "80"},
                                           WidthRow{"120", "120"}, WidthRow{"200", "200"},
                                           WidthRow{"1000", "1000"}, WidthRow{"COLUMNS unset", ""}),
                         harnox::testing::RowName());

TEST(HarnoxCheck, ReportsGiveTheIndexAndBothBytesUpToTheLimit) {
    const uint8_t written = byteAtIndex(4000000);
    const auto corrupt = runCheck({"--library", faultLibrary("corrupt_one")});
    EXPECT_TRUE(holds(corrupt.err,
                      failureReport(texts::kMismatch, 4000000, written, written ^ 0x5a) + '\n'))
        << corrupt.err;

    // Every store refused: 1,001 refusals and a mismatch for each byte that is not 0.
    const auto refused =
        runCheck({"--library", faultLibrary("refuse_all"), "--size", "1000", "--max-reports", "3"});
    EXPECT_EQ(refused.exitStatus, 1);
    const std::vector<std::string> errLines = splitLines(refused.err);
    const std::string anyReport =
        textPattern(texts::kFailureReport,
                    {eitherText({texts::kStoreRefused, texts::kMismatch}), "\\d+", "\\d+", "\\d+"});
    std::vector<std::string> reportLines;
    std::copy_if(
        errLines.begin(), errLines.end(), std::back_inserter(reportLines),
        [&](const std::string& line) { return harnox::testing::matchesWhole(line, anyReport); });
    ASSERT_EQ(reportLines.size(), 3u) << refused.err;
    EXPECT_TRUE(harnox::testing::matchesWhole(
        reportLines.front(), failureReportLine(texts::kStoreRefused, 0, byteAtIndex(0))))
        << reportLines.front();
    bench::TestByteSource source;
    int64_t failures = 0;
    for (int index = 0; index <= 1000; ++index) failures += source.nextByte() != 0 ? 2 : 1;
    EXPECT_NE(std::find(errLines.begin(), errLines.end(),
                        filled(texts::kMoreFailures, {number(failures - 3)})),
              errLines.end())
        << refused.err;
}

TEST(HarnoxCheck, SeedRepeatsItsOwnSequence) {
    const std::vector<std::string> arguments{"--library", faultLibrary("corrupt_one"), "--seed",
                                             "7"};
    const auto first = runCheck(arguments);
    const auto second = runCheck(arguments);
    const uint8_t written = byteAtIndex(4000000, bench::TestByteSource(7));
    const std::string report = failureReport(texts::kMismatch, 4000000, written, written ^ 0x5a);
    EXPECT_TRUE(holds(first.err, report)) << first.err;
    EXPECT_TRUE(holds(second.err, report)) << second.err;
}

TEST(HarnoxCheck, SizeSetsTheBlockAndTheIndicesRun) {
    const auto finished =
        runCheck({"--library", faultLibrary("keeps_every_byte"), "--size", "1000"});
    EXPECT_EQ(finished.exitStatus, 0);
    EXPECT_TRUE(holds(finished.out, "\t1000" + std::string(texts::kReserved))) << finished.out;
    const std::string time = "[0-9.]+";
    const std::string summary = textPattern(texts::kSummary, {"0", "0", "1001", time}) +
                                regexEscaped(texts::kListSeparator) +
                                textPattern(texts::kPerIndex, {time});
    EXPECT_TRUE(someLineMatches(finished.err, summary)) << finished.err;
}

struct LogRow {
    std::string name;
    std::string library;
    std::u16string log;
};

std::vector<LogRow> logRows() {
    const int64_t lostByte = byteAtIndex(2500000) != 0 ? 1 : 0;
    return {
        {"our library", HARNOX_OUR_LIBRARY, harnox::testing::healthyLog()},
        {"refuses one store", faultLibrary("refuse_one"), harnox::testing::failedLog(1, lostByte)},
        {"corrupts one byte", faultLibrary("corrupt_one"), harnox::testing::failedLog(0, 1)},
        {"cannot reserve", faultLibrary("no_reserve"), harnox::testing::notReservedLog()},
    };
}

class LogOnStandardOutput : public ::testing::TestWithParam<LogRow> {};

TEST_P(LogOnStandardOutput, IsTheWindowsLog) {
    const LogRow& row = GetParam();
    SCOPED_TRACE(row.name);
    const auto finished = runCheck({"--library", row.library});
    EXPECT_EQ(finished.out, utf8(harnox::testing::withPlainBreaks(row.log)) + '\n');
    EXPECT_EQ(finished.out, windowLog(row.library) + '\n');
}

INSTANTIATE_TEST_SUITE_P(Libraries, LogOnStandardOutput, ::testing::ValuesIn(logRows()),
                         harnox::testing::RowName());

struct EndRow {
    std::string name;
    std::string library;
    std::vector<std::string> options;
    std::string kind;
    std::string entry;  // "" for none
    int index;          // 0 for none
    json signal;        // null for none
    json status;        // null for none
    std::string message;
    std::string logEnd;
    int timeoutSeconds;  // the limit that stopped it, 0 when none did
};

std::vector<EndRow> endRows() {
    // The log stops where the library did, with its last line ended.
    const std::string filling = std::string(texts::kFilling) + '\n';
    const std::string exited = filled(texts::kLibraryExited, {"0"});
    return {
        {"exit(0) in LetData",
         faultLibrary("exits_in_letdata"),
         {},
         "exited",
         "LetData",
         5000,
         nullptr,
         0,
         endedAt(exited, callPlace("LetData", 5000)),
         filling,
         0},
        {"segfault in LetData",
         faultLibrary("crashes_in_letdata"),
         {},
         "signal",
         "LetData",
         123456,
         "SIGSEGV",
         nullptr,
         endedAt(filled(texts::kLibrarySignalled, {"SIGSEGV"}), callPlace("LetData", 123456)),
         filling,
         0},
        {"abort() in GetData",
         faultLibrary("aborts_in_getdata"),
         {},
         "signal",
         "GetData",
         777,
         "SIGABRT",
         nullptr,
         endedAt(filled(texts::kLibrarySignalled, {"SIGABRT"}), callPlace("GetData", 777)),
         filling,
         0},
        {"hangs in GetData",
         faultLibrary("hangs_in_getdata"),
         {"--timeout", "1"},
         "timeout",
         "GetData",
         4242,
         nullptr,
         nullptr,
         endedAt(filled(texts::kLibraryTimedOut, {"1"}), callPlace("GetData", 4242)),
         filling,
         1},
        {"exit(0) in LetData, with --repeat 2",
         faultLibrary("exits_in_letdata"),
         {"--repeat", "2"},
         "exited",
         "LetData",
         5000,
         nullptr,
         0,
         endedAt(exited, callPlace("LetData", 5000) + filled(texts::kNthRun, {"1"})),
         filling,
         0},
        {"abort() while loading",
         faultLibrary("aborts_while_loading"),
         {},
         "signal",
         "",
         0,
         "SIGABRT",
         nullptr,
         endedAt(filled(texts::kLibrarySignalled, {"SIGABRT"}), texts::kPlaceLoading),
         "",
         0},
    };
}

class LibraryThatEndsOrHoldsItsProcess : public ::testing::TestWithParam<EndRow> {};

TEST_P(LibraryThatEndsOrHoldsItsProcess, IsReported) {
    const EndRow& row = GetParam();
    SCOPED_TRACE(row.name);
    for (const bool asJson : {false, true}) {
        SCOPED_TRACE(asJson ? "--json" : "text");
        const auto started = std::chrono::steady_clock::now();
        const auto finished =
            runCheck(row.options + std::vector<std::string>{"--library", row.library} +
                     (asJson ? std::vector<std::string>{"--json"} : std::vector<std::string>{}));
        const auto elapsed = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(finished.exitStatus, 3);
        EXPECT_GE(elapsed, std::chrono::seconds(row.timeoutSeconds))
            << "stopped only once the limit had passed";
        EXPECT_TRUE(holds(finished.err, row.message)) << finished.err;
        if (!asJson) {
            EXPECT_TRUE(row.logEnd.empty() ? finished.out.empty()
                                           : finished.out.ends_with(row.logEnd))
                << finished.out;
            continue;
        }
        const json summary = jsonOf(finished);
        ASSERT_TRUE(summary.is_object()) << finished.out;
        EXPECT_EQ(integerOf(summary, "exit_status"), 3);
        EXPECT_EQ(textOf(summary, "library"), row.library);
        const json failure = field(summary, "failure");
        EXPECT_EQ(textOf(failure, "kind"), row.kind);
        EXPECT_EQ(field(failure, "entry"), row.entry.empty() ? json(nullptr) : json(row.entry));
        EXPECT_EQ(field(failure, "index"), row.index == 0 ? json(nullptr) : json(row.index));
        EXPECT_EQ(field(failure, "signal"), row.signal);
        EXPECT_EQ(field(failure, "status"), row.status);
        EXPECT_EQ(integerOf(failure, "timeout_seconds"), row.timeoutSeconds);
        EXPECT_EQ(integerOf(summary, "indices_run"), row.index);
    }
}

INSTANTIATE_TEST_SUITE_P(Libraries, LibraryThatEndsOrHoldsItsProcess,
                         ::testing::ValuesIn(endRows()), harnox::testing::RowName());

// A library that ends with status 127 because the loader could not find a function says why in
// the loader's words: shown as the library's output, and the JSON's reason.
TEST(HarnoxCheck, LoadersMessageAtStatus127IsTheReason) {
    const std::string message =
        "harnox-test-runner: symbol lookup error: ./libKIBRANDO.so: "
        "undefined symbol: KibrandoHelper";
    const auto text = runCheck({"--library", faultLibrary("symbol_lookup_error")});
    EXPECT_EQ(text.exitStatus, 3);
    EXPECT_TRUE(holds(text.err, std::string(texts::kLibraryOutput) + message + '\n')) << text.err;

    const auto asJson = runCheck({"--json", "--library", faultLibrary("symbol_lookup_error")});
    EXPECT_EQ(asJson.exitStatus, 3);
    const json failure = field(jsonOf(asJson), "failure");
    EXPECT_EQ(textOf(failure, "kind"), "exited");
    EXPECT_EQ(integerOf(failure, "status"), 127);
    EXPECT_EQ(integerOf(failure, "index"), 3000);
    EXPECT_EQ(field(failure, "reason"), json(message)) << failure;

    // Any other exit keeps no reason: the library's last words are not the loader's.
    const json exited = field(
        jsonOf(runCheck({"--json", "--library", faultLibrary("exits_in_letdata")})), "failure");
    EXPECT_EQ(field(exited, "reason"), json(nullptr)) << exited;
}

TEST(HarnoxCheck, FailuresFoundBeforeACrashAreKept) {
    const std::string library = faultLibrary("refuses_then_crashes");
    const auto text = runCheck({"--library", library});
    EXPECT_EQ(text.exitStatus, 3);
    EXPECT_TRUE(
        someLineMatches(text.err, failureReportLine(texts::kStoreRefused, 1000, byteAtIndex(1000))))
        << text.err;
    const std::string numberPattern = "[0-9.]+";
    EXPECT_TRUE(someLineMatches(
        text.err,
        textPattern(texts::kSummary, {"1", numberPattern, numberPattern, numberPattern}) + ".*"))
        << text.err;

    const json summary = jsonOf(runCheck({"--json", "--library", library}));
    EXPECT_EQ(integerOf(summary, "refused_stores"), 1);
    EXPECT_EQ(integerOf(summary, "indices_run"), 2000);
    EXPECT_EQ(integerOf(field(summary, "failure"), "index"), 2000);
}

struct OptionsRow {
    std::string name;
    std::vector<std::string> options;
};

class LibraryOutput : public ::testing::TestWithParam<OptionsRow> {};

TEST_P(LibraryOutput, GoesToStandardErrorMarkedAsTheLibrarys) {
    const std::vector<std::string>& options = GetParam().options;
    SCOPED_TRACE(GetParam().name);
    const auto finished =
        runCheck(options + std::vector<std::string>{"--library", faultLibrary("prints")});
    EXPECT_EQ(finished.exitStatus, 0);
    EXPECT_FALSE(holds(finished.out, "LetData:")) << finished.out;
    for (const std::string_view line : {"LetData: first store\n", "LetData: a word on stderr\n"}) {
        EXPECT_TRUE(holds(finished.err, std::string(texts::kLibraryOutput) + std::string(line)))
            << finished.err;
    }
    if (options.empty()) {
        EXPECT_EQ(finished.out, windowLog(faultLibrary("keeps_every_byte")) + '\n');
    } else {
        EXPECT_FALSE(jsonOf(finished).is_discarded()) << finished.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Reports, LibraryOutput,
                         ::testing::Values(OptionsRow{"log", {}}, OptionsRow{"json", {"--json"}}),
                         harnox::testing::RowName());

// In a test made after harnox-check has written its log, as in the first, what the library writes
// on its two streams comes out in the order it wrote it: each of its stores at index 0 says a line
// on standard output, then one on standard error.
TEST(HarnoxCheck, LibraryStreamsKeepTheirOrderInEveryTest) {
    const auto finished = runCheck({"--tests", "run,address", "--library", faultLibrary("prints")});
    EXPECT_EQ(finished.exitStatus, 0);
    std::vector<std::string> said;
    for (const std::string& line : splitLines(finished.err)) {
        if (line.starts_with(texts::kLibraryOutput))
            said.push_back(line.substr(texts::kLibraryOutput.size()));
    }
    // The run stores at index 0 once, the address test once in each of its four passes.
    ASSERT_EQ(said.size(), 10u) << finished.err;
    for (std::size_t at = 0; at < said.size(); at += 2) {
        EXPECT_EQ(said.at(at), "LetData: first store");
        EXPECT_EQ(said.at(at + 1), "LetData: a word on stderr");
    }
}

// With no --library and none in the folders the window looks in, the run is made in this process
// on the library that the loader's search path gives; it stays loaded there. Every other test
// still loads it afresh, its constructors run again, as in a program of its own.
TEST(HarnoxCheck, ALibraryLoadedForTheRunIsLoadedAfreshForEachOtherTest) {
    namespace fs = std::filesystem;
    TemporaryFolder programs;
    TemporaryFolder libraries;
    const std::string check = programs.filePath("harnox-check");
    fs::copy_file(HARNOX_CHECK, check);
    fs::copy_file(fs::path(HARNOX_CHECK).parent_path() / "harnox-test-runner",
                  programs.filePath("harnox-test-runner"));
    fs::copy_file(faultLibrary("prints_also_while_loading"), libraries.filePath("libKIBRANDO.so"));
    std::vector<std::string> environment = thisEnvironment();
    harnox::testing::setVariable(environment, "LD_LIBRARY_PATH", libraries.path().string());
    const auto finished = runProgram(check, {"--tests", "run,address"}, environment);
    EXPECT_EQ(finished.exitStatus, 0);
    // The run's own loading, in this process, goes to standard output unmarked.
    EXPECT_TRUE(holds(finished.out, "KIBRANDO: loaded")) << finished.out;
    EXPECT_TRUE(holds(finished.err, std::string(texts::kLibraryOutput) + "KIBRANDO: loaded"))
        << finished.err;
}

struct LibraryTextRow {
    std::string name;
    std::string said;         // what the library says, as bytes
    std::string shown;        // as the text reports show it
    std::string exceptional;  // as the JSON keeps its exception's text
    // As the report shows the exception's text, where that is not what the output line shows.
    std::optional<std::string> reasonShown;
};

std::vector<LibraryTextRow> libraryTextRows() {
    using namespace std::string_literals;
    // Each moves the terminal's cursor, erases or rewrites a line, rings, or turns text around.
    return {
        {"escape sequences: up a line, erase it", "\x1b[1A\x1b[2Kgone", "\\x1b[1A\\x1b[2Kgone",
         "\x1b[1A\x1b[2Kgone", std::nullopt},
        {"carriage return", "over\rwritten", "over\\x0dwritten", "over\rwritten", std::nullopt},
        {"bell and backspace", "ring\a\b", "ring\\x07\\x08", "ring\a\b", std::nullopt},
        {"delete", "del\x7f", "del\\x7f", "del\x7f", std::nullopt},
        // An exception's text ends at its NUL; the output goes on.
        {"NUL", "nul\0after"s, "nul\\x00after", "nul", std::nullopt},
        {"C1 control sequence introducer",
         "c1\xc2\x9b"
         "2J",
         "c1\\x9b2J",
         "c1\xc2\x9b"
         "2J",
         std::nullopt},
        {"right-to-left override", "abc\xe2\x80\xaetxt.exe", "abc\\u202etxt.exe",
         "abc\xe2\x80\xaetxt.exe", std::nullopt},
        {"left-to-right isolate and its end", "\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069",
         "\xe2\x81\xa6x\xe2\x81\xa9", std::nullopt},
        // A CR LF line end, as Windows programs write, is a line break; a CR inside an
        // exception's text is not.
        {"CR LF line end", "crlf\r", "crlf", "crlf\r", "crlf\\x0d"},
        // What a terminal shows as it is stays as it is, a backslash and text of other scripts
        // too.
        {"tab, backslash and Japanese", "a\tb\\x1b \xe6\x97\xa5\xe6\x9c\xac",
         "a\tb\\x1b \xe6\x97\xa5\xe6\x9c\xac", "a\tb\\x1b \xe6\x97\xa5\xe6\x9c\xac", std::nullopt},
    };
}

std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char byte : bytes) {
        out += kDigits[static_cast<unsigned char>(byte) >> 4];
        out += kDigits[static_cast<unsigned char>(byte) & 0xf];
    }
    return out;
}

// Whether the text holds a character that a terminal would obey rather than show: a C0 control
// but the line break and the tab, DEL and the C1 controls, or a bidirectional override or
// isolate.
bool obeyable(std::string_view text) {
    const std::u32string points = texts::codePoints(text);
    return std::any_of(points.begin(), points.end(), [](char32_t code) {
        return (code < 0x20 && code != U'\n' && code != U'\t') || (code >= 0x7F && code <= 0x9F) ||
               (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
    });
}

class LibrarysText : public ::testing::TestWithParam<LibraryTextRow> {};

// What a library writes, and the text of the exception it lets out, reach the text reports with
// every control character shown as an escape, so that the terminal obeys none of them; the JSON
// keeps the exception's text exactly, as JSON escapes it.
TEST_P(LibrarysText, IsShownNotObeyed) {
    const LibraryTextRow& row = GetParam();
    SCOPED_TRACE(row.name);
    std::vector<std::string> environment = thisEnvironment();
    harnox::testing::setVariable(environment, "HARNOX_FAULT_TEXT_HEX", hex(row.said));
    const auto check = [&](const std::vector<std::string>& options) {
        return runCheck(options + std::vector<std::string>{"--library", faultLibrary("tells")},
                        environment);
    };
    const auto text = check({});
    EXPECT_EQ(text.exitStatus, 2);
    EXPECT_FALSE(obeyable(text.out) || obeyable(text.err)) << text.out << text.err;
    // The output's line, whole, and the exception's text as the reason the library failed.
    EXPECT_TRUE(holds(text.err, std::string(texts::kLibraryOutput) + row.shown + '\n')) << text.err;
    const std::string shownException =
        row.reasonShown ? *row.reasonShown : row.shown.substr(0, row.shown.find("\\x00"));
    EXPECT_TRUE(holds(text.err, std::string(texts::kReason) + shownException + '\n')) << text.err;

    const auto asJson = check({"--json"});
    EXPECT_EQ(asJson.exitStatus, 2);
    EXPECT_FALSE(obeyable(asJson.err)) << asJson.err;
    const json failure = field(jsonOf(asJson), "failure");
    EXPECT_EQ(textOf(failure, "kind"), "exception");
    EXPECT_EQ(textOf(failure, "reason"), row.exceptional);
}

INSTANTIATE_TEST_SUITE_P(Controls, LibrarysText, ::testing::ValuesIn(libraryTextRows()),
                         harnox::testing::RowName());

TEST(HarnoxCheck, InProcessCallsTheLibraryInThisProcess) {
    // As before isolation: what the library prints lands in the output unmarked, and a library
    // that exits takes harnox-check with it.
    const auto prints = runCheck({"--in-process", "--library", faultLibrary("prints")});
    EXPECT_EQ(prints.exitStatus, 0);
    EXPECT_TRUE(holds(prints.out, "LetData: first store")) << prints.out;
    EXPECT_FALSE(holds(prints.err, texts::kLibraryOutput)) << prints.err;

    // With --json, standard output is the JSON alone: the library's lines go to standard error.
    const auto printsJson =
        runCheck({"--in-process", "--json", "--library", faultLibrary("prints")});
    EXPECT_EQ(printsJson.exitStatus, 0);
    EXPECT_EQ(integerOf(jsonOf(printsJson), "indices_run"), 5000001) << printsJson.out;
    for (const std::string_view line : {"LetData: first store\n", "LetData: a word on stderr\n"}) {
        EXPECT_TRUE(holds(printsJson.err, line)) << printsJson.err;
    }

    const auto exits =
        runCheck({"--in-process", "--json", "--library", faultLibrary("exits_in_letdata")});
    EXPECT_EQ(exits.exitStatus, 0);
    EXPECT_TRUE(exits.out.empty()) << exits.out;

    const auto keeping = runCheck({"--in-process", "--json", "--size", "1000", "--library",
                                   faultLibrary("keeps_every_byte")});
    EXPECT_EQ(keeping.exitStatus, 0);
    EXPECT_EQ(integerOf(jsonOf(keeping), "indices_run"), 1001);
}

// A line feed or a carriage return in a library's name is shown escaped, as other controls are,
// wherever the name is on a line: a name cannot break a one-line message or a row of the table in
// two. The JSON keeps the name exactly.
TEST(HarnoxCheck, LineBreakInALibrarysNameIsShownEscaped) {
    namespace fs = std::filesystem;
    TemporaryFolder folder;
    const fs::path broken = folder.path() / "line\nfeed\rreturn";
    fs::create_directory(broken);
    const std::string crashing = (broken / "libKIBRANDO.so").string();
    fs::copy_file(faultLibrary("crashes_in_letdata"), crashing);
    const std::string missing = (broken / "missing.so").string();
    const std::vector<std::string> libraries{"--tests", "run",       "--library",
                                             crashing,  "--library", missing};

    const auto finished = runCheck(libraries);
    EXPECT_EQ(finished.exitStatus, 3);
    const std::string shown = "line\\x0afeed\\x0dreturn";
    for (const std::string& said : {finished.out, finished.err}) {
        EXPECT_EQ(occurrences(said, "feed"), occurrences(said, shown)) << said;
    }
    // Each checking line, the loader's message and its reason, and each row of the table.
    EXPECT_EQ(occurrences(finished.err, shown), 6u) << finished.err;
    for (const std::string& line : splitLines(finished.out + finished.err)) {
        EXPECT_FALSE(line.starts_with("feed") || line.starts_with("return")) << line;
    }

    // The edge probe's line of the loader's reason, which quotes the name, stays one line too.
    const auto edges = runCheck({"--edges", "--library", missing});
    EXPECT_EQ(edges.exitStatus, 2);
    EXPECT_EQ(occurrences(edges.out, shown), 2u) << edges.out;
    EXPECT_FALSE(holds(edges.err, texts::filled(texts::kLibraryLinesOnChannel, {"1"})))
        << edges.err;

    const json summaries = jsonOf(runCheck(std::vector<std::string>{"--json"} + libraries));
    ASSERT_TRUE(summaries.is_array()) << summaries;
    EXPECT_EQ(textOf(summaries.at(0), "library"), crashing);
    EXPECT_EQ(textOf(summaries.at(1), "library"), missing);
}

struct LoadFailureRow {
    std::string name;
    std::string library;  // "DANGLING" for a dangling symbolic link the test makes
    std::string reason;
};

class LoadFailure : public ::testing::TestWithParam<LoadFailureRow> {};

TEST_P(LoadFailure, NamesThePathGivenAndTheLoadersReason) {
    const LoadFailureRow& row = GetParam();
    SCOPED_TRACE(row.name);
    TemporaryFolder folder;
    std::string library = row.library;
    if (library == "DANGLING") {
        library = folder.filePath("libKIBRANDO.so");
        std::filesystem::create_symlink(folder.filePath("gone.so"), library);
    }
    const auto finished = runCheck({"--json", "--library", library});
    EXPECT_EQ(finished.exitStatus, 2);
    EXPECT_TRUE(holds(finished.err, boxWithReason(filled(texts::kLibraryNotLoaded, {library}), {})))
        << finished.err;
    EXPECT_TRUE(holds(finished.err, row.reason)) << finished.err;
    const json summary = jsonOf(finished);
    EXPECT_EQ(textOf(summary, "library"), library);
    EXPECT_EQ(textOf(summary, "outcome"), "library_failed");
    // As scripts have always read it: the keys in order, and no time written as 0, not 0.0; a time
    // per index that was never measured is null.
    EXPECT_TRUE(holds(finished.out, "\"elapsed_seconds\":0,"));
    EXPECT_TRUE(holds(finished.out,
                      "\"max_nanoseconds_per_index\":null,\"min_nanoseconds_per_index\":null,"
                      "\"nanoseconds_per_index\":null,\"outcome\":\"library_failed\","))
        << finished.out;
    const json failure = field(summary, "failure");
    EXPECT_EQ(textOf(failure, "kind"), "library_not_loaded");
    EXPECT_EQ(textOf(failure, "file"), library);
    EXPECT_TRUE(holds(textOf(failure, "reason"), row.reason)) << textOf(failure, "reason");
}

// A folder beside one that does hold a library, so that only the given path can be meant.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadFailure,
    ::testing::Values(
        LoadFailureRow{"missing file", HARNOX_FAULT_DIR "/keeps_every_byte/libMISSING.so",
                       HARNOX_FAULT_DIR "/keeps_every_byte/libMISSING.so: cannot open shared "
                                        "object file: No such file or directory"},
        LoadFailureRow{"relative missing file", "libMISSING.so",
                       "./libMISSING.so: cannot open shared object file"},
        LoadFailureRow{"dangling symbolic link", "DANGLING", "cannot open shared object file"}),
    harnox::testing::RowName());

// A file that is neither ELF nor PE, such as a text file, is not handed to the loader, whose words
// for it ("file too short", "invalid ELF header") would not say what it is: it is said to be
// neither, in the run and in this process alike.
TEST(HarnoxCheck, FileThatIsNeitherElfNorPeIsSaidToBeSo) {
    const std::string library = faultLibrary("not_a_library");
    const std::string said =
        boxWithReason(filled(texts::kLibraryCannotLoad, {library}), texts::kKindNeitherElfNorPe);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--in-process"}}) {
        const auto text = runCheck(options + std::vector<std::string>{"--library", library});
        EXPECT_EQ(text.exitStatus, 2);
        EXPECT_TRUE(holds(text.err, said + '\n')) << text.err;

        const auto asJson =
            runCheck(options + std::vector<std::string>{"--json", "--library", library});
        EXPECT_EQ(asJson.exitStatus, 2);
        const json failure = field(jsonOf(asJson), "failure");
        EXPECT_EQ(textOf(failure, "kind"), "library_not_loaded");
        EXPECT_EQ(textOf(failure, "reason"), texts::kKindNeitherElfNorPe);
    }
}

TEST(HarnoxCheck, PathThatIsNotUtf8IsLoadedAsGiven) {
    TemporaryFolder folder;
    // The shell makes the name's bytes, 0xFF 0xFE, which no UTF-8 text holds.
    const auto finished = runCheckFromShell(
        "name=\"$1/$(printf '\\377\\376').so\"; cp \"$2\" \"$name\" && "
        "\"$0\" --json --size 1000 --library \"$name\"; status=$?; rm -f \"$name\"; exit $status",
        {folder.path().string(), faultLibrary("keeps_every_byte")});
    EXPECT_EQ(finished.exitStatus, 0);
    const json summary = jsonOf(finished);
    EXPECT_EQ(integerOf(summary, "indices_run"), 1001);
    // The text cannot hold the name; the bytes beside it do, exactly.
    EXPECT_TRUE(textOf(summary, "library").ends_with("/\uFFFD\uFFFD.so")) << finished.out;
    EXPECT_EQ(textOf(summary, "library_bytes"), hex(folder.path().string() + "/\xFF\xFE.so"));
}

struct WriteFailureRow {
    std::string name;
    std::string redirection;
    std::string options;
    std::string reason;
};

class FailedWriteToStandardOutput : public ::testing::TestWithParam<WriteFailureRow> {};

TEST_P(FailedWriteToStandardOutput, IsAnError) {
    const WriteFailureRow& row = GetParam();
    SCOPED_TRACE(row.name);
    const auto finished = runCheckFromShell(
        "exec \"$0\" --size 1000 --library \"$1\" " + row.options + " " + row.redirection,
        {faultLibrary("keeps_every_byte")});
    EXPECT_EQ(finished.exitStatus, 74);
    EXPECT_TRUE(holds(finished.err,
                      std::string(texts::kStdoutFailed) + std::string(texts::kReason) + row.reason))
        << finished.err;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FailedWriteToStandardOutput,
    ::testing::Values(
        WriteFailureRow{"full device, log", ">/dev/full", "", "No space left on device"},
        WriteFailureRow{"full device, json", ">/dev/full", "--json", "No space left on device"},
        WriteFailureRow{"full device, help", ">/dev/full", "--help", "No space left on device"},
        WriteFailureRow{"closed, log", ">&-", "", "Bad file descriptor"},
        WriteFailureRow{"closed, json", ">&-", "--json", "Bad file descriptor"},
        WriteFailureRow{"closed, in process", ">&-", "--in-process", "Bad file descriptor"}),
    harnox::testing::RowName());

// The children of a running process, as /proc lists them for each of its threads.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream list(task.path() / "children");
        for (pid_t child = 0; list >> child;) children.push_back(child);
    }
    return children;
}

// A reader that goes away, as `harnox-check | head -1` leaves it, ends the check at once: the
// library hangs at index 4242, early in the run, with 30 seconds allowed, and the test closes
// harnox-check's standard output once its first line has come. harnox-check must end with 74
// and the reason within a few seconds, its child and the child's group ended before it exits.
TEST(HarnoxCheck, ReaderThatGoesAwayEndsTheCheckAtOnce) {
    int out[2];
    int err[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> texts{HARNOX_CHECK, "--timeout", "30", "--library",
                                   faultLibrary("hangs_in_getdata")};
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t check = -1;
    const int spawned = posix_spawn(&check, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    ASSERT_EQ(spawned, 0);

    std::string firstLine;
    for (char byte = 0; firstLine.find('\n') == std::string::npos;) {
        if (read(out[0], &byte, 1) != 1) break;
        firstLine += byte;
    }
    // The run is under way in harnox-check's child.
    const std::vector<pid_t> children = childrenOf(check);
    close(out[0]);
    const auto closedAt = std::chrono::steady_clock::now();

    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(check, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - closedAt < std::chrono::seconds(20)) {
        usleep(20000);
    }
    const auto took = std::chrono::steady_clock::now() - closedAt;
    if (ended == 0) {
        kill(check, SIGKILL);
        waitpid(check, &status, 0);
    }
    std::string said;
    std::array<char, 4096> buffer;
    for (ssize_t count = 0; (count = read(err[0], buffer.data(), buffer.size())) > 0;)
        said.append(buffer.data(), static_cast<size_t>(count));
    close(err[0]);

    EXPECT_FALSE(firstLine.empty());
    ASSERT_EQ(ended, check) << said;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 74) << status << '\n' << said;
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(holds(said, std::string(texts::kStdoutFailed) + std::string(texts::kReason) +
                                std::strerror(EPIPE)))
        << said;
    ASSERT_FALSE(children.empty());
    for (const pid_t child : children) {
        // Neither the child nor anything in its group is left, not even unreaped.
        EXPECT_TRUE(kill(child, 0) != 0 && errno == ESRCH) << child;
        EXPECT_TRUE(kill(-child, 0) != 0 && errno == ESRCH) << child;
    }
}

// A run that ended abnormally is timed to its end, and has no time per index: the JSON says null
// there, not 0, and the text leaves the figure out as for any run without one.
TEST(HarnoxCheck, AbnormalEndGivesTheTimeToTheEndAndNoTimePerIndex) {
    const std::vector<std::string> hanging{
        "--timeout", "1", "--tests", "run", "--library", faultLibrary("hangs_in_getdata")};
    const auto text = runCheck(hanging);
    EXPECT_EQ(text.exitStatus, 3);
    const std::string summary =
        textPattern(texts::kSummary, {"0", "0", "4242", "([0-9]+\\.[0-9]{3})"});
    std::smatch found;
    // The line ends at the time: no time per index follows it.
    ASSERT_TRUE(std::regex_search(text.err, found, std::regex(summary + "\n"))) << text.err;
    EXPECT_GE(std::stod(found[1].str()), 1.0) << text.err;

    const json summaryJson = jsonOf(runCheck(std::vector<std::string>{"--json"} + hanging));
    EXPECT_GE(field(summaryJson, "elapsed_seconds").get<double>(), 1.0) << summaryJson;
    for (const char* key :
         {"nanoseconds_per_index", "min_nanoseconds_per_index", "max_nanoseconds_per_index"}) {
        EXPECT_EQ(field(summaryJson, key), json(nullptr)) << key;
    }
    EXPECT_EQ(field(summaryJson["tests"][0], "nanoseconds_per_index"),
              json({{"median", nullptr}, {"minimum", nullptr}, {"maximum", nullptr}}))
        << summaryJson;

    // Several runs: the ones that went through are timed, and the one that ended is timed to its
    // end beside them.
    const json exiting = jsonOf(runCheck({"--json", "--repeat", "2", "--library",
                                          faultLibrary("refuses_all_then_crashes_in_second_run")}));
    EXPECT_GT(field(exiting, "elapsed_seconds").get<double>(), 0.0) << exiting;
    EXPECT_GT(field(exiting, "nanoseconds_per_index").get<double>(), 0.0) << exiting;
}

TEST(HarnoxCheck, TimeoutSparesALibraryThatKeepsMoving) {
    // Half a billion indices take longer than the limit, but no one call does.
    const auto started = std::chrono::steady_clock::now();
    const auto moving = runCheck({"--json", "--timeout", "1", "--size", "100000000", "--repeat",
                                  "5", "--library", faultLibrary("keeps_every_byte")});
    EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1))
        << "the runs outlasted the limit";
    EXPECT_EQ(moving.exitStatus, 0);
    EXPECT_EQ(field(jsonOf(moving), "failure"), json(nullptr)) << moving.out;
}

TEST(HarnoxCheck, RepeatRunsOnOneLibraryAndCountsFailuresOverAllRuns) {
    const auto refused =
        runCheck({"--json", "--repeat", "3", "--library", faultLibrary("refuse_one")});
    EXPECT_EQ(refused.exitStatus, 1);
    const json summary = jsonOf(refused);
    EXPECT_EQ(integerOf(summary, "runs"), 3);
    EXPECT_EQ(integerOf(summary, "repeat"), 3);
    EXPECT_EQ(integerOf(summary, "refused_stores"), 3);
    EXPECT_EQ(integerOf(summary, "indices_run"), 3 * (int64_t{5000000} + 1));
    const auto figure = [&](const char* key) {
        const json value = field(summary, key);
        return value.is_number() ? value.get<double>() : -1.0;
    };
    const double minimum = figure("min_nanoseconds_per_index");
    const double median = figure("nanoseconds_per_index");
    const double maximum = figure("max_nanoseconds_per_index");
    EXPECT_GT(minimum, 0.0);
    EXPECT_TRUE(minimum <= median && median <= maximum)
        << minimum << " <= " << median << " <= " << maximum;

    // The unseeded sequence runs on from one run to the next, as in the window: the byte
    // refused at index 2,500,000 is that run's own.
    const auto text = runCheck({"--repeat", "2", "--library", faultLibrary("refuse_one")});
    for (const int32_t index : {2500000, 5000001 + 2500000}) {
        EXPECT_TRUE(someLineMatches(
            text.err, failureReportLine(texts::kStoreRefused, 2500000, byteAtIndex(index))))
            << index << '\n'
            << text.err;
    }
    const std::string time = "[0-9.]+";
    EXPECT_TRUE(
        someLineMatches(text.err, ".*" + regexEscaped(texts::kListSeparator) +
                                      textPattern(texts::kPerIndexRange, {time, time, time, "2"})))
        << text.err;
    EXPECT_EQ(occurrences(text.out, texts::kStarted), 2u);
}

struct SeveralRow {
    std::string name;
    std::vector<std::string> faults;
    std::vector<std::string_view> verdicts;
    int exitStatus;
};

std::vector<SeveralRow> severalRows() {
    const std::string_view passed = texts::kPassed;
    const std::string_view faults = texts::kVerdictFaults;
    const std::string_view unusable = texts::kVerdictUnusable;
    const std::string_view abnormalEnd = texts::kVerdictAbnormalEnd;
    return {
        {"all pass", {"keeps_every_byte", "reserve_returns_minus_one"}, {passed, passed}, 0},
        {"one with faults", {"keeps_every_byte", "corrupt_one"}, {passed, faults}, 1},
        {"one unusable",
         {"no_getdata", "corrupt_one", "keeps_every_byte"},
         {unusable, faults, passed},
         2},
        {"one crashes, the next still runs",
         {"crashes_in_letdata", "keeps_every_byte"},
         {abnormalEnd, passed},
         3},
    };
}

// The words of a line, between runs of spaces.
std::vector<std::string> cellsOf(const std::string& line) {
    std::vector<std::string> cells;
    std::size_t start = line.find_first_not_of(' ');
    while (start != std::string::npos) {
        const std::size_t end = line.find(' ', start);
        cells.push_back(line.substr(start, end == std::string::npos ? end : end - start));
        start = line.find_first_not_of(' ', end);
    }
    return cells;
}

class SeveralLibraries : public ::testing::TestWithParam<SeveralRow> {};

TEST_P(SeveralLibraries, GiveOneRowEachAndTheWorstStatus) {
    const SeveralRow& row = GetParam();
    SCOPED_TRACE(row.name);
    std::vector<std::string> arguments;
    for (const auto& fault : row.faults)
        arguments = arguments + std::vector<std::string>{"--library", faultLibrary(fault)};

    const auto table = runCheck(arguments);
    EXPECT_EQ(table.exitStatus, row.exitStatus);
    const std::vector<std::string> lines = splitLines(table.err);
    const auto header = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with(std::string(texts::kLibraryHead) + ' ') &&
               holds(line, texts::kRatioHead);
    });
    ASSERT_NE(header, lines.end()) << table.err;
    // One row each, in the order given; the table's columns are checkreport_test's.
    ASSERT_GT(lines.end() - header, static_cast<std::ptrdiff_t>(row.faults.size())) << table.err;
    for (std::size_t at = 0; at < row.faults.size(); ++at) {
        const std::string& line = *(header + 1 + static_cast<std::ptrdiff_t>(at));
        EXPECT_TRUE(line.starts_with(faultLibrary(row.faults[at]) + ' ')) << line;
        const std::vector<std::string> cells = cellsOf(line);
        EXPECT_EQ(cells.size() > 1 ? cells[1] : std::string(), row.verdicts[at]) << line;
    }

    const auto asJson = runCheck(arguments + std::vector<std::string>{"--json"});
    EXPECT_EQ(asJson.exitStatus, row.exitStatus);
    const json summaries = jsonOf(asJson);
    ASSERT_TRUE(summaries.is_array()) << asJson.out;
    ASSERT_EQ(summaries.size(), row.faults.size());
    const std::vector<std::string_view> verdictByStatus{
        texts::kPassed, texts::kVerdictFaults, texts::kVerdictUnusable, texts::kVerdictAbnormalEnd};
    for (std::size_t at = 0; at < row.faults.size(); ++at) {
        const json& summary = summaries[at];
        EXPECT_EQ(textOf(summary, "library"), faultLibrary(row.faults[at]));
        const auto status = integerOf(summary, "exit_status");
        EXPECT_EQ(std::find(verdictByStatus.begin(), verdictByStatus.end(), row.verdicts[at]) -
                      verdictByStatus.begin(),
                  status);
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, SeveralLibraries, ::testing::ValuesIn(severalRows()),
                         harnox::testing::RowName());

using CaseVerdicts = std::map<std::string, std::string>;

const std::vector<std::string>& allEdgeCases() {
    static const std::vector<std::string> cases{"letdata-before-charalocc",
                                                "getdata-before-charalocc",
                                                "charalocc-0",
                                                "charalocc-minus-1",
                                                "index-minus-1",
                                                "letdata-size",
                                                "getdata-size",
                                                "index-size-plus-1",
                                                "index-int32-max",
                                                "value-minus-1",
                                                "value-256",
                                                "second-charalocc-old-top-index",
                                                "free-then-letdata"};
    return cases;
}

// Every case but those named is passed.
CaseVerdicts passedBut(const CaseVerdicts& others) {
    CaseVerdicts verdicts;
    for (const auto& edgeCase : allEdgeCases()) {
        const auto other = others.find(edgeCase);
        verdicts[edgeCase] = other != others.end() ? other->second : "passed";
    }
    return verdicts;
}

struct EdgesRow {
    std::string name;
    std::string library;
    int exitStatus;
    CaseVerdicts verdicts;
};

std::vector<EdgesRow> edgesRows() {
    std::vector<EdgesRow> rows{{"our library", HARNOX_OUR_LIBRARY, 0, passedBut({})}};
    // Their faults lie at indices no edge case reaches, or in the run's reservation only.
    for (const char* fault :
         {"keeps_every_byte", "no_reserve", "refuse_all", "refuse_one", "corrupt_one",
          "reserve_returns_minus_one", "exits_in_letdata", "crashes_in_letdata",
          "refuses_then_crashes", "aborts_in_getdata", "hangs_in_getdata", "prints"}) {
        rows.push_back({fault, faultLibrary(fault), 0, passedBut({})});
    }
    const std::string touched = "touched_memory_outside_its_block";
    rows.push_back({"unchecked_index", faultLibrary("unchecked_index"), 1,
                    passedBut({{"index-minus-1", touched},
                               {"index-size-plus-1", touched},
                               {"index-int32-max", "crashed"},
                               {"second-charalocc-old-top-index", touched}})});
    // It reserves exactly the size asked for, so the top index is one byte past its block.
    rows.push_back({"one_byte_overflow", faultLibrary("one_byte_overflow"), 1,
                    passedBut({{"letdata-size", touched}, {"getdata-size", touched}})});
    rows.push_back({"hangs_on_negative_index", faultLibrary("hangs_on_negative_index"), 1,
                    passedBut({{"index-minus-1", "hung"}})});
    CaseVerdicts throwing;
    CaseVerdicts noGetData;
    CaseVerdicts allCrashed;
    for (const auto& edgeCase : allEdgeCases()) {
        if (!holds(edgeCase, "before-charalocc")) throwing[edgeCase] = "crashed";
        // Only the cases that call GetData miss it.
        if (edgeCase != "letdata-before-charalocc" && edgeCase != "letdata-size")
            noGetData[edgeCase] = "not_checked";
        allCrashed[edgeCase] = "crashed";
    }
    rows.push_back({"throwing", faultLibrary("throwing"), 1, passedBut(throwing)});
    rows.push_back({"aborts_while_loading", faultLibrary("aborts_while_loading"), 1, allCrashed});
    rows.push_back({"no_getdata", faultLibrary("no_getdata"), 2, passedBut(noGetData)});
    rows.push_back({"not_a_library", faultLibrary("not_a_library"), 2, {}});
    rows.push_back({"missing file", faultLibrary("empty"), 2, {}});
    return rows;
}

constexpr const char* kNoElectricFenceUnderAsan =
    "electric-fence cannot be preloaded into a program built with AddressSanitizer, and there "
    "the fault libraries' touches outside their blocks are its findings";

class Edges : public ::testing::TestWithParam<EdgesRow> {};

TEST_P(Edges, GiveEachCaseItsVerdict) {
    if (harnox::testing::kAddressSanitizer) GTEST_SKIP() << kNoElectricFenceUnderAsan;
    const EdgesRow& row = GetParam();
    SCOPED_TRACE(row.name);
    const auto finished =
        runCheck({"--edges", "--json", "--timeout", "1", "--library", row.library});
    EXPECT_EQ(finished.exitStatus, row.exitStatus);
    const json probe = jsonOf(finished);
    EXPECT_EQ(textOf(probe, "library"), row.library);
    EXPECT_EQ(integerOf(probe, "exit_status"), row.exitStatus);
    EXPECT_EQ(field(probe, "memory_checked"), json(true));
    CaseVerdicts found;
    const json cases = field(probe, "cases");
    for (const json& edgeCase : cases.is_array() ? cases : json::array()) {
        found[textOf(edgeCase, "case")] = textOf(edgeCase, "verdict");
        EXPECT_FALSE(textOf(edgeCase, "result").empty()) << edgeCase.dump();
    }
    EXPECT_EQ(found, row.verdicts);
    if (row.verdicts.empty()) {
        const json failure = field(probe, "failure");
        EXPECT_EQ(textOf(failure, "kind"), "library_not_loaded");
        EXPECT_FALSE(textOf(failure, "reason").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Libraries, Edges, ::testing::ValuesIn(edgesRows()),
                         harnox::testing::RowName());

TEST(HarnoxCheck, EdgesTableShowsEveryCaseAndSaysWhatFailed) {
    if (harnox::testing::kAddressSanitizer) GTEST_SKIP() << kNoElectricFenceUnderAsan;
    const auto finished = runCheck({"--edges", "--library", faultLibrary("unchecked_index")});
    EXPECT_EQ(finished.exitStatus, 1);
    std::vector<std::string> lines = splitLines(finished.out);
    std::erase(lines, std::string());
    ASSERT_EQ(lines.size(), 1 + allEdgeCases().size()) << finished.out;
    EXPECT_TRUE(lines.front().starts_with(texts::kEdgeCaseHead));
    const auto line = [&](std::string_view title) {
        const auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& each) {
            return each.starts_with(std::string(title) + ' ');
        });
        return found != lines.end() ? *found : std::string();
    };
    // The calls one after another, then, where a guard page caught the library, the last call
    // and how its child ended.
    const auto calls = [](std::initializer_list<std::string_view> each) {
        std::string joined;
        for (const std::string_view call : each) {
            if (!joined.empty()) joined += texts::kListSeparator;
            joined += call;
        }
        return joined;
    };
    const std::string pastTheTop = line(texts::kEdgeIndexSizePlus1);
    EXPECT_TRUE(holds(
        pastTheTop, calls({"LetData(1001, 1) = 3", "GetData(1001) = 1"}) +
                        filled(texts::kEdgeGuarded, {texts::kGuardAbove, "LetData(1001, 1)",
                                                     filled(texts::kEdgeSignalled, {"SIGSEGV"})})))
        << finished.out;
    EXPECT_TRUE(pastTheTop.ends_with(texts::kEdgeTouchedOutside)) << pastTheTop;
    EXPECT_TRUE(harnox::testing::containsMatch(
        line(texts::kEdgeIndexMinus1),
        textPattern(texts::kEdgeGuarded, {regexEscaped(texts::kGuardBelow), ".+", ".+"})))
        << finished.out;
    EXPECT_TRUE(line(texts::kEdgeIndexInt32Max).ends_with(texts::kEdgeCrashed)) << finished.out;
    EXPECT_TRUE(
        holds(line(texts::kEdgeValue256), calls({"LetData(0, 256) = -1", "GetData(0) = 0"})))
        << finished.out;
    EXPECT_TRUE(line(texts::kEdgeValue256).ends_with(texts::kPassed)) << finished.out;
}

TEST(HarnoxCheck, EdgesWithoutElectricFenceSayTheyCouldNotCheckMemory) {
    if (harnox::testing::kAddressSanitizer) GTEST_SKIP() << kNoElectricFenceUnderAsan;
    std::vector<std::string> environment = thisEnvironment();
    harnox::testing::setVariable(environment, "HARNOX_ELECTRIC_FENCE", "");
    ProgramOptions options;
    options.environment = environment;
    options.timeoutMilliseconds = 60000;
    const auto finished = harnox::testing::runProgram(
        HARNOX_CHECK, {"--edges", "--library", faultLibrary("unchecked_index")}, options);
    EXPECT_FALSE(finished.timedOut);
    EXPECT_TRUE(holds(finished.out, texts::kEdgeNoElectricFence)) << finished.out;
    // Only the crash is left to see.
    EXPECT_EQ(occurrences(finished.out, texts::kEdgeCrashed), 1u);
    EXPECT_EQ(occurrences(finished.out, texts::kEdgeTouchedOutside), 0u);
    EXPECT_EQ(occurrences(finished.out, texts::kEdgeHung), 0u);
    EXPECT_EQ(finished.exitStatus, 1);
}

}  // namespace
