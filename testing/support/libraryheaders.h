// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

namespace harnox::testing {

// The first 20 bytes of an ELF header: the identification (class 1: 32-bit, 2: 64-bit; data 1:
// little-endian, 2: big-endian), e_type (a shared object) and e_machine. Enough for a library's
// kind to be read.
inline std::string elfHeader(uint8_t elfClass, uint8_t data, uint16_t machine) {
    std::string header = {
        '\x7F', 'E', 'L', 'F', static_cast<char>(elfClass), static_cast<char>(data), 1};
    header.resize(16, '\0');
    const bool big = data == 2;
    const auto put16 = [&header, big](uint16_t value) {
        const char low = static_cast<char>(value & 0xFF);
        const char high = static_cast<char>(value >> 8);
        header += big ? high : low;
        header += big ? low : high;
    };
    put16(3);  // a shared object
    put16(machine);
    return header;
}

// A DOS header whose pointer leads to a PE signature, a COFF header and the optional header's
// magic (0x10B: PE32, 0x20B: PE32+), at peAt.
inline std::string peHeader(uint16_t magic, uint16_t machine, uint32_t peAt = 0x80) {
    std::string header(peAt, '\0');
    header[0] = 'M';
    header[1] = 'Z';
    for (int byte = 0; byte < 4; ++byte)
        header[0x3C + byte] = static_cast<char>(peAt >> (8 * byte));
    header += std::string("PE\0\0", 4);
    header += static_cast<char>(machine & 0xFF);
    header += static_cast<char>(machine >> 8);
    header.resize(peAt + 24, '\0');
    header += static_cast<char>(magic & 0xFF);
    header += static_cast<char>(magic >> 8);
    return header;
}

}  // namespace harnox::testing
