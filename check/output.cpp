// SPDX-License-Identifier: MIT
#include "output.h"

#include <array>
#include <cerrno>
#include <utility>

namespace check {

namespace {

// Only a handful of streams are ever written: the standard two and a child's pipes.
std::array<std::pair<std::FILE*, int>, 8> firstErrors{};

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

void writeBytes(std::FILE* stream, QByteArrayView bytes) {
    errno = 0;
    const auto size = static_cast<size_t>(bytes.size());
    if (std::fwrite(bytes.data(), 1, size, stream) != size) noteFailure(stream);
}

void writeText(std::FILE* stream, const QString& text) {
    writeBytes(stream, text.toUtf8());
}

void flushStream(std::FILE* stream) {
    errno = 0;
    if (std::fflush(stream) != 0) noteFailure(stream);
}

int firstWriteError(std::FILE* stream) {
    for (const auto& [known, code] : firstErrors) {
        if (known == stream) return code;
    }
    return std::ferror(stream) != 0 ? EIO : 0;
}

}  // namespace check
