// SPDX-License-Identifier: MIT
// Whether a library's edges are probed, and by which harnox-edge-case, or why not: for each kind
// of library and each state of its case program, against a made-up system that records the
// probes it was asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "check/edges/edgechoice.h"
#include "texts/fill.h"
#include "texts/texts.h"

namespace {

using check::LibraryKind;
using Kind = bench::LibraryFailure::Kind;

// Each optional field is what the matching override hands back, and each probe request is recorded
// as one entry ending in the timeout as well. A test sets the fields it needs and then reads the
// entries.
struct FakeEdgeLookup final : check::EdgeLookup {
    std::optional<check::LibraryKindFound> kind;
    std::optional<std::filesystem::path> caseProgram;
    std::optional<std::string> notRunnable;
    std::string refusal = "no runner for this kind";
    std::vector<std::string> probes;  // "library program kind"
    // Counts calls to notRunnableHere, so a test can show whether the choice ever got as far as
    // asking whether a case program runs here.
    int runnableAsked = 0;

    // Left empty, the library counts as this build's own kind; the native test depends on that.
    std::optional<check::LibraryKindFound> otherKind(const check::LibraryPath&) override {
        return kind;
    }
    std::optional<std::filesystem::path> builtCaseProgram(LibraryKind) override {
        return caseProgram;
    }
    std::optional<std::string> notRunnableHere(const check::LibraryKindFound&,
                                               const std::filesystem::path&) override {
        ++runnableAsked;
        return notRunnable;
    }
    check::RunnerRefusal refusalFor(const check::LibraryKindFound&) override {
        // Every refusal carries the fake's text and FileNotLoaded, so a test can tell the
        // refusal's own kind from one the choice sets itself.
        return {refusal, bench::LibraryFailure::Kind::FileNotLoaded, {}};
    }
    check::EdgeProbe probe(const check::LibraryPath& library, int32_t timeoutSeconds,
                           const std::string& program, LibraryKind probedKind) override {
        // With this build's own program the program is "", which leaves two spaces between the
        // path and the kind in the expected entry.
        probes.push_back(library.bytes + " " + program + " " + check::libraryKindName(probedKind) +
                         " " + std::to_string(timeoutSeconds));
        check::EdgeProbe made;
        made.library = library.shown;
        // Set so a test can see that the fake's probe result is what comes back.
        made.memoryChecked = true;
        return made;
    }
};

class EdgeChoiceTest : public testing::Test {
protected:
    check::EdgeProbe probe() {
        // The path's bytes and its shown form differ ("a" against "á"), so a test can tell which
        // field each result came from; 7 is the timeout each recorded entry must end with.
        return check::EdgeChoice(lookup).probe({"/lib/a.so", "/lib/á.so"}, 7);
    }
    FakeEdgeLookup lookup;
};

const check::LibraryKindFound kI386{LibraryKind::LinuxI386, "ELF 32-bit i386"};
// An ELF kind that maps to Other, for which no runner exists.
const check::LibraryKindFound kAArch64{LibraryKind::Other, "ELF 64-bit AArch64"};
const check::LibraryKindFound kWindows{LibraryKind::WindowsI686, "PE32 i386"};

TEST_F(EdgeChoiceTest, NativeLibraryIsProbedByThisBuildsCaseProgram) {
    const auto made = probe();
    // The recorded entry is "/lib/a.so" + " " + "" + " " + "ELF 64-bit x86-64" + " 7". That is
    // this build's own program and kind, probed without asking whether it can run.
    EXPECT_EQ(lookup.probes, std::vector<std::string>{"/lib/a.so  ELF 64-bit x86-64 7"});
    EXPECT_TRUE(made.memoryChecked);
    EXPECT_EQ(lookup.runnableAsked, 0);
}

TEST_F(EdgeChoiceTest, AnotherKindIsProbedByItsOwnCaseProgram) {
    lookup.kind = kI386;
    lookup.caseProgram = "/kinds/linux-i386/harnox-edge-case";
    probe();
    EXPECT_EQ(lookup.probes, std::vector<std::string>{
                                 "/lib/a.so /kinds/linux-i386/harnox-edge-case ELF 32-bit i386 7"});
}

TEST_F(EdgeChoiceTest, CaseProgramThisSystemCannotRunIsAKindNotRunnable) {
    lookup.kind = kI386;
    lookup.caseProgram = "/kinds/linux-i386/harnox-edge-case";
    lookup.notRunnable = "this kernel runs no 32-bit program";
    const auto made = probe();
    EXPECT_TRUE(lookup.probes.empty());
    // The reason the system gave becomes the load failure as it stands, while the shown name and
    // the path's bytes stay apart.
    EXPECT_EQ(made.loadFailure, "this kernel runs no 32-bit program");
    EXPECT_EQ(made.failureKind, Kind::KindNotRunnable);
    EXPECT_EQ(made.library, "/lib/á.so");
    EXPECT_EQ(made.libraryBytes, "/lib/a.so");
}

TEST_F(EdgeChoiceTest, KindNoRunnerExistsForIsTheRunnersRefusal) {
    lookup.kind = kAArch64;
    lookup.caseProgram = "/somewhere/harnox-edge-case";  // never asked for: no kind has it
    const auto made = probe();
    EXPECT_TRUE(lookup.probes.empty());
    // Refused before the case program's runnability is asked, even though a case program was set.
    EXPECT_EQ(lookup.runnableAsked, 0);
    EXPECT_EQ(made.loadFailure, "no runner for this kind");
    EXPECT_EQ(made.failureKind, Kind::FileNotLoaded);
    // A refusal is a load failure, not a case left unchecked.
    EXPECT_TRUE(made.notCheckedBecause.empty());
}

TEST_F(EdgeChoiceTest, LinuxKindThisBuildMadeNoCaseProgramForIsNotChecked) {
    lookup.kind = kI386;
    const auto made = probe();
    EXPECT_TRUE(lookup.probes.empty());
    EXPECT_TRUE(made.loadFailure.empty());
    // An i386 library with no case program built for it is left unchecked, with the kind's
    // description and the program's name in the reason, and no load failure.
    EXPECT_EQ(made.notCheckedBecause,
              texts::filled(texts::kRunnerNotBuilt, {"ELF 32-bit i386", "harnox-edge-case"}));
}

TEST_F(EdgeChoiceTest, WindowsKindIsNotForTheEdgeCases) {
    lookup.kind = kWindows;
    const auto made = probe();
    EXPECT_TRUE(lookup.probes.empty());
    EXPECT_TRUE(made.loadFailure.empty());
    // The reason names the Windows kind and the kinds edges are made for, joined by the list
    // separator: x86-64, then i386.
    EXPECT_EQ(made.notCheckedBecause, texts::filled(texts::kEdgesNotForKind,
                                                    {"PE32 i386", std::string("ELF 64-bit x86-64")
                                                                      .append(texts::kListSeparator)
                                                                      .append("ELF 32-bit i386")}));
}

}  // namespace
