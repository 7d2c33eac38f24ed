#include "checkreport.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace check {

namespace {

using Outcome = bench::RunSummary::Outcome;

double nanosecondsPerIndex(const CheckResult& result) {
    const auto indices = result.summary.indicesRun;
    return indices > 0 ? static_cast<double>(result.elapsedNanoseconds) / indices : 0.0;
}

QString outcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Completed:
            return QStringLiteral("completed");
        case Outcome::NotReserved:
            return QStringLiteral("not_reserved");
        case Outcome::LibraryFailed:
            return QStringLiteral("library_failed");
    }
    return {};
}

}  // namespace

int exitStatusOf(const bench::RunSummary& summary) {
    if (summary.outcome != Outcome::Completed) return kExitLibraryUnusable;
    return summary.refusedStores == 0 && summary.differingBytes == 0 ? kExitPassed
                                                                     : kExitFaultsFound;
}

QString summaryText(const CheckResult& result) {
    const auto& summary = result.summary;
    return QStringLiteral(
               "集計：代入エラー %1件、不一致 %2件、実行した番地 %3個、経過 %4秒、"
               "1番地あたり %5ナノ秒")
        .arg(summary.refusedStores)
        .arg(summary.differingBytes)
        .arg(summary.indicesRun)
        .arg(static_cast<double>(result.elapsedNanoseconds) / 1e9, 0, 'f', 3)
        .arg(nanosecondsPerIndex(result), 0, 'f', 1);
}

QByteArray summaryJson(const CheckResult& result) {
    const auto& summary = result.summary;
    QJsonObject object{
        {QStringLiteral("library"), result.library},
        {QStringLiteral("size"), result.options.size},
        {QStringLiteral("seed"), result.options.seed
                                     ? QJsonValue(QString::number(*result.options.seed))
                                     : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("outcome"), outcomeName(summary.outcome)},
        {QStringLiteral("refused_stores"), qint64{summary.refusedStores}},
        {QStringLiteral("differing_bytes"), qint64{summary.differingBytes}},
        {QStringLiteral("indices_run"), qint64{summary.indicesRun}},
        {QStringLiteral("elapsed_seconds"), static_cast<double>(result.elapsedNanoseconds) / 1e9},
        {QStringLiteral("nanoseconds_per_index"), nanosecondsPerIndex(result)},
        {QStringLiteral("exit_status"), exitStatusOf(summary)},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace check
