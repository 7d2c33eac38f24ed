#pragma once

#include <QString>

namespace harnox::testing {

// The log of a run in which every byte was stored and read back, exactly as the run writes it.
inline QString healthyLog() {
    return QStringLiteral(
        "★あろけーとが開始されました。★\r\n\r\n\t5000000Byteのメモリが確保されました。\r\n\r\n"
        "★ベンチマークテストが開始されました。★\r\n\r\n\tベンチマークテストに成功しました。\r\n\r\n"
        "★★★★★全ての作業に成功しました。★★★★★");
}

}  // namespace harnox::testing
