// SPDX-License-Identifier: MIT
#include "check/launch/winelaunch.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "texts/fill.h"
#include "texts/texts.h"

namespace check::wine {

namespace {

constexpr char kDebianWineFolder[] = "/usr/lib/wine";
// Memory shared through a file that stays in memory, where wine opens it as any file.
constexpr char kSharedMemoryFolder[] = "/dev/shm";
// A file that wine's server writes as it ends, once wineboot has made the prefix whole.
constexpr char kPrefixMadeMark[] = "system.reg";
// Each of these picks another prefix, server, loader, set of DLLs or architecture for wine.
constexpr char kUsersWineSettings[] = "WINE*";

std::string environmentOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

bool isExecutable(const std::filesystem::path& path) {
    return ::access(path.c_str(), X_OK) == 0 && !std::filesystem::is_directory(path);
}

// Where a command's output goes: to nowhere (with its input), or into a file of memory to be
// read once the command has ended (see WineWords).
constexpr int kNowhere = -1;

// Runs the command on wine's environment and waits; the exit status, or -1.
int runAndWait(const std::vector<std::string>& command, const Launch& launch,
               int outputFd = kNowhere) {
    std::vector<std::string> environment = environmentOf(launch);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (outputFd == kNowhere) {
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
        } else {
            posix_spawn_file_actions_adddup2(&actions, outputFd, fd);
        }
    }
    // wineserver outlives the check by a few seconds and wineboot's services longer: they must
    // not keep the descriptors harnox-check was given (a CI job's log pipe, make's jobserver),
    // which would hold their readers waiting. It comes after the copies above, which read from a
    // descriptor that it closes.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(child, &status, 0) == -1 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What wine's programs write while the prefix is made, kept in memory rather than passed on:
// on a fresh prefix wine speaks even when all goes well ("...has been updated.", a failure to open
// a program that the prefix does not hold yet), which is no business of the check's unless the
// prefix could not be made. A file rather than a pipe, since the service processes that wineboot
// leaves running hold its output open long after it ended.
class WineWords {
public:
    WineWords() : fd_(::memfd_create("harnox-wine-output", MFD_CLOEXEC)) {}
    WineWords(const WineWords&) = delete;
    WineWords& operator=(const WineWords&) = delete;
    ~WineWords() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Where the programs write; nowhere where no such file could be made.
    int fd() const { return fd_ >= 0 ? fd_ : kNowhere; }

    // What they wrote, the first kWineWordsLimit bytes of it.
    std::string said() const {
        std::string text(kWineWordsLimit, '\0');
        const ssize_t count = fd_ >= 0 ? ::pread(fd_, text.data(), text.size(), 0) : 0;
        text.resize(count > 0 ? static_cast<size_t>(count) : 0);
        return text;
    }

private:
    static constexpr size_t kWineWordsLimit = 64 * 1024;
    int fd_;
};

// The user's name in the password database, or the number where it has none.
std::string userName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return std::to_string(uid);
}

// The group Debian gives each user: the user's own primary group, of the user's name, with no
// other member. Its members are the user alone, so its write permission is the user's.
bool isUsersOwnGroup(gid_t gid) {
    std::vector<char> buffer(16384);
    passwd user{};
    passwd* userFound = nullptr;
    if (getpwuid_r(geteuid(), &user, buffer.data(), buffer.size(), &userFound) != 0 ||
        userFound == nullptr || user.pw_gid != gid) {
        return false;
    }
    std::vector<char> groupBuffer(16384);
    group entry{};
    group* found = nullptr;
    if (getgrgid_r(gid, &entry, groupBuffer.data(), groupBuffer.size(), &found) != 0 ||
        found == nullptr) {
        return false;
    }
    return std::strcmp(entry.gr_name, user.pw_name) == 0 &&
           (entry.gr_mem == nullptr || entry.gr_mem[0] == nullptr);
}

bool writableByOthers(const struct stat& status) {
    if ((status.st_mode & S_IWOTH) != 0) return true;
    return (status.st_mode & S_IWGRP) != 0 && !isUsersOwnGroup(status.st_gid);
}

// Why someone else could put or change what is in the folder, or nothing; a folder that is not
// there yet is no problem. A folder of the user's own (harnox's, the prefix) must belong to the
// user and be writable by no one else; one above it may belong to root too, and be writable by
// others where it is sticky, as /tmp is, since then no one can rename or remove another's entry.
std::optional<std::string> folderProblem(const std::filesystem::path& folder, bool usersOwn) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return texts::filled(texts::kCannotOpen, {folder.string(), std::strerror(errno)});
    }
    const uid_t user = geteuid();
    if (status.st_uid != user && (usersOwn || status.st_uid != 0))
        return texts::filled(texts::kFolderNotYours, {folder.string(), userName(status.st_uid)});
    // A link's own permissions are nothing; where it leads is checked as the folder it is.
    if (S_ISLNK(status.st_mode)) return std::nullopt;
    if (!S_ISDIR(status.st_mode)) return texts::filled(texts::kNotAFolder, {folder.string()});
    const bool sticky = (status.st_mode & S_ISVTX) != 0;
    if (writableByOthers(status) && (usersOwn || !sticky))
        return texts::filled(texts::kFolderWritableByOthers, {folder.string()});
    return std::nullopt;
}

// The first problem on the way from the root to the prefix, as written and with its links
// followed; the prefix and the folder it is in are the user's own.
std::optional<std::string> pathProblem(const std::filesystem::path& prefix) {
    std::error_code error;
    const std::filesystem::path followed = std::filesystem::weakly_canonical(prefix, error);
    for (const auto& path : {prefix.lexically_normal(), error ? prefix : followed}) {
        std::vector<std::filesystem::path> folders;
        for (auto folder = path; !folder.empty(); folder = folder.parent_path()) {
            folders.push_back(folder);
            if (folder == folder.root_path()) break;
        }
        for (size_t depth = 0; depth < folders.size(); ++depth) {
            if (auto problem = folderProblem(folders[depth], depth < 2)) return problem;
        }
    }
    return std::nullopt;
}

// Debian's wine keeps its server's folder, and so picks its server, under $TMPDIR: the user's would
// let two checks with different ones start two servers on one prefix, and leave wine's files
// outside it. Wine's own is beside the prefix, in harnox's folder.
std::filesystem::path temporaryFolder(const Launch& launch) {
    return launch.prefix.parent_path() / "tmp";
}

// Makes each missing folder on the way to folder, for the user alone (as the XDG rules ask of
// the cache folder itself).
std::optional<std::string> makeFolders(const std::filesystem::path& folder) {
    std::filesystem::path made;
    for (const auto& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
            return texts::filled(texts::kCannotMake, {made.string(), std::strerror(errno)});
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> cacheFolder(std::string& error) {
    for (const auto& [cache, under] :
         {std::pair{"XDG_CACHE_HOME", ""}, std::pair{"HOME", ".cache"}}) {
        const std::filesystem::path named(environmentOr(cache, ""));
        if (named.is_absolute()) return (named / under / "harnox").lexically_normal();
    }
    error = texts::kNoCacheFolder;
    return std::nullopt;
}

std::optional<std::filesystem::path> findLoader(const std::string& name) {
    const std::string path = environmentOr("PATH", "/usr/bin:/bin");
    for (size_t start = 0; start <= path.size();) {
        const size_t colon = std::min(path.find(':', start), path.size());
        const std::filesystem::path candidate =
            std::filesystem::path(path.substr(start, colon - start)) / name;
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
    const auto cache = cacheFolder(error);
    if (!cache) return std::nullopt;
    Launch launch;
    launch.loader = *loader;
    const auto besideLoader = loader->parent_path() / "wineserver";
    launch.server = isExecutable(besideLoader)
                        ? besideLoader
                        : findLoader("wineserver").value_or(std::filesystem::path());
    // A 64-bit prefix runs 32-bit programs too; without wine64, a 32-bit one of its own.
    const bool wide = findLoader("wine64").has_value();
    launch.prefix = *cache / (wide ? "wine64" : "wine32");
    launch.environment.set = {"WINEPREFIX=" + launch.prefix.string(), "WINEDEBUG=-all",
                              "WINEDLLOVERRIDES=winemenubuilder.exe=d;mscoree,mshtml=",
                              "TMPDIR=" + temporaryFolder(launch).string()};
    if (!wide) launch.environment.set.emplace_back("WINEARCH=win32");
    launch.environment.leftOut = {kUsersWineSettings};
    return launch;
}

std::vector<std::string> environmentOf(const Launch& launch) {
    return environmentWith(launch.environment);
}

std::vector<std::string> commandLine(const Launch& launch, const std::filesystem::path& runner,
                                     const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {launch.loader.string(), runner.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

bool ensurePrefix(const Launch& launch, std::string& error, std::string* wineSaid) {
    // Looked at before anything is made there, and again once all is made.
    auto problem = pathProblem(launch.prefix);
    if (!problem) problem = makeFolders(launch.prefix);
    if (!problem) problem = makeFolders(temporaryFolder(launch));
    if (!problem) problem = pathProblem(launch.prefix);
    if (!problem) problem = folderProblem(temporaryFolder(launch), true);
    if (problem) {
        error = *problem;
        return false;
    }
    if (std::filesystem::exists(launch.prefix / kPrefixMadeMark)) return true;
    const std::string lockPath = launch.prefix.string() + ".lock";
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock == -1 || ::flock(lock, LOCK_EX) == -1) {
        error = texts::filled(texts::kCannotOpen, {lockPath, std::strerror(errno)});
        if (lock != -1) ::close(lock);
        return false;
    }
    // Another check may have made it while this one waited for the lock.
    bool ready = std::filesystem::exists(launch.prefix / kPrefixMadeMark);
    if (!ready) {
        const WineWords words;
        const int status =
            runAndWait({launch.loader.string(), "wineboot", "-i"}, launch, words.fd());
        // The registry reaches the prefix's files only when wine's server saves it, as it ends.
        if (!launch.server.empty()) runAndWait({launch.server.string(), "-w"}, launch, words.fd());
        ready = std::filesystem::exists(launch.prefix / kPrefixMadeMark);
        if (!ready) {
            error = texts::filled(texts::kWinePrefixFailed,
                                  {launch.prefix.string(), std::to_string(status)});
            if (wineSaid != nullptr) *wineSaid = words.said();
        }
    }
    ::close(lock);
    return ready;
}

bool startSession(const Launch& launch, const std::filesystem::path& program, std::string& error) {
    // Where a server is up already, this one finds it and ends.
    if (!launch.server.empty()) {
        runAndWait({launch.server.string(), "-p" + std::to_string(kServerPersistenceSeconds)},
                   launch);
    }
    const int status = runAndWait({launch.loader.string(), program.string()}, launch);
    if (status >= 0) return true;
    error = texts::filled(texts::kCannotStart, {launch.loader.string()});
    return false;
}

std::optional<TraceFile> TraceFile::create(std::string& error) {
    std::string name = std::string(kSharedMemoryFolder) + "/harnox-trace-" +
                       std::to_string(::getpid()) + "-XXXXXX";
    const EndingSignalsHeldBack heldBack;
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd == -1) {
        error = texts::filled(texts::kCannotMake, {name, std::strerror(errno)});
        return std::nullopt;
    }
    void* page = MAP_FAILED;
    if (::ftruncate(fd, bench::kTracePageSize) == 0) {
        page = ::mmap(nullptr, bench::kTracePageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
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
    : path_(std::move(path)), page_(page), held_(path_.string()) {}

TraceFile::TraceFile(TraceFile&& other) noexcept
    : path_(std::move(other.path_)), page_(other.page_), held_(std::move(other.held_)) {
    other.page_ = nullptr;
    other.path_.clear();
}

TraceFile::~TraceFile() {
    if (page_ == nullptr) return;
    ::munmap(page_, bench::kTracePageSize);
    ::unlink(path_.c_str());
}

}  // namespace check::wine
