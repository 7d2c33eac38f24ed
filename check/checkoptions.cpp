// SPDX-License-Identifier: MIT
#include "checkoptions.h"

#include <QCommandLineParser>
#include <algorithm>
#include <limits>

#include "helptext.h"

namespace check {

namespace {

ParsedCommandLine usageError(const QString& message) {
    return {std::nullopt,
            message + u'\n' + QStringLiteral("使い方は「harnox-check --help」で表示します。"),
            kExitUsage};
}

struct Options {
    QCommandLineOption library{
        QStringLiteral("library"),
        QStringLiteral("検証するブロックライブラリのファイル。既定はウィンドウと同じ探し方で"
                       "見つけたもの。何度も指定すると、一つずつ順に検証して表にまとめる。"
                       "32ビットの Linux のライブラリと Windows の DLL は、その種類のために"
                       "ビルドした harnox-test-runner で（DLL は wine の上で）検証する。"),
        QStringLiteral("PATH")};
    QCommandLineOption seed{
        QStringLiteral("seed"),
        QStringLiteral("テストByteの乱数の種。既定はウィンドウと同じ、種を与えない系列。"),
        QStringLiteral("N")};
    QCommandLineOption size{QStringLiteral("size"),
                            QStringLiteral("確保するメモリのByte数（%1以上%2以下）。既定は%3。")
                                .arg(kSmallestSize)
                                .arg(std::numeric_limits<int32_t>::max())
                                .arg(bench::BenchmarkRun::kBlockSize),
                            QStringLiteral("BYTES"),
                            QString::number(bench::BenchmarkRun::kBlockSize)};
    QCommandLineOption maxReports{
        QStringLiteral("max-reports"),
        QStringLiteral("一件ずつ報告する失敗の数の上限。それより後は数だけ数える。既定は%1。")
            .arg(kDefaultMaxReports),
        QStringLiteral("N"), QString::number(kDefaultMaxReports)};
    QCommandLineOption repeat{
        QStringLiteral("repeat"),
        QStringLiteral("一つのライブラリでN回続けて実行し、1番地あたりの時間の最小・中央値・"
                       "最大を示す。失敗は全ての回を通して数える。既定は1。"),
        QStringLiteral("N"), QStringLiteral("1")};
    QCommandLineOption timeout{
        QStringLiteral("timeout"),
        QStringLiteral("ライブラリがこの秒数のあいだ一つの呼び出しから進まなければ、止めて"
                       "異常終了として報告する。既定は0（制限なし）。"),
        QStringLiteral("SECONDS"), QStringLiteral("0")};
    QCommandLineOption inProcess{
        QStringLiteral("in-process"),
        QStringLiteral("ライブラリを子プロセスに分けず、このプロセスの中で呼ぶ（gdbやvalgrindで"
                       "ライブラリを調べるため）。ライブラリが落ちればこのプロセスも落ちる。")};
    QCommandLineOption tests{
        QStringLiteral("tests"),
        QStringLiteral(
            "行う検査をコンマで区切って並べる：run（ウィンドウと同じ実行）、retention（実行の後で"
            "全ての番地を読み戻し、最後に受け入れた値と比べる）、address（番地ごとに番地そのものの"
            "Byteを書いて読み戻し、別の番地と同じ場所を指していないか確かめる）、shuffled（"
            "でたらめな順に書いて別の順に読み戻す）、guard（electric-fenceを使って、実行中に"
            "ブロックの外のメモリに触れないか確かめる）、all（全て）。既定はrun,retention。"),
        QStringLiteral("LIST"),
        QString::fromLatin1(kDefaultBlockTests.data(),
                            static_cast<qsizetype>(kDefaultBlockTests.size()))};
    QCommandLineOption edges{
        QStringLiteral("edges"),
        QStringLiteral("実行の代わりに、各関数を前提の境目で呼ぶ場合を一つずつ別の子プロセスで"
                       "試し、場合・結果・判定の表を書く。")};
    QCommandLineOption json{QStringLiteral("json"),
                            QStringLiteral("ログの代わりに、集計をJSONとして標準出力に書く。"
                                           "ライブラリが一つならオブジェクト、複数なら配列。")};
    QCommandLineOption quiet{QStringLiteral("quiet"),
                             QStringLiteral("ログ、進み具合、失敗の報告、集計を書かない。")};
};

// An option that has no effect beside another would be silently ignored; each such pair is a
// usage error that names both, and why.
std::optional<QString> conflictingOptions(const QCommandLineParser& parser,
                                          const Options& options) {
    const auto name = [](const QCommandLineOption& option) {
        return QStringLiteral("--") + option.names().constFirst();
    };
    if (parser.isSet(options.edges)) {
        for (const QCommandLineOption* unused :
             {&options.size, &options.seed, &options.repeat, &options.inProcess, &options.tests}) {
            if (!parser.isSet(*unused)) continue;
            return QStringLiteral(
                       "%1 と %2 は一緒に使えません。%1 の場合はそれぞれ決まった"
                       "呼び出しを別の子プロセスでするので、%2 は使われません。")
                .arg(name(options.edges), name(*unused));
        }
    }
    if (parser.isSet(options.inProcess) && parser.value(options.timeout).toLongLong() != 0) {
        return QStringLiteral(
                   "%1 と %2 は一緒に使えません。%1 ではライブラリをこのプロセスの中で"
                   "呼ぶので、進まなくなったライブラリを止める手段がありません。")
            .arg(name(options.inProcess), name(options.timeout));
    }
    return std::nullopt;
}

QString exitStatusText() {
    return QStringLiteral(
               "終了コード：%1 全て成功、%2 代入エラーか不一致あり（--edgesでは失敗した場合あり）、"
               "%3 ライブラリか関数を読み込めない、メモリを確保できない、または関数が例外を投げた、"
               "%4 ライブラリが異常終了した（シグナル、途中での終了、停止、報告の経路の喪失、"
               "別のプロセスからの報告、--timeoutでの停止）、"
               "%5 使い方の誤り、%6 標準出力に書き込めない。"
               "複数のライブラリでは、その中で最も大きいもの。")
        .arg(kExitPassed)
        .arg(kExitFaultsFound)
        .arg(kExitLibraryUnusable)
        .arg(kExitAbnormalEnd)
        .arg(kExitUsage)
        .arg(kExitOutputFailed);
}

void describe(QCommandLineParser& parser, const Options& options) {
    parser.setApplicationDescription(
        QStringLiteral("ブロックライブラリを検証する：メモリを確保し、全ての番地にテストByteを"
                       "書き込み、すぐに読み戻して確かめる。ライブラリは子プロセスで動かすので、"
                       "落ちても止まっても報告できる。\n") +
        exitStatusText());
    parser.addOptions({options.library, options.seed, options.size, options.maxReports,
                       options.repeat, options.timeout, options.inProcess, options.tests,
                       options.edges, options.json, options.quiet});
}

// The bytes of each --library value as given, which Qt's decoding may have changed: a path
// need not be valid in the locale's encoding.
QList<QByteArray> rawLibraryValues(const std::vector<QByteArray>& rawArguments) {
    QList<QByteArray> values;
    const QByteArray option = "--library";
    for (size_t i = 1; i < rawArguments.size(); ++i) {
        const QByteArray& argument = rawArguments[i];
        if (argument == "--") break;
        if (argument == option && i + 1 < rawArguments.size()) {
            values.append(rawArguments[++i]);
        } else if (argument.startsWith(option + '=')) {
            values.append(argument.mid(option.size() + 1));
        }
    }
    return values;
}

std::optional<std::vector<LibraryPath>> libraryPaths(const QStringList& shown,
                                                     const std::vector<QByteArray>& rawArguments) {
    const QList<QByteArray> raw = rawLibraryValues(rawArguments);
    std::vector<LibraryPath> paths;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        // Should the scan disagree with Qt's reading, Qt's is kept.
        const bool rawMatches =
            raw.size() == shown.size() && QString::fromLocal8Bit(raw[i]) == shown[i];
        QByteArray bytes = rawMatches ? raw[i] : shown[i].toLocal8Bit();
        if (bytes.isEmpty()) return std::nullopt;
        paths.push_back({std::move(bytes), shown[i]});
    }
    return paths;
}

// An integer option's value within [lowest, highest], or nothing.
std::optional<qlonglong> integerIn(const QString& text, qlonglong lowest, qlonglong highest) {
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < lowest || value > highest) return std::nullopt;
    return value;
}

QString integerRangeError(const QString& what, const QString& text, qlonglong lowest,
                          qlonglong highest) {
    return QStringLiteral("%1「%2」は使えません。%3以上%4以下の整数を指定してください。")
        .arg(what, text)
        .arg(lowest)
        .arg(highest);
}

}  // namespace

ParsedCommandLine parseCommandLine(const QStringList& arguments,
                                   const std::vector<QByteArray>& rawArguments) {
    QCommandLineParser parser;
    Options options;
    describe(parser, options);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    if (!parser.parse(arguments)) {
        return usageError(QStringLiteral("使い方の誤り：") + parser.errorText());
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        return {std::nullopt, phraseWrappedHelp(parser.helpText()), 0};
    }
    if (parser.isSet(version)) {
        return {std::nullopt,
                QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion(),
                0};
    }
    if (!parser.positionalArguments().isEmpty()) {
        return usageError(QStringLiteral("余分な引数「%1」があります。")
                              .arg(parser.positionalArguments().join(u' ')));
    }

    if (const auto conflict = conflictingOptions(parser, options)) return usageError(*conflict);
    const auto tests = parseBlockTests(parser.value(options.tests).toStdString());
    if (!tests) {
        return usageError(
            QStringLiteral("検査「%1」は使えません。run、retention、address、shuffled、"
                           "guard、allをコンマで区切って指定してください。")
                .arg(parser.value(options.tests)));
    }
    // In this process only the run and the read-back after it can be made: the other tests
    // need harnox-test-runner, and the guard test electric-fence preloaded into it.
    if (parser.isSet(options.inProcess)) {
        for (const BlockTest test : *tests) {
            const bool afterTheRun =
                test == BlockTest::Retention &&
                std::find(tests->begin(), tests->end(), BlockTest::Run) != tests->end();
            if (test == BlockTest::Run || afterTheRun) continue;
            return usageError(
                QStringLiteral("--in-process と --tests %1 は一緒に使えません。%1 はこのプロセスの"
                               "中ではできません。harnox-test-runner を直接 gdb や valgrind の下で"
                               "動かしてください。")
                    .arg(QString::fromLatin1(blockTestName(test))));
        }
    }

    CheckOptions result;
    const auto libraries = libraryPaths(parser.values(options.library), rawArguments);
    if (!libraries) {
        return usageError(QStringLiteral("--library のパスが空です。ファイルを指定してください。"));
    }
    result.libraries = *libraries;
    result.json = parser.isSet(options.json);
    result.quiet = parser.isSet(options.quiet);
    result.inProcess = parser.isSet(options.inProcess);
    result.edges = parser.isSet(options.edges);
    result.tests = *tests;

    constexpr qlonglong kInt32Max = std::numeric_limits<int32_t>::max();
    const QString size = parser.value(options.size);
    const auto sizeValue = integerIn(size, kSmallestSize, kInt32Max);
    if (!sizeValue) {
        return usageError(
            integerRangeError(QStringLiteral("サイズ"), size, kSmallestSize, kInt32Max));
    }
    result.size = static_cast<int32_t>(*sizeValue);

    const QString maxReports = parser.value(options.maxReports);
    const auto maxReportsValue = integerIn(maxReports, 0, std::numeric_limits<qlonglong>::max());
    if (!maxReportsValue) {
        return usageError(
            QStringLiteral("報告の上限「%1」は使えません。0以上の整数を指定してください。")
                .arg(maxReports));
    }
    result.maxReports = *maxReportsValue;

    const QString repeat = parser.value(options.repeat);
    const auto repeatValue = integerIn(repeat, 1, kInt32Max);
    if (!repeatValue) {
        return usageError(integerRangeError(QStringLiteral("回数"), repeat, 1, kInt32Max));
    }
    result.repeat = static_cast<int32_t>(*repeatValue);

    // A day is more than any run needs, and keeps the limit's arithmetic far from overflow.
    constexpr qlonglong kLongestTimeout = 86400;
    const QString timeout = parser.value(options.timeout);
    const auto timeoutValue = integerIn(timeout, 0, kLongestTimeout);
    if (!timeoutValue) {
        return usageError(
            integerRangeError(QStringLiteral("制限時間"), timeout, 0, kLongestTimeout));
    }
    result.timeoutSeconds = static_cast<int32_t>(*timeoutValue);

    if (parser.isSet(options.seed)) {
        bool ok = false;
        const qulonglong seed = parser.value(options.seed).toULongLong(&ok);
        if (!ok || parser.value(options.seed).startsWith(u'-')) {
            return usageError(QStringLiteral("乱数の種「%1」は使えません。0以上"
                                             "18446744073709551615以下の整数を指定してください。")
                                  .arg(parser.value(options.seed)));
        }
        result.seed = seed;
    }
    return {result, {}, 0};
}

}  // namespace check
