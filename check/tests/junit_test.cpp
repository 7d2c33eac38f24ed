// SPDX-License-Identifier: MIT
// The real harnox-check's --junit, read back with pugixml: a testsuite per library and a testcase
// per test and per run that say what the same run's --json says, over a table of libraries that
// pass, find faults, refuse, crash, hang and cannot be checked; a file that parses whatever a
// library's name and text hold; and a file that cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "check/tests/checkprogram.h"
#include "testing/support/programrun.h"
#include "testing/support/rowname.h"
#include "testing/support/sanitizers.h"
#include "testing/support/temporaryfolder.h"
#include "texts/fill.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace {

using harnox::testing::checkedLibrary;
using harnox::testing::ProgramOptions;
using harnox::testing::ProgramRun;
using harnox::testing::runCheck;
using nlohmann::json;

// A case that the row expects in a library's suite: its name, the element under it ("" for a
// case that passed) and that element's type.
struct ExpectedCase {
    size_t library;
    std::string name;
    std::string element;
    std::string type;
};

struct JunitRow {
    std::string name;
    std::vector<std::string> libraries;  // as checkedLibrary names them, or a path
    std::vector<std::string> options;
    bool withoutElectricFence;
    int exitStatus;
    std::vector<ExpectedCase> expected;
};

std::vector<JunitRow> junitRows() {
    return {
        {"correct, every test, twice",
         {"ours"},
         {"--tests", "all", "--repeat", "2"},
         false,
         0,
         {{0, "run [1/2]", "", ""}, {0, "retention [2/2]", "", ""}}},
        {"mismatches", {"corrupt_one"}, {}, false, 1, {{0, "run", "failure", "failed"}}},
        {"refuses", {"refuse_one"}, {}, false, 1, {{0, "run", "failure", "failed"}}},
        {"crashes mid-run",
         {"crashes_in_letdata"},
         {},
         false,
         3,
         {{0, "run", "error", "signal"}, {0, "retention", "skipped", "run_did_not_complete"}}},
        {"hangs",
         {"hangs_in_getdata"},
         {"--timeout", "2", "--tests", "run"},
         false,
         3,
         {{0, "run", "error", "timeout"}}},
        {"guard not checked",
         {"ours"},
         {"--tests", "run,guard"},
         true,
         0,
         {{0, "guard", "skipped", "without_electric_fence"}}},
        {"several, one not loaded",
         {"ours", "keeps_last_byte", "no/such/libKIBRANDO.so"},
         {"--size", "100000"},
         false,
         2,
         {{0, "run", "", ""},
          {1, "retention", "failure", "failed"},
          {2, "run", "error", "library_not_loaded"}}},
    };
}

std::string libraryArgument(const std::string& name) {
    return name.find('/') == std::string::npos ? checkedLibrary(name) : name;
}

ProgramRun checkWith(const JunitRow& row, const std::vector<std::string>& more) {
    std::vector<std::string> arguments;
    for (const auto& library : row.libraries) {
        arguments.insert(arguments.end(), {"--library", libraryArgument(library)});
    }
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    arguments.insert(arguments.end(), more.begin(), more.end());
    ProgramOptions options;
    options.environment = harnox::testing::thisEnvironment();
    if (row.withoutElectricFence) {
        harnox::testing::setVariable(*options.environment, "HARNOX_ELECTRIC_FENCE", "");
    }
    return runCheck(arguments, options);
}

int64_t attribute(pugi::xml_node node, const char* name) {
    return node.attribute(name).as_llong(-1);
}

std::string property(pugi::xml_node suite, const char* name) {
    return suite.child("properties")
        .find_child_by_attribute("property", "name", name)
        .attribute("value")
        .value();
}

// The element that says how a case ended: failure, error or skipped; none for a case that passed.
pugi::xml_node resultOf(pugi::xml_node testcase) {
    for (const char* element : {"failure", "error", "skipped"}) {
        if (const auto found = testcase.child(element)) return found;
    }
    return {};
}

// The cases of a test: its name alone, or its name and which run.
std::vector<pugi::xml_node> casesOf(pugi::xml_node suite, const std::string& test) {
    std::vector<pugi::xml_node> cases;
    for (const auto testcase : suite.children("testcase")) {
        const std::string name = testcase.attribute("name").value();
        if (name == test || name.starts_with(test + " [")) cases.push_back(testcase);
    }
    return cases;
}

// A test's cases say what its JSON object says: as many as its runs, and one more for an end
// that no run's result tells; every case passed for a test that passed, a failure for one that
// found faults, an error of the JSON's kind for one that ended or could not be used, and
// skipped, for the JSON's reason, for one not checked.
void expectTestAgrees(pugi::xml_node suite, const json& test) {
    const std::string name = test["name"];
    const std::string verdict = test["verdict"];
    SCOPED_TRACE(name + ": " + verdict);
    const auto cases = casesOf(suite, name);
    const json& failure = test["failure"];
    const std::string kind = failure.is_null() ? "" : std::string(failure["kind"]);
    // The run's JSON counts a library that could not be loaded as a run; other tests' JSON, and
    // every abnormal end, count only the runs that came to their end.
    const bool runCountsFailure =
        name == "run" && (kind == "library_not_loaded" || kind == "entry_not_found" ||
                          kind == "exception" || kind == "unknown_convention");
    const size_t extra =
        failure.is_null() || kind == "ended_after_test" || runCountsFailure ? 0 : 1;
    const size_t runs = test["runs"];
    if (verdict == "not_checked") {
        ASSERT_EQ(cases.size(), size_t{1});
        EXPECT_STREQ(resultOf(cases[0]).name(), "skipped");
        EXPECT_EQ(std::string(resultOf(cases[0]).attribute("type").value()),
                  test["not_checked_because"].get<std::string>());
        return;
    }
    EXPECT_EQ(cases.size(), runs + extra);
    size_t failures = 0;
    size_t errors = 0;
    for (const auto testcase : cases) {
        const std::string element = resultOf(testcase).name();
        failures += element == "failure" ? 1 : 0;
        errors += element == "error" ? 1 : 0;
        EXPECT_NE(element, "skipped");
    }
    if (verdict == "passed") {
        EXPECT_EQ(failures + errors, size_t{0});
    } else if (verdict == "failed" || verdict == "touched_memory_outside_its_block") {
        EXPECT_GE(failures, size_t{1});
        EXPECT_EQ(errors, size_t{0});
    } else {
        ASSERT_EQ(errors, size_t{1});
        const auto error = std::find_if(cases.begin(), cases.end(), [](pugi::xml_node testcase) {
            return std::string(resultOf(testcase).name()) == "error";
        });
        const pugi::xml_node element = resultOf(*error);
        EXPECT_EQ(std::string(element.attribute("type").value()), kind);
        // The entry and the index where the library ended are named.
        const std::string message = element.attribute("message").value();
        if (failure.contains("entry") && failure["entry"].is_string()) {
            EXPECT_NE(message.find(std::string(failure["entry"])), std::string::npos) << message;
        }
        if (failure.contains("index") && failure["index"].is_number()) {
            EXPECT_NE(message.find(std::to_string(failure["index"].get<int64_t>())),
                      std::string::npos)
                << message;
        }
    }
}

// The suite's counts are those of its cases.
void expectCountsAgree(pugi::xml_node suite) {
    int64_t tests = 0;
    int64_t failures = 0;
    int64_t errors = 0;
    int64_t skipped = 0;
    for (const auto testcase : suite.children("testcase")) {
        ++tests;
        const std::string element = resultOf(testcase).name();
        failures += element == "failure" ? 1 : 0;
        errors += element == "error" ? 1 : 0;
        skipped += element == "skipped" ? 1 : 0;
        EXPECT_GE(testcase.attribute("time").as_double(-1.0), 0.0);
    }
    EXPECT_EQ(attribute(suite, "tests"), tests);
    EXPECT_EQ(attribute(suite, "failures"), failures);
    EXPECT_EQ(attribute(suite, "errors"), errors);
    EXPECT_EQ(attribute(suite, "skipped"), skipped);
}

class JunitAgainstJson : public testing::TestWithParam<JunitRow> {};

TEST_P(JunitAgainstJson, SaysWhatTheJsonSays) {
    const JunitRow& row = GetParam();
    const bool withFreeTest =
        std::find(row.options.begin(), row.options.end(), "all") != row.options.end();
    if (harnox::testing::kAddressSanitizer && withFreeTest) {
        GTEST_SKIP() << "AddressSanitizer's allocator keeps freed blocks in quarantine, mapped, "
                        "which the free test takes for a Free that keeps its block";
    }
    harnox::testing::TemporaryFolder folder;
    const std::string file = folder.filePath("results.xml");
    const ProgramRun check = checkWith(row, {"--json", "--junit", file});
    ASSERT_EQ(check.exitStatus, row.exitStatus) << check.err;
    json summaries = json::parse(check.out);
    if (!summaries.is_array()) summaries = json::array({summaries});
    ASSERT_EQ(summaries.size(), row.libraries.size());

    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(file.c_str())) << file;
    const pugi::xml_node root = document.child("testsuites");
    std::vector<pugi::xml_node> suites;
    for (const auto suite : root.children("testsuite")) suites.push_back(suite);
    ASSERT_EQ(suites.size(), summaries.size());
    int64_t tests = 0;
    for (size_t at = 0; at < suites.size(); ++at) {
        const json& summary = summaries[at];
        SCOPED_TRACE(summary["library"].get<std::string>());
        EXPECT_EQ(std::string(suites[at].attribute("name").value()),
                  summary["library"].get<std::string>());
        EXPECT_EQ(property(suites[at], "size"), std::to_string(summary["size"].get<int64_t>()));
        EXPECT_EQ(property(suites[at], "seed"),
                  summary["seed"].is_null() ? "" : std::string(summary["seed"]));
        EXPECT_EQ(property(suites[at], "exit_status"),
                  std::to_string(summary["exit_status"].get<int64_t>()));
        for (const json& test : summary["tests"]) expectTestAgrees(suites[at], test);
        expectCountsAgree(suites[at]);
        tests += attribute(suites[at], "tests");
    }
    EXPECT_EQ(attribute(root, "tests"), tests);
    EXPECT_EQ(property(suites[0], "kind"), "ELF 64-bit x86-64");

    for (const auto& expected : row.expected) {
        SCOPED_TRACE(expected.name);
        const auto testcase =
            suites.at(expected.library)
                .find_child_by_attribute("testcase", "name", expected.name.c_str());
        ASSERT_TRUE(testcase);
        EXPECT_EQ(std::string(resultOf(testcase).name()), expected.element);
        EXPECT_EQ(std::string(resultOf(testcase).attribute("type").value()), expected.type);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, JunitAgainstJson, testing::ValuesIn(junitRows()),
                         harnox::testing::RowName());

// Hexadecimal, as the fault library that tells its text takes it.
std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const char byte : bytes) {
        text += kDigits[static_cast<unsigned char>(byte) >> 4];
        text += kDigits[static_cast<unsigned char>(byte) & 0xf];
    }
    return text;
}

// A library whose file name and whose text (on its output and as its exception's) hold controls,
// a bidirectional override, a noncharacter and bytes that are not UTF-8: the file still parses,
// and holds the text as the reports show it.
TEST(Junit, ParsesWhateverTheLibrarySays) {
    harnox::testing::TemporaryFolder folder;
    const std::string hostile("\x1b[2J\x01\x7f\xc2\x85\xe2\x80\xae\xef\xbf\xbe\xff\xfe|\r\n");
    const std::filesystem::path library = folder.path() / ("lib" + hostile + ".so");
    std::filesystem::copy_file(checkedLibrary("tells"), library);
    const std::string file = folder.filePath("results.xml");
    ProgramOptions options;
    options.environment = harnox::testing::thisEnvironment();
    harnox::testing::setVariable(*options.environment, "HARNOX_FAULT_TEXT_HEX", hex(hostile));
    const ProgramRun check =
        runCheck({"--library", library.string(), "--junit", file, "--quiet"}, options);
    EXPECT_EQ(check.exitStatus, 2) << check.err;

    pugi::xml_document document;
    const auto parsed = document.load_file(file.c_str());
    ASSERT_TRUE(parsed) << parsed.description();
    const pugi::xml_node suite = document.child("testsuites").child("testsuite");
    const std::string name = suite.attribute("name").value();
    EXPECT_TRUE(texts::isWellFormedUtf8(name));
    EXPECT_NE(name.find("\\x1b[2J\\x01\\x7f\\x85\\u202e\\ufffe"), std::string::npos) << name;
    const pugi::xml_node error = suite.child("testcase").child("error");
    EXPECT_EQ(std::string(error.attribute("type").value()), "exception");
    EXPECT_NE(std::string(error.text().get()).find("\\x1b[2J"), std::string::npos);
}

// A file that cannot be written is said, and is the status of output that could not be written;
// the JSON on standard output still comes.
TEST(Junit, AFileThatCannotBeWrittenIsStatus74) {
    harnox::testing::TemporaryFolder folder;
    const std::string file = folder.filePath("no/such/folder/results.xml");
    const ProgramRun check = runCheck(
        {"--library", checkedLibrary("ours"), "--size", "1000", "--json", "--junit", file});
    EXPECT_EQ(check.exitStatus, 74);
    EXPECT_NE(check.err.find(texts::filled(texts::kJunitFailed, {file})), std::string::npos)
        << check.err;
    EXPECT_EQ(json::parse(check.out)["exit_status"], 0);
}

}  // namespace
