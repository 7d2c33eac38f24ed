// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <string_view>

// Where text meets a terminal that does not read UTF-8. A Windows console shows a program's bytes
// in its code page, in which Japanese UTF-8 is garbage, but takes UTF-16 whole through
// WriteConsoleW; a file or a pipe gets the UTF-8 bytes, as on Linux, where every terminal reads
// UTF-8 and nothing is done here. One interface, a file for each system: consolewrite-posix.cpp,
// consolewrite-win32.cpp.
namespace check {

enum class ConsoleWrite {
    NotAConsole,  // nothing written: the stream takes the bytes as they are
    Written,
    Failed,  // the console took not all of it
};

// Writes the UTF-8 text to the stream's console as the console takes it.
ConsoleWrite writeToConsole(std::FILE* stream, std::string_view text);

}  // namespace check
