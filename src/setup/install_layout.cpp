#include "setup/install_layout.hpp"

#include "platform/paths.hpp"

namespace kiln::setup {

std::string install_root() {
    return platform::join_path(platform::local_app_data(), "Ravelin");
}

std::string bin_dir() {
    return platform::join_path(install_root(), "bin");
}

std::string modules_dir() {
    return platform::join_path(install_root(), "modules");
}

std::string tools_dir() {
    return platform::join_path(install_root(), "tools");
}

}  // namespace kiln::setup
