// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace check {

// How many terminal columns a text takes: a wide (East Asian) character takes two.
int displayColumns(QStringView text);

// The text in lines of at most columns columns, broken only where a Japanese reader expects a
// line to break: at a space (which goes), after punctuation, before an opening bracket, and
// between a particle and the word after it, never inside a word. A word wider than a line is
// broken where it must be.
QStringList wrapAtPhrases(QStringView text, int columns);

// Qt's help, as QCommandLineParser::helpText() lays it out, with the description and each
// option's description wrapped at phrases to fit columns, counting wide characters as two: Qt
// counts characters and breaks Japanese in the middle of words. A terminal is taken to be as
// wide as COLUMNS says, or 80 columns; a line is kept a column short of that, as Qt keeps it.
QString phraseWrappedHelp(const QString& qtHelp);
QString phraseWrappedHelp(const QString& qtHelp, int columns);

}  // namespace check
