// SPDX-License-Identifier: MIT
// The child-process layer on its own: how output is bounded, and how each way a child can end
// is told, with children that do each thing themselves.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "childprocess.h"
#include "lineassembler.h"

namespace check {
namespace {

// A row of the assembler's table: the pieces fed in order, the most bytes kept of one line, the
// most bytes taken over all lines, and each line expected as its kept text with the count of bytes
// left out. For example, with a limit of 4, "xx" followed by two three-byte characters keeps "xx"
// and omits 6, since "xx" plus a whole character would take 5.
struct AssemblyCase {
    const char* name;
    std::vector<std::string> feeds;
    size_t lineLimit;
    uint64_t totalLimit;
    std::vector<std::pair<std::string, uint64_t>> lines;  // kept, omitted
};

// Named in ctest's list by its row, not by its bytes.
void PrintTo(const AssemblyCase& given, std::ostream* out) {
    *out << given.name;
}

class LineAssemblerTest : public ::testing::TestWithParam<AssemblyCase> {};

// Feeds the pieces one by one, so lines split across feeds are joined, then calls finish, which
// passes on a last line that has no newline. Each kept text is copied into a string of its own
// before it is compared.
TEST_P(LineAssemblerTest, PassesOnWholeBoundedLines) {
    const auto& given = GetParam();
    LineAssembler assembler(given.lineLimit, given.totalLimit);
    std::vector<std::pair<std::string, uint64_t>> lines;
    const auto collect = [&](const BoundedLine& line) {
        lines.emplace_back(std::string(line.kept), line.omittedBytes);
    };
    for (const auto& bytes : given.feeds) assembler.feed(bytes, collect);
    assembler.finish(collect);
    EXPECT_EQ(lines, given.lines);
}

// Every bit set, the largest uint64_t, so no row that uses it reaches a total.
const uint64_t kNoTotal = ~uint64_t{0};
// "あ" is three bytes in UTF-8: E3 81 82.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineAssemblerTest,
    ::testing::Values(
        AssemblyCase{"LinesAsWritten", {"one\ntwo\n"}, 10, kNoTotal, {{"one", 0}, {"two", 0}}},
        AssemblyCase{
            "ALineInPieces", {"o", "ne", "\nt", "wo\n"}, 10, kNoTotal, {{"one", 0}, {"two", 0}}},
        AssemblyCase{"EmptyLinesKept", {"\n\n"}, 10, kNoTotal, {{"", 0}, {"", 0}}},
        AssemblyCase{
            "LastLineWithoutNewline", {"one\ntw", "o"}, 10, kNoTotal, {{"one", 0}, {"two", 0}}},
        AssemblyCase{"LongLineCutAndCounted",
                     {"0123456789abcdef\nok\n"},
                     10,
                     kNoTotal,
                     {{"0123456789", 6}, {"ok", 0}}},
        AssemblyCase{"LongLineInPiecesCountedWhole",
                     {"01234567", "89abc", "def"},
                     10,
                     kNoTotal,
                     {{"0123456789", 6}}},
        AssemblyCase{
            "CutNeverSplitsACharacter", {"xx\xE3\x81\x82\xE3\x81\x82\n"}, 4, kNoTotal, {{"xx", 6}}},
        AssemblyCase{"WholeCharacterAtTheLimitKept",
                     {"x\xE3\x81\x82yz\n"},
                     4,
                     kNoTotal,
                     {{"x\xE3\x81\x82", 2}}},
        AssemblyCase{"UncutLineKeptAsItIs", {"ab\xE3\x81\n"}, 10, kNoTotal, {{"ab\xE3\x81", 0}}},
        AssemblyCase{"BeyondTheTotalCountedOnce",
                     {"aaa\nbbb\n", "ccc\nddd"},
                     10,
                     8,
                     {{"aaa", 0}, {"bbb", 0}, {"", 7}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A child that does one thing, and how its end is told.
struct EndCase {
    // body runs in the child and is given the descriptor of its one channel; signalOrStatus is
    // compared only for the kinds it names.
    const char* name;
    void (*body)(int channelFd);
    int32_t timeoutSeconds;
    ChildEndKind kind;
    int signalOrStatus;  // the signal for Signal and Stopped, the status for Exited
};

void PrintTo(const EndCase& given, std::ostream* out) {
    *out << given.name;
}

class ChildEndTest : public ::testing::TestWithParam<EndCase> {};

// The channel's handler gathers what the child said, and returns true only on the line "done\n",
// the last word that the Finished rows wait for. Output sent to libraryOutput is dropped.
// processesEnded must be 1 only when a copy of the child reported, and 0 otherwise.
TEST_P(ChildEndTest, SaysHowTheChildEnded) {
    const auto& given = GetParam();
    ChildSpec spec;
    spec.body = [&given](const std::vector<int>& fds) { given.body(fds[0]); };
    std::string said;
    spec.channels = {{-1,
                      [&said](std::string_view line) {
                          said += line;
                          return line == "done\n";
                      },
                      true}};
    spec.libraryOutput = [](const BoundedLine&) {};
    spec.timeoutSeconds = given.timeoutSeconds;
    const ChildEnd end = runChild(spec);
    EXPECT_EQ(end.kind, given.kind) << said;
    if (given.kind == ChildEndKind::Signal || given.kind == ChildEndKind::Stopped) {
        EXPECT_EQ(end.signal, given.signalOrStatus);
    }
    if (given.kind == ChildEndKind::Exited) {
        EXPECT_EQ(end.exitStatus, given.signalOrStatus);
    }
    EXPECT_EQ(end.processesEnded, given.kind == ChildEndKind::ForeignReport ? 1 : 0);
}

// A failed write ends the child with status 99, which no row expects, so the row fails instead of
// the child running on silently.
void say(int fd, const char* text) {
    if (write(fd, text, strlen(text)) < 0) _exit(99);
}

// Saying "done\n" is what makes an end Finished: a child that exits with status 0 without it is
// Exited. In BeyondTheTotalCountedOnce, a total of 8 takes "aaa\nbbb\n" with its newlines, and the
// 7 bytes after it come back as one empty line with 7 omitted. Exiting with kChannelLostStatus is
// told as ChannelLost, the same as closing the descriptor.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChildEndTest,
    ::testing::Values(
        EndCase{"Finished", [](int fd) { say(fd, "done\n"); }, 0, ChildEndKind::Finished, 0},
        EndCase{"ExitedBeforeItsLastWord", [](int) { _exit(0); }, 0, ChildEndKind::Exited, 0},
        EndCase{"ExitedWithAStatus", [](int fd) { say(fd, "done\n"), _exit(3); }, 0,
                ChildEndKind::Exited, 3},
        EndCase{"KilledByASignal", [](int) { raise(SIGSEGV); }, 0, ChildEndKind::Signal, SIGSEGV},
        EndCase{"StoppedAndSeenWithoutATimeout", [](int) { raise(SIGTSTP), pause(); }, 0,
                ChildEndKind::Stopped, SIGTSTP},
        EndCase{"MadeNoProgress", [](int) { pause(); }, 1, ChildEndKind::TimedOut, 0},
        EndCase{"ClosedItsChannelAndRanOn", [](int fd) { close(fd), pause(); }, 0,
                ChildEndKind::ChannelLost, 0},
        EndCase{"FoundItsChannelGone", [](int) { _exit(kChannelLostStatus); }, 0,
                ChildEndKind::ChannelLost, 0},
        EndCase{"ACopyReportedInItsName",
                [](int fd) {
                    // Here only the forked copy says "done" while the child itself waits in pause,
                    // so the end is told as ForeignReport.
                    if (fork() == 0) say(fd, "done\n");
                    pause();
                },
                0, ChildEndKind::ForeignReport, 0},
        EndCase{"ReadsNothingFromStandardInput",
                [](int fd) {
                    // A read that returns 0 is end of file. The row passes within its 5 seconds
                    // only if the child's standard input ends at once, instead of blocking until
                    // the timeout.
                    char byte = 0;
                    if (read(STDIN_FILENO, &byte, 1) == 0) say(fd, "done\n");
                },
                5, ChildEndKind::Finished, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The name is the constant's own spelling, also for SIGSTOP, a signal that cannot be caught.
TEST(SignalNameTest, NamesTheSignalAsPeopleKnowIt) {
    EXPECT_EQ(signalName(SIGSEGV), "SIGSEGV");
    EXPECT_EQ(signalName(SIGSTOP), "SIGSTOP");
}

}  // namespace
}  // namespace check
