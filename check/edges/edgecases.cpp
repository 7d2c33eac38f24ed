// SPDX-License-Identifier: MIT
#include "check/edges/edgecases.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>

#include <cstring>
#include <limits>
#include "blocklib/binding.h"
#include "check/child/channelidentity.h"
#include "check/child/channelkey.h"
#include "check/child/writeall.h"
#include "texts/texts.h"

namespace check {

namespace {

using bench::Entry;

// One piece of what the program says: with a key, on a line of its own after it; without one
// (the program started by hand), as a plain line or the start of one.
void say(int fd, std::string_view key, const std::string& piece, bool endsLine = true) {
    if (!key.empty()) {
        writeAll(fd, keyedLine(key, piece));
    } else {
        writeAll(fd, endsLine ? piece + "\n" : piece);
    }
}

// The loader's reason on the one line a result takes: it quotes the file's name, which may hold a
// line feed, and the rest of a split line would be taken for a line the library wrote.
std::string oneLineReason(std::string_view reason) {
    std::string line;
    for (const char byte : reason) {
        if (byte == '\n') {
            line += "\\x0a";
        } else {
            line += byte;
        }
    }
    return line;
}

constexpr std::string_view kAnswerStart = " = ";
// A case program's whole say is a few hundred bytes; more on the channel is the library's.
constexpr size_t kResultsLimit = 64 * 1024;

std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    for (size_t end; (end = text.find('\n')) != std::string_view::npos;
         text.remove_prefix(end + 1)) {
        lines.push_back(text.substr(0, end));
    }
    lines.push_back(text);
    return lines;
}

}  // namespace

const std::vector<EdgeCase>& edgeCases() {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kSize = kEdgeSize;
    static const std::vector<EdgeCase> cases{
        {"letdata-before-charalocc", texts::kEdgeLetDataBeforeCharAlocc, {{Entry::LetData, 0, 1}}},
        {"getdata-before-charalocc", texts::kEdgeGetDataBeforeCharAlocc, {{Entry::GetData, 0}}},
        {"charalocc-0",
         "CharAlocc(0)",
         {{Entry::CharAlocc, 0}, {Entry::LetData, 0, 1}, {Entry::GetData, 0}}},
        {"charalocc-minus-1",
         "CharAlocc(-1)",
         {{Entry::CharAlocc, -1}, {Entry::LetData, 0, 1}, {Entry::GetData, 0}}},
        {"index-minus-1",
         texts::kEdgeIndexMinus1,
         {{Entry::CharAlocc, kSize}, {Entry::LetData, -1, 1}, {Entry::GetData, -1}}},
        // The top index is the block size itself: a library that holds only size bytes stores
        // and reads one byte past its block here.
        {"letdata-size",
         texts::kEdgeLetDataAtSize,
         {{Entry::CharAlocc, kSize}, {Entry::LetData, kSize, 1}}},
        {"getdata-size",
         texts::kEdgeGetDataAtSize,
         {{Entry::CharAlocc, kSize}, {Entry::GetData, kSize}}},
        {"index-size-plus-1",
         texts::kEdgeIndexSizePlus1,
         {{Entry::CharAlocc, kSize}, {Entry::LetData, kSize + 1, 1}, {Entry::GetData, kSize + 1}}},
        {"index-int32-max",
         texts::kEdgeIndexInt32Max,
         {{Entry::CharAlocc, kSize}, {Entry::LetData, kMax, 1}, {Entry::GetData, kMax}}},
        {"value-minus-1",
         texts::kEdgeValueMinus1,
         {{Entry::CharAlocc, kSize}, {Entry::LetData, 0, -1}, {Entry::GetData, 0}}},
        {"value-256",
         texts::kEdgeValue256,
         {{Entry::CharAlocc, kSize}, {Entry::LetData, 0, 256}, {Entry::GetData, 0}}},
        {"second-charalocc-old-top-index",
         texts::kEdgeOldTopIndex,
         {{Entry::CharAlocc, kSize},
          {Entry::CharAlocc, kSize / 2},
          {Entry::LetData, kSize, 1},
          {Entry::GetData, kSize}}},
        {"free-then-letdata",
         texts::kEdgeLetDataAfterFree,
         {{Entry::CharAlocc, kSize}, {Entry::Free}, {Entry::LetData, 0, 1}, {Entry::GetData, 0}}},
    };
    return cases;
}

std::string callText(const EdgeCall& edgeCall) {
    std::string text = std::string(bench::entryName(edgeCall.entry)) + "(";
    switch (edgeCall.entry) {
        case Entry::LetData:
            text += std::to_string(edgeCall.argument) + ", " + std::to_string(edgeCall.value);
            break;
        case Entry::CharAlocc:
        case Entry::GetData:
            text += std::to_string(edgeCall.argument);
            break;
        case Entry::Free:
        case Entry::None:
            break;
    }
    return text + ")";
}

int runEdgeCase(const char* id, const char* library, int resultFd) {
    const auto& cases = edgeCases();
    const auto edgeCase = std::find_if(cases.begin(), cases.end(), [id](const EdgeCase& candidate) {
        return std::strcmp(candidate.id, id) == 0;
    });
    if (edgeCase == cases.end()) return 64;
    const std::string key = channelKeyOfProcess();
    // Before the library is loaded, which may write to any small number as it loads.
    resultFd = moveOutOfReach(resultFd);
    // A bare name would send the loader down the library search path.
    const std::string file =
        std::strchr(library, '/') != nullptr ? library : std::string("./") + library;
    if (const std::string reason = blocklib::notARegularFileReason(file); !reason.empty()) {
        say(resultFd, key, std::string(kEdgeLoadFailed) + oneLineReason(reason));
        return 0;
    }
    const ChannelIdentity resultChannel(resultFd);
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        say(resultFd, key, std::string(kEdgeLoadFailed) + oneLineReason(dlerror()));
        return 0;
    }
    for (const auto& edgeCall : edgeCase->calls) {
        const char* name = bench::entryName(edgeCall.entry);
        if (blocklib::librarySymbol(handle, name) == nullptr) {
            say(resultFd, key, std::string(kEdgeEntryMissing) + name);
            return 0;
        }
        say(resultFd, key, callText(edgeCall), false);
        say(resultFd, key,
            std::string(kAnswerStart) +
                std::to_string(blocklib::callEntry(blocklib::entryPointsOf(handle), edgeCall.entry,
                                                   edgeCall.argument, edgeCall.value)));
    }
    // A library that closed the channel, or put another file at its number, has cut the case
    // off from the probe.
    if (!resultChannel.intact()) return kChannelLostStatus;
    say(resultFd, key, kEdgeDone);
    return 0;
}

bool EdgeReader::inOrder(std::string_view piece) const {
    if (ended_ || piece.empty()) return false;
    if (piece.starts_with(kAnswerStart)) return callOpen_;
    if (piece.starts_with('!')) return !callOpen_;
    // A call: an entry's name and its arguments in parentheses.
    constexpr Entry kEntries[] = {Entry::CharAlocc, Entry::LetData, Entry::GetData, Entry::Free};
    return !callOpen_ && piece.ends_with(')') &&
           std::any_of(std::begin(kEntries), std::end(kEntries), [piece](Entry entry) {
               return piece.starts_with(std::string(bench::entryName(entry)) + "(");
           });
}

bool EdgeReader::take(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    // An empty line ends whatever came before one of the program's.
    if (line.empty()) return false;
    const auto piece = withoutKey(key_, line);
    if (!piece || !inOrder(*piece) || results_.size() + piece->size() >= kResultsLimit) {
        ++libraryLines_;
        return false;
    }
    results_.append(*piece);
    if (piece->starts_with('!')) {
        results_ += '\n';
        ended_ = true;
        return isEdgeDone(std::string(*piece) + '\n');
    }
    callOpen_ = !piece->starts_with(kAnswerStart);
    if (!callOpen_) results_ += '\n';
    return false;
}

bool isEdgeDone(std::string_view line) {
    return line == std::string(kEdgeDone) + '\n';
}

std::vector<std::string> edgeCallsOf(std::string_view results) {
    std::vector<std::string> calls;
    for (const std::string_view line : linesOf(results)) {
        if (line.empty() || line.starts_with('!')) continue;
        calls.emplace_back(line);
    }
    return calls;
}

std::string edgeLineAfter(std::string_view results, std::string_view mark) {
    for (const std::string_view line : linesOf(results)) {
        if (line.starts_with(mark)) return std::string(line.substr(mark.size()));
    }
    return {};
}

}  // namespace check
