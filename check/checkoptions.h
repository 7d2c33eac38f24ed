#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace check {

// What harnox-check was asked to do.
struct CheckOptions {
    QString library;  // empty: found as the window finds it
    std::optional<uint64_t> seed;
    int32_t size = 5000000;
    int64_t maxReports = 20;
    bool json = false;
    bool quiet = false;
};

// The outcome of reading the command line: options to run with, or text to print and a status
// to exit with (help, version, or a usage error).
struct ParsedCommandLine {
    std::optional<CheckOptions> options;
    QString text;
    int exitStatus = 0;
};

inline constexpr int kExitUsage = 64;
inline constexpr int32_t kSmallestSize = 500;  // below it a run's progress step would be zero

ParsedCommandLine parseCommandLine(const QStringList& arguments);

}  // namespace check
