// SPDX-License-Identifier: MIT
#include "blocklib/binding.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "testing/faultlib/faultlibrary.h"
#include "texts/fill.h"
#include "texts/texts.h"

namespace fs = std::filesystem;
using blocklib::Binding;
using blocklib::BindingError;
using harnox::testing::faultLibrary;

namespace {

// Runs call, which must throw BindingError, and hands the error back for inspection.
template <typename Call>
BindingError expectBindingError(Call call) {
    try {
        call();
    } catch (const BindingError& error) {
        return error;
    }
    // Reached only when call returned normally. A placeholder error is handed back so that the
    // caller's checks still run after the recorded failure.
    ADD_FAILURE() << "no BindingError was thrown";
    return BindingError(BindingError::Missing::File, {}, {}, {});
}

// CharAlocc(4) answering 1 and LetData answering 0 are what the library beside the executable
// returns. Index 4 is the last index of a block of size 4.
TEST(Binding, FindsTheLibraryBesideTheRunningExecutable) {
    Binding binding(Binding::standardCandidates());
    EXPECT_EQ(binding.CharAlocc(4), 1);
    const auto beside = fs::read_symlink("/proc/self/exe").parent_path() / "libKIBRANDO.so";
    EXPECT_EQ(binding.loadedFile(), beside);
    EXPECT_EQ(binding.LetData(4, 9), 0);
    EXPECT_EQ(binding.GetData(4), 9);
}

// Two or more candidates need a readable /proc/self/exe or a configured private folder. The bare
// name is always pushed last.
TEST(Binding, StandardCandidatesEndWithTheSystemSearchPath) {
    const auto candidates = Binding::standardCandidates();
    ASSERT_GE(candidates.size(), 2u);
    EXPECT_EQ(candidates.back(), fs::path("libKIBRANDO.so"));
}

TEST(Binding, MissingFileIsReportedAndTriedAgainAtTheNextCall) {
    // The folder is named by process id so that test processes running at once do not share it. It
    // is cleared first in case one is left over.
    const fs::path folder =
        fs::temp_directory_path() / ("harnox-binding-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The only candidate has a parent path and does not exist, so load() notes its folder and
    // throws after the loop. That error names the bare library file, not the candidate.
    Binding binding({folder / "libKIBRANDO.so"});

    const auto error = expectBindingError([&] { binding.CharAlocc(4); });
    EXPECT_EQ(error.missing(), BindingError::Missing::File);
    EXPECT_EQ(error.file(), "libKIBRANDO.so");
    EXPECT_EQ(error.reason(),
              texts::filled(texts::kNotInFolders,
                            {texts::filled(texts::kSearchedFolder, {folder.string()})}));

    // The same binding picks the copied library up at its next call, because the failed load left
    // handle_ null and CharAlocc's slot empty.
    fs::copy_file(faultLibrary("keeps_every_byte"), folder / "libKIBRANDO.so");
    EXPECT_NE(binding.CharAlocc(4), 0);
    EXPECT_EQ(binding.loadedFile(), folder / "libKIBRANDO.so");
    fs::remove_all(folder);
}

TEST(Binding, FileThatIsNoLibraryCarriesTheLoadersReason) {
    const auto file = faultLibrary("not_a_library");
    // The first candidate exists but is no library, so load() throws with the loader's reason at
    // once and never tries the bare name after it.
    Binding binding({file, "libKIBRANDO.so"});
    const auto error = expectBindingError([&] { binding.GetData(0); });
    EXPECT_EQ(error.missing(), BindingError::Missing::File);
    EXPECT_EQ(error.file(), file.string());
    EXPECT_FALSE(error.reason().empty());
    EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos);
}

TEST(Binding, NameLeftToTheSystemSearchPathReportsWhereItLooked) {
    // The expected reason lists the first candidate's folder, so load() finds that file absent.
    // The bare name then fails in the loader, and its message is wrapped with the searched
    // folders.
    Binding binding({faultLibrary("empty"), "libKIBRANDO-absent.so"});
    const auto error = expectBindingError([&] { binding.CharAlocc(1); });
    EXPECT_EQ(error.file(), "libKIBRANDO-absent.so");
    const std::string folder = faultLibrary("empty").parent_path().string();
    const std::string searched = texts::filled(texts::kSearchedFolder, {folder});
    const std::string reason = error.reason();
    // The loader's own words stand where the marker is.
    const std::string expected =
        texts::filled(texts::kNotInFoldersNorSearchPath, {searched, "\x01"});
    // The loader's message is not known in advance, so the marker splits the filled template and
    // only the text before and after it is compared.
    const std::string lead = expected.substr(0, expected.find('\x01'));
    const std::string tail = expected.substr(expected.find('\x01') + 1);
    EXPECT_EQ(reason.rfind(lead, 0), 0u) << reason;
    EXPECT_TRUE(reason.ends_with(tail)) << reason;
    EXPECT_NE(reason.find("libKIBRANDO-absent.so"), std::string::npos) << reason;
}

TEST(Binding, MissingEntryNamesTheEntryAndLeavesTheOthersWorking) {
    // Entries are looked up one at a time, so a library lacking GetData still serves CharAlocc and
    // LetData.
    Binding binding({faultLibrary("no_getdata")});
    EXPECT_NE(binding.CharAlocc(4), 0);
    EXPECT_NE(binding.LetData(1, 2), -1);

    const auto error = expectBindingError([&] { binding.GetData(1); });
    EXPECT_EQ(error.missing(), BindingError::Missing::Entry);
    EXPECT_EQ(error.entry(), "GetData");
    EXPECT_EQ(error.file(), faultLibrary("no_getdata").string());
    EXPECT_NE(error.reason().find("GetData"), std::string::npos) << error.reason();

    // resolved() stores only a non-null pointer, so every failing GetData call looks up again and
    // adds one to the count.
    const auto lookupsBefore = binding.lookupCount();
    expectBindingError([&] { binding.GetData(1); });
    EXPECT_EQ(binding.lookupCount(), lookupsBefore + 1) << "a failed lookup is tried again";
}

// 1000 iterations and a second CharAlocc still make only three lookups, since each slot is filled
// once. Free is looked up only by its own call, giving four. The second Free answering -1 is this
// library's reply with nothing held.
TEST(Binding, ResolvesEachEntryOnceAndFreeOnlyWhenCalled) {
    Binding binding({faultLibrary("keeps_every_byte")});
    EXPECT_EQ(binding.lookupCount(), 0u);
    binding.CharAlocc(1000);
    for (int32_t index = 0; index < 1000; ++index) {
        binding.LetData(index, index % 256);
        EXPECT_EQ(binding.GetData(index), index % 256);
    }
    binding.CharAlocc(10);
    EXPECT_EQ(binding.lookupCount(), 3u);
    EXPECT_EQ(binding.Free(), 0);
    EXPECT_EQ(binding.Free(), -1);
    EXPECT_EQ(binding.lookupCount(), 4u);
}

// RTLD_NODELETE keeps the library mapped after the destructor's dlclose. A NOLOAD dlopen therefore
// still finds it, and the byte stored at index 100 is read back through a fresh lookup.
TEST(Binding, LibraryHoldingABlockStaysLoadedWhenTheBindingGoes) {
    const auto file = faultLibrary("refuse_one");
    {
        Binding binding({file});
        ASSERT_NE(binding.CharAlocc(100), 0);
        binding.LetData(100, 42);
    }
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr) << "the library, and the block it holds, was unloaded";
    auto getData = blocklib::entryPointsOf(handle).GetData;
    ASSERT_NE(getData, nullptr);
    EXPECT_EQ(getData(100), 42);
    dlclose(handle);
}

}  // namespace

namespace {

TEST(Binding, GivenFileThatIsMissingIsNamedAsGivenWithTheLoadersReason) {
    // A given file goes to the loader without any search, so the reason is dlopen's own message
    // naming the full path.
    const auto file = faultLibrary("keeps_every_byte").parent_path() / "libABSENT.so";
    Binding binding(Binding::GivenFile{}, file);
    const auto error = expectBindingError([&] { binding.CharAlocc(4); });
    EXPECT_EQ(error.missing(), BindingError::Missing::File);
    EXPECT_EQ(error.file(), file.string());
    EXPECT_NE(error.reason().find(file.string() + ": cannot open shared object file"),
              std::string::npos)
        << error.reason();
}

TEST(Binding, GivenBareNameIsAFileHereNotANameOnTheSearchPath) {
    // libc is on every search path, but not in the working folder.
    Binding binding(Binding::GivenFile{}, "libc.so.6");
    const auto error = expectBindingError([&] { binding.ensureLoaded(); });
    EXPECT_EQ(error.file(), "libc.so.6");
    EXPECT_NE(error.reason().find("./libc.so.6"), std::string::npos) << error.reason();
}

TEST(Binding, GivenFileIsLoadedAndUsed) {
    // ensureLoaded opens the library without filling any entry slot, so the lookup count stays at
    // 0 until CharAlocc.
    Binding binding(Binding::GivenFile{}, faultLibrary("keeps_every_byte"));
    binding.ensureLoaded();
    EXPECT_EQ(binding.loadedFile(), faultLibrary("keeps_every_byte"));
    EXPECT_EQ(binding.lookupCount(), 0u) << "loading looks up no entry";
    EXPECT_NE(binding.CharAlocc(4), 0);
}

}  // namespace
