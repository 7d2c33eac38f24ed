// SPDX-License-Identifier: MIT
// The JUnit XML made from outcomes made up for it: which testcase each run and each end becomes,
// with which type and text; the counts of the document; and a document that XML 1.0 can read
// whatever bytes a library's name and reason hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "check/console/output.h"
#include "check/report/checkreport.h"
#include "check/report/junitreport.h"
#include "testing/support/rowname.h"
#include "testing/support/temporaryfolder.h"
#include "texts/fill.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace {

using check::JunitCase;
using Result = JunitCase::Result;

check::records::Result runOf(check::BlockTest test, int64_t failures, int64_t nanoseconds,
                             int32_t run = 1) {
    const bool isRun = test == check::BlockTest::Run;
    // For Run, the failures are also the refused count; for any other test that count is 0. Each
    // result covers 1000 indices.
    return {{check::TestResult::Outcome::Completed, failures, isRun ? failures : 0, 0, 0, 1000,
             nanoseconds},
            test,
            run};
}

check::AbnormalEnd crashAt(bench::Entry entry, int32_t index, int32_t run) {
    check::AbnormalEnd end;
    end.kind = check::ChildEndKind::Signal;
    end.signal = SIGSEGV;
    end.call = {entry, index};
    end.run = run;
    // The crash comes 250,000,000 ns into its run, that is 0.25 seconds, which becomes the case's
    // time.
    end.elapsedNanoseconds = 250'000'000;
    return end;
}

check::LibraryJob jobOf(int32_t repeat) {
    check::LibraryJob job;
    // Size 1000 matches runOf's 1000 indices, and repeat is the total shown in names such as "run
    // [2/3]".
    job.size = 1000;
    job.repeat = repeat;
    return job;
}

// What a case must be: its name, its result and its type, and a piece of its text.
struct ExpectedCase {
    std::string name;
    Result result;
    std::string type;
    std::string inText;
};

struct CasesRow {
    std::string name;
    check::LibraryOutcome outcome;
    int32_t repeat;
    std::vector<ExpectedCase> expected;
};

std::vector<CasesRow> casesRows() {
    using check::BlockTest;
    std::vector<CasesRow> rows;
    {
        // Two runs went through, the second with faults; the third crashed.
        check::LibraryOutcome outcome;
        outcome.runs = {runOf(BlockTest::Run, 0, 1'000'000, 1), runOf(BlockTest::Run, 3, 0, 2)};
        // The second run's 3 failures are split into 1 refused store and 2 differing bytes, which
        // its failure text repeats.
        outcome.runs[1].refusedStores = 1;
        outcome.runs[1].differingBytes = 2;
        // With repeat 3, the two completed runs and this crash become cases [1/3] to [3/3]. The
        // crash is an error of type signal whose text holds its index.
        outcome.abnormalEnd = crashAt(bench::Entry::LetData, 123456, 2);
        rows.push_back({"runs then a crash",
                        outcome,
                        3,
                        {{"run [1/3]", Result::Passed, "", ""},
                         {"run [2/3]", Result::Failure, "failed",
                          texts::filled(texts::kFilledWithFailures, {"1", "2"})},
                         {"run [3/3]", Result::Error, "signal", "123456"}}});
    }
    {
        check::LibraryOutcome outcome;
        // A library that did not load gives one error case named just "run", its type taken from
        // the failure's kind.
        outcome.failure = bench::LibraryFailure{bench::LibraryFailure::Kind::FileNotLoaded,
                                                "gone.so", "", "no such file"};
        rows.push_back({"a library not loaded",
                        outcome,
                        1,
                        {{"run", Result::Error, "library_not_loaded", "no such file"}}});
    }
    {
        check::LibraryOutcome outcome;
        // With runTested false the Run gives no case, and only the tests' cases follow.
        outcome.runTested = false;
        check::TestOutcome guard;
        guard.test = BlockTest::Guard;
        guard.runs = {runOf(BlockTest::Guard, 0, 10)};
        // The guard's completed run and its crash make two cases. A crash below the block is a
        // failure of touching memory outside it, not an error.
        guard.abnormalEnd = crashAt(bench::Entry::LetData, 1000, 0);
        guard.guardSide = check::GuardSide::Below;
        check::TestOutcome retention;
        retention.test = BlockTest::Retention;
        // A test that was not checked becomes a skipped case whose type names the reason.
        retention.notChecked = check::NotChecked::RunDidNotComplete;
        outcome.tests = {guard, retention};
        rows.push_back(
            {"guard touched outside, retention not checked",
             outcome,
             1,
             {{"guard [1/2]", Result::Passed, "", ""},
              {"guard [2/2]", Result::Failure, "touched_memory_outside_its_block", "1000"},
              {"retention", Result::Skipped, "run_did_not_complete",
               std::string(texts::kRunDidNotComplete)}}});
    }
    {
        // The run found faults, and the library then exited as it was unloaded: both are said.
        check::LibraryOutcome outcome;
        outcome.runs = {runOf(BlockTest::Run, 5, 10)};
        outcome.runs[0].refusedStores = 5;
        check::AbnormalEnd exited;
        exited.kind = check::ChildEndKind::Exited;
        exited.exitStatus = 7;
        // An exit after the run turns the run's case into an ended_after_test error whose text
        // still gives its counts of 5 and 0.
        outcome.endedAfterTest = exited;
        check::TestOutcome address;
        address.test = BlockTest::Address;
        // A library that threw during a test gives an error of type exception, with the thrown
        // reason in its text.
        address.unusable = check::records::Unusable{check::records::Unusable::Kind::Exception,
                                                    "lib.so", "CharAlocc", "no block for you"};
        outcome.tests = {address};
        rows.push_back({"faults then an exit, and a test the library threw in",
                        outcome,
                        1,
                        {{"run", Result::Error, "ended_after_test",
                          texts::filled(texts::kFilledWithFailures, {"5", "0"})},
                         {"address", Result::Error, "exception", "no block for you"}}});
    }
    return rows;
}

class JunitCases : public testing::TestWithParam<CasesRow> {};

TEST_P(JunitCases, TellEachRunAndEnd) {
    const CasesRow& row = GetParam();
    const auto cases = check::junitCases(row.outcome, jobOf(row.repeat));
    ASSERT_EQ(cases.size(), row.expected.size());
    for (size_t at = 0; at < cases.size(); ++at) {
        const ExpectedCase& expected = row.expected[at];
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(cases[at].name, expected.name);
        EXPECT_EQ(cases[at].result, expected.result);
        EXPECT_EQ(cases[at].type, expected.type);
        // Only a piece of the text is checked; an empty inText always matches, because find of ""
        // gives 0.
        EXPECT_NE(cases[at].text.find(expected.inText), std::string::npos) << cases[at].text;
        // A message must stay on one line, whatever the end's text holds.
        EXPECT_EQ(cases[at].message.find('\n'), std::string::npos) << cases[at].message;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, JunitCases, testing::ValuesIn(casesRows()),
                         harnox::testing::RowName());

// A crash is an error whose message names the entry and the index, timed to its end.
TEST(JunitCase, AnAbnormalEndNamesItsEntryIndexAndTime) {
    check::LibraryOutcome outcome;
    outcome.abnormalEnd = crashAt(bench::Entry::GetData, 4242, 0);
    const auto cases = check::junitCases(outcome, jobOf(1));
    ASSERT_EQ(cases.size(), size_t{1});
    // The message is the console's text for the end, with each newline made a space.
    std::string text = check::abnormalEndText(*outcome.abnormalEnd, 1);
    std::replace(text.begin(), text.end(), '\n', ' ');
    EXPECT_EQ(cases[0].message, text);
    EXPECT_NE(cases[0].message.find("GetData"), std::string::npos);
    EXPECT_NE(cases[0].message.find("4242"), std::string::npos);
    EXPECT_NE(cases[0].message.find("SIGSEGV"), std::string::npos);
    // 250,000,000 ns is 0.25 seconds.
    EXPECT_DOUBLE_EQ(cases[0].seconds, 0.25);
}

TEST(XmlShown, ShowsWhatXmlCannotCarry) {
    // Tab and newline pass as they are; other controls, CR and DEL become \x escapes.
    EXPECT_EQ(check::xmlShown("a\tb\nc"), "a\tb\nc");
    EXPECT_EQ(check::xmlShown(std::string("\x01\x1b[2J\r\x7f", 7)), "\\x01\\x1b[2J\\x0d\\x7f");
    EXPECT_EQ(check::xmlShown(std::string("\0", 1)), "\\x00");
    // Characters XML cannot carry, or that change how text is shown, are escaped by their numbers.
    EXPECT_EQ(check::xmlShown("\xc2\x85|\xe2\x80\xae|\xef\xbf\xbe|\xef\xbf\xbf"),
              "\\x85|\\u202e|\\ufffe|\\uffff");
    // A byte that is not valid UTF-8 becomes the replacement character.
    EXPECT_EQ(check::xmlShown("caf\xe9"), "caf\xef\xbf\xbd");
    EXPECT_EQ(check::xmlShown("日本語"), "日本語");
}

// Whether every character of the document is one XML 1.0 allows, as a character or as a
// reference: pugixml reads documents that hold others, so that is checked apart.
bool onlyXmlCharacters(const std::string& document) {
    // Text that is not well-formed UTF-8 fails at once.
    if (!texts::isWellFormedUtf8(document)) return false;
    for (const char32_t code : texts::codePoints(document)) {
        // These are the code point ranges the XML 1.0 Char production allows.
        const bool allowed = code == 0x9 || code == 0xA || code == 0xD ||
                             (code >= 0x20 && code <= 0xD7FF) ||
                             (code >= 0xE000 && code <= 0xFFFD) || code >= 0x10000;
        if (!allowed) return false;
    }
    // A character reference below a space, but for the three XML allows, is no better.
    for (size_t at = document.find("&#"); at != std::string::npos;
         at = document.find("&#", at + 2)) {
        const bool hex = document[at + 2] == 'x';
        // The reference is read as hex after "&#x" and decimal after "&#", and stoul stops at the
        // closing ';'.
        const unsigned long code =
            std::stoul(document.substr(at + (hex ? 3 : 2)), nullptr, hex ? 16 : 10);
        if (code < 0x20 && code != 0x9 && code != 0xA && code != 0xD) return false;
    }
    return true;
}

TEST(JunitXml, CountsAgreeWithTheCasesAndHostileTextParses) {
    // 22 bytes, given with their length: control bytes, a CR LF, bytes that are not valid UTF-8,
    // and characters XML cannot carry.
    const std::string hostile("li\x1b[31mb\x01\r\n\xff\xfe\xef\xbf\xbe\xe2\x80\xae.so", 22);
    check::LibraryOutcome first;
    first.library = hostile;
    first.runs = {runOf(check::BlockTest::Run, 2, 2'000'000)};
    first.runs[0].differingBytes = 2;
    check::TestOutcome retention;
    retention.test = check::BlockTest::Retention;
    retention.unusable = check::records::Unusable{check::records::Unusable::Kind::Exception,
                                                  hostile, "CharAlocc", hostile + "\x02\x7f"};
    check::TestOutcome guard;
    guard.test = check::BlockTest::Guard;
    guard.notChecked = check::NotChecked::WithoutElectricFence;
    first.tests = {retention, guard};
    check::LibraryOutcome second;
    second.library = "ours.so";
    second.runs = {runOf(check::BlockTest::Run, 0, 1'000'000)};
    const auto job = jobOf(1);
    // Only the first library has a kind property; the second's is empty.
    const std::string xml = check::junitXml({{first, job, "ELF 64-bit x86-64"}, {second, job, ""}});

    EXPECT_TRUE(onlyXmlCharacters(xml)) << xml;
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(xml.c_str())) << xml;
    const pugi::xml_node root = document.child("testsuites");
    // The 4 cases are the first library's run (a failure), retention (an error) and guard
    // (skipped), plus the second library's passing run.
    EXPECT_EQ(root.attribute("tests").as_int(), 4);
    EXPECT_EQ(root.attribute("failures").as_int(), 1);
    EXPECT_EQ(root.attribute("errors").as_int(), 1);
    EXPECT_EQ(root.attribute("skipped").as_int(), 1);
    // 0.003 seconds is the 2,000,000 ns of the first run plus the 1,000,000 ns of the second.
    EXPECT_DOUBLE_EQ(root.attribute("time").as_double(), 0.003);

    const pugi::xml_node suite = root.child("testsuite");
    // On one line, as a name stands in the text reports.
    EXPECT_EQ(std::string(suite.attribute("name").value()),
              check::xmlShown(check::lineShown(hostile)));
    EXPECT_EQ(std::string(suite.child("properties")
                              .find_child_by_attribute("property", "name", "kind")
                              .attribute("value")
                              .value()),
              "ELF 64-bit x86-64");
    // The first suite holds three cases: its run, retention and guard.
    EXPECT_EQ(suite.attribute("tests").as_int(), 3);
    const pugi::xml_node error =
        suite.find_child_by_attribute("testcase", "name", "retention").child("error");
    EXPECT_STREQ(error.attribute("type").value(), "exception");
    // The \x02 and \x7f added to the reason show as escapes in the error's text.
    EXPECT_NE(std::string(error.text().get()).find("\\x02\\x7f"), std::string::npos);
    EXPECT_STREQ(suite.find_child_by_attribute("testcase", "name", "run")
                     .child("failure")
                     .attribute("type")
                     .value(),
                 "failed");
    EXPECT_EQ(suite.next_sibling("testsuite").attribute("tests").as_int(), 1);
}

TEST(JunitFile, IsWrittenOrSaysWhyNot) {
    harnox::testing::TemporaryFolder folder;
    const std::string path = folder.filePath("results.xml");
    // 0 means written; otherwise the errno value is returned.
    EXPECT_EQ(check::writeFileBytes(path, "<a/>"), 0);
    pugi::xml_document document;
    EXPECT_TRUE(document.load_file(path.c_str()));
    // A missing folder gives ENOENT. /dev/full opens but its writes fail with ENOSPC, so a full
    // disk is reported as well.
    EXPECT_EQ(check::writeFileBytes(folder.filePath("no/such/folder.xml"), "<a/>"), ENOENT);
    EXPECT_EQ(check::writeFileBytes("/dev/full", "<a/>"), ENOSPC);
}

}  // namespace
