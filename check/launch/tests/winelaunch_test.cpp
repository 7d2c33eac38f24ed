// SPDX-License-Identifier: MIT
// How a Windows runner is started: harnox's own prefix under the cache folder, wine's loaders
// found on the search path, and the prefix made once, under a lock, by a stand-in for wine that
// records each time it is asked to make one and the environment it was given; none of the user's
// own wine settings reaches it, and a prefix where someone else could change what runs is
// refused before anything is made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "check/launch/winelaunch.h"
#include "texts/fill.h"
#include "texts/texts.h"

namespace {

namespace fs = std::filesystem;
using check::LibraryKind;

// Sets an environment variable for the test's length.
class ScopedVariable {
public:
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

void writeScript(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
}

// A folder with stand-ins for wine64, wine and wineserver on the search path, and a cache folder.
class WineStandIn : public testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/harnox-wine-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
        fs::create_directories(root_ / "bin");
        // wineboot -i: counts itself, keeps its environment, and makes the file that says the
        // prefix is whole; the server keeps its environment too.
        const std::string wine = "[ \"$1 $2\" = \"wineboot -i\" ] || exit 9\necho made >> " +
                                 (root_ / "made").string() + "\nenv > " +
                                 (root_ / "wineboot-environment").string() +
                                 "\nmkdir -p \"$WINEPREFIX\"\nsleep 0.2\n"
                                 "touch \"$WINEPREFIX/system.reg\"\n";
        writeScript(root_ / "bin/wine64", wine);
        writeScript(root_ / "bin/wine", wine);
        writeScript(root_ / "bin/wineserver",
                    "env > " + (root_ / "wineserver-environment").string() + "\n");
        path_.emplace("PATH", (root_ / "bin").string() + ":/usr/bin:/bin");
        cache_.emplace("XDG_CACHE_HOME", (root_ / "cache").string());
    }
    void TearDown() override {
        path_.reset();
        cache_.reset();
        fs::remove_all(root_);
    }
    int timesMade() const {
        std::ifstream file(root_ / "made");
        return static_cast<int>(std::count(std::istreambuf_iterator<char>(file),
                                           std::istreambuf_iterator<char>(), '\n'));
    }

    fs::path root_;
    std::optional<ScopedVariable> path_;
    std::optional<ScopedVariable> cache_;
};

TEST_F(WineStandIn, EachKindStartsItsOwnLoaderInHarnoxsPrefix) {
    for (const auto& [kind, loader] : {std::pair{LibraryKind::WindowsX86_64, "wine64"},
                                       std::pair{LibraryKind::WindowsI686, "wine"}}) {
        std::string error;
        const auto launch = check::wine::launchFor(kind, error);
        ASSERT_TRUE(launch) << error;
        EXPECT_EQ(launch->loader, root_ / "bin" / loader);
        EXPECT_EQ(launch->prefix, root_ / "cache/harnox/wine64");
        EXPECT_EQ(launch->server, root_ / "bin/wineserver");
        EXPECT_EQ(
            launch->environment.set,
            (std::vector<std::string>{"WINEPREFIX=" + launch->prefix.string(), "WINEDEBUG=-all",
                                      "WINEDLLOVERRIDES=winemenubuilder.exe=d;mscoree,mshtml=",
                                      "TMPDIR=" + (root_ / "cache/harnox/tmp").string()}));
        EXPECT_EQ(launch->environment.leftOut, std::vector<std::string>{"WINE*"});
        const auto command =
            check::wine::commandLine(*launch, "/r/harnox-test-runner.exe", {"--tests", "run"});
        EXPECT_EQ(command,
                  (std::vector<std::string>{launch->loader.string(), "/r/harnox-test-runner.exe",
                                            "--tests", "run"}));
    }
}

TEST_F(WineStandIn, PrefixIsMadeOnceAndReused) {
    std::string error;
    const auto launch = check::wine::launchFor(LibraryKind::WindowsX86_64, error);
    ASSERT_TRUE(launch) << error;
    EXPECT_TRUE(check::wine::ensurePrefix(*launch, error)) << error;
    EXPECT_TRUE(check::wine::ensurePrefix(*launch, error)) << error;
    EXPECT_EQ(timesMade(), 1);
    EXPECT_TRUE(fs::exists(launch->prefix / "system.reg"));
}

TEST_F(WineStandIn, ChecksStartedTogetherMakeThePrefixOnce) {
    std::string error;
    const auto launch = check::wine::launchFor(LibraryKind::WindowsI686, error);
    ASSERT_TRUE(launch) << error;
    bool made[4] = {};
    std::vector<std::thread> checks;
    for (bool& ready : made) {
        checks.emplace_back([&launch, &ready] {
            std::string reason;
            ready = check::wine::ensurePrefix(*launch, reason);
        });
    }
    for (std::thread& thread : checks) thread.join();
    EXPECT_TRUE(std::all_of(std::begin(made), std::end(made), [](bool ready) { return ready; }));
    EXPECT_EQ(timesMade(), 1);
}

TEST_F(WineStandIn, PrefixThatCannotBeMadeSaysSo) {
    writeScript(root_ / "bin/wine64", "exit 3\n");
    std::string error;
    const auto launch = check::wine::launchFor(LibraryKind::WindowsX86_64, error);
    ASSERT_TRUE(launch) << error;
    EXPECT_FALSE(check::wine::ensurePrefix(*launch, error));
    EXPECT_EQ(error, texts::filled(texts::kWinePrefixFailed, {launch->prefix.string(), "3"}));
}

TEST(WineLaunch, LinuxKindsAreNotStartedUnderWine) {
    for (const LibraryKind kind : {LibraryKind::LinuxX86_64, LibraryKind::LinuxI386}) {
        std::string error;
        EXPECT_FALSE(check::wine::launchFor(kind, error));
        EXPECT_NE(error.find(check::libraryKindName(kind)), std::string::npos) << error;
    }
}

struct CacheCase {
    const char* name;
    const char* xdgCacheHome;  // null: not set
    const char* home;
    const char* expected;  // null: none, with the variables to set said
};

void PrintTo(const CacheCase& given, std::ostream* out) {
    *out << given.name;
}

class CacheFolder : public testing::TestWithParam<CacheCase> {};

// $XDG_CACHE_HOME where it is absolute, then $HOME/.cache; never a folder that others can write,
// such as /tmp, where neither is there.
TEST_P(CacheFolder, IsTheUsersOwnOrNone) {
    const CacheCase& given = GetParam();
    // Each kept, to be put back, and then set as the row has it, or unset.
    const ScopedVariable cache("XDG_CACHE_HOME", "");
    const ScopedVariable home("HOME", "");
    for (const auto& [name, value] :
         {std::pair{"XDG_CACHE_HOME", given.xdgCacheHome}, std::pair{"HOME", given.home}}) {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    std::string error;
    const auto folder = check::wine::cacheFolder(error);
    if (given.expected == nullptr) {
        EXPECT_FALSE(folder) << *folder;
        EXPECT_EQ(error, texts::kNoCacheFolder);
    } else {
        ASSERT_TRUE(folder) << error;
        EXPECT_EQ(*folder, fs::path(given.expected));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CacheFolder,
    testing::Values(
        CacheCase{"xdg_cache_home", "/somewhere/cache", "/home/someone", "/somewhere/cache/harnox"},
        CacheCase{"home", nullptr, "/home/someone", "/home/someone/.cache/harnox"},
        CacheCase{"empty_xdg_cache_home", "", "/home/someone", "/home/someone/.cache/harnox"},
        // The XDG rules say a relative path is to be ignored: it would be made in the working
        // folder.
        CacheCase{"relative_xdg_cache_home", "relative/dir", "/home/someone",
                  "/home/someone/.cache/harnox"},
        CacheCase{"neither", nullptr, nullptr, nullptr},
        CacheCase{"relative_xdg_cache_home_and_no_home", "relative/dir", nullptr, nullptr},
        CacheCase{"relative_home", nullptr, "home/someone", nullptr},
        CacheCase{"empty_home", nullptr, "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

std::set<std::string> variablesIn(const fs::path& file) {
    std::ifstream stream(file);
    std::set<std::string> variables;
    for (std::string line; std::getline(stream, line);) variables.insert(line);
    return variables;
}

// The user's own wine settings, each of which would make wine run in another prefix, with
// another server or as another architecture, reach neither wineboot nor the server; ours do, and
// the user's prefix is not made.
TEST_F(WineStandIn, UsersWineSettingsReachNoWineProgram) {
    const fs::path usersPrefix = root_ / "users-prefix";
    const ScopedVariable prefix("WINEPREFIX", usersPrefix.string());
    const ScopedVariable arch("WINEARCH", "win32");
    const ScopedVariable server("WINESERVER", (root_ / "users-wineserver").string());
    const ScopedVariable overrides("WINEDLLOVERRIDES", "*=d");
    const ScopedVariable debug("WINEDEBUG", "+all");
    const ScopedVariable loader("WINELOADER", (root_ / "users-wine").string());
    const ScopedVariable unrelated("HARNOX_UNRELATED", "kept");
    const ScopedVariable temporary("TMPDIR", (root_ / "users-tmp").string());
    std::string error;
    const auto launch = check::wine::launchFor(LibraryKind::WindowsX86_64, error);
    ASSERT_TRUE(launch) << error;
    ASSERT_TRUE(check::wine::ensurePrefix(*launch, error)) << error;
    ASSERT_TRUE(check::wine::startSession(*launch, "/r/harnox-test-runner.exe", error)) << error;
    const std::set<std::string> ours{
        "WINEPREFIX=" + launch->prefix.string(), "WINEDEBUG=-all",
        "WINEDLLOVERRIDES=winemenubuilder.exe=d;mscoree,mshtml=", "HARNOX_UNRELATED=kept",
        "TMPDIR=" + (launch->prefix.parent_path() / "tmp").string()};
    for (const char* file : {"wineboot-environment", "wineserver-environment"}) {
        const auto given = variablesIn(root_ / file);
        std::set<std::string> wine;
        std::copy_if(given.begin(), given.end(), std::inserter(wine, wine.end()),
                     [](const std::string& variable) {
                         return variable.starts_with("WINE") || variable.starts_with("HARNOX_") ||
                                variable.starts_with("TMPDIR=");
                     });
        std::set<std::string> expected = ours;
        EXPECT_EQ(wine, expected) << file;
    }
    EXPECT_FALSE(fs::exists(usersPrefix));
}

struct FolderCase {
    const char* name;
    // Makes the cache's surroundings under root, and says the folder the refusal names
    // (relative to root), or nothing where the prefix is to be made.
    std::function<std::optional<std::string>(const fs::path& root)> arrange;
    // The refusal, filled in with the folder named: texts::k...
    const char* refusal;
    bool needsRoot = false;
};

void PrintTo(const FolderCase& given, std::ostream* out) {
    *out << given.name;
}

class PrefixFolders : public WineStandIn, public testing::WithParamInterface<FolderCase> {};

// A folder on the way to the prefix that someone else owns or can write is refused, with the
// folder and the reason, before wine is started or anything made; a sticky folder such as /tmp
// above the user's own is no such folder; what harnox makes is the user's alone.
TEST_P(PrefixFolders, LetNoOneElseChangeWhatRuns) {
    const FolderCase& given = GetParam();
    if (given.needsRoot && geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to someone else";
    const auto refused = given.arrange(root_);
    // The cache folder, as the arrangement left XDG_CACHE_HOME pointing there.
    const ScopedVariable cache("XDG_CACHE_HOME", (root_ / "cache").string());
    std::string error;
    const auto launch = check::wine::launchFor(LibraryKind::WindowsX86_64, error);
    ASSERT_TRUE(launch) << error;
    const bool made = check::wine::ensurePrefix(*launch, error);
    if (!refused) {
        ASSERT_TRUE(made) << error;
        EXPECT_EQ(timesMade(), 1);
        for (const fs::path& folder :
             {launch->prefix.parent_path(), launch->prefix, launch->prefix.parent_path() / "tmp"}) {
            const auto permissions = fs::status(folder).permissions();
            EXPECT_EQ(permissions & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
                << folder;
        }
        return;
    }
    EXPECT_FALSE(made);
    const std::string folder = (root_ / *refused).lexically_normal().string();
    const std::string expected = std::string_view(given.refusal) == "FolderNotYours"
                                     ? texts::filled(texts::kFolderNotYours, {folder, "nobody"})
                                 : std::string_view(given.refusal) == "NotAFolder"
                                     ? texts::filled(texts::kNotAFolder, {folder})
                                     : texts::filled(texts::kFolderWritableByOthers, {folder});
    EXPECT_EQ(error, expected);
    EXPECT_EQ(timesMade(), 0);
}

void makeFolder(const fs::path& folder, fs::perms permissions) {
    fs::create_directories(folder);
    fs::permissions(folder, permissions);
}

constexpr auto kOpen = fs::perms::all;
constexpr auto kUsersAlone = fs::perms::owner_all;
constexpr uid_t kNobody = 65534;

INSTANTIATE_TEST_SUITE_P(
    Table, PrefixFolders,
    testing::Values(
        FolderCase{"made_for_the_user_alone",
                   [](const fs::path&) { return std::optional<std::string>(); }, ""},
        FolderCase{"cache_in_a_sticky_folder_that_all_can_write",
                   [](const fs::path& root) {
                       makeFolder(root / "sticky/cache", kUsersAlone);
                       fs::permissions(root / "sticky", kOpen | fs::perms::sticky_bit);
                       fs::create_symlink(root / "sticky/cache", root / "cache");
                       return std::optional<std::string>();
                   },
                   ""},
        FolderCase{"cache_in_a_folder_that_all_can_write",
                   [](const fs::path& root) {
                       makeFolder(root / "open/cache", kUsersAlone);
                       fs::permissions(root / "open", kOpen);
                       fs::create_symlink(root / "open/cache", root / "cache");
                       return std::make_optional<std::string>("open");
                   },
                   "FolderWritableByOthers"},
        FolderCase{"harnox_folder_that_all_can_write",
                   [](const fs::path& root) {
                       makeFolder(root / "cache/harnox", kOpen);
                       return std::make_optional<std::string>("cache/harnox");
                   },
                   "FolderWritableByOthers"},
        FolderCase{"prefix_that_all_can_write",
                   [](const fs::path& root) {
                       makeFolder(root / "cache/harnox", kUsersAlone);
                       makeFolder(root / "cache/harnox/wine64", kOpen);
                       return std::make_optional<std::string>("cache/harnox/wine64");
                   },
                   "FolderWritableByOthers"},
        // Even in a sticky folder: harnox's own folders are for the user alone.
        FolderCase{"sticky_prefix_that_all_can_write",
                   [](const fs::path& root) {
                       makeFolder(root / "cache/harnox/wine64", kOpen | fs::perms::sticky_bit);
                       fs::permissions(root / "cache/harnox", kUsersAlone);
                       return std::make_optional<std::string>("cache/harnox/wine64");
                   },
                   "FolderWritableByOthers"},
        FolderCase{"harnox_folder_a_link_to_a_folder_that_all_can_write",
                   [](const fs::path& root) {
                       makeFolder(root / "cache", kUsersAlone);
                       makeFolder(root / "open/harnox", kUsersAlone);
                       fs::permissions(root / "open", kOpen);
                       fs::create_symlink(root / "open/harnox", root / "cache/harnox");
                       return std::make_optional<std::string>("open");
                   },
                   "FolderWritableByOthers"},
        FolderCase{"prefix_that_is_a_file",
                   [](const fs::path& root) {
                       makeFolder(root / "cache/harnox", kUsersAlone);
                       std::ofstream(root / "cache/harnox/wine64") << "not a folder";
                       return std::make_optional<std::string>("cache/harnox/wine64");
                   },
                   "NotAFolder"},
        FolderCase{"prefix_of_someone_else",
                   [](const fs::path& root) {
                       makeFolder(root / "cache/harnox/wine64", kUsersAlone);
                       fs::permissions(root / "cache/harnox", kUsersAlone);
                       EXPECT_EQ(chown((root / "cache/harnox/wine64").c_str(), kNobody, kNobody),
                                 0);
                       return std::make_optional<std::string>("cache/harnox/wine64");
                   },
                   "FolderNotYours", true},
        FolderCase{"cache_of_someone_else",
                   [](const fs::path& root) {
                       makeFolder(root / "cache", kUsersAlone);
                       EXPECT_EQ(chown((root / "cache").c_str(), kNobody, kNobody), 0);
                       return std::make_optional<std::string>("cache");
                   },
                   "FolderNotYours", true},
        // Writable by a group that others are in.
        FolderCase{"prefix_that_a_shared_group_can_write",
                   [](const fs::path& root) {
                       makeFolder(root / "cache/harnox/wine64", kUsersAlone | fs::perms::group_all);
                       fs::permissions(root / "cache/harnox", kUsersAlone);
                       EXPECT_EQ(chown((root / "cache/harnox/wine64").c_str(), geteuid(), kNobody),
                                 0);
                       return std::make_optional<std::string>("cache/harnox/wine64");
                   },
                   "FolderWritableByOthers", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TraceFile, IsOnePageInSharedMemorySeenAsTheRunnerWritesIt) {
    std::string error;
    auto file = check::wine::TraceFile::create(error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->path().parent_path(), fs::path("/dev/shm"));
    EXPECT_EQ(fs::file_size(file->path()), bench::kTracePageSize);
    EXPECT_EQ(file->trace().last().entry, bench::Entry::None);
    // The runner's side: the same file, mapped on its own, as wine maps it.
    const int fd = open(file->path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_NE(fd, -1);
    void* page = mmap(nullptr, bench::kTracePageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(page, MAP_FAILED);
    static_cast<bench::CallTrace*>(page)->enter(bench::Entry::LetData, 123456);
    EXPECT_EQ(file->trace().last().entry, bench::Entry::LetData);
    EXPECT_EQ(file->trace().last().argument, 123456);
    munmap(page, bench::kTracePageSize);
    const fs::path path = file->path();
    auto moved = std::move(*file);
    file.reset();
    EXPECT_TRUE(fs::exists(path)) << "the moved-from file removed it";
    { const auto ended = std::move(moved); }
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
