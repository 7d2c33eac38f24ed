// SPDX-License-Identifier: MIT
#include "blocklib/stackprobe.h"

namespace blocklib {

#if defined(_WIN32) && !defined(_WIN64)
// esi holds the stack pointer from before the argument is pushed. So esi minus esp after the call
// is what the callee left, and restoring esp from esi drops it.
[[gnu::naked]] int32_t stackLeftBy(void* /*entry*/, int32_t /*argument*/, uint32_t* /*result*/) {
    asm(R"(
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    movl %esp, %esi
    pushl 12(%ebp)
    call *8(%ebp)
    movl 16(%ebp), %edx
    movl %eax, (%edx)
    movl %esi, %eax
    subl %esp, %eax
    movl %esi, %esp
    popl %esi
    popl %ebp
    ret
)");
}
#endif

}  // namespace blocklib
