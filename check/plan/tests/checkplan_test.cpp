// SPDX-License-Identifier: MIT
// The check's plan on its own: which test is made where, when guard makes the run unguarded
// first, and when a test cannot be made and why, for every situation a library can be in.
#include "check/plan/checkplan.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using check::BlockTest;
using check::Making;
using check::NotChecked;
using check::PlannedTest;

// One table row; its name becomes the test's name, so it must be unique and made only of letters,
// digits and underscores.
struct PlanCase {
    std::string name;
    std::vector<BlockTest> tests;
    check::PlanFacts facts;
    std::vector<PlannedTest> expected;
};

// Lets gtest print a failing row by its name rather than by its bytes.
void PrintTo(const PlanCase& row, std::ostream* out) {
    *out << row.name;
}

class Plan : public ::testing::TestWithParam<PlanCase> {};

// Whole plans are compared through PlannedTest's defaulted ==, including their order and each
// NotChecked reason.
TEST_P(Plan, MakesEachTestWhereItCanBeMadeAndSaysWhyNotElsewhere) {
    const PlanCase& row = GetParam();
    EXPECT_EQ(check::planOtherTests(row.tests, row.facts), row.expected);
}

// The defaults: not under Wine, electric-fence installed and the run completed.
const check::PlanFacts kNative{};
// Only the run's end differs from native, so guard rows show RunDidNotComplete unless a fence or
// Wine reason comes first.
const check::PlanFacts kRunEnded{.runCompleted = false};
const check::PlanFacts kNoFence{.electricFence = false};
const check::PlanFacts kNoFenceRunEnded{.electricFence = false, .runCompleted = false};
// Electric-fence stays at its default of true, so WindowsHeap wins only because Wine is checked
// first.
const check::PlanFacts kWine{.underWine = true};

// Every test but Free, with Run first and Guard last, so that guard meets a run that was among the
// tests.
const std::vector<BlockTest> kAll{BlockTest::Run, BlockTest::Retention, BlockTest::Address,
                                  BlockTest::Shuffled, BlockTest::Guard};

// The last argument names each instance after its row, for example
// Table/Plan.MakesEachTestWhereItCanBeMadeAndSaysWhyNotElsewhere/in_the_order_given. The
// free_alone row uses Wine facts to show that they leave free's plan unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, Plan,
    ::testing::Values(
        PlanCase{"the_run_alone_leaves_nothing_to_plan", {BlockTest::Run}, kNative, {}},
        PlanCase{"retention_beside_the_run_is_made_with_it",
                 {BlockTest::Run, BlockTest::Retention},
                 kNative,
                 {{BlockTest::Retention, Making::WithTheRun}}},
        // Free measures the memory around the run's own block, which the run went through.
        PlanCase{"free_beside_the_run_is_made_with_it",
                 {BlockTest::Free, BlockTest::Address, BlockTest::Run},
                 kNative,
                 {{BlockTest::Free, Making::WithTheRun}, {BlockTest::Address, Making::OwnChild}}},
        PlanCase{"free_alone_makes_its_own_run",
                 {BlockTest::Free},
                 kWine,
                 {{BlockTest::Free, Making::OwnChild}}},
        PlanCase{"retention_alone_makes_its_own_run",
                 {BlockTest::Retention},
                 kNative,
                 {{BlockTest::Retention, Making::OwnChild}}},
        PlanCase{"every_test_after_a_run_that_went_through",
                 kAll,
                 kNative,
                 {{BlockTest::Retention, Making::WithTheRun},
                  {BlockTest::Address, Making::OwnChild},
                  {BlockTest::Shuffled, Making::OwnChild},
                  {BlockTest::Guard, Making::Guarded}}},
        PlanCase{"in_the_order_given",
                 {BlockTest::Shuffled, BlockTest::Run, BlockTest::Address},
                 kNative,
                 {{BlockTest::Shuffled, Making::OwnChild}, {BlockTest::Address, Making::OwnChild}}},
        // Without a run that went through, a crash under the guard would prove nothing.
        PlanCase{"guard_after_a_run_that_ended_is_not_made",
                 kAll,
                 kRunEnded,
                 {{BlockTest::Retention, Making::WithTheRun},
                  {BlockTest::Address, Making::OwnChild},
                  {BlockTest::Shuffled, Making::OwnChild},
                  {BlockTest::Guard, Making::NotMade, NotChecked::RunDidNotComplete}}},
        PlanCase{"guard_alone_makes_the_run_unguarded_first",
                 {BlockTest::Guard},
                 kRunEnded,
                 {{BlockTest::Guard, Making::GuardedAfterPlainRun}}},
        PlanCase{"guard_without_electric_fence",
                 {BlockTest::Run, BlockTest::Guard},
                 kNoFence,
                 {{BlockTest::Guard, Making::NotMade, NotChecked::WithoutElectricFence}}},
        // The missing guard is said first: installing it is what the user can do.
        PlanCase{"guard_without_electric_fence_after_a_run_that_ended",
                 {BlockTest::Run, BlockTest::Guard},
                 kNoFenceRunEnded,
                 {{BlockTest::Guard, Making::NotMade, NotChecked::WithoutElectricFence}}},
        PlanCase{"guard_alone_without_electric_fence_makes_no_run",
                 {BlockTest::Guard},
                 kNoFence,
                 {{BlockTest::Guard, Making::NotMade, NotChecked::WithoutElectricFence}}},
        PlanCase{"guard_of_a_windows_heap",
                 {BlockTest::Guard},
                 kWine,
                 {{BlockTest::Guard, Making::NotMade, NotChecked::WindowsHeap}}},
        PlanCase{"every_test_of_a_windows_library",
                 kAll,
                 kWine,
                 {{BlockTest::Retention, Making::WithTheRun},
                  {BlockTest::Address, Making::OwnChild},
                  {BlockTest::Shuffled, Making::OwnChild},
                  {BlockTest::Guard, Making::NotMade, NotChecked::WindowsHeap}}}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return info.param.name; });

// Both values of its only input are covered.
TEST(RetentionWithTheRun, IsNotCheckedWhereItCameToNoEndOfItsOwn) {
    EXPECT_EQ(check::retentionWithTheRun(true), NotChecked::No);
    EXPECT_EQ(check::retentionWithTheRun(false), NotChecked::RunDidNotComplete);
}

}  // namespace
