// SPDX-License-Identifier: MIT
#include "isolatedcheck.h"

#include <unistd.h>

#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "sharedtrace.h"
#include "testrunner.h"

namespace check {

namespace {

// The child's channels to the parent, in this order.
enum Channel { Log, Reports, Result, kChannels };

void writeAll(int fd, const QByteArray& bytes) {
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t count =
            ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        written += count;
    }
}

[[noreturn]] void checkInChild(const LibraryJob& job, const std::vector<int>& fds,
                               const SharedTrace& shared, bool shareTrace, RunBoard& watch) {
    if (shareTrace) bench::attachTracePage(shared.fd());
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::FILE* log = fdopen(fds[Log], "w");
    std::FILE* reports = fdopen(fds[Reports], "w");
    if (log == nullptr || reports == nullptr) _exit(127);
    // Line by line, so that a report already made is not lost in a buffer when the library
    // then takes the process down.
    std::setvbuf(log, nullptr, _IOLBF, 0);
    std::setvbuf(reports, nullptr, _IOLBF, 0);

    const int result = fds[Result];
    const ChannelIdentity resultChannel(result);
    const LibraryOutcome outcome = checkLibrary(
        job, log, reports, watch,
        [result](const RunMeasure& run) { writeAll(result, encodeRunLine(run)); },
        [result](const records::Record& record) {
            const std::string line = records::encode(record);
            writeAll(result, QByteArray(line.data(), static_cast<qsizetype>(line.size())));
        });
    std::fflush(log);
    std::fflush(reports);
    std::fflush(stdout);
    std::fflush(stderr);
    // A library that closed the channel, or put another file at its number, has cut the check
    // off from its parent: its last word would go nowhere, or somewhere it must not.
    if (!resultChannel.intact()) _exit(kChannelLostStatus);
    writeAll(result, encodeEndLine(outcome));
    // The check is done; the library's clean-up at exit is not part of it.
    _exit(0);
}

// The child's progress: it moves while the trace, the run or its progress point changes.
uint64_t progressMarkOf(const SharedTrace& shared, const RunBoard& watch) {
    return shared.trace().progressMark() ^
           (uint64_t{static_cast<uint32_t>(watch.run.load(std::memory_order_relaxed))} << 40) ^
           (uint64_t{static_cast<uint32_t>(watch.progressStep.load(std::memory_order_relaxed))}
            << 20);
}

AbnormalEnd::Kind abnormalKindOf(ChildEndKind kind) {
    switch (kind) {
        case ChildEndKind::Signal:
            return AbnormalEnd::Kind::Signal;
        case ChildEndKind::Stopped:
            return AbnormalEnd::Kind::Stopped;
        case ChildEndKind::TimedOut:
            return AbnormalEnd::Kind::TimedOut;
        case ChildEndKind::ChannelLost:
            return AbnormalEnd::Kind::ChannelLost;
        case ChildEndKind::ForeignReport:
            return AbnormalEnd::Kind::ForeignReport;
        case ChildEndKind::NotStarted:
            return AbnormalEnd::Kind::NotStarted;
        case ChildEndKind::Finished:
        case ChildEndKind::Exited:
            break;
    }
    return AbnormalEnd::Kind::Exited;
}

AbnormalEnd abnormalEndOf(const ChildEnd& ended, const RunBoard& watch, bool callKnown,
                          bench::CallTrace::Call call, int32_t timeoutSeconds) {
    AbnormalEnd end;
    end.kind = abnormalKindOf(ended.kind);
    end.signal = ended.signal;
    end.exitStatus = ended.exitStatus;
    end.timeoutSeconds = timeoutSeconds;
    end.foreignPid = ended.foreignPid;
    end.errorNumber = ended.errorNumber;
    end.callKnown = callKnown;
    end.call = call;
    end.run = watch.run.load(std::memory_order_relaxed);
    end.refusedStores = watch.refusedStores.load(std::memory_order_relaxed);
    end.differingBytes = watch.differingBytes.load(std::memory_order_relaxed);
    return end;
}

// The whole line, written at once, so that a line of the other stream never lands inside it
// when both go to one place.
void passOnLine(std::FILE* stream, std::string_view line) {
    writeBytes(stream, QByteArrayView(line.data(), static_cast<qsizetype>(line.size())));
    flushStream(stream);
}

std::vector<std::string> runnerArguments(const LibraryJob& job, BlockTest test, int traceFd) {
    std::vector<std::string> arguments{"--tests",       blockTestName(test),
                                       "--library",     job.library.bytes.toStdString(),
                                       "--size",        std::to_string(job.size),
                                       "--repeat",      std::to_string(job.repeat),
                                       "--max-reports", std::to_string(job.view.maxReports),
                                       "--trace-fd",    std::to_string(traceFd)};
    if (job.seed) {
        arguments.insert(arguments.end(), {"--seed", std::to_string(*job.seed)});
    }
    return arguments;
}

}  // namespace

std::string helperProgram(const char* name) {
    std::error_code error;
    const auto folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    const auto beside = folder / name;
    if (std::filesystem::exists(beside, error)) return beside.string();
    return (folder / HARNOX_BINDIR_TO_EDGE_CASE_DIR / name).lexically_normal().string();
}

QByteArray electricFence() {
    // Named by the environment where it is installed elsewhere, or to be left out (empty).
    if (const char* named = std::getenv("HARNOX_ELECTRIC_FENCE")) {
        return QFileInfo::exists(QString::fromLocal8Bit(named)) ? QByteArray(named) : QByteArray();
    }
    for (const char* candidate : {"/usr/lib/libefence.so.0", "/usr/lib/libefence.so",
                                  "/usr/lib/x86_64-linux-gnu/libefence.so.0"}) {
        if (QFileInfo::exists(QLatin1StringView(candidate))) return candidate;
    }
    return {};
}

std::vector<std::string> guardEnvironment(GuardSide side) {
    return {
        "LD_PRELOAD=" + electricFence().toStdString(),
        // The guard page starts at the first byte past each block, not at the next word.
        "EF_ALIGNMENT=0",
        std::string("EF_PROTECT_BELOW=") + (side == GuardSide::Below ? "1" : "0"),
        // malloc(0) is no touch outside a block.
        "EF_ALLOW_MALLOC_0=1",
    };
}

void checkTestIsolated(const LibraryJob& job, BlockTest test, std::optional<GuardSide> guard,
                       const IsolatedRunSettings& settings, LibraryOutcome& outcome) {
    outcome.testOutcome(test);
    SharedTrace shared;
    RunBoard idle;
    ChildSpec spec;
    if (shared.valid()) {
        shared.reset();
        spec.program = helperProgram("harnox-test-runner");
        spec.arguments = runnerArguments(job, test, shared.fd());
        spec.inheritedFds = {shared.fd()};
    }
    if (guard) spec.environment = guardEnvironment(*guard);
    bool done = false;
    spec.channels = {{kRecordFd,
                      [&](std::string_view line) {
                          const auto record = records::decode(line.substr(0, line.size() - 1));
                          if (!record) return false;
                          done = done || std::holds_alternative<records::Done>(*record);
                          takeTestRecord(outcome, *record, settings.err, job.view.showReports);
                          return done;
                      },
                      true}};
    // The guarded run repeats the run, whose output has been shown.
    spec.libraryOutput = [&](const BoundedLine& line) {
        if (guard) return;
        writeText(settings.err, libraryOutputLine(line));
        flushStream(settings.err);
    };
    spec.progress = [&] { return shared.valid() ? shared.trace().progressMark() : 0; };
    spec.timeoutSeconds = settings.timeoutSeconds;
    flushStream(settings.out);
    flushStream(settings.err);
    ChildEnd ended;
    if (shared.valid()) ended = runChild(spec);
    outcome.processesEnded += ended.processesEnded;
    if (ended.kind == ChildEndKind::Finished) return;
    TestOutcome& tested = outcome.testOutcome(test);
    const bool traceShared =
        shared.valid() && sysconf(_SC_PAGESIZE) == static_cast<long>(bench::kTracePageSize);
    tested.abnormalEnd = abnormalEndOf(
        ended, idle, traceShared && ended.kind != ChildEndKind::NotStarted,
        shared.valid() ? shared.trace().last() : bench::CallTrace::Call{}, settings.timeoutSeconds);
    tested.abnormalEnd->run = static_cast<int32_t>(tested.runs.size());
    tested.guardSide = guard;
    tested.inProgress = false;
}

QString libraryOutputLine(const BoundedLine& line) {
    QString text =
        QStringLiteral("ライブラリの出力：") +
        QString::fromLocal8Bit(line.kept.data(), static_cast<qsizetype>(line.kept.size()));
    if (line.omittedBytes > 0) {
        text += QStringLiteral("…（残り %1 Byte を省略）").arg(line.omittedBytes);
    }
    return text + u'\n';
}

LibraryOutcome checkLibraryIsolated(const LibraryJob& job, const IsolatedRunSettings& settings) {
    LibraryOutcome outcome = LibraryOutcome::of(job.library);
    SharedTrace shared;
    if (!shared.valid()) {
        AbnormalEnd end;
        end.kind = AbnormalEnd::Kind::NotStarted;
        end.errorNumber = errno;
        end.callKnown = false;
        outcome.abnormalEnd = end;
        return outcome;
    }
    shared.reset();
    static_assert(sizeof(RunBoard) <= SharedTrace::kBoardSize);
    RunBoard& watch = *new (shared.board()) RunBoard;
    // The child shares the trace where it can; where the system's pages are larger it cannot,
    // and the check goes on without knowing where the library was.
    const bool traceShared =
        settings.shareTrace && sysconf(_SC_PAGESIZE) == static_cast<long>(bench::kTracePageSize);

    DecodedOutcome decoded;
    std::optional<bench::CallTrace::Call> whereChannelClosed;
    ChildSpec spec;
    // The child always sends its log, which is shown only when asked for: every child speaks
    // at once after CharAlocc, so that a copy of it that the library made there is heard.
    LibraryJob childJob = job;
    childJob.view.showLog = true;
    spec.body = [&](const std::vector<int>& fds) {
        checkInChild(childJob, fds, shared, traceShared, watch);
    };
    spec.channels = {
        {-1,
         [&](std::string_view line) {
             if (job.view.showLog) passOnLine(settings.out, line);
             return false;
         },
         false},
        {-1, [&](std::string_view line) { return passOnLine(settings.err, line), false; }, false},
        {-1,
         [&](std::string_view line) {
             return decodeOutcomeLine(QByteArray(line.data(), static_cast<qsizetype>(line.size())),
                                      decoded, [&](const records::Record& record) {
                                          takeTestRecord(decoded.outcome, record, settings.err,
                                                         job.view.showReports);
                                      });
         },
         true},
    };
    spec.libraryOutput = [&](const BoundedLine& line) {
        writeText(settings.err, libraryOutputLine(line));
        flushStream(settings.err);
    };
    spec.progress = [&] { return progressMarkOf(shared, watch); };
    spec.timeoutSeconds = settings.timeoutSeconds;
    spec.channelClosed = [&] { whereChannelClosed = shared.trace().last(); };

    flushStream(settings.out);
    flushStream(settings.err);
    const ChildEnd ended = runChild(spec);

    outcome.loadedFile = decoded.outcome.loadedFile;
    outcome.runs = std::move(decoded.outcome.runs);
    outcome.tests = std::move(decoded.outcome.tests);
    outcome.processesEnded = ended.processesEnded;
    if (ended.kind == ChildEndKind::Finished) return outcome;
    // An end in the middle of retention is retention's, not the run's.
    for (auto& test : outcome.tests) {
        if (!test.inProgress) continue;
        test.abnormalEnd = abnormalEndOf(ended, watch, traceShared, shared.trace().last(),
                                         settings.timeoutSeconds);
        test.abnormalEnd->run = static_cast<int32_t>(test.runs.size());
        test.inProgress = false;
        return outcome;
    }
    const auto call = ended.kind == ChildEndKind::ChannelLost && whereChannelClosed
                          ? *whereChannelClosed
                          : shared.trace().last();
    outcome.abnormalEnd =
        abnormalEndOf(ended, watch, traceShared && ended.kind != ChildEndKind::NotStarted, call,
                      settings.timeoutSeconds);
    return outcome;
}

}  // namespace check
