// SPDX-License-Identifier: MIT
// The child-process layer on its own: how output is bounded, and how each way a child can end
// is told, with children that do each thing themselves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "check/child/childprocess.h"
#include "check/child/lineassembler.h"
#include "check/child/sharedtrace.h"

namespace check {
namespace {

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

void say(int fd, const char* text) {
    if (write(fd, text, strlen(text)) < 0) _exit(99);
}

// A child that does one thing, and how its end is told.
struct EndCase {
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
                    if (fork() == 0) say(fd, "done\n");
                    pause();
                },
                0, ChildEndKind::ForeignReport, 0},
        EndCase{"ReadsNothingFromStandardInput",
                [](int fd) {
                    char byte = 0;
                    if (read(STDIN_FILENO, &byte, 1) == 0) say(fd, "done\n");
                },
                5, ChildEndKind::Finished, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A program handed the library's output by name and its channel on its standard output (as a
// Windows runner under wine is) writes each there, and its own messages on standard error: each
// reaches its own sink, whole, and the output that came after the program's last word is not
// lost.
TEST(LibraryOutputByName, ReachesItsSinkApartFromTheProgramsOwnOutput) {
    int error = 0;
    const auto pipe = NamedPipe::create(error);
    ASSERT_TRUE(pipe) << strerror(error);
    ChildSpec spec;
    spec.program = "/bin/sh";
    spec.arguments = {"-c",
                      "echo 'the program speaks' >&2; echo 'library line 1' > \"$1\"; "
                      "echo done; printf 'library line 2' > \"$1\"",
                      "sh", pipe->path()};
    std::string said;
    spec.channels = {{STDOUT_FILENO,
                      [&said](std::string_view line) {
                          said += line;
                          return line == "done\n";
                      },
                      true}};
    std::vector<std::string> library;
    std::vector<std::string> program;
    spec.libraryOutput = [&](const BoundedLine& line) { library.emplace_back(line.kept); };
    spec.libraryOutputFd = pipe->readFd();
    spec.programOutput = [&](const BoundedLine& line) { program.emplace_back(line.kept); };
    const ChildEnd end = runChild(spec);
    EXPECT_EQ(end.kind, ChildEndKind::Finished) << said;
    EXPECT_EQ(library, (std::vector<std::string>{"library line 1", "library line 2"}));
    EXPECT_EQ(program, (std::vector<std::string>{"the program speaks"}));
}

// A process that was running below this one before the child started, such as the server that
// wine's programs share, is not the library's: it is neither ended nor counted, while what the
// child left is.
TEST(ProcessesBeforeTheChild, AreLeftAloneAndUncounted) {
    const pid_t before = fork();
    ASSERT_NE(before, -1);
    if (before == 0) {
        setsid();
        pause();
        _exit(0);
    }
    ChildSpec spec;
    spec.body = [](const std::vector<int>& fds) {
        if (fork() == 0) {
            setsid();
            pause();
        }
        say(fds[0], "done\n");
        _exit(0);
    };
    spec.channels = {{-1, [](std::string_view line) { return line == "done\n"; }, true}};
    spec.libraryOutput = [](const BoundedLine&) {};
    const ChildEnd end = runChild(spec);
    const bool stillThere = kill(before, 0) == 0;
    kill(before, SIGKILL);
    waitpid(before, nullptr, 0);
    EXPECT_EQ(end.kind, ChildEndKind::Finished);
    EXPECT_EQ(end.processesEnded, 1);
    EXPECT_TRUE(stillThere);
}

// A process the library left that gave itself a name with a newline in it, which /proc shows as
// it is, is found and ended like any other.
TEST(ProcessesLeftByTheLibrary, AreEndedWhateverTheyAreNamed) {
    ChildSpec spec;
    spec.body = [](const std::vector<int>& fds) {
        int named[2];
        if (pipe(named) != 0) _exit(98);
        if (fork() == 0) {
            setsid();
            prctl(PR_SET_NAME, "left\n) Z 1 1");
            say(named[1], "named");
            pause();
        }
        // Done only once the process it left has its name.
        char byte = 0;
        if (read(named[0], &byte, 1) != 1) _exit(97);
        say(fds[0], "done\n");
        _exit(0);
    };
    spec.channels = {{-1, [](std::string_view line) { return line == "done\n"; }, true}};
    spec.libraryOutput = [](const BoundedLine&) {};
    const ChildEnd end = runChild(spec);
    EXPECT_EQ(end.kind, ChildEndKind::Finished);
    EXPECT_EQ(end.processesEnded, 1);
}

// A file that no kernel runs: neither a known executable format nor a script. Made in the
// working folder, the build's, and removed when the tests end.
class UnrunnableFile {
public:
    UnrunnableFile() {
        char name[] = "harnox-unrunnable-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) return;
        const char bytes[] = "\x7fNOT\1\1\1 a program of any kind this kernel knows";
        if (write(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes) &&
            fchmod(fd, 0700) == 0) {
            path_ = (std::filesystem::current_path() / name).string();
        }
        close(fd);
        if (path_.empty()) unlink(name);
    }
    ~UnrunnableFile() {
        if (!path_.empty()) unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string unrunnableProgram() {
    static const UnrunnableFile file;
    return file.path();
}

// A program that could not be started is told from one that started and exited with the
// statuses a shell gives such a failure: only the first is NotStarted, with exec's reason.
struct StartCase {
    const char* name;
    std::string (*program)();
    std::vector<std::string> arguments;
    ChildEndKind kind;
    int errorOrStatus;  // the error number for NotStarted, the status for Exited
};

void PrintTo(const StartCase& given, std::ostream* out) {
    *out << given.name;
}

class ChildStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(ChildStartTest, ToldFromAnEndOfItsOwn) {
    const auto& given = GetParam();
    const std::string program = given.program();
    ASSERT_FALSE(program.empty());
    ChildSpec spec;
    spec.program = program;
    spec.arguments = given.arguments;
    // At a number of its own, as a runner's records are: the start's report must not be moved
    // onto it.
    spec.channels = {{3, [](std::string_view line) { return line == "done\n"; }, true}};
    spec.libraryOutput = [](const BoundedLine&) {};
    const ChildEnd end = runChild(spec);
    EXPECT_EQ(end.kind, given.kind);
    if (given.kind == ChildEndKind::NotStarted) {
        EXPECT_EQ(end.errorNumber, given.errorOrStatus) << strerror(end.errorNumber);
        EXPECT_EQ(startError(program), given.errorOrStatus);
    } else {
        EXPECT_EQ(end.exitStatus, given.errorOrStatus);
        EXPECT_EQ(startError(program), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChildStartTest,
    ::testing::Values(
        StartCase{
            "OfAKindTheKernelCannotRun", unrunnableProgram, {}, ChildEndKind::NotStarted, ENOEXEC},
        StartCase{"NotThere",
                  [] { return std::string("/nonexistent/harnox-runner"); },
                  {},
                  ChildEndKind::NotStarted,
                  ENOENT},
        StartCase{"ExitingWith127Itself",
                  [] { return std::string("/bin/sh"); },
                  {"-c", "exit 127"},
                  ChildEndKind::Exited,
                  127},
        StartCase{"ExitingWith126Itself",
                  [] { return std::string("/bin/sh"); },
                  {"-c", "exit 126"},
                  ChildEndKind::Exited,
                  126},
        StartCase{"SayingItIsDone",
                  [] { return std::string("/bin/sh"); },
                  {"-c", "echo done >&3"},
                  ChildEndKind::Finished,
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

struct EnvironmentCase {
    const char* name;
    std::vector<const char*> base;
    EnvironmentChanges changes;
    std::vector<std::string> expected;
};

void PrintTo(const EnvironmentCase& given, std::ostream* out) {
    *out << given.name;
}

class EnvironmentTest : public ::testing::TestWithParam<EnvironmentCase> {};

// Each name once, a set variable in place of the base's, one left out whatever its value or
// however often it was there, and a pattern that leaves out a family of names but not names that
// merely look alike.
TEST_P(EnvironmentTest, IsTheBaseWithTheChangesMade) {
    const auto& given = GetParam();
    std::vector<const char*> base = given.base;
    base.push_back(nullptr);
    EXPECT_EQ(environmentWith(given.changes, base.data()), given.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EnvironmentTest,
    ::testing::Values(
        EnvironmentCase{"unchanged", {"B=2", "A=1"}, {}, {"A=1", "B=2"}},
        EnvironmentCase{"set_replaces_the_base_value",
                        {"WINEPREFIX=/home/user/.wine", "PATH=/bin"},
                        {{"WINEPREFIX=/cache/harnox/wine64"}, {}},
                        {"PATH=/bin", "WINEPREFIX=/cache/harnox/wine64"}},
        // getenv reads the first; a second one that a later reader might take is dropped.
        EnvironmentCase{"a_name_twice_keeps_the_first",
                        {"WINEPREFIX=/first", "WINEPREFIX=/second"},
                        {},
                        {"WINEPREFIX=/first"}},
        EnvironmentCase{"a_name_twice_and_set_keeps_only_the_set_value",
                        {"WINEPREFIX=/first", "WINEPREFIX=/second"},
                        {{"WINEPREFIX=/ours"}, {}},
                        {"WINEPREFIX=/ours"}},
        EnvironmentCase{"left_out_by_name",
                        {"WINEARCH=win32", "WINEARCHIVE=x", "HOME=/h"},
                        {{}, {"WINEARCH"}},
                        {"HOME=/h", "WINEARCHIVE=x"}},
        EnvironmentCase{"left_out_by_pattern_every_time_it_is_there",
                        {"WINESERVER=/x", "WINEARCH=win32", "WINE=1", "WINEDEBUG=+all",
                         "WINEARCH=win64", "AWINE=kept", "wineprefix=kept", "PATH=/bin"},
                        {{"WINEDEBUG=-all"}, {"WINE*"}},
                        {"AWINE=kept", "PATH=/bin", "WINEDEBUG=-all", "wineprefix=kept"}},
        EnvironmentCase{"a_variable_without_a_value_is_a_name_too",
                        {"WINEPREFIX", "EMPTY="},
                        {{}, {"WINE*"}},
                        {"EMPTY="}}),
    [](const auto& info) { return std::string(info.param.name); });

// What a child of either kind reads of three variables.
constexpr const char* kShownVariables =
    "echo \"out=${HARNOX_TEST_LEFT_OUT-none} replaced=$HARNOX_TEST_REPLACED "
    "kept=$HARNOX_TEST_KEPT\"; echo done >&3";

void showVariables(const std::vector<int>& channelFds) {
    const auto value = [](const char* name) {
        const char* found = std::getenv(name);
        return found != nullptr ? found : "none";
    };
    std::printf("out=%s replaced=%s kept=%s\n", value("HARNOX_TEST_LEFT_OUT"),
                value("HARNOX_TEST_REPLACED"), value("HARNOX_TEST_KEPT"));
    std::fflush(stdout);
    say(channelFds.front(), "done\n");
    _exit(0);
}

class ChildEnvironment : public ::testing::TestWithParam<bool> {};

// A child that the layer starts, a program or a copy of this process, gets the environment built
// from the spec: what it sets, and nothing of what it leaves out.
TEST_P(ChildEnvironment, IsBuiltFromTheSpec) {
    const bool program = GetParam();
    setenv("HARNOX_TEST_LEFT_OUT", "from the parent", 1);
    setenv("HARNOX_TEST_REPLACED", "from the parent", 1);
    setenv("HARNOX_TEST_KEPT", "yes", 1);
    ChildSpec spec;
    if (program) {
        spec.program = "/bin/sh";
        spec.arguments = {"-c", kShownVariables};
    } else {
        spec.body = showVariables;
    }
    spec.environment = {{"HARNOX_TEST_REPLACED=by the spec"}, {"HARNOX_TEST_LEFT*"}};
    spec.channels = {{3, [](std::string_view line) { return line == "done\n"; }, true}};
    std::vector<std::string> said;
    spec.libraryOutput = [&](const BoundedLine& line) { said.emplace_back(line.kept); };
    const ChildEnd end = runChild(spec);
    EXPECT_STREQ(std::getenv("HARNOX_TEST_LEFT_OUT"), "from the parent") << "the parent's own";
    unsetenv("HARNOX_TEST_LEFT_OUT");
    unsetenv("HARNOX_TEST_REPLACED");
    unsetenv("HARNOX_TEST_KEPT");
    EXPECT_EQ(end.kind, ChildEndKind::Finished);
    EXPECT_EQ(said, (std::vector<std::string>{"out=none replaced=by the spec kept=yes"}));
}

INSTANTIATE_TEST_SUITE_P(Ways, ChildEnvironment, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Program" : "Copy"; });

// A pipe whose writing end this process holds without close-on-exec, as a descriptor it inherited
// from whoever started it would be, at a number of 40 or above, where no channel goes.
class InheritablePipe {
public:
    InheritablePipe() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return;
        read_ = ends[0];
        write_ = fcntl(ends[1], F_DUPFD, 40);
        close(ends[1]);
        fcntl(read_, F_SETFL, O_NONBLOCK);
    }
    ~InheritablePipe() {
        close(read_);
        if (write_ >= 0) close(write_);
    }
    int writeFd() const { return write_; }
    // What reached it: its writing end is closed first, so that nothing more can come.
    std::string received() {
        close(write_);
        write_ = -1;
        std::string bytes;
        char buffer[256];
        ssize_t count = 0;
        while ((count = read(read_, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<size_t>(count));
        return bytes;
    }

private:
    int read_ = -1;
    int write_ = -1;
};

class ChildDescriptors : public ::testing::TestWithParam<bool> {};

// A child, a copy or a program, has none of this process's descriptors but its standard three,
// its channels and those it is given: a library that writes to numbers it guesses cannot reach a
// pipe that harnox-check was started with.
TEST_P(ChildDescriptors, AreOnlyThoseItIsGiven) {
    InheritablePipe stray;
    InheritablePipe given;
    ASSERT_GE(stray.writeFd(), 40);
    ASSERT_GE(given.writeFd(), 40);
    ChildSpec spec;
    if (GetParam()) {
        spec.program = "/bin/bash";
        spec.arguments = {"-c", "echo stray >&$1; echo given >&$2; echo done >&3", "bash",
                          std::to_string(stray.writeFd()), std::to_string(given.writeFd())};
    } else {
        spec.body = [strayFd = stray.writeFd(),
                     givenFd = given.writeFd()](const std::vector<int>& fds) {
            if (write(strayFd, "stray\n", 6) < 0) {
            }
            say(givenFd, "given\n");
            say(fds[0], "done\n");
            _exit(0);
        };
    }
    spec.inheritedFds = {given.writeFd()};
    spec.channels = {{3, [](std::string_view line) { return line == "done\n"; }, true}};
    spec.libraryOutput = [](const BoundedLine&) {};
    const ChildEnd end = runChild(spec);
    EXPECT_EQ(end.kind, ChildEndKind::Finished);
    EXPECT_EQ(stray.received(), "");
    EXPECT_EQ(given.received(), "given\n");
}

INSTANTIATE_TEST_SUITE_P(Ways, ChildDescriptors, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Program" : "Copy"; });

// Watches a reader for the test's length, and no longer.
class WatchedReader {
public:
    explicit WatchedReader(int fd) { watchResultsReader(fd); }
    ~WatchedReader() { watchResultsReader(-1); }
    WatchedReader(const WatchedReader&) = delete;
    WatchedReader& operator=(const WatchedReader&) = delete;
};

// Once the reader of the results has gone, a child that runs is ended at once with what it
// started, nothing more of it is passed on, and no other child starts: runChild throws.
TEST(ResultsReader, ThatGoesAwayEndsTheChildAndStartsNoOther) {
    int results[2];
    ASSERT_EQ(pipe2(results, O_CLOEXEC), 0);
    const WatchedReader watched(results[1]);
    ChildSpec spec;
    spec.body = [](const std::vector<int>& fds) {
        const pid_t started = fork();
        if (started == 0) {
            pause();
            _exit(0);
        }
        say(fds[0], ("pid " + std::to_string(started) + "\n").c_str());
        pause();
        _exit(0);
    };
    pid_t child = 0;
    pid_t startedByIt = 0;
    std::vector<std::string> passedOn;
    spec.channels = {{-1,
                      [&](std::string_view line) {
                          passedOn.emplace_back(line);
                          return false;
                      },
                      true}};
    spec.progress = [&] {
        // Known once the child has said who it started.
        if (child == 0 && !passedOn.empty()) {
            startedByIt = std::stoi(passedOn.front().substr(4));
            child = getpgid(startedByIt);
        }
        return uint64_t{0};
    };
    spec.libraryOutput = [](const BoundedLine&) {};
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        close(results[0]);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(runChild(spec), ResultsReaderGone);
    const auto took = std::chrono::steady_clock::now() - start;
    reader.join();
    EXPECT_LT(took, std::chrono::seconds(3));
    ASSERT_GT(child, 0);
    EXPECT_TRUE(kill(child, 0) != 0 && errno == ESRCH);
    EXPECT_TRUE(kill(startedByIt, 0) != 0 && errno == ESRCH);

    bool started = false;
    ChildSpec next;
    next.program = "/bin/sh";
    next.arguments = {"-c", "echo started >&3"};
    next.channels = {{3,
                      [&](std::string_view) {
                          started = true;
                          return true;
                      },
                      true}};
    next.libraryOutput = [](const BoundedLine&) {};
    EXPECT_THROW(runChild(next), ResultsReaderGone);
    EXPECT_FALSE(started);
    close(results[1]);
}

TEST(SignalNameTest, NamesTheSignalAsPeopleKnowIt) {
    EXPECT_EQ(signalName(SIGSEGV), "SIGSEGV");
    EXPECT_EQ(signalName(SIGSTOP), "SIGSTOP");
}

}  // namespace
}  // namespace check

namespace {

// A runner keeps the trace page's descriptor at its number while its channels go onto 3 and up:
// in a process with few files open, the page must still not take one of those numbers.
TEST(SharedTracePage, StaysClearOfTheNumbersAChildsChannelsTake) {
    for (int fd = 3; fd < 16; ++fd) close(fd);
    const check::SharedTrace shared;
    ASSERT_TRUE(shared.valid());
    EXPECT_GE(shared.fd(), 16);
}

}  // namespace
