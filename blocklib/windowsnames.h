// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

// What every program of ours that loads the block library as a Windows DLL needs alike: the
// names an entry may be exported under, and the conversions between UTF-8, in which our texts
// and paths travel, and the UTF-16 of Windows's W functions.
namespace blocklib {

// The names to look an entry up by, in order: in a 32-bit DLL its plain name, then as __stdcall
// decorates it (LetData@8), then as some toolchains decorate that again (_LetData@8); in a 64-bit
// one, where there is one convention and no decoration, its plain name alone.
inline std::vector<std::string> entryNamesToTry(const char* name, int argumentBytes) {
#ifdef _WIN64
    (void)argumentBytes;
    return {name};
#else
    // Built by appending: GCC 12 sees a false overlap in "_" + name (its -Wrestrict bug).
    std::string decorated = name;
    decorated.append("@").append(std::to_string(argumentBytes));
    std::string underscored = "_";
    underscored.append(decorated);
    return {name, decorated, underscored};
#endif
}

inline std::wstring wideFromUtf8(std::string_view text) {
    if (text.empty()) return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

inline std::string utf8FromWide(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                        length, nullptr, nullptr);
    return narrow;
}

}  // namespace blocklib
