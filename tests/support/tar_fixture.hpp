#pragma once

#include <string>
#include <vector>

namespace kiln::test {

// One member of a hand-made tar archive.
struct TarMember {
    enum class Kind { File, Folder, SymbolicLink, HardLink };
    std::string name;  // stored exactly as given (absolute names and ".." included)
    Kind kind = Kind::File;
    std::string content;  // files
    std::string link_to;  // links
    int mode = 0644;
};

// A ustar archive of `members`, byte for byte as listed (no tar program involved), so that
// tests can hand the installer archives that a careful tar would refuse to create.
std::string make_tar(const std::vector<TarMember>& members);

}  // namespace kiln::test
