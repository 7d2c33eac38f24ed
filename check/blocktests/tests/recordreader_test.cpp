// SPDX-License-Identifier: MIT
// The parent's end of a child's channel: a line is the runner's record only when it carries this
// child's key, reads as a record, and comes where the runner would write it. Everything else a
// library could put on the channel (an unkeyed or wrongly keyed line, a record out of its place,
// anything after the end) is foreign, and an empty line is nothing.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "check/blocktests/testrecords.h"
#include "testing/support/rowname.h"

namespace {

using check::BlockFailure;
using check::BlockTest;
using check::TestResult;
namespace records = check::records;
using Line = records::Reader::Line;

// The key is 24 characters, so sizeof kKey is 25, which is one more than the key. A keyed line is
// the key, one space, then the record, so skipping sizeof kKey characters drops the key and that
// space together.
constexpr char kKey[] = "0123456789abcdef01234567";

// One line as it reaches the reader, without its line feed, and what the reader must make of it.
struct Step {
    // The text handed to take, with no line feed; an empty string stands for an empty line.
    std::string line;
    // The kind take must return for this line, given every step before it in the same row.
    Line expected;
};

// The runner's line for a record, as the reader is handed it.
std::string keyed(const records::Record& record, const std::string& key = kKey) {
    // The keyed encoding starts and ends with a line feed, so for a line "\nK r\n" of size n,
    // substr(1, n - 2) keeps just "K r".
    std::string line = records::encode(record, key);
    // The encoded line opens and closes with a line feed; the reader is handed what is between.
    return line.substr(1, line.size() - 2);
}

// The record's line as a runner writes it when it was given no key.
std::string unkeyed(const records::Record& record) {
    // With no key, the encoding has only a trailing line feed, and pop_back removes it.
    std::string line = records::encode(record);
    line.pop_back();
    return line;
}

// A line the reader must take as a record: the right key and a well-formed record, in whatever row
// position the test places it.
Step runner(const records::Record& record) {
    return {keyed(record), Line::Record};
}

// Any raw text the reader must reject as foreign, whether or not it parses.
Step foreign(std::string line) {
    return {std::move(line), Line::Foreign};
}

// A correctly keyed, well-formed line that is still foreign, because the row places it where the
// runner would not write it.
Step foreign(const records::Record& record) {
    return foreign(keyed(record));
}

// Run 1 is the default, so one-repeat rows never name a run.
records::Started started(BlockTest test, int32_t run = 1) {
    return {test, run};
}

records::Reserved reserved(BlockTest test, int32_t run = 1) {
    return {test, run};
}

// Only the outcome varies between rows. The count of indices is fixed, so rows with the same test
// and run give the same line.
records::Result result(BlockTest test, int32_t run = 1,
                       TestResult::Outcome outcome = TestResult::Outcome::Completed) {
    TestResult counts;
    counts.outcome = outcome;
    counts.indices = 5000000;
    return records::resultRecord(test, run, counts);
}

// A fixed byte mismatch: index 7, 1 written, 2 read. Which record this is matters to the reader
// only through its test and run.
records::Failure failure(BlockTest test, int32_t run = 1) {
    BlockFailure found;
    found.kind = BlockFailure::Kind::ByteDiffers;
    found.index = 7;
    found.written = 1;
    found.read = 2;
    return {test, run, found};
}

// The numbers after the test are the same in every row; only the test changes.
records::Aliases aliases(BlockTest test) {
    return {test, 1, 3, 0, 256};
}

records::Unusable unusable() {
    return {records::Unusable::Kind::EntryNotFound, "libKIBRANDO.so", "Free", "undefined"};
}

records::Crashed crashed() {
    return {0xC0000005U, "LetData", 1000};
}

// A whole run's records: its start, the reservation, one failure and the result.
std::vector<Step> wholeTest(BlockTest test, int32_t run = 1) {
    // One run in the order the reader accepts: start, one reservation, a failure, then the result
    // closes the run.
    return {runner(started(test, run)), runner(reserved(test, run)), runner(failure(test, run)),
            runner(result(test, run))};
}

// Concatenates the parts in the order given, so a row can build its lines from whole runs plus
// single steps.
std::vector<Step> joined(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// One table row: the tests and repeat count given to the reader, and the lines fed to it in order.
struct ReaderCase {
    const char* name;
    std::vector<BlockTest> tests;
    int32_t repeat;
    std::vector<Step> steps;
};

// gtest prints a failing parameter through PrintTo, so a failure names the row rather than dumping
// its bytes.
void PrintTo(const ReaderCase& row, std::ostream* out) {
    *out << row.name;
}

class ReaderTakes : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTakes, OnlyTheRunnersRecordsInTheirPlace) {
    const ReaderCase& row = GetParam();
    // One reader serves the whole row, so each step's expected kind depends on what the reader
    // already took. For example, a result after the run's start is Record, while the same result
    // before that start is Foreign.
    records::Reader reader(kKey, row.tests, row.repeat);
    for (size_t i = 0; i < row.steps.size(); ++i) {
        const Step& step = row.steps[i];
        std::optional<records::Record> record;
        // take returns the line's kind and fills record only for a line it takes.
        const Line taken = reader.take(step.line, record);
        EXPECT_EQ(taken, step.expected) << "line " << i << ": " << step.line;
        // A record is handed on exactly when the line is one, and it is the line's record.
        EXPECT_EQ(record.has_value(), taken == Line::Record) << "line " << i;
        // Here both hold, since the expectation above tied them together; checking both keeps the
        // substr below off lines the reader refused.
        if (record && taken == Line::Record) {
            // Drops the 24-character key and the space after it, which leaves the runner's line
            // without its key.
            const std::string withoutKey = step.line.substr(sizeof kKey);
            // The record handed on must equal decoding the line's own record text, so take cannot
            // return some other record.
            EXPECT_EQ(records::decode(withoutKey), record) << "line " << i;
        }
    }
}

using enum BlockTest;

// Each row's name becomes its test name through RowName, so rows are told apart in the output by
// their name strings.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReaderTakes,
    ::testing::Values(
        ReaderCase{"every test in order, then done",
                   {Run, Retention},
                   1,
                   joined({wholeTest(Run), wholeTest(Retention), {runner(records::Done{})}})},
        ReaderCase{"each repeat in its turn",
                   {Run},
                   2,
                   joined({wholeTest(Run, 1), wholeTest(Run, 2), {runner(records::Done{})}})},
        ReaderCase{
            "an empty line is nothing, and changes nothing",
            {Run},
            1,
            {{"", Line::Nothing}, runner(started(Run)), {"", Line::Nothing}, runner(result(Run))}},
        ReaderCase{"a record without the key, or with another, is the library's",
                   {Run},
                   1,
                   {foreign(unkeyed(started(Run))),
                    foreign(keyed(started(Run), "ffffffffffffffffffffffff")),
                    foreign(std::string(kKey) + "started run 1"),
                    foreign(std::string(" ") + keyed(started(Run))), runner(started(Run))}},
        ReaderCase{
            "the key before what is no whole record is the library's",
            {Run},
            1,
            {foreign(std::string(kKey) + " started run"),
             foreign(std::string(kKey) + " started run 1 1"), foreign(std::string(kKey) + " "),
             foreign(std::string(kKey)), runner(started(Run))}},
        ReaderCase{"a test's records before its start",
                   {Run},
                   1,
                   {foreign(reserved(Run)), foreign(failure(Run)), foreign(result(Run)),
                    runner(started(Run))}},
        ReaderCase{"the tests out of the order given",
                   {Run, Retention},
                   1,
                   {foreign(started(Retention)), runner(started(Run)), foreign(started(Retention)),
                    runner(result(Run)), foreign(started(Run)), runner(started(Retention))}},
        ReaderCase{"a record of another test or run than the one open",
                   {Run},
                   2,
                   {runner(started(Run, 1)), foreign(failure(Run, 2)),
                    foreign(failure(Retention, 1)), foreign(result(Run, 2)), runner(result(Run, 1)),
                    foreign(started(Run, 1)), runner(started(Run, 2))}},
        ReaderCase{"one reservation a test, and nothing of it after its result",
                   {Run},
                   1,
                   {runner(started(Run)), runner(reserved(Run)), foreign(reserved(Run)),
                    runner(result(Run)), foreign(failure(Run)), foreign(result(Run))}},
        ReaderCase{"aliases once, and only for the address test",
                   {Run, Address},
                   1,
                   joined({{runner(started(Run)), foreign(aliases(Run)), runner(result(Run)),
                            runner(started(Address)), runner(aliases(Address)),
                            foreign(aliases(Address)), runner(result(Address))}})},
        ReaderCase{"no more tests than were asked for",
                   {Run},
                   1,
                   joined({wholeTest(Run), {foreign(started(Run, 2)), foreign(started(Run, 1))}})},
        ReaderCase{"done only when every test has its result",
                   {Run, Retention},
                   1,
                   {foreign(records::Done{}), runner(started(Run)), foreign(records::Done{}),
                    runner(result(Run)), foreign(records::Done{}), runner(started(Retention)),
                    runner(result(Retention)), runner(records::Done{})}},
        ReaderCase{"nothing after done",
                   {Run},
                   1,
                   joined({wholeTest(Run),
                           {runner(records::Done{}), foreign(records::Done{}), foreign(crashed()),
                            foreign(unusable())}})},
        ReaderCase{"the entries only before the first test",
                   {Run},
                   1,
                   {runner(records::Entries{}), runner(started(Run)), foreign(records::Entries{})}},
        ReaderCase{"no test after a block that was not reserved",
                   {Run, Retention},
                   1,
                   {runner(started(Run)), runner(result(Run, 1, TestResult::Outcome::NotReserved)),
                    foreign(started(Retention)), runner(records::Done{})}},
        ReaderCase{"no test after an unusable library, and no second verdict",
                   {Run},
                   1,
                   {runner(unusable()), foreign(started(Run)), foreign(unusable()),
                    runner(records::Done{})}},
        ReaderCase{"a crash ends the channel, even in the middle of a test",
                   {Run, Retention},
                   1,
                   {runner(started(Run)), runner(reserved(Run)), runner(crashed()),
                    foreign(result(Run)), foreign(records::Done{})}}),
    harnox::testing::RowName());

}  // namespace
