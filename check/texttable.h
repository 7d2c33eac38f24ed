// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace check {

// Rows laid out in columns for a terminal, where a CJK character takes two cells.
QString textTable(const std::vector<QStringList>& rows);

}  // namespace check
