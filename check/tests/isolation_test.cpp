// SPDX-License-Identifier: MIT
// Runs the real harnox-check against libraries that try to break out of the child process it
// runs them in, and checks that each is caught and reported as what it is, that nothing the
// library started outlives the check, and that harnox-check's memory stays small.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "testing/faultlib/faultlibrary.h"
#include "testing/support/programrun.h"
#include "testing/support/rowname.h"
#include "testing/support/sanitizers.h"
#include "testing/support/temporaryfolder.h"
#include "testing/support/textlines.h"
#include "testing/support/textpattern.h"
#include "texts/fill.h"
#include "texts/texts.h"

extern char** environ;

namespace {

using harnox::testing::eitherText;
using harnox::testing::regexEscaped;
using harnox::testing::TemporaryFolder;
using harnox::testing::textPattern;

// More than harnox-check needs for itself, far less than a library's flood would take.
constexpr long kPeakMemoryLimitKiB = 64 * 1024;

struct Finished {
    int exitStatus = -1;
    std::string out;
    std::string err;
    long peakMemoryKiB = 0;
    int64_t milliseconds = 0;
    off_t stdinConsumed = 0;  // how far anything read into the standard input it was given
};

std::string faultLibrary(const char* fault) {
    return harnox::testing::faultLibrary(fault).string();
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Runs harnox-check with its standard input on a file that holds two lines, its output in
// files, and its peak resident memory as the kernel counted it.
Finished runCheck(const std::vector<std::string>& arguments, const TemporaryFolder& folder) {
    const std::string in = folder.filePath("stdin");
    const std::string out = folder.filePath("stdout");
    const std::string err = folder.filePath("stderr");
    {
        std::ofstream input(in, std::ios::binary);
        if (!(input << "first\nsecond\n")) return {};
    }
    const int stdinFd = open(in.c_str(), O_RDONLY | O_CLOEXEC);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> texts{HARNOX_CHECK};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    Finished finished;
    const auto start = std::chrono::steady_clock::now();
    pid_t child = -1;
    if (posix_spawn(&child, HARNOX_CHECK, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        if (wait4(child, &status, 0, &usage) == child) {
            finished.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            finished.peakMemoryKiB = usage.ru_maxrss;
        }
    }
    finished.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
    posix_spawn_file_actions_destroy(&actions);
    finished.stdinConsumed = lseek(stdinFd, 0, SEEK_CUR);
    close(stdinFd);
    finished.out = readFile(out);
    finished.err = readFile(err);
    return finished;
}

// Every process ID the library wrote to the file that is still running.
std::vector<pid_t> processesStillRunning(const std::string& pidFile) {
    std::vector<pid_t> running;
    std::ifstream file(pidFile);
    for (long pid; file >> pid;) {
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0) running.push_back(pid_t(pid));
    }
    return running;
}

std::string filled(std::string_view text, std::initializer_list<std::string_view> values) {
    return texts::filled(text, values);
}

// A fault library, or a named pipe made in the test's folder in its place.
constexpr const char* kFifo = "fifo";

struct HostileCase {
    const char* name;
    std::string library;
    std::vector<std::string> options;
    int exitStatus;
    std::string kind;            // the JSON's failure kind; empty for none
    std::string message;         // a pattern that standard error must hold
    int64_t processesEnded = 0;  // -1: as many as were still there
};

class HostileLibrary : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileLibrary, IsCaughtAndReported) {
    const HostileCase& row = GetParam();
    TemporaryFolder folder;
    std::string library = row.library;
    if (library == kFifo) {
        library = folder.filePath("libKIBRANDO.so");
        ASSERT_EQ(mkfifo(library.c_str(), 0600), 0);
    }
    const std::string pidFile = folder.filePath("pids");
    setenv("HOSTILE_PID_FILE", pidFile.c_str(), 1);
    std::vector<std::string> arguments = row.options;
    arguments.insert(arguments.end(), {"--library", library});
    const Finished finished = runCheck(arguments, folder);
    unsetenv("HOSTILE_PID_FILE");

    EXPECT_EQ(finished.exitStatus, row.exitStatus) << finished.err;
    EXPECT_TRUE(std::regex_search(finished.err, std::regex(row.message)))
        << finished.err.substr(0, 4000);
    // Whatever happened, the answer comes whole, and nothing the library did kept it waiting.
    if (std::find(arguments.begin(), arguments.end(), "--json") != arguments.end()) {
        const auto summary = nlohmann::json::parse(finished.out, nullptr, false);
        ASSERT_TRUE(summary.is_object()) << finished.out;
        const auto failure = summary.value("failure", nlohmann::json());
        EXPECT_EQ(failure.is_null() ? std::string() : failure.at("kind").get<std::string>(),
                  row.kind);
        if (row.processesEnded >= 0) {
            EXPECT_EQ(summary.value("processes_ended", int64_t{0}), row.processesEnded);
        }
    }
    EXPECT_LT(finished.milliseconds, 60000);
    EXPECT_EQ(finished.stdinConsumed, off_t{0});
    EXPECT_EQ(processesStillRunning(pidFile), std::vector<pid_t>());
    if (!harnox::testing::kAddressSanitizer) {
        EXPECT_LT(finished.peakMemoryKiB, kPeakMemoryLimitKiB) << "KiB";
    }
}

std::vector<HostileCase> hostileCases() {
    using namespace texts;
    const std::vector<std::string> json{"--json"};
    // A line of the library's output that kept nothing of a flood, only how much it left out.
    const std::string floodLine =
        '\n' + regexEscaped(kLibraryOutput) + textPattern(kOutputOmitted, {"\\d+"}) + '\n';
    const std::string stopped = filled(kLibraryStopped, {"SIGSTOP"}) + '\n' + std::string(kPlace) +
                                filled(kPlaceCall, {"LetData", "777"}) + '\n';
    return {
        {"reads standard input", faultLibrary("reads_stdin"), json, 0, "", "", 0},
        {"writes a line of 600 MB", faultLibrary("writes_long_line"), json, 0, "",
         regexEscaped(filled(kOutputOmitted, {"629143600"}) + '\n'), 0},
        {"floods its output while it hangs",
         faultLibrary("floods_and_hangs"),
         {"--json", "--timeout", "2"},
         3,
         "timeout",
         floodLine,
         0},
        {"floods its output while it hangs, every edge case",
         faultLibrary("floods_and_hangs"),
         {"--edges", "--timeout", "1"},
         1,
         "",
         floodLine,
         -1},
        {"leaves two processes running", faultLibrary("leaves_processes"), json, 0, "",
         regexEscaped(filled(kProcessesEnded, {"2"})), 2},
        {"stops itself", faultLibrary("stops_itself"), json, 3, "stopped", regexEscaped(stopped),
         0},
        {"closes every descriptor from 3 up", faultLibrary("closes_descriptors"), json, 3,
         "channel_lost", regexEscaped(kLibraryClosedChannel), 0},
        {"forks, and the copy carries on the run", faultLibrary("forks_and_runs_on"), json, 3,
         "report_from_another_process", textPattern(kForeignReport, {"\\d+"}), -1},
        {"a named pipe given as the library", kFifo, json, 2, "library_not_loaded",
         regexEscaped(std::string(kReason) + filled(kNotARegularFile, {kFileKindFifo})), 0},
        {"a named pipe given as the library, edge cases",
         kFifo,
         {"--edges", "--json"},
         2,
         "library_not_loaded",
         "",
         0},
    };
}

INSTANTIATE_TEST_SUITE_P(Table, HostileLibrary, testing::ValuesIn(hostileCases()),
                         harnox::testing::RowName());

TEST(Isolation, ACopyOfTheChildCannotDoubleTheLog) {
    TemporaryFolder folder;
    const Finished finished = runCheck({"--library", faultLibrary("forks_and_runs_on")}, folder);
    EXPECT_EQ(finished.exitStatus, 3);
    EXPECT_EQ(harnox::testing::occurrences(finished.out, texts::kStarted), 1u) << finished.out;
    EXPECT_LE(harnox::testing::occurrences(finished.out, texts::kFilling), 1u) << finished.out;
}

TEST(Isolation, MergedStreamsKeepEveryLineWhole) {
    using namespace texts;
    // Every line, from either stream, is one of these, whole: a log line, a report, the
    // summary, the retention test's result or a line of the table of tests. A line of one stream
    // cut into by the other is none of them.
    const std::string count = "\\d+";
    const std::string time = "[0-9.]+";
    const std::string separator = regexEscaped(kListSeparator);
    const std::string columns = " +";
    const std::vector<std::string> lineShapes{
        "",
        eitherText({kStarted, kFilling, kDone, kDoneWithFailures}),
        "\\t" + count + regexEscaped(kReserved),
        "\\t" + regexEscaped(kFilled),
        "\\t" + textPattern(kFilledWithFailures, {count, count}),
        textPattern(kFailureReport, {eitherText({kStoreRefused, kMismatch}), count, count, count}),
        textPattern(kSummary, {count, count, count, time}) + separator +
            textPattern(kPerIndex, {time}),
        textPattern(kLabelled, {regexEscaped(kTestRetention),
                                regexEscaped(kPassed) +
                                    textPattern(kBracketed,
                                                {textPattern(kIndicesChecked, {count}) + separator +
                                                 textPattern(kIndicesLeftOut, {count}) + separator +
                                                 textPattern(kPerIndex, {time})})}),
        regexEscaped(kTestHead) + columns + regexEscaped(kVerdictHead) + columns +
            regexEscaped(kFailuresHead) + columns + regexEscaped(kPerIndexHead),
        eitherText({kTestRun, kTestRetention}) + columns + "\\S+" + columns + count + columns +
            textPattern(kNanoseconds, {time}),
    };
    std::string pattern;
    for (const std::string& shape : lineShapes)
        pattern += (pattern.empty() ? "(" : "|(") + shape + ')';
    const std::regex wholeLine(pattern);
    harnox::testing::ProgramOptions options;
    options.timeoutMilliseconds = 60000;
    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE(attempt);
        const auto shell = harnox::testing::runProgram(
            "/bin/sh",
            {"-c", "\"$0\" --library \"$1\" 2>&1", HARNOX_CHECK, faultLibrary("refuse_several")},
            options);
        ASSERT_FALSE(shell.timedOut);
        const std::vector<std::string> lines = harnox::testing::splitLines(shell.out);
        ASSERT_GT(lines.size(), 20u) << shell.out;
        for (const std::string& line : lines) {
            EXPECT_TRUE(std::regex_match(line, wholeLine)) << line;
        }
    }
}

}  // namespace
