// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// For a 32-bit Windows DLL, whose entries may be in cdecl or in __stdcall under the same names:
// one real call tells which, by what the callee left on the stack.
namespace blocklib {

#if defined(_WIN32) && !defined(_WIN64)
// Calls entry(argument), a function of one 32-bit argument and a 32-bit result, puts its result
// in *result, and returns the bytes that the call left on the stack: 4 where the caller must
// remove its argument (cdecl), 0 where the callee removed it (__stdcall), anything else for
// neither. The stack pointer is put back as it was before the call whatever the callee did, so
// that a wrong guess costs nothing.
int32_t stackLeftBy(void* entry, int32_t argument, uint32_t* result);

inline constexpr int32_t kCdeclLeaves = 4;
inline constexpr int32_t kStdcallLeaves = 0;
#endif

}  // namespace blocklib
