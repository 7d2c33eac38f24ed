// SPDX-License-Identifier: MIT
#include "blocklib/binding.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "texts/fill.h"
#include "texts/texts.h"

namespace blocklib {

namespace {

// Set once a binding of this process has loaded a library, and never cleared.
bool loadedHere = false;

std::string lastLoaderError() {
    const char* message = dlerror();
    return message != nullptr ? message : "unknown loader error";
}

std::filesystem::path executableFolder() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable.parent_path();
}

}  // namespace

Binding::Binding(std::vector<std::filesystem::path> candidates)
    : candidates_(std::move(candidates)) {}

Binding::Binding(GivenFile, std::filesystem::path file)
    : candidates_{std::move(file)}, givenFile_(true) {}

Binding::~Binding() {
    if (handle_ != nullptr) dlclose(handle_);
}

std::vector<std::filesystem::path> Binding::standardCandidates() {
    std::vector<std::filesystem::path> candidates;
    if (auto folder = executableFolder(); !folder.empty()) {
        candidates.push_back(folder / kLibraryFileName);
#ifdef HARNOX_BINDIR_TO_PRIVATE_LIBDIR
        // An installed program finds the library installed with it, wherever the installation
        // was put or unpacked: under another prefix, or a package unpacked into a folder.
        candidates.push_back(
            (folder / HARNOX_BINDIR_TO_PRIVATE_LIBDIR / kLibraryFileName).lexically_normal());
#endif
    }
#ifdef HARNOX_PRIVATE_LIBDIR
    candidates.push_back(std::filesystem::path(HARNOX_PRIVATE_LIBDIR) / kLibraryFileName);
#endif
    candidates.emplace_back(kLibraryFileName);
    return candidates;
}

namespace {

// The folders looked in, as the user reads them: 「/a」、「/b」.
void addSearchedFolder(std::string& searched, const std::filesystem::path& folder) {
    if (!searched.empty()) searched += texts::kListSeparator;
    searched += texts::filled(texts::kSearchedFolder, {folder.string()});
}

}  // namespace

std::string notARegularFileReason(const std::filesystem::path& file) {
    struct stat status {};
    if (stat(file.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return {};
    const std::string_view kind = S_ISFIFO(status.st_mode)   ? texts::kFileKindFifo
                                  : S_ISDIR(status.st_mode)  ? texts::kFileKindFolder
                                  : S_ISCHR(status.st_mode)  ? texts::kFileKindCharacterDevice
                                  : S_ISBLK(status.st_mode)  ? texts::kFileKindBlockDevice
                                  : S_ISSOCK(status.st_mode) ? texts::kFileKindSocket
                                                             : texts::kFileKindSpecial;
    return texts::filled(texts::kNotARegularFile, {kind});
}

void Binding::openFile(const std::filesystem::path& file, const std::filesystem::path& shown) {
    // A bare name is the loader's to find on its search path, not a file here.
    if (const std::string reason = file.has_parent_path() ? notARegularFileReason(file) : "";
        !reason.empty()) {
        throw BindingError(BindingError::Missing::File, shown.string(), {}, reason);
    }
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle_ != nullptr) loadedHere = true;
}

bool Binding::anyLoadedHere() {
    return loadedHere;
}

std::filesystem::path Binding::fileLoadedAs(const std::string& bareName) {
    // Found among the loaded libraries by the name it was loaded by, without loading anything.
    void* handle = dlopen(bareName.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr) return {};
    link_map* map = nullptr;
    std::filesystem::path file;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) {
        file = map->l_name;
    }
    dlclose(handle);
    return file;
}

void Binding::loadGivenFile() {
    const auto& given = candidates_.front();
    // A bare name would send the loader down the library search path.
    const auto file = given.has_parent_path() ? given : std::filesystem::path(".") / given;
    openFile(file, given);
    if (handle_ == nullptr) {
        throw BindingError(BindingError::Missing::File, given.string(), {}, lastLoaderError());
    }
    loadedFile_ = given;
}

void Binding::load() {
    if (givenFile_) {
        loadGivenFile();
        return;
    }
    std::string searched;
    for (const auto& candidate : candidates_) {
        const bool bareName = !candidate.has_parent_path();
        if (!bareName) {
            std::error_code error;
            if (!std::filesystem::exists(candidate, error)) {
                addSearchedFolder(searched, candidate.parent_path());
                continue;
            }
        }
        // A file that is there but cannot be loaded is reported as it is, rather than
        // silently passed over for another copy further down the list. Once loaded, a library
        // stays: the block it holds lives in it, and unloading it would lose the block.
        openFile(candidate, candidate);
        if (handle_ == nullptr) {
            std::string reason = lastLoaderError();
            if (bareName && !searched.empty())
                reason = texts::filled(texts::kNotInFoldersNorSearchPath, {searched, reason});
            throw BindingError(BindingError::Missing::File, candidate.string(), {}, reason);
        }
        loadedFile_ = candidate;
        return;
    }
    throw BindingError(BindingError::Missing::File, kLibraryFileName, {},
                       searched.empty() ? std::string(texts::kNowhereToLook)
                                        : texts::filled(texts::kNotInFolders, {searched}));
}

void* Binding::lookUp(const char* name) {
    if (handle_ == nullptr) load();
    ++lookupCount_;
    dlerror();
    void* entry = dlsym(handle_, name);
    if (entry == nullptr) {
        throw BindingError(BindingError::Missing::Entry, loadedFile_.string(), name,
                           lastLoaderError());
    }
    return entry;
}

EntryPoints entryPointsOf(void* handle) {
    return {librarySymbolAs<CharAloccFn>(handle, entryName(Entry::CharAlocc)),
            librarySymbolAs<LetDataFn>(handle, entryName(Entry::LetData)),
            librarySymbolAs<GetDataFn>(handle, entryName(Entry::GetData)),
            librarySymbolAs<FreeFn>(handle, entryName(Entry::Free))};
}

int64_t callEntry(const EntryPoints& entries, Entry entry, int32_t argument, int32_t value) {
    switch (entry) {
        case Entry::CharAlocc:
            return entries.CharAlocc(argument);
        case Entry::LetData:
            return entries.LetData(argument, value);
        case Entry::GetData:
            return entries.GetData(argument);
        case Entry::Free:
            return entries.Free();
        case Entry::None:
            break;
    }
    return 0;
}

void* librarySymbol(void* handle, const char* name) {
    return dlsym(handle, name);
}

Binding& programLibrary() {
    // Never destroyed: the library stays loaded until the process ends.
    static auto* binding = new Binding(Binding::standardCandidates());
    return *binding;
}

}  // namespace blocklib
