// SPDX-License-Identifier: MIT
#pragma once

// A block library that crashes during a run takes the window's process with it, as the one
// process it is; the window vanishes. So that the user learns where it happened, this installs
// handlers for the signals of a crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) that write one
// line to standard error: the signal, and the entry and the index that the run had called, read
// from the process's call trace, as harnox-check reports them. Then the signal takes its default
// course: the process ends as it would have. The handlers run on a stack of their own, so that
// a library that overflowed the stack is reported too. Call once, early in main.
void reportCrashesWithTheRunsPlace();
