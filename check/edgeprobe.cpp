// SPDX-License-Identifier: MIT
#include "edgeprobe.h"

#include <QStringList>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "binding.h"
#include "childprocess.h"
#include "isolatedcheck.h"
#include "output.h"
#include "qtexts.h"

namespace check {

namespace {

using Verdict = EdgeResult::Verdict;

// A case makes a handful of calls; one that takes this long without a limit of its own hangs.
constexpr int32_t kDefaultCaseTimeoutSeconds = 10;
// A case writes a line a call; more than this is the library writing on the case's channel.
constexpr qsizetype kResultsLimit = 64 * 1024;
// The descriptor the case program writes its calls to.
constexpr int kResultFd = 3;

struct CaseRun {
    ChildEnd end;
    QByteArray results;
};

// The program that makes one case, built for the library's kind, and how long a case may take.
struct CaseProgram {
    std::string program;
    LibraryKind kind = LibraryKind::LinuxX86_64;
    int32_t timeoutSeconds = kDefaultCaseTimeoutSeconds;
};

CaseRun runCase(const EdgeCase& edgeCase, const std::string& library,
                std::optional<GuardSide> guard, const CaseProgram& caseProgram) {
    const int32_t timeoutSeconds = caseProgram.timeoutSeconds;
    CaseRun run;
    ChildSpec spec;
    spec.program = caseProgram.program;
    spec.arguments = {edgeCase.id, library};
    if (guard) spec.environment.set = guardEnvironment(*guard, caseProgram.kind);
    spec.channels = {{kResultFd,
                      [&run](std::string_view line) {
                          if (run.results.size() < kResultsLimit) {
                              run.results.append(line.data(), static_cast<qsizetype>(line.size()));
                          }
                          return line == std::string(kEdgeDone) + '\n';
                      },
                      true}};
    // Only the plain run's output is the library's to show; the guarded runs repeat it.
    spec.libraryOutput = [guard](const BoundedLine& line) {
        if (!guard) writeShownText(stderr, libraryOutputLine(line));
    };
    spec.timeoutSeconds = timeoutSeconds;
    run.end = runChild(spec);
    return run;
}

// The calls as the child reported them, one after another; a call with no answer is the one
// the child was in when it ended.
QString callsText(const QByteArray& results) {
    QStringList calls;
    for (const QByteArray& line : results.split('\n')) {
        if (line.isEmpty() || line.startsWith('!')) continue;
        calls << QString::fromUtf8(line);
    }
    return calls.join(qtexts::kListSeparator);
}

QString endText(const ChildEnd& end, int32_t timeoutSeconds) {
    const QString signal = QString::fromStdString(signalName(end.signal));
    switch (end.kind) {
        case ChildEndKind::TimedOut:
            return qtexts::kEdgeNoAnswer.toString().arg(timeoutSeconds);
        case ChildEndKind::Signal:
            return qtexts::kEdgeSignalled.arg(signal);
        case ChildEndKind::Stopped:
            return qtexts::kEdgeStopped.arg(signal);
        case ChildEndKind::ChannelLost:
            return qtexts::kEdgeChannelClosed.toString();
        case ChildEndKind::ForeignReport:
            return qtexts::kEdgeForeignReport.toString().arg(end.foreignPid);
        case ChildEndKind::NotStarted:
            return qtexts::kEdgeNotStarted.arg(
                QString::fromLocal8Bit(std::strerror(end.errorNumber)));
        case ChildEndKind::Exited:
        case ChildEndKind::Finished:
            break;
    }
    return qtexts::kEdgeExited.toString().arg(end.exitStatus);
}

Verdict failedVerdict(const ChildEnd& end) {
    // A case whose program could not be started called nothing: it is not the library's.
    if (end.kind == ChildEndKind::NotStarted) return Verdict::NotChecked;
    return end.kind == ChildEndKind::TimedOut ? Verdict::Hung : Verdict::Crashed;
}

QString lineAfter(const QByteArray& results, const char* mark) {
    for (const QByteArray& line : results.split('\n')) {
        if (line.startsWith(mark)) {
            return QString::fromLocal8Bit(line.mid(static_cast<qsizetype>(std::strlen(mark))));
        }
    }
    return {};
}

EdgeResult probeCase(const EdgeCase& edgeCase, EdgeProbe& probe, const CaseProgram& caseProgram) {
    const int32_t timeoutSeconds = caseProgram.timeoutSeconds;
    EdgeResult result{&edgeCase, {}, Verdict::Passed};
    const CaseRun plain = runCase(edgeCase, probe.libraryBytes, std::nullopt, caseProgram);
    probe.processesEnded += plain.end.processesEnded;
    result.result = callsText(plain.results);
    if (const QString entry = lineAfter(plain.results, kEdgeEntryMissing); !entry.isEmpty()) {
        result.result = qtexts::kEdgeEntryMissing.arg(entry);
        result.verdict = Verdict::NotChecked;
        return result;
    }
    if (plain.end.kind != ChildEndKind::Finished) {
        result.result = qtexts::kLabelled.arg(result.result, endText(plain.end, timeoutSeconds));
        result.verdict = failedVerdict(plain.end);
        return result;
    }
    if (!probe.memoryChecked) return result;
    for (const GuardSide guard : {GuardSide::Above, GuardSide::Below}) {
        const CaseRun guarded = runCase(edgeCase, probe.libraryBytes, guard, caseProgram);
        probe.processesEnded += guarded.end.processesEnded;
        if (guarded.end.kind == ChildEndKind::Finished) continue;
        const QStringView side =
            guard == GuardSide::Above ? qtexts::kGuardAbove : qtexts::kGuardBelow;
        result.result += qtexts::kEdgeGuarded.arg(
            side, callsText(guarded.results).split(qtexts::kListSeparator.toString()).last(),
            endText(guarded.end, timeoutSeconds));
        result.verdict = guarded.end.kind == ChildEndKind::TimedOut     ? Verdict::Hung
                         : guarded.end.kind == ChildEndKind::NotStarted ? Verdict::NotChecked
                                                                        : Verdict::TouchedOutside;
        return result;
    }
    return result;
}

}  // namespace

EdgeProbe probeEdges(const LibraryPath& library, int32_t timeoutSeconds,
                     const std::string& caseProgram, LibraryKind kind) {
    const CaseProgram program{caseProgram.empty() ? helperProgram("harnox-edge-case") : caseProgram,
                              kind,
                              timeoutSeconds > 0 ? timeoutSeconds : kDefaultCaseTimeoutSeconds};
    EdgeProbe probe{library.shown,
                    library.bytes,
                    {},
                    !electricFence(kind).isEmpty(),
                    {},
                    0,
                    {},
                    bench::LibraryFailure::Kind::FileNotLoaded};
    // A library that cannot be loaded has no edges to probe.
    const CaseRun load = runCase(edgeCases().front(), library.bytes, std::nullopt, program);
    probe.processesEnded += load.end.processesEnded;
    if (const QString reason = lineAfter(load.results, kEdgeLoadFailed); !reason.isEmpty()) {
        probe.loadFailure = reason;
        return probe;
    }
    for (const auto& edgeCase : edgeCases()) {
        probe.results.push_back(probeCase(edgeCase, probe, program));
    }
    return probe;
}

}  // namespace check
