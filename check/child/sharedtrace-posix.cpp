// SPDX-License-Identifier: MIT
#include "check/child/sharedtrace.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace check {

namespace {

// A child keeps the page's descriptor at its number, while its channels are put on the low
// numbers from 3 up at its start; in a process that has few files open the page would get one
// of those numbers, and a channel would take its place in the child.
constexpr int kLowestPageFd = 16;

int keptClearOfChannels(int fd) {
    if (fd < 0 || fd >= kLowestPageFd) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kLowestPageFd);
    close(fd);
    return moved;
}

}  // namespace

SharedTrace::SharedTrace() {
    const long pageSize = sysconf(_SC_PAGESIZE);
    // The trace takes a page of its own size; the board starts at the next page of the system's.
    boardOffset_ = static_cast<std::size_t>(pageSize > 0 ? pageSize : bench::kTracePageSize);
    if (boardOffset_ < bench::kTracePageSize) boardOffset_ = bench::kTracePageSize;
    size_ = 2 * boardOffset_;
    fd_ = keptClearOfChannels(memfd_create("harnox-trace", MFD_CLOEXEC));
    if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(size_)) != 0) return;
    void* memory = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (memory != MAP_FAILED) memory_ = memory;
}

SharedTrace::~SharedTrace() {
    if (memory_ != nullptr) munmap(memory_, size_);
    if (fd_ >= 0) close(fd_);
}

const bench::CallTrace& SharedTrace::trace() const {
    return static_cast<const bench::TracePage*>(memory_)->trace;
}

const bench::FailureTally& SharedTrace::tally() const {
    return static_cast<const bench::TracePage*>(memory_)->tally;
}

void SharedTrace::reset() {
    // A new file reads as zeros, and nothing has written to it before its first child: clearing
    // it then would only make this process fault in both pages before that child starts.
    if (!handedOut_) {
        handedOut_ = true;
        return;
    }
    if (memory_ != nullptr) std::memset(memory_, 0, size_);
}

void* SharedTrace::board() const {
    return static_cast<char*>(memory_) + boardOffset_;
}

}  // namespace check
