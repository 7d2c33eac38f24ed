// SPDX-License-Identifier: MIT
#pragma once

#include <vector>

#include "check/blocktests/blocktests.h"

// Which test is made where, and when one cannot be made: the check's plan, apart from the
// children that make the tests and the reports that tell them, so that it can be tested on its
// own. Free of Qt.
namespace check {

// Why a test could not be made, if it could not. Electric-fence can also give up while guard is
// made: it runs out of memory or of the process's memory maps (ElectricFenceRanOut), or it
// cannot start at all (ElectricFenceDidNotStart).
// MemoryNotReadable: the free test's, where the runner could not read its process's memory.
enum class NotChecked {
    No,
    WithoutElectricFence,
    RunDidNotComplete,
    WindowsHeap,
    ElectricFenceRanOut,
    ElectricFenceDidNotStart,
    MemoryNotReadable,
};

// How a test besides the window's run is made.
enum class Making {
    WithTheRun,            // retention and free: in the run's child, right after each run, on
                           // its block
    OwnChild,              // in a child of its own
    Guarded,               // the run under electric-fence, once on each side of the blocks
    GuardedAfterPlainRun,  // the same, after the run without the guard, which was not made
    NotMade,               // it cannot be made here, for the reason given
};

struct PlannedTest {
    BlockTest test = BlockTest::Retention;
    Making making = Making::OwnChild;
    NotChecked notChecked = NotChecked::No;
    bool operator==(const PlannedTest&) const = default;
};

// What the plan depends on, known once the window's run (where it was among the tests) is made.
struct PlanFacts {
    bool underWine = false;     // a Windows DLL, whose heap electric-fence cannot guard
    bool electricFence = true;  // installed for the library's kind
    bool runCompleted = true;   // the window's run went through to its end, where it was made
};

// The tests besides the window's run, in the order given, each with how it is made. A crash
// under electric-fence is a touch outside the block only where the same run without it went
// through: guard is not made after a run that did not complete, and makes that run itself when
// the run was not among the tests.
std::vector<PlannedTest> planOtherTests(const std::vector<BlockTest>& tests,
                                        const PlanFacts& facts);

// Retention or free made with the run is not checked where it came to no result and no end of its
// own: the run ended, or reserved no block, before any read-back was made.
NotChecked retentionWithTheRun(bool cameToAnEnd);

}  // namespace check
