// SPDX-License-Identifier: MIT
#include "check/cli/checkoptions.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <string_view>

#include "check/cli/helptext.h"
#include "texts/fill.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace check {

namespace {

enum class Option {
    Library,
    Seed,
    Size,
    MaxReports,
    Repeat,
    Timeout,
    InProcess,
    Tests,
    Edges,
    Json,
    Junit,
    Quiet,
    Help,
    Version
};

struct OptionSpec {
    Option option;
    const char* name;
    char shortName;         // 0: none
    const char* valueName;  // nullptr: the option takes no value
};

// Every option, in the order the help lists them.
constexpr OptionSpec kOptions[] = {
    {Option::Library, "library", 0, "PATH"},
    {Option::Seed, "seed", 0, "N"},
    {Option::Size, "size", 0, "BYTES"},
    {Option::MaxReports, "max-reports", 0, "N"},
    {Option::Repeat, "repeat", 0, "N"},
    {Option::Timeout, "timeout", 0, "SECONDS"},
    {Option::InProcess, "in-process", 0, nullptr},
    {Option::Tests, "tests", 0, "LIST"},
    {Option::Edges, "edges", 0, nullptr},
    {Option::Json, "json", 0, nullptr},
    {Option::Junit, "junit", 0, "FILE"},
    {Option::Quiet, "quiet", 0, nullptr},
    {Option::Help, "help", 'h', nullptr},
    {Option::Version, "version", 'v', nullptr},
};
constexpr size_t kOptionCount = std::size(kOptions);

// getopt_long's code for an option: its letter, or a number past every letter.
constexpr int kFirstLongCode = 256;
int codeOf(const OptionSpec& spec) {
    return spec.shortName != 0 ? spec.shortName : kFirstLongCode + static_cast<int>(spec.option);
}

const OptionSpec* specOfCode(int code) {
    for (const auto& spec : kOptions) {
        if (codeOf(spec) == code) return &spec;
    }
    return nullptr;
}

std::string number(int64_t value) {
    return std::to_string(value);
}

std::string filled(std::string_view text, std::initializer_list<std::string_view> values) {
    return texts::filled(text, values);
}

std::string exitStatusText() {
    return filled(texts::kCheckExitStatuses,
                  {number(kExitPassed), number(kExitFaultsFound), number(kExitLibraryUnusable),
                   number(kExitAbnormalEnd), number(kExitUsage), number(kExitOutputFailed)});
}

std::string description(Option option) {
    switch (option) {
        case Option::Library:
            return std::string(texts::kOptionLibrary);
        case Option::Seed:
            return std::string(texts::kOptionSeed);
        case Option::Size:
            return filled(texts::kOptionSize,
                          {number(kSmallestSize), number(std::numeric_limits<int32_t>::max()),
                           number(bench::BenchmarkRun::kBlockSize)});
        case Option::MaxReports:
            return filled(texts::kOptionMaxReports, {number(kDefaultMaxReports)});
        case Option::Repeat:
            return std::string(texts::kOptionRepeat);
        case Option::Timeout:
            return filled(texts::kOptionTimeout, {number(kDefaultTimeoutSeconds)});
        case Option::InProcess:
            return std::string(texts::kOptionInProcess);
        case Option::Tests:
            return std::string(texts::kOptionTests);
        case Option::Edges:
            return std::string(texts::kOptionEdges);
        case Option::Json:
            return std::string(texts::kOptionJson);
        case Option::Junit:
            return std::string(texts::kOptionJunit);
        case Option::Quiet:
            return std::string(texts::kOptionQuiet);
        case Option::Help:
            return std::string(texts::kHelpOption);
        case Option::Version:
            return std::string(texts::kVersionOption);
    }
    return {};
}

// An option's names as a user types them, and its value's name: "-h, --help", "--seed <N>".
std::string namesInHelp(const OptionSpec& spec) {
    std::string shown;
    if (spec.shortName != 0) shown = std::string("-") + spec.shortName + ", ";
    shown += std::string("--") + spec.name;
    if (spec.valueName != nullptr) shown += std::string(" <") + spec.valueName + ">";
    return shown;
}

// The help, laid out from the texts themselves, which break between Japanese phrases rather
// than after a count of characters.
std::string helpText(const std::string& program) {
    HelpContents contents;
    contents.usage = filled(texts::kHelpUsage, {program});
    contents.paragraphs = {std::string(texts::kCheckDescription), exitStatusText()};
    contents.optionsHeading = std::string(texts::kHelpOptionsHeading);
    for (const auto& spec : kOptions)
        contents.options.push_back({namesInHelp(spec), description(spec.option)});
    return laidOutHelp(contents);
}

ParsedCommandLine usageError(std::string message) {
    return {std::nullopt, message.append("\n").append(texts::kSeeHelp), kExitUsage};
}

// The options as typed, before their values are checked.
struct ReadArguments {
    std::vector<std::string> values[kOptionCount];
    int timesSet[kOptionCount] = {};
    std::vector<std::string> positional;
    std::vector<std::string> unknownNames;
    // The last option whose value was missing or unexpected, as the message says it.
    std::string valueError;

    bool isSet(Option option) const { return timesSet[static_cast<size_t>(option)] > 0; }
    // The last value given, as a repeated option's last one wins; or the default.
    std::string value(Option option, std::string_view fallback = {}) const {
        const auto& given = values[static_cast<size_t>(option)];
        return given.empty() ? std::string(fallback) : given.back();
    }
};

// The name of the long option as the user typed it in element, without its dashes and value.
std::string_view typedLongName(std::string_view element) {
    element.remove_prefix(std::min<size_t>(2, element.size()));
    return element.substr(0, element.find('='));
}

// Reads the options with getopt_long as GNU tools do, with what it does otherwise taken back:
// no abbreviated long option is taken for a whole one, options after words still count, and
// every unknown option is named, not only the first.
ReadArguments readArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> copies(arguments);
    std::vector<char*> argv;
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(copies.size());

    std::vector<option> longOptions;
    for (const auto& spec : kOptions) {
        longOptions.push_back({spec.name,
                               spec.valueName != nullptr ? required_argument : no_argument, nullptr,
                               codeOf(spec)});
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    ReadArguments read;
    // "-": words come back in their place, whatever POSIXLY_CORRECT says; ":": a missing value
    // is told apart from an unknown option.
    const char* shortOptions = "-:hv";
    opterr = 0;
    optind = 0;
    for (;;) {
        int longIndex = -1;
        const int code =
            getopt_long(argc, argv.data(), shortOptions, longOptions.data(), &longIndex);
        if (code == -1) break;
        const std::string_view lastElement = optind > 0 ? argv[optind - 1] : "";
        if (code == 1) {
            read.positional.emplace_back(optarg);
        } else if (code == ':') {
            const OptionSpec* spec = specOfCode(optopt);
            const std::string_view name = typedLongName(lastElement);
            if (spec != nullptr && name == spec->name) {
                read.valueError = filled(texts::kMissingValue, {lastElement});
            } else {
                read.unknownNames.emplace_back(name);
            }
        } else if (code == '?') {
            // A short option that is not ours comes with its letter; a long one with none, or
            // with the code of the option that takes no value but was given one.
            const OptionSpec* spec = specOfCode(optopt);
            const bool longOption = optopt == 0 || spec != nullptr;
            const std::string_view name = typedLongName(lastElement);
            if (!longOption) {
                read.unknownNames.emplace_back(1, static_cast<char>(optopt));
            } else if (spec == nullptr || name != spec->name) {
                read.unknownNames.emplace_back(name);
            } else {
                read.valueError = filled(texts::kUnexpectedValue, {std::string("--") + spec->name});
            }
        } else if (const OptionSpec* spec = specOfCode(code)) {
            // A long option's element is the last, or the one before its value.
            const bool separateValue =
                spec->valueName != nullptr && optind >= 2 && optarg == argv[optind - 1];
            const std::string_view element = separateValue ? argv[optind - 2] : lastElement;
            if (longIndex >= 0 && typedLongName(element) != spec->name) {
                read.unknownNames.emplace_back(typedLongName(element));
                continue;
            }
            const auto index = static_cast<size_t>(spec->option);
            ++read.timesSet[index];
            if (spec->valueName != nullptr) read.values[index].emplace_back(optarg);
        }
    }
    for (int i = optind; i < argc; ++i) read.positional.emplace_back(argv[i]);
    return read;
}

std::optional<std::string> readingError(const ReadArguments& read) {
    if (!read.valueError.empty()) return read.valueError;
    if (read.unknownNames.size() == 1) return filled(texts::kUnknownOption, {read.unknownNames[0]});
    if (read.unknownNames.empty()) return std::nullopt;
    std::string names;
    for (const auto& name : read.unknownNames) names += (names.empty() ? "" : ", ") + name;
    return filled(texts::kUnknownOptions, {names});
}

std::string dashed(Option option) {
    return std::string("--") + kOptions[static_cast<size_t>(option)].name;
}

// A number as a C program reads one, with white space around it and a sign before it allowed.
std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

template <typename Integer>
std::optional<Integer> integerOf(std::string_view text) {
    text = trimmed(text);
    if (text.size() > 1 && text.front() == '+' && std::isdigit(static_cast<unsigned char>(text[1])))
        text.remove_prefix(1);
    Integer value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// An integer option's value within [lowest, highest], or nothing.
std::optional<int64_t> integerIn(const std::string& text, int64_t lowest, int64_t highest) {
    const auto value = integerOf<int64_t>(text);
    if (!value || *value < lowest || *value > highest) return std::nullopt;
    return value;
}

std::string integerRangeError(std::string_view what, const std::string& text, int64_t lowest,
                              int64_t highest) {
    return filled(texts::kIntegerOutOfRange, {what, text, number(lowest), number(highest)});
}

// An option that has no effect beside another would be silently ignored; each such pair is a
// usage error that names both, and why.
std::optional<std::string> conflictingOptions(const ReadArguments& read) {
    if (read.isSet(Option::Edges)) {
        for (const Option unused :
             {Option::Size, Option::Seed, Option::Repeat, Option::InProcess, Option::Tests}) {
            if (!read.isSet(unused)) continue;
            return filled(texts::kEdgesWithOption, {dashed(Option::Edges), dashed(unused)});
        }
        // The edge cases are no tests of the run: they have no testcase to be.
        if (read.isSet(Option::Junit)) {
            return filled(texts::kJunitWithEdges, {dashed(Option::Edges), dashed(Option::Junit)});
        }
    }
    const auto timeout = integerOf<int64_t>(read.value(Option::Timeout, "0"));
    if (read.isSet(Option::InProcess) && timeout.value_or(0) != 0) {
        return filled(texts::kInProcessWithTimeout,
                      {dashed(Option::InProcess), dashed(Option::Timeout)});
    }
    return std::nullopt;
}

// In this process only the run and the read-back after it can be made: the other tests need a
// process of their own, and the guard test electric-fence preloaded into harnox-test-runner.
std::optional<std::string> testsOutOfProcess(const std::vector<BlockTest>& tests) {
    for (const BlockTest test : tests) {
        const bool afterTheRun =
            test == BlockTest::Retention &&
            std::find(tests.begin(), tests.end(), BlockTest::Run) != tests.end();
        if (test == BlockTest::Run || afterTheRun) continue;
        return filled(texts::kInProcessWithTest, {blockTestName(test)});
    }
    return std::nullopt;
}

// The limit when --timeout is not given. In this process nothing could stop a library that hangs,
// and the edge cases have a shorter limit of their own, given where this is 0.
int32_t defaultTimeout(const ReadArguments& read) {
    return read.isSet(Option::InProcess) || read.isSet(Option::Edges) ? 0 : kDefaultTimeoutSeconds;
}

// Reads the values into result; the first that is not usable is the usage error.
std::optional<std::string> readValues(const ReadArguments& read, CheckOptions& result) {
    constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
    const std::string size = read.value(Option::Size, number(bench::BenchmarkRun::kBlockSize));
    const auto sizeValue = integerIn(size, kSmallestSize, kInt32Max);
    if (!sizeValue) return integerRangeError(texts::kSizeName, size, kSmallestSize, kInt32Max);
    result.size = static_cast<int32_t>(*sizeValue);

    const std::string maxReports = read.value(Option::MaxReports, number(kDefaultMaxReports));
    const auto maxReportsValue = integerIn(maxReports, 0, std::numeric_limits<int64_t>::max());
    if (!maxReportsValue) return filled(texts::kBadMaxReports, {maxReports});
    result.maxReports = *maxReportsValue;

    const std::string repeat = read.value(Option::Repeat, "1");
    const auto repeatValue = integerIn(repeat, 1, kInt32Max);
    if (!repeatValue) return integerRangeError(texts::kRepeatName, repeat, 1, kInt32Max);
    result.repeat = static_cast<int32_t>(*repeatValue);

    // A day is more than any run needs, and keeps the limit's arithmetic far from overflow.
    constexpr int64_t kLongestTimeout = 86400;
    const std::string timeout = read.value(Option::Timeout, number(defaultTimeout(read)));
    const auto timeoutValue = integerIn(timeout, 0, kLongestTimeout);
    if (!timeoutValue) return integerRangeError(texts::kTimeoutName, timeout, 0, kLongestTimeout);
    result.timeoutSeconds = static_cast<int32_t>(*timeoutValue);

    if (read.isSet(Option::Seed)) {
        const std::string seed = read.value(Option::Seed);
        const auto seedValue = integerOf<uint64_t>(seed);
        if (!seedValue) return filled(texts::kBadSeed, {seed});
        result.seed = *seedValue;
    }
    return std::nullopt;
}

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    const ReadArguments read = readArguments(arguments);
    if (const auto error = readingError(read))
        return usageError(filled(texts::kUsageError, {*error}));
    if (read.isSet(Option::Help)) {
        return {std::nullopt,
                helpText(arguments.empty() ? "harnox-check" : texts::shownUtf8(arguments[0])), 0};
    }
    if (read.isSet(Option::Version)) return {std::nullopt, "harnox-check " HARNOX_VERSION, 0};
    if (!read.positional.empty()) {
        std::string words;
        for (const auto& word : read.positional) words += (words.empty() ? "" : " ") + word;
        return usageError(filled(texts::kExtraArguments, {texts::shownUtf8(words)}));
    }
    if (const auto conflict = conflictingOptions(read)) return usageError(*conflict);

    const std::string testList = read.value(Option::Tests, kDefaultBlockTests);
    const auto tests = parseBlockTests(testList);
    if (!tests) return usageError(filled(texts::kUnknownTest, {texts::shownUtf8(testList)}));
    if (read.isSet(Option::InProcess)) {
        if (const auto error = testsOutOfProcess(*tests)) return usageError(*error);
    }

    CheckOptions result;
    for (const auto& bytes : read.values[static_cast<size_t>(Option::Library)]) {
        if (bytes.empty()) return usageError(std::string(texts::kEmptyLibraryPath));
        result.libraries.push_back({bytes, texts::shownUtf8(bytes)});
    }
    if (read.isSet(Option::Junit)) {
        result.junitPath = read.value(Option::Junit);
        if (result.junitPath->empty()) return usageError(std::string(texts::kEmptyJunitPath));
    }
    result.json = read.isSet(Option::Json);
    result.quiet = read.isSet(Option::Quiet);
    result.inProcess = read.isSet(Option::InProcess);
    result.edges = read.isSet(Option::Edges);
    result.tests = *tests;
    if (const auto error = readValues(read, result)) {
        return usageError(texts::shownUtf8(*error));
    }
    return {result, {}, 0};
}

}  // namespace check
