// SPDX-License-Identifier: MIT
#include "check/report/jsontext.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace check {

namespace {

// Beyond 2^53 a double no longer holds every whole number; there scripts' readers expect it
// written as a double.
constexpr double kLargestExactWhole = 9007199254740992.0;

// The shortest digits that read back as value, in the shorter of the fixed and the exponent
// form, the fixed one on a tie; the fixed one pads those digits with zeros, as printf's %g
// would, rather than write out the double's exact value.
std::string shortestText(double value) {
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (error != std::errc()) return "null";
    const std::string scientific(buffer, end);
    const size_t e = scientific.find('e');
    const bool negative = scientific.front() == '-';
    std::string digits;
    for (size_t i = negative ? 1 : 0; i < e; ++i) {
        if (scientific[i] != '.') digits += scientific[i];
    }
    const int pointAt = std::stoi(scientific.substr(e + 1)) + 1;
    const int count = static_cast<int>(digits.size());
    std::string fixed = negative ? "-" : "";
    if (pointAt <= 0) {
        fixed += "0." + std::string(static_cast<size_t>(-pointAt), '0') + digits;
    } else if (pointAt >= count) {
        fixed += digits + std::string(static_cast<size_t>(pointAt - count), '0');
    } else {
        fixed += digits.substr(0, static_cast<size_t>(pointAt)) + "." +
                 digits.substr(static_cast<size_t>(pointAt));
    }
    return fixed.size() <= scientific.size() ? fixed : scientific;
}

void appendNumber(double value, std::string& out) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == std::trunc(value) && std::fabs(value) < kLargestExactWhole) {
        out += std::to_string(static_cast<int64_t>(value));
        return;
    }
    out += shortestText(value);
}

void append(const nlohmann::json& value, std::string& out) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out += ',';
                first = false;
                append(nlohmann::json(key), out);
                out += ':';
                append(member, out);
            }
            out += '}';
            return;
        }
        case Type::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                append(element, out);
            }
            out += ']';
            return;
        }
        case Type::number_float:
            appendNumber(value.get<double>(), out);
            return;
        default:
            out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            return;
    }
}

}  // namespace

std::string jsonText(const nlohmann::json& value) {
    std::string out;
    append(value, out);
    return out;
}

}  // namespace check
