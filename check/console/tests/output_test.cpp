// SPDX-License-Identifier: MIT
// What a text report shows of a library's text: its controls written out, never obeyed.
#include <gtest/gtest.h>

#include <string>

#include "check/console/output.h"

namespace {

struct ShownCase {
    const char* name;
    std::string text;
    std::string shown;
};

class ControlsShown : public testing::TestWithParam<ShownCase> {};

TEST_P(ControlsShown, AsEscapes) {
    EXPECT_EQ(check::withControlsShown(GetParam().text), GetParam().shown);
    // Showing an escaped text again changes nothing.
    EXPECT_EQ(check::withControlsShown(GetParam().shown), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ControlsShown,
    testing::Values(ShownCase{"TabAndLineFeedStay", "a\tb\n", "a\tb\n"},
                    ShownCase{"EscapeAndCarriageReturn", "\x1b[2Jx\r", "\\x1b[2Jx\\x0d"},
                    ShownCase{"DeleteAndC1", "a\x7f\u0085b", "a\\x7f\\x85b"},
                    ShownCase{"BidirectionalOverrideAndIsolate", "\u202eabc\u2066",
                              "\\u202eabc\\u2066"},
                    ShownCase{"JapaneseStays", "ライブラリの出力：あ", "ライブラリの出力：あ"},
                    ShownCase{"ByteNotUtf8IsOneReplacement", "caf\xe9!", "caf\uFFFD!"}),
    [](const testing::TestParamInfo<ShownCase>& info) { return info.param.name; });

}  // namespace
