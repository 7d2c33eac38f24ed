// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "check/edges/edgeprobe.h"
#include "check/launch/kindrunner.h"
#include "check/launch/librarykind.h"
#include "check/launch/librarypath.h"

// Whether a library's edges can be probed here, and the probe when they can: the cases run in a
// harnox-edge-case of the library's own kind, which this build may not have made, this system
// may not run, and which no Windows kind has (electric-fence cannot guard a Windows heap). The
// choice is made in a plain class from what a small interface says of the library and this
// system, so that each branch is tested without a real file or child.
namespace check {

// What the choice learns about the library and this system, and the probe itself.
class EdgeLookup {
public:
    virtual ~EdgeLookup() = default;
    // The library's kind when another runner than the native one takes it (otherKindOfFile).
    virtual std::optional<LibraryKindFound> otherKind(const LibraryPath& library) = 0;
    // harnox-edge-case built for the kind, where the build made it.
    virtual std::optional<std::filesystem::path> builtCaseProgram(LibraryKind kind) = 0;
    virtual std::optional<std::string> notRunnableHere(const LibraryKindFound& found,
                                                       const std::filesystem::path& program) = 0;
    // Why no runner takes a library of no kind that a runner exists for.
    virtual RunnerRefusal refusalFor(const LibraryKindFound& found) = 0;
    // Every case, as probeEdges makes them.
    virtual EdgeProbe probe(const LibraryPath& library, int32_t timeoutSeconds,
                            const std::string& caseProgram, LibraryKind kind) = 0;
};

class EdgeChoice {
public:
    explicit EdgeChoice(EdgeLookup& lookup) : lookup_(lookup) {}

    // The cases made against the library; or, with no case made, why: the library cannot be
    // loaded by any runner (loadFailure), the case program cannot run here (loadFailure, as a
    // kind not runnable), or the cases are not for its kind (notCheckedBecause).
    EdgeProbe probe(const LibraryPath& library, int32_t timeoutSeconds);

private:
    EdgeLookup& lookup_;
};

// The library's file and this system as they are, and the real probe.
class SystemEdgeLookup final : public EdgeLookup {
public:
    std::optional<LibraryKindFound> otherKind(const LibraryPath& library) override;
    std::optional<std::filesystem::path> builtCaseProgram(LibraryKind kind) override;
    std::optional<std::string> notRunnableHere(const LibraryKindFound& found,
                                               const std::filesystem::path& program) override;
    RunnerRefusal refusalFor(const LibraryKindFound& found) override;
    EdgeProbe probe(const LibraryPath& library, int32_t timeoutSeconds,
                    const std::string& caseProgram, LibraryKind kind) override;
};

// The edges of one library on this system.
EdgeProbe probeLibraryEdges(const LibraryPath& library, int32_t timeoutSeconds);

}  // namespace check
