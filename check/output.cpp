// SPDX-License-Identifier: MIT
#include "output.h"

#include <array>
#include <cerrno>
#include <utility>

namespace check {

namespace {

// Only a handful of streams are ever written: the standard two and a child's pipes.
std::array<std::pair<std::FILE*, int>, 8> firstErrors{};

// Keeps only the first error for each stream. A later failure on a known stream is ignored, and
// once all 8 slots hold streams, a new stream's error is not kept.
void noteFailure(std::FILE* stream) {
    // errno is cleared before each write, so a 0 here means the call failed without setting it,
    // which is recorded as EIO.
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

void writeBytes(std::FILE* stream, QByteArrayView bytes) {
    errno = 0;
    const auto size = static_cast<size_t>(bytes.size());
    if (std::fwrite(bytes.data(), 1, size, stream) != size) noteFailure(stream);
}

void writeText(std::FILE* stream, const QString& text) {
    writeBytes(stream, text.toUtf8());
}

QString withControlsShown(QStringView text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar character : text) {
        const char16_t code = character.unicode();
        // Example: a carriage return, 0x0D, becomes \x0d, while a tab and a line feed stay as they
        // are.
        const bool control =
            (code < 0x20 && code != u'\t' && code != u'\n') || (code >= 0x7F && code <= 0x9F);
        const bool bidirectional =
            (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
        if (control) {
            shown += QStringLiteral("\\x%1").arg(uint{code}, 2, 16, QChar(u'0'));
        } else if (bidirectional) {
            shown += QStringLiteral("\\u%1").arg(uint{code}, 4, 16, QChar(u'0'));
        } else {
            shown += character;
        }
    }
    return shown;
}

void writeShownText(std::FILE* stream, const QString& text) {
    writeText(stream, withControlsShown(text));
}

void flushStream(std::FILE* stream) {
    errno = 0;
    if (std::fflush(stream) != 0) noteFailure(stream);
}

int firstWriteError(std::FILE* stream) {
    for (const auto& [known, code] : firstErrors) {
        if (known == stream) return code;
    }
    // A stream with no noted failure still gives EIO when its error flag is set.
    return std::ferror(stream) != 0 ? EIO : 0;
}

}  // namespace check
