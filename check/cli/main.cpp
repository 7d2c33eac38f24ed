// SPDX-License-Identifier: MIT
// harnox-check: the window's run, from the command line, for scripts and CI jobs.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "check/child/childprocess.h"
#include "check/cli/checkmodes.h"
#include "check/cli/checkoptions.h"
#include "check/console/output.h"
#include "check/report/exitstatus.h"
#include "startup/utf8locale.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace {

// A standard stream that was closed keeps its number taken, so that no pipe or library file
// opened later lands on it and receives output meant for the stream. It is taken read-only,
// so that writing to it still fails as writing to a closed stream does.
void holdClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", O_RDONLY);
    }
}

// A write to standard output that failed, now or earlier, is the check's failure: a script
// that reads the output must not take a lost result for a clean one.
int statusAfterOutput(int status, std::FILE* out = stdout) {
    check::flushStream(stdout);
    check::flushStream(out);
    const int error = check::firstWriteError(out);
    if (error == 0) return status;
    check::writeShownLine(stderr, std::string(texts::kStdoutFailed)
                                      .append(texts::kReason)
                                      .append(texts::shownUtf8(std::strerror(error))));
    return check::kExitOutputFailed;
}

// The results' reader went away while the check went on: it ends at once, as a program whose
// reader goes away usually does, with the status and the reason of any write that failed.
int statusAfterReaderGone() {
    check::writeShownLine(stderr, std::string(texts::kStdoutFailed)
                                      .append(texts::kReason)
                                      .append(texts::shownUtf8(std::strerror(EPIPE))));
    return check::kExitOutputFailed;
}

std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::vector<std::string> argumentsOf(int argc, char* argv[]) {
    return {argv, argv + argc};
}

}  // namespace

int main(int argc, char* argv[]) {
    holdClosedStandardStreams();
    // A reader that goes away is a write error to report, not a signal to die of silently.
    signal(SIGPIPE, SIG_IGN);
    harnox::startup::useUtf8ForMessages();

    const auto parsed = check::parseCommandLine(argumentsOf(argc, argv));
    if (!parsed.options) {
        check::writeShownLine(parsed.exitStatus == 0 ? stdout : stderr, trimmed(parsed.text));
        return statusAfterOutput(parsed.exitStatus);
    }
    const auto& options = *parsed.options;
    try {
        if (options.edges) {
            check::watchResultsReader(STDOUT_FILENO);
            return statusAfterOutput(check::runEdgeProbe(options));
        }
        std::FILE* out = check::resultStreamFor(options);
        check::watchResultsReader(fileno(out));
        return statusAfterOutput(check::runCheck(options, out), out);
    } catch (const check::ResultsReaderGone&) {
        return statusAfterReaderGone();
    }
}
