// SPDX-License-Identifier: MIT
// A block library that says what it is given: the bytes of HARNOX_FAULT_TEXT_HEX (in hexadecimal,
// so that any byte can be given, NUL included) go to its standard output as a line, and then out
// of CharAlocc as an exception's text. Whatever control characters they hold are the library's
// own text, for the reports to show and the JSON to keep.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#define EXPORT __attribute__((visibility("default")))

namespace {

std::string givenText() {
    const char* hex = std::getenv("HARNOX_FAULT_TEXT_HEX");
    std::string text;
    for (size_t at = 0; hex != nullptr && hex[at] != '\0' && hex[at + 1] != '\0'; at += 2) {
        const char pair[3] = {hex[at], hex[at + 1], '\0'};
        text += static_cast<char>(std::strtoul(pair, nullptr, 16));
    }
    return text;
}

}  // namespace

extern "C" {

EXPORT int32_t CharAlocc(int32_t) {
    const std::string text = givenText();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    throw std::runtime_error(text);
}
EXPORT int32_t LetData(int32_t, int32_t) {
    return -1;
}
EXPORT uint8_t GetData(int32_t) {
    return 0;
}
EXPORT int32_t Free() {
    return -1;
}
}
