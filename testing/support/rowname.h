// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace harnox::testing {

// A table row's name as GoogleTest takes it for a parameterised test (letters, digits and
// underscores): each run of other characters becomes one underscore, none at the ends. The row
// keeps its own name for SCOPED_TRACE, so that a failure still reads as the row was written.
inline std::string gtestName(std::string_view rowName) {
    std::string name;
    for (const char character : rowName) {
        const bool kept = (character >= 'a' && character <= 'z') ||
                          (character >= 'A' && character <= 'Z') ||
                          (character >= '0' && character <= '9');
        if (kept) {
            name += character;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

// The name generator for INSTANTIATE_TEST_SUITE_P over rows that carry a name.
struct RowName {
    template <typename Info>
    std::string operator()(const Info& info) const {
        return gtestName(info.param.name);
    }
};

}  // namespace harnox::testing
