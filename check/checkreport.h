#pragma once

#include <QByteArray>
#include <QString>

#include "benchmarkrun.h"
#include "checkoptions.h"

namespace check {

inline constexpr int kExitPassed = 0;
inline constexpr int kExitFaultsFound = 1;
inline constexpr int kExitLibraryUnusable = 2;

// One finished check: what was asked, how the run ended, and how long it took.
struct CheckResult {
    CheckOptions options;
    bench::RunSummary summary;
    QString library;  // the file that was loaded, if any
    qint64 elapsedNanoseconds = 0;
};

// 0 when every store was accepted and every byte read back as written, 1 when any was refused
// or differed, 2 when the library could not be used or the block was not reserved.
int exitStatusOf(const bench::RunSummary& summary);

// The summary as a line for people, and as one JSON object with English keys for scripts.
QString summaryText(const CheckResult& result);
QByteArray summaryJson(const CheckResult& result);

}  // namespace check
