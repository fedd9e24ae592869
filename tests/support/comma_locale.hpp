#pragma once

#include <filesystem>
#include <string>

namespace kiln::test {

// Switches the process's C locale (LC_ALL) to one whose decimal separator is a comma, for tests
// that prove number handling ignores the locale. When the system has no such locale installed,
// one is generated with localedef into a temporary folder and found through LOCPATH. The
// destructor returns to the "C" locale and removes what it generated.
class CommaDecimalLocale {
  public:
    CommaDecimalLocale();
    ~CommaDecimalLocale();
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    bool active() const { return !name_.empty(); }
    // The locale name as given to setlocale (also usable from Lua's os.setlocale).
    const std::string& name() const { return name_; }

  private:
    bool try_locale(const char* name);

    std::string name_;
    std::filesystem::path generated_;
};

}  // namespace kiln::test
