// SPDX-License-Identifier: MIT
#include "check/console/testtexts.h"

#include <initializer_list>

#include "bench/benchmarkrun.h"
#include "check/console/output.h"
#include "texts/fill.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace check {

namespace {

std::string filled(std::string_view text, std::initializer_list<std::string_view> values) {
    return texts::filled(text, values);
}

std::string number(int64_t value) {
    return std::to_string(value);
}

}  // namespace

// Each test maps to its own text.
std::string testTitle(BlockTest test) {
    switch (test) {
        case BlockTest::Run:
            return std::string(texts::kTestRun);
        case BlockTest::Retention:
            return std::string(texts::kTestRetention);
        case BlockTest::Address:
            return std::string(texts::kTestAddress);
        case BlockTest::Shuffled:
            return std::string(texts::kTestShuffled);
        case BlockTest::Guard:
            return std::string(texts::kTestGuard);
        case BlockTest::Free:
            return std::string(texts::kTestFree);
    }
    // Reached only for a value outside the enumerators, which gets an empty title.
    return {};
}

// The written and read bytes form one fragment that every form of the message ends with.
std::string testFailureText(BlockTest test, const BlockFailure& failure) {
    const std::string bytes =
        filled(texts::kFailureBytes, {number(failure.written), number(failure.read)});
    if (test == BlockTest::Address) {
        // When aliasOf holds a value, its number follows the failing index in the alias text.
        // Otherwise the address test uses the foreign text, which has no second index.
        if (failure.aliasOf) {
            return filled(texts::kAddressAlias, {testTitle(test), number(failure.index),
                                                 number(*failure.aliasOf), bytes});
        }
        return filled(texts::kAddressForeign, {testTitle(test), number(failure.index), bytes});
    }
    // Tests other than the address test say only whether the store was refused or the byte read
    // back differed.
    const std::string_view what =
        failure.kind == BlockFailure::Kind::StoreRefused ? texts::kStoreRefused : texts::kMismatch;
    return filled(texts::kTestFailure, {testTitle(test), what, number(failure.index), bytes});
}

std::string withReason(std::string_view headline, std::string_view reason) {
    // Goes through UTF-16 so that the console text is built by the same BenchmarkRun::withReason
    // as the run's own.
    return texts::utf8FromUtf16(
        bench::BenchmarkRun::withReason(texts::fromUtf8(headline), texts::fromUtf8(reason)));
}

std::string unknownConventionText(const records::Unusable& unusable) {
    // Only the file and the entry go through lineShown, so a line feed in either is escaped and
    // stays on the headline. The reason is passed with shownUtf8 alone.
    return withReason(
        filled(texts::kUnknownConvention, {lineShown(texts::shownUtf8(unusable.file)),
                                           lineShown(texts::shownUtf8(unusable.entry))}),
        texts::shownUtf8(unusable.reason));
}

}  // namespace check
