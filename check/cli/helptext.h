// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace check {

// The text (UTF-8) in lines of at most columns columns, wide characters counting two, broken only
// where a Japanese reader expects a line to break: at a space (which goes), after punctuation,
// before an opening bracket, and between a particle and the word after it, never inside a word.
// A word wider than a line is broken where it must be.
std::vector<std::string> wrapAtPhrases(std::string_view text, int columns);

// One option as the help lists it: its names and its value as a user types them
// ("-h, --help", "--library <PATH>"), and what it does.
struct HelpOption {
    std::string names;
    std::string description;
};

// What the help says, each text whole: the usage line, the description's paragraphs, the
// options' heading and the options in their order.
struct HelpContents {
    std::string usage;
    std::vector<std::string> paragraphs;
    std::string optionsHeading;
    std::vector<HelpOption> options;
};

// The help laid out for a terminal of columns columns, counting wide characters as two, each
// line a column short of that: the usage line as it is, each paragraph wrapped at phrases, then
// the options, each description wrapped at phrases beside its names or, where that would leave
// it too narrow a column, on the lines below them. Nothing is added inside a text: a text's line
// breaks are where it had a space, which goes, or between two of its phrases. A terminal is taken
// to be as wide as COLUMNS says, or 80 columns, and no narrower than 40.
std::string laidOutHelp(const HelpContents& contents);
std::string laidOutHelp(const HelpContents& contents, int columns);

}  // namespace check
