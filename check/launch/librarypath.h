// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace check {

// A library file as the user named it: the bytes to load, which need not be UTF-8, and the
// text to show for it (UTF-8, each byte that is not UTF-8 shown as U+FFFD).
struct LibraryPath {
    std::string bytes;
    std::string shown;
};

}  // namespace check
