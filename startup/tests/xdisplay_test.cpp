// SPDX-License-Identifier: MIT
#include "startup/xdisplay.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

namespace {

// A folder holding a listening socket X5, as an X server on display :5 has, and nothing for :6.
class FakeSocketFolder {
public:
    // With a backlog of 4, a client's connect succeeds while waiting in the queue, so nothing ever
    // needs to accept.
    FakeSocketFolder() {
        char pattern[] = "/tmp/harnox-x11-XXXXXX";
        folder_ = mkdtemp(pattern);
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (folder_ / "X5").string();
        // sun_path was zeroed by the initialiser and strncpy writes at most one byte less than its
        // size, so the path stays terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
    }
    ~FakeSocketFolder() {
        close(listener_);
        std::filesystem::remove_all(folder_);
    }
    const std::filesystem::path& path() const { return folder_; }

private:
    std::filesystem::path folder_;
    int listener_ = -1;
};

struct DisplayCase {
    const char* name;
    const char* display;
    bool answers;
};

void PrintTo(const DisplayCase& row, std::ostream* out) {
    *out << row.name << " (" << row.display << ")";
}

class XServerAnswers : public ::testing::TestWithParam<DisplayCase> {};

// Each case gets a fresh folder, so only X5 exists and :6 finds nothing.
TEST_P(XServerAnswers, OnlyWhereAServerListens) {
    FakeSocketFolder folder;
    EXPECT_EQ(harnox::startup::xServerAnswers(GetParam().display, folder.path()),
              GetParam().answers);
}

// ":5.0" and "unix:5" both reach X5. ":5x", ":" and "5" fail to parse. "otherhost:0" counts as
// answering without being probed.
INSTANTIATE_TEST_SUITE_P(Displays, XServerAnswers,
                         ::testing::Values(DisplayCase{"Listening", ":5", true},
                                           DisplayCase{"ListeningWithScreen", ":5.0", true},
                                           DisplayCase{"ListeningUnixHost", "unix:5", true},
                                           DisplayCase{"NobodyThere", ":6", false},
                                           DisplayCase{"Empty", "", false},
                                           DisplayCase{"NoNumber", ":", false},
                                           DisplayCase{"NotANumber", ":5x", false},
                                           DisplayCase{"NoColon", "5", false},
                                           DisplayCase{"OtherHostTrusted", "otherhost:0", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs preferX11WhenItAnswers with the given environment and says what QT_QPA_PLATFORM became.
std::string platformAfter(const char* chosenPlatform, const char* display) {
    // A null value unsets the variable rather than setting it to an empty string.
    const auto restore = [](const char* name, const char* value) {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    };
    const char* savedPlatform = std::getenv("QT_QPA_PLATFORM");
    const char* savedDisplay = std::getenv("DISPLAY");
    // The saved values are copied into strings because a later setenv may invalidate pointers
    // returned by getenv.
    const std::string keptPlatform = savedPlatform != nullptr ? savedPlatform : "";
    const std::string keptDisplay = savedDisplay != nullptr ? savedDisplay : "";
    restore("QT_QPA_PLATFORM", chosenPlatform);
    restore("DISPLAY", display);
    harnox::startup::preferX11WhenItAnswers();
    const char* result = std::getenv("QT_QPA_PLATFORM");
    const std::string platform = result != nullptr ? result : "(unset)";
    // The caller's original values are put back, so one check cannot change the next.
    restore("QT_QPA_PLATFORM", savedPlatform != nullptr ? keptPlatform.c_str() : nullptr);
    restore("DISPLAY", savedDisplay != nullptr ? keptDisplay.c_str() : nullptr);
    return platform;
}

TEST(PreferX11, LeavesTheChoiceToQtWithoutADisplay) {
    EXPECT_EQ(platformAfter(nullptr, nullptr), "(unset)");
    // An empty DISPLAY counts as no display at all.
    EXPECT_EQ(platformAfter(nullptr, ""), "(unset)");
}

TEST(PreferX11, KeepsThePlatformTheUserChose) {
    // A non-empty choice is kept even though otherhost:0 would answer.
    EXPECT_EQ(platformAfter("wayland", "otherhost:0"), "wayland");
    EXPECT_EQ(platformAfter("offscreen", "otherhost:0"), "offscreen");
}

TEST(PreferX11, AsksForX11WhenTheDisplayAnswers) {
    EXPECT_EQ(platformAfter(nullptr, "otherhost:0"), "xcb");
    // An empty QT_QPA_PLATFORM counts as no choice.
    EXPECT_EQ(platformAfter("", "otherhost:0"), "xcb");
}

}  // namespace
