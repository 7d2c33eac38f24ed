// SPDX-License-Identifier: MIT
#include "check/child/lineassembler.h"

#include <algorithm>

namespace check {

namespace {

// The length of text without a UTF-8 sequence that the cut left incomplete at its end.
size_t wholeCharacters(std::string_view text) {
    size_t end = text.size();
    // A sequence is at most four bytes: look back over at most three continuation bytes.
    size_t lead = end;
    while (lead > 0 && end - lead < 4 &&
           (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) {
        --lead;
    }
    if (lead == 0) return end;
    const auto first = static_cast<unsigned char>(text[lead - 1]);
    if (first < 0xC0) return end;  // no multi-byte sequence ends the text
    const size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
    return end - (lead - 1) >= length ? end : lead - 1;
}

}  // namespace

void LineAssembler::feed(std::string_view bytes, const Emit& emit) {
    while (!bytes.empty()) {
        if (passedOn_ >= totalLimit_) {
            totalOmitted_ += bytes.size();
            return;
        }
        const size_t newline = bytes.find('\n');
        const std::string_view part = bytes.substr(0, newline);
        const size_t room = lineLimit_ - std::min(lineLimit_, line_.size());
        line_.append(part.substr(0, room));
        lineOmitted_ += part.size() - std::min(room, part.size());
        if (newline == std::string_view::npos) return;
        endLine(emit);
        bytes.remove_prefix(newline + 1);
    }
}

void LineAssembler::finish(const Emit& emit) {
    if (!line_.empty() || lineOmitted_ > 0) endLine(emit);
    if (totalOmitted_ > 0) emit({{}, totalOmitted_});
    totalOmitted_ = 0;
}

void LineAssembler::endLine(const Emit& emit) {
    if (lineOmitted_ > 0) {
        const size_t kept = wholeCharacters(line_);
        lineOmitted_ += line_.size() - kept;
        line_.resize(kept);
    }
    emit({line_, lineOmitted_});
    passedOn_ += line_.size() + 1;
    line_.clear();
    lineOmitted_ = 0;
}

}  // namespace check
