// SPDX-License-Identifier: MIT
// Leaks that LeakSanitizer finds in other libraries, not in ours. Linked into the program only
// in a sanitizer build.
extern "C" const char* __lsan_default_suppressions() {
    // Qt's accessibility bridge asks libdbus for a bus; where none is running, libdbus keeps the
    // buffer of the failed attempt for good.
    return "leak:libdbus-1.so\n";
}
