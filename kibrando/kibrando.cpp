#include "kibrando.h"

#include <cstdlib>

namespace {

// The one block. Indices run from 0 to lastIndex inclusive.
unsigned char* block = nullptr;
int32_t lastIndex = -1;

bool holds(int32_t index) {
    return block != nullptr && index >= 0 && index <= lastIndex;
}

void release() {
    std::free(block);
    block = nullptr;
    lastIndex = -1;
}

}  // namespace

extern "C" {

int32_t CharAlocc(int32_t size) {
    release();
    if (size <= 0) return 0;
    // calloc reports failure as nullptr instead of throwing, so nothing can escape the C boundary.
    auto* fresh = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(size) + 1, 1));
    if (fresh == nullptr) return 0;
    block = fresh;
    lastIndex = size;
    return 1;
}

int32_t LetData(int32_t index, int32_t value) {
    if (!holds(index) || value < 0 || value > 255) return -1;
    block[index] = static_cast<unsigned char>(value);
    return 0;
}

uint8_t GetData(int32_t index) {
    return holds(index) ? block[index] : 0;
}

int32_t Free(void) {
    if (block == nullptr) return -1;
    release();
    return 0;
}

}  // extern "C"
