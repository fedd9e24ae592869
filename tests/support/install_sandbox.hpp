#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/run_process.hpp"

namespace kiln::test {

// A user account in a folder, for commands that install: its own HOME, XDG_DATA_HOME (so the
// install folder is data/Ravelin) and a PATH holding only its own bin folder plus links to the
// few system programs a test allows. LOCALAPPDATA is removed from the environment.
class InstallSandbox {
  public:
    InstallSandbox();

    const std::string& base() const { return dir_.path(); }
    std::string home() const { return dir_.file("home"); }
    std::string data() const { return dir_.file("data"); }
    std::string root() const { return dir_.file("data/Ravelin"); }
    std::string path_dir() const { return dir_.file("path"); }
    std::string work() const { return dir_.file("work"); }
    std::string under_root(const std::string& relative) const { return root() + "/" + relative; }

    // Options for running a program as this user (standard output and error captured; the log
    // quiet unless `log_level` says otherwise).
    ProcessOptions options(const std::map<std::string, std::string>& env = {},
                           const std::string& log_level = "off") const;
    // The PATH value the options use.
    std::string path() const;

    // Puts an executable shell script called `name` on this user's PATH.
    void add_program(const std::string& name, const std::string& script) const;
    // Makes a system program (looked up in /usr/bin and /bin) reachable on this user's PATH.
    void allow_system_program(const std::string& name) const;

    // Runs the built rvl as this user, from the work folder.
    ProcessResult rvl(const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {},
                      const std::string& log_level = "off") const;

    // Reads a file; "" when missing.
    static std::string read(const std::string& path);
    static void write(const std::string& path, const std::string& content, int mode = 0644);
    static bool exists(const std::string& path);

  private:
    TempDir dir_;
};

// SHA-256 of `bytes` in lower-case hex, computed with OpenSSL (not the runtime's own code).
std::string reference_sha256(const std::string& bytes);

}  // namespace kiln::test
