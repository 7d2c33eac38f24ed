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

// One option as the help lists it: its names and its value as a user types them
// ("-h, --help", "--library <PATH>"), and what it does.
struct HelpOption {
    QString names;
    QString description;
};

// What the help says, each text whole: the usage line, the description's paragraphs, the
// options' heading and the options in their order.
struct HelpContents {
    QString usage;
    QStringList paragraphs;
    QString optionsHeading;
    QList<HelpOption> options;
};

// The help laid out for a terminal of columns columns, counting wide characters as two, each
// line a column short of that: the usage line as it is, each paragraph wrapped at phrases, then
// the options, each description wrapped at phrases beside its names or, where that would leave
// it too narrow a column, on the lines below them. Nothing is added inside a text: a text's line
// breaks are where it had a space, which goes, or between two of its phrases. A terminal is taken
// to be as wide as COLUMNS says, or 80 columns, and no narrower than 40.
QString laidOutHelp(const HelpContents& contents);
QString laidOutHelp(const HelpContents& contents, int columns);

}  // namespace check
