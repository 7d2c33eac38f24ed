// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harnox::testing {

// How a program the test started ended: its exit status (-1 when a signal ended it, it did not end
// in time or it could not be started), the signal that ended it (0 if none), and its standard
// output and standard error as the bytes it wrote.
struct ProgramRun {
    int exitStatus = -1;
    int signal = 0;
    bool timedOut = false;
    std::string out;
    std::string err;
};

struct ProgramOptions {
    // The child's whole environment as KEY=VALUE strings; this process's when not given.
    std::optional<std::vector<std::string>> environment;
    // The folder the child starts in; this process's when empty.
    std::string workingFolder;
    // A child still running after this long is killed and reaped, and the run reports no status.
    int timeoutMilliseconds = 300000;
};

// Runs the program (found on this process's PATH, not the child's, when it names no folder), in
// a process group of its own, with its standard input on /dev/null,
// reading its standard output and standard error side by side, so that a child that fills one
// pipe while the test waits on the other cannot stall. Once the child has ended, whatever is
// still in the pipes is read and the run returns, even if a process the child left behind holds
// them open.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const ProgramOptions& options = {});

// This process's environment, as KEY=VALUE strings.
std::vector<std::string> thisEnvironment();

// The environment with name set to value, replacing what it held.
void setVariable(std::vector<std::string>& environment, std::string_view name,
                 std::string_view value);

// The environment without name.
void removeVariable(std::vector<std::string>& environment, std::string_view name);

// The value of name in the environment, or nothing when it is not there.
std::optional<std::string> variable(const std::vector<std::string>& environment,
                                    std::string_view name);

}  // namespace harnox::testing
