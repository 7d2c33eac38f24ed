#pragma once

#include <QString>

namespace bench {

// What the run needs of the window: its log box, its caption, its bar and its message boxes.
class RunView {
public:
    virtual ~RunView() = default;

    // The text the log box holds, exactly as it was set.
    virtual QString logText() const = 0;
    virtual void setLogText(const QString& text) = 0;
    virtual void setCaption(const QString& caption) = 0;
    // In pixels; the bar is 500 pixels wide at full length.
    virtual void setBarWidth(float width) = 0;
    // Shows a modal message box with only an OK button and returns when it is dismissed.
    virtual void showMessage(const QString& text) = 0;
};

}  // namespace bench
