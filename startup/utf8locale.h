// SPDX-License-Identifier: MIT
#pragma once

namespace harnox::startup {

// Qt, Xlib and the file system calls all take the C library's character set for the text they
// pass on: a window title, a library's path. Where the user's locale names another, or none at
// all as on a fresh minimal system, that is ASCII, and Japanese texts reach the window manager
// as raw bytes. This switches the character set alone to C.UTF-8, which glibc always has, and
// keeps every other category of the user's locale. Returns whether it had to. Call it first
// thing in main, before any thread or application object exists.
bool useUtf8CharacterSet();

}  // namespace harnox::startup
