// SPDX-License-Identifier: MIT
#include "check/edges/edgeprobe.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "blocklib/binding.h"
#include "check/child/channelkey.h"
#include "check/child/childprocess.h"
#include "check/console/output.h"
#include "check/launch/kindrunner.h"
#include "texts/fill.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace check {

namespace {

using Verdict = EdgeResult::Verdict;

// A case makes a handful of calls; one that takes this long without a limit of its own hangs.
constexpr int32_t kDefaultCaseTimeoutSeconds = 10;
// The descriptor the case program writes its calls to.
constexpr int kResultFd = 3;

// What one run of the case program left behind: how the child ended, and the program's lines put
// back together by EdgeReader.
struct CaseRun {
    ChildEnd end;
    std::string results;
    int64_t libraryLines = 0;  // on the case's channel, none of them the program's
};

// The program that makes one case, built for the library's kind, and how long a case may take.
struct CaseProgram {
    std::string program;
    LibraryKind kind = LibraryKind::LinuxX86_64;
    // Always positive when built by probeEdges, which replaces zero or negative limits with the
    // default.
    int32_t timeoutSeconds = kDefaultCaseTimeoutSeconds;
};

// Runs the case program once for one case. With no guard it is the plain run; with a guard,
// electric-fence's environment for that side and kind is added. The reader takes each channel line
// and returns true at the program's done mark.
CaseRun runCase(const EdgeCase& edgeCase, const std::string& library,
                std::optional<GuardSide> guard, const CaseProgram& caseProgram) {
    const int32_t timeoutSeconds = caseProgram.timeoutSeconds;
    CaseRun run;
    ChildSpec spec;
    spec.program = caseProgram.program;
    spec.arguments = {edgeCase.id, library};
    if (guard) spec.environment.set = guardEnvironment(*guard, caseProgram.kind);
    // A fresh key for each run keeps lines from an earlier run, or lines the library writes, from
    // passing for the program's.
    const std::string key = newChannelKey();
    spec.environment.set.push_back(channelKeySetting(key));
    EdgeReader reader(key);
    spec.channels = {
        {kResultFd, [&reader](std::string_view line) { return reader.take(line); }, true}};
    // Only the plain run's output is the library's to show; the guarded runs repeat it.
    spec.libraryOutput = [guard](const BoundedLine& line) {
        // The guarded runs repeat the plain run's library output, so only the plain run's is
        // shown.
        if (!guard) writeShownText(stderr, libraryOutputLine(line));
    };
    spec.timeoutSeconds = timeoutSeconds;
    run.end = runChild(spec);
    run.results = reader.results();
    run.libraryLines = reader.libraryLines();
    return run;
}

// Joins the reported calls, each made safe to show as UTF-8, with the list separator. Marks are
// left out. For example, "CharAlocc(1000) = 1" and "LetData(1000, 1) = 0" become two items.
std::string callsText(const std::string& results) {
    std::string text;
    for (const auto& call : edgeCallsOf(results)) {
        if (!text.empty()) text += texts::kListSeparator;
        text += texts::shownUtf8(call);
    }
    return text;
}

// Describes how a run ended for the result column. Exited and Finished both fall through to the
// exit-status text.
std::string endText(const ChildEnd& end, int32_t timeoutSeconds) {
    const std::string signal = signalName(end.signal);
    switch (end.kind) {
        case ChildEndKind::TimedOut:
            return texts::filled(texts::kEdgeNoAnswer, {std::to_string(timeoutSeconds)});
        case ChildEndKind::Signal:
            return texts::filled(texts::kEdgeSignalled, {signal});
        case ChildEndKind::Stopped:
            return texts::filled(texts::kEdgeStopped, {signal});
        case ChildEndKind::ChannelLost:
            return std::string(texts::kEdgeChannelClosed);
        case ChildEndKind::ForeignReport:
            return texts::filled(texts::kEdgeForeignReport, {std::to_string(end.foreignPid)});
        case ChildEndKind::NotStarted:
            return texts::filled(texts::kEdgeNotStarted,
                                 {texts::shownUtf8(std::strerror(end.errorNumber))});
        case ChildEndKind::Exited:
        case ChildEndKind::Finished:
            break;
    }
    return texts::filled(texts::kEdgeExited, {std::to_string(end.exitStatus)});
}

Verdict failedVerdict(const ChildEnd& end) {
    // A case whose program could not be started called nothing: it is not the library's.
    if (end.kind == ChildEndKind::NotStarted) return Verdict::NotChecked;
    // Any other failed end (signal, stop, lost channel, foreign report, exit) counts as a crash.
    return end.kind == ChildEndKind::TimedOut ? Verdict::Hung : Verdict::Crashed;
}

// Makes one case: the plain run first, then the guard above and the guard below, but only when the
// plain run finished and electric-fence exists. The probe's counters add every run's processes and
// stray channel lines.
EdgeResult probeCase(const EdgeCase& edgeCase, EdgeProbe& probe, const CaseProgram& caseProgram) {
    const int32_t timeoutSeconds = caseProgram.timeoutSeconds;
    EdgeResult result{&edgeCase, {}, Verdict::Passed};
    const CaseRun plain = runCase(edgeCase, probe.libraryBytes, std::nullopt, caseProgram);
    probe.processesEnded += plain.end.processesEnded;
    probe.libraryLinesOnChannel += plain.libraryLines;
    result.result = callsText(plain.results);
    // The missing-entry check comes before the end check. The program exits right after the mark
    // without its done line, and that must read as not checked rather than as a failure of the
    // library.
    if (const std::string entry = texts::shownUtf8(edgeLineAfter(plain.results, kEdgeEntryMissing));
        !entry.empty()) {
        result.result = texts::filled(texts::kEdgeEntryMissing, {entry});
        result.verdict = Verdict::NotChecked;
        return result;
    }
    // Any end but Finished fails the plain run. The calls reported so far are kept, labelled with
    // how it ended.
    if (plain.end.kind != ChildEndKind::Finished) {
        result.result =
            texts::filled(texts::kLabelled, {result.result, endText(plain.end, timeoutSeconds)});
        result.verdict = failedVerdict(plain.end);
        return result;
    }
    // Without electric-fence, a finished plain run passes.
    if (!probe.memoryChecked) return result;
    // Above runs before Below. The first guarded run that fails ends the case, so a Below failure
    // is not reported after an Above one.
    for (const GuardSide guard : {GuardSide::Above, GuardSide::Below}) {
        const CaseRun guarded = runCase(edgeCase, probe.libraryBytes, guard, caseProgram);
        probe.processesEnded += guarded.end.processesEnded;
        probe.libraryLinesOnChannel += guarded.libraryLines;
        if (guarded.end.kind == ChildEndKind::Finished) continue;
        const std::string_view side =
            guard == GuardSide::Above ? texts::kGuardAbove : texts::kGuardBelow;
        // Each call is written before it is made, so the last reported call is the one the guarded
        // run was in when it ended.
        const auto calls = edgeCallsOf(guarded.results);
        result.result +=
            texts::filled(texts::kEdgeGuarded,
                          {side, calls.empty() ? std::string() : texts::shownUtf8(calls.back()),
                           endText(guarded.end, timeoutSeconds)});
        // The plain run finished, so a guarded crash means the library touched memory outside its
        // block.
        result.verdict = guarded.end.kind == ChildEndKind::TimedOut     ? Verdict::Hung
                         : guarded.end.kind == ChildEndKind::NotStarted ? Verdict::NotChecked
                                                                        : Verdict::TouchedOutside;
        return result;
    }
    return result;
}

}  // namespace

// Normalises the inputs first. An empty case program becomes the helper, and a timeout of zero or
// less becomes 10 seconds. Memory is checked only when electric-fence exists for the kind.
EdgeProbe probeEdges(const LibraryPath& library, int32_t timeoutSeconds,
                     const std::string& caseProgram, LibraryKind kind) {
    const CaseProgram program{caseProgram.empty() ? helperProgram("harnox-edge-case") : caseProgram,
                              kind,
                              timeoutSeconds > 0 ? timeoutSeconds : kDefaultCaseTimeoutSeconds};
    EdgeProbe probe{library.shown,
                    library.bytes,
                    {},
                    !electricFence(kind).empty(),
                    {},
                    0,
                    {},
                    bench::LibraryFailure::Kind::FileNotLoaded};
    // A library that cannot be loaded has no edges to probe.
    const CaseRun load = runCase(edgeCases().front(), library.bytes, std::nullopt, program);
    probe.processesEnded += load.end.processesEnded;
    probe.libraryLinesOnChannel += load.libraryLines;
    // Only a load-failure line stops the probe here. Any other failure of this run is left to the
    // per-case runs.
    if (const std::string reason = texts::shownUtf8(edgeLineAfter(load.results, kEdgeLoadFailed));
        !reason.empty()) {
        probe.loadFailure = reason;
        return probe;
    }
    // Every case runs in the table's order, each adding to the same probe's counters.
    for (const auto& edgeCase : edgeCases()) {
        probe.results.push_back(probeCase(edgeCase, probe, program));
    }
    return probe;
}

}  // namespace check
