// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/calltrace.h"
#include "check/child/environment.h"
#include "check/child/removedonsignal.h"
#include "check/launch/librarykind.h"

// How a Windows runner is started under wine: which loader, in which prefix, with which
// environment. The prefix is harnox's own, in a folder of the user's cache that only the user can
// change, made on first use and reused; wine runs on an environment built here, which none of the
// user's own wine settings reach, so that the user's prefixes (~/.wine, $WINEPREFIX) are never
// created or touched. Free of Qt, like the runners.
namespace check::wine {

struct Launch {
    // wine64 for a 64-bit runner, wine for a 32-bit one, started directly rather than through
    // the wine script, which would pick a loader of its own.
    std::filesystem::path loader;
    // The server of the same wine: beside the loader, where it is there.
    std::filesystem::path server;
    std::filesystem::path prefix;
    // Set: the prefix, no debug channels, winemenubuilder (which would add menu entries and file
    // associations to the user's desktop) disabled, no offer to download Mono or Gecko, which
    // nothing here needs, and a temporary folder beside the prefix, where wine's server keeps its
    // folder. Left out: every other WINE* variable of the user's, each of which picks
    // another prefix, server, loader, set of DLLs or architecture.
    EnvironmentChanges environment;
};

// Harnox's cache folder: $XDG_CACHE_HOME/harnox where that is an absolute path (the XDG rules
// ignore a relative one), else $HOME/.cache/harnox; nothing, with the variables to set in
// error, where neither names an absolute folder. No fallback in a folder that everyone can
// write: whoever made the path there first would own what the checks run.
std::optional<std::filesystem::path> cacheFolder(std::string& error);

// The wine loader of that name: on the search path, or in Debian's /usr/lib/wine.
std::optional<std::filesystem::path> findLoader(const std::string& name);

// Debian's 32-bit wine loader, which the wine script starts for a 32-bit program, where it is
// installed.
std::optional<std::filesystem::path> thirtyTwoBitLoader();

// How to start the runner for a DLL of that kind; nothing, with the reason in error, when the
// kind is no Windows kind, its wine is not installed or there is no cache folder. One prefix
// serves both kinds: a 64-bit prefix, where wine64 is installed, runs 32-bit programs as well.
std::optional<Launch> launchFor(LibraryKind kind, std::string& error);

// The whole environment wine runs on, as NAME=VALUE texts.
std::vector<std::string> environmentOf(const Launch& launch);

// The command line: the loader, the runner, its arguments.
std::vector<std::string> commandLine(const Launch& launch, const std::filesystem::path& runner,
                                     const std::vector<std::string>& arguments);

// Makes the prefix if it is not made yet (wineboot -i, some seconds and a gigabyte the first
// time), holding a lock so that two checks started at once make it once. The folders it is in,
// from the root down, must let no one else put or change what wine runs there: each belongs to
// the user or to root and is writable by no one else, but for a sticky folder such as /tmp above
// the user's own; harnox's folder and the prefix belong to the user. False, with the reason in
// error, when a folder is not so or the prefix could not be made; what wine said as it failed to
// make it then goes to wineSaid, where one is given. What it says as it makes a prefix that works
// is nobody's business and goes nowhere.
bool ensurePrefix(const Launch& launch, std::string& error, std::string* wineSaid = nullptr);

// How long wine's server, once started here, stays after its last program ends: long enough that
// the runners of one check, started one after another, find it and its service processes up.
inline constexpr int kServerPersistenceSeconds = 5;

// Brings wine's server and its service processes up in the prefix, if they are not up, by starting
// the server to persist after its last program, and then program (a runner that ends at once on
// being given no arguments), which starts the services. They are then there before any runner is
// started to check a library, and are not taken for processes of the library's. Nothing of theirs
// reaches this process's output. False, with the reason in error, when the program could not run.
bool startSession(const Launch& launch, const std::filesystem::path& program, std::string& error);

// The call trace's page as a file in /dev/shm, which a Windows runner maps by its name
// (--trace-file), since wine cannot be handed the descriptor of anonymous shared memory, and
// which the watcher maps too, to see each call as it is made. Removed when this ends, or when a
// signal ends this process; named after this process, so that what is this check's is known.
class TraceFile {
public:
    // Nothing, with the reason in error, when the file cannot be made or mapped.
    static std::optional<TraceFile> create(std::string& error);
    TraceFile(TraceFile&& other) noexcept;
    TraceFile& operator=(TraceFile&&) = delete;
    ~TraceFile();

    const std::filesystem::path& path() const { return path_; }
    // The runner's last call, and the failures of its run, as they stand now.
    const bench::CallTrace& trace() const { return page().trace; }
    const bench::FailureTally& tally() const { return page().tally; }

private:
    TraceFile(std::filesystem::path path, void* page);
    const bench::TracePage& page() const { return *static_cast<const bench::TracePage*>(page_); }

    std::filesystem::path path_;
    void* page_;
    RemovedOnSignal held_;
};

}  // namespace check::wine
