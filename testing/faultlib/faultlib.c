/* SPDX-License-Identifier: MIT */
/* A stand-in block library for tests, built once per fault. It keeps the same contract as the
 * real library except for the one fault it is built with, and records what its callers passed,
 * for tests to read through the Fault* entries. */
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "faultexport.h"

/* Any non-zero value means the block is reserved; the default is deliberately not 1. */
#ifndef FAULT_RESERVED_RESULT
#define FAULT_RESERVED_RESULT 7
#endif

static unsigned char* block;
static int32_t lastIndex = -1;
static int32_t reservations;
static int32_t highestIndex = -1; /* passed to LetData or GetData since the last CharAlocc */
static int64_t stores;
static uint64_t storedSum;       /* of the values passed to LetData since the last CharAlocc */
static int32_t highestRead = -1; /* passed to GetData since the last CharAlocc */

#ifdef FAULT_PRINT_ON_LOAD
/* Output as the library is loaded, before any entry is called, and left in the C library's
 * buffer, as a library's output often is. */
__attribute__((constructor)) static void printWhileLoading(void) {
    printf("KIBRANDO: loaded\n");
}
#endif

#ifdef FAULT_ABORT_ON_LOAD
__attribute__((constructor)) static void abortWhileLoading(void) {
    abort();
}
#endif

static int holds(int32_t index) {
#ifdef FAULT_NO_BOUNDS_CHECK
    /* Trusts every index it is given, as a careless library does. */
    return block != NULL;
#endif
    return block != NULL && index >= 0 && index <= lastIndex;
}

EXPORT int32_t FAULT_CALL CharAlocc(int32_t size) {
    ++reservations;
    storedSum = 0;
    highestIndex = -1;
    highestRead = -1;
    free(block);
    block = NULL;
    lastIndex = -1;
#ifdef FAULT_NO_RESERVE
    return 0;
#endif
    if (size <= 0) return 0;
    block = calloc((size_t)size + 1, 1);
    if (block == NULL) return 0;
    lastIndex = size;
    return FAULT_RESERVED_RESULT;
}

#if defined(FAULT_CRASH_INDEX) || defined(FAULT_CRASH_ON_SECOND_READ) || \
    defined(FAULT_CRASH_AT_UNLOAD)
/* A write through a null pointer, as a library with a bad pointer makes; raised directly should
 * the write somehow land. The sanitizers are kept out of it, so that a sanitizer build crashes
 * on the same signal as any other. */
__attribute__((noinline, no_sanitize("address", "undefined"))) static void crashThroughANullPointer(
    int32_t value) {
    volatile int* volatile wild = NULL;
    *wild = value;
    raise(SIGSEGV);
}
#endif

#ifdef FAULT_SYMBOL_LOOKUP_INDEX
/* What the dynamic loader does when a lazily bound function cannot be found at its first call,
 * in a library that the block library loads lazily itself: it says so on standard error, in its
 * own words, and ends the process with status 127. (The runner binds the block library's own
 * symbols as it loads it, so that library cannot meet this itself.) */
static void endAsTheLoaderDoes(void) {
    fprintf(stderr,
            "harnox-test-runner: symbol lookup error: ./libKIBRANDO.so: undefined symbol: "
            "KibrandoHelper\n");
    _exit(127);
}
#endif

#ifdef FAULT_PRINT_MIDWAY_INDEX
static void pauseBriefly(void) {
    const struct timespec pause = {0, 300 * 1000 * 1000};
    nanosleep(&pause, NULL);
}

/* A line on each stream in the middle of a run, between two pauses long enough for a checker to
 * show its progress before the line and again after it. */
static void printMidway(void) {
    pauseBriefly();
    printf("LetData: halfway there\n");
    fflush(stdout);
    fprintf(stderr, "LetData: halfway, on stderr\n");
    pauseBriefly();
}
#endif

EXPORT int32_t FAULT_CALL LetData(int32_t index, int32_t value) {
#ifdef FAULT_EXIT_INDEX
    if (index == FAULT_EXIT_INDEX) exit(0);
#endif
#ifdef FAULT_SYMBOL_LOOKUP_INDEX
    if (index == FAULT_SYMBOL_LOOKUP_INDEX) endAsTheLoaderDoes();
#endif
#if defined(FAULT_CRASH_INDEX) && defined(FAULT_CRASH_RESERVATION)
    /* Only in the block of that reservation, counted from 1. */
    if (index == FAULT_CRASH_INDEX && reservations == FAULT_CRASH_RESERVATION)
        crashThroughANullPointer(value);
#elif defined(FAULT_CRASH_INDEX)
    if (index == FAULT_CRASH_INDEX) crashThroughANullPointer(value);
#endif
#ifdef FAULT_PRINT_MIDWAY_INDEX
    if (index == FAULT_PRINT_MIDWAY_INDEX) printMidway();
#endif
#ifdef FAULT_PRINT
    if (index == 0) {
        printf("LetData: first store\n");
        fprintf(stderr, "LetData: a word on stderr\n");
    }
#endif
    ++stores;
    storedSum += (uint64_t)value;
    if (index > highestIndex) highestIndex = index;
#if defined(FAULT_REFUSE_ALL)
    return -1;
#elif defined(FAULT_REFUSE_INDEX)
    if (index == FAULT_REFUSE_INDEX) return -1;
#elif defined(FAULT_REFUSE_INDICES)
    static const int32_t refused[] = {FAULT_REFUSE_INDICES};
    for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i)
        if (index == refused[i]) return -1;
#elif defined(FAULT_REFUSE_EVERY)
    if (index % FAULT_REFUSE_EVERY == 0) return -1;
#endif
    if (!holds(index) || value < 0 || value > 255) return -1;
    block[index] = (unsigned char)value;
    /* Any value but -1 means the byte is held. */
    return 3;
}

#if defined(FAULT_GETDATA_POPS_TWICE) && defined(__i386__)
/* GetData in neither convention: it takes eight bytes of arguments off the stack where it was
 * given four, as neither cdecl nor __stdcall does, so that no caller can tell how to call it. */
EXPORT __attribute__((naked)) uint8_t GetData(int32_t index) {
    (void)index;
    __asm__("xorl %eax, %eax\n\tret $8");
}
#elif !defined(FAULT_NO_GETDATA)
EXPORT uint8_t FAULT_CALL GetData(int32_t index) {
#ifdef FAULT_ABORT_INDEX
    if (index == FAULT_ABORT_INDEX) abort();
#endif
#ifdef FAULT_HANG_INDEX
    while (index == FAULT_HANG_INDEX) sleep(1);
#endif
    if (index > highestIndex) highestIndex = index;
#if defined(FAULT_CRASH_ON_SECOND_READ) || defined(FAULT_EXIT_ON_SECOND_READ) || \
    defined(FAULT_HANG_ON_SECOND_READ)
    /* The run reads each index once, right after storing it, in rising order: an index at or
     * below one already read is read a second time, as only a later read-back does. */
    if (index <= highestRead) {
#if defined(FAULT_CRASH_ON_SECOND_READ)
        crashThroughANullPointer(index);
#elif defined(FAULT_EXIT_ON_SECOND_READ)
        exit(0);
#else
        for (;;) sleep(1);
#endif
    }
    highestRead = index;
#endif
#if defined(FAULT_REFUSE_ALL)
    return 0;
#endif
    if (!holds(index)) return 0;
#ifdef FAULT_CORRUPT_INDEX
    if (index == FAULT_CORRUPT_INDEX) return (uint8_t)(block[index] ^ 0x5a);
#endif
    return block[index];
}
#endif

#ifdef FAULT_EXIT_AT_UNLOAD
/* Ends the process as it unloads the library, after every call it was given has returned. */
__attribute__((destructor)) static void exitAtUnload(void) {
    _exit(FAULT_EXIT_AT_UNLOAD);
}
#endif

#ifdef FAULT_CRASH_AT_UNLOAD
__attribute__((destructor)) static void crashAtUnload(void) {
    crashThroughANullPointer(0);
}
#endif

EXPORT int32_t FAULT_CALL Free(void) {
    if (block == NULL) return -1;
    free(block);
    block = NULL;
    lastIndex = -1;
    return 0;
}

EXPORT int32_t FaultReservations(void) {
    return reservations;
}
EXPORT int32_t FaultHighestIndex(void) {
    return highestIndex;
}
EXPORT int64_t FaultStores(void) {
    return stores;
}
EXPORT uint64_t FaultStoredSum(void) {
    return storedSum;
}
