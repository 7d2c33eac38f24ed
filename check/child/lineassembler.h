// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace check {

// A line as passed on: the bytes kept, without the newline, and how many were left out of it.
struct BoundedLine {
    std::string_view kept;
    uint64_t omittedBytes = 0;
};

// Turns a stream of bytes into whole lines, holding at most lineLimit bytes of any line and
// passing on at most totalLimit bytes in all, so that memory stays small whatever a child
// writes. The rest is counted: the bytes cut from a line with that line, and everything after
// the total in one last line of nothing but the count. A cut never splits a UTF-8 character.
class LineAssembler {
public:
    using Emit = std::function<void(const BoundedLine&)>;

    explicit LineAssembler(size_t lineLimit,
                           uint64_t totalLimit = std::numeric_limits<uint64_t>::max())
        : lineLimit_(lineLimit), totalLimit_(totalLimit) {}

    void feed(std::string_view bytes, const Emit& emit);
    // Passes on a last line that has no newline, and the count of what the total left out.
    void finish(const Emit& emit);

private:
    void endLine(const Emit& emit);

    const size_t lineLimit_;
    const uint64_t totalLimit_;
    std::string line_;
    uint64_t lineOmitted_ = 0;
    uint64_t passedOn_ = 0;
    uint64_t totalOmitted_ = 0;
};

}  // namespace check
