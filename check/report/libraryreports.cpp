// SPDX-License-Identifier: MIT
#include "check/report/libraryreports.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "check/console/output.h"
#include "check/edges/edgechoice.h"
#include "check/launch/librarykind.h"
#include "check/report/checkreport.h"
#include "check/report/edgereport.h"
#include "check/report/exitstatus.h"
#include "check/report/jsontext.h"
#include "check/report/junitreport.h"
#include "texts/fill.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace check {

namespace {

// What was found beside the run's own log: each abnormal end and each test's result.
void writeResults(const LibraryOutcome& outcome, const ReportSettings& report) {
    // Said even when quiet: like a usage error, it is why the status is what it is.
    if (outcome.abnormalEnd) {
        writeShownLine(report.err, abnormalEndText(*outcome.abnormalEnd, report.repeat));
    }
    // Said even when quiet, as an abnormal end is: it is why the status is 3.
    if (outcome.endedAfterTest) {
        writeShownLine(report.err, endedAfterTestText(BlockTest::Run, *outcome.endedAfterTest));
    }
    for (const auto& test : outcome.tests) {
        if (test.abnormalEnd) {
            writeShownLine(report.err, testAbnormalEndText(test, report.repeat));
        } else if (!report.quiet) {
            writeShownText(report.err, testResultText(test, report.repeat));
        }
        if (test.endedAfterTest) {
            writeShownLine(report.err, endedAfterTestText(test.test, *test.endedAfterTest));
        }
    }
    if (!report.quiet) writeShownLine(report.err, summaryText(outcome, report.repeat));
}

// One object for one library, an array for several; as JSON escapes it, and no further: the
// library's text stays exactly as it was.
void writeJson(std::FILE* out, const nlohmann::json& each, bool several) {
    writeText(out, jsonText(several ? each : each.front()) + '\n');
}

// The kind of the file the library was loaded from, as its header tells it: the file as the user
// named it, or the one the window's way of finding it found.
std::string kindOfLibrary(const LibraryOutcome& outcome, const LibraryJob& job) {
    const std::string& path = job.library.bytes.empty() ? outcome.loadedFile : job.library.bytes;
    return path.empty() ? std::string() : libraryKindOfFile(path).description;
}

// The JUnit XML of the libraries, from the outcomes and jobs the JSON is made of; false, and why
// on err, when its file could not be written. Like standard output that could not be written,
// that is status 74: a CI job must not take a lost report for a clean one.
bool writeJunit(const std::string& path, const std::vector<LibraryOutcome>& outcomes,
                const std::vector<LibraryJob>& jobs, std::FILE* err) {
    std::vector<JunitSuite> suites;
    for (size_t at = 0; at < outcomes.size(); ++at) {
        suites.push_back({outcomes[at], jobs[at], kindOfLibrary(outcomes[at], jobs[at])});
    }
    const int error = writeFileBytes(path, junitXml(suites));
    if (error == 0) return true;
    writeShownLine(err, texts::filled(texts::kJunitFailed, {lineShown(path)})
                            .append(texts::kReason)
                            .append(texts::shownUtf8(std::strerror(error))));
    return false;
}

}  // namespace

int checkLibraries(std::vector<LibraryPath> libraries, const LibraryJob& each,
                   const CheckSettings& check, const ReportSettings& report) {
    return checkLibraries(
        std::move(libraries), each,
        [&check](const LibraryJob& job) { return checkLibrary(job, check); }, report);
}

int checkLibraries(std::vector<LibraryPath> libraries, const LibraryJob& each,
                   const CheckOne& checkOne, const ReportSettings& report) {
    if (libraries.empty()) libraries.push_back({});
    const bool several = libraries.size() > 1;
    std::vector<LibraryJob> jobs;
    std::vector<LibraryOutcome> outcomes;
    int status = kExitPassed;
    for (const auto& library : libraries) {
        if (several && !report.quiet) {
            writeShownLine(report.err, texts::filled(texts::kChecking, {lineShown(library.shown)}));
        }
        LibraryJob& job = jobs.emplace_back(each);
        job.library = library;
        auto outcome = checkOne(job);
        writeResults(outcome, report);
        status = std::max(status, exitStatusOf(outcome));
        outcomes.push_back(std::move(outcome));
    }
    if (several && !report.quiet) writeShownText(report.err, comparisonTable(outcomes));
    if (report.json) {
        nlohmann::json summaries = nlohmann::json::array();
        for (size_t at = 0; at < outcomes.size(); ++at) {
            summaries.push_back(summaryJson(outcomes[at], jobs[at]));
        }
        writeJson(report.out, summaries, several);
    }
    if (report.junitPath && !writeJunit(*report.junitPath, outcomes, jobs, report.err)) {
        return kExitOutputFailed;
    }
    return status;
}

int probeLibraries(std::vector<LibraryPath> libraries, int32_t timeoutSeconds,
                   const ReportSettings& report) {
    return probeLibraries(
        std::move(libraries),
        [timeoutSeconds](const LibraryPath& library) {
            return probeLibraryEdges(library, timeoutSeconds);
        },
        report);
}

int probeLibraries(std::vector<LibraryPath> libraries, const ProbeOne& probeOne,
                   const ReportSettings& report) {
    if (libraries.empty()) libraries.push_back(standardLibrary());
    const bool several = libraries.size() > 1;
    nlohmann::json probes = nlohmann::json::array();
    int status = kExitPassed;
    for (const auto& library : libraries) {
        const EdgeProbe probe = probeOne(library);
        status = std::max(status, edgeExitStatus(probe));
        // Beside the table, as the library's own output is: the table is the cases' alone.
        if (probe.libraryLinesOnChannel > 0 && !report.quiet) {
            writeShownLine(report.err, libraryLinesOnChannelText(probe.libraryLinesOnChannel));
        }
        if (report.json) {
            probes.push_back(edgeJson(probe));
        } else if (!report.quiet) {
            if (several) {
                writeShownLine(report.out,
                               texts::filled(texts::kLibraryHeading, {lineShown(library.shown)}));
            }
            writeShownText(report.out, edgeTable(probe));
        }
    }
    if (report.json) writeJson(report.out, probes, several);
    return status;
}

}  // namespace check
