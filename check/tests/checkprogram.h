// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "testing/faultlib/faultlibrary.h"
#include "testing/support/programrun.h"

// The real harnox-check as the tests of the whole program start it, and the libraries they give
// it: "ours" for our own library, any other name for that fault library.
namespace harnox::testing {

inline ProgramRun runCheck(const std::vector<std::string>& arguments,
                           const ProgramOptions& options = {}) {
    return runProgram(HARNOX_CHECK, arguments, options);
}

inline std::string checkedLibrary(std::string_view name) {
    if (name == "ours") return HARNOX_OUR_LIBRARY;
    return faultLibrary(name).string();
}

}  // namespace harnox::testing
