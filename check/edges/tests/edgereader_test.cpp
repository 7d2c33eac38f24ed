// SPDX-License-Identifier: MIT
// The probe's end of an edge case's channel: the case program's pieces put back together as it
// wrote them, and every other line counted as the library's, never spliced into a result.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "check/child/channelkey.h"
#include "check/edges/edgecases.h"
#include "testing/support/rowname.h"

namespace {

// Every piece the reader should take carries this key; the row with a different key of the same
// length shows that a match depends on the key itself.
constexpr char kKey[] = "fedcba9876543210fedcba98";

// A piece as the case program writes it: on a line of its own after the key.
std::string program(const std::string& piece) {
    return check::keyedLine(kKey, piece);
}

std::string done() {
    return program(check::kEdgeDone);
}

// results is what the reader should have put together, libraryLines how many lines it should have
// counted as the library's, and done whether its last take reported the end.
struct EdgeReaderCase {
    const char* name;
    std::string channel;  // everything that came on the channel, as it came
    std::string results;
    int64_t libraryLines;
    bool done;
};

// Lets a failure name its row instead of printing the row's bytes.
void PrintTo(const EdgeReaderCase& row, std::ostream* out) {
    *out << row.name;
}

class EdgeReaderTakes : public ::testing::TestWithParam<EdgeReaderCase> {};

TEST_P(EdgeReaderTakes, TheProgramsPiecesAndCountsTheRest) {
    const EdgeReaderCase& row = GetParam();
    check::EdgeReader reader(kKey);
    bool done = false;
    std::string_view rest = row.channel;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        // A line keeps its '\n'. A last fragment with none, such as a call that never got its
        // answer, is passed as it is.
        const size_t length = end == std::string_view::npos ? rest.size() : end + 1;
        // Once take has reported the end, no row has anything more to feed; a line after it would
        // mean the end came too soon.
        EXPECT_FALSE(done) << "a line came after the program's last";
        done = reader.take(rest.substr(0, length));
        rest.remove_prefix(length);
    }
    EXPECT_EQ(reader.results(), row.results);
    EXPECT_EQ(reader.libraryLines(), row.libraryLines);
    EXPECT_EQ(done, row.done);
}

// In the out-of-order row, " = 3" has no call before it (one library line). "LetData(0, 1)" opens
// a call. "GetData(0)" comes while that call waits for its answer (two). The first " = 0" answers
// LetData, and the second has no call (three). That leaves "LetData(0, 1) = 0\n!done\n". In the
// last row, "!entry Free" ends the case, so the done after it counts as a library line and take
// reports no end.
INSTANTIATE_TEST_SUITE_P(
    Channels, EdgeReaderTakes,
    ::testing::Values(
        EdgeReaderCase{"each call with its answer, then done",
                       program("CharAlocc(1000)") + program(" = 1") + program("LetData(0, 1)") +
                           program(" = 0") + done(),
                       "CharAlocc(1000) = 1\nLetData(0, 1) = 0\n!done\n", 0, true},
        EdgeReaderCase{"a call with no answer is the one the program ended in",
                       program("GetData(-1)"), "GetData(-1)", 0, false},
        EdgeReaderCase{
            "the library's lines between a call and its answer stay out of it",
            program("GetData(5)") + "hello from the library\n" + program(" = 7") + done(),
            "GetData(5) = 7\n!done\n", 1, true},
        EdgeReaderCase{"an unfinished line of the library's is ended before the program's",
                       "half a line" + program("Free()") + program(" = 0") + done(),
                       "Free() = 0\n!done\n", 1, true},
        EdgeReaderCase{
            "lines that look like the program's without its key are the library's",
            std::string("CharAlocc(1000)\n = 1\n!done\n") + program("Free()") + program(" = 0"),
            "Free() = 0\n", 3, false},
        EdgeReaderCase{"another key is not the program's",
                       check::keyedLine("000000000000000000000000", " = 99") +
                           check::keyedLine("000000000000000000000000", check::kEdgeDone) +
                           program("GetData(0)"),
                       "GetData(0)", 2, false},
        EdgeReaderCase{"pieces out of their order are the library's",
                       program(" = 3") + program("LetData(0, 1)") + program("GetData(0)") +
                           program(" = 0") + program(" = 0") + done(),
                       "LetData(0, 1) = 0\n!done\n", 3, true},
        EdgeReaderCase{"a keyed piece that is no call is the library's",
                       program("system(\"rm\")") + program("LetData(0, 1") + program("Free()") +
                           program(" = 0") + done(),
                       "Free() = 0\n!done\n", 2, true},
        EdgeReaderCase{"a mark ends the case, and nothing is taken after it",
                       program(std::string(check::kEdgeLoadFailed) + "no such file") +
                           program("CharAlocc(1000)") + program(" = 1"),
                       "!load no such file\n", 2, false},
        EdgeReaderCase{"a mark that is not done ends the case, and done after it is refused",
                       program(std::string(check::kEdgeEntryMissing) + "Free") + done(),
                       "!entry Free\n", 1, false}),
    harnox::testing::RowName());

}  // namespace
