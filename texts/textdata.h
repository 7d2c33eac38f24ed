// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The table of every text the programs show, as the build reads it from texts.txt, and the
// files it writes from it: a header of UTF-8 views for the code without Qt, a header of UTF-16
// views for the run and the windows (whose toolkits take UTF-16), a header of QStringViews for
// the code with Qt, and a Name=text file for the scripts that check the real programs.
namespace texts {

struct TextEntry {
    std::string name;                  // as written in the table, such as WindowTitle
    std::string text;                  // escapes resolved
    std::vector<std::string> comment;  // the comment lines just above it, without their '#'
};

// One value that the scripts need besides the texts, such as the block size.
struct ScriptValue {
    std::string name;
    std::string value;
};

struct TextTable {
    std::vector<TextEntry> entries;
    std::string error;  // empty when the table was read whole; else the line and what is wrong
};

// Reads the table: lines of `Name = text`, `#` comment lines and blank lines. In a text, \n is a
// line break, \t a tab, \s a space (so that a text may begin or end with one, which editors
// would otherwise strip unseen) and \\ a backslash.
TextTable readTextTable(std::string_view source);

std::string utf8Header(const TextTable& table);
std::string utf16Header(const TextTable& table);
std::string qtHeader(const TextTable& table);
// Name=text lines, with the same escapes as the table, so that each text stays on its line.
std::string scriptsFile(const TextTable& table, const std::vector<ScriptValue>& values);

// The template with each {{Name}} replaced by that text, for documents that quote the programs;
// error names the first name the table does not have.
std::string filledTemplate(const TextTable& table, std::string_view source, std::string& error);

}  // namespace texts
