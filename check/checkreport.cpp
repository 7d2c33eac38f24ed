// SPDX-License-Identifier: MIT
#include "checkreport.h"

#include <QJsonArray>
#include <QStringDecoder>
#include <QStringList>
#include <algorithm>
#include <cstring>

#include "childprocess.h"
#include "qtexts.h"
#include "texttable.h"
#include "wirenames.h"

namespace check {

namespace {

using Outcome = bench::RunSummary::Outcome;

// Counts and time summed over a library's runs, together with what an abnormal end had counted
// before it stopped.
struct Totals {
    int64_t refusedStores = 0;
    int64_t differingBytes = 0;
    int64_t indicesRun = 0;
    qint64 elapsedNanoseconds = 0;
};

Totals totalsOf(const LibraryOutcome& outcome) {
    Totals totals;
    for (const auto& run : outcome.runs) {
        totals.refusedStores += run.summary.refusedStores;
        totals.differingBytes += run.summary.differingBytes;
        totals.indicesRun += run.summary.indicesRun;
        totals.elapsedNanoseconds += run.elapsedNanoseconds;
    }
    // The run that ended abnormally has no entry in runs, so its partial counts are added here.
    if (const auto& end = outcome.abnormalEnd) {
        totals.refusedStores += end->refusedStores;
        totals.differingBytes += end->differingBytes;
        const auto entry = end->call.entry;
        // For LetData and GetData the argument is the index reached, which is added to the indices
        // run. CharAlocc's argument is a size and is not added. For example, two completed runs of
        // 5000000 indices and a crash in GetData at index 1200 give 10001200.
        if (end->callKnown && (entry == bench::Entry::LetData || entry == bench::Entry::GetData)) {
            totals.indicesRun += end->call.argument;
        }
    }
    return totals;
}

QString outcomeName(const LibraryOutcome& outcome) {
    // An abnormal end decides the name first. After that, "not_run" applies when the run test was
    // not asked for. Then a missing run list counts as a library failure. Otherwise the last run's
    // outcome gives the name.
    if (const auto& end = outcome.abnormalEnd) {
        return end->kind == AbnormalEnd::Kind::TimedOut ? QStringLiteral("timed_out")
                                                        : QStringLiteral("abnormal_end");
    }
    if (!outcome.runTested) return QStringLiteral("not_run");
    if (outcome.runs.empty()) return nameOf(kOutcomeNames, Outcome::LibraryFailed);
    return nameOf(kOutcomeNames, outcome.runs.back().summary.outcome);
}

QString signalText(int signal) {
    return QString::fromStdString(signalName(signal));
}

QString entryText(bench::Entry entry) {
    return QLatin1StringView(bench::entryName(entry));
}

// Where the library was: the entry and the index (or size) it was given.
QString whereText(const bench::CallTrace::Call& call) {
    // Entry::None means no entry had been called yet, which is shown as loading. CharAlocc's
    // argument is shown with the reserve wording; the other three share one wording.
    switch (call.entry) {
        case bench::Entry::None:
            return qtexts::kPlaceLoading.toString();
        case bench::Entry::CharAlocc:
            return qtexts::kPlaceReserve.toString().arg(entryText(call.entry)).arg(call.argument);
        case bench::Entry::LetData:
        case bench::Entry::GetData:
        case bench::Entry::Free:
            return qtexts::kPlaceCall.toString().arg(entryText(call.entry)).arg(call.argument);
    }
    // Reached only for a value outside the listed entries, and then it gives an empty place.
    return {};
}

// Where an abnormal end was, on a line of its own, and in which run when there were several.
QString placeText(const AbnormalEnd& end, int32_t repeat) {
    // The leading newline puts the place on its own line. The run is counted from 1 and shown only
    // when there were several, so end.run 2 with repeat 3 is shown as run 3.
    QString text = u'\n' + qtexts::kPlace.toString();
    text += end.callKnown ? whereText(end.call) : qtexts::kPlaceUnknown.toString();
    if (repeat > 1) text += qtexts::kNthRun.toString().arg(end.run + 1);
    return text;
}

// A Windows exception's code as Windows writes it, in eight hexadecimal digits.
QString hexadecimal(uint32_t code) {
    // For example, 0x1f is written "0000001F".
    return QString::number(code, 16).toUpper().rightJustified(8, u'0');
}

QJsonValue orNull(const QString& text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// Every failure object has the same base keys, with null where a key does not apply to the kind. A
// Signal end with signal 0, which is one raised only as a Windows exception, gets a null signal. A
// Stopped end always names its signal.
QJsonObject failureJson(const AbnormalEnd& end) {
    const bool hasIndex = end.callKnown && (end.call.entry == bench::Entry::LetData ||
                                            end.call.entry == bench::Entry::GetData);
    const bool bySignal = (end.kind == AbnormalEnd::Kind::Signal && end.signal != 0) ||
                          end.kind == AbnormalEnd::Kind::Stopped;
    QJsonObject failure{
        {QStringLiteral("kind"), nameOf(kAbnormalEndNames, end.kind)},
        {QStringLiteral("entry"), end.callKnown ? orNull(entryText(end.call.entry)) : QJsonValue()},
        {QStringLiteral("index"), hasIndex ? QJsonValue(end.call.argument) : QJsonValue()},
        {QStringLiteral("signal"), bySignal ? QJsonValue(signalText(end.signal)) : QJsonValue()},
        {QStringLiteral("status"),
         end.kind == AbnormalEnd::Kind::Exited ? QJsonValue(end.exitStatus) : QJsonValue()},
        {QStringLiteral("reason"),
         end.kind == AbnormalEnd::Kind::NotStarted
             ? QJsonValue(QString::fromLocal8Bit(std::strerror(end.errorNumber)))
             : QJsonValue()},
        {QStringLiteral("run"), end.run + 1},
    };
    // timeout_seconds, pid and windows_exception are added only where they apply, so their absence
    // also tells the kind.
    if (end.kind == AbnormalEnd::Kind::TimedOut) {
        failure.insert(QStringLiteral("timeout_seconds"), end.timeoutSeconds);
    }
    if (end.kind == AbnormalEnd::Kind::ForeignReport) {
        failure.insert(QStringLiteral("pid"), qint64{end.foreignPid});
    }
    if (end.windowsException != 0) {
        failure.insert(QStringLiteral("windows_exception"),
                       QStringLiteral("0x") + hexadecimal(end.windowsException));
    }
    return failure;
}

// This object has the same keys as the abnormal-end object, so readers can handle both alike.
// There is never an index, signal or status; the caller supplies the run number.
QJsonObject failureJson(const bench::LibraryFailure& failure, int32_t run) {
    return {
        {QStringLiteral("kind"), nameOf(kLibraryFailureNames, failure.kind)},
        {QStringLiteral("file"), QString::fromLocal8Bit(failure.file)},
        {QStringLiteral("entry"), orNull(QString::fromStdString(failure.entry))},
        {QStringLiteral("index"), QJsonValue()},
        {QStringLiteral("signal"), QJsonValue()},
        {QStringLiteral("status"), QJsonValue()},
        {QStringLiteral("reason"), QString::fromLocal8Bit(failure.reason)},
        {QStringLiteral("run"), run},
    };
}

QJsonValue failureJsonOf(const LibraryOutcome& outcome) {
    // An abnormal end takes precedence. Failing that, the last run's failure is used, numbered as
    // runs.size(), which is that run's number counted from 1. With neither there is no failure.
    if (outcome.abnormalEnd) return failureJson(*outcome.abnormalEnd);
    if (!outcome.runs.empty() && outcome.runs.back().summary.failure) {
        return failureJson(*outcome.runs.back().summary.failure,
                           static_cast<int32_t>(outcome.runs.size()));
    }
    return QJsonValue(QJsonValue::Null);
}

QString verdictText(int exitStatus) {
    // Any status other than the three named here, including abnormal ends, gets the abnormal-end
    // wording.
    switch (exitStatus) {
        case kExitPassed:
            return qtexts::kPassed.toString();
        case kExitFaultsFound:
            return qtexts::kVerdictFaults.toString();
        case kExitLibraryUnusable:
            return qtexts::kVerdictUnusable.toString();
        default:
            return qtexts::kVerdictAbnormalEnd.toString();
    }
}

QString nanoseconds(double value) {
    return QString::number(value, 'f', 1);
}

// The median time per index for a table, or a dash where there is none.
QString perIndexText(const std::optional<Timing>& timing) {
    return timing ? qtexts::kNanoseconds.toString().arg(nanoseconds(timing->median))
                  : qtexts::kNoValue.toString();
}

}  // namespace

int exitStatusOf(const bench::RunSummary& summary) {
    // Any outcome other than Completed makes the library unusable. A completed run passes only
    // with zero refused stores and zero differing bytes, and is otherwise faults found.
    if (summary.outcome != Outcome::Completed) return kExitLibraryUnusable;
    return summary.refusedStores == 0 && summary.differingBytes == 0 ? kExitPassed
                                                                     : kExitFaultsFound;
}

// A child that could not be started ran no library: the check could not be made, which is no
// end of the library's.
int abnormalExitStatus(const AbnormalEnd& end) {
    return end.kind == AbnormalEnd::Kind::NotStarted ? kExitLibraryUnusable : kExitAbnormalEnd;
}

int runExitStatus(const LibraryOutcome& outcome) {
    // A run that was not asked for counts as passed, so it never raises the library's worst
    // status.
    if (!outcome.runTested) return kExitPassed;
    if (outcome.abnormalEnd) return abnormalExitStatus(*outcome.abnormalEnd);
    // With no abnormal end and no runs, there is nothing to judge, so the library counts as
    // unusable.
    if (outcome.runs.empty()) return kExitLibraryUnusable;
    int worst = kExitPassed;
    // std::max picks the worst status, which needs the exit statuses to be ordered from best to
    // worst.
    for (const auto& run : outcome.runs) worst = std::max(worst, exitStatusOf(run.summary));
    return worst;
}

int exitStatusOf(const TestOutcome& test) {
    if (test.abnormalEnd) {
        // Under electric-fence a crash is a touch outside the block: a fault the test found.
        const bool touchedOutside =
            test.guardSide && test.abnormalEnd->kind == AbnormalEnd::Kind::Signal;
        return touchedOutside ? kExitFaultsFound : abnormalExitStatus(*test.abnormalEnd);
    }
    // A test that was not checked counts as passed so that it cannot fail the library.
    if (test.notChecked != TestOutcome::NotChecked::No) return kExitPassed;
    if (test.unusable) return kExitLibraryUnusable;
    if (test.runs.empty()) return kExitLibraryUnusable;
    int worst = kExitPassed;
    for (const auto& run : test.runs) {
        // A block that could not be reserved in any run makes the whole test unusable at once,
        // even when an earlier run found failures.
        if (run.outcome == TestResult::Outcome::NotReserved) return kExitLibraryUnusable;
        if (run.failures > 0) worst = kExitFaultsFound;
    }
    return worst;
}

int exitStatusOf(const LibraryOutcome& outcome) {
    int worst = runExitStatus(outcome);
    // The library's status is the worst of the run's status and every other test's status.
    for (const auto& test : outcome.tests) worst = std::max(worst, exitStatusOf(test));
    return worst;
}

QString testTitle(BlockTest test) {
    switch (test) {
        case BlockTest::Run:
            return qtexts::kTestRun.toString();
        case BlockTest::Retention:
            return qtexts::kTestRetention.toString();
        case BlockTest::Address:
            return qtexts::kTestAddress.toString();
        case BlockTest::Shuffled:
            return qtexts::kTestShuffled.toString();
        case BlockTest::Guard:
            return qtexts::kTestGuard.toString();
    }
    return {};
}

QString testFailureText(BlockTest test, const BlockFailure& failure) {
    const QString bytes = qtexts::kFailureBytes.toString().arg(failure.written).arg(failure.read);
    // Address failures name either the index the read aliased or, when there is none, a foreign
    // value. All other tests say whether the store was refused or the byte differed. Every text
    // ends with the bytes written and read.
    if (test == BlockTest::Address) {
        if (failure.aliasOf) {
            return qtexts::kAddressAlias.toString()
                .arg(testTitle(test))
                .arg(failure.index)
                .arg(*failure.aliasOf)
                .arg(bytes);
        }
        return qtexts::kAddressForeign.toString()
            .arg(testTitle(test))
            .arg(failure.index)
            .arg(bytes);
    }
    const QString what = failure.kind == BlockFailure::Kind::StoreRefused
                             ? qtexts::kStoreRefused.toString()
                             : qtexts::kMismatch.toString();
    return qtexts::kTestFailure.toString().arg(testTitle(test), what).arg(failure.index).arg(bytes);
}

std::optional<Timing> testTimingOf(const TestOutcome& test) {
    std::vector<double> perIndex;
    // Runs with no indices are skipped to avoid dividing by zero. Unlike timingOf, a run's outcome
    // is not checked here.
    for (const auto& run : test.runs) {
        if (run.indices > 0) {
            perIndex.push_back(static_cast<double>(run.nanoseconds) /
                               static_cast<double>(run.indices));
        }
    }
    return timingFrom(std::move(perIndex));
}

int64_t testFailures(const TestOutcome& test) {
    int64_t failures = 0;
    for (const auto& run : test.runs) failures += run.failures;
    return failures;
}

QString testVerdictText(const TestOutcome& test) {
    if (test.notChecked != TestOutcome::NotChecked::No) return qtexts::kNotChecked.toString();
    // A test only reaches faults found together with an abnormal end through the guard case in
    // exitStatusOf, so this is the touched-outside verdict.
    if (test.abnormalEnd && exitStatusOf(test) == kExitFaultsFound) {
        return qtexts::kTouchedOutside.toString();
    }
    return verdictText(exitStatusOf(test));
}

QString testResultText(const TestOutcome& test) {
    const auto line = [&](const QString& result) {
        return qtexts::kLabelled.arg(testTitle(test.test), result) + u'\n';
    };
    // Each reason for not checking gives one line with no counts.
    switch (test.notChecked) {
        case TestOutcome::NotChecked::WithoutElectricFence:
            return line(qtexts::kTestWithoutElectricFence.toString());
        case TestOutcome::NotChecked::RunDidNotComplete:
            return line(qtexts::kRunDidNotComplete.toString());
        case TestOutcome::NotChecked::WindowsHeap:
            return line(qtexts::kWindowsHeapNotGuarded.toString());
        case TestOutcome::NotChecked::No:
            break;
    }
    if (test.unusable) {
        return line(qtexts::kLibraryUnusableBecause.toString().arg(
            QString::fromLocal8Bit(test.unusable->reason)));
    }
    // Indices and left-out indices are summed over all runs. The left-out count appears only when
    // it is above zero, and the time per index appears only when some run had indices.
    int64_t indices = 0;
    int64_t leftOut = 0;
    for (const auto& run : test.runs) {
        indices += run.indices;
        leftOut += run.leftOut;
    }
    const int64_t failures = testFailures(test);
    QStringList counts{qtexts::kIndicesChecked.toString().arg(indices)};
    if (leftOut > 0) counts << qtexts::kIndicesLeftOut.toString().arg(leftOut);
    if (const auto timing = testTimingOf(test)) {
        counts << qtexts::kPerIndex.toString().arg(nanoseconds(timing->median));
    }
    const QString verdict =
        failures == 0 ? qtexts::kPassed.toString() : qtexts::kTestFailures.toString().arg(failures);
    QString text =
        line(verdict + qtexts::kBracketed.arg(counts.join(qtexts::kListSeparator.toString())));
    // Alias lines are added only when there were failures. A common distance between aliases is
    // preferred; failing that, a line is added only when no alias was named.
    if (test.aliases && failures > 0) {
        if (test.aliases->commonDistance) {
            text +=
                line(qtexts::kAddressCommonDistance.toString().arg(*test.aliases->commonDistance));
        } else if (test.aliases->named == 0) {
            text += line(qtexts::kAddressUnnamed.toString());
        }
    }
    return text;
}

QString testAbnormalEndText(const TestOutcome& test, int32_t repeat) {
    // exitStatusOf gives faults found with a guard side only for a Signal end, so abnormalEnd is
    // present here. On the fallback line, the caller must only ask for this text when the test
    // ended abnormally.
    if (test.guardSide && exitStatusOf(test) == kExitFaultsFound) {
        const QStringView side =
            *test.guardSide == GuardSide::Above ? qtexts::kGuardAbove : qtexts::kGuardBelow;
        return qtexts::kLabelled.arg(
            testTitle(test.test),
            qtexts::kGuardTouched.arg(side, signalText(test.abnormalEnd->signal)) +
                placeText(*test.abnormalEnd, repeat));
    }
    return qtexts::kLabelled.arg(testTitle(test.test), abnormalEndText(*test.abnormalEnd, repeat));
}

std::optional<Timing> timingOf(const LibraryOutcome& outcome) {
    std::vector<double> perIndex;
    for (const auto& run : outcome.runs) {
        // Only completed runs with indices give a time. For example, 10000000000 ns over 5000000
        // indices gives 2000 ns per index.
        if (run.summary.outcome != Outcome::Completed || run.summary.indicesRun == 0) continue;
        perIndex.push_back(static_cast<double>(run.elapsedNanoseconds) /
                           static_cast<double>(run.summary.indicesRun));
    }
    return timingFrom(std::move(perIndex));
}

std::optional<Timing> timingFrom(std::vector<double> perIndex) {
    // The vector is taken by value and sorted in place. For [3, 1, 2, 4] it sorts to [1, 2, 3, 4]:
    // the count is even, so the median is (2 + 3) / 2 = 2.5, the minimum 1 and the maximum 4. An
    // empty vector gives nothing.
    if (perIndex.empty()) return std::nullopt;
    std::sort(perIndex.begin(), perIndex.end());
    const size_t middle = perIndex.size() / 2;
    const double median = perIndex.size() % 2 == 1
                              ? perIndex[middle]
                              : (perIndex[middle - 1] + perIndex[middle]) / 2.0;
    return Timing{perIndex.front(), median, perIndex.back()};
}

QString abnormalEndText(const AbnormalEnd& end, int32_t repeat) {
    QString text;
    switch (end.kind) {
        case AbnormalEnd::Kind::Signal:
            // A Signal end with no signal number but with a Windows exception is reported by its
            // exception code instead.
            text = end.signal == 0 && end.windowsException != 0
                       ? qtexts::kWindowsException.arg(hexadecimal(end.windowsException))
                       : qtexts::kLibrarySignalled.arg(signalText(end.signal));
            break;
        case AbnormalEnd::Kind::Exited:
            text = qtexts::kLibraryExited.toString().arg(end.exitStatus);
            break;
        case AbnormalEnd::Kind::TimedOut:
            text = qtexts::kLibraryTimedOut.toString().arg(end.timeoutSeconds);
            break;
        case AbnormalEnd::Kind::Stopped:
            text = qtexts::kLibraryStopped.arg(signalText(end.signal));
            break;
        case AbnormalEnd::Kind::ChannelLost:
            text = qtexts::kLibraryClosedChannel.toString();
            break;
        case AbnormalEnd::Kind::ForeignReport:
            text = qtexts::kForeignReport.toString().arg(end.foreignPid);
            break;
        case AbnormalEnd::Kind::NotStarted:
            // A child that never started made no library call, so no place is appended.
            return qtexts::kChildNotStarted.toString()
                .append(qtexts::kReason)
                .append(QString::fromLocal8Bit(std::strerror(end.errorNumber)));
    }
    return text + placeText(end, repeat);
}

QString withReason(const QString& headline, const QString& reason) {
    // The two texts go through BenchmarkRun::withReason as UTF-16, so they are joined the same way
    // as the benchmark's own messages.
    return QString::fromStdU16String(
        bench::BenchmarkRun::withReason(headline.toStdU16String(), reason.toStdU16String()));
}

QString unknownConventionText(const records::Unusable& unusable) {
    // The file is decoded as local 8-bit and the entry name as UTF-8, matching how each is kept.
    return withReason(qtexts::kUnknownConvention.arg(QString::fromLocal8Bit(unusable.file),
                                                     QString::fromStdString(unusable.entry)),
                      QString::fromLocal8Bit(unusable.reason));
}

QString entriesText(const records::Entries& entries) {
    using Convention = records::Entries::Convention;
    // Any convention other than __stdcall or cdecl is shown as the platform's single convention.
    const QString convention =
        entries.convention == Convention::Stdcall ? QStringLiteral("__stdcall")
        : entries.convention == Convention::Cdecl ? QStringLiteral("cdecl")
                                                  : qtexts::kPlatformConvention.toString();
    // The four names are listed in a fixed order: CharAlocc, LetData, GetData, Free.
    return qtexts::kEntriesFound.arg(
        QStringList{QString::fromStdString(entries.charAlocc),
                    QString::fromStdString(entries.letData),
                    QString::fromStdString(entries.getData), QString::fromStdString(entries.free)}
            .join(qtexts::kListSeparator.toString()),
        convention);
}

QString processesEndedText(int64_t count) {
    return qtexts::kProcessesEnded.toString().arg(count);
}

void addLibraryBytes(QJsonObject& object, const QByteArray& bytes) {
    // Decoding is done only to learn whether the bytes are valid UTF-8. When they are, "library"
    // already shows them exactly, and nothing is added. Otherwise their hexadecimal form is added
    // as library_bytes, so the path can be recovered byte for byte.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(bytes);
    if (!utf8.hasError()) return;
    object.insert(QStringLiteral("library_bytes"), QString::fromLatin1(bytes.toHex()));
}

// One row per test: its verdict, its failures and its time per index.
QString testsTable(const LibraryOutcome& outcome) {
    std::vector<QStringList> rows{{qtexts::kTestHead.toString(), qtexts::kVerdictHead.toString(),
                                   qtexts::kFailuresHead.toString(),
                                   qtexts::kPerIndexHead.toString()}};
    // The run's row appears only when it was tested. Its failures are refused stores plus
    // differing bytes.
    if (outcome.runTested) {
        const Totals totals = totalsOf(outcome);
        rows.push_back({testTitle(BlockTest::Run), verdictText(runExitStatus(outcome)),
                        QString::number(totals.refusedStores + totals.differingBytes),
                        perIndexText(timingOf(outcome))});
    }
    for (const auto& test : outcome.tests) {
        rows.push_back({testTitle(test.test), testVerdictText(test),
                        QString::number(testFailures(test)), perIndexText(testTimingOf(test))});
    }
    return textTable(rows).chopped(1);
}

QString summaryText(const LibraryOutcome& outcome, const CheckOptions& options) {
    const Totals totals = totalsOf(outcome);
    // Elapsed time is shown in seconds with three decimals, so 1234567890 ns becomes 1.235.
    QString text = qtexts::kSummary.toString()
                       .arg(totals.refusedStores)
                       .arg(totals.differingBytes)
                       .arg(totals.indicesRun)
                       .arg(static_cast<double>(totals.elapsedNanoseconds) / 1e9, 0, 'f', 3);
    const auto timing = timingOf(outcome);
    // A single run shows one time per index. Several runs show the minimum, median and maximum,
    // followed by the count of runs.
    if (timing && options.repeat == 1) {
        text.append(qtexts::kListSeparator)
            .append(qtexts::kPerIndex.arg(nanoseconds(timing->median)));
    } else if (timing) {
        text.append(qtexts::kListSeparator)
            .append(qtexts::kPerIndexRange.toString()
                        .arg(nanoseconds(timing->minimum), nanoseconds(timing->median),
                             nanoseconds(timing->maximum))
                        .arg(outcome.runs.size()));
    }
    if (outcome.entries) text += u'\n' + entriesText(*outcome.entries);
    if (outcome.processesEnded > 0) text += u'\n' + processesEndedText(outcome.processesEnded);
    if (!outcome.tests.empty()) text += u'\n' + testsTable(outcome);
    return text;
}

namespace {

QString verdictName(int exitStatus) {
    // These names match verdictText's four cases: any other status is "abnormal_end".
    switch (exitStatus) {
        case kExitPassed:
            return QStringLiteral("passed");
        case kExitFaultsFound:
            return QStringLiteral("failed");
        case kExitLibraryUnusable:
            return QStringLiteral("unusable");
        default:
            return QStringLiteral("abnormal_end");
    }
}

QString testVerdictName(const TestOutcome& test) {
    // Mirrors testVerdictText, giving JSON names in place of translated text.
    if (test.notChecked != TestOutcome::NotChecked::No) return QStringLiteral("not_checked");
    if (test.abnormalEnd && exitStatusOf(test) == kExitFaultsFound) {
        return nameOf(kEdgeVerdictNames, EdgeResult::Verdict::TouchedOutside);
    }
    return verdictName(exitStatusOf(test));
}

QString notCheckedName(TestOutcome::NotChecked notChecked) {
    switch (notChecked) {
        case TestOutcome::NotChecked::WithoutElectricFence:
            return QStringLiteral("without_electric_fence");
        case TestOutcome::NotChecked::RunDidNotComplete:
            return QStringLiteral("run_did_not_complete");
        case TestOutcome::NotChecked::WindowsHeap:
            return QStringLiteral("windows_heap");
        case TestOutcome::NotChecked::No:
            break;
    }
    return {};
}

QJsonValue entriesJson(const std::optional<records::Entries>& entries) {
    using Convention = records::Entries::Convention;
    // A library whose entries were never found gives null instead of an object.
    if (!entries) return QJsonValue(QJsonValue::Null);
    return QJsonObject{
        {QStringLiteral("convention"),
         entries->convention == Convention::Stdcall ? QStringLiteral("stdcall")
         : entries->convention == Convention::Cdecl ? QStringLiteral("cdecl")
                                                    : QStringLiteral("platform")},
        {QStringLiteral("CharAlocc"), QString::fromStdString(entries->charAlocc)},
        {QStringLiteral("LetData"), QString::fromStdString(entries->letData)},
        {QStringLiteral("GetData"), QString::fromStdString(entries->getData)},
        {QStringLiteral("Free"), QString::fromStdString(entries->free)},
    };
}

QJsonObject unusableJson(const records::Unusable& unusable) {
    using Kind = records::Unusable::Kind;
    // Kinds with no match of their own are reported as exceptions. The failure is numbered as run
    // 1.
    const auto kind =
        unusable.kind == Kind::FileNotLoaded       ? bench::LibraryFailure::Kind::FileNotLoaded
        : unusable.kind == Kind::EntryNotFound     ? bench::LibraryFailure::Kind::EntryNotFound
        : unusable.kind == Kind::UnknownConvention ? bench::LibraryFailure::Kind::UnknownConvention
                                                   : bench::LibraryFailure::Kind::Exception;
    return failureJson(bench::LibraryFailure{kind, unusable.file, unusable.entry, unusable.reason},
                       1);
}

QJsonObject timingJson(const std::optional<Timing>& timing) {
    // With no timing, Timing{}'s values are written, so the three keys are always present.
    const Timing known = timing.value_or(Timing{});
    return {{QStringLiteral("median"), known.median},
            {QStringLiteral("minimum"), known.minimum},
            {QStringLiteral("maximum"), known.maximum}};
}

QJsonObject testJson(const TestOutcome& test) {
    int64_t leftOut = 0;
    int64_t indices = 0;
    for (const auto& run : test.runs) {
        leftOut += run.leftOut;
        indices += run.indices;
    }
    QJsonObject object{
        {QStringLiteral("name"), QLatin1StringView(blockTestName(test.test))},
        {QStringLiteral("verdict"), testVerdictName(test)},
        {QStringLiteral("runs"), static_cast<qint64>(test.runs.size())},
        {QStringLiteral("failures"), qint64{testFailures(test)}},
        {QStringLiteral("left_out"), qint64{leftOut}},
        {QStringLiteral("indices"), qint64{indices}},
        {QStringLiteral("nanoseconds_per_index"), timingJson(testTimingOf(test))},
        {QStringLiteral("failure"), test.abnormalEnd ? QJsonValue(failureJson(*test.abnormalEnd))
                                    : test.unusable  ? QJsonValue(unusableJson(*test.unusable))
                                                     : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("exit_status"), exitStatusOf(test)},
    };
    if (test.notChecked != TestOutcome::NotChecked::No) {
        object.insert(QStringLiteral("not_checked_because"), notCheckedName(test.notChecked));
    }
    if (test.guardSide) {
        object.insert(QStringLiteral("guard"), test.guardSide == GuardSide::Above
                                                   ? QStringLiteral("above")
                                                   : QStringLiteral("below"));
    }
    if (test.aliases) {
        object.insert(QStringLiteral("aliases"),
                      QJsonObject{{QStringLiteral("named"), qint64{test.aliases->named}},
                                  {QStringLiteral("unnamed"), qint64{test.aliases->unnamed}},
                                  {QStringLiteral("common_distance"),
                                   test.aliases->commonDistance
                                       ? QJsonValue(qint64{*test.aliases->commonDistance})
                                       : QJsonValue(QJsonValue::Null)}});
    }
    return object;
}

// The window's run as one of the tests, beside the others.
QJsonArray testsJson(const LibraryOutcome& outcome) {
    QJsonArray tests;
    // The run appears as a test with the same keys as the others. It never leaves indices out, so
    // left_out is 0.
    if (outcome.runTested) {
        const Totals totals = totalsOf(outcome);
        tests.append(QJsonObject{
            {QStringLiteral("name"), QLatin1StringView(blockTestName(BlockTest::Run))},
            {QStringLiteral("verdict"), verdictName(runExitStatus(outcome))},
            {QStringLiteral("runs"), static_cast<qint64>(outcome.runs.size())},
            {QStringLiteral("failures"), qint64{totals.refusedStores + totals.differingBytes}},
            {QStringLiteral("left_out"), 0},
            {QStringLiteral("indices"), qint64{totals.indicesRun}},
            {QStringLiteral("nanoseconds_per_index"), timingJson(timingOf(outcome))},
            {QStringLiteral("failure"), failureJsonOf(outcome)},
            {QStringLiteral("exit_status"), runExitStatus(outcome)},
        });
    }
    for (const auto& test : outcome.tests) tests.append(testJson(test));
    return tests;
}

}  // namespace

QJsonObject summaryJson(const LibraryOutcome& outcome, const CheckOptions& options) {
    const Totals totals = totalsOf(outcome);
    const auto timing = timingOf(outcome).value_or(Timing{});
    QJsonObject object{
        {QStringLiteral("library"),
         QString::fromStdString(outcome.library.empty() ? outcome.loadedFile : outcome.library)},
        {QStringLiteral("loaded_file"), QString::fromStdString(outcome.loadedFile)},
        {QStringLiteral("size"), options.size},
        {QStringLiteral("seed"),
         options.seed ? QJsonValue(QString::number(*options.seed)) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("repeat"), options.repeat},
        {QStringLiteral("runs"), static_cast<qint64>(outcome.runs.size())},
        {QStringLiteral("outcome"), outcomeName(outcome)},
        {QStringLiteral("refused_stores"), qint64{totals.refusedStores}},
        {QStringLiteral("differing_bytes"), qint64{totals.differingBytes}},
        {QStringLiteral("indices_run"), qint64{totals.indicesRun}},
        {QStringLiteral("elapsed_seconds"), static_cast<double>(totals.elapsedNanoseconds) / 1e9},
        {QStringLiteral("nanoseconds_per_index"), timing.median},
        {QStringLiteral("min_nanoseconds_per_index"), timing.minimum},
        {QStringLiteral("max_nanoseconds_per_index"), timing.maximum},
        {QStringLiteral("failure"), failureJsonOf(outcome)},
        {QStringLiteral("processes_ended"), qint64{outcome.processesEnded}},
        {QStringLiteral("entries"), entriesJson(outcome.entries)},
        {QStringLiteral("tests"), testsJson(outcome)},
        {QStringLiteral("exit_status"), exitStatusOf(outcome)},
    };
    addLibraryBytes(object, QByteArray::fromStdString(outcome.libraryBytes));
    return object;
}

QString comparisonTable(const std::vector<LibraryOutcome>& outcomes) {
    // fastest ends as the lowest median among libraries that have a timing, and stays 0.0 when
    // none has one.
    double fastest = 0.0;
    for (const auto& outcome : outcomes) {
        if (const auto timing = timingOf(outcome)) {
            if (fastest == 0.0 || timing->median < fastest) fastest = timing->median;
        }
    }
    std::vector<QStringList> rows{{qtexts::kLibraryHead.toString(), qtexts::kVerdictHead.toString(),
                                   qtexts::kStoreRefused.toString(), qtexts::kMismatch.toString(),
                                   qtexts::kPerIndexHead.toString(),
                                   qtexts::kRatioHead.toString()}};
    // The other tests, one column each, as the first library had them.
    std::vector<BlockTest> others;
    // outcomes must not be empty. Test columns come from the first library only, so a test that
    // appears only in later libraries gets no column.
    for (const auto& test : outcomes.front().tests) others.push_back(test.test);
    for (const BlockTest test : others) rows.front().append(testTitle(test));
    for (const auto& outcome : outcomes) {
        const Totals totals = totalsOf(outcome);
        const auto timing = timingOf(outcome);
        rows.push_back(
            {QString::fromStdString(outcome.library.empty() ? outcome.loadedFile : outcome.library),
             verdictText(exitStatusOf(outcome)), QString::number(totals.refusedStores),
             QString::number(totals.differingBytes), perIndexText(timing),
             timing && fastest > 0.0 ? QString::number(timing->median / fastest, 'f', 2)
                                     : qtexts::kNoValue.toString()});
        for (const BlockTest test : others) {
            const auto found = std::find_if(
                outcome.tests.begin(), outcome.tests.end(),
                [test](const TestOutcome& candidate) { return candidate.test == test; });
            // A library without that test shows a dash. Otherwise the cell shows the test's
            // verdict with its failure count.
            rows.back().append(found == outcome.tests.end() ? qtexts::kNoValue.toString()
                                                            : qtexts::kVerdictWithCount.toString()
                                                                  .arg(testVerdictText(*found))
                                                                  .arg(testFailures(*found)));
        }
    }
    return textTable(rows);
}

}  // namespace check
