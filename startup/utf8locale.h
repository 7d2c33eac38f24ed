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

// For a program that only writes text, without Qt: the user's language for the system's own
// messages (an error's text), in UTF-8, the character set switched to C.UTF-8 where the user's
// is another, in the environment too for the programs it starts. Every other category stays
// "C", so that numbers are written alike on every machine, and no category the program does not
// use is loaded at its start. Returns whether the character set had to be switched. Call it
// first thing in main.
bool useUtf8ForMessages();

}  // namespace harnox::startup
