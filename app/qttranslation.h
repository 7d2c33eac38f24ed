// SPDX-License-Identifier: MIT
#pragma once

class QCoreApplication;

namespace harnox::app {

// Every text of ours is Japanese, so Qt's own texts (the command-line parser's usage and errors,
// the message box's button) are shown in Japanese too, whatever the user's locale. Returns
// false where Qt's Japanese translation is not installed; Qt's English texts stay then.
bool installQtJapaneseTranslation(QCoreApplication& application);

}  // namespace harnox::app
