// SPDX-License-Identifier: MIT
#include "check/report/junitreport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <pugixml.hpp>
#include <sstream>

#include "check/console/output.h"
#include "check/console/testtexts.h"
#include "check/report/checkreport.h"
#include "check/report/wirenames.h"
#include "texts/fill.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace check {

namespace {

using Result = JunitCase::Result;

// Decimal text of a count, as attributes and filled texts take it.
std::string number(int64_t value) {
    return std::to_string(value);
}

// Converts nanoseconds to seconds; for example, 1500000000 becomes 1.5.
double seconds(int64_t nanoseconds) {
    return static_cast<double>(nanoseconds) / 1e9;
}

// A message attribute is one line: a dashboard shows it in a cell, and a reader of the XML would
// fold its line feeds into spaces anyway.
std::string oneLine(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // Trailing line feeds are dropped before the others become spaces, so "a\nb\n" becomes "a b"
    // and not "a b ".
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// The name stays empty until nameCases sets it, and seconds stays 0 until the caller sets it. The
// message is the one-line form of the text, while the text keeps its line feeds.
JunitCase finding(Result result, std::string type, const std::string& text) {
    return {{}, 0.0, result, std::move(type), oneLine(text), text};
}

// The window's run that came to its end: passed, or the log's own closing line on its counts.
JunitCase runCase(const records::Result& run, const LibraryJob& job) {
    // A case made by default is Passed, and it stays so unless one of the branches below replaces
    // it.
    JunitCase found;
    // A block that was not reserved is tested before any counts, so it is reported as an error
    // even if the counts are nonzero.
    if (run.outcome == TestResult::Outcome::NotReserved) {
        found =
            finding(Result::Error, nameOf(kOutcomeNames, bench::RunSummary::Outcome::NotReserved),
                    notReservedText(job.size));
    } else if (run.refusedStores > 0 || run.differingBytes > 0) {
        // Both counts go into the text. For example, 3 refused stores and 0 differing bytes fill
        // in "3" and "0".
        found = finding(Result::Failure, "failed",
                        texts::filled(texts::kFilledWithFailures,
                                      {number(run.refusedStores), number(run.differingBytes)}));
    }
    // The time is set for every run case, including those that passed.
    found.seconds = seconds(run.nanoseconds);
    return found;
}

// The library could not be loaded or called: the headline the run shows, with the reason.
JunitCase libraryFailureCase(const bench::LibraryFailure& failure) {
    using Kind = bench::LibraryFailure::Kind;
    const std::string file = texts::shownUtf8(failure.file);
    std::string headline;
    switch (failure.kind) {
        case Kind::FileNotLoaded:
            headline = texts::filled(texts::kLibraryNotLoaded, {file});
            break;
        case Kind::EntryNotFound:
            headline =
                texts::filled(texts::kEntryNotFound, {file, texts::shownUtf8(failure.entry)});
            break;
        case Kind::Exception:
            headline = texts::filled(texts::kLibraryThrew, {file});
            break;
        // These two kinds have no headline of their own, so the reason alone is their text.
        case Kind::UnknownConvention:
        case Kind::KindNotRunnable:
            return finding(Result::Error, nameOf(kLibraryFailureNames, failure.kind),
                           texts::shownUtf8(failure.reason));
    }
    // The headline is followed by the reason.
    return finding(Result::Error, nameOf(kLibraryFailureNames, failure.kind),
                   withReason(headline, texts::shownUtf8(failure.reason)));
}

// The library ended the process after the case had finished: that outweighs a fault the case
// found, as status 3 outweighs 1, and the fault's text stays beside it.
void markEndedAfter(JunitCase& last, BlockTest test, const AbnormalEnd& end) {
    // The case's result becomes an error. A fault the case had already found keeps its text, ahead
    // of the end's text and a line feed, but the message holds only the end's line.
    const std::string text = endedAfterTestText(test, end);
    const std::string earlier = last.result == Result::Passed ? std::string() : last.text + '\n';
    const double took = last.seconds;
    last = finding(Result::Error, "ended_after_test", earlier + text);
    last.message = oneLine(text);
    // finding resets seconds to 0, so the time the case took is restored here.
    last.seconds = took;
}

// Names each case after its test, with its place among the runs where there were several; the
// job's repeat counts those a test was asked for, even where an abnormal end cut them short.
void nameCases(std::vector<JunitCase>& cases, size_t from, BlockTest test, int32_t repeat) {
    // The total is the larger of the cases made and the repeat asked for, with a repeat below 1
    // counted as 1. With repeat 3, one run and an abnormal-end case make 2 cases, named 1 of 3 and
    // 2 of 3. With repeat 2, two runs and an end case make 3 cases, named 1 of 3 through 3 of 3.
    const size_t count = cases.size() - from;
    const size_t of = std::max(count, static_cast<size_t>(std::max(repeat, 1)));
    for (size_t at = from; at < cases.size(); ++at) {
        // When there is exactly one case, it takes the test's bare name.
        cases[at].name = of == 1 ? std::string(blockTestName(test))
                                 : texts::filled(texts::kJunitNthRun,
                                                 {blockTestName(test), number(at - from + 1),
                                                  number(static_cast<int64_t>(of))});
    }
}

void addRunCases(const LibraryOutcome& outcome, const LibraryJob& job,
                 std::vector<JunitCase>& cases) {
    // A run that was not tested adds no cases at all.
    if (!outcome.runTested) return;
    const size_t from = cases.size();
    for (const auto& run : outcome.runs) cases.push_back(runCase(run, job));
    // An abnormal end takes the place of a library failure: only one of the two is added.
    if (const auto& end = outcome.abnormalEnd) {
        cases.push_back(finding(Result::Error, nameOf(kAbnormalEndNames, end->kind),
                                abnormalEndText(*end, job.repeat)));
        cases.back().seconds = seconds(end->elapsedNanoseconds);
    } else if (outcome.failure) {
        cases.push_back(libraryFailureCase(*outcome.failure));
    }
    // An end after the test can only mark a case that exists, so a tested run that produced no
    // case is left unmarked.
    if (outcome.endedAfterTest && cases.size() > from) {
        markEndedAfter(cases.back(), BlockTest::Run, *outcome.endedAfterTest);
    }
    nameCases(cases, from, BlockTest::Run, job.repeat);
}

// Prefixes the test's title, so each text names the test it came from.
std::string labelled(const TestOutcome& test, std::string_view text) {
    return texts::filled(texts::kLabelled, {testTitle(test.test), text});
}

// Works like runCase, but judges the run by its count of test failures.
JunitCase testRunCase(const TestOutcome& test, const records::Result& run, const LibraryJob& job) {
    JunitCase found;
    if (run.outcome == TestResult::Outcome::NotReserved) {
        found =
            finding(Result::Error, nameOf(kOutcomeNames, bench::RunSummary::Outcome::NotReserved),
                    labelled(test, notReservedText(job.size)));
    } else if (run.failures > 0) {
        found =
            finding(Result::Failure, "failed",
                    labelled(test, texts::filled(texts::kTestFailures, {number(run.failures)})));
    }
    found.seconds = seconds(run.nanoseconds);
    return found;
}

// A test's process that ended before the test did: under the guard a crash is the fault the
// test looks for; anywhere else the test could not run to its end.
JunitCase testAbnormalEndCase(const TestOutcome& test, const AbnormalEnd& end, int32_t repeat) {
    // Status 1 here means a guarded run touched memory outside its block. That is the fault the
    // test looks for, so it becomes a failure with its own type rather than an error named after
    // the end's kind.
    const bool touchedOutside = testResultStatus(test) == kExitFaultsFound;
    JunitCase found =
        finding(touchedOutside ? Result::Failure : Result::Error,
                touchedOutside ? kTouchedOutsideName : nameOf(kAbnormalEndNames, end.kind),
                testAbnormalEndText(test, repeat));
    found.seconds = seconds(end.elapsedNanoseconds);
    return found;
}

void addTestCases(const TestOutcome& test, const LibraryJob& job, std::vector<JunitCase>& cases) {
    const size_t from = cases.size();
    // A test that could not be checked yields a single skipped case with the bare test name, and
    // none of its runs or ends are reported.
    if (const auto notChecked = notCheckedOf(test); notChecked != TestOutcome::NotChecked::No) {
        cases.push_back(
            finding(Result::Skipped, notCheckedName(notChecked), testResultText(test, job.repeat)));
        nameCases(cases, from, test.test, 1);
        return;
    }
    for (const auto& run : test.runs) cases.push_back(testRunCase(test, run, job));
    if (test.abnormalEnd) {
        cases.push_back(testAbnormalEndCase(test, *test.abnormalEnd, job.repeat));
    } else if (test.unusable) {
        // Maps the test's unusable kind onto the library-failure kind, so the type uses the same
        // wire names as a library failure. Any kind not listed becomes Exception.
        const auto kind = test.unusable->kind == records::Unusable::Kind::FileNotLoaded
                              ? bench::LibraryFailure::Kind::FileNotLoaded
                          : test.unusable->kind == records::Unusable::Kind::EntryNotFound
                              ? bench::LibraryFailure::Kind::EntryNotFound
                          : test.unusable->kind == records::Unusable::Kind::UnknownConvention
                              ? bench::LibraryFailure::Kind::UnknownConvention
                              : bench::LibraryFailure::Kind::Exception;
        cases.push_back(
            finding(Result::Error, nameOf(kLibraryFailureNames, kind), testResultText(test)));
    } else if (test.runs.empty()) {
        // No result and no reason: the test could not be made, which its status says.
        cases.push_back(
            finding(Result::Error, "unusable", labelled(test, texts::kVerdictUnusable)));
    }
    if (test.endedAfterTest && cases.size() > from) {
        markEndedAfter(cases.back(), test.test, *test.endedAfterTest);
    }
    nameCases(cases, from, test.test, job.repeat);
}

// Seconds as JUnit gives them: a decimal number, to the microsecond.
std::string secondsText(double value) {
    char text[64];
    // Uses six decimals: 1.5 becomes "1.500000", and 0.0000004 rounds to "0.000000".
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// Holds the totals of one suite, which are also summed across suites into the root's totals.
struct Counts {
    int64_t tests = 0;
    int64_t failures = 0;
    int64_t errors = 0;
    int64_t skipped = 0;
    double seconds = 0.0;

    // A passed case adds only to tests and to seconds.
    void add(const JunitCase& found) {
        ++tests;
        failures += found.result == Result::Failure ? 1 : 0;
        errors += found.result == Result::Error ? 1 : 0;
        skipped += found.result == Result::Skipped ? 1 : 0;
        seconds += found.seconds;
    }
    void add(const Counts& other) {
        tests += other.tests;
        failures += other.failures;
        errors += other.errors;
        skipped += other.skipped;
        seconds += other.seconds;
    }
    void setOn(pugi::xml_node node) const {
        node.append_attribute("tests") = number(tests).c_str();
        node.append_attribute("failures") = number(failures).c_str();
        node.append_attribute("errors") = number(errors).c_str();
        node.append_attribute("skipped") = number(skipped).c_str();
        node.append_attribute("time") = secondsText(seconds).c_str();
    }
};

void setText(pugi::xml_node node, const char* attribute, std::string_view value) {
    // Every attribute that carries a library's text goes through xmlShown, so whatever the text
    // holds, the attribute parses.
    node.append_attribute(attribute) = xmlShown(value).c_str();
}

void addProperty(pugi::xml_node properties, const char* name, std::string_view value) {
    pugi::xml_node property = properties.append_child("property");
    // The property names are fixed literals, so only the value is passed through xmlShown.
    property.append_attribute("name") = name;
    setText(property, "value", value);
}

const char* elementOf(Result result) {
    switch (result) {
        case Result::Failure:
            return "failure";
        case Result::Error:
            return "error";
        case Result::Skipped:
            return "skipped";
        case Result::Passed:
            break;
    }
    return "";
}

void addCase(pugi::xml_node suite, const std::string& library, const JunitCase& found) {
    pugi::xml_node testcase = suite.append_child("testcase");
    setText(testcase, "name", found.name);
    // The library as the class: dashboards that list every suite's cases in one table (GitLab's)
    // then still say which library the case failed on.
    setText(testcase, "classname", library);
    testcase.append_attribute("time") = secondsText(found.seconds).c_str();
    // A passed case is left as an empty testcase element with only its name, class and time.
    if (found.result == Result::Passed) return;
    pugi::xml_node element = testcase.append_child(elementOf(found.result));
    setText(element, "message", found.message);
    setText(element, "type", found.type);
    // A skipped element carries no body. A failure or an error carries the full text, line feeds
    // included.
    if (found.result != Result::Skipped) {
        element.append_child(pugi::node_pcdata).set_value(xmlShown(found.text).c_str());
    }
}

Counts addSuite(pugi::xml_node root, const JunitSuite& each) {
    const LibraryOutcome& outcome = each.outcome;
    // On one line, as the text reports show a name: a line feed in an attribute would be read
    // back as a space.
    const std::string library =
        lineShown(outcome.library.empty() ? outcome.loadedFile : outcome.library);
    pugi::xml_node suite = root.append_child("testsuite");
    setText(suite, "name", library);
    pugi::xml_node properties = suite.append_child("properties");
    addProperty(properties, "kind", each.kind);
    addProperty(properties, "size", number(each.job.size));
    // Without a seed, the property is written with an empty value.
    addProperty(properties, "seed", each.job.seed ? std::to_string(*each.job.seed) : "");
    addProperty(properties, "repeat", number(each.job.repeat));
    addProperty(properties, "exit_status", number(exitStatusOf(outcome)));
    Counts counts;
    // The cases are made once per suite, and each one is both written and counted.
    for (const auto& found : junitCases(outcome, each.job)) {
        addCase(suite, library, found);
        counts.add(found);
    }
    counts.setOn(suite);
    return counts;
}

}  // namespace

// Gives the run's cases first, then each test's cases in the order of outcome.tests.
std::vector<JunitCase> junitCases(const LibraryOutcome& outcome, const LibraryJob& job) {
    std::vector<JunitCase> cases;
    addRunCases(outcome, job, cases);
    for (const auto& test : outcome.tests) addTestCases(test, job, cases);
    return cases;
}

std::string xmlShown(std::string_view text) {
    std::string shown;
    // Controls are turned into escapes first, and the result is then decoded into code points.
    // Only U+FFFE and U+FFFF need escaping beyond that.
    for (const char32_t code : texts::codePoints(withControlsShown(text))) {
        if (code == 0xFFFE || code == 0xFFFF) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
            shown += escape;
        } else {
            texts::appendUtf8(shown, code);
        }
    }
    return shown;
}

std::string junitXml(const std::vector<JunitSuite>& suites) {
    pugi::xml_document document;
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = document.append_child("testsuites");
    // The root carries the sum of every suite's counts, which is set after all the suites are
    // added.
    root.append_attribute("name") = "harnox-check";
    Counts total;
    for (const auto& each : suites) total.add(addSuite(root, each));
    total.setOn(root);
    std::ostringstream text;
    // The document is saved with two-space indentation and encoded as UTF-8.
    document.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
    return text.str();
}

int writeFileBytes(const std::string& path, std::string_view text) {
    // errno is cleared so that a failing call that leaves errno at 0 can be told apart, and
    // reported as EIO.
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return errno != 0 ? errno : EIO;
    // A short write counts as a failure.
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    int error = written ? 0 : (errno != 0 ? errno : EIO);
    // The file is closed even after a failed write. A failure of fclose is reported only when
    // nothing failed before it, because fclose also flushes the buffered bytes.
    if (std::fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    return error;
}

}  // namespace check
