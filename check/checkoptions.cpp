// SPDX-License-Identifier: MIT
#include "checkoptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>
#include <limits>

#include "helptext.h"
#include "qtexts.h"

namespace check {

namespace {

// Every refusal in parseCommandLine goes through here, so each usage error has no options, ends
// with a newline and the pointer to the help, and exits with kExitUsage.
ParsedCommandLine usageError(const QString& message) {
    return {std::nullopt, QString(message).append(u'\n').append(qtexts::kSeeHelp), kExitUsage};
}

// Each option is held once, so the same objects are registered with the parser, tested with isSet
// in conflictingOptions and parseCommandLine, and listed in the help.
struct Options {
    QCommandLineOption library{QStringLiteral("library"), qtexts::kOptionLibrary.toString(),
                               QStringLiteral("PATH")};
    QCommandLineOption seed{QStringLiteral("seed"), qtexts::kOptionSeed.toString(),
                            QStringLiteral("N")};
    // The description takes three numbers in order: the smallest size, the int32_t maximum and the
    // block size. The default value is the block size as text, so parser.value always has
    // something for integerIn to read, even when --size is not given.
    QCommandLineOption size{QStringLiteral("size"),
                            qtexts::kOptionSize.toString()
                                .arg(kSmallestSize)
                                .arg(std::numeric_limits<int32_t>::max())
                                .arg(bench::BenchmarkRun::kBlockSize),
                            QStringLiteral("BYTES"),
                            QString::number(bench::BenchmarkRun::kBlockSize)};
    // Its default is kDefaultMaxReports as text, and the same number is put into the description.
    // This keeps the help's stated default and the value actually used from drifting apart.
    QCommandLineOption maxReports{QStringLiteral("max-reports"),
                                  qtexts::kOptionMaxReports.toString().arg(kDefaultMaxReports),
                                  QStringLiteral("N"), QString::number(kDefaultMaxReports)};
    // The defaults "1" for repeat and "0" for timeout mean these values are always present. A
    // timeout of 0 is what conflictingOptions treats as no timeout beside --in-process.
    QCommandLineOption repeat{QStringLiteral("repeat"), qtexts::kOptionRepeat.toString(),
                              QStringLiteral("N"), QStringLiteral("1")};
    QCommandLineOption timeout{QStringLiteral("timeout"), qtexts::kOptionTimeout.toString(),
                               QStringLiteral("SECONDS"), QStringLiteral("0")};
    QCommandLineOption inProcess{QStringLiteral("in-process"), qtexts::kOptionInProcess.toString()};
    // kDefaultBlockTests is read as Latin-1 with its explicit length, so the text needs no
    // terminating zero.
    QCommandLineOption tests{
        QStringLiteral("tests"), qtexts::kOptionTests.toString(), QStringLiteral("LIST"),
        QString::fromLatin1(kDefaultBlockTests.data(),
                            static_cast<qsizetype>(kDefaultBlockTests.size()))};
    QCommandLineOption edges{QStringLiteral("edges"), qtexts::kOptionEdges.toString()};
    QCommandLineOption json{QStringLiteral("json"), qtexts::kOptionJson.toString()};
    QCommandLineOption quiet{QStringLiteral("quiet"), qtexts::kOptionQuiet.toString()};
    // Qt's addHelpOption() and addVersionOption() would give the same options, but keep their
    // texts to themselves; these are ours, so that the help can list every option from here.
    QCommandLineOption help{QStringList{QStringLiteral("h"), QStringLiteral("help")},
                            qtexts::kHelpOption.toString()};
    QCommandLineOption helpAll{QStringLiteral("help-all"), qtexts::kHelpAllOption.toString()};
    QCommandLineOption version{QStringList{QStringLiteral("v"), QStringLiteral("version")},
                               qtexts::kVersionOption.toString()};

    // Every option, in the order the help lists them.
    QList<const QCommandLineOption*> all() const {
        // Only options in this list are registered by parseCommandLine. An option left out would
        // be refused by parse as unknown and would not appear in the help.
        return {&library, &seed,  &size, &maxReports, &repeat, &timeout, &inProcess,
                &tests,   &edges, &json, &quiet,      &help,   &helpAll, &version};
    }
};

// An option that has no effect beside another would be silently ignored; each such pair is a
// usage error that names both, and why.
std::optional<QString> conflictingOptions(const QCommandLineParser& parser,
                                          const Options& options) {
    // Each option's first name is written as the user would type it, for example "--edges" or
    // "--in-process".
    const auto name = [](const QCommandLineOption& option) {
        return QStringLiteral("--") + option.names().constFirst();
    };
    // When --edges is set, the first of size, seed, repeat, in-process and tests that was also
    // given is reported. Only one conflict is named, even when several options were given.
    if (parser.isSet(options.edges)) {
        for (const QCommandLineOption* unused :
             {&options.size, &options.seed, &options.repeat, &options.inProcess, &options.tests}) {
            if (!parser.isSet(*unused)) continue;
            return qtexts::kEdgesWithOption.arg(name(options.edges), name(*unused));
        }
    }
    // A timeout that is not a number reads as 0 here, so it is not a conflict here; integerIn
    // refuses it later. Conflicts are checked before any value's range.
    if (parser.isSet(options.inProcess) && parser.value(options.timeout).toLongLong() != 0) {
        return qtexts::kInProcessWithTimeout.arg(name(options.inProcess), name(options.timeout));
    }
    return std::nullopt;
}

QString exitStatusText() {
    // The six statuses fill %1 to %6 in this order, so the translated text must use its
    // placeholders in the same order.
    return qtexts::kCheckExitStatuses.toString()
        .arg(kExitPassed)
        .arg(kExitFaultsFound)
        .arg(kExitLibraryUnusable)
        .arg(kExitAbnormalEnd)
        .arg(kExitUsage)
        .arg(kExitOutputFailed);
}

// An option's names as a user types them, and its value's name: "-h, --help", "--seed <N>".
QString namesInHelp(const QCommandLineOption& option) {
    QStringList names;
    // A one-letter name gets one dash and a longer one gets two: "h" becomes "-h" and "help"
    // becomes "--help".
    for (const QString& name : option.names())
        names.append((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
    QString shown = names.join(QStringLiteral(", "));
    // Options that take a value add its name in angle brackets, as in "--seed <N>". Flags such as
    // --json have no value name and add nothing.
    if (!option.valueName().isEmpty()) shown += QStringLiteral(" <%1>").arg(option.valueName());
    return shown;
}

// The help, laid out from the texts themselves rather than from Qt's help, which breaks lines
// after a count of characters, in the middle of Japanese words. The usage line and the options'
// heading are Qt's words, in its translation.
QString helpText(const QString& program, const Options& options) {
    HelpContents contents;
    // The usage line reads "Usage: <program> [options]". The program is the first argument, or the
    // application's name when the argument list is empty.
    contents.usage = QCommandLineParser::tr("Usage: %1")
                         .arg(program + u' ' + QCommandLineParser::tr("[options]"));
    contents.paragraphs = {qtexts::kCheckDescription.toString(), exitStatusText()};
    contents.optionsHeading = QCommandLineParser::tr("Options:");
    // Options appear in all()'s order with their own descriptions; laidOutHelp lays the lines out.
    for (const QCommandLineOption* option : options.all())
        contents.options.append({namesInHelp(*option), option->description()});
    return laidOutHelp(contents);
}

// The bytes of each --library value as given, which Qt's decoding may have changed: a path
// need not be valid in the locale's encoding.
QList<QByteArray> rawLibraryValues(const std::vector<QByteArray>& rawArguments) {
    QList<QByteArray> values;
    const QByteArray option = "--library";
    // Scanning starts at index 1 to skip the program name, and it stops at "--", after which
    // nothing is read as an option. The separate form "--library PATH" consumes the next argument
    // through ++i, so a path that looks like an option is not scanned again. A final "--library"
    // with no value after it is skipped.
    for (size_t i = 1; i < rawArguments.size(); ++i) {
        const QByteArray& argument = rawArguments[i];
        if (argument == "--") break;
        if (argument == option && i + 1 < rawArguments.size()) {
            values.append(rawArguments[++i]);
        } else if (argument.startsWith(option + '=')) {
            // In the form "--library=PATH", everything after the first '=' is the value, including
            // any further '='.
            values.append(argument.mid(option.size() + 1));
        }
    }
    return values;
}

std::optional<std::vector<LibraryPath>> libraryPaths(const QStringList& shown,
                                                     const std::vector<QByteArray>& rawArguments) {
    const QList<QByteArray> raw = rawLibraryValues(rawArguments);
    std::vector<LibraryPath> paths;
    // Raw bytes replace Qt's text only when the scan found the same number of values and each one
    // decodes to Qt's value. Otherwise Qt's text is encoded again with toLocal8Bit.
    for (qsizetype i = 0; i < shown.size(); ++i) {
        // Should the scan disagree with Qt's reading, Qt's is kept.
        const bool rawMatches =
            raw.size() == shown.size() && QString::fromLocal8Bit(raw[i]) == shown[i];
        QByteArray bytes = rawMatches ? raw[i] : shown[i].toLocal8Bit();
        // A single empty value makes the whole list nothing, which parseCommandLine reports as an
        // empty library path.
        if (bytes.isEmpty()) return std::nullopt;
        paths.push_back({std::move(bytes), shown[i]});
    }
    return paths;
}

// An integer option's value within [lowest, highest], or nothing.
std::optional<qlonglong> integerIn(const QString& text, qlonglong lowest, qlonglong highest) {
    bool ok = false;
    // toLongLong fails on text that is not a number and on numbers beyond qlonglong. For example,
    // "-5" for --repeat reads but falls below its lowest value of 1.
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < lowest || value > highest) return std::nullopt;
    return value;
}

QString integerRangeError(const QString& what, const QString& text, qlonglong lowest,
                          qlonglong highest) {
    // The option's name and the text as given come first, then the two bounds.
    return qtexts::kIntegerOutOfRange.toString().arg(what, text).arg(lowest).arg(highest);
}

}  // namespace

ParsedCommandLine parseCommandLine(const QStringList& arguments,
                                   const std::vector<QByteArray>& rawArguments) {
    QCommandLineParser parser;
    Options options;
    // Every option is registered before parse. A false result from parse covers unknown options
    // and missing values, and Qt's errorText says which.
    for (const QCommandLineOption* option : options.all()) parser.addOption(*option);
    if (!parser.parse(arguments)) {
        return usageError(qtexts::kUsageError.arg(parser.errorText()));
    }
    // --help and --help-all print the same text. Both exit with status 0 and no options, and they
    // are answered before any other check, so "--help --edges --size 10" still prints the help.
    if (parser.isSet(options.help) || parser.isSet(options.helpAll)) {
        return {std::nullopt,
                helpText(arguments.value(0, QCoreApplication::applicationName()), options), 0};
    }
    if (parser.isSet(options.version)) {
        return {std::nullopt,
                QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion(),
                0};
    }
    // Arguments that are not options are refused, joined by spaces in the message.
    if (!parser.positionalArguments().isEmpty()) {
        return usageError(qtexts::kExtraArguments.arg(parser.positionalArguments().join(u' ')));
    }

    // Conflicts are checked before the test list and the values are read. For example, "--edges
    // --size 10" is reported as a conflict, not as a size below its range.
    if (const auto conflict = conflictingOptions(parser, options)) return usageError(*conflict);
    const auto tests = parseBlockTests(parser.value(options.tests).toStdString());
    // parseBlockTests gives nothing for a list it cannot read, and the message repeats the whole
    // list as given.
    if (!tests) {
        return usageError(qtexts::kUnknownTest.arg(parser.value(options.tests)));
    }
    // In this process only the run and the read-back after it can be made: the other tests
    // need harnox-test-runner, and the guard test electric-fence preloaded into it.
    if (parser.isSet(options.inProcess)) {
        // Only the first test that is not allowed is named. For example, "run,retention" passes,
        // "retention" alone is refused naming retention, and "run,guard" is refused naming guard.
        for (const BlockTest test : *tests) {
            const bool afterTheRun =
                test == BlockTest::Retention &&
                std::find(tests->begin(), tests->end(), BlockTest::Run) != tests->end();
            if (test == BlockTest::Run || afterTheRun) continue;
            return usageError(
                qtexts::kInProcessWithTest.arg(QString::fromLatin1(blockTestName(test))));
        }
    }

    CheckOptions result;
    // Each --library value becomes a path, in the order given. A list that is empty because none
    // were given passes; only an empty value is refused.
    const auto libraries = libraryPaths(parser.values(options.library), rawArguments);
    if (!libraries) {
        return usageError(qtexts::kEmptyLibraryPath.toString());
    }
    result.libraries = *libraries;
    result.json = parser.isSet(options.json);
    result.quiet = parser.isSet(options.quiet);
    result.inProcess = parser.isSet(options.inProcess);
    result.edges = parser.isSet(options.edges);
    result.tests = *tests;

    constexpr qlonglong kInt32Max = std::numeric_limits<int32_t>::max();
    const QString size = parser.value(options.size);
    // Bounding the value by kInt32Max keeps the later cast to int32_t exact.
    const auto sizeValue = integerIn(size, kSmallestSize, kInt32Max);
    if (!sizeValue) {
        return usageError(
            integerRangeError(qtexts::kSizeName.toString(), size, kSmallestSize, kInt32Max));
    }
    result.size = static_cast<int32_t>(*sizeValue);

    const QString maxReports = parser.value(options.maxReports);
    // 0 is accepted, and the only upper bound is qlonglong's.
    const auto maxReportsValue = integerIn(maxReports, 0, std::numeric_limits<qlonglong>::max());
    if (!maxReportsValue) {
        return usageError(qtexts::kBadMaxReports.arg(maxReports));
    }
    result.maxReports = *maxReportsValue;

    const QString repeat = parser.value(options.repeat);
    // A repeat of at least 1 means that, when the run test is made, at least one run is asked for.
    const auto repeatValue = integerIn(repeat, 1, kInt32Max);
    if (!repeatValue) {
        return usageError(integerRangeError(qtexts::kRepeatName.toString(), repeat, 1, kInt32Max));
    }
    result.repeat = static_cast<int32_t>(*repeatValue);

    // A day is more than any run needs, and keeps the limit's arithmetic far from overflow.
    constexpr qlonglong kLongestTimeout = 86400;
    const QString timeout = parser.value(options.timeout);
    // 0 is accepted here and is the default.
    const auto timeoutValue = integerIn(timeout, 0, kLongestTimeout);
    if (!timeoutValue) {
        return usageError(
            integerRangeError(qtexts::kTimeoutName.toString(), timeout, 0, kLongestTimeout));
    }
    result.timeoutSeconds = static_cast<int32_t>(*timeoutValue);

    // result.seed is set only when --seed was given, and it then covers the full uint64_t range.
    if (parser.isSet(options.seed)) {
        bool ok = false;
        const qulonglong seed = parser.value(options.seed).toULongLong(&ok);
        // A leading minus is refused explicitly, whatever toULongLong makes of it.
        if (!ok || parser.value(options.seed).startsWith(u'-')) {
            return usageError(qtexts::kBadSeed.arg(parser.value(options.seed)));
        }
        result.seed = seed;
    }
    // A successful parse carries options, empty text and status 0.
    return {result, {}, 0};
}

}  // namespace check
