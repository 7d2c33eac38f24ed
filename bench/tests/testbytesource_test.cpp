// SPDX-License-Identifier: MIT
#include "bench/testbytesource.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

using bench::TestByteSource;

namespace {

constexpr uint32_t kUniformValues = 1u << 24;

// Every uniform value the source can draw, k / 2^24, against the straightforward computation:
// the float times 255 in double precision, rounded to nearest with halves to even.
TEST(TestByte, MatchesDoublePrecisionRoundingHalfToEvenForEveryUniformValue) {
    uint32_t mismatches = 0;
    uint32_t halves = 0;
    for (uint32_t bits = 0; bits < kUniformValues; ++bits) {
        const float uniform = static_cast<float>(bits) * 0x1p-24f;
        const double product = static_cast<double>(uniform) * static_cast<double>(255.0f);
        const double reference = std::nearbyint(product);
        if (product - std::floor(product) == 0.5) ++halves;
        if (TestByteSource::byteFromBits24(bits) != reference) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GT(halves, 0u) << "the halves-to-even rule must have been exercised";
}

TEST(TestByte, ZeroAndMaximumComeUpHalfAsOftenAsTheOthers) {
    std::array<uint32_t, 256> counts{};
    for (uint32_t bits = 0; bits < kUniformValues; ++bits)
        ++counts[TestByteSource::byteFromBits24(bits)];
    const double inner = kUniformValues / 255.0;
    for (int value = 1; value < 255; ++value) EXPECT_NEAR(counts[value], inner, 1.0) << value;
    EXPECT_NEAR(counts[0], inner / 2, 1.0);
    EXPECT_NEAR(counts[255], inner / 2, 1.0);
}

TEST(TestByte, UniformValuesStayBelowOne) {
    TestByteSource source;
    float highest = 0.0f;
    for (int draw = 0; draw < 1000000; ++draw) highest = std::max(highest, source.nextUniform());
    EXPECT_LT(highest, 1.0f);
    EXPECT_GT(highest, 0.999f);
}

TEST(TestByte, DrawnBytesAreSpreadEvenly) {
    TestByteSource source;
    std::array<uint32_t, 256> counts{};
    const int draws = 255 * 20000;
    for (int draw = 0; draw < draws; ++draw) ++counts[source.nextByte()];
    // Each inner value is expected 20,000 times; 5% either way is far beyond chance.
    for (int value = 1; value < 255; ++value) EXPECT_NEAR(counts[value], 20000, 1000) << value;
    EXPECT_NEAR(counts[0], 10000, 500);
    EXPECT_NEAR(counts[255], 10000, 500);
}

// The first bytes, written out, so that a changed constant of the generator (its state, its
// multiplier, its increment, its output function or the seeding) shows: every other expected
// byte in the tests comes from the generator itself.
struct KnownAnswer {
    const char* name;
    std::optional<uint64_t> seed;
    std::array<int, 16> bytes;
};

void PrintTo(const KnownAnswer& answer, std::ostream* out) {
    *out << answer.name;
}

class TestByteKnownAnswer : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(TestByteKnownAnswer, FirstBytesAreTheKnownOnes) {
    TestByteSource source = GetParam().seed ? TestByteSource(*GetParam().seed) : TestByteSource();
    for (size_t draw = 0; draw < GetParam().bytes.size(); ++draw) {
        EXPECT_EQ(source.nextByte(), GetParam().bytes[draw]) << "draw " << draw;
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, TestByteKnownAnswer,
                         ::testing::Values(KnownAnswer{"Unseeded",
                                                       std::nullopt,
                                                       {21, 63, 191, 173, 104, 159, 58, 233, 105,
                                                        218, 227, 115, 126, 213, 11, 118}},
                                           KnownAnswer{"Seed42",
                                                       42,
                                                       {194, 107, 114, 68, 245, 104, 203, 213, 122,
                                                        254, 181, 103, 6, 248, 228, 15}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

class PairedBytesFrom : public ::testing::TestWithParam<std::optional<uint64_t>> {};

TEST_P(PairedBytesFrom, DrawTheSourcesOwnSequenceFromWhereItStands) {
    bench::TestByteSource source =
        GetParam() ? bench::TestByteSource(*GetParam()) : bench::TestByteSource();
    // Not from the start: a replay begins wherever the run before it began.
    for (int draw = 0; draw < 12345; ++draw) source.nextByte();
    bench::PairedByteSource paired(source);
    for (int pair = 0; pair < 100000; ++pair) {
        const auto [first, second] = paired.nextPair();
        ASSERT_EQ(first, source.nextByte()) << "pair " << pair;
        ASSERT_EQ(second, source.nextByte()) << "pair " << pair;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, PairedBytesFrom,
                         ::testing::Values(std::nullopt, std::optional<uint64_t>(0),
                                           std::optional<uint64_t>(7),
                                           std::optional<uint64_t>(UINT64_MAX)));
