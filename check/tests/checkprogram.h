// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "testing/faultlib/faultlibrary.h"
#include "testing/support/programrun.h"

// The real harnox-check as the tests of the whole program start it, and the libraries they give
// it: "ours" for our own library, any other name for that fault library.
namespace harnox::testing {

inline ProgramRun runCheck(const QStringList& arguments) {
    return runProgram(QStringLiteral(HARNOX_CHECK), arguments);
}

inline QString checkedLibrary(const char* name) {
    if (QByteArray(name) == "ours") return QStringLiteral(HARNOX_OUR_LIBRARY);
    return QString::fromStdString(faultLibrary(name).string());
}

}  // namespace harnox::testing
