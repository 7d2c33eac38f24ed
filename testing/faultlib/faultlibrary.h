// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string_view>

namespace harnox::testing {

// The libKIBRANDO.so built with one fault, or one of the folders without a library at all.
inline std::filesystem::path faultLibrary(std::string_view fault) {
    return std::filesystem::path(HARNOX_FAULT_DIR) / fault / "libKIBRANDO.so";
}

}  // namespace harnox::testing
