// SPDX-License-Identifier: MIT
#pragma once

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "blocklib/blocklibrary.h"

namespace bench {

// The trace names the entries in the library's own vocabulary.
using blocklib::Entry;
using blocklib::entryName;

// The entry a run called last and the index (for CharAlocc, the size) it passed. It holds no
// pointer and no lock, so it may live in memory shared with another process that watches the
// run and, when the library ends the process, tells where that happened.
class CallTrace {
public:
    struct Call {
        Entry entry = Entry::None;
        int32_t argument = 0;
    };

    void enter(Entry entry, int32_t argument) noexcept {
        argument_.store(argument, std::memory_order_relaxed);
        entry_.store(entry, std::memory_order_relaxed);
    }
    // Another entry with the argument of the last call.
    void enter(Entry entry) noexcept { entry_.store(entry, std::memory_order_relaxed); }
    // The entry of the last call again, with another argument: for a loop that calls one entry
    // at index after index, one store a call.
    void reenter(int32_t argument) noexcept {
        argument_.store(argument, std::memory_order_relaxed);
    }

    Call last() const noexcept {
        return {entry_.load(std::memory_order_relaxed), argument_.load(std::memory_order_relaxed)};
    }

    // Changes with every call, so a watcher can tell a run that moves from one that is stuck.
    uint64_t progressMark() const noexcept {
        const Call call = last();
        return (uint64_t{static_cast<uint32_t>(call.argument)} << 8) |
               static_cast<uint8_t>(call.entry);
    }

private:
    std::atomic<int32_t> argument_{0};
    std::atomic<Entry> entry_{Entry::None};
};

static_assert(std::atomic<int32_t>::is_always_lock_free && std::atomic<Entry>::is_always_lock_free,
              "a call trace in shared memory must not need a lock");

// The failures that the run in progress has found so far, kept beside the trace for the same
// watcher: a process that passes failures on one by one stops at a limit, and should the library
// then end the process, the watcher can still tell how many there were.
struct FailureTally {
    std::atomic<uint32_t> refusedStores{0};
    std::atomic<uint32_t> differingBytes{0};

    void clear() noexcept {
        refusedStores.store(0, std::memory_order_relaxed);
        differingBytes.store(0, std::memory_order_relaxed);
    }
};
static_assert(std::atomic<uint32_t>::is_always_lock_free,
              "a tally in shared memory must not need a lock");

// The process's one trace, which every run writes. It sits alone on a page of its own, so that
// a watcher can put that page in memory shared with a child before it starts one; and since its
// address is fixed, the run's loop needs no pointer to it: each index adds nothing but the
// stores. Where pages are larger than this, the page cannot be shared and the watcher does
// without knowing where a child was. (A larger alignment would make a segment of its own, which
// valgrind's symbol reader does not follow.)
inline constexpr std::size_t kTracePageSize = 4096;
struct alignas(kTracePageSize) TracePage {
    CallTrace trace;
    FailureTally tally;
};
static_assert(sizeof(TracePage) == kTracePageSize);
// A 32-bit runner and its 64-bit watcher share the page: the tally sits at the same offset in both.
static_assert(sizeof(CallTrace) == 8 && alignof(CallTrace) == 4 && alignof(FailureTally) == 4,
              "the trace page is laid out alike in 32-bit and 64-bit processes");
#ifdef _WIN32
inline TracePage processTracePage;
// Windows cannot map a file over a page of the program's image, so there the trace is reached
// through a pointer, which the runner points at the view of the page it shares. The run's loop
// takes the reference once, before its first call, so each index still adds only the stores.
inline TracePage* processTracePageAt = &processTracePage;

inline CallTrace& processTrace() {
    return processTracePageAt->trace;
}
inline FailureTally& processTally() {
    return processTracePageAt->tally;
}
#else
// Hidden, so that position-independent code reaches it at its fixed offset rather than through
// the global offset table, which would hold its address in a register through the loop.
[[gnu::visibility("hidden")]] inline TracePage processTracePage;

inline CallTrace& processTrace() {
    return processTracePage.trace;
}
inline FailureTally& processTally() {
    return processTracePage.tally;
}

// Puts the process's trace page in the shared memory that fd holds (one page, made by the
// process that watches this one), so that the watcher sees every call the run makes. False
// where the page cannot be shared, as where the system's pages are larger than the trace's.
inline bool attachTracePage(int fd) {
    if (sysconf(_SC_PAGESIZE) != static_cast<long>(kTracePageSize)) return false;
    void* page = &processTracePage;
    return mmap(page, kTracePageSize, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_SHARED, fd, 0) ==
           page;
}
#endif

}  // namespace bench
