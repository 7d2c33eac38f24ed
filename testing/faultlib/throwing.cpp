// SPDX-License-Identifier: MIT
// A block library built in C++ that lets an exception out of CharAlocc, as a careless one might.
#include <cstdint>
#include <stdexcept>

#define EXPORT __attribute__((visibility("default")))

extern "C" {

EXPORT int32_t CharAlocc(int32_t) {
    throw std::runtime_error("no block for you");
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
