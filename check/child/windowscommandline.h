// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A Windows program is handed one command line, which its C runtime splits back into arguments
// by its own rules: a space ends an argument outside quotes, and backslashes count only before a
// quote. The line is made here, free of Windows, so that its quoting is tested on every system:
// an argument that comes back split or changed would hand the runner another library or test.
namespace check {

// The argument as the runtime reads it back whole: quoted where it is empty or holds a space, a
// tab or a quote, with each quote and the backslashes before it escaped.
std::string quotedWindowsArgument(std::string_view argument);

// The program (quoted alike, although its own rules are plainer: it never holds a quote) and
// each argument, separated by one space.
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace check
