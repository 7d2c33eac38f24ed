// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QtGlobal>

// A run paints the bar while it holds the event loop. With shared-memory images the X11 backend
// waits for the server to finish each paint before the run can go on; plain image requests go
// out without waiting. Call before the application object is made.
inline void sendImagesWithoutSharedMemory() {
    qputenv("QT_XCB_NO_MITSHM", "1");
}

// Qt's X11 backend writes each new caption's legacy WM_NAME through Xlib, and Xlib keeps a note
// of every request it sends until it next reads from the server, which it does only on its own
// account about every 65,000 requests. A run sets the caption a hundred times and sends little
// else, so the notes would pile up to about a megabyte before Xlib drops them. One round trip
// after each run lets it drop them at once. Does nothing on any other platform.
void letXlibForgetAnsweredRequests();
