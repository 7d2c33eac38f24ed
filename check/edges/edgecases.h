// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/calltrace.h"

// The edge cases and the program that runs one of them. Free of Qt, so that electric-fence,
// preloaded into that program, guards the library's allocations without tripping over a
// toolkit's start-up.
namespace check {

// One call: CharAlocc(argument), LetData(argument, value), GetData(argument) or Free(). The
// argument is the size for CharAlocc and the index for the others.
struct EdgeCall {
    bench::Entry entry = bench::Entry::None;
    int32_t argument = 0;
    int32_t value = 0;
};

// A way of calling the library at the edge of what a run relies on: its name for scripts, its
// title for people (UTF-8), and its calls.
struct EdgeCase {
    const char* id;
    std::string_view title;
    std::vector<EdgeCall> calls;
};

// The size the cases reserve: small, so that a guard page per allocation costs little.
inline constexpr int32_t kEdgeSize = 1000;

const std::vector<EdgeCase>& edgeCases();
std::string callText(const EdgeCall& call);

// The case program's lines to the probe, both ends. The program writes each call before it is
// made ("LetData(0, 1)") and then its answer (" = 0") and a line feed, so that a call with no
// answer is the one it was in when it ended; besides its calls, a line that begins with a mark:
// the library could not be loaded, an entry is missing (each with what), or every call was made.
inline constexpr char kEdgeLoadFailed[] = "!load ";
inline constexpr char kEdgeEntryMissing[] = "!entry ";
inline constexpr char kEdgeDone[] = "!done";

// The writing end: makes one case's calls and writes each, before it is made and then with its
// answer, to the given descriptor. Returns the process's exit status.
int runEdgeCase(const char* id, const char* library, int resultFd);

// The reading end, for the probe: the program's lines as it wrote them, from whatever else is on
// the channel. Each piece the program writes (a call, its answer, a mark) comes on a line of its
// own, after the channel's key (check/child/channelkey.h), so that a library that writes to the
// channel's descriptor can neither splice its text into a call's nor pass a line for one; its
// lines are counted instead. The pieces are put back together as the program wrote them without
// a key: each call with its answer on a line, and each mark on one.
class EdgeReader {
public:
    explicit EdgeReader(std::string key) : key_(std::move(key)) {}
    // Takes a line, with its line feed; true when it was the program's last.
    bool take(std::string_view line);
    const std::string& results() const { return results_; }
    int64_t libraryLines() const { return libraryLines_; }

private:
    bool inOrder(std::string_view piece) const;

    std::string key_;
    std::string results_;
    bool callOpen_ = false;
    bool ended_ = false;
    int64_t libraryLines_ = 0;
};

// Whether a line, with its line feed, is the program's last.
bool isEdgeDone(std::string_view line);
// The calls as the program reported them, one after another, as it wrote them.
std::vector<std::string> edgeCallsOf(std::string_view results);
// What follows a mark on its line ("" when no line has the mark).
std::string edgeLineAfter(std::string_view results, std::string_view mark);

}  // namespace check
