// SPDX-License-Identifier: MIT
#pragma once

#include <QStringView>

// Every text that the window, its log and its message boxes show, each written once. The build
// also writes them into the expected-texts file that the end-to-end scripts read, so each stays
// on one line, as it is below.
namespace bench::texts {

// clang-format off
inline constexpr QStringView kWindowTitle = u"ノルトバラン";
inline constexpr QStringView kStartButton = u"あろけーと開始：ベンチ開始";
// Message boxes give no title of their own: they show the application's.
inline constexpr QStringView kApplicationTitle = u"Harnox";

inline constexpr QStringView kStarted = u"★あろけーとが開始されました。★";
inline constexpr QStringView kReserved = u"Byteのメモリが確保されました。";
inline constexpr QStringView kFilling = u"★ベンチマークテストが開始されました。★";
inline constexpr QStringView kFilled = u"ベンチマークテストに成功しました。";
inline constexpr QStringView kDone = u"★★★★★全ての作業に成功しました。★★★★★";
// A run that found a refused store or a differing byte must not end by reporting success: it
// closes with these in place of the two above, the counts filled in.
inline constexpr QStringView kFilledWithFailures = u"ベンチマークテストに失敗しました。代入エラー %1件、不一致 %2件。";
inline constexpr QStringView kDoneWithFailures = u"★★★★★作業中にエラーがありました。★★★★★";
inline constexpr QStringView kNotReserved = u"★★★★★メモリの確保に失敗しました。★★★★★";

inline constexpr QStringView kStoreRefused = u"代入エラー";
inline constexpr QStringView kMismatch = u"不一致";

// What a screen reader calls the bar, a progress bar, and the log box.
inline constexpr QStringView kBarAccessibleName = u"進み具合";
inline constexpr QStringView kLogAccessibleName = u"ログ";

// The one line the window's process writes to standard error when a signal ends it, in the words
// harnox-check reports the same end with: the signal, then the entry and the index (for
// CharAlocc, the size) that the run had called.
inline constexpr QStringView kCrashedInCall = u"ライブラリが異常終了しました：シグナル %1。場所：関数 %2、番地 %3";
inline constexpr QStringView kCrashedInReserve = u"ライブラリが異常終了しました：シグナル %1。場所：関数 %2、サイズ %3Byte";
// Before any run has called the library, the library is not to blame.
inline constexpr QStringView kCrashedOutsideRun = u"異常終了しました：シグナル %1。";

// Said on standard error when no platform can start, and Qt's own reason after it.
inline constexpr QStringView kNoDisplay = u"画面に接続できませんでした。harnox はグラフィカルな表示環境（X11 または Wayland）の中で起動してください。";
inline constexpr QStringView kReason = u"理由：";

// The caption during a run: the lead, the percentage, the tail.
inline constexpr QStringView kProgressLead = u"5MB メモリーベンチテスト中：";
inline constexpr QStringView kProgressTail = u"%終了";
// clang-format on

}  // namespace bench::texts
