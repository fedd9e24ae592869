#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kiln::discord {

// One file of a message upload.
struct MultipartFile {
    std::string filename;
    std::string data;
    std::string content_type;  // may be empty: "application/octet-stream" is sent
    std::string description;   // goes into the payload's "attachments", not into the part
};

// The boundary between the parts of an upload.
inline constexpr std::string_view kMultipartBoundary = "----RavelinFormBoundary7MA4YWxkTrZu0gW";

// The multipart/form-data body of a Discord upload: a "payload_json" part holding
// `payload_json`, then one part "files[i]" per file in list order, then the closing boundary.
// Sets `content_type_out` to the matching Content-Type value.
//
// Filenames have carriage returns, line feeds and double quotes replaced by "_", content types
// their carriage returns and line feeds, so no part header can be forged. When the payload or a
// file happens to contain kMultipartBoundary, a boundary with a random suffix that none of them
// contains is used instead, so such data arrives intact.
std::string encode_multipart(std::string_view payload_json, const std::vector<MultipartFile>& files,
                             std::string& content_type_out);

}  // namespace kiln::discord
