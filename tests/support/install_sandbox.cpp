#include "support/install_sandbox.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kiln::test {

InstallSandbox::InstallSandbox() {
    for (const char* folder : {"home", "data", "path", "work"}) {
        std::filesystem::create_directories(dir_.file(folder));
    }
}

std::string InstallSandbox::path() const {
    return path_dir();
}

ProcessOptions InstallSandbox::options(const std::map<std::string, std::string>& env,
                                       const std::string& log_level) const {
    ProcessOptions options;
    options.cwd = work();
    options.env["HOME"] = home();
    options.env["XDG_DATA_HOME"] = data();
    options.env["PATH"] = path();
    options.env["KILN_LOG"] = log_level;
    options.unset_env = {"LOCALAPPDATA", "RAVELIN_UPDATE_API", "KILN_MODULE_PATH"};
    for (const auto& [name, value] : env) {
        options.env[name] = value;
    }
    return options;
}

void InstallSandbox::add_program(const std::string& name, const std::string& script) const {
    write(path_dir() + "/" + name, script, 0755);
}

void InstallSandbox::allow_system_program(const std::string& name) const {
    for (const char* folder : {"/usr/bin/", "/bin/"}) {
        const std::string candidate = folder + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            std::filesystem::create_symlink(candidate, path_dir() + "/" + name);
            return;
        }
    }
}

ProcessResult InstallSandbox::rvl(const std::vector<std::string>& args,
                                  const std::map<std::string, std::string>& env,
                                  const std::string& log_level) const {
    ProcessOptions run = options(env, log_level);
    run.timeout_ms = 60000;
    return run_rvl(args, run);
}

std::string InstallSandbox::read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << file.rdbuf();
    return buffer.str();
}

void InstallSandbox::write(const std::string& path, const std::string& content, int mode) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << content;
    }
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

bool InstallSandbox::exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::string reference_sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* const kHex = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

}  // namespace kiln::test
