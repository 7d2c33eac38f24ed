// SPDX-License-Identifier: MIT
#include "check/plan/checkplan.h"

#include <algorithm>

namespace check {

namespace {

// The order of the checks decides the reason given: Wine first, then a missing electric-fence,
// then an incomplete run. With no fence and a run that ended, the reason is WithoutElectricFence.
PlannedTest planGuard(bool runTested, const PlanFacts& facts) {
    const auto notMade = [](NotChecked why) {
        return PlannedTest{BlockTest::Guard, Making::NotMade, why};
    };
    if (facts.underWine) return notMade(NotChecked::WindowsHeap);
    if (!facts.electricFence) return notMade(NotChecked::WithoutElectricFence);
    // When the run is not among the tests, runCompleted is never consulted, since guard makes the
    // plain run itself.
    if (!runTested) return {BlockTest::Guard, Making::GuardedAfterPlainRun};
    if (!facts.runCompleted) return notMade(NotChecked::RunDidNotComplete);
    return {BlockTest::Guard, Making::Guarded};
}

}  // namespace

std::vector<PlannedTest> planOtherTests(const std::vector<BlockTest>& tests,
                                        const PlanFacts& facts) {
    // Run is never planned itself; it only decides whether retention and free share its child.
    const bool runTested = std::find(tests.begin(), tests.end(), BlockTest::Run) != tests.end();
    std::vector<PlannedTest> planned;
    for (const BlockTest test : tests) {
        if (test == BlockTest::Run) continue;
        if (test == BlockTest::Guard) {
            planned.push_back(planGuard(runTested, facts));
        } else if ((test == BlockTest::Retention || test == BlockTest::Free) && runTested) {
            planned.push_back({test, Making::WithTheRun});
        } else {
            planned.push_back({test, Making::OwnChild});
        }
    }
    return planned;
}

NotChecked retentionWithTheRun(bool cameToAnEnd) {
    return cameToAnEnd ? NotChecked::No : NotChecked::RunDidNotComplete;
}

}  // namespace check
