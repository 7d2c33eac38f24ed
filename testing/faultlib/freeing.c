/* SPDX-License-Identifier: MIT */
/* Libraries that keep every byte they are given but mishandle their memory, each for one finding
 * of the free test: built with FAULT_FREE_KEEPS, Free answers 0 and keeps the block, and the next
 * CharAlocc reserves another; with FAULT_POOLS, Free keeps the block and the next CharAlocc of a
 * size it holds hands it back; with FAULT_LEAKS_PER_CALL, every LetData takes a small allocation
 * that it never gives back; with FAULT_RESERVES_ONCE, Free gives its block back but CharAlocc
 * reserves no second one. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "faultexport.h"

static unsigned char* block;
static int32_t lastIndex = -1;
#ifdef FAULT_POOLS
static unsigned char* pooled;
static int32_t pooledSize = -1;
#endif
#ifdef FAULT_LEAKS_PER_CALL
/* The allocations are chained, so that they stay reachable and nothing but the library holds
 * them. */
struct Kept {
    struct Kept* next;
    int32_t index;
};
static struct Kept* kept;
#endif

static void letGo(void) {
#ifdef FAULT_POOLS
    free(pooled);
    pooled = block;
    pooledSize = lastIndex;
#elif !defined(FAULT_FREE_KEEPS)
    free(block);
#endif
    /* With FAULT_FREE_KEEPS the block is dropped without being given back. */
    block = NULL;
    lastIndex = -1;
}

EXPORT int32_t FAULT_CALL CharAlocc(int32_t size) {
    letGo();
    if (size <= 0) return 0;
#ifdef FAULT_RESERVES_ONCE
    static int reservedOnce;
    if (reservedOnce) return 0;
    reservedOnce = 1;
#endif
#ifdef FAULT_POOLS
    if (pooled != NULL && pooledSize == size) {
        memset(pooled, 0, (size_t)size + 1);
        block = pooled;
        lastIndex = size;
        pooled = NULL;
        pooledSize = -1;
        return 1;
    }
#endif
    block = calloc((size_t)size + 1, 1);
    if (block == NULL) return 0;
    lastIndex = size;
    return 1;
}

EXPORT int32_t FAULT_CALL LetData(int32_t index, int32_t value) {
    if (block == NULL || index < 0 || index > lastIndex || value < 0 || value > 255) return -1;
    block[index] = (unsigned char)value;
#ifdef FAULT_LEAKS_PER_CALL
    struct Kept* call = malloc(sizeof *call);
    if (call != NULL) {
        call->next = kept;
        call->index = index;
        kept = call;
    }
#endif
    return 0;
}

EXPORT uint8_t FAULT_CALL GetData(int32_t index) {
    if (block == NULL || index < 0 || index > lastIndex) return 0;
    return block[index];
}

EXPORT int32_t FAULT_CALL Free(void) {
    if (block == NULL) return -1;
    letGo();
    return 0;
}
