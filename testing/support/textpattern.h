// SPDX-License-Identifier: MIT
#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <initializer_list>

namespace harnox::testing {

// A text from the table of texts as a regular expression: its own characters match only
// themselves, and each %N matches what the pattern given for it matches, so that a test can hold
// the program to the whole text where a value (a time, a byte, a path) cannot be known ahead.
inline QString textPattern(QStringView text, const QStringList& values) {
    QString pattern;
    QString literal;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool marker = text[i] == u'%' && i + 1 < text.size() && text[i + 1] >= u'1' &&
                            text[i + 1].unicode() - u'1' < values.size();
        if (!marker) {
            literal.append(text[i]);
            continue;
        }
        pattern.append(QRegularExpression::escape(literal))
            .append(values[text[++i].unicode() - u'1']);
        literal.clear();
    }
    return pattern.append(QRegularExpression::escape(literal));
}

// The pattern that matches exactly one of these texts.
inline QString eitherText(std::initializer_list<QStringView> texts) {
    QStringList escaped;
    for (const QStringView text : texts)
        escaped.append(QRegularExpression::escape(text.toString()));
    return u'(' + escaped.join(u'|') + u')';
}

}  // namespace harnox::testing
