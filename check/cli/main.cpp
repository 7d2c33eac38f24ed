// SPDX-License-Identifier: MIT
// harnox-check: the window's run, from the command line, for scripts and CI jobs.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "blocklib/binding.h"
#include "check/cli/checkoptions.h"
#include "check/console/consoleview.h"
#include "check/edges/edgeprobe.h"
#include "check/launch/librarykind.h"
#include "check/report/checkreport.h"
#include "check/report/edgereport.h"
#include "check/report/jsontext.h"
#include "check/run/isolatedcheck.h"
#include "check/run/librarycheck.h"
#include "startup/utf8locale.h"
#include "texts/fill.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace {

// A line of the text reports, which may hold a library's text: its controls are shown.
void writeLine(std::FILE* stream, std::string_view text) {
    check::writeShownText(stream, std::string(text) + '\n');
}

// A standard stream that was closed keeps its number taken, so that no pipe or library file
// opened later lands on it and receives output meant for the stream. It is taken read-only,
// so that writing to it still fails as writing to a closed stream does.
void holdClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", O_RDONLY);
    }
}

// A write to standard output that failed, now or earlier, is the check's failure: a script
// that reads the output must not take a lost result for a clean one.
int statusAfterOutput(int status) {
    check::flushStream(stdout);
    const int error = check::firstWriteError(stdout);
    if (error == 0) return status;
    writeLine(stderr, std::string(texts::kStdoutFailed)
                          .append(texts::kReason)
                          .append(texts::shownUtf8(std::strerror(error))));
    return check::kExitOutputFailed;
}

std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::vector<std::string> argumentsOf(int argc, char* argv[]) {
    return {argv, argv + argc};
}

check::LibraryJob jobFor(const check::LibraryPath& library, const check::CheckOptions& options) {
    return {library,
            options.size,
            options.seed,
            options.repeat,
            {.showLog = !options.json && !options.quiet,
             .showReports = !options.quiet,
             .showProgressBar = !options.quiet && isatty(STDERR_FILENO) != 0,
             .maxReports = options.maxReports},
            options.tests};
}

// The library to probe or test by path when none was named: the one the window would load.
check::LibraryPath standardLibrary() {
    for (const auto& candidate : blocklib::Binding::standardCandidates()) {
        std::error_code error;
        if (std::filesystem::exists(candidate, error) || !candidate.has_parent_path()) {
            return {candidate.string(), texts::shownUtf8(candidate.string())};
        }
    }
    return {};
}

// The window's run, with retention on its block when asked for: by the runner of the library's
// kind in a child, or in this process when asked to.
check::LibraryOutcome checkRun(const check::LibraryJob& job, const check::CheckOptions& options,
                               const check::IsolatedRunSettings& settings) {
    if (!job.has(check::BlockTest::Run)) {
        auto outcome = check::LibraryOutcome::of(job.library);
        outcome.runTested = false;
        return outcome;
    }
    if (options.inProcess) return check::checkRunInProcess(job, stdout, stderr);
    if (!job.library.bytes.empty()) return check::checkRunByRunner(job, settings);
    // The runner is given a file: the one the window would load. With none in the folders the
    // window looks in, only the loader's search path is left, which the binding here searches
    // as the window does, and says where it looked.
    auto found = job;
    found.library = standardLibrary();
    if (std::filesystem::path(found.library.bytes).has_parent_path()) {
        auto outcome = check::checkRunByRunner(found, settings);
        outcome.library = job.library.shown;
        outcome.libraryBytes = job.library.bytes;
        return outcome;
    }
    return check::checkRunInProcess(job, stdout, stderr);
}

// Whether the window's run went through to its end, where it was made.
bool runCompleted(const check::LibraryOutcome& outcome) {
    if (!outcome.runTested) return true;
    return !outcome.abnormalEnd && !outcome.failure && !outcome.runs.empty() &&
           outcome.runs.back().outcome == check::TestResult::Outcome::Completed;
}

// The guard test: the run with electric-fence preloaded, guarding each side of the blocks in
// turn, after the plain run in the guard test's name where that was not made, so that a crash
// without the guard is its own.
void checkGuarded(const check::LibraryJob& job, const check::IsolatedRunSettings& settings,
                  bool plainRunFirst, check::LibraryOutcome& outcome) {
    if (plainRunFirst) {
        check::checkTestIsolated(job, check::BlockTest::Guard, std::nullopt, settings, outcome);
        auto& unguarded = outcome.testOutcome(check::BlockTest::Guard);
        if (unguarded.abnormalEnd || unguarded.unusable) return;
        unguarded.runs.clear();
    }
    for (const auto side : {check::GuardSide::Above, check::GuardSide::Below}) {
        check::checkTestIsolated(job, check::BlockTest::Guard, side, settings, outcome);
        if (outcome.testOutcome(check::BlockTest::Guard).abnormalEnd) break;
    }
}

// Every test the run did not make, each as the plan says.
void checkOtherTests(check::LibraryJob job, const check::IsolatedRunSettings& settings,
                     check::LibraryOutcome& outcome) {
    if (job.library.bytes.empty()) job.library = standardLibrary();
    // A library found only down the loader's search path was loaded here for the run: each
    // other test's runner is given the file the loader found, which it loads as given.
    if (const std::filesystem::path bare = job.library.bytes; !bare.has_parent_path()) {
        if (const auto found = blocklib::Binding::fileLoadedAs(bare); !found.empty()) {
            job.library = {found.string(), texts::shownUtf8(found.string())};
        }
    }
    const check::PlanFacts facts{
        .underWine = settings.runner.underWine(),
        // Looked for only where guard needs it.
        .electricFence =
            job.has(check::BlockTest::Guard) && !check::electricFence(settings.runner.kind).empty(),
        .runCompleted = runCompleted(outcome)};
    for (const auto& planned : check::planOtherTests(job.tests, facts)) {
        auto& tested = outcome.testOutcome(planned.test);
        switch (planned.making) {
            case check::Making::WithTheRun:
                tested.notChecked = check::retentionWithTheRun(
                    !tested.runs.empty() || tested.abnormalEnd || tested.unusable);
                break;
            case check::Making::OwnChild:
                check::checkTestIsolated(job, planned.test, std::nullopt, settings, outcome);
                break;
            case check::Making::Guarded:
            case check::Making::GuardedAfterPlainRun:
                checkGuarded(job, settings, planned.making == check::Making::GuardedAfterPlainRun,
                             outcome);
                break;
            case check::Making::NotMade:
                tested.notChecked = planned.notChecked;
                break;
        }
    }
}

// The library's kind, read from its header, when it is a library of another kind than
// harnox-check's own. Nothing for the rest, which the native runner takes: a library of
// harnox-check's kind, and a file that is no library at all, which the loader describes itself.
std::optional<check::LibraryKindFound> otherKind(const check::LibraryPath& library) {
    // A named pipe or a device is not opened here: the binding refuses it with its reason.
    const std::string& path = library.bytes;
    if (path.empty() || !blocklib::notARegularFileReason(path).empty()) return std::nullopt;
    auto found = check::libraryKindOfFile(path);
    const std::string_view described = found.description;
    const bool aLibrary = described.starts_with("ELF 32-bit") ||
                          described.starts_with("ELF 64-bit") || described.starts_with("PE32");
    if (found.kind == check::LibraryKind::LinuxX86_64 || !aLibrary) return std::nullopt;
    return found;
}

// The runner for the library's kind, made ready; or why none can run it.
struct RunnerChoice {
    check::KindRunner runner;
    std::optional<check::RunnerRefusal> refusal;
};

RunnerChoice runnerFor(const check::LibraryPath& library, bool inProcess) {
    const auto found = otherKind(library);
    if (!found) return {};
    if (inProcess && found->kind != check::LibraryKind::Other) {
        return {
            {},
            check::RunnerRefusal{texts::filled(
                texts::kInProcessOnlyNative,
                {found->description, check::libraryKindName(check::LibraryKind::LinuxX86_64)})}};
    }
    check::RunnerRefusal refusal;
    auto runner = check::runnerForKind(*found, refusal);
    if (!runner) return {{}, refusal};
    return {std::move(*runner), std::nullopt};
}

check::LibraryOutcome checkOne(const check::LibraryJob& job, const check::CheckOptions& options) {
    const RunnerChoice choice = runnerFor(job.library, options.inProcess);
    if (choice.refusal) {
        const std::string& reason = choice.refusal->reason;
        auto outcome = check::LibraryOutcome::of(job.library);
        outcome.failure =
            bench::LibraryFailure{choice.refusal->kind, job.library.bytes, {}, reason};
        // Said even when quiet: like a usage error, it is why the status is what it is.
        writeLine(stderr,
                  check::withReason(texts::filled(texts::kLibraryCannotLoad, {job.library.shown}),
                                    reason));
        return outcome;
    }
    const check::IsolatedRunSettings settings{stdout, stderr, options.timeoutSeconds, true,
                                              choice.runner};
    auto outcome = checkRun(job, options, settings);
    if (!options.inProcess) checkOtherTests(job, settings, outcome);
    return outcome;
}

int checkLibraries(const check::CheckOptions& options) {
    auto libraries = options.libraries;
    if (libraries.empty()) libraries.push_back({});
    const bool several = libraries.size() > 1;
    std::vector<check::LibraryJob> jobs;
    std::vector<check::LibraryOutcome> outcomes;
    int status = check::kExitPassed;
    for (const auto& library : libraries) {
        if (several && !options.quiet) {
            writeLine(stderr, texts::filled(texts::kChecking, {library.shown}));
        }
        const check::LibraryJob& job = jobs.emplace_back(jobFor(library, options));
        auto outcome = checkOne(job, options);
        // Said even when quiet: like a usage error, it is why the status is what it is.
        if (outcome.abnormalEnd) {
            writeLine(stderr, check::abnormalEndText(*outcome.abnormalEnd, options.repeat));
        }
        // Said even when quiet, as an abnormal end is: it is why the status is 3.
        if (outcome.endedAfterTest) {
            writeLine(stderr,
                      check::endedAfterTestText(check::BlockTest::Run, *outcome.endedAfterTest));
        }
        for (const auto& test : outcome.tests) {
            if (test.abnormalEnd) {
                writeLine(stderr, check::testAbnormalEndText(test, options.repeat));
            } else if (!options.quiet) {
                check::writeShownText(stderr, check::testResultText(test));
            }
            if (test.endedAfterTest) {
                writeLine(stderr, check::endedAfterTestText(test.test, *test.endedAfterTest));
            }
        }
        if (!options.quiet) writeLine(stderr, check::summaryText(outcome, options.repeat));
        status = std::max(status, check::exitStatusOf(outcome));
        outcomes.push_back(std::move(outcome));
    }
    if (several && !options.quiet) check::writeShownText(stderr, check::comparisonTable(outcomes));
    if (options.json) {
        nlohmann::json summaries = nlohmann::json::array();
        for (size_t at = 0; at < outcomes.size(); ++at)
            summaries.push_back(check::summaryJson(outcomes[at], jobs[at]));
        // As JSON escapes it, and no further: the library's text stays exactly as it was.
        check::writeText(stdout, check::jsonText(several ? summaries : summaries.front()) + '\n');
    }
    return status;
}

int probeLibraries(const check::CheckOptions& options) {
    auto libraries = options.libraries;
    if (libraries.empty()) libraries.push_back(standardLibrary());
    const bool several = libraries.size() > 1;
    nlohmann::json probes = nlohmann::json::array();
    int status = check::kExitPassed;
    for (const auto& library : libraries) {
        const auto found = otherKind(library);
        check::EdgeProbe probe{library.shown,
                               library.bytes,
                               {},
                               false,
                               {},
                               0,
                               {},
                               bench::LibraryFailure::Kind::FileNotLoaded};
        const auto caseProgram =
            found ? check::otherKindFile(found->kind, "harnox-edge-case") : std::nullopt;
        std::error_code error;
        const bool caseProgramBuilt =
            caseProgram && std::filesystem::is_regular_file(*caseProgram, error);
        std::optional<std::string> notRunnable;
        if (caseProgramBuilt) notRunnable = check::notRunnableHere(*found, *caseProgram);
        if (found && found->kind == check::LibraryKind::Other) {
            check::RunnerRefusal refusal;
            check::runnerForKind(*found, refusal);
            probe.loadFailure = refusal.reason;
        } else if (notRunnable) {
            probe.loadFailure = *notRunnable;
            probe.failureKind = bench::LibraryFailure::Kind::KindNotRunnable;
        } else if (caseProgramBuilt) {
            probe = check::probeEdges(library, options.timeoutSeconds, caseProgram->string(),
                                      found->kind);
        } else if (found && !found->isWindows()) {
            // The edge cases run in harnox-edge-case, which loads a library of its own kind only,
            // and this build made none for this kind.
            probe.notCheckedBecause =
                texts::filled(texts::kRunnerNotBuilt, {found->description, "harnox-edge-case"});
        } else if (found) {
            probe.notCheckedBecause =
                texts::filled(texts::kEdgesNotForKind,
                              {found->description,
                               std::string(check::libraryKindName(check::LibraryKind::LinuxX86_64))
                                   .append(texts::kListSeparator)
                                   .append(check::libraryKindName(check::LibraryKind::LinuxI386))});
        } else {
            probe = check::probeEdges(library, options.timeoutSeconds);
        }
        status = std::max(status, check::edgeExitStatus(probe));
        // Beside the table, as the library's own output is: the table is the cases' alone.
        if (probe.libraryLinesOnChannel > 0 && !options.quiet) {
            check::writeShownText(
                stderr, check::libraryLinesOnChannelText(probe.libraryLinesOnChannel) + '\n');
        }
        if (options.json) {
            probes.push_back(check::edgeJson(probe));
            continue;
        }
        if (options.quiet) continue;
        if (several) writeLine(stdout, texts::filled(texts::kLibraryHeading, {library.shown}));
        check::writeShownText(stdout, check::edgeTable(probe));
    }
    if (options.json) {
        // As JSON escapes it, and no further: the library's text stays exactly as it was.
        check::writeText(stdout, check::jsonText(several ? probes : probes.front()) + '\n');
    }
    return status;
}

}  // namespace

int main(int argc, char* argv[]) {
    holdClosedStandardStreams();
    // A reader that goes away is a write error to report, not a signal to die of silently.
    signal(SIGPIPE, SIG_IGN);
    harnox::startup::useUtf8ForMessages();

    const auto parsed = check::parseCommandLine(argumentsOf(argc, argv));
    if (!parsed.options) {
        writeLine(parsed.exitStatus == 0 ? stdout : stderr, trimmed(parsed.text));
        return statusAfterOutput(parsed.exitStatus);
    }
    const auto& options = *parsed.options;
    return statusAfterOutput(options.edges ? probeLibraries(options) : checkLibraries(options));
}
