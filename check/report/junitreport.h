// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "check/run/librarycheck.h"

// What a check found as JUnit XML, the form CI dashboards read test results in (GitLab's
// artifacts:reports:junit, Jenkins' junit step, GitHub's and Azure's test reporters): a testsuite
// per library, a testcase per test and per run of it. Made from the outcomes the JSON is made
// from, written by pugixml.
namespace check {

// One library's check, as the JSON has it, and the kind its file was found to be.
struct JunitSuite {
    const LibraryOutcome& outcome;
    const LibraryJob& job;
    std::string kind;
};

// How one testcase ended, as JUnit tells them apart: a failure is a fault the test found, an
// error a test that could not run to its end, skipped a test that could not be made here.
struct JunitCase {
    enum class Result { Passed, Failure, Error, Skipped };
    std::string name;
    double seconds = 0.0;
    Result result = Result::Passed;
    std::string type;     // the JSON's name for it: "failed", "signal", "without_electric_fence"
    std::string message;  // one line
    std::string text;     // the report's text for it
};

// The testcases of one library's check: the run's, then each other test's, in the JSON's order.
std::vector<JunitCase> junitCases(const LibraryOutcome& outcome, const LibraryJob& job);

// The whole document. Every text in it is shown as the text reports show a library's text, and
// so is every code point that XML 1.0 forbids even escaped: whatever a library's name or output
// holds, the file parses.
std::string junitXml(const std::vector<JunitSuite>& suites);

// Text that XML 1.0 can carry: controls and bidirectional overrides shown as escapes (\x1b,
// \u202e) as the text reports show them, bytes that are not UTF-8 as U+FFFD, and the two
// noncharacters U+FFFE and U+FFFF as \ufffe and \uffff.
std::string xmlShown(std::string_view text);

// Writes text to the file at path (its bytes as given); 0, or the error number of what failed.
int writeFileBytes(const std::string& path, std::string_view text);

}  // namespace check
