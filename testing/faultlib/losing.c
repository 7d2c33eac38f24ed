/* SPDX-License-Identifier: MIT */
/* Block libraries that lose what they were given, in ways a store followed at once by its
 * read-back cannot see, built once per way. Each answers every index 0..size, accepts every
 * store there and refuses the rest, as the contract asks; only where it keeps the byte differs:
 *
 * FAULT_KEEPS_LAST_BYTE        one byte, the last stored, whatever the index;
 * FAULT_SMALL_BUFFER=N         N bytes, index modulo N;
 * FAULT_RESERVES_HALF          half the size asked for, index modulo that;
 * FAULT_KEEPS_RECENT=N         the whole block, but each store erases the one N stores before;
 * FAULT_RUNNING_CURSOR         the whole block, each store at the place after the last one;
 * FAULT_LATE_OVERWRITE=D       the whole block, but in the last quarter of the indices each
 *                              store also lands D indices lower;
 * FAULT_ONE_BYTE_OVERFLOW      exactly size bytes from malloc, index size one past the end. */
#include <stdint.h>
#include <stdlib.h>

#include "faultexport.h"

static unsigned char* block;
static int32_t lastIndex = -1;
static size_t places; /* how many bytes the block holds */

#ifdef FAULT_KEEPS_RECENT
static int32_t recent[FAULT_KEEPS_RECENT];
static size_t storesMade;
#endif
#ifdef FAULT_RUNNING_CURSOR
static size_t cursor;
#endif

static void release(void) {
    free(block);
    block = NULL;
    lastIndex = -1;
}

/* The place in the block that index goes to. */
static size_t placeOf(int32_t index) {
#if defined(FAULT_KEEPS_LAST_BYTE)
    (void)index;
    return 0;
#elif defined(FAULT_SMALL_BUFFER) || defined(FAULT_RESERVES_HALF)
    return (size_t)index % places;
#else
    return (size_t)index;
#endif
}

EXPORT int32_t FAULT_CALL CharAlocc(int32_t size) {
    release();
    if (size <= 0) return 0;
#if defined(FAULT_KEEPS_LAST_BYTE)
    places = 1;
#elif defined(FAULT_SMALL_BUFFER)
    places = FAULT_SMALL_BUFFER;
#elif defined(FAULT_RESERVES_HALF)
    places = (size_t)size / 2 + 1;
#elif defined(FAULT_ONE_BYTE_OVERFLOW)
    places = (size_t)size;
#else
    places = (size_t)size + 1;
#endif
#ifdef FAULT_ONE_BYTE_OVERFLOW
    block = malloc(places);
#else
    block = calloc(places, 1);
#endif
    if (block == NULL) return 0;
    lastIndex = size;
#ifdef FAULT_KEEPS_RECENT
    storesMade = 0;
#endif
#ifdef FAULT_RUNNING_CURSOR
    cursor = 0;
#endif
    return 1;
}

static int holds(int32_t index) {
    return block != NULL && index >= 0 && index <= lastIndex;
}

EXPORT int32_t FAULT_CALL LetData(int32_t index, int32_t value) {
    if (!holds(index) || value < 0 || value > 255) return -1;
#if defined(FAULT_RUNNING_CURSOR)
    block[cursor] = (unsigned char)value;
    cursor = (cursor + 1) % places;
#else
    block[placeOf(index)] = (unsigned char)value;
#endif
#ifdef FAULT_KEEPS_RECENT
    int32_t* oldest = &recent[storesMade % FAULT_KEEPS_RECENT];
    if (storesMade >= FAULT_KEEPS_RECENT && *oldest != index) block[*oldest] = 0;
    *oldest = index;
    ++storesMade;
#endif
#ifdef FAULT_LATE_OVERWRITE
    if (index > lastIndex - lastIndex / 4 && index >= FAULT_LATE_OVERWRITE)
        block[index - FAULT_LATE_OVERWRITE] = (unsigned char)value;
#endif
    return 0;
}

EXPORT uint8_t FAULT_CALL GetData(int32_t index) {
    return holds(index) ? block[placeOf(index)] : 0;
}

EXPORT int32_t FAULT_CALL Free(void) {
    if (block == NULL) return -1;
    release();
    return 0;
}
