// SPDX-License-Identifier: MIT
#include <io.h>
#include <windows.h>

#include <string>

#include "check/console/consolewrite.h"

namespace check {

ConsoleWrite writeToConsole(std::FILE* stream, std::string_view text) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    // A console answers for its mode; a file or a pipe does not.
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
        return ConsoleWrite::NotAConsole;
    }
    // What the C runtime holds for the console goes out before this, in its order.
    std::fflush(stream);
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    for (size_t at = 0; at < wide.size();) {
        DWORD written = 0;
        if (!WriteConsoleW(handle, wide.data() + at, static_cast<DWORD>(wide.size() - at), &written,
                           nullptr) ||
            written == 0) {
            return ConsoleWrite::Failed;
        }
        at += written;
    }
    return ConsoleWrite::Written;
}

}  // namespace check
