#include "support/tar_fixture.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kiln::test {

namespace {

// Writes `value` as width - 1 octal digits and a NUL (the value must fit).
void put_octal(char* field, std::size_t width, unsigned long long value) {
    field[width - 1] = '\0';
    for (std::size_t i = width - 1; i-- > 0;) {
        field[i] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    }
}

std::string header_of(const TarMember& member) {
    std::string header(512, '\0');
    char* h = header.data();
    std::memcpy(h, member.name.data(), std::min<std::size_t>(member.name.size(), 100));
    put_octal(h + 100, 8, static_cast<unsigned>(member.mode));
    put_octal(h + 108, 8, 0);
    put_octal(h + 116, 8, 0);
    const bool file = member.kind == TarMember::Kind::File;
    put_octal(h + 124, 12, file ? member.content.size() : 0);
    put_octal(h + 136, 12, 1700000000);
    std::memset(h + 148, ' ', 8);
    const char types[] = {'0', '5', '2', '1'};
    h[156] = types[static_cast<int>(member.kind)];
    std::memcpy(h + 157, member.link_to.data(), std::min<std::size_t>(member.link_to.size(), 100));
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    std::memcpy(h + 265, "user", 4);
    std::memcpy(h + 297, "user", 4);
    unsigned sum = 0;
    for (unsigned char c : header) {
        sum += c;
    }
    std::snprintf(h + 148, 8, "%06o", sum);
    h[155] = ' ';
    return header;
}

}  // namespace

std::string make_tar(const std::vector<TarMember>& members) {
    std::string archive;
    for (const auto& member : members) {
        archive += header_of(member);
        if (member.kind == TarMember::Kind::File) {
            archive += member.content;
            archive.append((512 - member.content.size() % 512) % 512, '\0');
        }
    }
    archive.append(1024, '\0');
    return archive;
}

}  // namespace kiln::test
