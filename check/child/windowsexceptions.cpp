// SPDX-License-Identifier: MIT
#include "check/child/windowsexceptions.h"

#include <array>
#include <cstdio>
#include <utility>

namespace check {

namespace {

constexpr std::array<std::pair<uint32_t, const char*>, 16> kNames{{
    {0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},
    {0xC00000FD, "EXCEPTION_STACK_OVERFLOW"},
    {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "EXCEPTION_INT_OVERFLOW"},
    {0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
    {0xC0000090, "EXCEPTION_FLT_INVALID_OPERATION"},
    {0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"},
    {0xC0000096, "EXCEPTION_PRIV_INSTRUCTION"},
    {0xC0000006, "EXCEPTION_IN_PAGE_ERROR"},
    {0xC000008C, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
    {0xC0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
    {0x80000002, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {0x80000003, "EXCEPTION_BREAKPOINT"},
    {0x80000004, "EXCEPTION_SINGLE_STEP"},
    {kVisualCxxException, "C++ exception (Visual C++)"},
    {kGccCxxException, "C++ exception (GCC)"},
}};

}  // namespace

bool isWindowsExceptionCode(uint32_t code) {
    const uint32_t severity = code >> 30;
    // Severity error or warning, raised by the system (the customer bit clear), or one of the
    // two C++ codes, which their runtimes raise with bits of their own.
    const bool system = (code & 0x20000000) == 0 && (severity == 3 || severity == 2);
    return system || code == kVisualCxxException || code == kGccCxxException;
}

std::string windowsExceptionName(uint32_t code) {
    for (const auto& [known, name] : kNames) {
        if (known == code) return name;
    }
    return windowsExceptionHex(code);
}

std::string windowsExceptionHex(uint32_t code) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "0x%08X", static_cast<unsigned>(code));
    return text.data();
}

}  // namespace check
