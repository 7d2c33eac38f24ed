// SPDX-License-Identifier: MIT
#pragma once

#include <fstream>
#include <limits>
#include <string>

namespace harnox::testing {

// One figure, in KiB, of this process's memory from /proc/self/status: "VmRSS:" for all of its
// resident memory, "RssAnon:" for the private part. Returns -1 when the key is not there.
inline long statusKiB(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string name;
    while (status >> name) {
        if (name == key) {
            long value = -1;
            status >> value;
            return value;
        }
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return -1;
}

}  // namespace harnox::testing
