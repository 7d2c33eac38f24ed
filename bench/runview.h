// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

#include "texts/u16texts.h"

namespace bench {

// How far a run has come at a progress point: step of steps equal intervals, and the whole
// percentage of the block's indices done. A view shows it in its own units.
struct Progress {
    int32_t step = 0;
    int32_t steps = 0;
    int16_t percentage = 0;
};

// What the run needs of the window: its log box, its caption, its bar and its message boxes.
// Texts are UTF-16, as a window's toolkit takes them; each view converts to its own strings.
// Those it is handed are whole strings, so that a view may pass them on as null-terminated.
class RunView {
public:
    virtual ~RunView() = default;

    // The text the log box holds, exactly as it was set.
    virtual std::u16string logText() const = 0;
    virtual void setLogText(const std::u16string& text) = 0;
    // At each progress point: the window moves its caption and its bar on.
    virtual void showProgress(const Progress& progress) = 0;
    // Shows a modal message box with only an OK button and returns when it is dismissed.
    virtual void showMessage(const std::u16string& text) = 0;

    // A store the library refused (LetData answered -1), and a byte that did not read back as
    // written. The window shows each in a message box; a view without one may say more.
    virtual void storeRefused(int32_t /*index*/, uint8_t /*written*/, uint8_t /*readBack*/) {
        showMessage(std::u16string(u16texts::kStoreRefused));
    }
    virtual void byteDiffers(int32_t /*index*/, uint8_t /*written*/, uint8_t /*readBack*/) {
        showMessage(std::u16string(u16texts::kMismatch));
    }
};

}  // namespace bench
