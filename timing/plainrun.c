/* SPDX-License-Identifier: MIT */
/* The plainest program that makes the window's run through a libKIBRANDO.so: loaded by path,
 * the block reserved, then at every index a test byte stored and read straight back, each
 * refused store and each differing byte counted. The same test bytes as the run's, drawn the
 * same way, so that the library sees the same calls. A whole harnox-check is timed against it.
 *
 *   harnox-plain-run [--in-child] LIBRARY
 *
 * Prints the failures and exits 0 when there were none, 1 when there were, 2 when the library
 * could not be used. With --in-child, the run is made by a copy of this process made for it (a
 * fork, as harnox-check makes one for a native library), whose status is passed on: the least
 * that running a library in a process of its own costs. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

enum { kBlockSize = 5000000 };

typedef int32_t (*CharAloccFn)(int32_t);
typedef int32_t (*LetDataFn)(int32_t, int32_t);
typedef uint8_t (*GetDataFn)(int32_t);

/* The run's test bytes: PCG-XSH-RR from its fixed start, 24 bits scaled by 255 and rounded. */
static uint64_t state = 0x853c49e6748fea9bull;

static uint8_t nextByte(void) {
    const uint64_t old = state;
    state = old * 6364136223846793005ull + 1442695040888963407ull;
    const uint32_t xorShifted = (uint32_t)(((old >> 18u) ^ old) >> 27u);
    const uint32_t rotation = (uint32_t)(old >> 59u);
    const uint32_t bits = (xorShifted >> rotation) | (xorShifted << ((32u - rotation) & 31u));
    return (uint8_t)(((bits >> 8) * 255u + 0x800000u) >> 24);
}

/* The run, through the library at that path; the program's exit status. */
static int run(const char* path) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    /* dlsym gives a data pointer; the copy through a union is how C turns it into a function's. */
    union {
        void* symbol;
        CharAloccFn call;
    } charAlocc = {dlsym(library, "CharAlocc")};
    union {
        void* symbol;
        LetDataFn call;
    } letData = {dlsym(library, "LetData")};
    union {
        void* symbol;
        GetDataFn call;
    } getData = {dlsym(library, "GetData")};
    if (charAlocc.symbol == NULL || letData.symbol == NULL || getData.symbol == NULL) {
        fprintf(stderr, "an entry is missing\n");
        return 2;
    }
    if (charAlocc.call(kBlockSize) == 0) {
        fprintf(stderr, "no block reserved\n");
        return 2;
    }
    long long refused = 0;
    long long differing = 0;
    for (int32_t index = 0; index <= kBlockSize; ++index) {
        const uint8_t value = nextByte();
        if (letData.call(index, value) == -1) ++refused;
        if (getData.call(index) != value) ++differing;
    }
    printf("refused %lld, differing %lld\n", refused, differing);
    return refused + differing == 0 ? 0 : 1;
}

/* Makes the run in a copy of this process, and waits for it. */
static int runInChild(const char* path) {
    fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) exit(run(path));
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 2;
    return WEXITSTATUS(status);
}

int main(int argc, char* argv[]) {
    if (argc == 3 && strcmp(argv[1], "--in-child") == 0) return runInChild(argv[2]);
    if (argc != 2) {
        fprintf(stderr, "usage: %s [--in-child] LIBRARY\n", argv[0]);
        return 2;
    }
    return run(argv[1]);
}
