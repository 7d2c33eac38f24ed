// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// What the case program writes besides its calls: the library could not be loaded, an entry
// is missing, and every call was made.
inline constexpr char kEdgeLoadFailed[] = "!load ";
inline constexpr char kEdgeEntryMissing[] = "!entry ";
inline constexpr char kEdgeDone[] = "!done";

// Makes one case's calls and writes each, before it is made and then with its answer, to the
// given descriptor. Returns the process's exit status.
int runEdgeCase(const char* id, const char* library, int resultFd);

}  // namespace check
