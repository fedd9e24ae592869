/*
 * Switches the process to a C locale whose decimal point is a comma. It first tries a fixed list
 * of installed names, and if none works it builds de_DE.UTF-8 with localedef in a mkdtemp folder
 * and points LOCPATH there. try_locale records the name only on success, so active() means a
 * switch happened. The destructor restores "C" and removes any generated folder.
 */
#include "support/comma_locale.hpp"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace kiln::test {

namespace {

constexpr const char* kInstalledCandidates[] = {"de_DE.UTF-8", "de_DE.utf8",  "fr_FR.UTF-8",
                                                "fr_FR.utf8",  "nl_NL.UTF-8", "ru_RU.UTF-8"};
constexpr const char* kGeneratedName = "de_DE.UTF-8";

}  // namespace

CommaDecimalLocale::CommaDecimalLocale() {
    for (const char* candidate : kInstalledCandidates) {
        if (try_locale(candidate)) {
            return;
        }
    }
    std::error_code ignored;
    std::string pattern =
        (std::filesystem::temp_directory_path(ignored) / "kiln-locale-XXXXXX").string();
    // mkdtemp fills in XXXXXX inside `pattern`. When it fails the object stays inactive and
    // nothing needs removing.
    if (mkdtemp(pattern.data()) == nullptr) {
        return;
    }
    generated_ = pattern;
    std::string command = "localedef -i de_DE -f UTF-8 '" + (generated_ / kGeneratedName).string() +
                          "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        return;
    }
    setenv("LOCPATH", generated_.c_str(), 1);
    try_locale(kGeneratedName);
}

CommaDecimalLocale::~CommaDecimalLocale() {
    std::setlocale(LC_ALL, "C");
    if (!generated_.empty()) {
        unsetenv("LOCPATH");
        std::error_code ignored;
        std::filesystem::remove_all(generated_, ignored);
    }
}

bool CommaDecimalLocale::try_locale(const char* name) {
    if (std::setlocale(LC_ALL, name) == nullptr) {
        return false;
    }
    // setlocale can succeed with a locale that still uses '.'. Such a locale is undone by
    // returning to "C", so a rejected candidate leaves no trace.
    if (std::strcmp(std::localeconv()->decimal_point, ",") != 0) {
        std::setlocale(LC_ALL, "C");
        return false;
    }
    name_ = name;
    return true;
}

}  // namespace kiln::test
