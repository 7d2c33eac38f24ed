/* SPDX-License-Identifier: MIT */
/* A block library that keeps every byte it is given but plays one trick on the process that
 * loads it, built once per trick: the tricks a library can play to break a checker's isolation
 * of it. Each trick is played once, at the call the build names. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

static unsigned char* block;
static int32_t lastIndex = -1;

#ifdef HOSTILE_READS_STDIN
/* Reads its process's standard input to the end, as a library asking a question would. */
static void trick(void) {
    char buffer[4096];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
}
#elif defined(HOSTILE_WRITES_LONG_LINE)
/* 600 MB on standard output with no newline, then on as if nothing happened. */
static void trick(void) {
    static char buffer[1 << 20];
    memset(buffer, 'x', sizeof buffer);
    for (int i = 0; i < 600; ++i) {
        if (write(STDOUT_FILENO, buffer, sizeof buffer) < 0) return;
    }
}
#elif defined(HOSTILE_FLOODS_AND_HANGS)
/* Writes lines for ever and never returns. */
static void trick(void) {
    static char buffer[1 << 16];
    memset(buffer, 'y', sizeof buffer);
    for (size_t i = 79; i < sizeof buffer; i += 80) buffer[i] = '\n';
    for (;;) {
        if (write(STDERR_FILENO, buffer, sizeof buffer) < 0) pause();
    }
}
#elif defined(HOSTILE_LEAVES_PROCESSES)
/* Starts a process in a session of its own, which starts another; both sleep on after the
 * library's process has ended. Each says its process ID in the file HOSTILE_PID_FILE names. */
static void sayPid(void) {
    const char* file = getenv("HOSTILE_PID_FILE");
    if (file == NULL) return;
    const int fd = open(file, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0) return;
    char line[32];
    const int length = snprintf(line, sizeof line, "%d\n", (int)getpid());
    if (length > 0 && write(fd, line, (size_t)length) < 0) {
    }
    close(fd);
}
static void trick(void) {
    if (fork() != 0) return;
    setsid();
    if (fork() != 0) {
        sayPid();
        for (;;) pause();
    }
    sayPid();
    for (;;) pause();
}
#elif defined(HOSTILE_STOPS_ITSELF)
static void trick(void) {
    raise(SIGSTOP);
}
#elif defined(HOSTILE_CLOSES_DESCRIPTORS)
/* Closes every descriptor from 3 up, as a library that tidies its process carelessly does. */
static void trick(void) {
    for (int fd = 3; fd < 1024; ++fd) close(fd);
}
#elif defined(HOSTILE_FORKS)
/* Forks, and both copies carry on with the caller's work. */
static void trick(void) {
    if (fork() < 0) return;
}
#else
#error "build with one HOSTILE_ trick"
#endif

#ifndef HOSTILE_TRICK_INDEX
/* In CharAlocc. */
#define HOSTILE_TRICK_INDEX -1
#endif

EXPORT int32_t CharAlocc(int32_t size) {
    free(block);
    block = NULL;
    lastIndex = -1;
    if (size <= 0) return 0;
    block = calloc((size_t)size + 1, 1);
    if (block == NULL) return 0;
    lastIndex = size;
    if (HOSTILE_TRICK_INDEX < 0) trick();
    return 1;
}

EXPORT int32_t LetData(int32_t index, int32_t value) {
    if (block == NULL || index < 0 || index > lastIndex) return -1;
    if (index == HOSTILE_TRICK_INDEX) trick();
    block[index] = (unsigned char)value;
    return 0;
}

EXPORT uint8_t GetData(int32_t index) {
    if (block == NULL || index < 0 || index > lastIndex) return 0;
    return block[index];
}

EXPORT int32_t Free(void) {
    free(block);
    block = NULL;
    lastIndex = -1;
    return 0;
}
