#include "discord/rest/multipart.hpp"

#include "core/crypto.hpp"
#include "core/hex.hpp"

namespace kiln::discord {
namespace {

constexpr std::size_t kBoundarySuffixBytes = 12;

std::string replace_bytes(std::string_view text, std::string_view bad) {
    std::string out(text);
    for (char& c : out) {
        if (bad.find(c) != std::string_view::npos)
            c = '_';
    }
    return out;
}

bool any_part_contains(std::string_view payload_json, const std::vector<MultipartFile>& files,
                       std::string_view boundary) {
    if (payload_json.find(boundary) != std::string_view::npos)
        return true;
    for (const MultipartFile& file : files) {
        if (file.data.find(boundary) != std::string::npos)
            return true;
    }
    return false;
}

std::string choose_boundary(std::string_view payload_json,
                            const std::vector<MultipartFile>& files) {
    std::string boundary(kMultipartBoundary);
    while (any_part_contains(payload_json, files, boundary)) {
        boundary = std::string(kMultipartBoundary) + hex_encode(random_bytes(kBoundarySuffixBytes));
    }
    return boundary;
}

}  // namespace

std::string encode_multipart(std::string_view payload_json, const std::vector<MultipartFile>& files,
                             std::string& content_type_out) {
    const std::string boundary = choose_boundary(payload_json, files);
    content_type_out = "multipart/form-data; boundary=" + boundary;

    std::size_t size = payload_json.size() + 256;
    for (const MultipartFile& file : files)
        size += file.data.size() + file.filename.size() + file.content_type.size() + 256;
    std::string body;
    body.reserve(size);

    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"payload_json\"\r\n";
    body += "Content-Type: application/json\r\n\r\n";
    body += payload_json;
    body += "\r\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const MultipartFile& file = files[i];
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"files[" + std::to_string(i) +
                "]\"; filename=\"" + replace_bytes(file.filename, "\r\n\"") + "\"\r\n";
        body += "Content-Type: ";
        body += file.content_type.empty() ? std::string("application/octet-stream")
                                          : replace_bytes(file.content_type, "\r\n");
        body += "\r\n\r\n";
        body += file.data;
        body += "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return body;
}

}  // namespace kiln::discord
