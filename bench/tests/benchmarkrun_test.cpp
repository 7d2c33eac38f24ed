// SPDX-License-Identifier: MIT
#include "bench/benchmarkrun.h"
#include "blocklib/binding.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "testing/faultlib/faultlibrary.h"
#include "testing/support/byteatindex.h"
#include "testing/support/expectedlog.h"
#include "texts/fill.h"
#include "texts/u16texts.h"
#include "texts/utf16.h"

using bench::BenchmarkRun;
using bench::TestByteSource;
using harnox::testing::boxWithReason;
using harnox::testing::byteAtIndex;
using harnox::testing::failedLog;
using harnox::testing::faultLibrary;
using harnox::testing::healthyLog;
using harnox::testing::notReservedLog;
using harnox::testing::progressCaption;
using harnox::testing::utf8;

namespace {

// The two box texts a run shows for a failed pass, kept as whole strings so that showMessage can
// tell them from every other box by plain equality.
const std::u16string kStoreRefused(u16texts::kStoreRefused);
const std::u16string kMismatch(u16texts::kMismatch);

// The texts one under another, in UTF-8, for a failure's message.
std::string shown(const std::vector<std::u16string>& texts) {
    // Each text goes to UTF-8 with a newline after it, so that an assertion's message lists the
    // boxes one per line; no texts give an empty string.
    std::string lines;
    for (const std::u16string& text : texts) lines += utf8(text) + '\n';
    return lines;
}

bool startsWith(std::u16string_view text, std::u16string_view start) {
    // substr stops at the text's end, so a text shorter than start compares unequal instead of
    // throwing.
    return text.substr(0, start.size()) == start;
}

// Stands in for the window: keeps the log as set, and records every caption, bar width and box,
// in the run's own UTF-16.
class RecordingView : public bench::RunView {
public:
    std::u16string logText() const override { return log; }
    void setLogText(const std::u16string& text) override {
        log = text;
        // Counted so that a test can tell that the run sets the log once for its start line and
        // only appends after it: a healthy run makes 5 writes.
        ++logWrites;
    }
    // The window's caption, and its bar's width in pixels: one per step of 500.
    void showProgress(const bench::Progress& progress) override {
        // Every progress point must report the run's 500 steps, whatever the block size.
        EXPECT_EQ(progress.steps, BenchmarkRun::ProgressSteps);
        captions.push_back(BenchmarkRun::progressCaption(progress.percentage));
        // The step is kept as the bar's width, one pixel a step: 0 at index 0, 500 at the last
        // index.
        widths.push_back(static_cast<float>(progress.step));
    }
    void storeRefused(int32_t index, uint8_t written, uint8_t readBack) override {
        // Only the first 8 reports are kept, since a run whose every store is refused has
        // 5,000,001 of them; the base call still shows the box, so the counts in showMessage stay
        // complete.
        if (reports.size() < 8) reports.push_back({"store refused", index, written, readBack});
        RunView::storeRefused(index, written, readBack);
    }
    void byteDiffers(int32_t index, uint8_t written, uint8_t readBack) override {
        if (reports.size() < 8) reports.push_back({"byte differs", index, written, readBack});
        RunView::byteDiffers(index, written, readBack);
    }
    void showMessage(const std::u16string& text) override {
        // Sorts each box by its text: the two pass boxes are counted, and any other box (a binding
        // error or a library exception) is kept whole for the test to compare.
        if (text == kStoreRefused) {
            ++storeRefusals;
        } else if (text == kMismatch) {
            ++mismatches;
            // A mismatch box straight after a store-refused box belongs to the same pass; one
            // after any other box counts apart, and the refuse_all test expects that count to stay
            // 0.
            if (lastMessage != kStoreRefused) ++mismatchesWithoutStoreError;
        } else {
            others.push_back(text);
        }
        // The first 8 boxes are kept in order, so a test can check which kind came first.
        if (firstMessages.size() < 8) firstMessages.push_back(text);
        // Set after the comparisons above, so the mismatch check sees the box before this one.
        lastMessage = text;
    }

    std::u16string log;
    int logWrites = 0;
    std::vector<std::u16string> captions;
    std::vector<float> widths;
    int64_t storeRefusals = 0;
    int64_t mismatches = 0;
    int64_t mismatchesWithoutStoreError = 0;
    std::vector<std::u16string> others;
    std::vector<std::u16string> firstMessages;
    std::u16string lastMessage;
    struct Report {
        std::string what;
        int32_t index;
        uint8_t written;
        uint8_t readBack;
        // The defaulted comparison covers all four fields, so a test compares a whole report at
        // once.
        bool operator==(const Report&) const = default;
    };
    std::vector<Report> reports;
};

// Found by googletest through the argument's namespace; int{} prints the bytes as numbers rather
// than as characters.
void PrintTo(const RecordingView::Report& report, std::ostream* out) {
    *out << report.what << " at " << report.index << ": wrote " << int{report.written} << ", read "
         << int{report.readBack};
}

// Reads what a fault library recorded of its callers.
template <typename Result>
Result faultRecord(const char* fault, const char* entry) {
    // RTLD_NOLOAD hands back a handle only when the library is already loaded, here by the run's
    // binding, so the record read is the one the run left rather than that of a fresh copy; a null
    // handle fails the test and gives Result{}.
    void* handle = dlopen(faultLibrary(fault).c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr) << "the binding should have loaded " << fault;
    if (handle == nullptr) return Result{};
    // An entry the fault library lacks gives Result{}, so the comparison fails on a 0 instead of
    // calling through null.
    auto read = blocklib::librarySymbolAs<Result (*)()>(handle, entry);
    const Result result = read != nullptr ? read() : Result{};
    // Drops only the reference this dlopen added; the binding's own keeps the library loaded.
    dlclose(handle);
    return result;
}

// The bytes a run starting from a fresh source stores.
struct ExpectedBytes {
    uint64_t sum = 0;
    int64_t nonZero = 0;
};
// Draws one byte for each index 0..kBlockSize, 5,000,001 in all, and leaves source after them, so
// two calls on one source give the bytes of a first and of a second run.
ExpectedBytes bytesOfRun(TestByteSource& source) {
    ExpectedBytes expected;
    for (int32_t index = 0; index <= BenchmarkRun::kBlockSize; ++index) {
        const uint8_t value = source.nextByte();
        expected.sum += value;
        // Non-zero bytes are counted because a refused store reads back as 0: under refuse_all
        // every non-zero byte is a mismatch.
        expected.nonZero += value != 0;
    }
    return expected;
}

// A run on one fault library, watched by a recording view.
struct RunOn {
    // Members are built in declaration order, view and library before run, which keeps references
    // to both; moving run above them would hand it objects not yet built.
    explicit RunOn(const char* fault, bench::RunSettings settings = {})
        : library({faultLibrary(fault)}), run(view, library, settings) {}
    RecordingView view;
    blocklib::Binding library;
    BenchmarkRun run;
};

TEST(BenchmarkRun, HealthyLibraryGivesTheNineLineLogAndNoBox) {
    RunOn subject("keeps_every_byte");
    auto& view = subject.view;
    auto& run = subject.run;
    run.start();

    // The whole log, compared to the character, including its line breaks.
    EXPECT_EQ(view.log, healthyLog());
    std::size_t breaks = 0;
    // Counts each CRLF pair, stepping past it, so eight breaks mean nine lines.
    for (std::size_t at = view.log.find(u"\r\n"); at != std::u16string::npos;
         at = view.log.find(u"\r\n", at + 2))
        ++breaks;
    EXPECT_EQ(breaks + 1, 9u) << "nine lines";
    EXPECT_EQ(view.logWrites, 5) << "the start line, then four appends";
    EXPECT_EQ(view.storeRefusals + view.mismatches, 0);
    EXPECT_TRUE(view.others.empty()) << shown(view.others);
    EXPECT_EQ(run.blockSize(), 5000000);
}

// A reservation answering -1 is taken as reserved, so the log is the healthy one and the fault
// library records a store at every index.
TEST(BenchmarkRun, AnyNonZeroReservationResultCountsAsReservedEvenMinusOne) {
    RunOn subject("reserve_returns_minus_one");
    auto& view = subject.view;
    subject.run.start();

    EXPECT_EQ(view.log, healthyLog());
    EXPECT_EQ(view.storeRefusals + view.mismatches, 0);
    EXPECT_TRUE(view.others.empty()) << shown(view.others);
    // The run went through to the end: 501 progress points at the default block size.
    EXPECT_EQ(view.widths.size(), 501u);
    EXPECT_EQ(faultRecord<int64_t>("reserve_returns_minus_one", "FaultStores"),
              int64_t{BenchmarkRun::kBlockSize} + 1);
}

// With 5,000,000 bytes a step is 5,000,000 / 500 = 10,000 indices, so the points are 0, 10,000,
// ..., 5,000,000: 501 of them, the nth at width n.
TEST(BenchmarkRun, ProgressMovesAt501PointsFromNothingToFull) {
    RunOn subject("keeps_every_byte");
    auto& view = subject.view;
    auto& run = subject.run;
    run.start();

    ASSERT_EQ(view.widths.size(), 501u);
    ASSERT_EQ(view.captions.size(), 501u);
    for (int point = 0; point <= 500; ++point) {
        ASSERT_EQ(view.widths[point], static_cast<float>(point)) << point;
    }
    EXPECT_EQ(view.captions.front(), progressCaption(0));
    // Point 3 is index 30,000, 0.6 percent, shown as 1; point 497 is 99.4 percent, shown as 99;
    // point 498 is 99.6 percent, already shown as 100.
    EXPECT_EQ(view.captions[3], progressCaption(1));
    EXPECT_EQ(view.captions[497], progressCaption(99));
    EXPECT_EQ(view.captions[498], progressCaption(100));
    EXPECT_EQ(view.captions.back(), progressCaption(100));
}

TEST(BenchmarkRun, ReservationFailureLogsTwoLinesAndTouchesNothingElse) {
    RunOn subject("no_reserve");
    auto& view = subject.view;
    // A log left from before, which the run's start line must replace rather than extend.
    view.log = u"an earlier run's log";
    subject.run.start();

    EXPECT_EQ(view.log, notReservedLog());
    EXPECT_TRUE(view.captions.empty());
    EXPECT_TRUE(view.widths.empty());
    EXPECT_TRUE(view.firstMessages.empty());
    // No store reached the library after the refused reservation.
    EXPECT_EQ(faultRecord<int64_t>("no_reserve", "FaultStores"), 0);
}

TEST(BenchmarkRun, RefusedStoresAndLostBytesRaiseTheirBoxesStoreErrorFirst) {
    RunOn subject("refuse_all");
    auto& view = subject.view;
    auto& run = subject.run;
    run.start();

    // A fresh source draws the same bytes the run drew, since the run's own source started
    // unseeded.
    TestByteSource freshSource;
    const auto expected = bytesOfRun(freshSource);
    // Every store refused gives one refused box per index, and each non-zero byte reads back as 0,
    // so it is also a mismatch, always right after its store box.
    EXPECT_EQ(view.storeRefusals, int64_t{BenchmarkRun::kBlockSize} + 1);
    EXPECT_EQ(view.mismatches, expected.nonZero);
    EXPECT_EQ(view.mismatchesWithoutStoreError, 0);
    ASSERT_FALSE(view.firstMessages.empty());
    EXPECT_EQ(view.firstMessages.front(), kStoreRefused);
    // A refused store does not stop the run; every progress point is still reached.
    EXPECT_EQ(view.widths.size(), 501u) << "the run goes on to the last index";
}

TEST(BenchmarkRun, HighestIndexPassedIsTheBlockSizeItself) {
    RunOn subject("keeps_every_byte");
    subject.run.start();
    EXPECT_EQ(subject.view.storeRefusals + subject.view.mismatches, 0);
    // The indices run from 0 to the block size itself, inclusive.
    EXPECT_EQ(faultRecord<int32_t>("keeps_every_byte", "FaultHighestIndex"), 5000000);
}

// The run's source goes on from one run to the next, so the second run stores the bytes that a
// second bytesOfRun on the same fresh source draws.
TEST(BenchmarkRun, SecondRunRestartsTheLogAndDrawsOtherBytes) {
    RunOn subject("keeps_every_byte");
    auto& view = subject.view;
    auto& run = subject.run;
    TestByteSource freshSource;
    const auto first = bytesOfRun(freshSource);
    const auto second = bytesOfRun(freshSource);

    run.start();
    EXPECT_EQ(faultRecord<uint64_t>("keeps_every_byte", "FaultStoredSum"), first.sum);
    const int reservationsBefore = faultRecord<int32_t>("keeps_every_byte", "FaultReservations");
    run.start();
    EXPECT_EQ(faultRecord<uint64_t>("keeps_every_byte", "FaultStoredSum"), second.sum);
    EXPECT_NE(first.sum, second.sum);
    // Each start reserves the block again: one more reservation.
    EXPECT_EQ(faultRecord<int32_t>("keeps_every_byte", "FaultReservations"),
              reservationsBefore + 1);
    // The second run restarts the log: it ends with one healthy log, not two.
    EXPECT_EQ(view.log, healthyLog());
    ASSERT_EQ(view.widths.size(), 1002u);
    EXPECT_EQ(view.widths[500], 500.0f);
    // Widths 0..500 come from the first run, and index 501 is the second run's first point.
    EXPECT_EQ(view.widths[501], 0.0f) << "the full bar collapses at the second run's first point";
}

TEST(BenchmarkRun, MissingEntryEndsTheRunWithABoxNamingIt) {
    RunOn subject("no_getdata");
    auto& view = subject.view;
    auto& run = subject.run;
    run.start();

    ASSERT_EQ(view.others.size(), 1u);
    // The box's headline names the library file and the missing entry, filled into the
    // entry-not-found text.
    const std::u16string headline =
        texts::filled(u16texts::kEntryNotFound,
                      {texts::fromUtf8(faultLibrary("no_getdata").string()), u"GetData"});
    // Only the start is compared, since the reason after the headline is the loader's own text.
    EXPECT_TRUE(startsWith(view.others.front(), boxWithReason(headline, {})));
    EXPECT_EQ(view.storeRefusals + view.mismatches, 0);
    // The reservation and the first store went through before GetData was looked up at its first
    // call, so the log ends with the filling line.
    EXPECT_TRUE(view.log.ends_with(u16texts::kFilling));
    // LetData is looked up before GetData in the first pass, so exactly one store reached the
    // library.
    EXPECT_EQ(faultRecord<int64_t>("no_getdata", "FaultStores"), 1) << "stopped at the first index";
}

TEST(BenchmarkRun, MissingFileEndsTheRunWithABoxNamingIt) {
    RunOn subject("empty");
    auto& view = subject.view;
    auto& run = subject.run;
    run.start();

    ASSERT_EQ(view.others.size(), 1u);
    // A file that cannot be loaded is named in the box by its file name alone.
    EXPECT_TRUE(startsWith(
        view.others.front(),
        boxWithReason(texts::filled(u16texts::kLibraryNotLoaded, {u"libKIBRANDO.so"}), {})));
    // The run ends before the reservation: the log holds only the start line and no progress is
    // shown.
    EXPECT_EQ(view.log, u16texts::kStarted);
    EXPECT_TRUE(view.captions.empty());
}

TEST(BenchmarkRun, ExceptionFromTheLibraryEndsTheRunWithABoxNotTheProgram) {
    RunOn subject("throwing");
    subject.run.start();

    const auto& view = subject.view;
    ASSERT_EQ(view.others.size(), 1u);
    const std::u16string file = texts::fromUtf8(faultLibrary("throwing").string());
    // The box carries the exception's text, given whole as the reason under the library-threw
    // headline.
    EXPECT_EQ(view.others.front(),
              boxWithReason(texts::filled(u16texts::kLibraryThrew, {file}), u"no block for you"));
    EXPECT_EQ(view.log, u16texts::kStarted);
    EXPECT_TRUE(view.captions.empty());
}

// What a run against each fault library must end in: its whole log (where the run reached the
// log's end), its counts, how it ended, and what could not be had.
struct ExpectedFailure {
    bench::LibraryFailure::Kind kind;
    const char* entry;
    const char* reasonPart;
};

struct RunCase {
    const char* fault;
    // Empty where the run ends in a box, whose log and box counts this table does not check.
    std::optional<std::u16string> log;
    int logWrites;
    bench::RunSummary::Outcome outcome;
    int64_t refusedStores;
    int64_t differingBytes;
    int64_t indicesRun;
    std::optional<ExpectedFailure> failure;
};

void PrintTo(const RunCase& row, std::ostream* out) {
    *out << row.fault;
}

class RunOf : public ::testing::TestWithParam<RunCase> {};

// Each fault library is run from scratch, and its summary is checked against the row and against
// the boxes the view counted.
TEST_P(RunOf, LogsCountsAndEndsAsTheLibraryDeserves) {
    const auto& row = GetParam();
    RunOn subject(row.fault);
    const auto summary = subject.run.start();
    if (row.log) {
        EXPECT_EQ(subject.view.log, *row.log);
        EXPECT_EQ(subject.view.logWrites, row.logWrites) << "the start line, then only appends";
        EXPECT_TRUE(subject.view.others.empty()) << shown(subject.view.others);
    }
    EXPECT_EQ(summary.outcome, row.outcome);
    EXPECT_EQ(summary.refusedStores, row.refusedStores);
    EXPECT_EQ(summary.differingBytes, row.differingBytes);
    EXPECT_EQ(summary.indicesRun, row.indicesRun);
    // Each refused store and each lost byte raises exactly one box, so the summary's counts equal
    // the view's.
    EXPECT_EQ(summary.refusedStores, subject.view.storeRefusals) << "one count per box";
    EXPECT_EQ(summary.differingBytes, subject.view.mismatches) << "one count per box";
    ASSERT_EQ(summary.failure.has_value(), row.failure.has_value());
    if (!row.failure) return;
    EXPECT_EQ(summary.failure->kind, row.failure->kind);
    EXPECT_EQ(summary.failure->entry, row.failure->entry);
    // Only part of the reason is checked, since the rest comes from the loader or the library.
    EXPECT_NE(summary.failure->reason.find(row.failure->reasonPart), std::string::npos)
        << summary.failure->reason;
    EXPECT_NE(summary.failure->file.find("libKIBRANDO.so"), std::string::npos)
        << summary.failure->file;
}

int64_t nonZeroBytesOfARun() {
    TestByteSource freshSource;
    return bytesOfRun(freshSource).nonZero;
}

// 5,000,001: the indices 0..kBlockSize.
constexpr int64_t kAllIndices = int64_t{BenchmarkRun::kBlockSize} + 1;
using Outcome = bench::RunSummary::Outcome;
using Kind = bench::LibraryFailure::Kind;
// The refused store's byte was never held, so it reads back as 0: lost unless it was 0.
const int64_t kLostAtTheRefusal = byteAtIndex(2500000) != 0 ? 1 : 0;
const RunCase runCases[] = {
    {"keeps_every_byte", healthyLog(), 5, Outcome::Completed, 0, 0, kAllIndices, {}},
    {"reserve_returns_minus_one", healthyLog(), 5, Outcome::Completed, 0, 0, kAllIndices, {}},
    {"refuse_one",
     failedLog(1, kLostAtTheRefusal),
     5,
     Outcome::Completed,
     1,
     kLostAtTheRefusal,
     kAllIndices,
     {}},
    {"corrupt_one", failedLog(0, 1), 5, Outcome::Completed, 0, 1, kAllIndices, {}},
    {"refuse_all",
     failedLog(kAllIndices, nonZeroBytesOfARun()),
     5,
     Outcome::Completed,
     kAllIndices,
     nonZeroBytesOfARun(),
     kAllIndices,
     {}},
    {"no_reserve", notReservedLog(), 2, Outcome::NotReserved, 0, 0, 0, {}},
    {"no_getdata",
     {},
     0,
     Outcome::LibraryFailed,
     0,
     0,
     0,
     ExpectedFailure{Kind::EntryNotFound, "GetData", "GetData"}},
    {"empty",
     {},
     0,
     Outcome::LibraryFailed,
     0,
     0,
     0,
     ExpectedFailure{Kind::FileNotLoaded, "", "empty"}},
    {"throwing",
     {},
     0,
     Outcome::LibraryFailed,
     0,
     0,
     0,
     ExpectedFailure{Kind::Exception, "CharAlocc", "no block for you"}},
};

// Each case is named after its fault library, whose names contain only letters and underscores, as
// test names must.
INSTANTIATE_TEST_SUITE_P(Table, RunOf, ::testing::ValuesIn(runCases),
                         [](const auto& info) { return std::string(info.param.fault); });

TEST(BenchmarkRun, ReportsCarryTheIndexTheByteWrittenAndTheByteRead) {
    RunOn corrupt("corrupt_one");
    corrupt.run.start();
    // corrupt_one hands back the byte at index 4,000,000 with the bits of 0x5a flipped.
    const uint8_t written = byteAtIndex(4000000);
    const RecordingView::Report expected{"byte differs", 4000000, written,
                                         static_cast<uint8_t>(written ^ 0x5a)};
    ASSERT_EQ(corrupt.view.reports.size(), 1u);
    EXPECT_EQ(corrupt.view.reports.front(), expected);

    RunOn refuse("refuse_one");
    refuse.run.start();
    ASSERT_FALSE(refuse.view.reports.empty());
    // The refused store at index 2,500,000 reads back as 0, the first report of that run.
    const RecordingView::Report refused{"store refused", 2500000, byteAtIndex(2500000), 0};
    EXPECT_EQ(refuse.view.reports.front(), refused);
}

TEST(BenchmarkRun, SeedPicksARepeatableSequenceOfItsOwn) {
    // With a seed the run draws from TestByteSource(seed), so the stored sum equals that of a
    // source built with 42.
    RunOn seeded("keeps_every_byte", {.blockSize = BenchmarkRun::kBlockSize, .seed = 42});
    seeded.run.start();
    TestByteSource sameSeed(42);
    const auto expected = bytesOfRun(sameSeed);
    EXPECT_EQ(faultRecord<uint64_t>("keeps_every_byte", "FaultStoredSum"), expected.sum);

    TestByteSource unseeded;
    TestByteSource otherSeed(43);
    // The unseeded sequence and seed 43 give other sums, so the seed is what picked the bytes.
    EXPECT_NE(bytesOfRun(unseeded).sum, expected.sum);
    EXPECT_NE(bytesOfRun(otherSeed).sum, expected.sum);
}

TEST(BenchmarkRun, BlockSizeSettingSetsTheLogAndTheLastIndex) {
    // 1,000 bytes: a step is 1,000 / 500 = 2 indices, so points at 0, 2, ..., 1,000 make 501.
    RunOn subject("keeps_every_byte", {.blockSize = 1000, .seed = std::nullopt});
    const auto summary = subject.run.start();
    EXPECT_EQ(subject.run.blockSize(), 1000);
    // The reserved line carries the block size after a tab.
    EXPECT_NE(subject.view.log.find(std::u16string(u"\t1000").append(u16texts::kReserved)),
              std::u16string::npos);
    EXPECT_EQ(summary.indicesRun, 1001);
    EXPECT_EQ(faultRecord<int32_t>("keeps_every_byte", "FaultHighestIndex"), 1000);
    EXPECT_EQ(subject.view.widths.size(), 501u) << "every second index is a progress point";
    EXPECT_EQ(subject.view.widths.back(), 500.0f);
}

struct ProgressCase {
    const char* name;
    int32_t index;
    bool isPoint;
    const char* percentage;
    float width;
};

void PrintTo(const ProgressCase& row, std::ostream* out) {
    *out << row.name;
}

// The progress point shows what progressAt says, on the caption and the bar, and nothing
// between points; the arithmetic itself is progressAt's table below.
TEST(ProgressPoint, ShowsTheStepOnTheCaptionAndTheBarOnlyAtAPoint) {
    // A run whose reservation fails still sets BlockSize, and reaches no progress point itself.
    RunOn subject("no_reserve");
    auto& view = subject.view;
    subject.run.start();
    ASSERT_TRUE(view.captions.empty());
    // 30,001 is not a multiple of the step length of 10,000, so nothing is shown; 30,000 is step
    // 3, 0.6 percent, shown as 1 percent and 3 pixels.
    subject.run.ProgressPoint(30001);
    EXPECT_TRUE(view.captions.empty());
    EXPECT_TRUE(view.widths.empty());
    subject.run.ProgressPoint(30000);
    ASSERT_EQ(view.captions.size(), 1);
    ASSERT_EQ(view.widths.size(), 1u);
    EXPECT_EQ(view.captions.front(), progressCaption(1));
    EXPECT_EQ(view.widths.front(), 3.0f);
}

// At 5,000,000 bytes: 10,000 is 0.2 percent and 20,000 is 0.4 percent, both shown as 0; 4,970,000
// is 99.4 percent, shown as 99; 4,980,000 is 99.6 percent, shown as 100.
const ProgressCase progressCases[] = {
    {"FirstIndexCollapsesTheBar", 0, true, "0", 0.0f},
    {"IndexJustBeforeAStepIsNoPoint", 9999, false, "", 0.0f},
    {"FirstStepIsOnePixelAtZeroPercent", 10000, true, "0", 1.0f},
    {"FirstStepPastTheFirstHalfPercent", 20000, true, "0", 2.0f},
    {"ThirdStepRoundsUpToOnePercent", 30000, true, "1", 3.0f},
    {"IndexBetweenStepsIsNoPoint", 30001, false, "", 0.0f},
    {"HundredPercentIsReachedBeforeTheEnd", 4980000, true, "100", 498.0f},
    {"LastStepBeforeHundred", 4970000, true, "99", 497.0f},
    {"FinalIndexFillsTheBar", 5000000, true, "100", 500.0f},
};

// The same arithmetic, with no run and no library at all.
class ProgressAt : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressAt, GivesTheStepOfFiveHundredAndThePercentage) {
    const auto& row = GetParam();
    // progressAt is static: the default block size is passed in, with no run behind it.
    const auto progress = BenchmarkRun::progressAt(row.index, BenchmarkRun::kBlockSize);
    ASSERT_EQ(progress.has_value(), row.isPoint);
    if (!row.isPoint) return;
    // The table's width is the step, one pixel a step.
    EXPECT_EQ(progress->step, static_cast<int32_t>(row.width));
    EXPECT_EQ(progress->steps, BenchmarkRun::ProgressSteps);
    EXPECT_EQ(std::to_string(progress->percentage), row.percentage);
}

INSTANTIATE_TEST_SUITE_P(Table, ProgressAt, ::testing::ValuesIn(progressCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProgressAt, FollowsTheBlockSizeItIsGiven) {
    // 1,000 bytes: a point every second index, the last at the block's last index.
    EXPECT_EQ(BenchmarkRun::progressAt(2, 1000)->step, 1);
    EXPECT_FALSE(BenchmarkRun::progressAt(3, 1000).has_value());
    EXPECT_EQ(BenchmarkRun::progressAt(1000, 1000)->step, 500);
    EXPECT_EQ(BenchmarkRun::progressAt(1000, 1000)->percentage, 100);
    // Below 500 bytes a step would be 0 indices long: no point at all.
    EXPECT_FALSE(BenchmarkRun::progressAt(0, 499).has_value());
    // The largest block: the percentage is still exact at the end.
    EXPECT_EQ(BenchmarkRun::progressAt(2147483500, INT32_MAX)->step, 500);
    EXPECT_EQ(BenchmarkRun::progressAt(2147483500, INT32_MAX)->percentage, 100);
}

TEST(ProgressAt, RoundsAHalfPercentToTheEvenOne) {
    // 800 bytes: a point at every index, each an eighth of a percent, so that halves are exact.
    struct Tie {
        int32_t index;
        int16_t percentage;
    };
    // At 800 bytes, 4 is 0.5 percent, to 0; 12 is 1.5, to 2; 20 is 2.5, to 2; 28 is 3.5, to 4; 5
    // is 0.625, to 1; 3 is 0.375, to 0; 796 is 99.5, to 100.
    for (const auto& [index, percentage] :
         {Tie{4, 0}, Tie{12, 2}, Tie{20, 2}, Tie{28, 4}, Tie{5, 1}, Tie{3, 0}, Tie{796, 100}}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(BenchmarkRun::progressAt(index, 800)->percentage, percentage);
    }
}

}  // namespace

namespace {

TEST(BenchmarkRun, TraceEndsAtTheLastCallOfTheRun) {
    // The process's one trace, which every run writes, so it shows the last call of whichever run
    // went last.
    const bench::CallTrace& trace = bench::processTrace();
    RunOn subject("keeps_every_byte", {.blockSize = 1000, .seed = {}});
    subject.run.start();
    EXPECT_EQ(trace.last().entry, bench::Entry::GetData);
    EXPECT_EQ(trace.last().argument, 1000);

    RunOn notReserved("no_reserve", {.blockSize = 1000, .seed = {}});
    notReserved.run.start();
    // A refused reservation leaves the trace at CharAlocc, whose argument is the size asked for.
    EXPECT_EQ(trace.last().entry, bench::Entry::CharAlocc);
    EXPECT_EQ(trace.last().argument, 1000);
}

TEST(CallTrace, TheOtherEntryAtTheSameIndexIsProgressToo) {
    // The watchdog takes a progress mark that stays the same for a hang: a run moving from
    // LetData to GetData at one index must change it, though the index does not.
    bench::CallTrace trace;
    // INT32_MIN shows that the index is kept across the change of entry even with its sign bit
    // set.
    trace.enter(bench::Entry::LetData, INT32_MIN);
    const uint64_t before = trace.progressMark();
    trace.enter(bench::Entry::GetData);
    EXPECT_EQ(trace.last().argument, INT32_MIN) << "the other entry keeps the index";
    EXPECT_NE(trace.progressMark(), before);
}

}  // namespace

namespace {

// A block library in the test's own process: an array, with one store refused and one byte
// changed where a test asks. The entries are plain functions, as the library's are, and reach
// the one fake in use through a pointer.
class FakeLibrary : public blocklib::BlockLibrary {
public:
    struct Faults {
        bool refuseReservation = false;
        // -1 means no index, since a run's indices start at 0.
        int32_t refuseIndex = -1;
        int32_t corruptIndex = -1;
    };
    // The entries are captureless lambdas that become plain function pointers, so they reach the
    // fake through current; only one fake may be alive at a time, and its destructor clears the
    // pointer.
    explicit FakeLibrary(Faults faults) : faults_(faults) { current = this; }
    ~FakeLibrary() override { current = nullptr; }

    int32_t CharAlocc(int32_t size) override {
        reservations.push_back(size);
        if (faults_.refuseReservation) return 0;
        // size + 1 bytes, all 0, so indices 0..size all fit; at() throws on any index outside
        // them.
        block_.assign(static_cast<size_t>(size) + 1, 0);
        return 1;
    }
    // The virtual entries serve the first pass and the entry pointers the rest; both go through
    // store and read, so the counts cover every index.
    int32_t LetData(int32_t index, int32_t value) override { return store(index, value); }
    uint8_t GetData(int32_t index) override { return read(index); }
    int32_t Free() override { return 0; }
    LetDataFn letDataEntry() override {
        return [](int32_t i, int32_t v) { return current->store(i, v); };
    }
    GetDataFn getDataEntry() override {
        return [](int32_t i) { return current->read(i); };
    }
    const std::filesystem::path& loadedFile() const override { return file_; }

    std::vector<int32_t> reservations;
    int64_t stores = 0;
    int64_t reads = 0;

private:
    int32_t store(int32_t index, int32_t value) {
        ++stores;
        // A refused store leaves the byte as the reservation set it, 0, so it reads back as 0.
        if (index == faults_.refuseIndex) return -1;
        block_.at(static_cast<size_t>(index)) = static_cast<uint8_t>(value);
        return 0;
    }
    uint8_t read(int32_t index) {
        ++reads;
        const uint8_t byte = block_.at(static_cast<size_t>(index));
        // The byte at corruptIndex comes back with every bit flipped, so it differs whatever was
        // stored.
        return index == faults_.corruptIndex ? static_cast<uint8_t>(~byte) : byte;
    }

    static inline FakeLibrary* current = nullptr;
    Faults faults_;
    std::vector<uint8_t> block_;
    std::filesystem::path file_;
};

TEST(BenchmarkRunOnAFake, StoresAndReadsEveryIndexOnceThroughTheEntries) {
    FakeLibrary library({});
    RecordingView view;
    BenchmarkRun run(view, library, {.blockSize = 1000, .seed = 5});
    const auto summary = run.start();
    EXPECT_EQ(summary.outcome, bench::RunSummary::Outcome::Completed);
    EXPECT_EQ(library.reservations, std::vector<int32_t>{1000});
    // 1,001 stores and 1,001 reads: each index once, none twice, whichever way it was called.
    EXPECT_EQ(library.stores, 1001);
    EXPECT_EQ(library.reads, 1001);
    EXPECT_EQ(summary.indicesRun, 1001);
    EXPECT_EQ(view.widths.size(), 501u);
    EXPECT_TRUE(view.others.empty());
}

TEST(BenchmarkRunOnAFake, ReportsTheRefusedStoreAndTheChangedByteAtTheirIndices) {
    FakeLibrary library({.refuseReservation = false, .refuseIndex = 3, .corruptIndex = 7});
    RecordingView view;
    BenchmarkRun run(view, library, {.blockSize = 1000, .seed = 5});
    const auto summary = run.start();
    TestByteSource source(5);
    std::vector<uint8_t> bytes;
    for (int index = 0; index <= 7; ++index) bytes.push_back(source.nextByte());
    EXPECT_EQ(summary.refusedStores, 1);
    // The refused store at index 3 reads back as 0, a lost byte unless the byte drawn was 0; the
    // flipped byte at 7 always differs.
    EXPECT_EQ(summary.differingBytes, bytes[3] != 0 ? 2 : 1);
    ASSERT_GE(view.reports.size(), 2u);
    // Reports arrive in index order: the refusal at 3 first, the flipped byte at 7 last.
    EXPECT_EQ(view.reports.front().index, 3);
    EXPECT_EQ(view.reports.back().index, 7);
    EXPECT_EQ(view.reports.back().written, bytes[7]);
    EXPECT_EQ(view.reports.back().readBack, static_cast<uint8_t>(~bytes[7]));
}

TEST(BenchmarkRunOnAFake, RefusedReservationEndsTheRunWithNoStore) {
    FakeLibrary library({.refuseReservation = true, .refuseIndex = -1, .corruptIndex = -1});
    RecordingView view;
    // Default settings, so the reservation asks for 5,000,000 bytes, which the fake refuses.
    BenchmarkRun run(view, library);
    EXPECT_EQ(run.start().outcome, bench::RunSummary::Outcome::NotReserved);
    // A refused reservation stops the run before any store.
    EXPECT_EQ(library.stores, 0);
    EXPECT_TRUE(view.captions.empty());
}

// Each way the binding can fail has its own headline, naming the file and the entry, and the
// binding's reason after it; a 32-bit DLL whose convention its first call could not tell is told
// apart from an entry that is missing.
struct BindingErrorRow {
    const char* name;
    blocklib::BindingError::Missing missing;
    std::u16string headline;
};

class BindingErrorMessage : public testing::TestWithParam<BindingErrorRow> {};

TEST_P(BindingErrorMessage, NamesTheFileTheEntryAndTheReason) {
    // The file, entry and reason are arbitrary texts, so only the headline chosen for each kind of
    // failure differs between rows.
    const blocklib::BindingError error(GetParam().missing, "C:\\x\\KIBRANDO.dll", "CharAlocc",
                                       "the reason");
    EXPECT_EQ(BenchmarkRun::bindingErrorMessage(error),
              boxWithReason(GetParam().headline, u"the reason"));
}

constexpr std::u16string_view kDll = u"C:\\x\\KIBRANDO.dll";

// One row for each way the binding fails, named after it; a convention that could not be told gets
// its own headline rather than the missing-entry one.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BindingErrorMessage,
    testing::Values(BindingErrorRow{"File", blocklib::BindingError::Missing::File,
                                    texts::filled(u16texts::kLibraryNotLoaded, {kDll})},
                    BindingErrorRow{"Entry", blocklib::BindingError::Missing::Entry,
                                    texts::filled(u16texts::kEntryNotFound, {kDll, u"CharAlocc"})},
                    BindingErrorRow{"Convention", blocklib::BindingError::Missing::Convention,
                                    texts::filled(u16texts::kConventionUnknownAfterCall,
                                                  {kDll, u"CharAlocc"})}),
    [](const testing::TestParamInfo<BindingErrorRow>& info) { return info.param.name; });

}  // namespace
