// SPDX-License-Identifier: MIT
// One whole run of 5,000,001 indices per iteration, five ways: against a plain array (the floor
// for this work), in a plain C loop through the same libKIBRANDO.so (the reference), through the
// run with a window that does nothing, and in a real Form1: on Qt's offscreen platform, and on an
// X server with a window manager, as users run it. The ratios between them are counters.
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
#include <string>
#include <vector>

#include "benchmarkrun.h"
#include "binding.h"
#include "form1.h"
#include "processmemory.h"
#include "xcbimages.h"

namespace {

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

// The reference: the loop a C programmer would write against the same libKIBRANDO.so, with the
// entries looked up by dlsym into locals. Same draws, same rounding, the block reserved, then
// LetData and GetData and both checks at every index. The run is measured against this.
void BM_PlainLibraryLoop(benchmark::State& state) {
    blocklib::Binding& binding = blocklib::programLibrary();
    binding.letDataEntry();  // finds the file the program would load
    void* library = dlopen(binding.loadedFile().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return state.SkipWithError(dlerror());
    const auto charAlocc =
        reinterpret_cast<blocklib::Binding::CharAloccFn>(dlsym(library, "CharAlocc"));
    const auto letData = reinterpret_cast<blocklib::Binding::LetDataFn>(dlsym(library, "LetData"));
    const auto getData = reinterpret_cast<blocklib::Binding::GetDataFn>(dlsym(library, "GetData"));
    if (charAlocc == nullptr || letData == nullptr || getData == nullptr)
        return state.SkipWithError("the library lacks an entry");
    bench::TestByteSource testBytes;
    Stopwatch stopwatch;
    int64_t failures = 0;
    for (auto _ : state) {
        stopwatch.start();
        if (charAlocc(BenchmarkRun::kBlockSize) == 0) ++failures;
        for (int32_t index = 0; index <= BenchmarkRun::kBlockSize; ++index) {
            const uint8_t value = testBytes.nextByte();
            const int32_t stored = letData(index, value);
            const uint8_t readBack = getData(index);
            if (stored == -1) ++failures;
            if (readBack != value) ++failures;
        }
        stopwatch.stop();
    }
    if (failures != 0) state.SkipWithError("the library reported failures");
    plainLoopSeconds = reportRuns(state, stopwatch);
}

class SilentView : public bench::RunView {
public:
    QString logText() const override { return log_; }
    void setLogText(const QString& text) override { log_ = text; }
    void showProgress(const bench::Progress&) override {}
    void showMessage(const QString&) override { ++messages; }
    int64_t messages = 0;

private:
    QString log_;
};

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
