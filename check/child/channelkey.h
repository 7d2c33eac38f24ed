// SPDX-License-Identifier: MIT
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <random>
#else
#include <sys/random.h>
#include <time.h>
#include <unistd.h>
#endif

// The key that marks a child's lines to its parent as its own. The library runs in the same
// process as the child's code and may write to any descriptor, the channel's among them, and a
// library that logs to a descriptor it guessed writes lines that pass the sender check. The
// parent makes a key at random for each child and hands it over in the environment; the child
// starts each of its lines with it, so that no line the library writes can be taken for one of
// them but by reading the key out of its process on purpose. Each line also begins with a line
// feed, so that a line the library left unfinished on the channel ends before the child's and
// is not joined to it. Header-only, so that the Windows runner, which takes nothing else of the
// child-process layer, frames its lines alike.
namespace check {

inline constexpr char kChannelKeyVariable[] = "HARNOX_CHANNEL_KEY";

#ifndef _WIN32
// A new key for a child: 24 hexadecimal digits, drawn from the kernel's random source (or, where
// it cannot be read, from the clock and the process: still nothing a library writes by chance).
inline std::string newChannelKey() {
    unsigned char bytes[12] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long long mixed =
            static_cast<unsigned long long>(now.tv_nsec) * 0x9E3779B97F4A7C15ULL ^
            static_cast<unsigned long long>(now.tv_sec) ^
            (static_cast<unsigned long long>(getpid()) << 40);
        for (unsigned char& byte : bytes) {
            mixed = mixed * 6364136223846793005ULL + 1442695040888963407ULL;
            byte = static_cast<unsigned char>(mixed >> 56);
        }
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string key;
    for (const unsigned char byte : bytes) {
        key += kDigits[byte >> 4];
        key += kDigits[byte & 0xF];
    }
    return key;
}
#else
// A new key for a child: 24 hexadecimal digits from the system's random source, which
// libstdc++'s random_device draws on through the C runtime on Windows.
inline std::string newChannelKey() {
    std::random_device source;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string key;
    for (int part = 0; part < 3; ++part) {
        const unsigned value = source();
        for (int shift = 28; shift >= 0; shift -= 4) key += kDigits[(value >> shift) & 0xF];
    }
    return key;
}
#endif

// The environment's setting that hands a child its key.
inline std::string channelKeySetting(std::string_view key) {
    return std::string(kChannelKeyVariable) + "=" + std::string(key);
}

// The key this process was given; empty when it was started without one (by hand).
inline std::string channelKeyOfProcess() {
    const char* key = std::getenv(kChannelKeyVariable);
    return key != nullptr ? std::string(key) : std::string();
}

// The line as the child writes it, with its line feeds. Without a key, the line as it is.
inline std::string keyedLine(std::string_view key, std::string_view line) {
    if (key.empty()) return std::string(line) + '\n';
    std::string keyed;
    keyed.reserve(key.size() + line.size() + 3);
    keyed.append("\n").append(key).append(" ").append(line).append("\n");
    return keyed;
}

// What a line (without its line feed) says after the key; nothing when it does not carry the
// key, which makes it no line of the child's.
inline std::optional<std::string_view> withoutKey(std::string_view key, std::string_view line) {
    if (key.empty()) return line;
    if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != ' ') {
        return std::nullopt;
    }
    return line.substr(key.size() + 1);
}

}  // namespace check
