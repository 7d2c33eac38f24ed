// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

#include "bench/calltrace.h"

namespace check {

// Memory in which a child shows its parent how it goes: on the first page the call trace, which
// the child puts in place of its own (bench::attachTracePage), and after it a board of the
// child's own for anything else worth watching. Made in the parent before the child starts:
// on POSIX passed to it by descriptor (sharedtrace-posix.cpp), so that a program started with
// exec can map it too; on Windows, which hands a child no descriptor, a mapping of the paging
// file that the child opens by its name (sharedtrace-win32.cpp), which leaves no file behind
// however the child ends.
class SharedTrace {
public:
    SharedTrace();
    ~SharedTrace();
    SharedTrace(const SharedTrace&) = delete;
    SharedTrace& operator=(const SharedTrace&) = delete;

    bool valid() const { return memory_ != nullptr; }
#ifdef _WIN32
    // The name a child opens the mapping by: "Local\\harnox-trace-...".
    const std::string& mappingName() const {
        return mappingName_;
    }
#else
    // The descriptor a child maps; it is closed on exec unless the child is told to keep it.
    int fd() const {
        return fd_;
    }
#endif

    // The trace as the child last wrote it; empty until a child has attached.
    const bench::CallTrace& trace() const;
    // The failures of the child's run in progress, as it last counted them.
    const bench::FailureTally& tally() const;
    // Clears the trace and the board for the next child.
    void reset();

    // The board: a page of the system's size, zeroed, for lock-free atomics only.
    void* board() const;
    static constexpr std::size_t kBoardSize = 256;

private:
#ifdef _WIN32
    void* mapping_ = nullptr;
    std::string mappingName_;
#else
    int fd_ = -1;
#endif
    void* memory_ = nullptr;
    std::size_t size_ = 0;
    std::size_t boardOffset_ = 0;
    bool handedOut_ = false;  // reset() has readied it for a child before
};

}  // namespace check
