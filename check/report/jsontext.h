// SPDX-License-Identifier: MIT
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace check {

// The value as one line of JSON, as harnox-check has always written it: keys in sorted order,
// text as UTF-8 with only what JSON requires escaped, a whole number held as a double written
// as an integer, any other number in the shortest form that reads back the same.
std::string jsonText(const nlohmann::json& value);

}  // namespace check
