// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <cstdint>

#include "texts/qtexts.h"

namespace harnox::testing {

// The logs as a run must write them: the lines' order, breaks and tabs are spelled out here, apart
// from the run's own code, and the texts come from the one table they are written in.
inline QString startedAndFilling() {
    return qtexts::kStarted.toString()
        .append(u"\r\n\r\n\t5000000")
        .append(qtexts::kReserved)
        .append(u"\r\n\r\n")
        .append(qtexts::kFilling)
        .append(u"\r\n\r\n\t");
}

// The log of a run in which every byte was stored and read back.
inline QString healthyLog() {
    return startedAndFilling().append(qtexts::kFilled).append(u"\r\n\r\n").append(qtexts::kDone);
}

// The log of a run that reserved the block and then met refused stores or differing bytes.
inline QString failedLog(int64_t refusedStores, int64_t differingBytes) {
    return startedAndFilling()
        .append(qtexts::kFilledWithFailures.toString().arg(refusedStores).arg(differingBytes))
        .append(u"\r\n\r\n")
        .append(qtexts::kDoneWithFailures);
}

// The log of a run whose block was not reserved.
inline QString notReservedLog() {
    return qtexts::kStarted.toString().append(u"\r\n\t").append(qtexts::kNotReserved);
}

// The window's caption at a percentage of the run.
inline QString progressCaption(int percentage) {
    return qtexts::kProgressLead.toString()
        .append(QString::number(percentage))
        .append(qtexts::kProgressTail);
}

// A box that names what went wrong on its first line and gives the reason on its second.
inline QString boxWithReason(const QString& headline, const QString& reason) {
    return QString(headline).append(u'\n').append(qtexts::kReason).append(reason);
}

}  // namespace harnox::testing
