// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "blocklib/bindingerror.h"
#include "check/blocktests/testrecords.h"

// The library as harnox-test-runner loads it: through the binding that the window uses on Linux,
// and through the Windows loader in a Windows runner, where the entries may go by decorated names
// and, in a 32-bit library, by another calling convention.
namespace check {

// A 32-bit Windows library whose calling convention could not be told: calling it on would
// corrupt the stack.
class UnknownConvention : public std::runtime_error {
public:
    UnknownConvention(std::string entry, const std::string& reason)
        : std::runtime_error(reason), entry_(std::move(entry)) {}
    const std::string& entry() const { return entry_; }

private:
    std::string entry_;
};

}  // namespace check

#ifdef _WIN32
#include "check/blocktests/windowslibrary.h"

namespace check {
using RunnerLibrary = WindowsLibrary;
}  // namespace check
#else
#include "blocklib/binding.h"

namespace check {

// The file as given, its entries looked up by their plain names at their first calls, in the
// platform's one convention, as the window does.
class RunnerLibrary : public blocklib::Binding {
public:
    explicit RunnerLibrary(const std::string& file) : Binding(GivenFile{}, file) {}
    // The first of these that there is, as the window finds its library.
    explicit RunnerLibrary(std::vector<std::filesystem::path> candidates)
        : Binding(std::move(candidates)) {}
    // Nothing to report: the names and the convention are the only ones there are.
    std::optional<records::Entries> entriesFound() const { return std::nullopt; }
};

}  // namespace check
#endif
