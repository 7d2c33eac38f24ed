// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <cstdint>

namespace harnox::testing {

// The log of a run in which every byte was stored and read back, exactly as the run writes it.
inline QString healthyLog() {
    return QStringLiteral(
        "★あろけーとが開始されました。★\r\n\r\n\t5000000Byteのメモリが確保されました。\r\n\r\n"
        "★ベンチマークテストが開始されました。★\r\n\r\n\tベンチマークテストに成功しました。\r\n\r\n"
        "★★★★★全ての作業に成功しました。★★★★★");
}

// The log of a run that reserved the block and then met refused stores or differing bytes.
inline QString failedLog(int64_t refusedStores, int64_t differingBytes) {
    const QString log = QStringLiteral(
        "★あろけーとが開始されました。★\r\n\r\n\t5000000Byteのメモリが確保されました。\r\n\r\n"
        "★ベンチマークテストが開始されました。★\r\n\r\n"
        "\tベンチマークテストに失敗しました。代入エラー %1件、不一致 %2件。\r\n\r\n"
        "★★★★★作業中にエラーがありました。★★★★★");
    return log.arg(refusedStores).arg(differingBytes);
}

// The log of a run whose block was not reserved.
inline QString notReservedLog() {
    return QStringLiteral(
        "★あろけーとが開始されました。★\r\n\t★★★★★メモリの確保に失敗しました。★★★★★");
}

}  // namespace harnox::testing
