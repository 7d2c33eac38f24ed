// SPDX-License-Identifier: MIT
#include "edgeprobe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QStringList>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "exitstatus.h"
#include "isolatedcheck.h"
#include "output.h"
#include "texttable.h"

namespace check {

namespace {

using bench::Entry;
using Verdict = EdgeResult::Verdict;

// A case makes a handful of calls; one that takes this long without a limit of its own hangs.
constexpr int32_t kDefaultCaseTimeoutSeconds = 10;
constexpr int kWatchIntervalMilliseconds = 50;

enum class Guard { None, Above, Below };

struct ChildEnd {
    bool timedOut = false;
    int status = 0;
    QByteArray results;
    QByteArray output;
};

void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// The program that runs one case: beside harnox-check in the build tree, or where the
// installation puts it.
std::string edgeCaseProgram() {
    std::error_code error;
    const auto folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    const auto beside = folder / "harnox-edge-case";
    if (std::filesystem::exists(beside, error)) return beside.string();
    return (folder / HARNOX_BINDIR_TO_EDGE_CASE_DIR / "harnox-edge-case")
        .lexically_normal()
        .string();
}

[[noreturn]] void execCase(const EdgeCase& edgeCase, const QByteArray& library, Guard guard,
                           int outputFd, int resultFd) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    signal(SIGPIPE, SIG_DFL);
    dup2(outputFd, STDOUT_FILENO);
    dup2(outputFd, STDERR_FILENO);
    if (resultFd == 3) {
        fcntl(3, F_SETFD, 0);
    } else {
        dup2(resultFd, 3);
    }
    if (guard != Guard::None) {
        setenv("LD_PRELOAD", electricFence().constData(), 1);
        // The guard page starts at the first byte past each block, not at the next word.
        setenv("EF_ALIGNMENT", "0", 1);
        setenv("EF_PROTECT_BELOW", guard == Guard::Below ? "1" : "0", 1);
        // malloc(0) is no touch outside a block.
        setenv("EF_ALLOW_MALLOC_0", "1", 1);
    }
    const std::string program = edgeCaseProgram();
    const char* arguments[] = {program.c_str(), edgeCase.id, library.constData(), nullptr};
    execv(program.c_str(), const_cast<char* const*>(arguments));
    _exit(127);
}

ChildEnd runCase(const EdgeCase& edgeCase, const QByteArray& library, Guard guard,
                 int32_t timeoutSeconds) {
    ChildEnd end;
    int output[2] = {-1, -1};
    int results[2] = {-1, -1};
    if (pipe2(output, O_CLOEXEC) != 0 || pipe2(results, O_CLOEXEC) != 0) {
        end.status = -1;
        return end;
    }
    const pid_t child = fork();
    if (child == 0) execCase(edgeCase, library, guard, output[1], results[1]);
    closeFd(output[1]);
    closeFd(results[1]);
    std::array<int, 2> fds{output[0], results[0]};
    std::array<QByteArray*, 2> sinks{&end.output, &end.results};
    for (const int fd : fds) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto drain = [&] {
        for (size_t stream = 0; stream < fds.size(); ++stream) {
            std::array<char, 4096> buffer;
            ssize_t count = 0;
            while (fds[stream] >= 0 &&
                   (count = ::read(fds[stream], buffer.data(), buffer.size())) > 0) {
                sinks[stream]->append(buffer.data(), count);
            }
            if (count == 0) closeFd(fds[stream]);
        }
    };
    if (child < 0) {
        end.status = -1;
    } else {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            std::array<pollfd, 2> polled{pollfd{fds[0], POLLIN, 0}, pollfd{fds[1], POLLIN, 0}};
            poll(polled.data(), polled.size(), kWatchIntervalMilliseconds);
            drain();
            if (waitpid(child, &end.status, WNOHANG) == child) break;
            if (clock.elapsed() >= qint64{timeoutSeconds} * 1000) {
                kill(child, SIGKILL);
                while (waitpid(child, &end.status, 0) < 0 && errno == EINTR) {
                }
                end.timedOut = true;
                break;
            }
        }
        drain();
    }
    for (int& fd : fds) closeFd(fd);
    return end;
}

// The calls as the child reported them, one after another; a call with no answer is the one
// the child was in when it ended.
QString callsText(const QByteArray& results) {
    QStringList calls;
    for (const QByteArray& line : results.split('\n')) {
        if (line.isEmpty() || line.startsWith('!')) continue;
        calls << QString::fromUtf8(line);
    }
    return calls.join(QStringLiteral("、"));
}

QString endText(const ChildEnd& end, int32_t timeoutSeconds) {
    if (end.timedOut) return QStringLiteral("%1秒のあいだ応答なし").arg(timeoutSeconds);
    if (WIFSIGNALED(end.status)) {
        const char* name = sigabbrev_np(WTERMSIG(end.status));
        return QStringLiteral("シグナル SIG%1 で異常終了")
            .arg(QLatin1StringView(name != nullptr ? name : "?"));
    }
    return QStringLiteral("終了コード %1 で終了").arg(WEXITSTATUS(end.status));
}

bool finished(const ChildEnd& end) {
    return !end.timedOut && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0 &&
           end.results.contains(kEdgeDone);
}

QString missingEntry(const QByteArray& results) {
    for (const QByteArray& line : results.split('\n')) {
        if (line.startsWith(kEdgeEntryMissing)) {
            return QString::fromUtf8(
                line.mid(static_cast<qsizetype>(std::strlen(kEdgeEntryMissing))));
        }
    }
    return {};
}

QString verdictText(Verdict verdict) {
    switch (verdict) {
        case Verdict::Passed:
            return QStringLiteral("合格");
        case Verdict::Crashed:
            return QStringLiteral("不合格：落ちた");
        case Verdict::Hung:
            return QStringLiteral("不合格：応答なし");
        case Verdict::TouchedOutside:
            return QStringLiteral("不合格：ブロックの外のメモリに触れた");
        case Verdict::NotChecked:
            return QStringLiteral("確かめられない");
    }
    return {};
}

QString verdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Passed:
            return QStringLiteral("passed");
        case Verdict::Crashed:
            return QStringLiteral("crashed");
        case Verdict::Hung:
            return QStringLiteral("hung");
        case Verdict::TouchedOutside:
            return QStringLiteral("touched_memory_outside_its_block");
        case Verdict::NotChecked:
            return QStringLiteral("not_checked");
    }
    return {};
}

EdgeResult probeCase(const EdgeCase& edgeCase, const LibraryPath& library, bool withFence,
                     int32_t timeoutSeconds) {
    EdgeResult result{&edgeCase, {}, Verdict::Passed};
    const ChildEnd plain = runCase(edgeCase, library.bytes, Guard::None, timeoutSeconds);
    for (const QByteArray& line : plain.output.split('\n')) {
        if (!line.isEmpty()) writeText(stderr, libraryOutputLine(line));
    }
    result.result = callsText(plain.results);
    if (const QString entry = missingEntry(plain.results); !entry.isEmpty()) {
        result.result = QStringLiteral("関数 %1 が見つからない").arg(entry);
        result.verdict = Verdict::NotChecked;
        return result;
    }
    if (!finished(plain)) {
        result.result += QStringLiteral("：") + endText(plain, timeoutSeconds);
        result.verdict = plain.timedOut ? Verdict::Hung : Verdict::Crashed;
        return result;
    }
    if (!withFence) return result;
    for (const Guard guard : {Guard::Above, Guard::Below}) {
        const ChildEnd guarded = runCase(edgeCase, library.bytes, guard, timeoutSeconds);
        if (finished(guarded)) continue;
        const QString side = guard == Guard::Above ? QStringLiteral("後ろ") : QStringLiteral("前");
        result.result +=
            QStringLiteral("（ブロックの%1に番兵を置くと %2：%3）")
                .arg(side, callsText(guarded.results).split(QStringLiteral("、")).last(),
                     endText(guarded, timeoutSeconds));
        result.verdict = guarded.timedOut ? Verdict::Hung : Verdict::TouchedOutside;
        return result;
    }
    return result;
}

}  // namespace

QString edgeCaseTitle(const EdgeCase& edgeCase) {
    static const std::pair<const char*, QString> titles[] = {
        {"letdata-before-charalocc", QStringLiteral("CharAlocc の前の LetData")},
        {"getdata-before-charalocc", QStringLiteral("CharAlocc の前の GetData")},
        {"charalocc-0", QStringLiteral("CharAlocc(0)")},
        {"charalocc-minus-1", QStringLiteral("CharAlocc(-1)")},
        {"index-minus-1", QStringLiteral("番地 -1")},
        {"index-size-plus-1", QStringLiteral("番地 サイズ+1")},
        {"index-int32-max", QStringLiteral("番地 INT32_MAX")},
        {"value-minus-1", QStringLiteral("LetData に値 -1")},
        {"value-256", QStringLiteral("LetData に値 256")},
        {"second-charalocc-old-top-index",
         QStringLiteral("二度目の CharAlocc の後で前の最後の番地")},
        {"free-then-letdata", QStringLiteral("Free の後の LetData")},
    };
    for (const auto& [id, title] : titles) {
        if (std::strcmp(id, edgeCase.id) == 0) return title;
    }
    return QLatin1StringView(edgeCase.id);
}

QByteArray electricFence() {
    // Named by the environment where it is installed elsewhere, or to be left out (empty).
    if (const char* named = std::getenv("HARNOX_ELECTRIC_FENCE")) {
        return QFileInfo::exists(QString::fromLocal8Bit(named)) ? QByteArray(named) : QByteArray();
    }
    for (const char* candidate : {"/usr/lib/libefence.so.0", "/usr/lib/libefence.so",
                                  "/usr/lib/x86_64-linux-gnu/libefence.so.0"}) {
        if (QFileInfo::exists(QLatin1StringView(candidate))) return candidate;
    }
    return {};
}

EdgeProbe probeEdges(const LibraryPath& library, int32_t timeoutSeconds) {
    const int32_t limit = timeoutSeconds > 0 ? timeoutSeconds : kDefaultCaseTimeoutSeconds;
    EdgeProbe probe{library.shown, {}, !electricFence().isEmpty(), {}};
    // A library that cannot be loaded has no edges to probe.
    const ChildEnd load = runCase(edgeCases().front(), library.bytes, Guard::None, limit);
    for (const QByteArray& line : load.results.split('\n')) {
        if (line.startsWith(kEdgeLoadFailed)) {
            probe.loadFailure = QString::fromLocal8Bit(
                line.mid(static_cast<qsizetype>(std::strlen(kEdgeLoadFailed))));
            return probe;
        }
    }
    for (const auto& edgeCase : edgeCases()) {
        probe.results.push_back(probeCase(edgeCase, library, probe.memoryChecked, limit));
    }
    return probe;
}

int exitStatusOf(const EdgeProbe& probe) {
    if (!probe.loadFailure.isEmpty()) return kExitLibraryUnusable;
    int status = kExitPassed;
    for (const auto& result : probe.results) {
        if (result.verdict == Verdict::NotChecked) status = std::max(status, kExitLibraryUnusable);
        if (result.verdict != Verdict::Passed && result.verdict != Verdict::NotChecked) {
            status = std::max(status, kExitFaultsFound);
        }
    }
    return status;
}

QString edgeTable(const EdgeProbe& probe) {
    if (!probe.loadFailure.isEmpty()) {
        return QStringLiteral("ブロックライブラリ「%1」を読み込めませんでした。\n理由：%2\n")
            .arg(probe.library, probe.loadFailure);
    }
    std::vector<QStringList> rows{
        {QStringLiteral("場合"), QStringLiteral("結果"), QStringLiteral("判定")}};
    for (const auto& result : probe.results) {
        rows.push_back(
            {edgeCaseTitle(*result.edgeCase), result.result, verdictText(result.verdict)});
    }
    QString table = textTable(rows);
    if (!probe.memoryChecked) {
        table += QStringLiteral(
            "electric-fence（libefence）が見つからないため、ブロックの外のメモリに触れたかどうかは"
            "確かめられませんでした。\n");
    }
    return table;
}

QJsonObject edgeJson(const EdgeProbe& probe) {
    QJsonArray cases;
    for (const auto& result : probe.results) {
        cases.append(QJsonObject{{QStringLiteral("case"), QLatin1StringView(result.edgeCase->id)},
                                 {QStringLiteral("result"), result.result},
                                 {QStringLiteral("verdict"), verdictName(result.verdict)}});
    }
    return {
        {QStringLiteral("library"), probe.library},
        {QStringLiteral("memory_checked"), probe.memoryChecked},
        {QStringLiteral("failure"),
         probe.loadFailure.isEmpty()
             ? QJsonValue(QJsonValue::Null)
             : QJsonValue(
                   QJsonObject{{QStringLiteral("kind"), QStringLiteral("library_not_loaded")},
                               {QStringLiteral("reason"), probe.loadFailure}})},
        {QStringLiteral("cases"), cases},
        {QStringLiteral("exit_status"), exitStatusOf(probe)},
    };
}

}  // namespace check
