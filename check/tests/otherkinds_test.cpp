// SPDX-License-Identifier: MIT
// harnox-test-runner built for every other kind of library, run directly against our library and
// the fault libraries built for that kind: 32-bit Linux, and x86-64 and i686 DLLs under wine. Each
// fault library must fail as its native build fails under the native runner, record for record,
// and a crash must be placed at the same entry and index, by the runner's own report and by the
// trace page that the watcher shares with it. Wine's prefix is made once, before the first case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/calltrace.h"
#include "check/blocktests/testrecords.h"
#include "check/blocktests/testrunner.h"
#include "check/child/childprocess.h"
#include "check/launch/librarykind.h"
#include "check/launch/winelaunch.h"
#include "testing/faultlib/faultlibrary.h"

extern char** environ;

namespace {

using check::LibraryKind;
namespace records = check::records;
namespace fs = std::filesystem;
using Convention = records::Entries::Convention;

constexpr uint32_t kAccessViolation = 0xC0000005;
constexpr int32_t kCrashIndex = 123456;

struct Kind {
    const char* folder;
    LibraryKind kind;
};
constexpr Kind kLinuxI386{"linux-i386", LibraryKind::LinuxI386};
constexpr Kind kWindowsX86_64{"windows-x86_64", LibraryKind::WindowsX86_64};
constexpr Kind kWindowsI686{"windows-i686", LibraryKind::WindowsI686};

// Whether the build made that kind: it does where the kind's compiler was found.
bool built(const Kind& kind) {
    // Appended rather than added up: GCC 12 sees a false overlap in "," + text (-Wrestrict).
    std::string wanted = ",";
    wanted.append(kind.folder).append(",");
    return std::string("," HARNOX_OTHER_KINDS_BUILT ",").find(wanted) != std::string::npos;
}

bool isWindows(const Kind& kind) {
    return kind.kind != LibraryKind::LinuxI386;
}

fs::path kindFolder(const Kind& kind) {
    return fs::path(HARNOX_OTHER_KINDS_DIR) / kind.folder;
}

// The 32-bit program that a runner of the kind is: the runner itself, or wine's 32-bit loader
// that runs it; nothing for a 64-bit kind.
std::optional<fs::path> thirtyTwoBitProgram(const Kind& kind) {
    if (kind.kind == LibraryKind::LinuxI386) return kindFolder(kind) / "harnox-test-runner";
    if (kind.kind == LibraryKind::WindowsI686) {
        std::string error;
        if (const auto launch = check::wine::launchFor(kind.kind, error)) return launch->loader;
    }
    return std::nullopt;
}

// Whether this kernel runs 32-bit programs, found once by starting one: our i386 runner where it
// was built, else wine's 32-bit loader.
bool thirtyTwoBitProgramsRun() {
    static const bool run = [] {
        const auto program = thirtyTwoBitProgram(built(kLinuxI386) ? kLinuxI386 : kWindowsI686);
        const int error = program ? check::startError(program->string()) : 0;
        std::printf("32-bit programs %s here\n", error == 0 ? "run" : std::strerror(error));
        return error == 0;
    }();
    return run;
}

// Where no 32-bit program runs, a row of a 32-bit kind checks only that its program is refused
// for that reason, which harnox-check then reports, and goes no further: true then.
bool refusedHere(const Kind& kind) {
    const auto program = thirtyTwoBitProgram(kind);
    if (!program || thirtyTwoBitProgramsRun()) return false;
    EXPECT_EQ(check::startError(program->string()), ENOEXEC) << *program;
    return true;
}

fs::path libraryOf(const Kind& kind, const std::string& variant) {
    const char* file = isWindows(kind) ? "KIBRANDO.dll" : "libKIBRANDO.so";
    return kindFolder(kind) / variant / file;
}

// What a runner left: its records, what the trace page last held, how it ended, and what it
// wrote to standard error (wine's messages, for a Windows runner).
struct RunnerEnd {
    std::vector<records::Record> records;
    bench::CallTrace::Call traced;
    int status = 0;
    std::string errors;
};

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A folder of its own for one runner's files, in /dev/shm where wine can map the trace page.
class Scratch {
public:
    Scratch() {
        char name[] = "/dev/shm/harnox-kinds-XXXXXX";
        if (mkdtemp(name) == nullptr) throw std::runtime_error(std::strerror(errno));
        folder_ = name;
    }
    ~Scratch() { fs::remove_all(folder_); }
    fs::path operator/(const char* name) const { return folder_ / name; }

private:
    fs::path folder_;
};

class Spawn {
public:
    explicit Spawn(std::vector<std::string> command) : command_(std::move(command)) {
        posix_spawn_file_actions_init(&actions_);
    }
    ~Spawn() { posix_spawn_file_actions_destroy(&actions_); }
    void openAs(int fd, const fs::path& path, int flags) {
        paths_.push_back(path.string());
        posix_spawn_file_actions_addopen(&actions_, fd, paths_.back().c_str(), flags, 0600);
    }
    // The whole environment, in place of this process's own.
    void setEnvironment(std::vector<std::string> environment) {
        environment_ = std::move(environment);
    }
    pid_t start() {
        std::vector<char*> argv;
        for (std::string& word : command_) argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        if (environment_) {
            for (std::string& variable : *environment_) envp.push_back(variable.data());
        } else {
            for (char** variable = environ; *variable != nullptr; ++variable)
                envp.push_back(*variable);
        }
        envp.push_back(nullptr);
        pid_t child = 0;
        if (posix_spawn(&child, argv[0], &actions_, nullptr, argv.data(), envp.data()) != 0)
            return -1;
        return child;
    }
    static int wait(pid_t child) {
        int status = 0;
        while (waitpid(child, &status, 0) == -1 && errno == EINTR) {
        }
        return status;
    }
    int run() {
        const pid_t child = start();
        return child == -1 ? -1 : wait(child);
    }

private:
    std::vector<std::string> command_;
    std::optional<std::vector<std::string>> environment_;
    std::vector<std::string> paths_;
    posix_spawn_file_actions_t actions_;
};

std::optional<check::wine::Launch> sharedLaunch(LibraryKind kind) {
    std::string error;
    return check::wine::launchFor(kind, error);
}

// A runner's files, and how to start it on them.
struct PreparedRunner {
    Scratch scratch;
    fs::path tracePath = scratch / "trace";
    fs::path recordsPath = scratch / "records";
    fs::path errorsPath = scratch / "errors";
    std::optional<Spawn> spawn;
};

bench::CallTrace::Call tracedIn(const fs::path& tracePath) {
    const std::string page = readFile(tracePath);
    bench::CallTrace trace;
    if (page.size() >= sizeof trace)
        std::memcpy(static_cast<void*>(&trace), page.data(), sizeof trace);
    return trace.last();
}

void prepare(PreparedRunner& runner, const Kind& kind, const fs::path& library,
             const std::string& tests, const std::optional<fs::path>& windowsRunner = {}) {
    {
        std::ofstream(runner.tracePath, std::ios::binary)
            << std::string(bench::kTracePageSize, '\0');
    }
    std::vector<std::string> arguments = {"--tests", tests, "--library",     library.string(),
                                          "--seed",  "1",   "--max-reports", "3"};
    if (isWindows(kind)) {
        const auto launch = sharedLaunch(kind.kind);
        if (!launch) throw std::runtime_error("no wine for " + std::string(kind.folder));
        arguments.insert(arguments.end(),
                         {"--trace-file", runner.tracePath.string(), "--library-output",
                          (runner.scratch / "output").string()});
        runner.spawn.emplace(check::wine::commandLine(
            *launch, windowsRunner.value_or(kindFolder(kind) / "harnox-test-runner.exe"),
            arguments));
        runner.spawn->setEnvironment(check::wine::environmentOf(*launch));
        runner.spawn->openAs(STDOUT_FILENO, runner.recordsPath, O_WRONLY | O_CREAT | O_TRUNC);
    } else {
        arguments.insert(arguments.end(), {"--trace-fd", "4"});
        std::vector<std::string> command = {(kindFolder(kind) / "harnox-test-runner").string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        runner.spawn.emplace(command);
        runner.spawn->openAs(check::kRecordFd, runner.recordsPath, O_WRONLY | O_CREAT | O_TRUNC);
        runner.spawn->openAs(4, runner.tracePath, O_RDWR);
    }
    runner.spawn->openAs(STDERR_FILENO, runner.errorsPath, O_WRONLY | O_CREAT | O_TRUNC);
}

RunnerEnd finish(const PreparedRunner& runner, int status) {
    RunnerEnd end;
    end.status = status;
    end.records = records::decodeAll(readFile(runner.recordsPath));
    end.errors = readFile(runner.errorsPath);
    end.traced = tracedIn(runner.tracePath);
    return end;
}

RunnerEnd runRunner(const Kind& kind, const fs::path& library, const std::string& tests) {
    PreparedRunner runner;
    prepare(runner, kind, library, tests);
    return finish(runner, runner.spawn->run());
}

// The native runner on the native build of a fault library, or our own.
RunnerEnd runNative(const std::string& fault, const std::string& tests) {
    const fs::path library =
        fault.empty() ? fs::path(HARNOX_OUR_LIBRARY) : harnox::testing::faultLibrary(fault);
    const Scratch scratch;
    const fs::path recordsPath = scratch / "records";
    Spawn spawn({HARNOX_TEST_RUNNER, "--tests", tests, "--library", library.string(), "--seed", "1",
                 "--max-reports", "3"});
    spawn.openAs(check::kRecordFd, recordsPath, O_WRONLY | O_CREAT | O_TRUNC);
    // What the library writes is not this test's to show.
    spawn.openAs(STDOUT_FILENO, "/dev/null", O_WRONLY);
    spawn.openAs(STDERR_FILENO, "/dev/null", O_WRONLY);
    RunnerEnd end;
    end.status = spawn.run();
    end.records = records::decodeAll(readFile(recordsPath));
    return end;
}

// The records without what differs from one machine to another: the time each test took, and
// the entries record that only a Windows runner sends.
std::vector<records::Record> comparable(std::vector<records::Record> all) {
    std::vector<records::Record> kept;
    for (records::Record& record : all) {
        if (std::holds_alternative<records::Entries>(record)) continue;
        if (auto* result = std::get_if<records::Result>(&record)) result->nanoseconds = 0;
        // Each kind's allocator rounds the free test's figures its own way: what they make of
        // the library is what must agree.
        if (auto* memory = std::get_if<records::Memory>(&record)) {
            const auto verdict = check::freeVerdict(memory->figures);
            // Only the verdict is kept, in the size's place, so that records that agree compare
            // equal.
            memory->figures = {};
            memory->figures.size = static_cast<int32_t>(verdict);
        }
        kept.push_back(std::move(record));
    }
    return kept;
}

std::optional<records::Entries> entriesOf(const RunnerEnd& end) {
    for (const records::Record& record : end.records) {
        if (const auto* entries = std::get_if<records::Entries>(&record)) return *entries;
    }
    return std::nullopt;
}

std::string describe(const std::vector<records::Record>& all) {
    std::string text;
    for (const records::Record& record : all) text += records::encode(record);
    return text;
}

enum class Expect { SameAsNative, CrashInLetData };

struct Case {
    Kind kind;
    // Our library's folder under the kind's ("" for its cdecl or only build), or a fault's.
    std::string variant;
    // The native fault library that fails the same way; "" for our library.
    std::string nativeFault;
    std::string tests;
    Expect expect;
    // For a Windows runner: the convention and the names it must report.
    Convention convention = Convention::Platform;
    std::vector<std::string> names = {"CharAlocc", "LetData", "GetData", "Free"};
};

std::string rowName(const Case& row) {
    std::string name = std::string(row.kind.folder) + "_" +
                       (row.variant.empty() ? std::string("our_library") : row.variant);
    for (char& character : name) {
        if (!std::isalnum(static_cast<unsigned char>(character))) character = '_';
    }
    return name;
}

std::ostream& operator<<(std::ostream& stream, const Case& row) {
    return stream << rowName(row);
}

// Makes wine's prefix before the first case, so that no case's time includes it.
class WinePrefix : public testing::Environment {
public:
    void SetUp() override {
        if (!built(kWindowsX86_64) && !built(kWindowsI686)) return;
        std::string error;
        const auto launch = check::wine::launchFor(LibraryKind::WindowsX86_64, error);
        ASSERT_TRUE(launch) << error;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(check::wine::ensurePrefix(*launch, error)) << error;
        std::printf(
            "wine prefix %s ready in %.1f s\n", launch->prefix.c_str(),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
};
[[maybe_unused]] const auto* const winePrefix = testing::AddGlobalTestEnvironment(new WinePrefix);

class OtherKind : public testing::TestWithParam<Case> {};

TEST_P(OtherKind, FailsAsTheNativeBuildDoes) {
    const Case& row = GetParam();
    const fs::path library = libraryOf(row.kind, row.variant);
    ASSERT_EQ(check::libraryKindOfFile(library).kind, row.kind.kind) << library;
    if (refusedHere(row.kind)) return;
    const RunnerEnd end = runRunner(row.kind, library, row.tests);
    SCOPED_TRACE(describe(end.records) + "standard error: " + end.errors);
    EXPECT_EQ(end.errors.find("Unhandled"), std::string::npos) << "wine's debugger took the fault";

    if (isWindows(row.kind)) {
        const auto entries = entriesOf(end);
        ASSERT_TRUE(entries);
        EXPECT_EQ(entries->convention, row.convention);
        EXPECT_EQ(
            (std::vector{entries->charAlocc, entries->letData, entries->getData, entries->free}),
            row.names);
    } else {
        EXPECT_FALSE(entriesOf(end));
    }

    if (row.expect == Expect::CrashInLetData) {
        EXPECT_EQ(end.traced.entry, bench::Entry::LetData);
        EXPECT_EQ(end.traced.argument, kCrashIndex);
        ASSERT_FALSE(end.records.empty());
        if (isWindows(row.kind)) {
            EXPECT_EQ(end.records.back(),
                      records::Record(records::Crashed{kAccessViolation, "LetData", kCrashIndex}));
        } else {
            ASSERT_TRUE(WIFSIGNALED(end.status)) << end.status;
            EXPECT_EQ(WTERMSIG(end.status), SIGSEGV);
        }
        const RunnerEnd native = runNative(row.nativeFault, row.tests);
        ASSERT_TRUE(WIFSIGNALED(native.status));
        EXPECT_EQ(comparable(end.records).front(), comparable(native.records).front());
        return;
    }
    ASSERT_TRUE(WIFEXITED(end.status)) << end.status;
    EXPECT_EQ(WEXITSTATUS(end.status), 0);
    ASSERT_FALSE(end.records.empty());
    EXPECT_EQ(end.records.back(), records::Record(records::Done{}));
    const RunnerEnd native = runNative(row.nativeFault, row.tests);
    EXPECT_EQ(describe(comparable(end.records)), describe(comparable(native.records)));
}

std::vector<Case> cases() {
    const std::vector<std::string> decorated = {"CharAlocc@4", "LetData@8", "GetData@4", "Free@0"};
    const std::vector<std::string> underscored = {"_CharAlocc@4", "_LetData@8", "_GetData@4",
                                                  "_Free@0"};
    std::vector<Case> rows;
    for (const Kind& kind : {kLinuxI386, kWindowsX86_64, kWindowsI686}) {
        if (!built(kind)) continue;
        const Convention own =
            kind.kind == LibraryKind::WindowsI686 ? Convention::Cdecl : Convention::Platform;
        rows.push_back({kind, "", "", "all", Expect::SameAsNative, own});
        rows.push_back({kind, "faults/keeps_recent", "keeps_recent", "run,retention,address",
                        Expect::SameAsNative, own});
        rows.push_back(
            {kind, "faults/refuse_one", "refuse_one", "run,retention", Expect::SameAsNative, own});
        rows.push_back({kind, "faults/crashes_in_letdata", "crashes_in_letdata", "run",
                        Expect::CrashInLetData, own});
    }
    if (!built(kWindowsI686)) return rows;
    rows.push_back(
        {kWindowsI686, "stdcall-plain", "", "all", Expect::SameAsNative, Convention::Stdcall});
    rows.push_back({kWindowsI686, "stdcall-decorated", "", "all", Expect::SameAsNative,
                    Convention::Stdcall, decorated});
    rows.push_back({kWindowsI686, "stdcall-underscore", "", "all", Expect::SameAsNative,
                    Convention::Stdcall, underscored});
    rows.push_back({kWindowsI686, "faults/crashes_in_letdata_stdcall", "crashes_in_letdata", "run",
                    Expect::CrashInLetData, Convention::Stdcall, decorated});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, OtherKind, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                             return rowName(info.param);
                         });

// What the library writes goes to the file named by --library-output, on either stream, and the
// records on standard output stay whole; wine's own standard error stays empty.
class OtherKindOutput : public testing::TestWithParam<Kind> {};

TEST_P(OtherKindOutput, LibraryOutputGoesToItsFileNotIntoTheRecords) {
    const Kind kind = GetParam();
    if (!built(kind)) GTEST_SKIP() << kind.folder << " was not built";
    if (refusedHere(kind)) return;
    PreparedRunner runner;
    prepare(runner, kind, libraryOf(kind, "faults/prints"), "run");
    const RunnerEnd end = finish(runner, runner.spawn->run());
    SCOPED_TRACE(describe(end.records) + "standard error: " + end.errors);
    const RunnerEnd native = runNative("prints", "run");
    EXPECT_EQ(describe(comparable(end.records)), describe(comparable(native.records)));
    const std::string output = readFile(runner.scratch / "output");
    EXPECT_NE(output.find("LetData: first store"), std::string::npos) << output;
    EXPECT_NE(output.find("LetData: a word on stderr"), std::string::npos) << output;
    EXPECT_EQ(end.errors, "");
}

INSTANTIATE_TEST_SUITE_P(Table, OtherKindOutput, testing::Values(kWindowsX86_64, kWindowsI686),
                         [](const testing::TestParamInfo<Kind>& info) {
                             std::string name = info.param.folder;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A file that a Windows runner cannot use: the loader's own reason, or the names looked for.
struct UnusableCase {
    const char* name;
    Kind kind;
    // A path, or under wine's prefix when it starts with "prefix:".
    std::string library;
    records::Unusable::Kind expected;
    std::string entry;
    std::string reasonHolds;
};

void PrintTo(const UnusableCase& row, std::ostream* out) {
    *out << row.name;
}

class OtherKindUnusable : public testing::TestWithParam<UnusableCase> {};

TEST_P(OtherKindUnusable, IsReportedWithTheReason) {
    const UnusableCase& row = GetParam();
    if (!built(row.kind)) GTEST_SKIP() << row.kind.folder << " was not built";
    if (refusedHere(row.kind)) return;
    const auto launch = sharedLaunch(row.kind.kind);
    ASSERT_TRUE(launch);
    const std::string prefix = "prefix:";
    const fs::path library = row.library.starts_with(prefix)
                                 ? launch->prefix / row.library.substr(prefix.size())
                                 : fs::path(row.library);
    const RunnerEnd end = runRunner(row.kind, library, "run");
    SCOPED_TRACE(describe(end.records) + "standard error: " + end.errors);
    ASSERT_EQ(end.records.size(), 2u);
    const auto* unusable = std::get_if<records::Unusable>(&end.records.front());
    ASSERT_TRUE(unusable);
    EXPECT_EQ(unusable->kind, row.expected);
    EXPECT_EQ(unusable->file, library.string());
    EXPECT_EQ(unusable->entry, row.entry);
    EXPECT_NE(unusable->reason.find(row.reasonHolds), std::string::npos) << unusable->reason;
    EXPECT_EQ(end.records.back(), records::Record(records::Done{}));
}

std::string fromKinds(const char* path) {
    return (fs::path(HARNOX_OTHER_KINDS_DIR) / path).string();
}

INSTANTIATE_TEST_SUITE_P(
    Table, OtherKindUnusable,
    testing::Values(UnusableCase{"i686_dll_under_the_x86_64_runner", kWindowsX86_64,
                                 fromKinds("windows-i686/KIBRANDO.dll"),
                                 records::Unusable::Kind::FileNotLoaded, "", "error 193: "},
                    UnusableCase{"x86_64_dll_under_the_i686_runner", kWindowsI686,
                                 fromKinds("windows-x86_64/KIBRANDO.dll"),
                                 records::Unusable::Kind::FileNotLoaded, "", "error 193: "},
                    UnusableCase{"no_such_file", kWindowsX86_64, "/nonexistent/KIBRANDO.dll",
                                 records::Unusable::Kind::FileNotLoaded, "", "error 126: "},
                    UnusableCase{"no_entries_64_bit", kWindowsX86_64,
                                 "prefix:drive_c/windows/system32/kernel32.dll",
                                 records::Unusable::Kind::EntryNotFound, "CharAlocc",
                                 "not exported (looked for CharAlocc)"},
                    UnusableCase{"no_entries_32_bit", kWindowsI686,
                                 "prefix:drive_c/windows/syswow64/kernel32.dll",
                                 records::Unusable::Kind::EntryNotFound, "CharAlocc",
                                 "not exported (looked for CharAlocc, CharAlocc@4, _CharAlocc@4)"}),
    [](const testing::TestParamInfo<UnusableCase>& info) { return info.param.name; });

// Without its twin beside it, the i686 runner calls a __stdcall library through wrappers, and the
// library passes as it does with the twin.
TEST(OtherKindStdcall, WithoutTheTwinTheRunnerCallsThroughWrappers) {
    if (!built(kWindowsI686)) GTEST_SKIP() << "no i686 DLLs were built";
    if (refusedHere(kWindowsI686)) return;
    PreparedRunner runner;
    const fs::path alone = runner.scratch / "harnox-test-runner.exe";
    fs::copy_file(kindFolder(kWindowsI686) / "harnox-test-runner.exe", alone);
    prepare(runner, kWindowsI686, libraryOf(kWindowsI686, "stdcall-decorated"), "run,retention",
            alone);
    const RunnerEnd end = finish(runner, runner.spawn->run());
    SCOPED_TRACE(describe(end.records) + "standard error: " + end.errors);
    const auto entries = entriesOf(end);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->convention, Convention::Stdcall);
    ASSERT_TRUE(WIFEXITED(end.status));
    EXPECT_EQ(WEXITSTATUS(end.status), 0);
    const RunnerEnd native = runNative("", "run,retention");
    EXPECT_EQ(describe(comparable(end.records)), describe(comparable(native.records)));
}

// The processes whose command line holds text: under wine, a Windows process's command line is
// its own, which holds the trace page's path like the runner's.
std::vector<pid_t> processesNaming(const std::string& text) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (readFile(entry.path() / "cmdline").find(text) != std::string::npos)
            found.push_back(std::stoi(name));
    }
    return found;
}

// The i686 runner hands a __stdcall library over to its twin, a process of its own; stopping the
// runner, as the watcher does at a timeout, must stop the twin too, or a hung library would run
// on unwatched.
TEST(OtherKindHang, StoppingTheRunnerStopsTheTwinItHandedOverTo) {
    if (!built(kWindowsI686)) GTEST_SKIP() << "no i686 DLLs were built";
    if (refusedHere(kWindowsI686)) return;
    // The page as a watcher shares it, read live while the runner runs.
    std::string error;
    const auto traceFile = check::wine::TraceFile::create(error);
    ASSERT_TRUE(traceFile) << error;
    PreparedRunner runner;
    runner.tracePath = traceFile->path();
    prepare(runner, kWindowsI686, libraryOf(kWindowsI686, "faults/hangs_in_getdata_stdcall"),
            "run");
    const pid_t child = runner.spawn->start();
    ASSERT_NE(child, -1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (traceFile->trace().last().argument != 4242 &&
           std::chrono::steady_clock::now() < deadline) {
        usleep(50000);
    }
    const bench::CallTrace::Call traced = traceFile->trace().last();
    const std::vector<pid_t> before = processesNaming(runner.tracePath.string());
    kill(child, SIGKILL);
    Spawn::wait(child);
    std::vector<pid_t> after = processesNaming(runner.tracePath.string());
    for (int tries = 0; tries < 100 && !after.empty(); ++tries) {
        usleep(100000);
        after = processesNaming(runner.tracePath.string());
    }
    std::string leftRunning;
    for (const pid_t left : after) {
        leftRunning += readFile("/proc/" + std::to_string(left) + "/stat") + "\n";
        kill(left, SIGKILL);  // not to leave a hung twin behind
    }
    EXPECT_EQ(traced.entry, bench::Entry::GetData);
    EXPECT_EQ(traced.argument, 4242);
    EXPECT_EQ(before.size(), 2u) << "the runner and its twin";
    EXPECT_TRUE(after.empty()) << "left running: " << leftRunning;
    const RunnerEnd end = finish(runner, 0);
    const auto entries = entriesOf(end);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->convention, Convention::Stdcall);
}

}  // namespace
