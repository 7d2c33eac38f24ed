// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace bench {

// The run's source of test bytes: uniform single-precision values in [0, 1), each scaled by 255
// and rounded to the nearest byte, halves to even. It is never seeded, so every program start
// draws the same sequence, and it runs on from one run to the next.
class TestByteSource {
public:
    TestByteSource() = default;
    // Another sequence, picked by seed, for runs that must differ or be repeated at will.
    explicit TestByteSource(uint64_t seed) : state_(0) {
        nextBits24();
        state_ += seed;
        nextBits24();
    }

    // The next uniform value: 24 random bits over 2^24, so it is exact in a float and never 1.0.
    float nextUniform() { return static_cast<float>(nextBits24()) * 0x1p-24f; }

    uint8_t nextByte() { return byteFromBits24(nextBits24()); }

    // The byte for the uniform value bits / 2^24: (bits / 2^24) * 255 rounded to nearest, halves
    // to even. The product is computed exactly in integers, with no rounding-mode dependence,
    // and the carry of an added half rounds it, with no branch on random bits to mispredict.
    // Adding a half rounds halves up, which is rounding them to even here: since 255 is odd,
    // bits * 255 is a whole number and a half (a fraction of exactly 2^23) for one value of
    // bits alone, 2^23, where it is 127.5, and the even neighbour is 128.
    static uint8_t byteFromBits24(uint32_t bits) {
        const uint32_t scaled = bits * 255u;  // < 255 * 2^24: exact, and room for the carry
        return static_cast<uint8_t>((scaled + 0x800000u) >> 24);
    }

private:
    friend class PairedByteSource;

    // PCG-XSH-RR 64/32: small, fast and statistically sound.
    uint32_t nextBits24() {
        const uint64_t old = state_;
        state_ = old * kMultiplier + kIncrement;
        return bits24Of(old);
    }
    // The 24 bits a draw gives from the state it starts in.
    static uint32_t bits24Of(uint64_t state) {
        const auto xorShifted = static_cast<uint32_t>(((state >> 18u) ^ state) >> 27u);
        const auto rotation = static_cast<uint32_t>(state >> 59u);
        const uint32_t bits = (xorShifted >> rotation) | (xorShifted << ((32u - rotation) & 31u));
        return bits >> 8;
    }

    static constexpr uint64_t kMultiplier = 6364136223846793005ull;
    static constexpr uint64_t kIncrement = 1442695040888963407ull;
    uint64_t state_ = 0x853c49e6748fea9bull;
};

// The same bytes as a TestByteSource from where it stands, two at a time, for a loop that draws
// them again to compare: the draws at even and at odd positions each come from a recurrence of
// their own that takes two steps at once, so that neither waits for the other's multiplication,
// and the bytes come at nearly twice the speed.
class PairedByteSource {
public:
    explicit PairedByteSource(const TestByteSource& source)
        : even_(source.state_),
          odd_(source.state_ * TestByteSource::kMultiplier + TestByteSource::kIncrement) {}

    struct Pair {
        uint8_t first;
        uint8_t second;
    };
    Pair nextPair() {
        const uint64_t even = even_;
        const uint64_t odd = odd_;
        even_ = even * kTwoStepMultiplier + kTwoStepIncrement;
        odd_ = odd * kTwoStepMultiplier + kTwoStepIncrement;
        return {TestByteSource::byteFromBits24(TestByteSource::bits24Of(even)),
                TestByteSource::byteFromBits24(TestByteSource::bits24Of(odd))};
    }

private:
    // Two steps of s -> a s + c: s -> a^2 s + c (a + 1), modulo 2^64 as the one step is.
    static constexpr uint64_t kTwoStepMultiplier =
        TestByteSource::kMultiplier * TestByteSource::kMultiplier;
    static constexpr uint64_t kTwoStepIncrement =
        TestByteSource::kIncrement * (TestByteSource::kMultiplier + 1);
    uint64_t even_;
    uint64_t odd_;
};

}  // namespace bench
