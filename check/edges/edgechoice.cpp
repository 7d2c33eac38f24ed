// SPDX-License-Identifier: MIT
#include "check/edges/edgechoice.h"

#include <system_error>

#include "texts/fill.h"
#include "texts/texts.h"

namespace check {

namespace {

// Nothing made yet for the library.
EdgeProbe unprobed(const LibraryPath& library) {
    // A probe with nothing made: no results, memory not checked, no processes ended. failureKind
    // starts as FileNotLoaded, and only the not-runnable branch changes it.
    return {library.shown,
            library.bytes,
            {},
            false,
            {},
            0,
            {},
            bench::LibraryFailure::Kind::FileNotLoaded};
}

}  // namespace

// Branches in order: a native library is probed directly. A library of no runnable kind gets the
// runner's refusal. A built case program that this system cannot run gets a not-runnable failure.
// A runnable one gets the probe. Without a built program, Linux kinds say it was not built, and
// Windows kinds say the cases are not for them.
EdgeProbe EdgeChoice::probe(const LibraryPath& library, int32_t timeoutSeconds) {
    const auto found = lookup_.otherKind(library);
    // The empty case program tells probeEdges to use its own helper, run as LinuxX86_64.
    if (!found) return lookup_.probe(library, timeoutSeconds, {}, LibraryKind::LinuxX86_64);
    auto probe = unprobed(library);
    if (found->kind == LibraryKind::Other) {
        // The refusal's reason becomes the load failure, keeping the default kind FileNotLoaded.
        probe.loadFailure = lookup_.refusalFor(*found).reason;
        return probe;
    }
    const auto caseProgram = lookup_.builtCaseProgram(found->kind);
    if (caseProgram) {
        // The program exists but this system cannot start it, so no case is made.
        if (const auto notRunnable = lookup_.notRunnableHere(*found, *caseProgram)) {
            probe.loadFailure = *notRunnable;
            probe.failureKind = bench::LibraryFailure::Kind::KindNotRunnable;
            return probe;
        }
        return lookup_.probe(library, timeoutSeconds, caseProgram->string(), found->kind);
    }
    // Windows kinds never reach the case program, whether or not one was built.
    if (!found->isWindows()) {
        // The edge cases run in harnox-edge-case, which loads a library of its own kind only,
        // and this build made none for this kind.
        probe.notCheckedBecause =
            texts::filled(texts::kRunnerNotBuilt, {found->description, "harnox-edge-case"});
        return probe;
    }
    // The message names the two kinds the cases are for, joined by the list separator.
    probe.notCheckedBecause =
        texts::filled(texts::kEdgesNotForKind,
                      {found->description, std::string(libraryKindName(LibraryKind::LinuxX86_64))
                                               .append(texts::kListSeparator)
                                               .append(libraryKindName(LibraryKind::LinuxI386))});
    return probe;
}

std::optional<LibraryKindFound> SystemEdgeLookup::otherKind(const LibraryPath& library) {
    return otherKindOfFile(library.bytes);
}

std::optional<std::filesystem::path> SystemEdgeLookup::builtCaseProgram(LibraryKind kind) {
    auto program = otherKindFile(kind, "harnox-edge-case");
    std::error_code error;
    // The error_code overload lets a failed stat read as not built instead of throwing.
    if (!program || !std::filesystem::is_regular_file(*program, error)) return std::nullopt;
    return program;
}

std::optional<std::string> SystemEdgeLookup::notRunnableHere(const LibraryKindFound& found,
                                                             const std::filesystem::path& program) {
    return check::notRunnableHere(found, program);
}

RunnerRefusal SystemEdgeLookup::refusalFor(const LibraryKindFound& found) {
    RunnerRefusal refusal;
    // runnerForKind only fills the refusal here; any runner it returns is not used.
    runnerForKind(found, refusal);
    return refusal;
}

EdgeProbe SystemEdgeLookup::probe(const LibraryPath& library, int32_t timeoutSeconds,
                                  const std::string& caseProgram, LibraryKind kind) {
    return probeEdges(library, timeoutSeconds, caseProgram, kind);
}

// Wires the real system into the choice. Tests pass their own EdgeLookup instead.
EdgeProbe probeLibraryEdges(const LibraryPath& library, int32_t timeoutSeconds) {
    SystemEdgeLookup lookup;
    return EdgeChoice(lookup).probe(library, timeoutSeconds);
}

}  // namespace check
