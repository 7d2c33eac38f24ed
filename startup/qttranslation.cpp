// SPDX-License-Identifier: MIT
#include "qttranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstring>

#include "qtexts.h"

namespace harnox::startup {

namespace {

// Qt's own texts that its Japanese translation leaves in English.
class MissingJapaneseTexts : public QTranslator {
public:
    using QTranslator::QTranslator;

    // Looks up the exact context and source pair. Any pair not in the table gets an empty QString,
    // which tells Qt to try the next translator or keep the English source.
    QString translate(const char* context, const char* sourceText, const char* /*disambiguation*/,
                      int /*n*/) const override {
        struct Text {
            const char* context;
            const char* source;
            QStringView japanese;
        };
        static constexpr Text kTexts[] = {
            {"QCommandLineParser", "Displays help on commandline options.", qtexts::kHelpOption},
            {"QCommandLineParser", "Displays help including Qt specific options.",
             qtexts::kHelpAllOption},
        };
        for (const Text& text : kTexts) {
            if (std::strcmp(context, text.context) == 0 &&
                std::strcmp(sourceText, text.source) == 0)
                return text.japanese.toString();
        }
        return {};
    }
    // No file is ever loaded into this translator because its texts live in code, so it reports
    // itself as holding texts.
    bool isEmpty() const override { return false; }
};

}  // namespace

// MissingJapaneseTexts is installed before the qtbase translator. Qt asks translators in the
// reverse order of installation and takes the first non-empty answer, so qtbase is asked first and
// this one fills only the texts qtbase leaves empty. It stays installed even when qtbase fails to
// load, and the function still returns false then.
bool installQtJapaneseTranslation(QCoreApplication& application) {
    QCoreApplication::installTranslator(new MissingJapaneseTexts(&application));
    auto* translator = new QTranslator(&application);
    // With file name "qtbase" and prefix "_", load tries names built from the locale, such as
    // qtbase_ja_JP.qm and then qtbase_ja.qm, in Qt's translations folder.
    if (!translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // The failed translator is parented to the application, so it would otherwise stay alive,
        // unused, until the application is destroyed.
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace harnox::startup
