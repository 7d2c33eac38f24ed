// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string_view>

namespace harnox::startup {

// Whether an X server listens for the display named as in DISPLAY (":0", "unix:1.0"). Only a
// local display is probed, at its socket in socketFolder or at the same name in Linux's abstract
// namespace; a display on another host is taken to answer, since the user named it on purpose.
bool xServerAnswers(std::string_view display,
                    const std::filesystem::path& socketFolder = "/tmp/.X11-unix");

// Under a Wayland session Qt takes its native Wayland platform, where no client may place its
// own window and the compositor draws minimise and maximise buttons even on a window of fixed
// size. So when the user has chosen no platform (QT_QPA_PLATFORM unset) and an X server answers
// at DISPLAY, as XWayland does, this asks for Qt's X11 platform. Call before the application
// object is made. Returns whether it did.
bool preferX11WhenItAnswers();

}  // namespace harnox::startup
