// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bench/calltrace.h"
#include "bench/runloop.h"
#include "bench/runview.h"
#include "bench/testbytesource.h"
#include "blocklib/blocklibrary.h"

namespace bench {

// What a run is asked to do. The window keeps the defaults.
struct RunSettings {
    int32_t blockSize = 5000000;
    // Without a seed, the test bytes continue the program's one unseeded sequence.
    std::optional<uint64_t> seed;
};

// Why the library could not be used: a file or entry the binding could not have, or an
// exception out of an entry; or, for a library that harnox-check runs in a runner of its kind, a
// calling convention that could not be told in a 32-bit DLL, which no call may then guess, or a
// kind of program that this system cannot start at all. The texts are the binding's and the
// library's own.
struct LibraryFailure {
    enum class Kind { FileNotLoaded, EntryNotFound, Exception, UnknownConvention, KindNotRunnable };
    Kind kind = Kind::Exception;
    std::string file;
    std::string entry;  // empty when the file itself could not be loaded
    std::string reason;
};

// How a run ended, and what it counted on the way.
struct RunSummary {
    enum class Outcome { Completed, NotReserved, LibraryFailed };
    Outcome outcome = Outcome::LibraryFailed;
    int64_t refusedStores = 0;
    int64_t differingBytes = 0;
    int64_t indicesRun = 0;
    // Set when the outcome is LibraryFailed.
    std::optional<LibraryFailure> failure;
};

// One press of the start button: reserve a block in the library, store a test byte at every
// index 0..BlockSize, read each straight back, report refused stores and lost bytes, and show
// the progress in the window's caption and bar. BlockSize, StepLength, ProgressSteps, AppendLog
// and ProgressPoint keep the names they were designed with, against our own style: they are the
// names the run is described by, so keep their case.
class BenchmarkRun {
public:
    static constexpr int32_t kBlockSize = RunSettings{}.blockSize;
    // The number of equal intervals a run's progress is shown in.
    static constexpr int32_t ProgressSteps = 500;

    // The entries come through BlockLibrary: the binding in the program, a fake in a test.
    BenchmarkRun(RunView& view, blocklib::BlockLibrary& library, RunSettings settings = {});

    // Runs from the first step to the last before returning. A library file or entry that
    // cannot be had, or an exception out of the library, ends the run with a message box
    // saying which, and why.
    RunSummary start();

    // Moves the caption and the bar on when index is a multiple of StepLength.
    void ProgressPoint(int32_t index);
    // What ProgressPoint shows at index in a run over blockSize + 1 indices; nothing where it
    // shows nothing.
    static std::optional<Progress> progressAt(int32_t index, int32_t blockSize);

    int32_t blockSize() const { return BlockSize; }
    // The test bytes as the next run will draw them.
    const TestByteSource& testBytes() const { return testBytes_; }

    // The log's steps, each as the run writes it to its view: the start, the block reserved and
    // the filling begun, the block not reserved, and the end with the run's counts. A run made
    // by another process is shown by the same steps, from what it reported, so that its log is
    // the window's to the character.
    static void logStarted(RunView& view);
    static void logReserved(RunView& view, int32_t blockSize);
    static void logNotReserved(RunView& view);
    static void logFinished(RunView& view, int64_t refusedStores, int64_t differingBytes);

    static std::u16string progressCaption(int16_t percentage);
    static std::u16string bindingErrorMessage(const blocklib::BindingError& error);
    static std::u16string libraryExceptionMessage(const std::string& file, const char* what);
    // A headline and, on the next line, the reason after the Reason text.
    static std::u16string withReason(std::u16string_view headline, std::u16string_view reason);

private:
    void run();
    void exceptionFromLibrary(const char* what);
    void fillAndVerify();

    // Shows the boxes for a pass whose store was refused or whose byte differs, in that order.
    [[gnu::cold]] [[gnu::noinline]] void reportPass(const FailedPass& pass);
    static void AppendLog(RunView& view, std::u16string_view lead, std::u16string_view message);
    int32_t StepLength() const { return BlockSize / ProgressSteps; }

    RunView& view_;
    blocklib::BlockLibrary& library_;
    const int32_t requestedSize_;
    TestByteSource testBytes_;
    int32_t BlockSize = 0;
    RunSummary summary_;
};

}  // namespace bench
