#include "setup/install_manifest.hpp"

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "runtime/runtime.hpp"
#include "setup/file_replacement.hpp"
#include "setup/install_layout.hpp"
#include "setup/release_site.hpp"

namespace kiln::setup {

namespace {

std::string string_member(const Json& manifest, const char* name) {
    const Json& value = manifest.get(name);
    return value.is_string() ? value.as_string() : std::string();
}

}  // namespace

Json read_manifest() {
    const std::string path = manifest_path();
    std::string text;
    if (path.empty() || !platform::read_file(path, text)) {
        return nullptr;
    }
    Error error;
    Json manifest = Json::parse(text, error);
    return error ? Json() : manifest;
}

std::string installed_launcher_version() {
    const Json manifest = read_manifest();
    std::string launcher = manifest.is_object() ? string_member(manifest, "installer") : "";
    if (launcher.empty()) {
        return is_installed() ? "1.0.0" : "";
    }
    return launcher;
}

std::string installed_release_version() {
    const Json manifest = read_manifest();
    if (!manifest.is_object()) {
        return {};
    }
    std::string version = string_member(manifest, "version");
    return version.empty() ? string_member(manifest, "runtime") : version;
}

Json manifest_of_this_build() {
    Json manifest = Json::object();
    manifest["runtime"] = Runtime::kVersion;
    manifest["module"] = Runtime::kModuleVersion;
    manifest["cli"] = kLauncherVersion;
    manifest["installer"] = kLauncherVersion;
    manifest["version"] = kReleaseVersion;
    manifest["installed_at"] = platform::local_timestamp();
    return manifest;
}

namespace {

Error store_manifest(const Json& manifest) {
    const std::string path = manifest_path();
    const Error failed(kErrIo, "ravelin", "setup", "Could not write install.json");
    if (path.empty() || !platform::create_directories(config_dir())) {
        return failed;
    }
    if (!write_file_atomic(path, manifest.dump(true))) {
        return failed;
    }
    return {};
}

}  // namespace

Error write_manifest() {
    return store_manifest(manifest_of_this_build());
}

Error record_launcher_version() {
    Json manifest = read_manifest();
    if (!manifest.is_object()) {
        return write_manifest();
    }
    manifest["installer"] = kLauncherVersion;
    manifest["cli"] = kLauncherVersion;
    return store_manifest(manifest);
}

}  // namespace kiln::setup
