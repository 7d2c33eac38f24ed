// SPDX-License-Identifier: MIT
// harnox-check's --tests, against the real program: each library that loses what it was given
// fails exactly the tests that should catch it, each test is reported apart, and the exit
// status is the worst of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "check/tests/checkprogram.h"
#include "testing/support/expectedlog.h"
#include "testing/support/libraryheaders.h"
#include "testing/support/programrun.h"
#include "testing/support/rowname.h"
#include "testing/support/sanitizers.h"
#include "testing/support/temporaryfolder.h"
#include "testing/support/textlines.h"
#include "testing/support/textpattern.h"
#include "texts/fill.h"
#include "texts/texts.h"
#include "texts/u16texts.h"
#include "texts/utf16.h"
#include "texts/utf8.h"

namespace {

using harnox::testing::runCheck;
using Arguments = std::vector<std::string>;

std::string library(const char* name) {
    return harnox::testing::checkedLibrary(name);
}

std::string filled(std::string_view text, std::initializer_list<std::string_view> values) {
    return texts::filled(text, values);
}

Arguments operator+(Arguments first, const Arguments& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

bool contains(const Arguments& arguments, std::string_view argument) {
    return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
}

nlohmann::json jsonOf(const std::string& text) {
    return nlohmann::json::parse(text, nullptr, false);
}

// Each test's verdict, by its name, as the JSON gives them.
std::map<std::string, std::string> verdictsOf(const nlohmann::json& summary) {
    std::map<std::string, std::string> verdicts;
    if (!summary.is_object() || !summary.contains("tests")) return verdicts;
    for (const auto& test : summary.at("tests")) {
        verdicts[test.value("name", "")] = test.value("verdict", "");
    }
    return verdicts;
}

struct LossCase {
    const char* name;
    std::string library;
    Arguments options;
    int exitStatus;
    std::vector<std::string> failing;  // the tests that fail; the others pass
};

class EachLoss : public testing::TestWithParam<LossCase> {};

TEST_P(EachLoss, IsCaughtByTheTestNamedForIt) {
    const LossCase& row = GetParam();
    const auto finished = runCheck(row.options + Arguments{"--json", "--library", row.library});
    EXPECT_EQ(finished.exitStatus, row.exitStatus) << finished.err;
    const nlohmann::json summary = jsonOf(finished.out);
    const auto verdicts = verdictsOf(summary);
    ASSERT_FALSE(verdicts.empty()) << finished.out << finished.err;
    for (const auto& [test, verdict] : verdicts) {
        const bool shouldFail = contains(row.failing, test);
        const std::string expected = !shouldFail       ? "passed"
                                     : test == "guard" ? "touched_memory_outside_its_block"
                                                       : "failed";
        EXPECT_EQ(verdict, expected) << test << '\n' << finished.err;
    }
    EXPECT_EQ(summary.value("exit_status", -1), row.exitStatus);
}

std::vector<LossCase> lossCases() {
    // electric-fence cannot be preloaded beside the sanitizers' runtime: there, every test but
    // guard.
    const Arguments all{
        "--tests", harnox::testing::kAddressSanitizer ? "run,retention,address,shuffled" : "all",
        "--seed", "1"};
    const std::vector<std::string> lost{"retention", "address", "shuffled"};
    std::vector<LossCase> cases{
        {"ours", library("ours"), all, 0, {}},
        {"ours, a size that is not a multiple of 4096",
         library("ours"),
         all + Arguments{"--size", "1234567"},
         0,
         {}},
        {"keeps only the last byte", library("keeps_last_byte"), all, 1, lost},
        {"a small buffer, indices modulo its size", library("small_buffer"), all, 1, lost},
        {"reserves half and wraps", library("reserves_half"), all, 1, lost},
        {"keeps only its recent stores", library("keeps_recent"), all, 1, lost},
        {"stores at a running cursor", library("running_cursor"), all, 1, {"shuffled"}},
        {"overwrites earlier indices late in the run", library("late_overwrite"), all, 1, lost},
    };
    if (!harnox::testing::kAddressSanitizer) {
        cases.push_back(
            {"stores one byte past its block", library("one_byte_overflow"), all, 1, {"guard"}});
    }
    cases.push_back({"refuses every store: nothing to keep, so nothing lost",
                     library("refuse_all"),
                     {"--tests", "run,retention"},
                     1,
                     {"run"}});
    cases.push_back({"retention alone makes its own run",
                     library("keeps_last_byte"),
                     {"--tests", "retention"},
                     1,
                     {"retention"}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, EachLoss, testing::ValuesIn(lossCases()),
                         harnox::testing::RowName());

// The free test's table: a library whose Free keeps its block, one that keeps an allocation at
// every call, one that pools its block, and ours, each with its verdict, its status and the
// figure that tells it, to its order of magnitude.
struct FreeCase {
    const char* name;
    std::string library;
    int exitStatus;
    const char* verdict;
    const char* finding;  // the memory's "finding", or nullptr for none
    const char* figure;   // the memory's figure that tells it
    double leastBlocks;   // that figure in blocks, at least
    double mostBlocks;    // and less than this
};

class FreeOf : public testing::TestWithParam<FreeCase> {};

constexpr int32_t kFreeSize = 1000000;

TEST_P(FreeOf, IsToldByTheMemoryAroundFreeAndItsCycles) {
    if (harnox::testing::kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer's allocator keeps freed blocks in quarantine, mapped";
    const FreeCase& row = GetParam();
    const auto finished = runCheck({"--tests", "run,retention,free", "--size",
                                    std::to_string(kFreeSize), "--json", "--library", row.library});
    EXPECT_EQ(finished.exitStatus, row.exitStatus) << finished.err;
    const nlohmann::json summary = jsonOf(finished.out);
    ASSERT_TRUE(summary.is_object() && summary.contains("tests")) << finished.out;
    const nlohmann::json& tests = summary["tests"];
    ASSERT_EQ(tests.size(), 3u) << finished.out;
    const nlohmann::json& free = tests[2];
    EXPECT_EQ(free.value("name", ""), "free");
    EXPECT_EQ(free.value("verdict", ""), row.verdict) << finished.out;
    EXPECT_EQ(free.value("exit_status", -1), row.exitStatus);
    // The run and retention before it are unchanged by it.
    EXPECT_EQ(tests[0].value("verdict", ""), "passed");
    EXPECT_EQ(tests[1].value("verdict", ""), "passed");
    ASSERT_TRUE(free.contains("memory")) << finished.out;
    const nlohmann::json& memory = free["memory"];
    EXPECT_EQ(memory["finding"],
              row.finding != nullptr ? nlohmann::json(row.finding) : nlohmann::json(nullptr));
    EXPECT_EQ(memory.value("cycles", 0), 2);
    const double blocks = memory.value(row.figure, 0.0) / (kFreeSize + 1);
    EXPECT_GE(blocks, row.leastBlocks) << row.figure << '\n' << memory.dump();
    EXPECT_LT(blocks, row.mostBlocks) << row.figure << '\n' << memory.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FreeOf,
    testing::Values(
        FreeCase{"ours", library("ours"), 0, "passed", nullptr, "per_cycle_bytes", -0.5, 0.5},
        FreeCase{"ours gives its block back", library("ours"), 0, "passed", nullptr,
                 "kept_after_free_bytes", -0.5, 0.5},
        FreeCase{"Free keeps its block", library("free_keeps_block"), 1, "failed", "keeps_block",
                 "per_cycle_bytes", 1.0, 1.5},
        // At least 16 bytes an allocation (glibc's takes 32) over the run's 1,000,001 stores.
        FreeCase{"an allocation kept at every LetData", library("leaks_per_call"), 1, "failed",
                 "leaks_during_run", "during_run_bytes", 16.0, 100.0},
        FreeCase{"a pool of one block, handed back", library("pools_block"), 0, "passed", "pools",
                 "kept_after_free_bytes", 1.0, 1.5},
        FreeCase{"a pool adds nothing with each cycle", library("pools_block"), 0, "passed",
                 "pools", "per_cycle_bytes", -0.5, 0.5}),
    harnox::testing::RowName());

// A library that reserves no block for the free test's cycles fails it as the other tests fail
// such a library (status 2), and is not passed over as one whose memory could not be read.
TEST(CheckTests, FreeTestOfALibraryThatReservesOnceIsNoUnreadableMemory) {
    const auto finished = runCheck({"--tests", "run,free", "--size", "1000000", "--json",
                                    "--library", library("reserves_once")});
    EXPECT_EQ(finished.exitStatus, 2) << finished.err;
    const nlohmann::json summary = jsonOf(finished.out);
    ASSERT_TRUE(summary.is_object() && summary.contains("tests")) << finished.out;
    ASSERT_EQ(summary["tests"].size(), 2u) << finished.out;
    const nlohmann::json& free = summary["tests"][1];
    EXPECT_EQ(free.value("name", ""), "free");
    EXPECT_NE(free.value("verdict", ""), "not_checked") << finished.out;
    EXPECT_FALSE(free.contains("not_checked_because")) << finished.out;
    EXPECT_EQ(free.value("exit_status", -1), 2) << finished.out;
}

// What the free test found is said, a line of its own under its result.
TEST(CheckTests, FreeTestSaysWhatItFound) {
    if (harnox::testing::kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer's allocator keeps freed blocks in quarantine, mapped";
    const auto finished =
        runCheck({"--tests", "free", "--size", "1000000", "--library", library("pools_block")});
    EXPECT_EQ(finished.exitStatus, 0) << finished.err;
    const std::string title(texts::kTestFree);
    const std::regex pools(harnox::testing::textPattern(
        texts::kLabelled, {harnox::testing::regexEscaped(title),
                           harnox::testing::textPattern(texts::kFreePools, {"100\\d{4}"})}));
    const auto lines = harnox::testing::splitLines(finished.err);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return std::regex_match(line, pools);
    })) << finished.err;
}

TEST(CheckTests, AddressTestNamesTheIndexReturnedAndTheDistance) {
    const auto finished = runCheck(
        {"--tests", "address", "--max-reports", "1", "--library", library("small_buffer")});
    EXPECT_EQ(finished.exitStatus, 1);
    // 65536 places for every index: index 0 holds what the last index on its place was given.
    const std::string title(texts::kTestAddress);
    const std::regex alias(harnox::testing::textPattern(
        texts::kAddressAlias,
        {harnox::testing::regexEscaped(title), "0", "4980736",
         harnox::testing::textPattern(texts::kFailureBytes, {"\\d+", "\\d+"})}));
    const auto lines = harnox::testing::splitLines(finished.err);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return std::regex_match(line, alias);
    })) << finished.err;
    const std::string distance =
        filled(texts::kLabelled, {title, filled(texts::kAddressCommonDistance, {"65536"})});
    EXPECT_TRUE(contains(lines, distance)) << finished.err;

    const auto json =
        runCheck({"--tests", "address", "--json", "--library", library("small_buffer")});
    const nlohmann::json summary = jsonOf(json.out);
    ASSERT_TRUE(summary.is_object() && summary.contains("tests") && !summary["tests"].empty())
        << json.out;
    const nlohmann::json& address = summary["tests"][0];
    EXPECT_EQ(address.value("name", ""), "address");
    ASSERT_TRUE(address.contains("aliases")) << json.out;
    EXPECT_EQ(address["aliases"].value("common_distance", int64_t{0}), 65536);
    EXPECT_GT(address["aliases"].value("named", int64_t{0}), 0);
}

TEST(CheckTests, RunAloneIsTheRunAsItWas) {
    const auto finished = runCheck({"--tests", "run", "--library", library("keeps_last_byte")});
    EXPECT_EQ(finished.exitStatus, 0);
    EXPECT_EQ(finished.out, harnox::testing::utf8(
                                harnox::testing::withPlainBreaks(harnox::testing::healthyLog())) +
                                '\n');
    // No test besides the run: no table of tests.
    EXPECT_EQ(finished.err.find(texts::kTestHead), std::string::npos) << finished.err;
}

TEST(CheckTests, DefaultIsRunAndRetentionOnTheRunsBlock) {
    const auto finished = runCheck({"--json", "--library", library("keeps_last_byte")});
    EXPECT_EQ(finished.exitStatus, 1);
    const auto verdicts = verdictsOf(jsonOf(finished.out));
    EXPECT_EQ(verdicts,
              (std::map<std::string, std::string>{{"retention", "failed"}, {"run", "passed"}}));
}

TEST(CheckTests, RepeatAppliesToEveryTest) {
    const auto finished = runCheck({"--tests", "run,retention,shuffled", "--repeat", "3", "--size",
                                    "10000", "--json", "--library", library("ours")});
    EXPECT_EQ(finished.exitStatus, 0);
    const nlohmann::json summary = jsonOf(finished.out);
    ASSERT_TRUE(summary.is_object() && summary.contains("tests")) << finished.out;
    const nlohmann::json& tests = summary["tests"];
    ASSERT_EQ(tests.size(), 3u);
    for (const auto& test : tests) {
        EXPECT_EQ(test.value("runs", 0), 3);
        EXPECT_EQ(test.value("indices", int64_t{0}), 3 * 10001);
    }
}

// Where electric-fence itself cannot guard, guard says it could not check, and why, with status 0
// as for any test that could not be checked: never that the library touched memory outside its
// block.
struct UnguardableCase {
    const char* name;
    std::string library;
    // The electric-fence to preload, made by the test in its folder: "" for the one installed.
    std::string electricFence;
    std::string because;    // the JSON's not_checked_because
    std::string_view said;  // the text's reason, before any filling in
};

class ElectricFenceCannotGuard : public testing::TestWithParam<UnguardableCase> {};

// Debian's electric-fence, whose first bytes make an electric-fence that cannot start.
constexpr const char* kInstalledElectricFence = "/usr/lib/libefence.so.0";

std::string firstBytesOf(const std::string& file, size_t count) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), std::streamsize(count));
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

// The maps a process may have on this system: electric-fence gives each allocation two.
int64_t processMapLimit() {
    std::ifstream limit("/proc/sys/vm/max_map_count");
    int64_t maps = 0;
    return limit >> maps ? maps : 0;
}

TEST_P(ElectricFenceCannotGuard, SaysItCouldNotCheckAndWhy) {
    if (harnox::testing::kAddressSanitizer)
        GTEST_SKIP() << "electric-fence cannot be preloaded beside the sanitizers' runtime";
    const UnguardableCase& row = GetParam();
    harnox::testing::TemporaryFolder folder;
    harnox::testing::ProgramOptions options;
    std::vector<std::string> environment = harnox::testing::thisEnvironment();
    if (!row.electricFence.empty()) {
        // Of the kind of the runner, so that it is preloaded, and no library the loader can map.
        const std::string fence = folder.filePath("libefence.so.0");
        std::ofstream(fence, std::ios::binary) << row.electricFence;
        harnox::testing::setVariable(environment, "HARNOX_ELECTRIC_FENCE", fence);
    }
    options.environment = environment;
    // Electric-fence looks through all its allocations at each one: tens of thousands of them
    // before the maps run out take minutes.
    options.timeoutMilliseconds = 900000;
    const auto finished =
        runCheck({"--tests", "guard", "--json", "--library", row.library}, options);
    ASSERT_FALSE(finished.timedOut);
    EXPECT_EQ(finished.exitStatus, 0) << finished.err;
    const nlohmann::json summary = jsonOf(finished.out);
    ASSERT_TRUE(summary.is_object() && summary.contains("tests") && summary["tests"].size() == 1)
        << finished.out;
    const nlohmann::json& guard = summary["tests"][0];
    EXPECT_EQ(guard.value("verdict", ""), "not_checked") << finished.out;
    EXPECT_EQ(guard.value("not_checked_because", ""), row.because) << finished.out;
    EXPECT_EQ(guard.value("exit_status", -1), 0);
    EXPECT_TRUE(guard["failure"].is_null()) << finished.out;
    EXPECT_FALSE(guard.contains("guard")) << finished.out;
    // Said for people in the reason's own words; never that it touched memory outside its block.
    const std::string reason(row.said.substr(0, row.said.find('%')));
    EXPECT_NE(finished.err.find(reason), std::string::npos) << finished.err;
    EXPECT_EQ(finished.err.find(texts::kTouchedOutside), std::string::npos) << finished.err;
    // The table of tests gives the verdict: could not be checked.
    const auto lines = harnox::testing::splitLines(finished.err);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with(texts::kTestGuard) && line.ends_with(texts::kNoValue) &&
               line.find(texts::kNotChecked) != std::string::npos;
    })) << finished.err;
    if (row.because != "electric_fence_ran_out") return;
    // Where it gave up: in the library's LetData, while it kept one allocation for each store,
    // about half as many stores as the process may have maps.
    ASSERT_TRUE(guard.contains("electric_fence_ran_out")) << finished.out;
    const nlohmann::json& ranOut = guard["electric_fence_ran_out"];
    EXPECT_EQ(ranOut.value("entry", ""), "LetData") << finished.out;
    const int64_t limit = processMapLimit();
    EXPECT_EQ(ranOut.value("map_limit", int64_t{0}), limit) << finished.out;
    const int64_t index = ranOut.value("index", int64_t{-1});
    EXPECT_GT(index, limit / 2 - 1000) << finished.out;
    EXPECT_LT(index, limit / 2) << finished.out;
    EXPECT_NE(finished.err.find(filled(texts::kElectricFenceMapLimit,
                                       {std::to_string(limit), std::to_string(limit / 2)})),
              std::string::npos)
        << finished.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ElectricFenceCannotGuard,
    testing::Values(
        UnguardableCase{"keeps one allocation per store: electric-fence runs out of maps",
                        library("allocates_per_store"), "", "electric_fence_ran_out",
                        texts::kElectricFenceRanOut},
        // The loader passes over it with a warning, and the run would go unguarded.
        UnguardableCase{"an electric-fence that is an ELF header alone", library("ours"),
                        harnox::testing::elfHeader(2, 1, 62), "electric_fence_did_not_start",
                        texts::kElectricFenceDidNotStart},
        // The loader maps it and crashes on what is not there, before the runner's main.
        UnguardableCase{"an electric-fence cut short", library("ours"),
                        firstBytesOf(kInstalledElectricFence, 2000), "electric_fence_did_not_start",
                        texts::kElectricFenceDidNotStart}),
    harnox::testing::RowName());

struct KindCase {
    const char* name;
    std::string header;  // crafted headers, as the bytes of a library file
    Arguments options;
    std::string kind;
};

class LibraryOfAnotherKind : public testing::TestWithParam<KindCase> {};

TEST_P(LibraryOfAnotherKind, IsNamedAndNotLoaded) {
    const KindCase& row = GetParam();
    harnox::testing::TemporaryFolder folder;
    const std::string file = folder.filePath("KIBRANDO.dll");
    {
        std::ofstream out(file, std::ios::binary);
        ASSERT_TRUE(out.write(row.header.data(), std::streamsize(row.header.size())));
    }

    const auto finished = runCheck(row.options + Arguments{"--library", file});
    EXPECT_EQ(finished.exitStatus, 2);
    // Named as what it is, beside the kinds that can be run.
    std::string runnable;
    for (const char* kind : {"ELF 64-bit x86-64", "ELF 32-bit i386", "PE32+ x86-64", "PE32 i386"})
        runnable += (runnable.empty() ? "" : std::string(texts::kListSeparator)) + kind;
    const std::string reason = filled(texts::kUnrunnableKind, {row.kind, runnable});
    // The edge probe says it in its JSON alone; a check also on standard error.
    if (!contains(row.options, "--edges")) {
        const std::u16string headline =
            texts::filled(u16texts::kLibraryCannotLoad, {texts::fromUtf8(file)});
        const std::string box =
            texts::utf8FromUtf16(harnox::testing::boxWithReason(headline, texts::fromUtf8(reason)));
        EXPECT_NE(finished.err.find(box), std::string::npos) << finished.err;
    }
    const nlohmann::json summary = jsonOf(finished.out);
    ASSERT_TRUE(summary.is_object() && summary.contains("failure")) << finished.out;
    EXPECT_EQ(summary["failure"].value("kind", ""), "library_not_loaded");
    EXPECT_EQ(summary["failure"].value("reason", ""), reason);
}

// The kinds that a runner exists for are checked by kindscheck_test, on real builds.
INSTANTIATE_TEST_SUITE_P(Table, LibraryOfAnotherKind,
                         testing::Values(KindCase{"32-bit Linux for another machine",
                                                  harnox::testing::elfHeader(1, 1, 40),
                                                  {"--json"},
                                                  "ELF 32-bit ARM"},
                                         KindCase{"another machine",
                                                  harnox::testing::elfHeader(2, 1, 183),
                                                  {"--json"},
                                                  "ELF 64-bit AArch64"},
                                         KindCase{"32-bit DLL for another machine",
                                                  harnox::testing::peHeader(0x10B, 0x1C4),
                                                  {"--json"},
                                                  "PE32 ARMv7"},
                                         KindCase{"64-bit DLL for another machine, edge cases",
                                                  harnox::testing::peHeader(0x20B, 0xAA64),
                                                  {"--edges", "--json"},
                                                  "PE32+ ARM64"}),
                         harnox::testing::RowName());

}  // namespace
