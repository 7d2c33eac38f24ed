#pragma once

#include <QtGlobal>

// A run paints the bar while it holds the event loop. With shared-memory images the X11 backend
// waits for the server to finish each paint before the run can go on; plain image requests go
// out without waiting. Call before the application object is made.
inline void sendImagesWithoutSharedMemory() {
    qputenv("QT_XCB_NO_MITSHM", "1");
}
