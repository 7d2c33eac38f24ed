// SPDX-License-Identifier: MIT
// harnox.exe: the window, as a native Windows program, with the run that the Linux window makes.
#include <windows.h>

#include "winapp/dlllibrary.h"
#include "winapp/form1.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // Lives as long as the process: the block is in the DLL, which is never unloaded.
    static winapp::DllLibrary library;
    winapp::Form1 window(instance, library);
    return window.exec();
}
