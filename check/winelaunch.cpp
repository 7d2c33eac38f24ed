// SPDX-License-Identifier: MIT
#include "winelaunch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "fill.h"
#include "texts.h"

extern char** environ;

namespace check::wine {

namespace {

// Searched only after every PATH entry fails, and the only place the 32-bit loader is looked for.
constexpr char kDebianWineFolder[] = "/usr/lib/wine";
// Memory shared through a file that stays in memory, where wine opens it as any file.
constexpr char kSharedMemoryFolder[] = "/dev/shm";
// A file that wine's server writes as it ends, once wineboot has made the prefix whole.
constexpr char kPrefixMadeMark[] = "system.reg";

// An unset variable and one set to the empty string both give the fallback: HOME="" gives /tmp.
std::string environmentOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

bool isExecutable(const std::filesystem::path& path) {
    // access with X_OK also passes a directory that can be searched, hence the second test.
    return ::access(path.c_str(), X_OK) == 0 && !std::filesystem::is_directory(path);
}

// Where a command's output goes: to this process's standard error, or nowhere (with its input).
enum class Output { ToError, Nowhere };

// Runs the command with the environment added and waits; the exit status, or -1.
int runAndWait(const std::vector<std::string>& command,
               const std::vector<std::pair<std::string, std::string>>& added,
               Output output = Output::ToError) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        environment.emplace_back(*variable);
    // Added variables go after the inherited ones, so a name that is already set appears twice.
    for (const auto& [name, value] : added) environment.push_back(name + "=" + value);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output == Output::ToError) {
        // Standard output joins standard error, so nothing the child prints reaches this process's
        // standard output.
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    } else {
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                             fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        }
    }
    pid_t child = 0;
    // posix_spawn does not search PATH, so the first word must be a path to the program, as
    // findLoader returns. Failure comes back as the return value, not in errno.
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(child, &status, 0) == -1 && errno == EINTR) {
    }
    // A child ended by a signal gives -1, like one that could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::filesystem::path cacheFolder() {
    const std::string home = environmentOr("HOME", "/tmp");
    return std::filesystem::path(environmentOr("XDG_CACHE_HOME", home + "/.cache")) / "harnox";
}

std::optional<std::filesystem::path> findLoader(const std::string& name) {
    const std::string path = environmentOr("PATH", "/usr/bin:/bin");
    // Clamping find's npos to the size lets the entry after the last colon be seen: for "a:b",
    // start 0 gives "a", start 2 gives "b", and start 4 ends the loop.
    for (size_t start = 0; start <= path.size();) {
        const size_t colon = std::min(path.find(':', start), path.size());
        const std::filesystem::path candidate =
            std::filesystem::path(path.substr(start, colon - start)) / name;
        // An empty entry, as between "::", is skipped rather than taken as the current folder.
        if (colon > start && isExecutable(candidate)) return candidate;
        start = colon + 1;
    }
    const auto debian = std::filesystem::path(kDebianWineFolder) / name;
    if (isExecutable(debian)) return debian;
    return std::nullopt;
}

std::optional<std::filesystem::path> thirtyTwoBitLoader() {
    const auto loader = std::filesystem::path(kDebianWineFolder) / "wine";
    if (isExecutable(loader)) return loader;
    return std::nullopt;
}

std::optional<Launch> launchFor(LibraryKind kind, std::string& error) {
    if (kind != LibraryKind::WindowsX86_64 && kind != LibraryKind::WindowsI686) {
        error = texts::filled(texts::kNotForWine, {libraryKindName(kind)});
        return std::nullopt;
    }
    const char* loaderName = kind == LibraryKind::WindowsX86_64 ? "wine64" : "wine";
    const auto loader = findLoader(loaderName);
    if (!loader) {
        error = texts::filled(texts::kWineLoaderMissing,
                              {libraryKindName(kind), loaderName,
                               kind == LibraryKind::WindowsX86_64 ? "wine64" : "wine32:i386"});
        return std::nullopt;
    }
    Launch launch;
    launch.loader = *loader;
    // A 64-bit prefix runs 32-bit programs too; without wine64, a 32-bit one of its own.
    const bool wide = findLoader("wine64").has_value();
    launch.prefix = cacheFolder() / (wide ? "wine64" : "wine32");
    launch.environment = {{"WINEPREFIX", launch.prefix.string()},
                          {"WINEDEBUG", "-all"},
                          {"WINEDLLOVERRIDES", "winemenubuilder.exe=d;mscoree,mshtml="}};
    if (!wide) launch.environment.emplace_back("WINEARCH", "win32");
    return launch;
}

std::vector<std::string> commandLine(const Launch& launch, const std::filesystem::path& runner,
                                     const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {launch.loader.string(), runner.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

bool ensurePrefix(const Launch& launch, std::string& error) {
    // The mark is tested before taking the lock and again after it, so an existing prefix costs no
    // lock.
    if (std::filesystem::exists(launch.prefix / kPrefixMadeMark)) return true;
    std::error_code made;
    // Only the parent is made here, because the lock file sits in it, beside the prefix.
    std::filesystem::create_directories(launch.prefix.parent_path(), made);
    if (made) {
        error = texts::filled(texts::kCannotMake,
                              {launch.prefix.parent_path().string(), made.message()});
        return false;
    }
    const std::string lockPath = launch.prefix.string() + ".lock";
    // O_CLOEXEC keeps the descriptor out of wineboot and wineserver; a child holding it would keep
    // the flock after this process closes it.
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock == -1 || ::flock(lock, LOCK_EX) == -1) {
        error = texts::filled(texts::kCannotOpen, {lockPath, std::strerror(errno)});
        if (lock != -1) ::close(lock);
        return false;
    }
    // Another check may have made it while this one waited for the lock.
    bool ready = std::filesystem::exists(launch.prefix / kPrefixMadeMark);
    if (!ready) {
        // The exit status is used only in the error message; success is judged by the mark.
        const int status =
            runAndWait({launch.loader.string(), "wineboot", "-i"}, launch.environment);
        // The registry reaches the prefix's files only when wine's server saves it, as it ends.
        if (const auto server = findLoader("wineserver"))
            runAndWait({server->string(), "-w"}, launch.environment);
        ready = std::filesystem::exists(launch.prefix / kPrefixMadeMark);
        if (!ready) {
            error = texts::filled(texts::kWinePrefixFailed,
                                  {launch.prefix.string(), std::to_string(status)});
        }
    }
    ::close(lock);
    return ready;
}

bool startSession(const Launch& launch, const std::filesystem::path& program, std::string& error) {
    // Where a server is up already, this one finds it and ends.
    if (const auto server = findLoader("wineserver")) {
        // -p keeps the server alive for that many seconds after its last client leaves, so the
        // runs that follow reuse it.
        runAndWait({server->string(), "-p" + std::to_string(kServerPersistenceSeconds)},
                   launch.environment, Output::Nowhere);
    }
    const int status =
        runAndWait({launch.loader.string(), program.string()}, launch.environment, Output::Nowhere);
    // Any exit status counts as started; only a failed spawn or a death by signal gives the error.
    if (status >= 0) return true;
    error = texts::filled(texts::kCannotStart, {launch.loader.string()});
    return false;
}

std::optional<TraceFile> TraceFile::create(std::string& error) {
    std::string name = std::string(kSharedMemoryFolder) + "/harnox-trace-XXXXXX";
    // mkostemp replaces the XXXXXX in name itself, so name becomes the file's path. O_CLOEXEC
    // keeps the descriptor out of children, which open the file by name.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd == -1) {
        error = texts::filled(texts::kCannotMake, {name, std::strerror(errno)});
        return std::nullopt;
    }
    void* page = MAP_FAILED;
    // The file is sized to one page before mapping, because touching a mapped page past the end of
    // a file raises SIGBUS.
    if (::ftruncate(fd, bench::kTracePageSize) == 0) {
        page = ::mmap(nullptr, bench::kTracePageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    // Saved because close can change errno; when ftruncate failed, mmap is skipped and this holds
    // ftruncate's error.
    const int reason = errno;
    ::close(fd);
    if (page == MAP_FAILED) {
        ::unlink(name.c_str());
        error = texts::filled(texts::kCannotShare, {name, std::strerror(reason)});
        return std::nullopt;
    }
    // A fresh page is all zeros: no call yet, no failure.
    new (page) bench::TracePage();
    return TraceFile(name, page);
}

TraceFile::TraceFile(std::filesystem::path path, void* page)
    : path_(std::move(path)), page_(page) {}

TraceFile::TraceFile(TraceFile&& other) noexcept
    : path_(std::move(other.path_)), page_(other.page_) {
    // A moved-from object has a null page, so its destructor neither unmaps nor unlinks.
    other.page_ = nullptr;
    other.path_.clear();
}

TraceFile::~TraceFile() {
    // The page is unmapped and the file removed together, once, by whichever object holds the
    // page.
    if (page_ == nullptr) return;
    ::munmap(page_, bench::kTracePageSize);
    ::unlink(path_.c_str());
}

}  // namespace check::wine
