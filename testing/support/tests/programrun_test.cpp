// SPDX-License-Identifier: MIT
#include "testing/support/programrun.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/support/temporaryfolder.h"

namespace {

using harnox::testing::ProgramOptions;
using harnox::testing::runProgram;

// Sets only the time limit, so every other option keeps the default that ProgramOptions gives it.
ProgramOptions timeout(int milliseconds) {
    ProgramOptions options;
    options.timeoutMilliseconds = milliseconds;
    return options;
}

// The test below expects the child to see exactly these NAME=VALUE strings as its environment:
// with {"ONLY=1"}, env prints that one line and nothing else.
ProgramOptions environment(std::vector<std::string> strings) {
    ProgramOptions options;
    options.environment = std::move(strings);
    return options;
}

// The shell writes "out" to standard output and "err" to standard error, then exits with 7. The
// run must keep the two streams apart and report 7 with no signal.
TEST(RunProgram, GivesTheExitStatusAndBothStreams) {
    const auto run = runProgram("/bin/sh", {"-c", "printf out; printf err >&2; exit 7"});
    EXPECT_EQ(run.exitStatus, 7);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.out, "out");
    EXPECT_EQ(run.err, "err");
}

// A child that fills the pipe of standard error while the test would be reading standard output
// must not stall: a megabyte on each, written one after the other, comes back whole.
TEST(RunProgram, ReadsBothStreamsSideBySide) {
    // First 1048576 zero bytes go to standard error, then as many to standard output. The
    // 20-second limit gives the two megabytes room, and it ends the test instead of hanging if
    // reading stalls.
    const auto run = runProgram(
        "/bin/sh", {"-c", "head -c 1048576 /dev/zero >&2; head -c 1048576 /dev/zero; exit 0"},
        timeout(20000));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.out.size(), 1048576u);
    EXPECT_EQ(run.err.size(), 1048576u);
}

TEST(RunProgram, ASignalGivesNoExitStatus) {
    // $$ is the shell's own process, so the shell ends by its own SIGTERM. exitStatus then keeps
    // its -1, and signal holds the number.
    const auto run = runProgram("/bin/sh", {"-c", "kill -TERM $$"});
    EXPECT_EQ(run.exitStatus, -1);
    EXPECT_EQ(run.signal, SIGTERM);
}

TEST(RunProgram, AChildPastItsTimeIsKilledAndReaped) {
    const auto started = std::chrono::steady_clock::now();
    // exec replaces the shell with sleep, so the child itself runs past the 300 milliseconds. The
    // line written before that must still come back.
    const auto run = runProgram("/bin/sh", {"-c", "echo before; exec sleep 30"}, timeout(300));
    // Ten seconds is well short of the 30 seconds of sleep, so this shows that the child was
    // killed rather than waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(run.timedOut);
    EXPECT_EQ(run.exitStatus, -1);
    EXPECT_EQ(run.signal, SIGKILL);
    EXPECT_EQ(run.out, "before\n");
}

// A child past its time is ended with what it started: a shell's own child does not run on.
TEST(RunProgram, AChildPastItsTimeIsEndedWithItsGroup) {
    // The shell starts sleep in the background, prints that process's number and waits for it, so
    // the sleep is the shell's own child.
    const auto run = runProgram("/bin/sh", {"-c", "sleep 30 & echo $!; wait"}, timeout(300));
    EXPECT_TRUE(run.timedOut);
    // run.out is the number followed by a line feed, and std::stoi stops at the line feed.
    const int started = std::stoi(run.out);
    ASSERT_GT(started, 0);
    // Killed, it is gone or a zombie waiting for its new parent to reap it.
    std::string state;
    // Up to 100 tries, 20 milliseconds apart, gives the kill about two seconds to take effect.
    for (int tries = 0; tries < 100; ++tries) {
        std::ifstream stat("/proc/" + std::to_string(started) + "/stat");
        std::string line;
        // When the stat file cannot be read, the process no longer exists, and the cleared state
        // counts as ended.
        if (!std::getline(stat, line)) {
            state.clear();
            break;
        }
        // The state letter follows ") " after the command name in parentheses. rfind takes the
        // last ')', since the name may hold one: "1234 (sleep) Z 1 ..." gives "Z".
        state = line.substr(line.rfind(')') + 2, 1);
        if (state == "Z") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(state.empty() || state == "Z") << "state " << state;
}

// A process the child left behind may hold the pipes open; the run ends with the child.
TEST(RunProgram, EndsWithTheChildThoughItsOwnChildHoldsThePipes) {
    const auto started = std::chrono::steady_clock::now();
    // The background sleep may still hold the pipes after the shell exits with 0, yet the run must
    // return within ten seconds.
    const auto run = runProgram("/bin/sh", {"-c", "sleep 30 & echo $!"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(run.exitStatus, 0);
    const int leftBehind = std::stoi(run.out);
    ASSERT_GT(leftBehind, 0);
    // The test ends the left-behind sleep itself. kill returning 0 shows that the sleep was still
    // running after the run had returned.
    EXPECT_EQ(kill(leftBehind, SIGKILL), 0);
}

TEST(RunProgram, GivesTheChildTheWholeEnvironmentAsked) {
    const auto run = runProgram("/usr/bin/env", {}, environment({"ONLY=1"}));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "ONLY=1\n");

    // The same name is set twice and another name is set and then removed. The test expects the
    // second value to be read, and the removed name to make the shell's ${...-unset} print
    // "unset".
    std::vector<std::string> changedEnvironment = harnox::testing::thisEnvironment();
    harnox::testing::setVariable(changedEnvironment, "HARNOX_RUN_TEST", "first");
    harnox::testing::setVariable(changedEnvironment, "HARNOX_RUN_TEST", "second");
    harnox::testing::setVariable(changedEnvironment, "HARNOX_RUN_GONE", "here");
    harnox::testing::removeVariable(changedEnvironment, "HARNOX_RUN_GONE");
    EXPECT_EQ(harnox::testing::variable(changedEnvironment, "HARNOX_RUN_TEST"), "second");
    const auto changed = runProgram(
        "/bin/sh", {"-c", "printf '%s,%s' \"$HARNOX_RUN_TEST\" \"${HARNOX_RUN_GONE-unset}\""},
        environment(changedEnvironment));
    EXPECT_EQ(changed.out, "second,unset");
}

TEST(RunProgram, StartsInTheWorkingFolderAsked) {
    harnox::testing::TemporaryFolder folder;
    ProgramOptions inFolder;
    // The temporary folder's path may pass through symbolic links, while pwd -P prints the
    // physical path, so the expected text is built from the canonical path.
    inFolder.workingFolder = folder.path().string();
    const auto run = runProgram("/bin/sh", {"-c", "pwd -P"}, inFolder);
    EXPECT_EQ(run.out, std::filesystem::canonical(folder.path()).string() + "\n");
}

TEST(RunProgram, AProgramThatCannotStartSaysWhy) {
    // Nothing exists at this path. The run must give no exit status and an error text that names
    // the path.
    const auto run = runProgram("/nonexistent/program", {});
    EXPECT_EQ(run.exitStatus, -1);
    EXPECT_NE(run.err.find("/nonexistent/program"), std::string::npos) << run.err;
}

}  // namespace
