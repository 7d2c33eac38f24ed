#pragma once

#include <QtGlobal>

// A run repaints the bar 501 times while it holds the event loop. With shared-memory images
// the X11 backend waits for the server to finish each one before it paints the next, which
// more than doubles a run's time; plain image requests go out without waiting. Call before
// the application object is made.
inline void sendImagesWithoutSharedMemory() {
    qputenv("QT_XCB_NO_MITSHM", "1");
}
