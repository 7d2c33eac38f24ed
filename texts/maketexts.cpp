// SPDX-License-Identifier: MIT
// maketexts TABLE [--header FILE] [--utf16-header FILE] [--qt-header FILE] [--scripts FILE
// [NAME=VALUE]...]
//           [--fill TEMPLATE FILE]...
// Writes the files that the programs and the scripts take their texts from. A file whose content
// would not change is left alone, so that nothing is rebuilt for nothing.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "texts/textdata.h"

namespace {

// Compares the file's present content with the new content and writes only on a difference, so an
// unchanged file keeps its modification time. A file that cannot be opened leaves existing false
// and is written. Returns true when the content already matches or the write succeeds; otherwise
// it gives a message and returns false.
bool writeIfChanged(const std::string& path, const std::string& content) {
    std::ifstream existing(path, std::ios::binary);
    std::ostringstream old;
    old << existing.rdbuf();
    if (existing && old.str() == content) return true;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) std::cerr << "maketexts: cannot write " << path << '\n';
    return static_cast<bool>(out);
}

// Gives the whole file as bytes. When the file cannot be opened, it gives a message and nullopt,
// and the caller exits with 1.
std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!in) {
        std::cerr << "maketexts: cannot read " << path << '\n';
        return std::nullopt;
    }
    return content.str();
}

}  // namespace

int main(int argc, char** argv) {
    // Exit status 2 marks wrong usage, as for an unknown argument below. Status 1 marks a file
    // that cannot be read, parsed or written.
    if (argc < 2) {
        std::cerr
            << "usage: maketexts TABLE [--header FILE] [--utf16-header FILE] [--qt-header FILE] "
               "[--scripts FILE [NAME=VALUE]...] [--fill TEMPLATE FILE]...\n";
        return 2;
    }
    const auto source = readFile(argv[1]);
    if (!source) return 1;
    // A table that does not parse stops the run before any file is written, with the error shown
    // after the table's path.
    const texts::TextTable table = texts::readTextTable(*source);
    if (!table.error.empty()) {
        std::cerr << argv[1] << ": " << table.error << '\n';
        return 1;
    }
    std::string header, utf16Header, qtHeader, scripts;
    std::vector<texts::ScriptValue> values;
    std::vector<std::pair<std::string, std::string>> templates;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        // Each option takes the next argument as its file only when one follows. A trailing
        // "--header" falls through to the NAME=VALUE test and, having no '=', is reported as
        // unknown.
        if (i + 1 < argc && argument == "--header") {
            header = argv[++i];
        } else if (i + 1 < argc && argument == "--utf16-header") {
            utf16Header = argv[++i];
        } else if (i + 1 < argc && argument == "--qt-header") {
            qtHeader = argv[++i];
        } else if (i + 1 < argc && argument == "--scripts") {
            scripts = argv[++i];
        } else if (i + 2 < argc && argument == "--fill") {
            templates.emplace_back(argv[i + 1], argv[i + 2]);
            i += 2;
        } else if (const auto equals = argument.find('='); equals != std::string::npos) {
            values.push_back({argument.substr(0, equals), argument.substr(equals + 1)});
        } else {
            std::cerr << "maketexts: unknown argument " << argument << '\n';
            return 2;
        }
    }
    // Every file asked for is tried even after one fails, and &= keeps any failure for the exit
    // status.
    bool written = true;
    if (!header.empty()) written &= writeIfChanged(header, texts::utf8Header(table));
    if (!utf16Header.empty()) written &= writeIfChanged(utf16Header, texts::utf16Header(table));
    if (!qtHeader.empty()) written &= writeIfChanged(qtHeader, texts::qtHeader(table));
    if (!scripts.empty()) written &= writeIfChanged(scripts, texts::scriptsFile(table, values));
    // Templates are filled in the order given. A template that cannot be read or filled ends the
    // run at once with 1, and files already written stay as they are.
    for (const auto& [templatePath, path] : templates) {
        const auto templateText = readFile(templatePath);
        if (!templateText) return 1;
        std::string error;
        const std::string filled = texts::filledTemplate(table, *templateText, error);
        if (!error.empty()) {
            std::cerr << templatePath << ": " << error << '\n';
            return 1;
        }
        written &= writeIfChanged(path, filled);
    }
    return written ? 0 : 1;
}
