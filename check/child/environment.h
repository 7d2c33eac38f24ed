// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The environment a child of ours starts with: this process's own, with some variables set and
// some left out. Every child is started with one built here, so that a variable of the user's
// that must not reach a child (the user's own wine settings, say) cannot slip past one builder
// while another leaves it out. Free of Qt, like the child layer.
namespace check {

struct EnvironmentChanges {
    // NAME=VALUE, each in place of every variable of that name.
    std::vector<std::string> set;
    // Names of variables to leave out; a name that ends in '*' leaves out every variable whose
    // name begins with what comes before the '*'.
    std::vector<std::string> leftOut;
};

// Whether a variable of that name is left out by the changes.
bool leavesOut(const EnvironmentChanges& changes, std::string_view name);

// The environment as NAME=VALUE texts: base (this process's own when null) with the changes
// made, each name once. Where base holds a name twice, the first is kept, as getenv reads it.
std::vector<std::string> environmentWith(const EnvironmentChanges& changes,
                                         const char* const* base = nullptr);

}  // namespace check
