// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

// The codes of the exceptions that end a Windows process, named in one place for every side
// that tells of one: the child layer on Windows, which sees a code as the child's exit code, and
// the reports on Linux, which hear it from the Windows runner's record. Free of Windows.
namespace check {

// Whether an exit code is an exception's, by its severity: an error (0xC...) or a warning
// (0x8...) that the system raised. No program exits with such a status by choice.
bool isWindowsExceptionCode(uint32_t code);

// The exception's name as Windows' headers give it ("EXCEPTION_ACCESS_VIOLATION"), or, for a
// code of no name here, the code itself in hexadecimal ("0xC0000409").
std::string windowsExceptionName(uint32_t code);

// The code in hexadecimal as the reports write it: "0xC0000005".
std::string windowsExceptionHex(uint32_t code);

// The code a Visual C++ program's C++ exception is raised with, and the one GCC's unwinder
// raises a C++ exception with on Windows: a library built with either may let one out.
inline constexpr uint32_t kVisualCxxException = 0xE06D7363;
inline constexpr uint32_t kGccCxxException = 0x20474343;

}  // namespace check
