// SPDX-License-Identifier: MIT
#include "startup/utf8locale.h"

#include <gtest/gtest.h>
#include <langinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// One row per environment. switched is the expected return value, and the last two fields are the
// LC_CTYPE and LC_TIME names expected afterwards.
struct LocaleCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> environment;
    bool switched;
    // What the categories are afterwards, as setlocale reports them.
    const char* characterSet;
    const char* timeCategory;
};

// Found by gtest through argument-dependent lookup, so a failing row is shown by its name instead
// of as raw struct bytes.
void PrintTo(const LocaleCase& row, std::ostream* out) {
    *out << row.name;
}

// Holds only fixed arrays and bools, with no pointers, so the child can send it through the pipe
// byte for byte. The zero initialisation supplies the terminator that copy relies on.
struct Observed {
    bool switched = false;
    char codeset[32] = {};
    char characterSet[64] = {};
    char timeCategory[64] = {};
    char messagesCategory[64] = {};
    char numericCategory[64] = {};
    char characterSetInEnvironment[64] = {};  // LC_CTYPE, as the programs it starts read it
    bool allStillSet = false;
};

using Switch = bool (*)();

// Runs the switch in a child with exactly the given environment, as a fresh process would; the
// window's start-up then has Qt set the locale from the environment once more.
Observed observeInFreshProcess(const std::vector<std::pair<const char*, const char*>>& environment,
                               Switch switchLocale, bool thenQt) {
    int channel[2];
    EXPECT_EQ(pipe(channel), 0);
    // The locale and environment are process-wide, so each case runs in its own child and leaves
    // the test process untouched.
    const pid_t child = fork();
    if (child == 0) {
        // Only the row's variables are seen. For example, "NoLocaleSet" runs with an empty
        // environment.
        clearenv();
        for (const auto& [name, value] : environment) setenv(name, value, 1);
        Observed seen;
        seen.switched = switchLocale();
        // Stands in for Qt re-reading the environment. The character set stays UTF-8 only if the
        // switch wrote LC_CTYPE into the environment and removed LC_ALL.
        if (thenQt) std::setlocale(LC_ALL, "");
        // strncpy copies at most size-1 bytes, so the last byte keeps its zero. A null result from
        // the C library is recorded as "(none)".
        const auto copy = [](char* to, size_t size, const char* text) {
            std::strncpy(to, text != nullptr ? text : "(none)", size - 1);
        };
        copy(seen.codeset, sizeof seen.codeset, nl_langinfo(CODESET));
        copy(seen.characterSet, sizeof seen.characterSet, std::setlocale(LC_CTYPE, nullptr));
        copy(seen.timeCategory, sizeof seen.timeCategory, std::setlocale(LC_TIME, nullptr));
        copy(seen.messagesCategory, sizeof seen.messagesCategory,
             std::setlocale(LC_MESSAGES, nullptr));
        copy(seen.numericCategory, sizeof seen.numericCategory,
             std::setlocale(LC_NUMERIC, nullptr));
        copy(seen.characterSetInEnvironment, sizeof seen.characterSetInEnvironment,
             std::getenv("LC_CTYPE"));
        seen.allStillSet = std::getenv("LC_ALL") != nullptr;
        // _exit skips the child's inherited atexit handlers and gtest teardown. Exit status 1
        // marks a short write.
        _exit(write(channel[1], &seen, sizeof seen) == sizeof seen ? 0 : 1);
    }
    // Closing the parent's write end lets read return early if the child dies before writing,
    // instead of blocking forever.
    close(channel[1]);
    Observed seen;
    EXPECT_EQ(read(channel[0], &seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return seen;
}

class Utf8CharacterSet : public ::testing::TestWithParam<LocaleCase> {};

// Passes true so Qt's later setlocale(LC_ALL, "") is replayed.
TEST_P(Utf8CharacterSet, IsUtf8AfterwardsAndKeepsTheOtherCategories) {
    const LocaleCase& row = GetParam();
    const Observed seen =
        observeInFreshProcess(row.environment, harnox::startup::useUtf8CharacterSet, true);
    EXPECT_EQ(seen.switched, row.switched);
    EXPECT_STREQ(seen.codeset, "UTF-8");
    EXPECT_STREQ(seen.characterSet, row.characterSet);
    EXPECT_STREQ(seen.timeCategory, row.timeCategory);
    EXPECT_FALSE(seen.allStillSet && row.switched) << "LC_ALL would override the character set";
}

// LcAllPosix: LC_ALL=POSIX outranks LANG, so the switch copies POSIX to every other category and
// drops LC_ALL. LC_TIME then reads "C". LangNotInstalled: setlocale(LC_ALL, "") fails, and only
// LC_CTYPE is set to C.UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Locales, Utf8CharacterSet,
    ::testing::Values(
        LocaleCase{"NoLocaleSet", {}, true, "C.UTF-8", "C"},
        LocaleCase{"LangC", {{"LANG", "C"}}, true, "C.UTF-8", "C"},
        LocaleCase{"LcAllPosix", {{"LC_ALL", "POSIX"}, {"LANG", "C.UTF-8"}}, true, "C.UTF-8", "C"},
        LocaleCase{"OtherCategoryKept",
                   {{"LANG", "C"}, {"LC_TIME", "C.UTF-8"}},
                   true,
                   "C.UTF-8",
                   "C.UTF-8"},
        LocaleCase{"LangNotInstalled", {{"LANG", "xx_YY.ISO-8859-1"}}, true, "C.UTF-8", "C"},
        LocaleCase{"LangUtf8Untouched", {{"LANG", "C.UTF-8"}}, false, "C.UTF-8", "C.UTF-8"},
        LocaleCase{"LcAllUtf8Untouched", {{"LC_ALL", "C.UTF-8"}}, false, "C.UTF-8", "C.UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

struct MessagesCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> environment;
    bool switched;
    const char* characterSet;
    const char* messagesCategory;
};

void PrintTo(const MessagesCase& row, std::ostream* out) {
    *out << row.name;
}

// A folder of locales for LOCPATH: C.UTF-8, and a copy of it under the name of a language that
// has messages of its own, xx_XX.UTF-8, as a Japanese user's ja_JP.UTF-8 would.
class LocaleFolder {
public:
    // The folder names use glibc's normalised codeset spelling, which is what a request for
    // xx_XX.UTF-8 is looked up under. If mkdtemp fails, the path stays empty and nothing is
    // copied.
    LocaleFolder() {
        namespace fs = std::filesystem;
        char pattern[] = "/tmp/harnox-locales-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        path_ = pattern;
        for (const char* name : {"C.utf8", "xx_XX.utf8"}) {
            fs::copy("/usr/lib/locale/C.utf8", path_ / name, fs::copy_options::recursive);
        }
    }
    // The error_code overload keeps remove_all from throwing inside a destructor.
    ~LocaleFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const char* path() const { return path_.c_str(); }

private:
    std::filesystem::path path_;
};

class Utf8ForMessages : public ::testing::TestWithParam<MessagesCase> {};

TEST_P(Utf8ForMessages, IsUtf8WithTheUsersMessagesAndNumbersAsInC) {
    const MessagesCase& row = GetParam();
    const LocaleFolder locales;
    auto environment = row.environment;
    // LOCPATH makes the child find xx_XX.UTF-8 only in this folder.
    environment.emplace_back("LOCPATH", locales.path());
    const Observed seen =
        observeInFreshProcess(environment, harnox::startup::useUtf8ForMessages, false);
    EXPECT_EQ(seen.switched, row.switched);
    EXPECT_STREQ(seen.codeset, "UTF-8");
    EXPECT_STREQ(seen.characterSet, row.characterSet);
    EXPECT_STREQ(seen.messagesCategory, row.messagesCategory);
    // Whatever the user's locale, a number is written with a point.
    EXPECT_STREQ(seen.numericCategory, "C");
    EXPECT_STREQ(seen.timeCategory, "C");
    // The environment is rewritten only when the character set was switched.
    if (row.switched) {
        // The programs it starts (wine among them) have the same character set.
        EXPECT_STREQ(seen.characterSetInEnvironment, "C.UTF-8");
        EXPECT_FALSE(seen.allStillSet) << "LC_ALL would override the character set";
    }
}

// TranslatedWithAnotherCharacterSet: LANG=C gives an ASCII character set, so it is switched, while
// LC_MESSAGES keeps xx_XX.UTF-8. NumbersLeftAsInC: LC_NUMERIC=xx_XX.UTF-8 is ignored and stays
// "C".
INSTANTIATE_TEST_SUITE_P(
    Locales, Utf8ForMessages,
    ::testing::Values(
        MessagesCase{"NoLocaleSet", {}, true, "C.UTF-8", "C"},
        MessagesCase{"LangC", {{"LANG", "C"}}, true, "C.UTF-8", "C"},
        // LANGUAGE may still translate C.UTF-8's messages: its character set is kept.
        MessagesCase{"LangCUtf8Untouched", {{"LANG", "C.UTF-8"}}, false, "C.UTF-8", "C.UTF-8"},
        MessagesCase{"LcAllPosixOutranksLang",
                     {{"LC_ALL", "POSIX"}, {"LANG", "xx_XX.UTF-8"}},
                     true,
                     "C.UTF-8",
                     "C"},
        MessagesCase{"LangNotInstalled", {{"LANG", "yy_YY.ISO-8859-1"}}, true, "C.UTF-8", "C"},
        MessagesCase{"TranslatedInUtf8Untouched",
                     {{"LANG", "xx_XX.UTF-8"}},
                     false,
                     "xx_XX.UTF-8",
                     "xx_XX.UTF-8"},
        MessagesCase{"TranslatedWithAnotherCharacterSet",
                     {{"LANG", "C"}, {"LC_MESSAGES", "xx_XX.UTF-8"}},
                     true,
                     "C.UTF-8",
                     "xx_XX.UTF-8"},
        MessagesCase{"NumbersLeftAsInC",
                     {{"LANG", "xx_XX.UTF-8"}, {"LC_NUMERIC", "xx_XX.UTF-8"}},
                     false,
                     "xx_XX.UTF-8",
                     "xx_XX.UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
