// SPDX-License-Identifier: MIT
#include "startup/utf8locale.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace harnox::startup {

namespace {

constexpr const char* kUtf8Locale = "C.UTF-8";

// The categories that LC_ALL stands for, the character set aside.
constexpr const char* kCategoriesButCharacterSet[] = {
    "LC_COLLATE", "LC_MESSAGES", "LC_MONETARY",       "LC_NUMERIC",     "LC_TIME",     "LC_ADDRESS",
    "LC_NAME",    "LC_PAPER",    "LC_IDENTIFICATION", "LC_MEASUREMENT", "LC_TELEPHONE"};

bool characterSetIsUtf8() {
    return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

// Names C.UTF-8 for the character set in the environment, for whatever reads the locale from it
// later: Qt's own setlocale(LC_ALL, ""), and the programs this one starts (wine takes its code
// page from it).
void putUtf8CharacterSetInEnvironment() {
    // LC_ALL outranks LC_CTYPE: give its value to each other category instead.
    if (const char* all = std::getenv("LC_ALL"); all != nullptr && *all != '\0') {
        const std::string value = all;
        for (const char* category : kCategoriesButCharacterSet) setenv(category, value.c_str(), 1);
        unsetenv("LC_ALL");
    }
    setenv("LC_CTYPE", kUtf8Locale, 1);
}

}  // namespace

bool useUtf8CharacterSet() {
    std::setlocale(LC_ALL, "");
    if (characterSetIsUtf8()) return false;
    putUtf8CharacterSetInEnvironment();
    // A LANG naming a locale that is not installed fails the whole call and changes nothing;
    // the character set is still switched on its own then.
    if (std::setlocale(LC_ALL, "") == nullptr) std::setlocale(LC_CTYPE, kUtf8Locale);
    return true;
}

bool useUtf8ForMessages() {
    std::setlocale(LC_MESSAGES, "");
    if (std::setlocale(LC_CTYPE, "") != nullptr && characterSetIsUtf8()) return false;
    putUtf8CharacterSetInEnvironment();
    std::setlocale(LC_CTYPE, kUtf8Locale);
    return true;
}

}  // namespace harnox::startup
