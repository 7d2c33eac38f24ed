// SPDX-License-Identifier: MIT
#include "check/child/environment.h"

#include <algorithm>
#include <map>
#include <utility>

#ifdef _WIN32
// The C runtime's copy, in the ANSI code page: the Windows child layer passes its own base, read
// in UTF-16, so that this is only the default.
#define environ _environ
#else
extern char** environ;
#endif

namespace check {

namespace {

// A variable with no '=' is all name: find gives npos, so substr takes the whole text.
std::string_view nameOf(std::string_view variable) {
    return variable.substr(0, variable.find('='));
}

}  // namespace

// A pattern ending in '*' matches every name that starts with what comes before the star, as
// "LD_*" matches "LD_PRELOAD", and a lone "*" matches every name; any other pattern must equal the
// name whole.
bool leavesOut(const EnvironmentChanges& changes, std::string_view name) {
    return std::any_of(changes.leftOut.begin(), changes.leftOut.end(),
                       [name](std::string_view pattern) {
                           if (!pattern.empty() && pattern.back() == '*') {
                               return name.starts_with(pattern.substr(0, pattern.size() - 1));
                           }
                           return name == pattern;
                       });
}

std::vector<std::string> environmentWith(const EnvironmentChanges& changes,
                                         const char* const* base) {
    if (base == nullptr) base = environ;
    std::map<std::string, std::string, std::less<>> variables;
    for (const char* const* entry = base; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = nameOf(text);
        // try_emplace keeps the first of two base entries with the same name.
        if (!leavesOut(changes, name)) variables.try_emplace(std::string(name), text);
    }
    // The changes come after the base, so each replaces a base variable of its name, and stays
    // even where leftOut names it.
    for (const std::string& change : changes.set)
        variables.insert_or_assign(std::string(nameOf(change)), change);
    std::vector<std::string> result;
    result.reserve(variables.size());
    // The map hands the variables over sorted by name.
    for (auto& [name, text] : variables) result.push_back(std::move(text));
    return result;
}

}  // namespace check
