// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>
#include <QString>
#include <cstdio>

namespace check {

// Writing to the standard streams, remembering why the first write or flush to each failed, so
// that a lost result is reported with its cause however long ago the write was.
void writeBytes(std::FILE* stream, QByteArrayView bytes);
// As UTF-8.
void writeText(std::FILE* stream, const QString& text);
void flushStream(std::FILE* stream);
// The text as a text report shows it: every control character but a tab and a line feed (C0, DEL
// and C1, a carriage return among them) and every bidirectional override or isolate written out
// as an escape, \x1b or \u202e, so that what a library wrote is shown and never obeyed by the
// terminal: it cannot move the cursor over harnox-check's own lines, erase them, ring or turn
// them around. Showing an escaped text again changes nothing.
QString withControlsShown(QStringView text);
// As writeText, with the controls shown: for every text report that may hold a library's text.
void writeShownText(std::FILE* stream, const QString& text);
// The error number of the first failed write or flush to the stream; 0 when none failed.
int firstWriteError(std::FILE* stream);

}  // namespace check
