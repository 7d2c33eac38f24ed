// SPDX-License-Identifier: MIT
// The records harnox-test-runner writes to the process that started it, both ways: each record
// is one line that reads back as the same record, some of them pinned to the byte; what is no
// record is refused; a last line cut short by the runner's end is left out.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "check/blocktests/testrecords.h"

namespace {

using check::BlockFailure;
using check::BlockTest;
namespace records = check::records;
using Convention = records::Entries::Convention;

// One record to round-trip, with an optional exact line for that record.
struct RecordCase {
    // Also the generated test name, so it must be a valid gtest name: letters, digits and
    // underscores.
    const char* name;
    records::Record record;
    // The line itself, where the row pins the format down to the byte; else only that the one
    // line it is read back as the same record.
    const char* line = nullptr;
};

void PrintTo(const RecordCase& row, std::ostream* out) {
    *out << row.name;
}

class RecordRoundTrip : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordRoundTrip, DecodesToWhatWasEncodedOnOneLine) {
    const records::Record& record = GetParam().record;
    // Encoded with no key, as a runner given none writes it.
    const std::string line = records::encode(record);
    // The line must be non-empty before back() is read.
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    // The first line feed is also the last character, so the line feed that ends it is its only
    // one. For "done\n", size 5, find gives 4. Rows whose text holds a line feed therefore check
    // that the feed is escaped.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    if (GetParam().line != nullptr) {
        // Pinned rows fix the wire form. The empty entry name appears as "-", a text's spaces as
        // %20, and a crash code in decimal: 0xC0000005 appears as 3221225477.
        EXPECT_EQ(line, std::string(GetParam().line) + "\n");
    }
    // Decodes the line without its line feed, as a reader gets it, and compares the result with
    // the original record.
    EXPECT_EQ(records::decode(std::string_view(line).substr(0, line.size() - 1)), record) << line;
}

// The case names serve directly as test names.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordRoundTrip,
    ::testing::Values(
        RecordCase{"started", records::Started{BlockTest::Shuffled, 3}},
        RecordCase{"reserved", records::Reserved{BlockTest::Guard, 2}},
        RecordCase{
            "store_refused",
            records::Failure{
                BlockTest::Run, 1, {BlockFailure::Kind::StoreRefused, 0, 255, 0, std::nullopt}}},
        RecordCase{
            "failure_naming_its_alias",
            records::Failure{
                BlockTest::Address, 2, {BlockFailure::Kind::ByteDiffers, 70000, 112, 17, 4464}}},
        RecordCase{
            "failure_at_the_largest_index",
            records::Failure{BlockTest::Retention,
                             1,
                             {BlockFailure::Kind::ByteDiffers, 2147483647, 1, 2, std::nullopt}}},
        RecordCase{"aliases_with_a_distance",
                   records::Aliases{BlockTest::Address, 1, 4934465, 12, 65536}},
        RecordCase{"aliases_none_named",
                   records::Aliases{BlockTest::Address, 1, 0, 5000000, std::nullopt}},
        RecordCase{"result", records::Result{{check::TestResult::Outcome::Completed, 7, 3, 4, 2,
                                              5000001, 17000000000},
                                             BlockTest::Guard,
                                             4}},
        RecordCase{"result_not_reserved",
                   records::Result{{check::TestResult::Outcome::NotReserved}, BlockTest::Run, 1}},
        RecordCase{"file_with_a_space_and_no_entry",
                   records::Unusable{records::Unusable::Kind::FileNotLoaded, "/a b/libKIBRANDO.so",
                                     "", "/a b/libKIBRANDO.so: cannot open shared object file"}},
        RecordCase{"texts_of_a_dash_a_percent_and_a_line_feed",
                   records::Unusable{records::Unusable::Kind::EntryNotFound, "-", "GetData",
                                     "100% gone\n"}},
        RecordCase{"bytes_that_are_not_utf8_and_utf8_that_is_not_ascii",
                   records::Unusable{records::Unusable::Kind::Exception, "\xff\xfe/\x01%41~-",
                                     "CharAlocc", "例外：no block"}},
        RecordCase{"memory_of_a_free_that_keeps_its_block",
                   records::Memory{
                       BlockTest::Free, 2,
                       check::MemoryFigures{true, 5000000, 5001216, 5001216, 5001216, 5001216, 2}},
                   "memory free 2 5000000 5001216 5001216 5001216 5001216 2"},
        // A process's memory may shrink across a step: the figures are signed.
        RecordCase{"memory_that_shrank",
                   records::Memory{BlockTest::Free, 1,
                                   check::MemoryFigures{true, 500, 135168, -4096, 0, -12, 2098}}},
        RecordCase{"memory_not_readable", records::Memory{BlockTest::Free, 1, {}},
                   "memory free 1 - - - - - -"},
        RecordCase{"done", records::Done{}, "done"},
        // What the runners of the other kinds add: the entries found and their convention, a
        // Windows runner's own report of a fault, and a convention that could not be told.
        RecordCase{
            "entries_of_a_64_bit_library",
            records::Entries{Convention::Platform, "CharAlocc", "LetData", "GetData", "Free"},
            "entries platform CharAlocc LetData GetData Free"},
        RecordCase{"entries_in_cdecl",
                   records::Entries{Convention::Cdecl, "CharAlocc", "LetData", "GetData", "Free"},
                   "entries cdecl CharAlocc LetData GetData Free"},
        RecordCase{"entries_decorated_for_stdcall",
                   records::Entries{Convention::Stdcall, "_CharAlocc@4", "LetData@8", "GetData@4",
                                    "Free@0"},
                   "entries stdcall _CharAlocc@4 LetData@8 GetData@4 Free@0"},
        RecordCase{"access_violation_in_letdata", records::Crashed{0xC0000005, "LetData", 123456},
                   "crashed 3221225477 LetData 123456"},
        RecordCase{"fault_before_any_entry", records::Crashed{0xC0000094, "", 0},
                   "crashed 3221225620 - 0"},
        RecordCase{"fault_at_a_negative_index", records::Crashed{0xC0000005, "GetData", -1},
                   "crashed 3221225477 GetData -1"},
        RecordCase{
            "convention_not_told",
            records::Unusable{records::Unusable::Kind::UnknownConvention, "Z:\\lib\\KIBRANDO.dll",
                              "GetData", "GetData(0) left 8 bytes"},
            "unusable convention Z:\\lib\\KIBRANDO.dll GetData GetData(0)%20left%208%20bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordDecoding, RefusesWhatIsNoRecord) {
    // Each line is off by one detail from a form that decodes: a trailing space, an extra or
    // missing field, a doubled space, an unknown kind or convention, or a bad escape ("%4 " and
    // "%zz"). Others are a hex crash code, a read byte of 256 where 255 reads back, a "-" among
    // memory numbers, a negative first memory figure, or a last memory figure of 2147483648, one
    // past the int32 maximum.
    for (const char* line : {"",
                             "done ",
                             "done extra",
                             "started",
                             "started run",
                             "started run x",
                             "started bogus 1",
                             "started run 1 2",
                             "reserved run",
                             "reserved run 1 2",
                             "failure run 1 lost 5 1 2 -",
                             "failure run 1 differs 5 1 256 -",
                             "result run 1 completed 1 2 3 4 5",
                             "aliases address 1 1 2",
                             "unusable file a b",
                             "unusable file a%4 b c",
                             "unusable file a%zz b c",
                             "started  run 1",
                             "hello",
                             "entries fastcall CharAlocc LetData GetData Free",
                             "entries cdecl CharAlocc LetData GetData",
                             "crashed C0000005 LetData 1",
                             "memory free 1 500 1 2 3 4",
                             "memory free 1 500 1 - 3 4 5",
                             "memory free 1 -5 1 2 3 4 5",
                             "memory free 1 500 1 2 3 4 2147483648"}) {
        // Refused means nullopt, not a partly filled record.
        EXPECT_EQ(records::decode(line), std::nullopt) << line;
    }
}

TEST(RecordDecoding, LeavesOutALastLineCutShort) {
    // Two whole lines followed by a third with no line feed, as when the runner ends mid-write.
    const std::string text = records::encode(records::Started{BlockTest::Run, 1}) +
                             records::encode(records::Done{}) + "result run 1 compl";
    // decodeAll keeps only lines ended by a line feed, so the cut-off "result run 1 compl" adds
    // nothing.
    EXPECT_EQ(records::decodeAll(text),
              (std::vector<records::Record>{records::Started{BlockTest::Run, 1}, records::Done{}}));
}

}  // namespace

namespace {

// The records of one test, as the runner sends them, each taken by a reader of a child that
// makes the tests given; the last taken line's kind.
records::Reader::Line takeAll(const std::vector<BlockTest>& tests,
                              const std::vector<records::Record>& sent) {
    // A single-repeat reader given no key. Each line below is encoded with no key, the same way.
    records::Reader reader("", tests, 1);
    // Nothing is the result when sent is empty.
    auto taken = records::Reader::Line::Nothing;
    for (const auto& record : sent) {
        std::optional<records::Record> read;
        const std::string line = records::encode(record);
        // Strips the final line feed, as the reader is fed lines without it.
        taken = reader.take(std::string_view(line).substr(0, line.size() - 1), read);
        // Stops at the first line not taken, so the result reports the first refusal and not a
        // later line's kind.
        if (taken != records::Reader::Line::Record) return taken;
    }
    // Reaching the end means every line was taken, so this is Record unless nothing was sent.
    return taken;
}

}  // namespace

// The free test's memory comes once, before its result, and from the free test alone: any other
// such line on the channel is the library's.
TEST(RecordReader, TakesTheFreeTestsMemoryOnceBeforeItsResult) {
    using Line = records::Reader::Line;
    const std::vector<BlockTest> tests{BlockTest::Run, BlockTest::Free};
    const records::Record runStarted = records::Started{BlockTest::Run, 1};
    // A default TestResult; only the test and run place a result.
    const records::Record runResult = records::Result{{}, BlockTest::Run, 1};
    const records::Record freeStarted = records::Started{BlockTest::Free, 1};
    // Default figures, the form that encodes as dashes, as in memory_not_readable above.
    const records::Record memory = records::Memory{BlockTest::Free, 1, {}};
    const records::Record freeResult = records::Result{{}, BlockTest::Free, 1};
    // Run done, free started, memory, free's result, then done: every line is taken.
    EXPECT_EQ(
        takeAll(tests, {runStarted, runResult, freeStarted, memory, freeResult, records::Done{}}),
        Line::Record);
    // A second memory line for the same run is foreign.
    EXPECT_EQ(takeAll(tests, {runStarted, runResult, freeStarted, memory, memory}), Line::Foreign);
    // The run test sends no memory, so its memory line is foreign.
    EXPECT_EQ(takeAll(tests, {runStarted, records::Memory{BlockTest::Run, 1, {}}}), Line::Foreign);
    // After the free test's result, its memory no longer fits and is foreign.
    EXPECT_EQ(takeAll(tests, {runStarted, runResult, freeStarted, freeResult, memory}),
              Line::Foreign);
}
