// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "bench/benchmarkrun.h"
#include "check/edges/edgeprobe.h"
#include "check/run/librarycheck.h"

// The names by which scripts, and the child's records to its parent, know the values of
// harnox-check's enums: one table each, read both ways.
namespace check {

// Each entry pairs an enum value with its wire name; the tables are plain arrays so nameOf and
// valueOf can take their length as N.
template <typename Enum>
using NameTable = std::pair<Enum, const char*>;

// Adding an enum value without an entry here leaves nameOf giving an empty string for it and
// valueOf never producing it.
inline constexpr NameTable<bench::RunSummary::Outcome> kOutcomeNames[] = {
    {bench::RunSummary::Outcome::Completed, "completed"},
    {bench::RunSummary::Outcome::NotReserved, "not_reserved"},
    {bench::RunSummary::Outcome::LibraryFailed, "library_failed"},
};

inline constexpr NameTable<bench::LibraryFailure::Kind> kLibraryFailureNames[] = {
    {bench::LibraryFailure::Kind::FileNotLoaded, "library_not_loaded"},
    {bench::LibraryFailure::Kind::EntryNotFound, "entry_not_found"},
    {bench::LibraryFailure::Kind::Exception, "exception"},
    {bench::LibraryFailure::Kind::UnknownConvention, "unknown_convention"},
    {bench::LibraryFailure::Kind::KindNotRunnable, "system_cannot_run_kind"},
};

inline constexpr NameTable<ChildEndKind> kAbnormalEndNames[] = {
    {ChildEndKind::Signal, "signal"},
    {ChildEndKind::Exited, "exited"},
    {ChildEndKind::TimedOut, "timeout"},
    {ChildEndKind::Stopped, "stopped"},
    {ChildEndKind::ChannelLost, "channel_lost"},
    {ChildEndKind::ForeignReport, "report_from_another_process"},
    {ChildEndKind::NotStarted, "child_not_started"},
};

// A block test's verdict and an edge case's alike, where the library touched memory outside its
// block.
inline constexpr const char* kTouchedOutsideName = "touched_memory_outside_its_block";

// TouchedOutside shares its name with the block test's verdict through kTouchedOutsideName, so
// both read the same on the wire.
inline constexpr NameTable<EdgeResult::Verdict> kEdgeVerdictNames[] = {
    {EdgeResult::Verdict::Passed, "passed"},
    {EdgeResult::Verdict::Crashed, "crashed"},
    {EdgeResult::Verdict::Hung, "hung"},
    {EdgeResult::Verdict::TouchedOutside, kTouchedOutsideName},
    {EdgeResult::Verdict::NotChecked, "not_checked"},
};

template <typename Enum, std::size_t N>
const char* nameOf(const NameTable<Enum> (&names)[N], Enum value) {
    // A linear scan that gives the first match, so a value listed twice always writes the earlier
    // name.
    for (const auto& [candidate, name] : names) {
        if (candidate == value) return name;
    }
    // A value missing from the table is written as an empty string.
    return "";
}

template <typename Enum, std::size_t N>
std::optional<Enum> valueOf(const NameTable<Enum> (&names)[N], std::string_view name) {
    // The match is on exact text, case included.
    for (const auto& [value, candidate] : names) {
        if (name == candidate) return value;
    }
    // An unknown name gives no value, so a reader can tell a name it does not know from any real
    // enum value.
    return std::nullopt;
}

}  // namespace check
