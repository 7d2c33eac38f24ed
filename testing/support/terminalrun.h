// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "testing/support/programrun.h"

// A pseudo-terminal for the tests of what a program shows on a terminal, where it behaves
// otherwise than into a pipe: the tests read the terminal's controlling end, which receives
// every byte the program wrote to its terminal, in the order written, standard output and
// standard error alike.
namespace harnox::testing {

// A pseudo-terminal pair: a stdio stream on the terminal's end, which isatty() takes for a
// terminal, and what was written to it, read from the controlling end.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool opened() const { return stream_ != nullptr; }
    // The terminal's end as a stream, for code that writes to a terminal.
    std::FILE* stream() const { return stream_; }
    // What was written to the terminal since the last call, read until nothing more comes for
    // quietMilliseconds: the terminal passes a write on to its controlling end a moment later.
    std::string written(int quietMilliseconds = 100);

private:
    int controller_ = -1;
    std::FILE* stream_ = nullptr;
};

// How a program started on a terminal of its own ended, as runProgram tells it, with what it
// wrote to the terminal (its standard input, output and error) as the terminal received it:
// the terminal's own settings apply, so each line feed arrives as a carriage return and a line
// feed.
struct TerminalRun {
    int exitStatus = -1;
    int signal = 0;
    bool timedOut = false;
    std::string shown;
};

// Runs the program (a path to it) in a session of its own on a new pseudo-terminal of 80
// columns and 24 lines, reading the terminal as it goes, so that a program that fills the
// terminal's buffer cannot stall. When it ends, what is still on its way is read, and any
// process it left in its session is ended.
TerminalRun runOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                          const ProgramOptions& options = {});

// The lines a terminal shows once it has applied what a program wrote to it, as far as a
// program that draws a progress bar on one line uses it: a carriage return takes the cursor to
// the start of its line, a line feed to the line below, and ESC [ K erases from the cursor to
// the end of the line. Every other code point is a character that takes one column.
std::vector<std::string> screenLines(const std::string& written);

}  // namespace harnox::testing
