// SPDX-License-Identifier: MIT
#pragma once

// What the window and its controls are known by from outside the program: the window's class,
// and each control's ID, by which a test finds it as the Linux tests find a widget by its name.
namespace winapp {

inline constexpr wchar_t kForm1Class[] = L"Form1";
inline constexpr wchar_t kBarClass[] = L"HarnoxBar";

enum ControlId : int { kBarId = 101, kStartButtonId = 102, kSeeId = 103 };

}  // namespace winapp
