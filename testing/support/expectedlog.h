// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "texts/fill.h"
#include "texts/u16texts.h"
#include "texts/utf16.h"
#include "texts/utf8.h"

namespace harnox::testing {

// The logs as a run must write them: the lines' order, breaks and tabs are spelled out here, apart
// from the run's own code, and the texts come from the one table they are written in. They are
// UTF-16, as the run holds them; utf8() gives what harnox-check writes of them.
inline std::u16string startedAndFilling() {
    return std::u16string(u16texts::kStarted)
        .append(u"\r\n\r\n\t5000000")
        .append(u16texts::kReserved)
        .append(u"\r\n\r\n")
        .append(u16texts::kFilling)
        .append(u"\r\n\r\n\t");
}

// The log of a run in which every byte was stored and read back.
inline std::u16string healthyLog() {
    return startedAndFilling()
        .append(u16texts::kFilled)
        .append(u"\r\n\r\n")
        .append(u16texts::kDone);
}

// The log of a run that reserved the block and then met refused stores or differing bytes.
inline std::u16string failedLog(int64_t refusedStores, int64_t differingBytes) {
    return startedAndFilling()
        .append(texts::filled(u16texts::kFilledWithFailures,
                              {texts::decimal(refusedStores), texts::decimal(differingBytes)}))
        .append(u"\r\n\r\n")
        .append(u16texts::kDoneWithFailures);
}

// The log of a run whose block was not reserved.
inline std::u16string notReservedLog() {
    return std::u16string(u16texts::kStarted).append(u"\r\n\t").append(u16texts::kNotReserved);
}

// The window's caption at a percentage of the run.
inline std::u16string progressCaption(int percentage) {
    return std::u16string(u16texts::kProgressLead)
        .append(texts::decimal(percentage))
        .append(u16texts::kProgressTail);
}

// A box that names what went wrong on its first line and gives the reason on its second.
inline std::u16string boxWithReason(std::u16string_view headline, std::u16string_view reason) {
    return std::u16string(headline).append(u"\n").append(u16texts::kReason).append(reason);
}

// The text with each "\r\n" made "\n", as harnox-check writes a log's lines on a terminal.
inline std::u16string withPlainBreaks(std::u16string text) {
    for (std::size_t at = text.find(u"\r\n"); at != std::u16string::npos;
         at = text.find(u"\r\n", at))
        text.erase(at, 1);
    return text;
}

// The UTF-8 form of a UTF-16 text; an unpaired surrogate becomes U+FFFD.
inline std::string utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t point = text[i];
        const bool high = point >= 0xd800 && point <= 0xdbff;
        const bool low = point >= 0xdc00 && point <= 0xdfff;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff) {
            point = 0x10000 + ((point - 0xd800) << 10) + (text[++i] - 0xdc00);
        } else if (high || low) {
            point = U'\ufffd';
        }
        texts::appendUtf8(out, point);
    }
    return out;
}

}  // namespace harnox::testing
