// SPDX-License-Identifier: MIT
#include "kibrando.h"

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include <cstdlib>
#include <cstring>

namespace {

// The one block. Indices run from 0 to lastIndex inclusive.
unsigned char* block = nullptr;
int32_t lastIndex = -1;

bool holds(int32_t index) {
    return block != nullptr && index >= 0 && index <= lastIndex;
}

// A block of a few megabytes costs more in first-touch page faults than in all the stores into
// it: one fault per 4 KiB page. Blocks this large are placed on huge-page boundaries and the
// kernel is asked for huge pages, which it grants where transparent huge pages are enabled.
constexpr size_t kHugePage = size_t{2} << 20;

unsigned char* reserveZeroed(size_t bytes) {
#ifdef _WIN32
    // Windows has neither posix_memalign nor transparent huge pages: the plain zeroed block.
    return static_cast<unsigned char*>(std::calloc(bytes, 1));
#else
    if (bytes < kHugePage) return static_cast<unsigned char*>(std::calloc(bytes, 1));
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    // posix_memalign rather than aligned_alloc: a debugging allocator preloaded in place of
    // malloc (electric-fence, as harnox-check's guarded runs use) replaces the one and not the
    // other, and would then be handed a block at free() that it never gave out.
    void* memory = nullptr;
    if (posix_memalign(&memory, kHugePage, rounded) != 0) return nullptr;
    auto* fresh = static_cast<unsigned char*>(memory);
    madvise(fresh, rounded, MADV_HUGEPAGE);  // advice only: without it the block still works
    std::memset(fresh, 0, bytes);
    return fresh;
#endif
}

void release() {
    std::free(block);
    block = nullptr;
    lastIndex = -1;
}

}  // namespace

extern "C" {

int32_t KIBRANDO_CALL CharAlocc(int32_t size) {
    release();
    if (size <= 0) return 0;
    // The C allocators report failure as nullptr instead of throwing, so nothing can escape the
    // C boundary.
    auto* fresh = reserveZeroed(static_cast<size_t>(size) + 1);
    if (fresh == nullptr) return 0;
    block = fresh;
    lastIndex = size;
    return 1;
}

int32_t KIBRANDO_CALL LetData(int32_t index, int32_t value) {
    if (!holds(index) || value < 0 || value > 255) return -1;
    block[index] = static_cast<unsigned char>(value);
    return 0;
}

uint8_t KIBRANDO_CALL GetData(int32_t index) {
    return holds(index) ? block[index] : 0;
}

int32_t KIBRANDO_CALL Free(void) {
    if (block == nullptr) return -1;
    release();
    return 0;
}

}  // extern "C"
