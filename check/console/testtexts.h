// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "check/blocktests/blocktests.h"
#include "check/blocktests/testrecords.h"

// The texts of the block tests that are shown as they go, while the run is made, and again in
// the reports: a test's name, a failure it found, and why a library could not be used.
namespace check {

// What a test is called, for people.
std::string testTitle(BlockTest test);
// One failure a test found, as a line for people.
std::string testFailureText(BlockTest test, const BlockFailure& failure);
// A headline and, on the next line, the reason after the Reason text, as the run says them.
std::string withReason(std::string_view headline, std::string_view reason);
// The message for a 32-bit DLL whose calling convention could not be told, with the reason.
std::string unknownConventionText(const records::Unusable& unusable);

}  // namespace check
