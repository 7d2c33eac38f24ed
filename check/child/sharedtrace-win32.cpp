// SPDX-License-Identifier: MIT
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>

#include "check/child/sharedtrace.h"

namespace check {

namespace {

// A name no other mapping of this system has: this process's, a count and the clock's.
std::string newMappingName() {
    static std::atomic<unsigned> count{0};
    return "Local\\harnox-trace-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++count) + "-" + std::to_string(GetTickCount64());
}

}  // namespace

SharedTrace::SharedTrace() {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    // As on POSIX: the trace's page, then the board at the next of the system's pages (which
    // Windows hands out at its allocation granularity).
    boardOffset_ =
        system.dwPageSize > bench::kTracePageSize ? system.dwPageSize : bench::kTracePageSize;
    size_ = 2 * boardOffset_;
    mappingName_ = newMappingName();
    const std::wstring name(mappingName_.begin(), mappingName_.end());
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                  static_cast<DWORD>(size_), name.c_str());
    if (mapping_ == nullptr) return;
    memory_ = MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, size_);
}

SharedTrace::~SharedTrace() {
    if (memory_ != nullptr) UnmapViewOfFile(memory_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
}

const bench::CallTrace& SharedTrace::trace() const {
    return static_cast<const bench::TracePage*>(memory_)->trace;
}

const bench::FailureTally& SharedTrace::tally() const {
    return static_cast<const bench::TracePage*>(memory_)->tally;
}

void SharedTrace::reset() {
    if (memory_ != nullptr) std::memset(memory_, 0, size_);
}

void* SharedTrace::board() const {
    return static_cast<char*>(memory_) + boardOffset_;
}

}  // namespace check
