#pragma once

#include <atomic>
#include <cstdint>

namespace bench {

// The block library's entries, as a run names the one it is calling.
enum class Entry : uint8_t { None, CharAlocc, LetData, GetData, Free };

// The entry a run called last and the index (for CharAlocc, the size) it passed. Each call
// sets it with one plain store, so that it costs next to nothing per index; it holds no
// pointer and no lock, so it may live in memory shared with another process that watches the
// run and, when the library ends the process, tells where that happened.
class CallTrace {
public:
    struct Call {
        Entry entry = Entry::None;
        int32_t argument = 0;
    };

    void enter(Entry entry, int32_t argument) noexcept {
        word_.store(pack(entry, argument), std::memory_order_relaxed);
    }

    Call last() const noexcept {
        const uint64_t word = word_.load(std::memory_order_relaxed);
        return {static_cast<Entry>(word & 0xFFu), static_cast<int32_t>(word >> 8)};
    }

    // Changes with every call, so a watcher can tell a run that moves from one that is stuck.
    uint64_t word() const noexcept { return word_.load(std::memory_order_relaxed); }

private:
    static uint64_t pack(Entry entry, int32_t argument) noexcept {
        return (uint64_t{static_cast<uint32_t>(argument)} << 8) | static_cast<uint8_t>(entry);
    }

    std::atomic<uint64_t> word_{0};
};

static_assert(std::atomic<uint64_t>::is_always_lock_free,
              "a call trace in shared memory must not need a lock");

constexpr const char* entryName(Entry entry) {
    switch (entry) {
        case Entry::None:
            return "";
        case Entry::CharAlocc:
            return "CharAlocc";
        case Entry::LetData:
            return "LetData";
        case Entry::GetData:
            return "GetData";
        case Entry::Free:
            return "Free";
    }
    return "";
}

}  // namespace bench
