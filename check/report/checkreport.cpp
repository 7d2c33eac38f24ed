// SPDX-License-Identifier: MIT
#include "check/report/checkreport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "check/child/childprocess.h"
#include "check/console/output.h"
#include "check/report/texttable.h"
#include "check/report/wirenames.h"
#include "texts/fill.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace check {

namespace {

using Outcome = bench::RunSummary::Outcome;
using nlohmann::json;

// Forwards to texts::filled, which fills the placeholders of a text from the braced list of values
// given at each call in this file.
std::string filled(std::string_view text, std::initializer_list<std::string_view> values) {
    return texts::filled(text, values);
}

std::string number(int64_t value) {
    return std::to_string(value);
}

// A number with a fixed count of decimals, as the reports give times.
std::string decimals(double value, int count) {
    // 64 characters hold any time the reports give. For example, decimals(1.23456, 3) gives
    // "1.235", because printf rounds to the count of decimals asked for.
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", count, value);
    return text;
}

// The separator goes only between parts, never before the first or after the last. For example,
// {"a", "b", "c"} joined by ", " gives "a, b, c".
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += separator;
        text += parts[i];
    }
    return text;
}

// Sums over a library's runs, plus whatever a run that ended abnormally had counted before it
// ended.
struct Totals {
    int64_t refusedStores = 0;
    int64_t differingBytes = 0;
    int64_t indicesRun = 0;
    int64_t elapsedNanoseconds = 0;
};

// Adds every finished run, then the partial counts carried by an abnormal end. The interrupted
// call's argument counts as indices only when the call is known and is LetData or GetData. For
// CharAlocc the argument is a size, and for Free it is not an index. For example, a crash known to
// be in GetData with argument 40 adds 40 to indicesRun.
Totals totalsOf(const LibraryOutcome& outcome) {
    Totals totals;
    for (const auto& run : outcome.runs) {
        totals.refusedStores += run.refusedStores;
        totals.differingBytes += run.differingBytes;
        totals.indicesRun += run.indices;
        totals.elapsedNanoseconds += run.nanoseconds;
    }
    if (const auto& end = outcome.abnormalEnd) {
        totals.refusedStores += end->refusedStores;
        totals.differingBytes += end->differingBytes;
        totals.elapsedNanoseconds += end->elapsedNanoseconds;
        const auto entry = end->call.entry;
        if (end->callKnown && (entry == bench::Entry::LetData || entry == bench::Entry::GetData)) {
            totals.indicesRun += end->call.argument;
        }
    }
    return totals;
}

// Checks in a fixed order. An abnormal end wins over everything, then a run that was never tested,
// then a library failure or an empty list of runs. Only after those does the last run alone decide
// between completed and not reserved.
std::string outcomeName(const LibraryOutcome& outcome) {
    if (const auto& end = outcome.abnormalEnd) {
        return end->kind == ChildEndKind::TimedOut ? "timed_out" : "abnormal_end";
    }
    if (!outcome.runTested) return "not_run";
    if (outcome.failure || outcome.runs.empty()) {
        return nameOf(kOutcomeNames, Outcome::LibraryFailed);
    }
    return nameOf(kOutcomeNames, outcome.runs.back().outcome == TestResult::Outcome::Completed
                                     ? Outcome::Completed
                                     : Outcome::NotReserved);
}

std::string entryText(bench::Entry entry) {
    return bench::entryName(entry);
}

// A message of the system's for an error number, as text to show.
std::string errorText(int errorNumber) {
    // The system's message is passed through texts::shownUtf8 before it reaches the text or JSON
    // reports.
    return texts::shownUtf8(std::strerror(errorNumber));
}

// Where the library was: the entry and the index (or size) it was given.
std::string whereText(const bench::CallTrace::Call& call) {
    // Entry::None means no entry had been called yet, so the place is the loading of the library.
    // CharAlocc is told with reserve wording, because its argument is the size asked for. The
    // other three entries share the call wording with their argument.
    switch (call.entry) {
        case bench::Entry::None:
            return std::string(texts::kPlaceLoading);
        case bench::Entry::CharAlocc:
            return filled(texts::kPlaceReserve, {entryText(call.entry), number(call.argument)});
        case bench::Entry::LetData:
        case bench::Entry::GetData:
        case bench::Entry::Free:
            return filled(texts::kPlaceCall, {entryText(call.entry), number(call.argument)});
    }
    // Reached only for an Entry value outside the cases listed in the switch.
    return {};
}

// Where an abnormal end was, on a line of its own, and in which run when there were several.
std::string placeText(const AbnormalEnd& end, int32_t repeat) {
    // The leading newline puts the place on a line of its own after whatever text it is appended
    // to. The run number is shown counting from 1, and only when more than one run was asked for.
    // For example, end.run 2 with repeat 5 names run 3.
    std::string text("\n");
    text += texts::kPlace;
    text += end.callKnown ? whereText(end.call) : std::string(texts::kPlaceUnknown);
    if (repeat > 1) text += filled(texts::kNthRun, {number(end.run + 1)});
    return text;
}

// A Windows exception's code as Windows writes it, in eight hexadecimal digits.
std::string hexadecimal(uint32_t code) {
    // 16 characters hold the eight digits and the terminator. For example, 0x1F gives "0000001F".
    char text[16];
    std::snprintf(text, sizeof text, "%08X", code);
    return text;
}

// An empty text becomes JSON null rather than "".
json orNull(const std::string& text) {
    return text.empty() ? json(nullptr) : json(text);
}

// Every key is always written, null where it does not apply, so each failure object has the same
// shape. The index is given only for LetData and GetData. A Signal end gives a signal name only
// when its number is non-zero, because a Windows exception comes as Signal with signal 0. Status
// is given for Exited only, not for Finished. The run counts from 1.
json failureJson(const AbnormalEnd& end) {
    const bool hasIndex = end.callKnown && (end.call.entry == bench::Entry::LetData ||
                                            end.call.entry == bench::Entry::GetData);
    const bool bySignal =
        (end.kind == ChildEndKind::Signal && end.signal != 0) || end.kind == ChildEndKind::Stopped;
    json failure{
        {"kind", nameOf(kAbnormalEndNames, end.kind)},
        {"entry", end.callKnown ? orNull(entryText(end.call.entry)) : json(nullptr)},
        {"index", hasIndex ? json(end.call.argument) : json(nullptr)},
        {"signal", bySignal ? json(signalName(end.signal)) : json(nullptr)},
        {"status", end.kind == ChildEndKind::Exited ? json(end.exitStatus) : json(nullptr)},
        {"reason", end.kind == ChildEndKind::NotStarted ? json(errorText(end.errorNumber))
                                                        : orNull(end.loaderReason)},
        {"run", end.run + 1},
    };
    // These keys are added only for the kinds they belong to, so they are absent rather than null
    // otherwise.
    if (end.kind == ChildEndKind::TimedOut) failure["timeout_seconds"] = end.timeoutSeconds;
    if (end.kind == ChildEndKind::ForeignReport) failure["pid"] = int64_t{end.foreignPid};
    if (end.windowsException != 0) {
        failure["windows_exception"] = "0x" + hexadecimal(end.windowsException);
    }
    return failure;
}

// The library ended the process after the test: no entry, no index, only how it ended.
json endedAfterTestJson(const AbnormalEnd& end) {
    // Unlike the other failure object, a Signal end here names its signal even when the number is
    // 0. Entry, index and reason are always null, because the test itself had already ended.
    const bool bySignal = end.kind == ChildEndKind::Signal || end.kind == ChildEndKind::Stopped;
    json failure{
        {"kind", "ended_after_test"},
        {"entry", nullptr},
        {"index", nullptr},
        {"signal", bySignal ? json(signalName(end.signal)) : json(nullptr)},
        {"status", end.kind == ChildEndKind::Exited ? json(end.exitStatus) : json(nullptr)},
        {"reason", nullptr},
        {"run", end.run + 1},
    };
    if (end.kind == ChildEndKind::TimedOut) failure["timeout_seconds"] = end.timeoutSeconds;
    return failure;
}

// The run is taken as given, already counting from 1. failureJsonOf passes runCount, whose last
// run is the one that failed.
json failureJson(const bench::LibraryFailure& failure, int32_t run) {
    return {
        {"kind", nameOf(kLibraryFailureNames, failure.kind)},
        {"file", texts::shownUtf8(failure.file)},
        {"entry", orNull(texts::shownUtf8(failure.entry))},
        {"index", nullptr},
        {"signal", nullptr},
        {"status", nullptr},
        {"reason", texts::shownUtf8(failure.reason)},
        {"run", run},
    };
}

// Only one failure is told, in this order: an abnormal end, then a library failure, then an end
// after the test. Null means none of the three happened.
json failureJsonOf(const LibraryOutcome& outcome) {
    if (outcome.abnormalEnd) return failureJson(*outcome.abnormalEnd);
    if (outcome.failure) return failureJson(*outcome.failure, runCount(outcome));
    if (outcome.endedAfterTest) return endedAfterTestJson(*outcome.endedAfterTest);
    return nullptr;
}

// Any status other than the three named ones reads as an abnormal end.
std::string verdictText(int exitStatus) {
    switch (exitStatus) {
        case kExitPassed:
            return std::string(texts::kPassed);
        case kExitFaultsFound:
            return std::string(texts::kVerdictFaults);
        case kExitLibraryUnusable:
            return std::string(texts::kVerdictUnusable);
        default:
            return std::string(texts::kVerdictAbnormalEnd);
    }
}

std::string nanoseconds(double value) {
    return decimals(value, 1);
}

// The median time per index for a table, or a dash where there is none.
std::string perIndexText(const std::optional<Timing>& timing) {
    // The median is shown with one decimal. For example, a median of 5000 shows 5000.0.
    return timing ? filled(texts::kNanoseconds, {nanoseconds(timing->median)})
                  : std::string(texts::kNoValue);
}

// Electric-fence gave up in the middle of guard: why, what it can guard at most on this system
// where the limit of maps is known, and the call it was in.
std::string electricFenceRanOutText(const TestOutcome& test, int32_t repeat) {
    // The map limit is known only when processMapLimit is positive. Integer division gives the
    // allocations. For example, a limit of 65530 maps gives 32765 allocations.
    std::string text(texts::kElectricFenceRanOut);
    if (test.processMapLimit > 0) {
        // Each allocation takes two maps, its pages and its guard page.
        text += filled(texts::kElectricFenceMapLimit,
                       {number(test.processMapLimit), number(test.processMapLimit / 2)});
    }
    // The place is added only when the call where electric-fence gave up was recorded.
    if (test.electricFenceGaveUp) text += placeText(*test.electricFenceGaveUp, repeat);
    return text;
}

}  // namespace

// A run that did not complete makes the library unusable, whatever its counts say. A completed run
// passes only with zero refused stores and zero differing bytes.
int exitStatusOf(const records::Result& run) {
    if (run.outcome != TestResult::Outcome::Completed) return kExitLibraryUnusable;
    return run.refusedStores == 0 && run.differingBytes == 0 ? kExitPassed : kExitFaultsFound;
}

// A library failure ends a run that is not among runs, so it counts as one more run. For example,
// three runs and a failure give 4.
int32_t runCount(const LibraryOutcome& outcome) {
    return static_cast<int32_t>(outcome.runs.size()) + (outcome.failure ? 1 : 0);
}

// A child that could not be started ran no library: the check could not be made, which is no
// end of the library's.
int abnormalExitStatus(const AbnormalEnd& end) {
    return end.kind == ChildEndKind::NotStarted ? kExitLibraryUnusable : kExitAbnormalEnd;
}

// The run's own verdict, whatever happened to its process after it.
int runResultStatus(const LibraryOutcome& outcome) {
    // A run that was not tested returns the passed status, so it never raises the worst status
    // that exitStatusOf takes over all the tests. With an abnormal end, that end alone decides.
    // Without one, no runs at all means unusable. A failure sets unusable as the floor, and
    // std::max then keeps the highest status of any run.
    if (!outcome.runTested) return kExitPassed;
    if (outcome.abnormalEnd) return abnormalExitStatus(*outcome.abnormalEnd);
    if (outcome.runs.empty()) return kExitLibraryUnusable;
    int worst = kExitPassed;
    if (outcome.failure) worst = kExitLibraryUnusable;
    for (const auto& run : outcome.runs) worst = std::max(worst, exitStatusOf(run));
    return worst;
}

// Whatever the run's own status, an end after the test raises it to at least kExitAbnormalEnd. A
// higher status stays as it is.
int runExitStatus(const LibraryOutcome& outcome) {
    const int status = runResultStatus(outcome);
    // The library did end its process, if only after the run: that is what status 3 says.
    return outcome.endedAfterTest ? std::max(status, kExitAbnormalEnd) : status;
}

// Only turns No into MemoryNotReadable. That happens when the test has a memory part, has at least
// one run, every run completed, and the free figures were not measured. Any other stored value is
// returned unchanged.
TestOutcome::NotChecked notCheckedOf(const TestOutcome& test) {
    // Figures are missing too where the library would not reserve a block for a cycle: that is the
    // library's failure, told as for any test, not memory that could not be read.
    const bool everyRunCompleted =
        !test.runs.empty() && std::all_of(test.runs.begin(), test.runs.end(), [](const auto& run) {
            return run.outcome == TestResult::Outcome::Completed;
        });
    if (test.notChecked == TestOutcome::NotChecked::No && test.memory && everyRunCompleted &&
        freeVerdict(test.memory->figures) == FreeVerdict::NotMeasured) {
        return TestOutcome::NotChecked::MemoryNotReadable;
    }
    return test.notChecked;
}

// A test's own verdict, whatever happened to its process after it.
int testResultStatus(const TestOutcome& test) {
    // The order of checks matters. An abnormal end decides first. A test that could not be checked
    // reads as passed, so it cannot raise the library's worst status. Only after those do an
    // unusable library and an empty list of runs give unusable.
    if (test.abnormalEnd) {
        // Under electric-fence a crash is a touch outside the block: a fault the test found.
        const bool touchedOutside =
            test.guardSide && test.abnormalEnd->kind == ChildEndKind::Signal;
        return touchedOutside ? kExitFaultsFound : abnormalExitStatus(*test.abnormalEnd);
    }
    if (notCheckedOf(test) != TestOutcome::NotChecked::No) return kExitPassed;
    if (test.unusable) return kExitLibraryUnusable;
    if (test.runs.empty()) return kExitLibraryUnusable;
    int worst = kExitPassed;
    for (const auto& run : test.runs) {
        // Returns at once, so a later or earlier run with failures cannot turn an unreserved block
        // into "faults found".
        if (run.outcome == TestResult::Outcome::NotReserved) return kExitLibraryUnusable;
        if (run.failures > 0) worst = kExitFaultsFound;
    }
    return worst;
}

int exitStatusOf(const TestOutcome& test) {
    const int status = testResultStatus(test);
    return test.endedAfterTest ? std::max(status, kExitAbnormalEnd) : status;
}

// Takes the highest status over the run and every test, each already raised by its own end after
// the test.
int exitStatusOf(const LibraryOutcome& outcome) {
    int worst = runExitStatus(outcome);
    for (const auto& test : outcome.tests) worst = std::max(worst, exitStatusOf(test));
    return worst;
}

// Each run gives its own time per index, and runs with no indices are skipped so nothing is
// divided by zero. Unlike timingOf, this does not look at whether the run completed. For example,
// 5000000 ns over 1000 indices gives 5000.0.
std::optional<Timing> testTimingOf(const TestOutcome& test) {
    std::vector<double> perIndex;
    for (const auto& run : test.runs) {
        if (run.indices > 0) {
            perIndex.push_back(static_cast<double>(run.nanoseconds) /
                               static_cast<double>(run.indices));
        }
    }
    return timingFrom(std::move(perIndex));
}

// No gives an empty text. Callers in this file ask for a name only when the value is not No.
std::string notCheckedName(TestOutcome::NotChecked notChecked) {
    switch (notChecked) {
        case TestOutcome::NotChecked::WithoutElectricFence:
            return "without_electric_fence";
        case TestOutcome::NotChecked::RunDidNotComplete:
            return "run_did_not_complete";
        case TestOutcome::NotChecked::WindowsHeap:
            return "windows_heap";
        case TestOutcome::NotChecked::ElectricFenceRanOut:
            return "electric_fence_ran_out";
        case TestOutcome::NotChecked::ElectricFenceDidNotStart:
            return "electric_fence_did_not_start";
        case TestOutcome::NotChecked::MemoryNotReadable:
            return "memory_not_readable";
        case TestOutcome::NotChecked::No:
            break;
    }
    return {};
}

int64_t testFailures(const TestOutcome& test) {
    int64_t failures = 0;
    for (const auto& run : test.runs) failures += run.failures;
    return failures;
}

namespace {

// The free test's figures, in place of the indices that it does not go through.
std::vector<std::string> memoryCounts(const MemoryFigures& figures) {
    // Two counts: the bytes during the run, then the cycles with the bytes per cycle.
    return {filled(texts::kFreeDuringRun, {number(figures.duringRun)}),
            filled(texts::kFreeCycles, {number(figures.cycles), number(figures.perCycle)})};
}

// What the free test's figures say, a line each, as the test's line says its result.
template <typename Line>
std::string memoryFindingText(const MemoryFigures& figures, const Line& line) {
    // The block is the figures' size plus one, which is taken off the bytes seen during the run.
    // For example, a size of 99 and duringRun of 340 report 240 and 100.
    const int64_t block = int64_t{figures.size} + 1;
    std::string text;
    // KeepsAndLeaks writes the leak line and then falls through to the keeps line. LeaksDuringRun
    // breaks after the leak line. Passed and NotMeasured add nothing.
    switch (freeVerdict(figures)) {
        case FreeVerdict::KeepsAndLeaks:
        case FreeVerdict::LeaksDuringRun:
            text += line(filled(texts::kFreeLeaksDuringRun,
                                {number(figures.duringRun - block), number(block)}));
            if (freeVerdict(figures) == FreeVerdict::LeaksDuringRun) break;
            [[fallthrough]];
        case FreeVerdict::KeepsBlock:
            text += line(filled(texts::kFreeKeepsBlock, {number(figures.perCycle)}));
            break;
        case FreeVerdict::Pools:
            text += line(filled(texts::kFreePools, {number(figures.keptAfterFree)}));
            break;
        case FreeVerdict::Passed:
        case FreeVerdict::NotMeasured:
            break;
    }
    return text;
}

}  // namespace

// A not-checked test reads as not checked before anything else. An abnormal end that
// testResultStatus counts as a fault, a signal under guard, reads as a touch outside the block.
std::string testVerdictText(const TestOutcome& test) {
    if (notCheckedOf(test) != TestOutcome::NotChecked::No) return std::string(texts::kNotChecked);
    if (test.abnormalEnd && testResultStatus(test) == kExitFaultsFound) {
        return std::string(texts::kTouchedOutside);
    }
    return verdictText(testResultStatus(test));
}

std::string testResultText(const TestOutcome& test, int32_t repeat) {
    // Each result line is labelled with the test's title and ends in a newline, so the returned
    // text can hold several labelled lines.
    const auto line = [&](std::string_view result) {
        return filled(texts::kLabelled, {testTitle(test.test), result}) + '\n';
    };
    // Each reason for not checking gives a single line and skips all counts and figures.
    switch (notCheckedOf(test)) {
        case TestOutcome::NotChecked::MemoryNotReadable:
            return line(texts::kFreeMemoryNotReadable);
        case TestOutcome::NotChecked::WithoutElectricFence:
            return line(texts::kTestWithoutElectricFence);
        case TestOutcome::NotChecked::RunDidNotComplete:
            return line(texts::kRunDidNotComplete);
        case TestOutcome::NotChecked::WindowsHeap:
            return line(texts::kWindowsHeapNotGuarded);
        case TestOutcome::NotChecked::ElectricFenceRanOut:
            return line(electricFenceRanOutText(test, repeat));
        case TestOutcome::NotChecked::ElectricFenceDidNotStart:
            return line(
                filled(texts::kElectricFenceDidNotStart, {texts::shownUtf8(test.electricFence)}));
        case TestOutcome::NotChecked::No:
            break;
    }
    if (test.unusable) {
        return line(
            filled(texts::kLibraryUnusableBecause, {texts::shownUtf8(test.unusable->reason)}));
    }
    // Indices and left-out indices are summed over every run of the test.
    int64_t indices = 0;
    int64_t leftOut = 0;
    for (const auto& run : test.runs) {
        indices += run.indices;
        leftOut += run.leftOut;
    }
    const int64_t failures = testFailures(test);
    std::vector<std::string> counts{filled(texts::kIndicesChecked, {number(indices)})};
    // The left-out count is shown only when some index was left out.
    if (leftOut > 0) counts.push_back(filled(texts::kIndicesLeftOut, {number(leftOut)}));
    // The time per index appears only when at least one run went through any index.
    if (const auto timing = testTimingOf(test)) {
        counts.push_back(filled(texts::kPerIndex, {nanoseconds(timing->median)}));
    }
    // For the free test, its memory figures replace the whole list, including indices, left-out
    // count and time.
    if (test.memory) counts = memoryCounts(test.memory->figures);
    const std::string verdict = failures == 0 ? std::string(texts::kPassed)
                                              : filled(texts::kTestFailures, {number(failures)});
    std::string text =
        line(verdict + filled(texts::kBracketed, {joined(counts, texts::kListSeparator)}));
    if (test.memory) text += memoryFindingText(test.memory->figures, line);
    // Address aliases are told only when the test had failures. A common distance is told first.
    // The unnamed line appears only when there is no common distance and no alias was named.
    if (test.aliases && failures > 0) {
        if (test.aliases->commonDistance) {
            text += line(
                filled(texts::kAddressCommonDistance, {number(*test.aliases->commonDistance)}));
        } else if (test.aliases->named == 0) {
            text += line(texts::kAddressUnnamed);
        }
    }
    return text;
}

// Expects test.abnormalEnd to be set, since both branches read it. The guard wording is used only
// when the end counts as a fault, which is a signal under guard. That wording names the guard side
// and the signal, then the place.
std::string testAbnormalEndText(const TestOutcome& test, int32_t repeat) {
    if (test.guardSide && testResultStatus(test) == kExitFaultsFound) {
        const std::string_view side =
            *test.guardSide == GuardSide::Above ? texts::kGuardAbove : texts::kGuardBelow;
        return filled(texts::kLabelled,
                      {testTitle(test.test),
                       filled(texts::kGuardTouched, {side, signalName(test.abnormalEnd->signal)}) +
                           placeText(*test.abnormalEnd, repeat)});
    }
    return filled(texts::kLabelled,
                  {testTitle(test.test), abnormalEndText(*test.abnormalEnd, repeat)});
}

// Only completed runs that went through at least one index give a time. A run that was not
// reserved, or that ran no index, adds nothing.
std::optional<Timing> timingOf(const LibraryOutcome& outcome) {
    std::vector<double> perIndex;
    for (const auto& run : outcome.runs) {
        if (run.outcome != TestResult::Outcome::Completed || run.indices == 0) continue;
        perIndex.push_back(static_cast<double>(run.nanoseconds) / static_cast<double>(run.indices));
    }
    return timingFrom(std::move(perIndex));
}

// Takes the vector by value, so the caller's order is untouched by the sort. An odd count takes
// the middle value, and an even count averages the two middle ones. For example, {3, 1, 4, 2}
// sorts to {1, 2, 3, 4}, with median (2 + 3) / 2 = 2.5, minimum 1 and maximum 4. An empty list
// gives no timing.
std::optional<Timing> timingFrom(std::vector<double> perIndex) {
    if (perIndex.empty()) return std::nullopt;
    std::sort(perIndex.begin(), perIndex.end());
    const size_t middle = perIndex.size() / 2;
    const double median = perIndex.size() % 2 == 1
                              ? perIndex[middle]
                              : (perIndex[middle - 1] + perIndex[middle]) / 2.0;
    return Timing{perIndex.front(), median, perIndex.back()};
}

std::string abnormalEndText(const AbnormalEnd& end, int32_t repeat) {
    std::string text;
    switch (end.kind) {
        case ChildEndKind::Signal:
            // A Signal end with signal 0 and a Windows exception code is told as that exception.
            // Otherwise the signal is named.
            text = end.signal == 0 && end.windowsException != 0
                       ? filled(texts::kWindowsException, {hexadecimal(end.windowsException)})
                       : filled(texts::kLibrarySignalled, {signalName(end.signal)});
            break;
        case ChildEndKind::Exited:
        // A Finished end is told with its exit status, the same as an Exited one.
        case ChildEndKind::Finished:
            text = filled(texts::kLibraryExited, {number(end.exitStatus)});
            break;
        case ChildEndKind::TimedOut:
            text = filled(texts::kLibraryTimedOut, {number(end.timeoutSeconds)});
            break;
        case ChildEndKind::Stopped:
            text = filled(texts::kLibraryStopped, {signalName(end.signal)});
            break;
        case ChildEndKind::ChannelLost:
            text = std::string(texts::kLibraryClosedChannel);
            break;
        case ChildEndKind::ForeignReport:
            text = filled(texts::kForeignReport, {number(end.foreignPid)});
            break;
        // Returns early with the system's reason and no place, since a child that did not start
        // called no entry.
        case ChildEndKind::NotStarted:
            return std::string(texts::kChildNotStarted)
                .append(texts::kReason)
                .append(errorText(end.errorNumber));
    }
    return text + placeText(end, repeat);
}

// Signal and Stopped both name the signal. Every other kind, Exited included, is told with its
// exit status. No place is added, because the test itself had finished.
std::string endedAfterTestText(BlockTest test, const AbnormalEnd& end) {
    std::string text;
    switch (end.kind) {
        case ChildEndKind::Signal:
        case ChildEndKind::Stopped:
            text = filled(texts::kEndedAfterTestSignalled, {signalName(end.signal)});
            break;
        case ChildEndKind::TimedOut:
            text = filled(texts::kEndedAfterTestTimedOut, {number(end.timeoutSeconds)});
            break;
        default:
            text = filled(texts::kEndedAfterTestExited, {number(end.exitStatus)});
            break;
    }
    return filled(texts::kLabelled, {testTitle(test), text});
}

std::string entriesText(const records::Entries& entries) {
    using Convention = records::Entries::Convention;
    // Any convention other than Stdcall or Cdecl is told as the platform's own.
    const std::string convention = entries.convention == Convention::Stdcall ? "__stdcall"
                                   : entries.convention == Convention::Cdecl
                                       ? "cdecl"
                                       : std::string(texts::kPlatformConvention);
    // The entry names always come in the same order: CharAlocc, LetData, GetData, Free.
    return filled(texts::kEntriesFound,
                  {joined({texts::shownUtf8(entries.charAlocc), texts::shownUtf8(entries.letData),
                           texts::shownUtf8(entries.getData), texts::shownUtf8(entries.free)},
                          texts::kListSeparator),
                   convention});
}

std::string processesEndedText(int64_t count) {
    return filled(texts::kProcessesEnded, {number(count)});
}

std::string libraryLinesOnChannelText(int64_t count) {
    return filled(texts::kLibraryLinesOnChannel, {number(count)});
}

// Adds library_bytes only when the bytes are not well-formed UTF-8. Each byte becomes two
// lowercase hex digits, high nibble first. For example, a byte 0xC3 gives "c3".
void addLibraryBytes(nlohmann::json& object, std::string_view bytes) {
    if (texts::isWellFormedUtf8(bytes)) return;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        hex += kDigits[value >> 4];
        hex += kDigits[value & 0xf];
    }
    object["library_bytes"] = hex;
}

// One row per test: its verdict, its failures and its time per index.
std::string testsTable(const LibraryOutcome& outcome) {
    // The first row is the header. The run's row comes only when the run was tested, with refused
    // stores and differing bytes added together as its failures.
    std::vector<std::vector<std::string>> rows{
        {std::string(texts::kTestHead), std::string(texts::kVerdictHead),
         std::string(texts::kFailuresHead), std::string(texts::kPerIndexHead)}};
    if (outcome.runTested) {
        const Totals totals = totalsOf(outcome);
        rows.push_back({testTitle(BlockTest::Run), verdictText(runResultStatus(outcome)),
                        number(totals.refusedStores + totals.differingBytes),
                        perIndexText(timingOf(outcome))});
    }
    for (const auto& test : outcome.tests) {
        rows.push_back({testTitle(test.test), testVerdictText(test), number(testFailures(test)),
                        perIndexText(testTimingOf(test))});
    }
    std::string table = textTable(rows);
    // Drops the final character of the table's text. comparisonTable, by contrast, returns
    // textTable's text whole.
    table.pop_back();
    return table;
}

std::string summaryText(const LibraryOutcome& outcome, int32_t repeat) {
    const Totals totals = totalsOf(outcome);
    // Elapsed time is given in seconds with three decimals. For example, 1234567890 ns gives
    // "1.235".
    std::string text = filled(
        texts::kSummary,
        {number(totals.refusedStores), number(totals.differingBytes), number(totals.indicesRun),
         decimals(static_cast<double>(totals.elapsedNanoseconds) / 1e9, 3)});
    const auto timing = timingOf(outcome);
    // With repeat 1, only the median is shown. With more, the minimum, median and maximum are
    // shown with the run count, which includes a failed run.
    if (timing && repeat == 1) {
        text.append(texts::kListSeparator)
            .append(filled(texts::kPerIndex, {nanoseconds(timing->median)}));
    } else if (timing) {
        text.append(texts::kListSeparator)
            .append(filled(texts::kPerIndexRange,
                           {nanoseconds(timing->minimum), nanoseconds(timing->median),
                            nanoseconds(timing->maximum), number(runCount(outcome))}));
    }
    if (outcome.entries) text.append("\n").append(entriesText(*outcome.entries));
    if (outcome.processesEnded > 0)
        text.append("\n").append(processesEndedText(outcome.processesEnded));
    if (outcome.libraryLinesOnChannel > 0)
        text.append("\n").append(libraryLinesOnChannelText(outcome.libraryLinesOnChannel));
    // The tests table is added only when the library had tests besides the run.
    if (!outcome.tests.empty()) text.append("\n").append(testsTable(outcome));
    return text;
}

namespace {

// The JSON names for the same statuses verdictText tells. Any status other than the three named
// ones becomes "abnormal_end".
std::string verdictName(int exitStatus) {
    switch (exitStatus) {
        case kExitPassed:
            return "passed";
        case kExitFaultsFound:
            return "failed";
        case kExitLibraryUnusable:
            return "unusable";
        default:
            return "abnormal_end";
    }
}

// Follows the same order as testVerdictText, so the text and JSON verdicts agree.
std::string testVerdictName(const TestOutcome& test) {
    if (notCheckedOf(test) != TestOutcome::NotChecked::No) return "not_checked";
    if (test.abnormalEnd && testResultStatus(test) == kExitFaultsFound) {
        return kTouchedOutsideName;
    }
    return verdictName(testResultStatus(test));
}

// Null when no entries were found. The convention is written as "stdcall", "cdecl" or "platform",
// without the underscores the text form uses.
json entriesJson(const std::optional<records::Entries>& entries) {
    using Convention = records::Entries::Convention;
    if (!entries) return nullptr;
    return {
        {"convention", entries->convention == Convention::Stdcall ? "stdcall"
                       : entries->convention == Convention::Cdecl ? "cdecl"
                                                                  : "platform"},
        {"CharAlocc", texts::shownUtf8(entries->charAlocc)},
        {"LetData", texts::shownUtf8(entries->letData)},
        {"GetData", texts::shownUtf8(entries->getData)},
        {"Free", texts::shownUtf8(entries->free)},
    };
}

// Maps each records kind to the bench kind of the same name, and any other kind to Exception. The
// failure is then written as for run 1.
json unusableJson(const records::Unusable& unusable) {
    using Kind = records::Unusable::Kind;
    const auto kind =
        unusable.kind == Kind::FileNotLoaded       ? bench::LibraryFailure::Kind::FileNotLoaded
        : unusable.kind == Kind::EntryNotFound     ? bench::LibraryFailure::Kind::EntryNotFound
        : unusable.kind == Kind::UnknownConvention ? bench::LibraryFailure::Kind::UnknownConvention
                                                   : bench::LibraryFailure::Kind::Exception;
    return failureJson(bench::LibraryFailure{kind, unusable.file, unusable.entry, unusable.reason},
                       1);
}

// A time per index that was never measured is null, never 0: no run went through to give one.
json orNull(const std::optional<Timing>& timing, double Timing::*figure) {
    // The figure is picked through a pointer to a member of Timing, so one helper serves the
    // median, the minimum and the maximum.
    return timing ? json((*timing).*figure) : json(nullptr);
}

// All three keys are always present, each null together when there is no timing.
json timingJson(const std::optional<Timing>& timing) {
    return {{"median", orNull(timing, &Timing::median)},
            {"minimum", orNull(timing, &Timing::minimum)},
            {"maximum", orNull(timing, &Timing::maximum)}};
}

// Where electric-fence gave up, as an abnormal end is told, and the system's limit of maps.
json electricFenceRanOutJson(const TestOutcome& test) {
    // Expects electricFenceGaveUp to be set. map_limit is null when the limit is not known, that
    // is 0 or less.
    json object = failureJson(*test.electricFenceGaveUp);
    object["map_limit"] = test.processMapLimit > 0 ? json(test.processMapLimit) : json(nullptr);
    return object;
}

// Passed and NotMeasured have no finding. The null pointer becomes a JSON null in memoryJson.
const char* freeFindingName(FreeVerdict verdict) {
    switch (verdict) {
        case FreeVerdict::KeepsBlock:
            return "keeps_block";
        case FreeVerdict::LeaksDuringRun:
            return "leaks_during_run";
        case FreeVerdict::KeepsAndLeaks:
            return "keeps_block_and_leaks_during_run";
        case FreeVerdict::Pools:
            return "pools";
        case FreeVerdict::Passed:
        case FreeVerdict::NotMeasured:
            break;
    }
    return nullptr;
}

// The free test's figures, null where the process's memory could not be read.
json memoryJson(const MemoryFigures& figures) {
    // When the memory was not measured, every figure is null. The finding is still taken from
    // freeVerdict.
    const auto figure = [&figures](int64_t value) {
        return figures.measured ? json(value) : json(nullptr);
    };
    const char* finding = freeFindingName(freeVerdict(figures));
    return {{"finding", finding != nullptr ? json(finding) : json(nullptr)},
            {"during_run_bytes", figure(figures.duringRun)},
            {"kept_after_free_bytes", figure(figures.keptAfterFree)},
            {"reserved_after_free_bytes", figure(figures.reservedAfterFree)},
            {"per_cycle_bytes", figure(figures.perCycle)},
            {"cycles", figure(figures.cycles)}};
}

// Sums left-out indices and indices over every run. The failure told follows this order: an
// abnormal end, then an unusable library, then an end after the test.
json testJson(const TestOutcome& test) {
    int64_t leftOut = 0;
    int64_t indices = 0;
    for (const auto& run : test.runs) {
        leftOut += run.leftOut;
        indices += run.indices;
    }
    json object{
        {"name", blockTestName(test.test)},
        {"verdict", testVerdictName(test)},
        {"runs", static_cast<int64_t>(test.runs.size())},
        {"failures", testFailures(test)},
        {"left_out", leftOut},
        {"indices", indices},
        {"nanoseconds_per_index", timingJson(testTimingOf(test))},
        {"failure", test.abnormalEnd      ? failureJson(*test.abnormalEnd)
                    : test.unusable       ? unusableJson(*test.unusable)
                    : test.endedAfterTest ? endedAfterTestJson(*test.endedAfterTest)
                                          : json(nullptr)},
        {"exit_status", exitStatusOf(test)},
    };
    // not_checked_because is written only for a test that could not be checked, so the key is
    // absent otherwise.
    if (notCheckedOf(test) != TestOutcome::NotChecked::No) {
        object["not_checked_because"] = notCheckedName(notCheckedOf(test));
    }
    if (test.electricFenceGaveUp) object["electric_fence_ran_out"] = electricFenceRanOutJson(test);
    if (test.guardSide) object["guard"] = test.guardSide == GuardSide::Above ? "above" : "below";
    if (test.memory) object["memory"] = memoryJson(test.memory->figures);
    if (test.aliases) {
        object["aliases"] = {{"named", test.aliases->named},
                             {"unnamed", test.aliases->unnamed},
                             {"common_distance", test.aliases->commonDistance
                                                     ? json(int64_t{*test.aliases->commonDistance})
                                                     : json(nullptr)}};
    }
    return object;
}

// The window's run as one of the tests, beside the others.
json testsJson(const LibraryOutcome& outcome) {
    // The run comes first when it was tested. Its left_out is always 0, and its runs include a run
    // ended by a library failure.
    json tests = json::array();
    if (outcome.runTested) {
        const Totals totals = totalsOf(outcome);
        tests.push_back({
            {"name", blockTestName(BlockTest::Run)},
            {"verdict", verdictName(runResultStatus(outcome))},
            {"runs", runCount(outcome)},
            {"failures", totals.refusedStores + totals.differingBytes},
            {"left_out", 0},
            {"indices", totals.indicesRun},
            {"nanoseconds_per_index", timingJson(timingOf(outcome))},
            {"failure", failureJsonOf(outcome)},
            {"exit_status", runExitStatus(outcome)},
        });
    }
    for (const auto& test : outcome.tests) tests.push_back(testJson(test));
    return tests;
}

}  // namespace

// The library's name falls back to the loaded file's name when it is empty. The seed is written as
// its decimal text, or null when none was given. Times are written in seconds, and the per-index
// figures are null when no run gave a time.
nlohmann::json summaryJson(const LibraryOutcome& outcome, const LibraryJob& job) {
    const Totals totals = totalsOf(outcome);
    const auto timing = timingOf(outcome);
    json object{
        {"library", outcome.library.empty() ? outcome.loadedFile : outcome.library},
        {"loaded_file", outcome.loadedFile},
        {"size", job.size},
        {"seed", job.seed ? json(std::to_string(*job.seed)) : json(nullptr)},
        {"repeat", job.repeat},
        {"runs", runCount(outcome)},
        {"outcome", outcomeName(outcome)},
        {"refused_stores", totals.refusedStores},
        {"differing_bytes", totals.differingBytes},
        {"indices_run", totals.indicesRun},
        {"elapsed_seconds", static_cast<double>(totals.elapsedNanoseconds) / 1e9},
        {"nanoseconds_per_index", orNull(timing, &Timing::median)},
        {"min_nanoseconds_per_index", orNull(timing, &Timing::minimum)},
        {"max_nanoseconds_per_index", orNull(timing, &Timing::maximum)},
        {"failure", failureJsonOf(outcome)},
        {"processes_ended", outcome.processesEnded},
        {"library_lines_on_channel", outcome.libraryLinesOnChannel},
        {"entries", entriesJson(outcome.entries)},
        {"tests", testsJson(outcome)},
        {"exit_status", exitStatusOf(outcome)},
    };
    // Added last, and only when the library's bytes are not well-formed UTF-8.
    addLibraryBytes(object, outcome.libraryBytes);
    return object;
}

// Expects at least one outcome, since the columns come from the first one. fastest stays 0 when no
// library has a timing, and every ratio is then a dash. The ratio is the median over the fastest
// median. For example, 12.0 over 8.0 gives "1.50".
std::string comparisonTable(const std::vector<LibraryOutcome>& outcomes) {
    double fastest = 0.0;
    for (const auto& outcome : outcomes) {
        if (const auto timing = timingOf(outcome)) {
            if (fastest == 0.0 || timing->median < fastest) fastest = timing->median;
        }
    }
    std::vector<std::vector<std::string>> rows{
        {std::string(texts::kLibraryHead), std::string(texts::kVerdictHead),
         std::string(texts::kStoreRefused), std::string(texts::kMismatch),
         std::string(texts::kPerIndexHead), std::string(texts::kRatioHead)}};
    // The other tests, one column each, as the first library had them.
    std::vector<BlockTest> others;
    // A test that only later libraries ran gets no column.
    for (const auto& test : outcomes.front().tests) others.push_back(test.test);
    for (const BlockTest test : others) rows.front().push_back(testTitle(test));
    for (const auto& outcome : outcomes) {
        const Totals totals = totalsOf(outcome);
        const auto timing = timingOf(outcome);
        // The verdict here is the library's worst status over the run and all its tests.
        rows.push_back({lineShown(outcome.library.empty() ? outcome.loadedFile : outcome.library),
                        verdictText(exitStatusOf(outcome)), number(totals.refusedStores),
                        number(totals.differingBytes), perIndexText(timing),
                        timing && fastest > 0.0 ? decimals(timing->median / fastest, 2)
                                                : std::string(texts::kNoValue)});
        for (const BlockTest test : others) {
            const auto found = std::find_if(
                outcome.tests.begin(), outcome.tests.end(),
                [test](const TestOutcome& candidate) { return candidate.test == test; });
            // A library without a given test shows a dash in that column. Otherwise it shows the
            // verdict with the test's failure count.
            rows.back().push_back(
                found == outcome.tests.end()
                    ? std::string(texts::kNoValue)
                    : filled(texts::kVerdictWithCount,
                             {testVerdictText(*found), number(testFailures(*found))}));
        }
    }
    return textTable(rows);
}

}  // namespace check
