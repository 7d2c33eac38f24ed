// SPDX-License-Identifier: MIT
#include "bindingerror.h"

#include <utility>

namespace blocklib {

BindingError::BindingError(Missing missing, std::string file, std::string entry, std::string reason)
    : std::runtime_error(missing == Missing::File
                             ? "cannot load " + file + ": " + reason
                             : "cannot find entry " + entry + " in " + file + ": " + reason),
      missing_(missing),
      file_(std::move(file)),
      entry_(std::move(entry)),
      reason_(std::move(reason)) {}

}  // namespace blocklib
