/* SPDX-License-Identifier: MIT */
/* A block library that logs carelessly: to "its" descriptor 3 and to every number above it that
 * it guesses, as libraries started by scripts often do. It writes a line of text, lines shaped
 * like a checker's records, bytes that are no text at all and a line it never finishes to every
 * descriptor from 3 to a few hundred and to the numbers just under the soft descriptor limit: as
 * it is loaded, in CharAlocc and at the last GetData of a block. Otherwise it is faultlib.c, built
 * with the same fault definitions, so that the fault library of that name is its twin: whatever a
 * checker says of one it must say of the other. */
#include <signal.h>
#include <stdint.h>
#include <string.h>
#ifdef _WIN32
#include <io.h>
#include <stdio.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#define CharAlocc carelessTwinCharAlocc
#define GetData carelessTwinGetData
#include "faultlib.c"
#undef CharAlocc
#undef GetData

/* The highest descriptor below a few hundred that it writes to, and how many below the limit. */
#define CARELESS_LOW_TOP 300
#define CARELESS_UNDER_LIMIT 16

/* A DLL writes through the C runtime's descriptors, which it shares with the program that loads
 * it when both are built on the same runtime. */
static void writeBytes(int fd, const void* bytes, size_t size) {
#ifdef _WIN32
    (void)!_write(fd, bytes, (unsigned)size);
#else
    (void)!write(fd, bytes, size);
#endif
}

static void writeText(int fd, const char* text) {
    writeBytes(fd, text, strlen(text));
}

static void scribbleOn(int fd) {
    /* Copies of a checker's lines as they look: a run's start, its result, its end, a failure,
     * and an edge case's call and end. */
    static const char* const lines[] = {
        "KIBRANDO: log line on a descriptor of its own\n",
        "started run 1\n",
        "failure run 1 differs 1000 12 34 -\n",
        "result run 1 completed 0 0 0 0 5000001 17000000\n",
        "result run 2 completed 0 0 0 0 5000001 17000000\n",
        "done\n",
        "LetData(0, 1) = 0\n",
        "!done\n",
    };
    static const unsigned char bytes[] = {0x43, 0x20, 0x2F, 0x43, 0x41, 0x20, 0x71, 0x41, 0x00,
                                          0xFF, 0xFE, 0x0A, 0x1B, 0x5B, 0x32, 0x4A, 0x80, 0x01,
                                          0x43, 0x20, 0x2F, 0x43, 0x41, 0x20, 0x71, 0x41, 0x7F,
                                          0xC3, 0x28, 0x00, 0x00, 0x00, 0xE2, 0x80, 0xAE, 0x09};
    for (size_t at = 0; at < sizeof lines / sizeof lines[0]; ++at) writeText(fd, lines[at]);
    writeBytes(fd, bytes, sizeof bytes);
    writeText(fd, "KIBRANDO: a line it never finishes");
}

#ifdef _WIN32
static void scribble(void) {
    for (int fd = 3; fd <= CARELESS_LOW_TOP; ++fd) scribbleOn(fd);
    /* The C runtime's own limit of descriptors. */
    const int limit = _getmaxstdio();
    for (int fd = limit - CARELESS_UNDER_LIMIT; fd < limit; ++fd) {
        if (fd > CARELESS_LOW_TOP) scribbleOn(fd);
    }
}
#else
static void scribble(void) {
    /* A write to a pipe whose reader is gone would end the process; this library means only to
     * log, and the signal would be its end, not its carelessness. */
    struct sigaction ignore, previous;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    for (int fd = 3; fd <= CARELESS_LOW_TOP; ++fd) scribbleOn(fd);
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur > CARELESS_LOW_TOP + CARELESS_UNDER_LIMIT) {
        for (rlim_t fd = limit.rlim_cur - CARELESS_UNDER_LIMIT; fd < limit.rlim_cur; ++fd)
            scribbleOn((int)fd);
    }
    sigaction(SIGPIPE, &previous, NULL);
}
#endif

__attribute__((constructor)) static void scribbleWhileLoading(void) {
    scribble();
}

EXPORT int32_t FAULT_CALL CharAlocc(int32_t size) {
    scribble();
    return carelessTwinCharAlocc(size);
}

EXPORT uint8_t FAULT_CALL GetData(int32_t index) {
    if (lastIndex >= 0 && index == lastIndex) scribble();
    return carelessTwinGetData(index);
}
