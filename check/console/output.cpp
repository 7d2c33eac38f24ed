// SPDX-License-Identifier: MIT
#include "check/console/output.h"

#include <array>
#include <cerrno>
#include <utility>

#include "check/console/consolewrite.h"
#include "texts/fill.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace check {

namespace {

// Only a handful of streams are ever written: the standard two and a child's pipes.
std::array<std::pair<std::FILE*, int>, 8> firstErrors{};

// Keeps only the first failure per stream: a stream already in the table returns at once, so later
// errors never overwrite its cause. A failure that left errno at 0 is stored as EIO, so a stored
// code is never 0. A stream that finds no free slot among the eight is not recorded.
void noteFailure(std::FILE* stream) {
    const int error = errno != 0 ? errno : EIO;
    for (auto& [known, code] : firstErrors) {
        if (known == stream) return;
        if (known == nullptr) {
            known = stream;
            code = error;
            return;
        }
    }
}

}  // namespace

void writeBytes(std::FILE* stream, std::string_view bytes) {
    // Cleared first, so a short write that sets no errno is noted as EIO rather than under a code
    // left over from an earlier call.
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) noteFailure(stream);
}

void writeText(std::FILE* stream, std::string_view text) {
    // When writeToConsole has written the text to a console itself, nothing goes through fwrite. A
    // console that took only part of it counts as a failed write with EIO.
    switch (writeToConsole(stream, text)) {
        case ConsoleWrite::NotAConsole:
            writeBytes(stream, text);
            break;
        case ConsoleWrite::Written:
            break;
        case ConsoleWrite::Failed:
            errno = EIO;
            noteFailure(stream);
            break;
    }
}

std::string withControlsShown(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char32_t code : texts::codePoints(text)) {
        const bool control =
            (code < 0x20 && code != U'\t' && code != U'\n') || (code >= 0x7F && code <= 0x9F);
        const bool bidirectional =
            (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
        if (control || bidirectional) {
            char escape[8];
            std::snprintf(escape, sizeof escape, control ? "\\x%02x" : "\\u%04x",
                          static_cast<unsigned>(code));
            shown += escape;
        } else {
            texts::appendUtf8(shown, code);
        }
    }
    return shown;
}

std::string lineShown(std::string_view text) {
    std::string shown;
    // Runs on withControlsShown's output, in which a line feed is the only control left, so it
    // gets the same \x0a form as the others.
    for (const char byte : withControlsShown(text)) {
        if (byte == '\n') {
            shown += "\\x0a";
        } else {
            shown += byte;
        }
    }
    return shown;
}

void writeShownText(std::FILE* stream, std::string_view text) {
    writeText(stream, withControlsShown(text));
}

void writeShownLine(std::FILE* stream, std::string_view text) {
    // The line feed is added before escaping, and withControlsShown keeps it as a real line break.
    writeShownText(stream, std::string(text) + '\n');
}

void flushStream(std::FILE* stream) {
    errno = 0;
    if (std::fflush(stream) != 0) noteFailure(stream);
}

int firstWriteError(std::FILE* stream) {
    for (const auto& [known, code] : firstErrors) {
        if (known == stream) return code;
    }
    // A stream with nothing recorded still reports EIO when its error indicator is set by a write
    // that went around writeBytes and flushStream.
    return std::ferror(stream) != 0 ? EIO : 0;
}

// A line of a child's output as text, less the carriage return of a CR LF line end, which
// Windows programs write: that is a line break, not a character of the line to show.
std::string outputLineText(std::string_view kept) {
    // Only one carriage return at the end is dropped, the one before the line feed that ended the
    // line.
    if (kept.ends_with('\r')) kept.remove_suffix(1);
    return texts::shownUtf8(kept);
}

std::string libraryOutputLine(const BoundedLine& line) {
    std::string text = std::string(texts::kLibraryOutput) + outputLineText(line.kept);
    // The number of bytes cut from an overlong line is appended in the kOutputOmitted text.
    if (line.omittedBytes > 0) {
        text += texts::filled(texts::kOutputOmitted, {std::to_string(line.omittedBytes)});
    }
    return text + '\n';
}

}  // namespace check
