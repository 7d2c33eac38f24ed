// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "check/child/lineassembler.h"

namespace check {

// Writing to the standard streams, remembering why the first write or flush to each failed, so
// that a lost result is reported with its cause however long ago the write was.
void writeBytes(std::FILE* stream, std::string_view bytes);
// Text is UTF-8 throughout.
void writeText(std::FILE* stream, std::string_view text);
void flushStream(std::FILE* stream);
// The text as a text report shows it: every control character but a tab and a line feed (C0, DEL
// and C1, a carriage return among them) and every bidirectional override or isolate written out
// as an escape, \x1b or \u202e, so that what a library wrote is shown and never obeyed by the
// terminal: it cannot move the cursor over harnox-check's own lines, erase them, ring or turn
// them around. A byte that is not UTF-8 is shown as U+FFFD. Showing an escaped text again
// changes nothing.
std::string withControlsShown(std::string_view text);
// As writeText, with the controls shown: for every text report that may hold a library's text.
void writeShownText(std::FILE* stream, std::string_view text);
// A name (a library's file, an entry) or a loader's one-line reason, as it stands on one line of a
// text report: its controls shown as withControlsShown shows them, and its line feeds as well,
// which a file name may hold and which would otherwise break the message or the table's row in
// two.
std::string lineShown(std::string_view text);
// One line of a text report: the text with its controls shown, and a line feed.
void writeShownLine(std::FILE* stream, std::string_view text);
// The error number of the first failed write or flush to the stream; 0 when none failed.
int firstWriteError(std::FILE* stream);

// A line of a child's output as text to show, less the carriage return of a CR LF line end.
std::string outputLineText(std::string_view kept);
// The line under which a line of the library's own output is passed on, with what was left out.
std::string libraryOutputLine(const BoundedLine& line);

}  // namespace check
