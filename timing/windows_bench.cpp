// SPDX-License-Identifier: MIT
// harnox-windows-bench.exe [ROUNDS]: what harnox.exe's run of KIBRANDO.dll costs against the loop
// a C programmer would write through the same DLL, in one process, so that both meet the same
// wine, the same DLL and the same machine. Run under wine, with a display, from the folder that
// holds KIBRANDO.dll:
//
//   wine64 harnox-windows-bench.exe 15
//
// The run is the real one: a click of the real window's button, caption, bar, log and all, timed
// to the click's return and again until the window has painted what it shows after it (as the
// Linux benchmark times its window). The run's core with a view that does nothing is timed too,
// to tell the window's share from the run's. The rounds alternate, so that a burst of noise on the
// machine falls on both; each side's fastest round counts, and its median is shown beside it. The
// last line gives the ratio.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "bench/benchmarkrun.h"
#include "bench/testbytesource.h"
#include "timing/plainloop.h"
#include "timing/silentview.h"
#include "winapp/dlllibrary.h"
#include "winapp/form1.h"

namespace {

using timing::PlainEntries;
using timing::plainRun;

constexpr int32_t kBlockSize = bench::BenchmarkRun::kBlockSize;

double seconds(const LARGE_INTEGER& start, const LARGE_INTEGER& end) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
}

// Lets the window paint and answer between rounds, as it would between presses.
void idle(HWND window) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (IsDialogMessageW(window, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double fastest(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

void report(const char* name, const std::vector<double>& runs) {
    std::printf("%-14s fastest %7.2f ms  median %7.2f ms  %.2f ns per index\n", name,
                fastest(runs) * 1e3, median(runs) * 1e3,
                fastest(runs) * 1e9 / (int64_t{kBlockSize} + 1));
}

using timing::SilentView;

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int rounds = argc > 1 ? std::max(1, _wtoi(argv[1])) : 15;
    HMODULE dll = LoadLibraryW(winapp::kLibraryFileName);
    if (dll == nullptr) {
        std::fprintf(stderr, "KIBRANDO.dll cannot be loaded (error %lu)\n", GetLastError());
        return 2;
    }
    const auto entry = [dll](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(dll, name));
    };
    const PlainEntries entries{reinterpret_cast<blocklib::CharAloccFn>(entry("CharAlocc")),
                               reinterpret_cast<blocklib::LetDataFn>(entry("LetData")),
                               reinterpret_cast<blocklib::GetDataFn>(entry("GetData"))};
    if (!entries.charAlocc || !entries.letData || !entries.getData) {
        std::fprintf(stderr, "KIBRANDO.dll lacks an entry\n");
        return 2;
    }
    winapp::DllLibrary library;
    winapp::Form1 window(GetModuleHandleW(nullptr), library);
    idle(window.window());

    bench::TestByteSource testBytes;
    std::vector<double> plain, run, painted, core;
    SilentView silent;
    bench::BenchmarkRun silentRun(silent, library);
    int64_t failures = 0;
    // One round of each first, unmeasured: the DLL's pages and the window's first paint.
    failures += plainRun(entries, testBytes);
    window.clickStart();
    idle(window.window());
    for (int round = 0; round < rounds; ++round) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        failures += plainRun(entries, testBytes);
        QueryPerformanceCounter(&end);
        plain.push_back(seconds(start, end));

        LARGE_INTEGER clicked;
        QueryPerformanceCounter(&start);
        window.clickStart();
        QueryPerformanceCounter(&clicked);
        idle(window.window());
        QueryPerformanceCounter(&end);
        run.push_back(seconds(start, clicked));
        painted.push_back(seconds(start, end));
        QueryPerformanceCounter(&start);
        silentRun.start();
        QueryPerformanceCounter(&end);
        core.push_back(seconds(start, end));
    }
    if (failures != 0) {
        std::fprintf(stderr, "the plain loop met %lld failures\n",
                     static_cast<long long>(failures));
        return 1;
    }
    std::printf("%d rounds of %d indices each\n", rounds, kBlockSize + 1);
    report("plain C loop", plain);
    report("run (click)", run);
    report("run, painted", painted);
    report("run core", core);
    std::printf("run/plain %.3f (fastest of each), %.3f (medians); painted/plain %.3f, %.3f\n",
                fastest(run) / fastest(plain), median(run) / median(plain),
                fastest(painted) / fastest(plain), median(painted) / median(plain));
    return 0;
}
