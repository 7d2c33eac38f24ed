// SPDX-License-Identifier: MIT
// The JSON as harnox-check writes it: the numbers, the text and the order of the keys that
// scripts have read from the start.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "check/report/jsontext.h"

namespace {

struct NumberCase {
    const char* name;
    double value;
    const char* written;
};

class JsonNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(JsonNumber, IsWrittenInItsShortestForm) {
    // The double goes through an nlohmann::json value, and jsonText must give exactly the expected
    // text.
    EXPECT_EQ(check::jsonText(nlohmann::json(GetParam().value)), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Doubles, JsonNumber,
    testing::Values(
        NumberCase{"ZeroAsAnInteger", 0.0, "0"}, NumberCase{"WholeAsAnInteger", 2.0, "2"},
        NumberCase{"NegativeWhole", -3.0, "-3"},
        NumberCase{"WholeBelowTwoToThe53", 1e15, "1000000000000000"},
        NumberCase{"WholeBeyondTwoToThe53InExponentForm", 1e16, "1e+16"},
        // The shortest digits padded with zeros, not the double's exact value.
        NumberCase{"LongWholeBeyondTwoToThe53", 5.877197513718497e17, "587719751371849700"},
        NumberCase{"Fraction", 8.930756213848758, "8.930756213848758"},
        NumberCase{"SmallFraction", 0.04465379, "0.04465379"},
        NumberCase{"TieGoesToTheFixedForm", 0.001, "0.001"},
        NumberCase{"ExponentWhereShorter", 0.0001, "1e-04"},
        NumberCase{"TinyExponent", 1.5e-5, "1.5e-05"},
        NumberCase{"NotANumberIsNull", std::numeric_limits<double>::quiet_NaN(), "null"}),
    [](const testing::TestParamInfo<NumberCase>& info) { return info.param.name; });

TEST(JsonText, SortsKeysAndEscapesOnlyWhatJsonRequires) {
    const nlohmann::json value{
        {"tests", nlohmann::json::array({1, nullptr, true})},
        {"library", "ライブラリ/\x01\t\"\\.so"},
        {"LetData", "LetData@8"},
        {"count", int64_t{9007199254740993}},
    };
    EXPECT_EQ(check::jsonText(value),
              "{\"LetData\":\"LetData@8\",\"count\":9007199254740993,"
              "\"library\":\"ライブラリ/\\u0001\\t\\\"\\\\.so\",\"tests\":[1,null,true]}");
}

}  // namespace
