// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string>

namespace blocklib {

// Thrown when the library file, or one of its entries, cannot be had. Carries what was
// missing and the loader's own reason, so that the window can tell the user. In a 32-bit Windows
// DLL an entry may be found and called once and still not be usable: when that call could not
// tell whether it is cdecl or __stdcall (Convention), calling on would corrupt the stack.
class BindingError : public std::runtime_error {
public:
    enum class Missing { File, Entry, Convention };

    BindingError(Missing missing, std::string file, std::string entry, std::string reason);

    Missing missing() const { return missing_; }
    // The file that was looked for or, for a missing entry, the file that lacks it.
    const std::string& file() const { return file_; }
    // Empty when the file itself is missing.
    const std::string& entry() const { return entry_; }
    const std::string& reason() const { return reason_; }

private:
    Missing missing_;
    std::string file_;
    std::string entry_;
    std::string reason_;
};

}  // namespace blocklib
