// SPDX-License-Identifier: MIT
// The pseudo-terminal helpers: a program started on a terminal finds one and is read whole, and
// the screen model applies what a program that redraws a line writes.
#include <gtest/gtest.h>

#include <unistd.h>
#include <string>
#include <vector>

#include "testing/support/rowname.h"
#include "testing/support/terminalrun.h"

namespace {

// Sets only the time limit, for the run that must be ended when its time is up.
harnox::testing::ProgramOptions timeoutOf(int milliseconds) {
    harnox::testing::ProgramOptions options;
    options.timeoutMilliseconds = milliseconds;
    return options;
}

using harnox::testing::screenLines;

// One row of the screen table. RowName turns name into the test's name, written is the bytes given
// to screenLines, and lines is what must come out.
struct ScreenCase {
    const char* name;
    std::string written;
    std::vector<std::string> lines;
};

class Screen : public testing::TestWithParam<ScreenCase> {};

TEST_P(Screen, ShowsTheLinesAsATerminalLeavesThem) {
    EXPECT_EQ(screenLines(GetParam().written), GetParam().lines);
}

// In "[##  ]\r[###", the carriage return takes the column back to 0, and "[###" overwrites four of
// the six columns, leaving "[### ]". In "ab\ncd", the line feed moves down a line and keeps the
// column, so "cd" starts at column 2 after two spaces. In the erase row, the line is cleared
// before "xy" is written; "z" then goes to column 0, and erasing from column 1 leaves just "z".
INSTANTIATE_TEST_SUITE_P(
    Table, Screen,
    testing::Values(
        ScreenCase{"plain lines", "one\r\ntwo\r\n", {"one", "two", ""}},
        ScreenCase{"a carriage return overwrites from the start", "[##  ]\r[###", {"[### ]"}},
        ScreenCase{
            "text after a bar stays on its line", "\r[#]  5%text\r[##] 10%", {"[##] 10%ext"}},
        ScreenCase{"a line feed keeps its column", "ab\ncd", {"ab", "  cd"}},
        ScreenCase{"erase to the end of the line", "abcdef\r\x1b[Kxy\rz\x1b[K", {"z"}},
        ScreenCase{"a character in several bytes takes one column", "ライブ\rx", {"xイブ"}}),
    harnox::testing::RowName());

// Each test -t checks that one descriptor is a terminal, so the line is written only when all
// three are. Exit 3 shows that the status comes through.
TEST(RunOnTerminal, GivesTheProgramATerminalAndReadsAllItWrote) {
    const auto run = harnox::testing::runOnTerminal(
        "/bin/sh", {"-c", "test -t 0 && test -t 1 && test -t 2 && echo on a terminal; exit 3"});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 3);
    // The terminal turns each line feed into a carriage return and a line feed.
    EXPECT_EQ(run.shown, "on a terminal\r\n");
}

// sleep 30 runs past the 300 milliseconds, but the line written before it must still be read
// whole.
TEST(RunOnTerminal, EndsAProgramPastItsTime) {
    const auto run =
        harnox::testing::runOnTerminal("/bin/sh", {"-c", "echo started; sleep 30"}, timeoutOf(300));
    EXPECT_TRUE(run.timedOut);
    EXPECT_EQ(run.exitStatus, -1);
    EXPECT_EQ(run.shown, "started\r\n");
}

TEST(PseudoTerminal, IsATerminalAndPassesOnWhatIsWritten) {
    harnox::testing::PseudoTerminal terminal;
    // ASSERT rather than EXPECT, since without a terminal the calls below would be handed a null
    // stream.
    ASSERT_TRUE(terminal.opened());
    EXPECT_EQ(isatty(fileno(terminal.stream())), 1);
    std::fputs("a\nb\r", terminal.stream());
    // The constructor puts the terminal in raw mode, so the line feed comes back as written,
    // unlike the CR LF that runOnTerminal receives. The second call shows that text already read
    // is not given again.
    EXPECT_EQ(terminal.written(), "a\nb\r") << "as written, line feeds and all";
    EXPECT_EQ(terminal.written(), "");
}

}  // namespace
