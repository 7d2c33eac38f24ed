// SPDX-License-Identifier: MIT
#include "check/report/edgereport.h"

#include <algorithm>
#include <vector>

#include "check/console/output.h"
#include "check/report/checkreport.h"
#include "check/report/exitstatus.h"
#include "check/report/texttable.h"
#include "check/report/wirenames.h"
#include "texts/fill.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace check {

namespace {

using Verdict = EdgeResult::Verdict;
using nlohmann::json;

// Gives the text of the table's verdict column for each of the five verdicts that edgeTable shows.
std::string_view verdictText(Verdict verdict) {
    switch (verdict) {
        case Verdict::Passed:
            return texts::kPassed;
        case Verdict::Crashed:
            return texts::kEdgeCrashed;
        case Verdict::Hung:
            return texts::kEdgeHung;
        case Verdict::TouchedOutside:
            return texts::kEdgeTouchedOutside;
        case Verdict::NotChecked:
            return texts::kNotChecked;
    }
    // Reached only for a value outside the listed verdicts, which then shows as an empty cell.
    return {};
}

}  // namespace

// Reasons that cover the whole probe decide first and give 2 without looking at any case. After
// that each case can only raise the status, through std::max. For example, cases Passed, Hung and
// NotChecked give max(0, 1, 2) = 2, so a case that could not be made outweighs one that hung.
int edgeExitStatus(const EdgeProbe& probe) {
    // Cases that could not be made are neither passed nor failed.
    if (!probe.loadFailure.empty() || !probe.notCheckedBecause.empty()) {
        return kExitLibraryUnusable;
    }
    int status = kExitPassed;
    for (const auto& result : probe.results) {
        if (result.verdict == Verdict::NotChecked) status = std::max(status, kExitLibraryUnusable);
        if (result.verdict != Verdict::Passed && result.verdict != Verdict::NotChecked) {
            status = std::max(status, kExitFaultsFound);
        }
    }
    return status;
}

std::string edgeTable(const EdgeProbe& probe) {
    // A library that did not load has no cases, so its headline and the reason stand in for the
    // table.
    if (!probe.loadFailure.empty()) {
        return texts::filled(texts::kLibraryNotLoaded, {lineShown(probe.library)})
            .append("\n")
            .append(texts::kReason)
            .append(lineShown(probe.loadFailure))
            .append("\n");
    }
    // A probe that was not checked at all shows only its reason, with nothing else after it.
    if (!probe.notCheckedBecause.empty()) return probe.notCheckedBecause + '\n';
    // The header row comes first, so the rows that follow are the cases in the probe's own order.
    std::vector<std::vector<std::string>> rows{{std::string(texts::kEdgeCaseHead),
                                                std::string(texts::kEdgeResultHead),
                                                std::string(texts::kVerdictHead)}};
    for (const auto& result : probe.results) {
        // The case's title is shown as UTF-8 text, while the result column carries the probe's
        // text as it is.
        rows.push_back({texts::shownUtf8(result.edgeCase->title), result.result,
                        std::string(verdictText(result.verdict))});
    }
    std::string table = textTable(rows);
    // The note after the table shows that the cases ran without the memory check.
    if (!probe.memoryChecked) table.append(texts::kEdgeNoElectricFence).append("\n");
    // The line about ended processes appears only when at least one was ended.
    if (probe.processesEnded > 0) table += processesEndedText(probe.processesEnded) + '\n';
    return table;
}

// Each case goes in by its id rather than its title, and each verdict by its wire name. Absent
// reasons are JSON null rather than empty strings. exit_status repeats edgeExitStatus, so a script
// can read each library's status in an array of several.
json edgeJson(const EdgeProbe& probe) {
    json cases = json::array();
    for (const auto& result : probe.results) {
        cases.push_back({{"case", result.edgeCase->id},
                         {"result", result.result},
                         {"verdict", nameOf(kEdgeVerdictNames, result.verdict)}});
    }
    json object{
        {"library", probe.library},
        {"memory_checked", probe.memoryChecked},
        {"failure", probe.loadFailure.empty()
                        ? json(nullptr)
                        : json{{"kind", nameOf(kLibraryFailureNames, probe.failureKind)},
                               {"reason", probe.loadFailure}}},
        {"not_checked_because",
         probe.notCheckedBecause.empty() ? json(nullptr) : json(probe.notCheckedBecause)},
        {"cases", cases},
        {"processes_ended", probe.processesEnded},
        {"library_lines_on_channel", probe.libraryLinesOnChannel},
        {"exit_status", edgeExitStatus(probe)},
    };
    // The raw path bytes are added after the object is built.
    addLibraryBytes(object, probe.libraryBytes);
    return object;
}

}  // namespace check
