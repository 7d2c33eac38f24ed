// SPDX-License-Identifier: MIT
#include "app/x11traffic.h"

#include <QGuiApplication>

// Xlib's macros (None, Bool, Status...) clash with Qt's names: this file includes it alone.
#include <X11/Xlib.h>

void letXlibForgetAnsweredRequests() {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->display() == nullptr) return;
    XSync(x11->display(), False);
}
