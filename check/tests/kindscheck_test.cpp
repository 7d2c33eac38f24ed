// SPDX-License-Identifier: MIT
// harnox-check against a library of every kind it runs: the native build, the 32-bit Linux one,
// and the x86-64 and i686 DLLs under wine. One table, a row per kind and behaviour: a library of
// another kind must end as its native build ends, with the same status, verdicts, counts, entry
// and index, and the same log and reports to the character; what only a DLL has (the names and
// convention of its entries, the guard that electric-fence cannot keep over a Windows heap) is
// reported for what it is; and a file that no runner here loads, or a runner that is missing, is
// named with status 2. A 32-bit Linux library is guarded, and its edges probed, as a native one.
// Wine's prefix is made once, before the first row, in the build folder.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/calltrace.h"
#include "check/child/childprocess.h"
#include "testing/faultlib/faultlibrary.h"
#include "testing/support/libraryheaders.h"
#include "testing/support/programrun.h"
#include "testing/support/rowname.h"
#include "testing/support/temporaryfolder.h"
#include "testing/support/textpattern.h"
#include "texts/fill.h"
#include "texts/texts.h"

namespace {

namespace fs = std::filesystem;
using harnox::testing::regexEscaped;
using harnox::testing::TemporaryFolder;
using harnox::testing::textPattern;
using Arguments = std::vector<std::string>;
using Environment = std::vector<std::string>;
using Finished = harnox::testing::ProgramRun;
using Json = nlohmann::json;

std::string filled(std::string_view text, std::initializer_list<std::string_view> values) {
    return texts::filled(text, values);
}

Arguments operator+(Arguments first, const Arguments& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The pieces of text between the separators, the empty ones kept.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        pieces.push_back(text.substr(start, end - start));
    pieces.push_back(text.substr(start));
    return pieces;
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string text;
    for (const std::string& piece : pieces) {
        if (&piece != &pieces.front()) text += separator;
        text += piece;
    }
    return text;
}

Json jsonOf(const std::string& text) {
    return Json::parse(text, nullptr, false);
}

// A member of a JSON object, or null where there is no object or no such member.
Json member(const Json& object, const char* key) {
    return object.is_object() && object.contains(key) ? object.at(key) : Json();
}

std::string textOf(const Json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

int64_t integerOf(const Json& value) {
    return value.is_number() ? value.get<int64_t>() : 0;
}

// harnox-check, with HARNOX_ELECTRIC_FENCE set to fence where one is given.
Finished runCheck(const Arguments& arguments, const std::optional<std::string>& fence = {}) {
    harnox::testing::ProgramOptions options;
    if (fence) {
        options.environment = harnox::testing::thisEnvironment();
        harnox::testing::setVariable(*options.environment, "HARNOX_ELECTRIC_FENCE", *fence);
    }
    return harnox::testing::runProgram(HARNOX_CHECK, arguments, options);
}

Finished runWith(const std::string& program, const Arguments& arguments,
                 const Environment& environment) {
    harnox::testing::ProgramOptions options;
    options.environment = environment;
    return harnox::testing::runProgram(program, arguments, options);
}

bool built(std::string_view folder) {
    return contains(split(HARNOX_OTHER_KINDS_BUILT, ','), folder);
}

bool isDll(std::string_view folder) {
    return folder.starts_with("windows");
}

// A kind's library: our own (variant "") or a fault library, as built for that kind; the native
// build's folder is "".
std::string libraryOf(const std::string& folder, const std::string& variant) {
    if (folder.empty()) {
        if (variant.empty()) return HARNOX_OUR_LIBRARY;
        return harnox::testing::faultLibrary(variant.substr(variant.find('/') + 1)).string();
    }
    const char* file = isDll(folder) ? "KIBRANDO.dll" : "libKIBRANDO.so";
    return (fs::path(HARNOX_OTHER_KINDS_DIR) / folder / variant / file).lexically_normal().string();
}

// What the native build says, once for each library, options and electric-fence.
const Finished& nativeRun(const std::string& variant, const Arguments& arguments,
                          const std::optional<std::string>& fence = {}) {
    static std::map<std::string, Finished> done;
    const std::string key = variant + '\n' + joined(arguments, "\n") + '\n' + fence.value_or("-");
    if (!done.contains(key))
        done[key] = runCheck(arguments + Arguments{"--library", libraryOf({}, variant)}, fence);
    return done[key];
}

// Standard error without what differs from one build, one machine and one moment to another:
// the times, and the line that names a DLL's entries.
std::string comparableErrors(const std::string& err) {
    const std::string any = ".+";
    const std::string count = "([0-9]+)";
    static const std::regex entriesLine(textPattern(texts::kEntriesFound, {any, any}));
    static const std::regex time(textPattern(texts::kNanoseconds, {"[0-9]+\\.[0-9]+"}));
    static const std::regex summary(textPattern(texts::kSummary, {count, count, count, "[0-9.]+"}));
    static const std::regex spaces(" +");
    // The free test's bytes: each kind's allocator and pages round them its own way.
    const std::string bytes = "-?[0-9]+";
    static const std::regex duringRun(textPattern(texts::kFreeDuringRun, {bytes}));
    static const std::regex cycles(textPattern(texts::kFreeCycles, {count, bytes}));
    static const std::regex keeps(textPattern(texts::kFreeKeepsBlock, {bytes}));
    const std::string timeSaid = filled(texts::kNanoseconds, {"N"});
    const std::string summarySaid = filled(texts::kSummary, {"$1", "$2", "$3", "N"});
    std::vector<std::string> kept;
    for (const std::string& line : split(err, '\n')) {
        if (std::regex_match(line, entriesLine)) continue;
        std::string stable = std::regex_replace(line, time, timeSaid);
        stable = std::regex_replace(stable, summary, summarySaid);
        stable = std::regex_replace(stable, duringRun, filled(texts::kFreeDuringRun, {"N"}));
        stable = std::regex_replace(stable, cycles, filled(texts::kFreeCycles, {"$1", "N"}));
        stable = std::regex_replace(stable, keeps, filled(texts::kFreeKeepsBlock, {"N"}));
        kept.push_back(std::regex_replace(stable, spaces, " "));
    }
    return joined(kept, "\n");
}

// Whether electric-fence guards a library of the kind built in folder ("" native) here: not a
// DLL's Windows heap, and a 32-bit Linux library's only where the build found electric-fence for
// i386.
bool guarded(std::string_view folder) {
    if (folder.empty()) return true;
    return folder == "linux-i386" && HARNOX_I386_GUARDED;
}

// A failure without what names the file or what only Windows says of it.
void withoutFileAndException(Json& object) {
    if (!object.is_object() || !object.contains("failure") || !object["failure"].is_object())
        return;
    object["failure"].erase("file");
    object["failure"].erase("windows_exception");
}

// What a run's outcome must share with the native build's: everything but the times, the files,
// the entries and, where electric-fence cannot guard the kind, the guard.
Json comparable(Json summary, bool withGuard) {
    if (!summary.is_object()) return summary;
    for (const char* key : {"library", "loaded_file", "elapsed_seconds", "nanoseconds_per_index",
                            "min_nanoseconds_per_index", "max_nanoseconds_per_index", "entries"}) {
        summary.erase(key);
    }
    Json tests = Json::array();
    for (Json test : member(summary, "tests")) {
        test.erase("nanoseconds_per_index");
        // The free test's finding, without its bytes, which each kind rounds its own way.
        if (test.contains("memory")) test["memory"] = {{"finding", test["memory"]["finding"]}};
        withoutFileAndException(test);
        if (withGuard || textOf(member(test, "name")) != "guard") tests.push_back(test);
    }
    summary["tests"] = tests;
    withoutFileAndException(summary);
    return summary;
}

// The entries as CONVENTION NAMES..., or "" where none are reported.
std::string entriesOf(const Json& summary) {
    const Json found = member(summary, "entries");
    if (found.is_null()) return {};
    std::vector<std::string> words{textOf(member(found, "convention"))};
    for (const char* entry : {"CharAlocc", "LetData", "GetData", "Free"})
        words.push_back(textOf(member(found, entry)));
    return joined(words, " ");
}

// A kind whose runner is a 32-bit program, itself or as wine's 32-bit loader.
bool thirtyTwoBit(std::string_view folder) {
    return folder == "linux-i386" || folder == "windows-i686";
}

// Whether this kernel runs 32-bit programs, found once by starting one: our i386 runner where it
// was built, else wine's 32-bit loader. Where it does not, every row of a 32-bit kind expects
// harnox-check to say so, with status 2, rather than what the library would have done.
bool thirtyTwoBitProgramsRun() {
    static const bool run = [] {
        const std::string program = built("linux-i386") ? HARNOX_OTHER_KINDS_DIR
                                        "/linux-i386/harnox-test-runner"
                                                        : "/usr/lib/wine/wine";
        const int error = check::startError(program);
        std::printf("32-bit programs %s here (%s: %s)\n", error == 0 ? "run" : "do not run",
                    program.c_str(), error == 0 ? "started" : std::strerror(error));
        return error == 0;
    }();
    return run;
}

// What harnox-check says of a library of a 32-bit kind where no 32-bit program runs: that this
// system cannot run the kind, with exec's reason, as the failure of its own kind; status 2.
void expectKindNotRunnableHere(const std::string& folder, const std::string& library,
                               const Arguments& options) {
    const std::string reason =
        filled(texts::kCannotRunKind,
               {folder == "linux-i386" ? "ELF 32-bit i386" : "PE32 i386", std::strerror(ENOEXEC)});
    const Finished json = runCheck(options + Arguments{"--json", "--library", library});
    EXPECT_EQ(json.exitStatus, 2);
    const Json summary = jsonOf(json.out);
    EXPECT_EQ(integerOf(member(summary, "exit_status")), 2);
    const Json failure = member(summary, "failure");
    EXPECT_EQ(textOf(member(failure, "kind")), "system_cannot_run_kind");
    EXPECT_EQ(textOf(member(failure, "reason")), reason);
    const bool edges = contains(options, "--edges");
    const std::string said =
        filled(edges ? texts::kLibraryNotLoaded : texts::kLibraryCannotLoad, {library}) + '\n' +
        std::string(texts::kReason) + reason + '\n';
    if (edges) {
        EXPECT_TRUE(member(summary, "cases").empty()) << json.out;
        const Finished text = runCheck(options + Arguments{"--library", library});
        EXPECT_EQ(text.exitStatus, 2);
        EXPECT_EQ(text.out, said);
        return;
    }
    EXPECT_NE(json.err.find(said), std::string::npos) << json.err;
}

constexpr char kOurEntries[] = "CharAlocc LetData GetData Free";
constexpr char kDecorated[] = "CharAlocc@4 LetData@8 GetData@4 Free@0";
const Arguments kEveryTest{"--tests", "all", "--seed", "1"};

// wine's prefix, made before the first row rather than in it; the environment puts it in the
// build folder. A server that another test left in it ends first: one that ended in the middle of
// a check would be started again by a runner, below harnox-check, and taken for the library's.
class WinePrefix : public testing::Environment {
public:
    void SetUp() override {
        if (!built("windows-x86_64")) return;
        const std::string server = "/usr/lib/wine/wineserver";
        if (access(server.c_str(), X_OK) == 0) {
            auto environment = harnox::testing::thisEnvironment();
            harnox::testing::setVariable(environment, "WINEPREFIX",
                                         HARNOX_TEST_WINE_HOME "/.cache/harnox/wine64");
            // Debian's wine finds its server's folder under TMPDIR: harnox's, beside the prefix.
            harnox::testing::setVariable(environment, "TMPDIR",
                                         HARNOX_TEST_WINE_HOME "/.cache/harnox/tmp");
            runWith(server, {"-w"}, environment);
        }
        const auto made = runCheck({"--tests", "run", "--size", "500", "--quiet", "--library",
                                    libraryOf("windows-x86_64", {})});
        ASSERT_EQ(made.exitStatus, 0) << made.err;
    }
};
[[maybe_unused]] const auto* const winePrefix = testing::AddGlobalTestEnvironment(new WinePrefix);

struct NativeCase {
    std::string name;
    std::string folder;   // the kind's, under the other kinds; "" native
    std::string variant;  // our library, or faults/NAME
    std::string native;   // the native library that must end alike; "-" none
    Arguments options;
    int exitStatus;
    std::vector<std::string> failing;  // the tests that must not pass
    std::string entries;               // CONVENTION NAMES..., or "" for none reported
    std::string failure;               // the run's failure: KIND ENTRY INDEX, or ""
};

void PrintTo(const NativeCase& row, std::ostream* out) {
    *out << row.name;
}

class OtherKind : public testing::TestWithParam<NativeCase> {};

TEST_P(OtherKind, EndsAsTheNativeBuildDoes) {
    const NativeCase& row = GetParam();
    const std::string library = libraryOf(row.folder, row.variant);
    if (thirtyTwoBit(row.folder) && !thirtyTwoBitProgramsRun())
        return expectKindNotRunnableHere(row.folder, library, row.options);
    const bool dll = isDll(row.folder);
    const bool withGuard = guarded(row.folder);

    const Finished json = runCheck(row.options + Arguments{"--json", "--library", library});
    ASSERT_EQ(json.exitStatus, row.exitStatus) << json.err;
    const Json summary = jsonOf(json.out);
    ASSERT_TRUE(summary.is_object()) << json.out;
    EXPECT_EQ(integerOf(member(summary, "exit_status")), row.exitStatus);
    EXPECT_EQ(entriesOf(summary), row.entries);
    // No process of wine's own is taken for one the library left.
    EXPECT_EQ(integerOf(member(summary, "processes_ended")), 0);
    for (const Json& test : member(summary, "tests")) {
        const std::string name = textOf(member(test, "name"));
        const std::string verdict = textOf(member(test, "verdict"));
        if (name == "guard" && !withGuard) {
            // A DLL's heap is Windows's, which electric-fence cannot guard; a 32-bit library's
            // cannot be guarded without electric-fence for i386: neither passed nor failed.
            EXPECT_EQ(verdict, "not_checked");
            EXPECT_EQ(textOf(member(test, "not_checked_because")),
                      dll ? "windows_heap" : "without_electric_fence");
            continue;
        }
        EXPECT_EQ(verdict != "passed", contains(row.failing, name))
            << name << ' ' << verdict << '\n'
            << json.err;
    }
    if (!row.failure.empty()) {
        const std::vector<std::string> expected = split(row.failure, ' ');
        const Json found = member(summary, "failure");
        EXPECT_EQ(textOf(member(found, "kind")), expected[0]);
        EXPECT_EQ(textOf(member(found, "entry")), expected[1]);
        if (expected[2] != "-") {
            EXPECT_EQ(integerOf(member(found, "index")), std::stoll(expected[2]));
        }
        if (expected[0] == "signal") {
            EXPECT_EQ(textOf(member(found, "signal")), "SIGSEGV");
        }
    } else {
        EXPECT_TRUE(summary.contains("failure") && summary["failure"].is_null()) << json.out;
    }
    if (row.native == "-") return;

    // As the native build, to the character: the outcome, the log, the reports.
    const Json nativeSummary = jsonOf(nativeRun(row.native, row.options + Arguments{"--json"}).out);
    EXPECT_EQ(comparable(summary, withGuard), comparable(nativeSummary, withGuard));
    // The log and the reports, the tests that electric-fence guards aside where it cannot.
    Arguments shown = row.options;
    if (const auto all = std::find(shown.begin(), shown.end(), "all");
        all != shown.end() && !withGuard)
        *all = "run,retention,address,shuffled";
    const Finished text = runCheck(shown + Arguments{"--library", library});
    const Finished& nativeText = nativeRun(row.native, shown);
    EXPECT_EQ(text.exitStatus, nativeText.exitStatus);
    EXPECT_EQ(text.out, nativeText.out);
    EXPECT_EQ(comparableErrors(text.err), comparableErrors(nativeText.err));
    if (!row.entries.empty()) {
        const size_t space = row.entries.find(' ');
        const std::string convention = row.entries.substr(0, space);
        const std::string conventionSaid = convention == "platform"
                                               ? std::string(texts::kPlatformConvention)
                                           : convention == "stdcall" ? "__stdcall"
                                                                     : convention;
        const std::string names =
            joined(split(row.entries.substr(space + 1), ' '), texts::kListSeparator);
        EXPECT_TRUE(
            contains(split(text.err, '\n'), filled(texts::kEntriesFound, {names, conventionSaid})))
            << text.err;
    }
}

std::vector<NativeCase> nativeCases() {
    const Arguments forgets{"--tests", "run,retention,address", "--seed",
                            "1",       "--max-reports",         "3"};
    const Arguments crashes{"--tests", "run,address", "--seed", "1"};
    const Arguments refuses{"--tests", "run,retention", "--seed", "1"};
    const Arguments runOnly{"--tests", "run"};
    // Long enough for wine to start the runner, which makes no call meanwhile.
    const Arguments hangs{"--tests", "run", "--timeout", "5"};
    std::vector<NativeCase> cases{{"native, ours", "", "", "", kEveryTest, 0, {}, "", ""}};
    struct Kind {
        const char* folder;
        const char* name;
        std::string entries;
    };
    for (const Kind& kind :
         {Kind{"linux-i386", "i386", ""},
          Kind{"windows-x86_64", "x86-64 DLL", std::string("platform ") + kOurEntries},
          Kind{"windows-i686", "i686 DLL", std::string("cdecl ") + kOurEntries}}) {
        if (!built(kind.folder)) continue;
        const auto row = [&](const char* behaviour, const std::string& variant,
                             const Arguments& options, int exitStatus,
                             std::vector<std::string> failing, const std::string& failure) {
            cases.push_back({std::string(kind.name) + ", " + behaviour, kind.folder, variant,
                             variant, options, exitStatus, std::move(failing), kind.entries,
                             failure});
        };
        row("ours", "", kEveryTest, 0, {}, "");
        row("forgets", "faults/keeps_recent", forgets, 1, {"retention", "address"}, "");
        row("crashes in LetData", "faults/crashes_in_letdata", crashes, 3, {"run", "address"},
            "signal LetData 123456");
        row("refuses one store", "faults/refuse_one", refuses, 1, {"run"}, "");
        row("exits in LetData", "faults/exits_in_letdata", runOnly, 3, {"run"},
            "exited LetData 5000");
        row("hangs in GetData", "faults/hangs_in_getdata", hangs, 3, {"run"},
            "timeout GetData 4242");
        // More failures than the reports name one by one: the counts come whole all the same.
        row("refuses every store, then crashes", "faults/refuses_all_then_crashes", runOnly, 3,
            {"run"}, "signal LetData 2000");
        row("prints", "faults/prints", runOnly, 0, {}, "");
        // Told by the process's memory, which a DLL's runner measures with Windows' own calls.
        row("Free keeps its block", "faults/free_keeps_block", {"--tests", "run,retention,free"}, 1,
            {"free"}, "");
        row("prints, also while loading", "faults/prints_also_while_loading", runOnly, 0, {}, "");
    }
    // electric-fence's guard, where it can be kept over a library of another kind.
    if (guarded("linux-i386") && built("linux-i386")) {
        cases.push_back({"i386, writes past its block",
                         "linux-i386",
                         "faults/one_byte_overflow",
                         "faults/one_byte_overflow",
                         Arguments{"--tests", "run,guard"},
                         1,
                         {"guard"},
                         "",
                         ""});
    }
    if (!built("windows-i686")) return cases;
    const std::string stdcall = std::string("stdcall ") + kDecorated;
    cases.push_back({"i686 DLL, __stdcall under decorated names",
                     "windows-i686",
                     "stdcall-decorated",
                     "",
                     kEveryTest,
                     0,
                     {},
                     stdcall,
                     ""});
    cases.push_back({"i686 DLL, __stdcall, crashes in LetData",
                     "windows-i686",
                     "faults/crashes_in_letdata_stdcall",
                     "faults/crashes_in_letdata",
                     crashes,
                     3,
                     {"run", "address"},
                     stdcall,
                     "signal LetData 123456"});
    // What the library writes to standard error reaches it from the twin too.
    cases.push_back({"i686 DLL, __stdcall, prints",
                     "windows-i686",
                     "faults/prints_stdcall",
                     "faults/prints",
                     runOnly,
                     0,
                     {},
                     stdcall,
                     ""});
    cases.push_back({"i686 DLL, __stdcall, hangs in GetData",
                     "windows-i686",
                     "faults/hangs_in_getdata_stdcall",
                     "faults/hangs_in_getdata",
                     hangs,
                     3,
                     {"run"},
                     stdcall,
                     "timeout GetData 4242"});
    cases.push_back({"i686 DLL, in neither convention",
                     "windows-i686",
                     "faults/no_convention",
                     "-",
                     crashes,
                     2,
                     {"run", "address"},
                     "",
                     "unknown_convention GetData -"});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, OtherKind, testing::ValuesIn(nativeCases()),
                         harnox::testing::RowName());

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << path;
}

void makeRunnable(const std::string& path) {
    fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
}

struct UnloadedCase {
    const char* name;
    std::string header;   // a file of this start, or our x86-64 DLL if empty
    std::string setting;  // what is missing, if anything
    std::string said;     // a pattern of the whole reason
};

void PrintTo(const UnloadedCase& row, std::ostream* out) {
    *out << row.name;
}

class WhatNoRunnerHereLoads : public testing::TestWithParam<UnloadedCase> {};

TEST_P(WhatNoRunnerHereLoads, IsNamed) {
    const UnloadedCase& row = GetParam();
    TemporaryFolder folder;
    std::string library = libraryOf("windows-x86_64", {});
    if (!row.header.empty()) {
        library = folder.filePath("KIBRANDO.dll");
        ASSERT_NO_FATAL_FAILURE(writeFile(library, row.header));
    }
    std::string program = HARNOX_CHECK;
    auto environment = harnox::testing::thisEnvironment();
    if (row.setting == "no runner") {
        // The program alone, away from the build's folder of the other kinds.
        program = folder.filePath("harnox-check");
        ASSERT_TRUE(fs::copy_file(HARNOX_CHECK, program));
    } else if (row.setting == "broken wine") {
        // A wine64 that fails to make a prefix, in a cache of its own with none made yet.
        const std::string wine64 = folder.filePath("wine64");
        ASSERT_NO_FATAL_FAILURE(
            writeFile(wine64, "#!/bin/sh\necho 'wine: \033[1mno prefix' >&2\nexit 3\n"));
        makeRunnable(wine64);
        harnox::testing::setVariable(
            environment, "PATH",
            folder.path().string() + ':' +
                harnox::testing::variable(environment, "PATH").value_or(""));
        harnox::testing::setVariable(environment, "XDG_CACHE_HOME", folder.filePath("cache"));
    }
    const Finished finished = runWith(program, {"--json", "--library", library}, environment);
    EXPECT_EQ(finished.exitStatus, 2);
    const std::regex headlineAndReason(regexEscaped(filled(texts::kLibraryCannotLoad, {library})) +
                                       '\n' + regexEscaped(texts::kReason) + row.said);
    const std::vector<std::string> lines = split(finished.err, '\n');
    bool found = false;
    for (size_t line = 0; line + 1 < lines.size() && !found; ++line)
        found = std::regex_match(lines[line] + '\n' + lines[line + 1], headlineAndReason);
    EXPECT_TRUE(found) << finished.err;
    // What wine said as it failed, under wine's heading, with its controls shown.
    if (row.setting == "broken wine") {
        EXPECT_NE(finished.err.find(std::string(texts::kWineOutputHeading) +
                                    "\nwine: \\x1b[1mno prefix\n"),
                  std::string::npos)
            << finished.err;
    }
    const Json failure = member(jsonOf(finished.out), "failure");
    EXPECT_EQ(textOf(member(failure, "kind")), "library_not_loaded");
    EXPECT_TRUE(std::regex_match(textOf(member(failure, "reason")), std::regex(row.said)))
        << finished.out;
}

std::vector<UnloadedCase> unloadedCases() {
    using harnox::testing::elfHeader;
    using harnox::testing::peHeader;
    // Named as what it is, beside the kinds that can be run.
    const auto unrunnable = [](std::string_view kind) {
        return regexEscaped(filled(
            texts::kUnrunnableKind,
            {kind, joined({"ELF 64-bit x86-64", "ELF 32-bit i386", "PE32+ x86-64", "PE32 i386"},
                          texts::kListSeparator)}));
    };
    std::vector<UnloadedCase> cases{
        {"ELF 32-bit x86-64 (x32)", elfHeader(1, 1, 62), "", unrunnable("ELF 32-bit x86-64")},
        {"PE32+ for i386", peHeader(0x20B, 0x14C), "", unrunnable("PE32+ i386")},
        {"a DLL for ARM64", peHeader(0x20B, 0xAA64), "", unrunnable("PE32+ ARM64")},
        // Installed, with no helpers beside it, as from the package, which carries no i386
        // program.
        {"an installed harnox-check and a 32-bit Linux library", elfHeader(1, 1, 3), "no runner",
         regexEscaped(filled(texts::kI386RunnerNotPackaged, {"ELF 32-bit i386"}))},
    };
    if (!built("windows-x86_64")) return cases;
    cases.push_back(
        {"a harnox-check without the other kinds' runners", "", "no runner",
         regexEscaped(filled(texts::kRunnerNotBuilt, {"PE32+ x86-64", "harnox-test-runner.exe"}))});
    // The prefix is wine's own folder in the cache; the stand-in for wine64 exits with 3.
    cases.push_back(
        {"a wine that cannot make its prefix", "", "broken wine",
         textPattern(texts::kWineMissing, {regexEscaped("PE32+ x86-64"),
                                           textPattern(texts::kWinePrefixFailed, {".+", "3"})})});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, WhatNoRunnerHereLoads, testing::ValuesIn(unloadedCases()),
                         harnox::testing::RowName());

struct EdgesCase {
    const char* name;
    std::string folder;
    std::string variant;               // our library, or faults/NAME
    std::optional<std::string> fence;  // HARNOX_ELECTRIC_FENCE; none: not set
    bool guarded;
    int exitStatus;
};

void PrintTo(const EdgesCase& row, std::ostream* out) {
    *out << row.name;
}

class Edges : public testing::TestWithParam<EdgesCase> {};

// Whether the probe kept its guard, then each case with its verdict.
std::vector<std::string> edgeVerdicts(const Finished& edges) {
    const Json probe = jsonOf(edges.out);
    std::vector<std::string> found{member(probe, "memory_checked") == true ? "guarded"
                                                                           : "unguarded"};
    for (const Json& edgeCase : member(probe, "cases"))
        found.push_back(textOf(member(edgeCase, "case")) + ' ' +
                        textOf(member(edgeCase, "verdict")));
    return found;
}

// harnox-edge-case built for 32-bit Linux makes each case, plainly and, with electric-fence for
// i386, under the guard: each case ends with the native build's verdict, guarded or not alike.
TEST_P(Edges, EndAsTheNativeBuildsDo) {
    const EdgesCase& row = GetParam();
    const Arguments edgesOptions{"--edges", "--json"};
    if (thirtyTwoBit(row.folder) && !thirtyTwoBitProgramsRun())
        return expectKindNotRunnableHere(row.folder, libraryOf(row.folder, row.variant),
                                         {"--edges"});
    const Finished edges = runCheck(
        edgesOptions + Arguments{"--library", libraryOf(row.folder, row.variant)}, row.fence);
    ASSERT_EQ(edges.exitStatus, row.exitStatus) << edges.out << edges.err;
    const std::vector<std::string> found = edgeVerdicts(edges);
    EXPECT_EQ(found.front(), row.guarded ? "guarded" : "unguarded");
    if (isDll(row.folder)) {
        const std::string linuxKinds =
            joined({"ELF 64-bit x86-64", "ELF 32-bit i386"}, texts::kListSeparator);
        EXPECT_EQ(textOf(member(jsonOf(edges.out), "not_checked_because")),
                  filled(texts::kEdgesNotForKind, {"PE32+ x86-64", linuxKinds}));
        EXPECT_EQ(found.size(), 1u);
        return;
    }
    ASSERT_GT(found.size(), 1u) << edges.out;
    // The native build, unguarded where this run was.
    const std::optional<std::string> nativeFence = row.guarded ? row.fence : std::string();
    EXPECT_EQ(found, edgeVerdicts(nativeRun(row.variant, edgesOptions, nativeFence)));
}

std::vector<EdgesCase> edgesCases() {
    std::vector<EdgesCase> cases;
    if (built("linux-i386")) {
        const bool i386Guarded = HARNOX_I386_GUARDED;
        const int overflowStatus = i386Guarded ? 1 : 0;
        cases.push_back({"i386, ours", "linux-i386", "", {}, i386Guarded, 0});
        // Reading a byte past the block passes unguarded, and is caught under the guard.
        cases.push_back({"i386, writes past its block",
                         "linux-i386",
                         "faults/one_byte_overflow",
                         {},
                         i386Guarded,
                         overflowStatus});
        cases.push_back({"i386, writes past its block, electric-fence left out", "linux-i386",
                         "faults/one_byte_overflow", "", false, 0});
        // The build machine's electric-fence, named, is for its own kind: an i386 library is
        // guarded all the same.
        cases.push_back({"i386, writes past its block, the native electric-fence named",
                         "linux-i386", "faults/one_byte_overflow", "/usr/lib/libefence.so.0",
                         i386Guarded, overflowStatus});
    }
    // No edge-case program loads a DLL: said, with status 2.
    if (built("windows-x86_64"))
        cases.push_back({"x86-64 DLL", "windows-x86_64", "", {}, false, 2});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, Edges, testing::ValuesIn(edgesCases()), harnox::testing::RowName());
// Where neither kind was built, there is no row.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Edges);

// What is in the folder and below it: each file with its size and last change, each folder by
// its name; nothing under the folders left out.
std::vector<std::string> listing(const fs::path& folder,
                                 const std::vector<std::string>& leftOut = {}) {
    std::vector<std::string> entries;
    std::error_code error;
    for (auto found = fs::recursive_directory_iterator(
             folder, fs::directory_options::skip_permission_denied, error);
         found != fs::recursive_directory_iterator(); found.increment(error)) {
        if (error) break;
        const std::string path = found->path().lexically_relative(folder).string();
        if (std::any_of(leftOut.begin(), leftOut.end(),
                        [&](const std::string& under) { return path.starts_with(under); })) {
            found.disable_recursion_pending();
            continue;
        }
        std::error_code ignored;
        if (found->is_directory(ignored) && !found->is_symlink(ignored)) {
            entries.push_back(path + '/');
            continue;
        }
        const auto size = found->is_regular_file(ignored) ? found->file_size(ignored) : 0;
        const auto changed = found->last_write_time(ignored).time_since_epoch();
        entries.push_back(
            path + ' ' + std::to_string(size) + ' ' +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(changed).count()));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// A program of the user's that, if anything ran it, would leave a file to say so.
void writeTellingScript(const std::string& path, const std::string& mark) {
    ASSERT_NO_FATAL_FAILURE(writeFile(path, "#!/bin/sh\ntouch '" + mark + "'\nexit 1\n"));
    makeRunnable(path);
}

constexpr uid_t kNobody = 65534;

struct WineSettingsCase {
    const char* name;
    // Each NAME=VALUE is set and each -NAME unset; @ stands for a folder of the row's own,
    // @wine-home for the folder whose .cache holds the tests' prefix.
    std::vector<std::string> variables;
    std::vector<std::string> arrange;  // what the row's folder holds first
    int exitStatus;
    std::string said;  // a pattern of the reason, for status 2
};

void PrintTo(const WineSettingsCase& row, std::ostream* out) {
    *out << row.name;
}

class UsersWineSettings : public testing::TestWithParam<WineSettingsCase> {};

// What the row's folder is to hold before the check.
void arrange(const std::string& row, const std::string& made, Arguments& withoutOverride) {
    const bool root = geteuid() == 0;
    const fs::path path = fs::path(row) / made;
    if (made == "wineserver" || made == "wine") {
        ASSERT_NO_FATAL_FAILURE(writeTellingScript(path, row + '/' + made + "-ran"));
    } else if (made == "read-only") {
        ASSERT_TRUE(fs::create_directory(path));
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        if (root) {
            withoutOverride = {"--bounding-set=-dac_override,-dac_read_search",
                               "--inh-caps=-dac_override,-dac_read_search", "--"};
        }
    } else if (made == "open") {
        ASSERT_TRUE(fs::create_directory(path));
        fs::permissions(path, fs::perms::all);
    } else if (made == "someone else's prefix") {
        ASSERT_TRUE(fs::create_directories(fs::path(row) / "cache/harnox/wine64"));
        ASSERT_EQ(chown((row + "/cache/harnox/wine64").c_str(), kNobody, kNobody), 0);
    } else {
        ASSERT_TRUE(fs::create_directory(path));
    }
}

// Every occurrence of what in text replaced by with.
std::string replaced(std::string text, std::string_view what, std::string_view with) {
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// A correct DLL passes whatever wine settings of the user's are in the environment, and nothing
// outside harnox's own prefix changes: neither the folders those settings name, nor the home
// folder (no ~/.wine), nor the working folder; no program the user named runs, no process of
// wine's is taken for the library's, and no wine message comes. Where there is no private place
// for the prefix, the check refuses with status 2 and says why, before anything is made.
TEST_P(UsersWineSettings, LeaveTheCheckAlone) {
    const WineSettingsCase& settings = GetParam();
    if (contains(settings.arrange, "someone else's prefix") && geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to someone else";
    TemporaryFolder scratch;
    const std::string row = scratch.path().string();
    ASSERT_TRUE(fs::create_directory(scratch.path() / "home"));
    const std::string wineHome = HARNOX_TEST_WINE_HOME;
    // Where root would write anyway, the check runs as root without the capabilities that pass
    // over a folder's permissions, so the folder is read-only to it as to its owner. Running as
    // someone else instead would need every folder above the build's, and the library, to be
    // theirs to reach, which a checkout under a private home is not; and a read-only mount needs
    // a mount namespace, which a chroot's root cannot be made private in.
    Arguments withoutOverride;
    for (const std::string& made : settings.arrange)
        ASSERT_NO_FATAL_FAILURE(arrange(row, made, withoutOverride));

    auto environment = harnox::testing::thisEnvironment();
    harnox::testing::setVariable(environment, "XDG_CACHE_HOME", wineHome + "/.cache");
    harnox::testing::setVariable(environment, "HOME", row + "/home");
    for (const std::string& variable : settings.variables) {
        if (variable.starts_with('-')) {
            harnox::testing::removeVariable(environment, variable.substr(1));
            continue;
        }
        const size_t equals = variable.find('=');
        const std::string value =
            replaced(replaced(variable.substr(equals + 1), "@wine-home", wineHome), "@", row);
        harnox::testing::setVariable(environment, variable.substr(0, equals), value);
    }
    // The prefix itself changes as wine works in it: everything else must stay as it was.
    const std::vector<std::string> leftOut{".cache/harnox"};
    const fs::path working = fs::current_path();
    const auto rowBefore = listing(row);
    const auto homeBefore = listing(wineHome, leftOut);
    const auto workingBefore = listing(working);
    const Arguments arguments{"--tests",
                              "run",
                              "--size",
                              "100000",
                              "--json",
                              "--library",
                              libraryOf("windows-x86_64", {})};
    const Finished finished =
        withoutOverride.empty()
            ? runWith(HARNOX_CHECK, arguments, environment)
            : runWith("setpriv", withoutOverride + Arguments{HARNOX_CHECK} + arguments,
                      environment);
    EXPECT_EQ(finished.exitStatus, settings.exitStatus) << finished.err;
    const Json summary = jsonOf(finished.out);
    EXPECT_EQ(integerOf(member(summary, "exit_status")), settings.exitStatus) << finished.out;
    if (settings.exitStatus == 0) {
        EXPECT_EQ(integerOf(member(summary, "processes_ended")), 0);
        EXPECT_EQ(finished.err.find(texts::kWineOutputHeading), std::string::npos) << finished.err;
    } else {
        const std::string reason = textOf(member(member(summary, "failure"), "reason"));
        EXPECT_TRUE(std::regex_match(
            reason,
            std::regex(textPattern(texts::kWineMissing, {"PE32\\+ x86-64", settings.said}))))
            << reason;
    }
    EXPECT_EQ(listing(row), rowBefore);
    EXPECT_EQ(listing(wineHome, leftOut), homeBefore);
    EXPECT_EQ(listing(working), workingBefore);
}

std::vector<WineSettingsCase> wineSettingsCases() {
    if (!built("windows-x86_64")) return {};
    return {
        {"WINEPREFIX, a folder not made yet", {"WINEPREFIX=@/users-prefix"}, {}, 0, ""},
        {"WINEPREFIX, a folder of the user's",
         {"WINEPREFIX=@/users-prefix"},
         {"users-prefix"},
         0,
         ""},
        {"WINEARCH=win32", {"WINEARCH=win32"}, {}, 0, ""},
        {"WINESERVER, a program of the user's", {"WINESERVER=@/wineserver"}, {"wineserver"}, 0, ""},
        {"WINELOADER, a program of the user's", {"WINELOADER=@/wine"}, {"wine"}, 0, ""},
        {"WINEDLLOVERRIDES, every DLL disabled", {"WINEDLLOVERRIDES=*=d"}, {}, 0, ""},
        {"WINEDLLPATH", {"WINEDLLPATH=@"}, {}, 0, ""},
        {"WINEDEBUG, every channel", {"WINEDEBUG=+loaddll,+process"}, {}, 0, ""},
        {"all of them at once",
         {"WINEPREFIX=@/users-prefix", "WINEARCH=win32", "WINESERVER=@/wineserver",
          "WINELOADER=@/wine", "WINEDLLOVERRIDES=*=d", "WINEDEBUG=+all"},
         {"wineserver", "wine"},
         0,
         ""},
        // The XDG rules ignore a relative cache folder: $HOME/.cache it is.
        {"XDG_CACHE_HOME relative", {"XDG_CACHE_HOME=relative/dir", "HOME=@wine-home"}, {}, 0, ""},
        {"HOME and XDG_CACHE_HOME unset",
         {"-HOME", "-XDG_CACHE_HOME"},
         {},
         2,
         regexEscaped(texts::kNoCacheFolder)},
        {"a read-only cache",
         {"XDG_CACHE_HOME=@/read-only"},
         {"read-only"},
         2,
         textPattern(texts::kCannotMake, {".+/read-only/harnox", ".+"})},
        {"a cache that others can write",
         {"XDG_CACHE_HOME=@/open"},
         {"open"},
         2,
         textPattern(texts::kFolderWritableByOthers, {".+/open"})},
        {"a prefix of someone else's",
         {"XDG_CACHE_HOME=@/cache"},
         {"someone else's prefix"},
         2,
         textPattern(texts::kFolderNotYours, {".+/cache/harnox/wine64", "nobody"})},
    };
}

INSTANTIATE_TEST_SUITE_P(Table, UsersWineSettings, testing::ValuesIn(wineSettingsCases()),
                         harnox::testing::RowName());
// Where no x86-64 DLL was built, there is no row.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(UsersWineSettings);

// A DLL that imports from a DLL that is not there fails to load with Windows' "Module not found",
// which names nothing: the missing DLL is named after it, and the DLL that imports it, whether
// the library itself or a DLL shipped beside it.
struct MissingImportCase {
    std::string name;
    std::string folder;
    std::string variant;
    std::string importer;
};

void PrintTo(const MissingImportCase& row, std::ostream* out) {
    *out << row.name;
}

class MissingImport : public testing::TestWithParam<MissingImportCase> {};

TEST_P(MissingImport, IsNamed) {
    const MissingImportCase& row = GetParam();
    const std::string library = libraryOf(row.folder, row.variant);
    if (thirtyTwoBit(row.folder) && !thirtyTwoBitProgramsRun())
        return expectKindNotRunnableHere(row.folder, library, {"--tests", "run"});
    const Finished finished = runCheck({"--tests", "run", "--json", "--library", library});
    EXPECT_EQ(finished.exitStatus, 2) << finished.err;
    const Json failure = member(jsonOf(finished.out), "failure");
    EXPECT_EQ(textOf(member(failure, "kind")), "library_not_loaded") << finished.out;
    const std::string reason = textOf(member(failure, "reason"));
    const std::string named = filled(texts::kImportNotFound, {row.importer, "KBABSENT.dll"});
    EXPECT_TRUE(std::regex_match(reason, std::regex("error 126: .+" + regexEscaped(named))))
        << reason;
    EXPECT_TRUE(contains(split(finished.err, '\n'), std::string(texts::kReason) + reason))
        << finished.err;
}

std::vector<MissingImportCase> missingImportCases() {
    std::vector<MissingImportCase> cases;
    for (const auto& [folder, kind] :
         {std::pair{"windows-x86_64", "x86-64 DLL"}, std::pair{"windows-i686", "i686 DLL"}}) {
        if (!built(folder)) continue;
        cases.push_back({std::string(kind) + ", imports it itself", folder,
                         "faults/needs_absent_dll", "KIBRANDO.dll"});
        cases.push_back({std::string(kind) + ", imports it through a DLL beside it", folder,
                         "faults/needs_absent_dll_through_helper", "KBHELPER.dll"});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, MissingImport, testing::ValuesIn(missingImportCases()),
                         harnox::testing::RowName());
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MissingImport);

// The NUL-separated command line of a process, or nothing once it is gone.
std::string commandLineOf(const std::string& pid) {
    std::ifstream file("/proc/" + pid + "/cmdline", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The processes whose command line holds text, by their IDs.
std::vector<std::string> processesNaming(const std::string& text) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (commandLineOf(pid).find(text) != std::string::npos) found.push_back(pid);
    }
    return found;
}

// The entries of a folder whose names start with prefix.
std::vector<std::string> entriesStartingWith(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) found.push_back(name);
    }
    return found;
}

// The process of this test's that runs the program, once it runs it.
std::optional<pid_t> childRunning(const std::string& program) {
    std::error_code error;
    const fs::path wanted = fs::canonical(program, error);
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        long parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %*c %ld", &parent) != 1 || parent != getpid())
            continue;
        if (fs::read_symlink(entry.path() / "exe", error) == wanted) return std::stoi(pid);
    }
    return std::nullopt;
}

// The call that the runner's trace page in /dev/shm shows, where the page is there.
std::optional<bench::CallTrace::Call> callShownBy(const fs::path& page) {
    std::ifstream file(page, std::ios::binary);
    bench::TracePage read;
    if (!file.read(reinterpret_cast<char*>(&read), sizeof read)) return std::nullopt;
    return read.trace.last();
}

// Waits, up to a minute, until done() says so.
template <typename Done>
bool waitUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class InterruptedDllCheck : public testing::TestWithParam<int> {};

// An interrupt or a termination in the middle of a DLL's check ends harnox-check as the signal
// would, as for a native library, and leaves nothing behind: neither the named pipe's folder in
// the temporary folder, nor the trace page in /dev/shm, nor the runner under wine.
TEST_P(InterruptedDllCheck, LeavesNothingBehind) {
    const int signalNumber = GetParam();
    TemporaryFolder temporary;
    auto environment = harnox::testing::thisEnvironment();
    harnox::testing::setVariable(environment, "TMPDIR", temporary.path().string());
    const Arguments arguments{"--tests",   "run",
                              "--timeout", "600",
                              "--library", libraryOf("windows-x86_64", "faults/hangs_in_getdata")};
    Finished finished;
    std::thread check([&] { finished = runWith(HARNOX_CHECK, arguments, environment); });
    std::optional<pid_t> pid;
    EXPECT_TRUE(waitUntil([&] { return (pid = childRunning(HARNOX_CHECK)).has_value(); }));
    const std::string pageName = "harnox-trace-" + std::to_string(pid.value_or(0)) + '-';
    // Until the runner hangs in the library, at GetData(4242).
    const bool hangs = waitUntil([&] {
        const auto pages = entriesStartingWith("/dev/shm", pageName);
        const auto call = pages.empty() ? std::nullopt : callShownBy("/dev/shm/" + pages.front());
        return call && call->entry == bench::Entry::GetData && call->argument == 4242;
    });
    EXPECT_TRUE(hangs) << "no runner hanging in GetData for " << pageName;
    EXPECT_EQ(entriesStartingWith(temporary.path(), "harnox-output-").size(), 1u);
    EXPECT_FALSE(processesNaming(pageName).empty());
    if (pid) kill(*pid, signalNumber);
    check.join();

    EXPECT_EQ(finished.signal, signalNumber) << finished.err;
    EXPECT_TRUE(fs::is_empty(temporary.path()));
    const auto pagesLeft = entriesStartingWith("/dev/shm", pageName);
    EXPECT_TRUE(pagesLeft.empty());
    // Not left there by this test either, should the check have left it.
    for (const std::string& page : pagesLeft) fs::remove(fs::path("/dev/shm") / page);
    // Killed with its group at once; the kernel may take a moment to take it away.
    EXPECT_TRUE(waitUntil([&] { return processesNaming(pageName).empty(); }))
        << "left running: " << joined(processesNaming(pageName), " ");
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedDllCheck,
                         testing::ValuesIn(built("windows-x86_64") ? std::vector{SIGINT, SIGTERM}
                                                                   : std::vector<int>{}),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(InterruptedDllCheck);

// The first check of a DLL makes wine's prefix, as wine speaks of it ("...has been updated.", a
// program it could not open yet): none of that reaches the user when the prefix was made and the
// check went well. A cache of its own, so that the prefix is made afresh; its server is ended
// before the folder goes.
TEST(WinesPrefix, IsMadeWithoutWinesWords) {
    if (!built("windows-x86_64")) GTEST_SKIP() << "no x86-64 DLL in this build";
    TemporaryFolder cache;
    auto environment = harnox::testing::thisEnvironment();
    harnox::testing::setVariable(environment, "XDG_CACHE_HOME", cache.path().string());
    const Finished finished =
        runWith(HARNOX_CHECK,
                {"--tests", "run", "--size", "500", "--library", libraryOf("windows-x86_64", {})},
                environment);
    const fs::path harnox = cache.path() / "harnox";
    auto serverEnvironment = environment;
    harnox::testing::setVariable(serverEnvironment, "WINEPREFIX", (harnox / "wine64").string());
    harnox::testing::setVariable(serverEnvironment, "TMPDIR", (harnox / "tmp").string());
    runWith("/usr/lib/wine/wineserver", {"-k"}, serverEnvironment);
    runWith("/usr/lib/wine/wineserver", {"-w"}, serverEnvironment);

    EXPECT_EQ(finished.exitStatus, 0) << finished.err;
    EXPECT_TRUE(fs::exists(harnox / "wine64/system.reg"));
    EXPECT_EQ(finished.err.find(texts::kWineOutputHeading), std::string::npos) << finished.err;
    for (const std::string& line : split(finished.err, '\n'))
        EXPECT_FALSE(line.starts_with("wine") || line.find("c0000135") != std::string::npos)
            << finished.err;
}

}  // namespace
