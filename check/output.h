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
// The error number of the first failed write or flush to the stream; 0 when none failed.
int firstWriteError(std::FILE* stream);

}  // namespace check
