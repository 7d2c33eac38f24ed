// SPDX-License-Identifier: MIT
#include "app/crashline.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bench/calltrace.h"
#include "texts/texts.h"

namespace {

constexpr std::array kCrashSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Everything the handler writes is made ready before any handler is installed: a handler may
// neither allocate nor convert text.
struct CrashTexts {
    std::string signalled;  // the signal, in harnox-check's words for the same end
    std::string place;      // and where: in the entry at an index, or reserving a size
    std::string inCall;
    std::string inReserve;
    std::string outsideRun;  // before any run called the library, which is then not to blame
    std::array<std::string, kCrashSignals.size()> signalNames;
};
CrashTexts crashTexts;

// A line in a fixed buffer, appended to with no allocation.
class LineBuffer {
public:
    void append(const char* text, size_t length) {
        const size_t room = sizeof bytes_ - 1 - used_;
        const size_t taken = length < room ? length : room;
        memcpy(bytes_ + used_, text, taken);
        used_ += taken;
    }
    void append(const char* text) { append(text, strlen(text)); }
    void appendDecimal(int32_t value) {
        char digits[12];
        size_t count = 0;
        // Negative values are counted down, so that INT32_MIN needs no negation.
        int64_t rest = value;
        const bool negative = rest < 0;
        if (negative) rest = -rest;
        do {
            digits[count++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0);
        if (negative) append("-", 1);
        while (count > 0) append(&digits[--count], 1);
    }
    // Writes the line and a line break in one call.
    void writeLine(int fd) {
        bytes_[used_++] = '\n';
        size_t written = 0;
        while (written < used_) {
            const ssize_t result = write(fd, bytes_ + written, used_ - written);
            if (result <= 0) return;
            written += static_cast<size_t>(result);
        }
    }

private:
    char bytes_[512];
    size_t used_ = 0;
};

// Appends pattern with %1 replaced by the text given and %2 by the number.
void appendFilled(LineBuffer& line, const std::string& pattern, const char* text, int32_t number) {
    const char* at = pattern.c_str();
    while (*at != '\0') {
        if (at[0] == '%' && (at[1] == '1' || at[1] == '2')) {
            if (at[1] == '1') line.append(text);
            if (at[1] == '2') line.appendDecimal(number);
            at += 2;
            continue;
        }
        line.append(at, 1);
        ++at;
    }
}

const char* signalName(int signal) {
    for (size_t i = 0; i < kCrashSignals.size(); ++i) {
        if (kCrashSignals[i] == signal) return crashTexts.signalNames[i].c_str();
    }
    return "";
}

extern "C" void reportCrash(int signal) {
    const bench::CallTrace::Call call = bench::processTrace().last();
    LineBuffer line;
    line.append("harnox: ");
    if (call.entry == bench::Entry::None) {
        appendFilled(line, crashTexts.outsideRun, signalName(signal), 0);
    } else {
        appendFilled(line, crashTexts.signalled, signalName(signal), 0);
        line.append(crashTexts.place.c_str());
        appendFilled(
            line, call.entry == bench::Entry::CharAlocc ? crashTexts.inReserve : crashTexts.inCall,
            bench::entryName(call.entry), call.argument);
    }
    line.writeLine(STDERR_FILENO);

    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(signal, &defaultAction, nullptr);
    raise(signal);
}

}  // namespace

void reportCrashesWithTheRunsPlace() {
    crashTexts.signalled = std::string(texts::kLibrarySignalled);
    crashTexts.place = std::string(texts::kPlace);
    crashTexts.inCall = std::string(texts::kPlaceCall);
    crashTexts.inReserve = std::string(texts::kPlaceReserve);
    crashTexts.outsideRun = std::string(texts::kCrashedOutsideRun);
    for (size_t i = 0; i < kCrashSignals.size(); ++i) {
        const char* abbreviation = sigabbrev_np(kCrashSignals[i]);
        crashTexts.signalNames[i] =
            std::string("SIG") + (abbreviation != nullptr ? abbreviation : "");
    }

    static std::array<char, 64 * 1024> alternateStack;
    stack_t stack{};
    stack.ss_sp = alternateStack.data();
    stack.ss_size = alternateStack.size();
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = reportCrash;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : kCrashSignals) sigaction(signal, &action, nullptr);
}
