// SPDX-License-Identifier: MIT
// Leaks that LeakSanitizer finds in other libraries, not in ours. Linked into the program only
// in a sanitizer build. Each is named by a library that none of our code calls into directly, so
// that a leak of ours still fails.

// Qt's libraries keep no frame pointer, so the fast unwinder stops at the first frame inside them
// and a leak made there shows no caller: neither which library asked for it nor whether our code
// did. Unwinding by the debug frames costs some time at each allocation, and shows the whole way.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_suppressions() {
    return
        // Qt's accessibility bridge asks libdbus for a bus; where none is running, libdbus keeps
        // the buffer of the failed attempt for good.
        "leak:libdbus-1.so\n"
        // Qt D-Bus's connection manager (for the accessibility bridge and the platform theme)
        // runs a thread of its own that Qt leaves running at exit, with what it allocated: the
        // thread's data in QtCore, the connections in QtDBus. Which of them are still held when
        // the process ends depends on how far the thread got, so the leak comes and goes.
        "leak:libQt6DBus.so\n";
}
