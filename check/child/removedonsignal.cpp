// SPDX-License-Identifier: MIT
#include "check/child/removedonsignal.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <utility>

namespace check {

namespace {

// A check holds a few paths at a time (a trace page, a pipe and its folder); a path that finds
// no room, or is too long, is not held, and is left behind only if a signal comes.
constexpr size_t kSlots = 16;

enum SlotState : int { Free, Writing, Held };

struct Slot {
    std::atomic<int> state{Free};
    char path[PATH_MAX];
};

std::array<Slot, kSlots> slots;

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots' states");

}  // namespace

RemovedOnSignal::RemovedOnSignal(const std::string& path) : slot_(-1) {
    if (path.size() >= PATH_MAX) return;
    for (size_t at = 0; at < kSlots; ++at) {
        int expected = Free;
        if (!slots[at].state.compare_exchange_strong(expected, Writing)) continue;
        std::memcpy(slots[at].path, path.c_str(), path.size() + 1);
        slots[at].state.store(Held);
        slot_ = static_cast<int>(at);
        return;
    }
}

RemovedOnSignal::RemovedOnSignal(RemovedOnSignal&& other) noexcept
    : slot_(std::exchange(other.slot_, -1)) {}

RemovedOnSignal::~RemovedOnSignal() {
    if (slot_ >= 0) slots[static_cast<size_t>(slot_)].state.store(Free);
}

void removeHeldPaths() {
    // A folder goes only once it is empty: the files first, then the folders.
    for (Slot& slot : slots) {
        if (slot.state.load() == Held) ::unlink(slot.path);
    }
    for (Slot& slot : slots) {
        if (slot.state.load() == Held) ::rmdir(slot.path);
    }
}

EndingSignalsHeldBack::EndingSignalsHeldBack() {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, signalNumber);
    pthread_sigmask(SIG_BLOCK, &ending, &previous_);
}

EndingSignalsHeldBack::~EndingSignalsHeldBack() {
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace check
