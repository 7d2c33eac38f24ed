// One whole run of 5,000,001 indices per iteration, three ways: against a plain array (the
// floor for this work), through the real library with a window that does nothing, and in a
// real Form1 on Qt's offscreen platform. The ratios between them are reported as counters.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <QApplication>
#include <QPushButton>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "benchmarkrun.h"
#include "binding.h"
#include "form1.h"
#include "processmemory.h"
#include "xcbimages.h"

namespace {

using bench::BenchmarkRun;

// Seconds per run of the last benchmark of each kind, for the ratios.
double floorSeconds = 0.0;
double runCoreSeconds = 0.0;
double plainLoopSeconds = 0.0;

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

class Stopwatch {
public:
    void start() { begin_ = Clock::now(); }
    void stop() { total_ += std::chrono::duration<double>(Clock::now() - begin_).count(); }
    double perIteration(const benchmark::State& state) const {
        return state.iterations() > 0 ? total_ / static_cast<double>(state.iterations()) : 0.0;
    }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point begin_;
    double total_ = 0.0;
};

// The floor: the run's own work with the library taken out, in the fastest form found. The
// same draws and the same rounding as the run, then a store, a read-back and the compare at every
// index, and nothing else. The generator stays in registers and nothing branches on a random
// value. The empty asm claims to read and change the one byte just stored, so the compiler must
// really store it and load it back, yet may keep everything else in registers; a whole-memory
// clobber costs more. Neither the run nor the plain loop through the library can beat this: they
// do the same and two calls more.
void BM_Floor(benchmark::State& state) {
    std::vector<uint8_t> block(BenchmarkRun::kBlockSize + 1);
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
    floorSeconds = stopwatch.perIteration(state);
    state.SetItemsProcessed(state.iterations() * (BenchmarkRun::kBlockSize + 1));
}

// The reference: the loop a C programmer would write against the same libKIBRANDO.so, with the
// entries dlsym'd into locals. Same draws, same rounding, LetData then GetData and both checks
// at every index; the run is measured against this.
void BM_PlainLibraryLoop(benchmark::State& state) {
    blocklib::Binding& binding = blocklib::programLibrary();
    binding.letDataEntry();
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
    plainLoopSeconds = stopwatch.perIteration(state);
    state.SetItemsProcessed(state.iterations() * (BenchmarkRun::kBlockSize + 1));
}

class SilentView : public bench::RunView {
public:
    QString logText() const override { return log_; }
    void setLogText(const QString& text) override { log_ = text; }
    void setCaption(const QString&) override {}
    void setBarWidth(float) override {}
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
    runCoreSeconds = stopwatch.perIteration(state);
    if (floorSeconds > 0) state.counters["Floor/RunCore"] = floorSeconds / runCoreSeconds;
    if (plainLoopSeconds > 0)
        state.counters["RunCore/PlainLoop"] = runCoreSeconds / plainLoopSeconds;
    state.SetItemsProcessed(state.iterations() * (BenchmarkRun::kBlockSize + 1));
}

void BM_WindowRun(benchmark::State& state) {
    Form1 window(blocklib::programLibrary());
    window.show();
    QApplication::processEvents();
    auto* button = window.findChild<QPushButton*>(QStringLiteral("STARTBUTTON"));
    Stopwatch stopwatch;
    GrowthAfterFirstRun growth;
    for (auto _ : state) {
        stopwatch.start();
        button->click();
        QApplication::processEvents();
        stopwatch.stop();
        growth.afterRun();
    }
    growth.report(state);
    const double seconds = stopwatch.perIteration(state);
    if (runCoreSeconds > 0) state.counters["WindowRun/RunCore"] = seconds / runCoreSeconds;
    if (plainLoopSeconds > 0) state.counters["WindowRun/PlainLoop"] = seconds / plainLoopSeconds;
    state.SetItemsProcessed(state.iterations() * (BenchmarkRun::kBlockSize + 1));
}

BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainLibraryLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RunCore)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WindowRun)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    // Offscreen unless told otherwise: QT_QPA_PLATFORM=xcb measures the window on an X server.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    sendImagesWithoutSharedMemory();
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
