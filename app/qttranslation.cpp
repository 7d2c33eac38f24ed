// SPDX-License-Identifier: MIT
#include "app/qttranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace harnox::app {

bool installQtJapaneseTranslation(QCoreApplication& application) {
    // Owned by the application as its parent, so an installed translator lives as long as the
    // application does.
    auto* translator = new QTranslator(&application);
    if (!translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // When no Japanese catalogue is found, the translator is freed now rather than left as an
        // idle child until the application ends.
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace harnox::app
