// harnox-check: the window's run, from the command line, for scripts and CI jobs.
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <cstdio>

#include "benchmarkrun.h"
#include "binding.h"
#include "checkoptions.h"
#include "checkreport.h"
#include "consoleview.h"
#include "qttranslation.h"
#include "utf8locale.h"

namespace {

// Writing goes through check::writeText, so a failed write is noted for firstWriteError like any
// other.
void writeLine(std::FILE* stream, const QString& text) {
    check::writeText(stream, text + u'\n');
}

std::vector<std::filesystem::path> candidatesFor(const QString& library) {
    // An empty option means the standard candidates, as an empty library path does in
    // checkLibrary.
    if (library.isEmpty()) return blocklib::Binding::standardCandidates();
    // A path given here is a file, never a name for the system's search path.
    return {QFileInfo(library).absoluteFilePath().toStdString()};
}

check::CheckResult runCheck(const check::CheckOptions& options) {
    blocklib::Binding library(candidatesFor(options.library));
    // The log shows only in plain mode, reports show unless quiet, and the bar shows only when
    // stderr is a terminal, so piped output gets no bar.
    check::ConsoleView view(stdout, stderr,
                            {.showLog = !options.json && !options.quiet,
                             .showReports = !options.quiet,
                             .showProgressBar = !options.quiet && isatty(STDERR_FILENO) != 0,
                             .maxReports = options.maxReports});
    bench::BenchmarkRun run(view, library, {.blockSize = options.size, .seed = options.seed});
    QElapsedTimer clock;
    clock.start();
    // The timing covers run.start() alone.
    check::CheckResult result{options, run.start(), {}, 0};
    result.elapsedNanoseconds = clock.nsecsElapsed();
    view.finish();
    result.library = QString::fromStdString(library.loadedFile().string());
    return result;
}

}  // namespace

int main(int argc, char* argv[]) {
    harnox::startup::useUtf8CharacterSet();
    QCoreApplication app(argc, argv);
    harnox::startup::installQtJapaneseTranslation(app);
    QCoreApplication::setApplicationName(QStringLiteral("harnox-check"));
    QCoreApplication::setApplicationVersion(QStringLiteral(HARNOX_VERSION));

    const auto parsed = check::parseCommandLine(QCoreApplication::arguments());
    // With no options to run, parsed.text is printed and its status returned, going to stdout when
    // the status is 0 and to stderr otherwise.
    if (!parsed.options) {
        writeLine(parsed.exitStatus == 0 ? stdout : stderr, parsed.text.trimmed());
        return parsed.exitStatus;
    }
    const auto& options = *parsed.options;
    const auto result = runCheck(options);
    // The not-reserved message goes to stderr even in quiet mode.
    if (result.summary.outcome == bench::RunSummary::Outcome::NotReserved) {
        writeLine(stderr,
                  QStringLiteral("ブロック（%1バイト）を確保できませんでした。").arg(options.size));
    }
    if (options.json) writeLine(stdout, QString::fromUtf8(check::summaryJson(result)));
    if (!options.quiet) writeLine(stderr, check::summaryText(result));
    // The exit status comes from the run's summary alone.
    return check::exitStatusOf(result.summary);
}
