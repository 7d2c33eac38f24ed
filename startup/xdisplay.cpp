// SPDX-License-Identifier: MIT
#include "startup/xdisplay.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace harnox::startup {

namespace {

// The display number of a local display name, or nothing for another host's or a malformed one.
std::optional<int> localDisplayNumber(std::string_view display) {
    // The last colon separates host from number. "unix:1.0" gives host "unix" and rest "1.0", and
    // from_chars stops at the '.' with 1.
    const auto colon = display.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view host = display.substr(0, colon);
    if (!host.empty() && host != "unix") return std::nullopt;
    const std::string_view rest = display.substr(colon + 1);
    int number = -1;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    // Rejects ":" (nothing parsed) and a leading '-', which from_chars accepts for int.
    if (error != std::errc() || end == rest.data() || number < 0) return std::nullopt;
    // ":5x" stops at 'x' and is rejected; only a screen suffix after '.' may follow.
    if (end != rest.data() + rest.size() && *end != '.') return std::nullopt;
    return number;
}

enum class Namespace { FileSystem, Abstract };

// Connects to a Unix socket by path, or by the same name in the abstract namespace, whose names
// start with a NUL byte.
bool socketAnswers(const std::string& name, Namespace where) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // For the abstract namespace, the first byte stays NUL from the zero initialisation and the
    // name starts after it.
    const size_t offset = where == Namespace::Abstract ? 1 : 0;
    // Requires at least one byte to spare, so a file-system path keeps a terminating zero inside
    // sun_path.
    if (offset + name.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path + offset, name.data(), name.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The length covers the name bytes only. An abstract name is matched exactly by length, so
    // trailing zeros must not be counted.
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size());
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    // Only whether connect succeeded matters, so the socket is closed at once.
    close(fd);
    return connected;
}

// "5" has no colon and ":5" has an empty host, so neither counts as remote.
bool isRemoteDisplay(std::string_view display) {
    const auto colon = display.rfind(':');
    return colon != std::string_view::npos && colon > 0 && display.substr(0, colon) != "unix";
}

}  // namespace

bool xServerAnswers(std::string_view display, const std::filesystem::path& socketFolder) {
    if (isRemoteDisplay(display)) return true;
    const auto number = localDisplayNumber(display);
    if (!number) return false;
    std::string socketName = "X";
    socketName += std::to_string(*number);
    // ":5" gives "/tmp/.X11-unix/X5". The same string is then tried as an abstract name.
    const std::string socket = (socketFolder / socketName).string();
    return socketAnswers(socket, Namespace::FileSystem) ||
           socketAnswers(socket, Namespace::Abstract);
}

bool preferX11WhenItAnswers() {
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    // Any non-empty value is the user's choice and is left alone.
    if (chosen != nullptr && *chosen != '\0') return false;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0' || !xServerAnswers(display)) return false;
    // Set before the application object exists, so Qt reads it when choosing its platform.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return true;
}

}  // namespace harnox::startup
