/* SPDX-License-Identifier: MIT */
/* A sound block library that makes one small allocation for every store and keeps it until
 * Free: a journal of the stores, as a library might keep for undo. Every index 0..size holds its
 * byte and nothing outside the block is touched; what it costs is one allocation per LetData,
 * which an allocator that spends pages of their own and a guard page on each cannot give it for
 * long. */
#include <stdint.h>
#include <stdlib.h>

#include "faultexport.h"

/* One store, kept as its own allocation. */
struct JournalEntry {
    struct JournalEntry* earlier;
    int32_t index;
    int32_t value;
};

static unsigned char* block;
static int32_t lastIndex = -1;
static struct JournalEntry* journal;

static void release(void) {
    while (journal != NULL) {
        struct JournalEntry* earlier = journal->earlier;
        free(journal);
        journal = earlier;
    }
    free(block);
    block = NULL;
    lastIndex = -1;
}

EXPORT int32_t FAULT_CALL CharAlocc(int32_t size) {
    release();
    if (size <= 0) return 0;
    block = calloc((size_t)size + 1, 1);
    if (block == NULL) return 0;
    lastIndex = size;
    return 1;
}

static int holds(int32_t index) {
    return block != NULL && index >= 0 && index <= lastIndex;
}

EXPORT int32_t FAULT_CALL LetData(int32_t index, int32_t value) {
    if (!holds(index) || value < 0 || value > 255) return -1;
    struct JournalEntry* entry = malloc(sizeof *entry);
    if (entry == NULL) return -1;
    entry->earlier = journal;
    entry->index = index;
    entry->value = value;
    journal = entry;
    block[index] = (unsigned char)value;
    return 0;
}

EXPORT uint8_t FAULT_CALL GetData(int32_t index) {
    return holds(index) ? block[index] : 0;
}

EXPORT int32_t FAULT_CALL Free(void) {
    if (block == NULL) return -1;
    release();
    return 0;
}
