#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kiln::test {

struct ProcessResult {
    int exit_code = -1;
    bool ended_by_test = false;  // end_when answered true and the child was killed
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::string cwd;                         // empty: inherit
    std::map<std::string, std::string> env;  // added to / replacing the inherited environment
    std::vector<std::string> unset_env;      // removed from the inherited environment
    std::string stdin_data;                  // written to the child's standard input, then closed
    int timeout_ms = 30000;                  // the child is killed after this
    // Asked about every 50 ms while the child runs (for programs that run until stopped, such as
    // a bot): once it answers true, the child is killed and the run ends like a normal one.
    std::function<bool()> end_when;
};

// Runs a program (no shell) and captures its standard output, standard error and exit code.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

// Runs the built rvl.
ProcessResult run_rvl(const std::vector<std::string>& args, const ProcessOptions& options = {});

// A fresh empty directory under the system temp folder, removed by the destructor.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;

  private:
    std::string path_;
};

// Whether `text` (a process's output, say) holds `part`.
inline bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace kiln::test
