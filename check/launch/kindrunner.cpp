// SPDX-License-Identifier: MIT
#include "check/launch/kindrunner.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "check/child/childprocess.h"
#include "check/launch/runnerlaunch.h"
#include "check/launch/winelaunch.h"
#include "texts/fill.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace check {

namespace {

// The runner built for another kind, where this build made one.
std::optional<std::filesystem::path> otherKindRunner(LibraryKind kind) {
    return otherKindFile(
        kind, kind == LibraryKind::LinuxI386 ? "harnox-test-runner" : "harnox-test-runner.exe");
}

// Why there is no runner for the kind: this build did not make it; or, for a 32-bit Linux library
// and an installed harnox-check (whose helpers are not beside it), no package for amd64 carries it.
std::string runnerMissingText(const LibraryKindFound& found,
                              const std::filesystem::path& runnerFile) {
    const std::string& kind = found.description;
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    if (found.kind == LibraryKind::LinuxI386 &&
        !std::filesystem::exists(self / "harnox-test-runner", error)) {
        return texts::filled(texts::kI386RunnerNotPackaged, {kind});
    }
    return texts::filled(
        texts::kRunnerNotBuilt,
        {kind, runnerFile.empty() ? std::string("harnox-test-runner")
                                  : texts::shownUtf8(runnerFile.filename().string())});
}

}  // namespace

std::optional<std::string> notRunnableHere(const LibraryKindFound& found,
                                           const std::filesystem::path& program) {
    std::vector<std::filesystem::path> programs{program};
    if (found.kind == LibraryKind::WindowsI686) {
        // wine may be a script that starts its 32-bit loader only then: that loader is tried too.
        if (const auto loader = wine::thirtyTwoBitLoader(); loader && *loader != program)
            programs.push_back(*loader);
    }
    for (const auto& started : programs) {
        if (const int error = startError(started.string()); error != 0) {
            return texts::filled(texts::kCannotRunKind,
                                 {found.description, texts::shownUtf8(std::strerror(error))});
        }
    }
    return std::nullopt;
}

std::optional<LibraryKindFound> otherKindOfFile(const std::string& path) {
    struct stat status {};
    if (path.empty() || (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))) {
        return std::nullopt;
    }
    auto found = libraryKindOfFile(path);
    const std::string_view described = found.description;
    const bool aLibrary = described.starts_with("ELF 32-bit") ||
                          described.starts_with("ELF 64-bit") || described.starts_with("PE32");
    if (found.kind == LibraryKind::LinuxX86_64 || !aLibrary) return std::nullopt;
    return found;
}

std::optional<KindRunner> runnerForKind(const LibraryKindFound& found, RunnerRefusal& refusal) {
    if (found.kind == LibraryKind::LinuxX86_64) return KindRunner{};
    const std::string& kind = found.description;
    // A file that is no library of any kind, such as a text file, is said to be what it is.
    if (kind == texts::kKindNeitherElfNorPe) {
        refusal.reason = kind;
        return std::nullopt;
    }
    if (found.kind == LibraryKind::Other) {
        std::string runnable;
        for (const auto known : {LibraryKind::LinuxX86_64, LibraryKind::LinuxI386,
                                 LibraryKind::WindowsX86_64, LibraryKind::WindowsI686}) {
            if (!runnable.empty()) runnable += texts::kListSeparator;
            runnable += libraryKindName(known);
        }
        refusal.reason = texts::filled(texts::kUnrunnableKind, {kind, runnable});
        return std::nullopt;
    }
    const std::filesystem::path runnerFile =
        otherKindRunner(found.kind).value_or(std::filesystem::path());
    std::error_code error;
    if (runnerFile.empty() || !std::filesystem::is_regular_file(runnerFile, error)) {
        refusal.reason = runnerMissingText(found, runnerFile);
        return std::nullopt;
    }
    const auto cannotRun = [&](const std::filesystem::path& program) {
        const auto reason = notRunnableHere(found, program);
        if (reason) refusal = {*reason, bench::LibraryFailure::Kind::KindNotRunnable, {}};
        return reason.has_value();
    };
    KindRunner runner;
    runner.kind = found.kind;
    if (!found.isWindows()) {
        if (cannotRun(runnerFile)) return std::nullopt;
        runner.program = runnerFile.string();
        return runner;
    }
    std::string reason;
    const auto launch = wine::launchFor(found.kind, reason);
    if (launch && cannotRun(launch->loader)) return std::nullopt;
    if (!launch || !wine::ensurePrefix(*launch, reason, &refusal.wineSaid) ||
        !wine::startSession(*launch, runnerFile, reason)) {
        refusal.reason = texts::filled(texts::kWineMissing, {kind, texts::shownUtf8(reason)});
        return std::nullopt;
    }
    runner.program = launch->loader.string();
    runner.leading = {runnerFile.string()};
    runner.environment = launch->environment;
    return runner;
}

std::optional<std::filesystem::path> otherKindFile(LibraryKind kind, const char* name) {
    const char* folder = kind == LibraryKind::LinuxI386       ? "linux-i386"
                         : kind == LibraryKind::WindowsX86_64 ? "windows-x86_64"
                         : kind == LibraryKind::WindowsI686   ? "windows-i686"
                                                              : nullptr;
    if (folder == nullptr) return std::nullopt;
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    // In the build tree, where this build made the other kinds; then where the installation
    // puts the ones it carries, beside the helpers.
#ifdef HARNOX_BINDIR_TO_OTHER_KINDS
    const auto built = (self / HARNOX_BINDIR_TO_OTHER_KINDS / folder / name).lexically_normal();
    if (std::filesystem::exists(built, error)) return built;
#endif
    return (self / HARNOX_BINDIR_TO_EDGE_CASE_DIR / folder / name).lexically_normal();
}

std::string helperProgram(const char* name) {
    std::error_code error;
    const auto folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    const auto beside = folder / name;
    if (std::filesystem::exists(beside, error)) return beside.string();
    return (folder / HARNOX_BINDIR_TO_EDGE_CASE_DIR / name).lexically_normal().string();
}

std::string electricFence(LibraryKind kind) {
    // Only a library built for the process's kind can be preloaded into it: the loader passes
    // over any other with a warning, and the run would go unguarded.
    const auto ofKind = [kind](const char* file) {
        std::error_code error;
        return std::filesystem::exists(file, error) && libraryKindOfFile(file).kind == kind;
    };
    // Named by the environment where it is installed elsewhere, or to be left out (empty). A
    // file of another kind is for libraries of that kind: this kind's is looked for as usual.
    if (const char* named = std::getenv("HARNOX_ELECTRIC_FENCE")) {
        if (*named == '\0') return {};
        if (ofKind(named)) return named;
    }
    for (const char* candidate :
         {"/usr/lib/libefence.so.0", "/usr/lib/libefence.so",
          "/usr/lib/x86_64-linux-gnu/libefence.so.0", "/usr/lib/i386-linux-gnu/libefence.so.0"}) {
        if (ofKind(candidate)) return candidate;
    }
    // Debian's packages for two kinds install to one place, so one of them at most is installed:
    // the build puts the other kind's beside that kind's runner.
    if (const auto beside = otherKindFile(kind, "libefence.so.0");
        beside && ofKind(beside->c_str()))
        return beside->string();
    return {};
}

std::vector<std::string> guardEnvironment(GuardSide side, LibraryKind kind) {
    return {
        "LD_PRELOAD=" + electricFence(kind),
        // The guard page starts at the first byte past each block, not at the next word.
        "EF_ALIGNMENT=0",
        std::string("EF_PROTECT_BELOW=") + (side == GuardSide::Below ? "1" : "0"),
        // malloc(0) is no touch outside a block.
        "EF_ALLOW_MALLOC_0=1",
    };
}

std::unique_ptr<RunnerLaunch> launchOf(const KindRunner& runner, bool shareTrace) {
    return runner.underWine() ? wineLaunch(runner) : directLaunch(runner, shareTrace);
}

}  // namespace check
