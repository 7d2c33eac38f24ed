// SPDX-License-Identifier: MIT
// One whole run of 5,000,001 indices per iteration, five ways: against a plain array (the floor
// for this work), in a plain C loop through the same libKIBRANDO.so (the reference), through the
// run with a window that does nothing, and in a real Form1: on Qt's offscreen platform, and on an
// X server with a window manager, as users run it. The ratios between them are counters. Then
// each of harnox-check's block tests as harnox-test-runner makes it, beside a plain loop that
// makes the same calls in the same order through the same library, and the run and retention
// together against the run alone.
//
// Each run is timed on its own. The ratios are taken between the fastest runs of each kind: on a
// machine shared with other work, the fastest run is the one least disturbed by it, and so the
// nearest to what the code itself costs. The medians are reported beside them.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/form1.h"
#include "app/x11traffic.h"
#include "bench/benchmarkrun.h"
#include "blocklib/binding.h"
#include "check/blocktests/blocktests.h"
#include "testing/support/processmemory.h"
#include "timing/plainloop.h"
#include "timing/silentview.h"

namespace {

using timing::PlainEntries;
using timing::plainRun;

using bench::BenchmarkRun;
constexpr int64_t kIndicesPerRun = int64_t{BenchmarkRun::kBlockSize} + 1;

// The seconds of the fastest run of each kind measured so far in this process, for the ratios.
double floorSeconds = 0.0;
double plainLoopSeconds = 0.0;
double runCoreSeconds = 0.0;

// The process's private resident memory.
double residentAnonymousKiB() {
    return static_cast<double>(harnox::testing::statusKiB("RssAnon:"));
}

// Reports how much private memory the runs after the first added: a run that leaks shows here.
class GrowthAfterFirstRun {
public:
    void afterRun() {
        if (runs_++ == 0) firstKiB_ = residentAnonymousKiB();
    }
    void report(benchmark::State& state) const {
        state.counters["RssAnonGrowthKiB"] = residentAnonymousKiB() - firstKiB_;
    }

private:
    int runs_ = 0;
    double firstKiB_ = 0;
};

// Times each run on its own, by the wall clock.
class Stopwatch {
public:
    void start() { begin_ = Clock::now(); }
    void stop() {
        seconds_.push_back(std::chrono::duration<double>(Clock::now() - begin_).count());
    }
    // A run timed elsewhere.
    void add(double seconds) { seconds_.push_back(seconds); }
    double median() {
        if (seconds_.empty()) return 0.0;
        const auto middle = seconds_.begin() + static_cast<std::ptrdiff_t>(seconds_.size() / 2);
        std::nth_element(seconds_.begin(), middle, seconds_.end());
        return *middle;
    }
    double fastest() const {
        return seconds_.empty() ? 0.0 : *std::min_element(seconds_.begin(), seconds_.end());
    }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point begin_;
    std::vector<double> seconds_;
};

// Reports the median and the fastest run, and returns the fastest in seconds.
double reportRuns(benchmark::State& state, Stopwatch& stopwatch) {
    state.counters["MedianMs"] = stopwatch.median() * 1e3;
    state.counters["FastestMs"] = stopwatch.fastest() * 1e3;
    state.SetItemsProcessed(state.iterations() * kIndicesPerRun);
    return stopwatch.fastest();
}

void reportRatio(benchmark::State& state, const char* name, double numerator, double denominator) {
    if (numerator > 0 && denominator > 0) state.counters[name] = numerator / denominator;
}

// The floor: the run's own work with the library taken out, in the fastest form found. The
// same draws and the same rounding as the run, then a store, a read-back and the compare at every
// index, and nothing else. The generator stays in registers and nothing branches on a random
// value. The empty asm claims to read and change the one byte just stored, so the compiler must
// really store it and load it back, yet may keep everything else in registers; a whole-memory
// clobber costs more. Neither the run nor the plain loop through the library can beat this: they
// do the same and two calls more.
void BM_Floor(benchmark::State& state) {
    std::vector<uint8_t> block(kIndicesPerRun);
    bench::TestByteSource testBytes;
    Stopwatch stopwatch;
    int64_t failures = 0;
    for (auto _ : state) {
        stopwatch.start();
        uint8_t* data = block.data();
#pragma GCC unroll 4
        for (int32_t index = 0; index <= BenchmarkRun::kBlockSize; ++index) {
            const uint8_t value = testBytes.nextByte();
            data[index] = value;
            asm volatile("" : "+m"(data[index]));
            failures += data[index] != value;
        }
        stopwatch.stop();
    }
    if (failures != 0) state.SkipWithError("a byte did not read back from a plain array");
    floorSeconds = reportRuns(state, stopwatch);
}

std::optional<PlainEntries> plainEntries(benchmark::State& state) {
    blocklib::Binding& binding = blocklib::programLibrary();
    binding.letDataEntry();  // finds the file the program would load
    void* library = dlopen(binding.loadedFile().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        state.SkipWithError(dlerror());
        return std::nullopt;
    }
    const blocklib::EntryPoints points = blocklib::entryPointsOf(library);
    PlainEntries entries{points.CharAlocc, points.LetData, points.GetData};
    if (entries.charAlocc == nullptr || entries.letData == nullptr || entries.getData == nullptr) {
        state.SkipWithError("the library lacks an entry");
        return std::nullopt;
    }
    return entries;
}

void BM_PlainLibraryLoop(benchmark::State& state) {
    const auto entries = plainEntries(state);
    if (!entries) return;
    bench::TestByteSource testBytes;
    Stopwatch stopwatch;
    int64_t failures = 0;
    for (auto _ : state) {
        stopwatch.start();
        failures += plainRun(*entries, testBytes);
        stopwatch.stop();
    }
    if (failures != 0) state.SkipWithError("the library reported failures");
    plainLoopSeconds = reportRuns(state, stopwatch);
}

using timing::SilentView;

void BM_RunCore(benchmark::State& state) {
    SilentView view;
    BenchmarkRun run(view, blocklib::programLibrary());
    Stopwatch stopwatch;
    GrowthAfterFirstRun growth;
    for (auto _ : state) {
        stopwatch.start();
        run.start();
        stopwatch.stop();
        growth.afterRun();
    }
    growth.report(state);
    if (view.messages != 0) state.SkipWithError("the library reported failures");
    runCoreSeconds = reportRuns(state, stopwatch);
    reportRatio(state, "RunCore/PlainLoop", runCoreSeconds, plainLoopSeconds);
    reportRatio(state, "Floor/RunCore", floorSeconds, runCoreSeconds);
}

// The block tests beside plain loops that make the same calls in the same order through the same
// library, with no trace, no sink and no record: each test's cost over the calls it must make.
// The guarded run is the run under electric-fence, which cannot be preloaded into this program.

// Retention's plain loop: the run's bytes drawn again, each index read back and compared.
int64_t plainRetention(const PlainEntries& entries, bench::TestByteSource testBytes) {
    int64_t failures = 0;
    for (int32_t index = 0; index <= BenchmarkRun::kBlockSize; ++index) {
        const uint8_t value = testBytes.nextByte();
        if (entries.getData(index) != value) ++failures;
    }
    return failures;
}

// The address test's plain loop: four passes, each storing a byte of every index and reading
// them all back.
int64_t plainAddress(const PlainEntries& entries) {
    int64_t failures = 0;
    if (entries.charAlocc(BenchmarkRun::kBlockSize) == 0) ++failures;
    for (unsigned pass = 0; pass < 4; ++pass) {
        const unsigned shift = 8 * pass;
        for (int32_t index = 0; index <= BenchmarkRun::kBlockSize; ++index) {
            if (entries.letData(index, (index >> shift) & 0xFF) == -1) ++failures;
        }
        for (int32_t index = 0; index <= BenchmarkRun::kBlockSize; ++index) {
            if (entries.getData(index) != ((index >> shift) & 0xFF)) ++failures;
        }
    }
    return failures;
}

// The shuffled test's plain loop: the same two orders and the same bytes.
int64_t plainShuffled(const PlainEntries& entries, uint64_t storeKey, uint64_t readKey,
                      uint32_t byteKey) {
    int64_t failures = 0;
    constexpr auto kCount = static_cast<uint32_t>(kIndicesPerRun);
    const check::ShuffledOrder storeOrder(kCount, storeKey);
    const check::ShuffledOrder readOrder(kCount, readKey);
    if (entries.charAlocc(BenchmarkRun::kBlockSize) == 0) ++failures;
    for (uint32_t position = 0; position < kCount; ++position) {
        const uint32_t index = storeOrder.at(position);
        if (entries.letData(static_cast<int32_t>(index), check::shuffledByte(index, byteKey)) == -1)
            ++failures;
    }
    for (uint32_t position = 0; position < kCount; ++position) {
        const uint32_t index = readOrder.at(position);
        if (entries.getData(static_cast<int32_t>(index)) != check::shuffledByte(index, byteKey))
            ++failures;
    }
    return failures;
}

// The fastest run of each plain loop and each test, by the test's name, for the ratios.
std::map<std::string, double> plainSeconds;
std::map<std::string, double> testSeconds;

void BM_PlainTestLoop(benchmark::State& state, check::BlockTest test) {
    const auto entries = plainEntries(state);
    if (!entries) return;
    bench::TestByteSource testBytes;
    Stopwatch stopwatch;
    int64_t failures = 0;
    for (auto _ : state) {
        switch (test) {
            case check::BlockTest::Run:
            case check::BlockTest::Guard:
                stopwatch.start();
                failures += plainRun(*entries, testBytes);
                stopwatch.stop();
                break;
            case check::BlockTest::Retention: {
                const bench::TestByteSource before = testBytes;
                failures += plainRun(*entries, testBytes);
                stopwatch.start();
                failures += plainRetention(*entries, before);
                stopwatch.stop();
                break;
            }
            case check::BlockTest::Address:
                stopwatch.start();
                failures += plainAddress(*entries);
                stopwatch.stop();
                break;
            case check::BlockTest::Shuffled:
                stopwatch.start();
                failures += plainShuffled(*entries, 1, 2, 3);
                stopwatch.stop();
                break;
            case check::BlockTest::Free:
                // A few calls after the run, not a loop over the indices: not timed here.
                break;
        }
    }
    if (failures != 0) state.SkipWithError("the library reported failures");
    plainSeconds[check::blockTestName(test)] = reportRuns(state, stopwatch);
}

class CountingSink : public check::FailureSink {
public:
    void failure(const check::BlockFailure&) override { ++failures; }
    int64_t failures = 0;
};

// The tests as harnox-test-runner makes them, one after another in each iteration, timed
// together; a test's own plain loop gives the ratio. Retention is timed as the runner times it,
// by its read-back, right after a run.
void BM_BlockTests(benchmark::State& state, const std::vector<check::BlockTest>& tests) {
    check::BlockTester tester(blocklib::programLibrary(), {});
    CountingSink sink;
    Stopwatch stopwatch;
    for (auto _ : state) {
        int64_t nanoseconds = 0;
        if (tests.front() == check::BlockTest::Retention) tester.run(check::BlockTest::Run, sink);
        for (const check::BlockTest test : tests) {
            const auto start = std::chrono::steady_clock::now();
            const check::TestResult result = tester.run(test, sink);
            nanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
            if (result.outcome != check::TestResult::Outcome::Completed) sink.failure({});
        }
        stopwatch.add(static_cast<double>(nanoseconds) * 1e-9);
    }
    if (sink.failures != 0) state.SkipWithError("the library failed a test");
    const double seconds = reportRuns(state, stopwatch);
    if (tests.size() == 1) {
        const std::string name = check::blockTestName(tests.front());
        testSeconds[name] = seconds;
        reportRatio(state, "Test/PlainLoop", seconds, plainSeconds[name]);
    } else {
        // Both ways of putting it: the fastest iteration of the run and retention together,
        // and the fastest of each alone added up; and what plain loops of the same calls take,
        // the least these tests could cost.
        reportRatio(state, "Tests/Run", seconds, testSeconds["run"]);
        reportRatio(state, "(Run+Retention)/Run", testSeconds["run"] + testSeconds["retention"],
                    testSeconds["run"]);
        reportRatio(state, "PlainLoops/PlainRun", plainSeconds["run"] + plainSeconds["retention"],
                    plainSeconds["run"]);
    }
}

// Whether the window is on the screen, waiting up to a few seconds for the window manager.
bool waitUntilExposed(QWidget& window) {
    QElapsedTimer waited;
    waited.start();
    while (!window.windowHandle()->isExposed() && waited.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return window.windowHandle()->isExposed();
}

// A press of the button in a shown window, until the window system has taken in all that the
// run sent it.
void BM_WindowRun(benchmark::State& state) {
    Form1 window(blocklib::programLibrary());
    window.show();
    if (!waitUntilExposed(window)) return state.SkipWithError("the window was never shown");
    auto* button = window.findChild<QPushButton*>(QStringLiteral("STARTBUTTON"));
    Stopwatch stopwatch;
    GrowthAfterFirstRun growth;
    for (auto _ : state) {
        stopwatch.start();
        button->click();
        QApplication::processEvents();
        QGuiApplication::sync();
        stopwatch.stop();
        growth.afterRun();
    }
    growth.report(state);
    const double seconds = reportRuns(state, stopwatch);
    reportRatio(state, "WindowRun/PlainLoop", seconds, plainLoopSeconds);
    reportRatio(state, "WindowRun/RunCore", seconds, runCoreSeconds);
}

// BM_WindowRun in a copy of this program on Xvfb with openbox: one platform per process.
void BM_WindowRunOnXServer(benchmark::State& state, const std::string& program) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    double medianSeconds = 0.0;
    double seconds = 0.0;
    QJsonObject result;
    for (auto _ : state) {
        child.start(QStringLiteral(HARNOX_ON_X_SERVER),
                    {QString::fromStdString(program),
                     QStringLiteral("--benchmark_filter=^BM_WindowRun/xcb/"),
                     QStringLiteral("--benchmark_format=json")});
        if (!child.waitForFinished(300000) || child.exitCode() != 0)
            return state.SkipWithError("the window could not be measured on Xvfb with openbox");
        const QJsonArray runs = QJsonDocument::fromJson(child.readAllStandardOutput())
                                    .object()[u"benchmarks"]
                                    .toArray();
        if (runs.isEmpty() || runs.first().toObject().contains(u"error_message"))
            return state.SkipWithError("the window's run on Xvfb with openbox failed");
        result = runs.first().toObject();
        medianSeconds = result[u"MedianMs"].toDouble() / 1e3;
        seconds = result[u"FastestMs"].toDouble() / 1e3;
        state.SetIterationTime(medianSeconds);
    }
    state.counters["MedianMs"] = medianSeconds * 1e3;
    state.counters["FastestMs"] = seconds * 1e3;
    state.counters["RunsOnX"] = result[u"iterations"].toDouble();
    state.counters["RssAnonGrowthKiB"] = result[u"RssAnonGrowthKiB"].toDouble();
    reportRatio(state, "WindowRun/PlainLoop", seconds, plainLoopSeconds);
    reportRatio(state, "WindowRun/RunCore", seconds, runCoreSeconds);
}

void registerBenchmarks(const std::string& program, bool measureOnXServer) {
    const std::string platform = QGuiApplication::platformName().toStdString();
    benchmark::RegisterBenchmark("BM_Floor", BM_Floor)->Unit(benchmark::kMillisecond)->MinTime(2.0);
    benchmark::RegisterBenchmark("BM_PlainLibraryLoop", BM_PlainLibraryLoop)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    benchmark::RegisterBenchmark("BM_RunCore", BM_RunCore)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    for (const check::BlockTest test : {check::BlockTest::Run, check::BlockTest::Retention,
                                        check::BlockTest::Address, check::BlockTest::Shuffled}) {
        const std::string name = check::blockTestName(test);
        benchmark::RegisterBenchmark(("BM_PlainTestLoop/" + name).c_str(), BM_PlainTestLoop, test)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
        benchmark::RegisterBenchmark(("BM_BlockTest/" + name).c_str(), BM_BlockTests,
                                     std::vector<check::BlockTest>{test})
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
    }
    benchmark::RegisterBenchmark(
        "BM_BlockTest/run,retention", BM_BlockTests,
        std::vector<check::BlockTest>{check::BlockTest::Run, check::BlockTest::Retention})
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    benchmark::RegisterBenchmark(("BM_WindowRun/" + platform).c_str(), BM_WindowRun)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    if (measureOnXServer) {
        benchmark::RegisterBenchmark("BM_WindowRun/xcb_openbox_Xvfb", BM_WindowRunOnXServer,
                                     program)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseManualTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Offscreen unless told otherwise: QT_QPA_PLATFORM=xcb measures the window on the X server
    // that DISPLAY names, instead of one of its own.
    const bool measureOnXServer = qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (measureOnXServer) qputenv("QT_QPA_PLATFORM", "offscreen");
    sendImagesWithoutSharedMemory();
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerBenchmarks(QCoreApplication::applicationFilePath().toStdString(), measureOnXServer);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
