// SPDX-License-Identifier: MIT
#include "blocklib/bindingerror.h"

#include <utility>

namespace blocklib {

// The base message is built before the fields are initialised, so file, entry and reason are still
// whole when the message joins them. A missing file is named with its reason alone, while Entry
// and Convention also name the entry.
BindingError::BindingError(Missing missing, std::string file, std::string entry, std::string reason)
    : std::runtime_error(missing == Missing::File ? "cannot load " + file + ": " + reason
                         : missing == Missing::Entry
                             ? "cannot find entry " + entry + " in " + file + ": " + reason
                             : "cannot tell the calling convention of " + entry + " in " + file +
                                   ": " + reason),
      missing_(missing),
      file_(std::move(file)),
      entry_(std::move(entry)),
      reason_(std::move(reason)) {}

}  // namespace blocklib
