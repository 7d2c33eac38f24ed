// SPDX-License-Identifier: MIT
#include "check/console/consolewrite.h"

namespace check {

// A terminal here reads the bytes as UTF-8, as they are written.
ConsoleWrite writeToConsole(std::FILE*, std::string_view) {
    return ConsoleWrite::NotAConsole;
}

}  // namespace check
