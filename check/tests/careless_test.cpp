// SPDX-License-Identifier: MIT
// A library that writes to descriptors it does not own must not fool harnox-check: the real
// program checks a careless library (testing/faultlib/careless.c: text, record-shaped lines,
// binary bytes and an unfinished line on every descriptor from 3 to a few hundred and just under
// the descriptor limit, as it is loaded, in CharAlocc and at the last GetData) and its twin, the
// same fault library without the writes, and must say the same of both: the exit status, the
// JSON's verdicts, counts, failure kinds, entries and indices, and the log. What the careless one
// wrote into harnox-check's channel is said, as what it is, and nowhere taken for a report.
//
// harnox-check runs here with a soft descriptor limit of 1024, a common default, so that the
// library's writes just under the limit reach whatever harnox-check keeps up there. The table
// covers the native library, the i386 runner and the Windows runners under wine, for the kinds
// this build made.
//
// harnox-check may itself be started with descriptors open that are not its own, such as make's
// jobserver or a CI runner's log pipe; rows with a stray pipe start it with one, at numbers the
// careless library writes to, and the pipe must receive nothing, in the copy that harnox-check
// makes of itself and in the programs it starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "testing/faultlib/faultlibrary.h"
#include "texts/texts.h"

namespace {

using nlohmann::json;

constexpr rlim_t kDescriptorLimit = 1024;

struct Finished {
    int exitStatus = -1;  // -1: a signal ended it
    std::string out;
    std::string err;
};

// Runs the real harnox-check to its end with the given arguments, reading both its streams;
// with the descriptor stray open in it at each of the numbers strayAt.
Finished runCheck(const std::vector<std::string>& arguments, int stray = -1,
                  const std::vector<int>& strayAt = {}) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
    std::vector<std::string> texts{HARNOX_CHECK};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min(kDescriptorLimit, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (const int fd : strayAt) dup2(stray, fd);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    Finished finished;
    std::array<pollfd, 2> polled{{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
    std::array<std::string*, 2> into{&finished.out, &finished.err};
    int open = 2;
    while (open > 0) {
        if (poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) break;
        for (size_t at = 0; at < polled.size(); ++at) {
            if (polled[at].fd < 0 || polled[at].revents == 0) continue;
            std::array<char, 65536> buffer;
            const ssize_t count = read(polled[at].fd, buffer.data(), buffer.size());
            if (count > 0) {
                into[at]->append(buffer.data(), static_cast<size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                close(polled[at].fd);
                polled[at].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    finished.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return finished;
}

// What may differ between two libraries that did the same: their names, their times, their
// memory figures, and what the careless one is told to have written where it should not have.
void dropWhatMayDiffer(json& value) {
    if (value.is_array()) {
        for (auto& element : value) dropWhatMayDiffer(element);
        return;
    }
    if (!value.is_object()) return;
    for (const char* key :
         {"library", "loaded_file", "elapsed_seconds", "nanoseconds_per_index",
          "min_nanoseconds_per_index", "max_nanoseconds_per_index", "library_lines_on_channel"}) {
        value.erase(key);
    }
    // The free test's figures move by a page or two from one process to the next; its finding
    // is what must agree.
    if (value.contains("memory") && value["memory"].is_object()) {
        value["memory"] = value["memory"].value("finding", json(nullptr));
    }
    for (auto& [key, element] : value.items()) dropWhatMayDiffer(element);
}

struct Row {
    const char* name;
    const char* twin;  // the fault library; its careless copy is "careless_" + twin
    std::vector<std::string> options;
    // The other kind the libraries are built for (kinds/), or none for the native build.
    const char* kind = "";
    // Whether the library's writes reach a channel at all: a DLL writes through the C runtime's
    // descriptors, which the Windows runner's records are not on.
    bool reachesChannel = true;
    // Whether harnox-check checks the careless library with a stray pipe open.
    bool strayPipe = false;
};

// A pipe that harnox-check is given but does not own, at a low number and at one just under the
// descriptor limit, both among those the careless library writes to. Its writing end does not
// wait, so that a write into it cannot hold the library.
class StrayPipe {
public:
    StrayPipe() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return;
        read_ = ends[0];
        write_ = ends[1];
        fcntl(read_, F_SETFL, O_NONBLOCK);
        fcntl(write_, F_SETFL, O_NONBLOCK);
    }
    ~StrayPipe() {
        close(read_);
        close(write_);
    }
    StrayPipe(const StrayPipe&) = delete;
    StrayPipe& operator=(const StrayPipe&) = delete;

    bool valid() const { return write_ >= 0; }
    int writeFd() const { return write_; }
    static std::vector<int> numbers() { return {9, static_cast<int>(kDescriptorLimit) - 10}; }
    // What reached the pipe so far, without waiting for more.
    std::string received() const {
        std::string bytes;
        std::array<char, 4096> buffer;
        ssize_t count = 0;
        while ((count = read(read_, buffer.data(), buffer.size())) > 0)
            bytes.append(buffer.data(), static_cast<size_t>(count));
        return bytes;
    }

private:
    int read_ = -1;
    int write_ = -1;
};

bool built(const std::string& kind) {
    // Appended rather than added up: GCC 12 sees a false overlap in "," + text (-Wrestrict).
    std::string kinds = ",";
    kinds.append(HARNOX_OTHER_KINDS_BUILT).append(",");
    std::string wanted = ",";
    wanted.append(kind).append(",");
    return kinds.find(wanted) != std::string::npos;
}

std::string libraryFile(const Row& row, const std::string& name) {
    const std::string kind = row.kind;
    if (kind.empty()) return harnox::testing::faultLibrary(name).string();
    const char* file = kind.starts_with("windows") ? "KIBRANDO.dll" : "libKIBRANDO.so";
    return std::string(HARNOX_OTHER_KINDS_DIR) + "/" + kind + "/faults/" + name + "/" + file;
}

void PrintTo(const Row& row, std::ostream* stream) {
    *stream << row.name;
}

class CarelessLibrary : public testing::TestWithParam<Row> {};

TEST_P(CarelessLibrary, IsToldAsItsTwinIs) {
    const Row& row = GetParam();
    if (*row.kind != '\0' && !built(row.kind)) GTEST_SKIP() << row.kind << " is not built";
    const std::string twin = libraryFile(row, row.twin);
    const std::string careless = libraryFile(row, std::string("careless_") + row.twin);
    auto arguments = [&](const std::string& library, bool asJson) {
        std::vector<std::string> all{"--library", library};
        all.insert(all.end(), row.options.begin(), row.options.end());
        if (asJson) all.push_back("--json");
        return all;
    };

    StrayPipe stray;
    ASSERT_TRUE(stray.valid());
    const int strayFd = row.strayPipe ? stray.writeFd() : -1;
    const std::vector<int> strayAt = row.strayPipe ? StrayPipe::numbers() : std::vector<int>{};
    const Finished twinJson = runCheck(arguments(twin, true));
    const Finished carelessJson = runCheck(arguments(careless, true), strayFd, strayAt);
    ASSERT_GE(twinJson.exitStatus, 0) << twinJson.err;
    EXPECT_EQ(carelessJson.exitStatus, twinJson.exitStatus) << carelessJson.err;
    json expected = json::parse(twinJson.out, nullptr, false);
    json found = json::parse(carelessJson.out, nullptr, false);
    ASSERT_FALSE(expected.is_discarded()) << twinJson.out;
    ASSERT_FALSE(found.is_discarded()) << carelessJson.out;
    // A kernel built without 32-bit support runs no i386 runner and no i686 wine.
    if (expected["failure"].is_object() &&
        expected["failure"]["kind"] == "system_cannot_run_kind") {
        GTEST_SKIP() << "this system cannot run " << row.kind << " programs";
    }
    // The library's writes into the channel are said, and counted for scripts.
    EXPECT_EQ(found.value("library_lines_on_channel", json(0)).get<int64_t>() > 0,
              row.reachesChannel);
    EXPECT_EQ(expected.value("library_lines_on_channel", json(0)), json(0));
    const std::string_view said = texts::kLibraryLinesOnChannel;
    EXPECT_EQ(carelessJson.err.find(said.substr(0, said.find("%1"))) != std::string::npos,
              row.reachesChannel)
        << carelessJson.err;
    dropWhatMayDiffer(expected);
    dropWhatMayDiffer(found);
    EXPECT_EQ(found.dump(1), expected.dump(1));

    const Finished twinText = runCheck(arguments(twin, false));
    const Finished carelessText = runCheck(arguments(careless, false), strayFd, strayAt);
    EXPECT_EQ(carelessText.exitStatus, twinText.exitStatus);
    EXPECT_EQ(carelessText.out, twinText.out) << carelessText.err;
    // Nothing of the library's reached a descriptor harnox-check was given but does not own.
    EXPECT_EQ(stray.received(), "");
}

const std::vector<std::string> kRun{};
const std::vector<std::string> kAll{"--tests", "all"};

INSTANTIATE_TEST_SUITE_P(
    EveryEnd, CarelessLibrary,
    testing::Values(
        Row{"keeps_every_byte", "keeps_every_byte", kRun}, Row{"refuses_one", "refuse_one", kRun},
        Row{"crashes_in_letdata", "crashes_in_letdata", kRun},
        Row{"exits_in_letdata", "exits_in_letdata", kRun},
        Row{"hangs_in_getdata", "hangs_in_getdata", {"--timeout", "2"}},
        Row{"keeps_every_byte_twice", "keeps_every_byte", {"--repeat", "2", "--seed", "5"}},
        Row{"all_tests_keeps_every_byte", "keeps_every_byte", kAll},
        Row{"all_tests_refuses_one", "refuse_one", kAll},
        Row{"all_tests_crashes_in_letdata", "crashes_in_letdata", kAll},
        Row{"edges_keeps_every_byte", "keeps_every_byte", {"--edges"}},
        // A stray pipe: the run in harnox-check's copy of itself; every test, guard's runs in
        // harnox-test-runner among them; the edge cases in harnox-edge-case.
        Row{"stray_pipe_refuses_one", "refuse_one", kRun, "", true, true},
        Row{"stray_pipe_all_tests_refuses_one", "refuse_one", kAll, "", true, true},
        Row{"stray_pipe_edges_keeps_every_byte", "keeps_every_byte", {"--edges"}, "", true, true},
        // The i386 runner, built from the same sources, and its guard run and edge cases.
        Row{"i386_all_tests_keeps_every_byte", "keeps_every_byte", kAll, "linux-i386"},
        Row{"i386_refuses_one", "refuse_one", kRun, "linux-i386"},
        Row{"i386_crashes_in_letdata", "crashes_in_letdata", kRun, "linux-i386"},
        Row{"i386_edges_keeps_every_byte", "keeps_every_byte", {"--edges"}, "linux-i386"},
        // The Windows runners under wine.
        Row{"dll_x86_64_keeps_every_byte", "keeps_every_byte", kRun, "windows-x86_64", false},
        Row{"dll_x86_64_refuses_one", "refuse_one", kRun, "windows-x86_64", false},
        Row{"dll_x86_64_crashes_in_letdata", "crashes_in_letdata", kRun, "windows-x86_64", false},
        Row{"dll_i686_keeps_every_byte", "keeps_every_byte", kRun, "windows-i686", false},
        Row{"dll_i686_crashes_in_letdata", "crashes_in_letdata", kRun, "windows-i686", false}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
