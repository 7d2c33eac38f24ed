// SPDX-License-Identifier: MIT
#include "edgereport.h"

#include <QJsonArray>
#include <QStringList>
#include <algorithm>
#include <vector>

#include "checkreport.h"
#include "exitstatus.h"
#include "qtexts.h"
#include "texttable.h"
#include "wirenames.h"

namespace check {

namespace {

using Verdict = EdgeResult::Verdict;

// Maps a verdict to the text shown in the table's last column. The empty string is reached only by
// a value outside the five listed verdicts.
QString verdictText(Verdict verdict) {
    switch (verdict) {
        case Verdict::Passed:
            return qtexts::kPassed.toString();
        case Verdict::Crashed:
            return qtexts::kEdgeCrashed.toString();
        case Verdict::Hung:
            return qtexts::kEdgeHung.toString();
        case Verdict::TouchedOutside:
            return qtexts::kEdgeTouchedOutside.toString();
        case Verdict::NotChecked:
            return qtexts::kNotChecked.toString();
    }
    return {};
}

}  // namespace

// The probe's exit status. When no case could be run at all, the result is unusable. Otherwise
// each result can raise the status and never lower it. With std::max, the numerically greater
// constant wins, so one NotChecked and one Crashed case give max(kExitLibraryUnusable,
// kExitFaultsFound).
int edgeExitStatus(const EdgeProbe& probe) {
    // Cases that could not be made are neither passed nor failed.
    if (!probe.loadFailure.isEmpty() || !probe.notCheckedBecause.isEmpty()) {
        return kExitLibraryUnusable;
    }
    int status = kExitPassed;
    for (const auto& result : probe.results) {
        // A case with no verdict on the library (missing entry, program not started) raises the
        // status to unusable but does not count as a fault.
        if (result.verdict == Verdict::NotChecked) status = std::max(status, kExitLibraryUnusable);
        // Crashed, Hung and TouchedOutside each count as a fault found.
        if (result.verdict != Verdict::Passed && result.verdict != Verdict::NotChecked) {
            status = std::max(status, kExitFaultsFound);
        }
    }
    return status;
}

// The text report. A load failure or a not-checked reason replaces the whole table. Otherwise
// there is a heading row and one row per case, followed by notes on memory checking and ended
// processes.
QString edgeTable(const EdgeProbe& probe) {
    if (!probe.loadFailure.isEmpty()) {
        return qtexts::kLibraryNotLoaded.arg(QString::fromStdString(probe.library))
            .append(u'\n')
            .append(qtexts::kReason)
            .append(probe.loadFailure)
            .append(u'\n');
    }
    // The reason is the whole report, and the results are not shown.
    if (!probe.notCheckedBecause.isEmpty()) return probe.notCheckedBecause + u'\n';
    // The first row is the heading. textTable lays out all rows together, so the columns line up
    // with the longest cell.
    std::vector<QStringList> rows{{qtexts::kEdgeCaseHead.toString(),
                                   qtexts::kEdgeResultHead.toString(),
                                   qtexts::kVerdictHead.toString()}};
    for (const auto& result : probe.results) {
        rows.push_back({QString::fromUtf8(result.edgeCase->title), result.result,
                        verdictText(result.verdict)});
    }
    QString table = textTable(rows);
    // Without electric-fence only plain runs were made, so the table says that touches outside a
    // block went unguarded.
    if (!probe.memoryChecked) {
        table.append(qtexts::kEdgeNoElectricFence).append(u'\n');
    }
    // The line about ended processes appears only when at least one was counted.
    if (probe.processesEnded > 0) table += processesEndedText(probe.processesEnded) + u'\n';
    return table;
}

// The JSON report carries the same probe. Cases are listed even after a load failure; the list is
// empty then, because probeEdges returns before filling results.
QJsonObject edgeJson(const EdgeProbe& probe) {
    QJsonArray cases;
    for (const auto& result : probe.results) {
        cases.append(
            QJsonObject{{QStringLiteral("case"), QLatin1StringView(result.edgeCase->id)},
                        {QStringLiteral("result"), result.result},
                        {QStringLiteral("verdict"), nameOf(kEdgeVerdictNames, result.verdict)}});
    }
    // failure and not_checked_because are null when empty, so a reader tests for null rather than
    // for an empty string.
    QJsonObject object{
        {QStringLiteral("library"), QString::fromStdString(probe.library)},
        {QStringLiteral("memory_checked"), probe.memoryChecked},
        {QStringLiteral("failure"),
         probe.loadFailure.isEmpty()
             ? QJsonValue(QJsonValue::Null)
             : QJsonValue(QJsonObject{
                   {QStringLiteral("kind"), nameOf(kLibraryFailureNames, probe.failureKind)},
                   {QStringLiteral("reason"), probe.loadFailure}})},
        {QStringLiteral("not_checked_because"), probe.notCheckedBecause.isEmpty()
                                                    ? QJsonValue(QJsonValue::Null)
                                                    : QJsonValue(probe.notCheckedBecause)},
        {QStringLiteral("cases"), cases},
        {QStringLiteral("processes_ended"), qint64{probe.processesEnded}},
        {QStringLiteral("exit_status"), edgeExitStatus(probe)},
    };
    // The library's name goes in as bytes through addLibraryBytes, beside its shown form under
    // library.
    addLibraryBytes(object, QByteArray::fromStdString(probe.libraryBytes));
    return object;
}

}  // namespace check
