// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <initializer_list>
#include <string>
#include <vector>

#include "check/tests/checkprogram.h"
#include "testing/support/expectedhelp.h"
#include "testing/support/expectedlog.h"
#include "testing/support/programrun.h"
#include "testing/support/textpattern.h"

// The shared test helpers in the QString forms that the tests here written with Qt Test still
// speak, each a conversion of the one Qt-free helper, so that an expectation is written once. It
// goes once the last of these tests runs under GoogleTest.
namespace harnox::testing::qt {

// Qt-side copy of testing::ProgramRun. Standard output stays raw bytes, while the error stream
// becomes text; exitStatus is -1 until fromRun fills it.
struct ProgramRun {
    int exitStatus = -1;
    QByteArray out;
    QString err;
};

// Each item is converted with toStdString, which encodes it as UTF-8, and the order is kept.
inline std::vector<std::string> standardStrings(const QStringList& list) {
    std::vector<std::string> strings;
    for (const QString& item : list) strings.push_back(item.toStdString());
    return strings;
}

// Copies the three fields one for one; err is decoded from UTF-8, so the text written to the error
// stream reaches QString unchanged.
inline ProgramRun fromRun(const testing::ProgramRun& run) {
    return {run.exitStatus, QByteArray::fromStdString(run.out), QString::fromStdString(run.err)};
}

// By default the child gets the whole system environment as NAME=value strings and five minutes
// (300000 ms) to finish. Both go through ProgramOptions to the Qt-free runner.
inline ProgramRun runProgram(
    const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
    int timeoutMilliseconds = 300000) {
    ProgramOptions options;
    options.environment = standardStrings(environment.toStringList());
    options.timeoutMilliseconds = timeoutMilliseconds;
    return fromRun(testing::runProgram(program.toStdString(), standardStrings(arguments), options));
}

inline ProgramRun runCheck(const QStringList& arguments) {
    return fromRun(testing::runCheck(standardStrings(arguments)));
}

inline QString checkedLibrary(const char* name) {
    return QString::fromStdString(testing::checkedLibrary(name));
}

// The text and each value cross to std::string as UTF-8, and the resulting pattern comes back the
// same way.
inline QString textPattern(QStringView text, const QStringList& values) {
    return QString::fromStdString(
        testing::textPattern(text.toString().toStdString(), standardStrings(values)));
}

// Builds a regular-expression alternation over the escaped texts. For example, the two texts a and
// b, which hold nothing to escape, give (a|b).
inline QString eitherText(std::initializer_list<QStringView> texts) {
    std::vector<std::string> strings;
    for (const QStringView text : texts) strings.push_back(text.toString().toStdString());
    QString pattern;
    for (const std::string& text : strings)
        pattern += (pattern.isEmpty() ? u'(' : u'|') + QString::fromStdString(regexEscaped(text));
    return pattern + u')';
}

inline QString healthyLog() {
    return QString::fromStdU16String(testing::healthyLog());
}

// The two counts are passed unchanged to the shared helper, which builds its expectation in
// UTF-16.
inline QString failedLog(int64_t refusedStores, int64_t differingBytes) {
    return QString::fromStdU16String(testing::failedLog(refusedStores, differingBytes));
}

inline QString notReservedLog() {
    return QString::fromStdU16String(testing::notReservedLog());
}

// Both strings go to the shared helper as UTF-16 and come back the same way, with no UTF-8 step.
inline QString boxWithReason(const QString& headline, const QString& reason) {
    return QString::fromStdU16String(
        testing::boxWithReason(headline.toStdU16String(), reason.toStdU16String()));
}

inline QString expectedExitStatuses() {
    return QString::fromStdString(testing::expectedExitStatuses());
}

}  // namespace harnox::testing::qt
