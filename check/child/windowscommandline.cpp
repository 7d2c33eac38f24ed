// SPDX-License-Identifier: MIT
#include "check/child/windowscommandline.h"

namespace check {

std::string quotedWindowsArgument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (const char character : argument) {
        if (character == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are read as escapes: each is doubled, and the quote escaped.
        if (character == '"') backslashes = backslashes * 2 + 1;
        quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += character;
    }
    // And before the closing quote, so that it is not taken for an escaped one.
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::string windowsCommandLine(std::string_view program,
                               const std::vector<std::string>& arguments) {
    std::string line = quotedWindowsArgument(program);
    for (const std::string& argument : arguments) {
        line += ' ';
        line += quotedWindowsArgument(argument);
    }
    return line;
}

}  // namespace check
