#include "checkoptions.h"

#include <QCommandLineParser>
#include <limits>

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
        QStringLiteral(
            "検証するブロックライブラリのファイル。既定はウィンドウと同じ探し方で見つけたもの。"),
        QStringLiteral("PATH")};
    QCommandLineOption seed{
        QStringLiteral("seed"),
        QStringLiteral("テストバイトの乱数の種。既定はウィンドウと同じ、種を与えない系列。"),
        QStringLiteral("N")};
    QCommandLineOption size{
        QStringLiteral("size"),
        QStringLiteral("確保するブロックのバイト数（500以上2147483647以下）。既定は5000000。"),
        QStringLiteral("BYTES"), QStringLiteral("5000000")};
    QCommandLineOption maxReports{
        QStringLiteral("max-reports"),
        QStringLiteral("一件ずつ報告する失敗の数の上限。それより後は数だけ数える。既定は20。"),
        QStringLiteral("N"), QStringLiteral("20")};
    QCommandLineOption json{QStringLiteral("json"),
                            QStringLiteral("ログの代わりに、集計を一つのJSONオブジェクトとして"
                                           "標準出力に書く。")};
    QCommandLineOption quiet{QStringLiteral("quiet"),
                             QStringLiteral("ログ、進み具合、失敗の報告、集計を書かない。")};
};

void describe(QCommandLineParser& parser, const Options& options) {
    parser.setApplicationDescription(QStringLiteral(
        "ブロックライブラリを検証する：ブロックを確保し、全ての番地にテストバイトを書き込み、"
        "すぐに読み戻して確かめる。\n"
        "終了コード：0 全て成功、1 代入エラーか不一致あり、2 ライブラリか関数を読み込めない、"
        "またはブロックを確保できない、64 使い方の誤り。"));
    parser.addOptions({options.library, options.seed, options.size, options.maxReports,
                       options.json, options.quiet});
}

}  // namespace

ParsedCommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    Options options;
    describe(parser, options);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    if (!parser.parse(arguments)) {
        return usageError(QStringLiteral("使い方の誤り：") + parser.errorText());
    }
    if (parser.isSet(help)) return {std::nullopt, parser.helpText(), 0};
    if (parser.isSet(version)) {
        return {std::nullopt,
                QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion(),
                0};
    }
    if (!parser.positionalArguments().isEmpty()) {
        return usageError(QStringLiteral("余分な引数「%1」があります。")
                              .arg(parser.positionalArguments().join(u' ')));
    }

    CheckOptions result;
    result.library = parser.value(options.library);
    result.json = parser.isSet(options.json);
    result.quiet = parser.isSet(options.quiet);

    bool ok = false;
    const qlonglong size = parser.value(options.size).toLongLong(&ok);
    if (!ok || size < kSmallestSize || size > std::numeric_limits<int32_t>::max()) {
        return usageError(
            QStringLiteral(
                "サイズ「%1」は使えません。500以上2147483647以下の整数を指定してください。")
                .arg(parser.value(options.size)));
    }
    result.size = static_cast<int32_t>(size);

    const qlonglong maxReports = parser.value(options.maxReports).toLongLong(&ok);
    if (!ok || maxReports < 0) {
        return usageError(
            QStringLiteral("報告の上限「%1」は使えません。0以上の整数を指定してください。")
                .arg(parser.value(options.maxReports)));
    }
    result.maxReports = maxReports;

    if (parser.isSet(options.seed)) {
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
