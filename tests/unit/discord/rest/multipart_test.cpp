#include "discord/rest/multipart.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiln::discord {
namespace {

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

TEST(EncodeMultipart, KnownPayloadAndFileByteForByte) {
    std::string content_type;
    const std::string body = encode_multipart(
        R"({"content":"hi"})", {{"note.txt", "hello", "text/plain", "a note"}}, content_type);
    EXPECT_EQ(content_type, "multipart/form-data; boundary=----RavelinFormBoundary7MA4YWxkTrZu0gW");
    EXPECT_EQ(body,
              "------RavelinFormBoundary7MA4YWxkTrZu0gW\r\n"
              "Content-Disposition: form-data; name=\"payload_json\"\r\n"
              "Content-Type: application/json\r\n"
              "\r\n"
              "{\"content\":\"hi\"}\r\n"
              "------RavelinFormBoundary7MA4YWxkTrZu0gW\r\n"
              "Content-Disposition: form-data; name=\"files[0]\"; filename=\"note.txt\"\r\n"
              "Content-Type: text/plain\r\n"
              "\r\n"
              "hello\r\n"
              "------RavelinFormBoundary7MA4YWxkTrZu0gW--\r\n");
}

// The header lines each file gets.
TEST(EncodeMultipart, FilePartHeaders) {
    struct Case {
        const char* name;
        MultipartFile file;
        std::string expected_head;
    };
    const std::string binary("\0\r\n\xff--", 6);
    for (const Case& c : {
             Case{"QuoteInFilename",
                  {"say \"hi\".txt", "x", "text/plain", ""},
                  "name=\"files[0]\"; filename=\"say _hi_.txt\"\r\nContent-Type: text/plain\r\n"},
             Case{"LineBreaksInFilename",
                  {"a\r\nContent-Type: evil\n.png", "x", "image/png", ""},
                  "filename=\"a__Content-Type: evil_.png\"\r\nContent-Type: image/png\r\n"},
             Case{"NoContentType",
                  {"blob.bin", binary, "", ""},
                  "filename=\"blob.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                      binary + "\r\n"},
             Case{"LineBreaksInContentType",
                  {"a.txt", "x", "text/plain\r\nX-Evil: 1", ""},
                  "filename=\"a.txt\"\r\nContent-Type: text/plain__X-Evil: 1\r\n"},
         }) {
        std::string content_type;
        const std::string body = encode_multipart("{}", {c.file}, content_type);
        EXPECT_NE(body.find(c.expected_head), std::string::npos) << c.name << ":\n" << body;
        EXPECT_EQ(occurrences(body, "\r\nContent-Type: "), 2u) << c.name;
    }
}

TEST(EncodeMultipart, FilesAreNumberedInListOrder) {
    std::string content_type;
    const std::string body = encode_multipart(
        "{}", {{"a.txt", "A", "", ""}, {"b.txt", "B", "", ""}, {"c", "C", "", ""}}, content_type);
    const auto payload = body.find("name=\"payload_json\"");
    const auto a = body.find("name=\"files[0]\"; filename=\"a.txt\"");
    const auto b = body.find("name=\"files[1]\"; filename=\"b.txt\"");
    const auto c = body.find("name=\"files[2]\"; filename=\"c\"");
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(payload, a);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_TRUE(body.ends_with("\r\nC\r\n------RavelinFormBoundary7MA4YWxkTrZu0gW--\r\n"));

    const std::string no_files = encode_multipart("{}", {}, content_type);
    EXPECT_EQ(occurrences(no_files, "--" + std::string(kMultipartBoundary)), 2u);
}

// A file that contains the usual boundary (say, a saved upload) must not end its part early.
TEST(EncodeMultipart, DataHoldingTheBoundaryGetsAnotherBoundary) {
    const std::string tricky = "before\r\n--" + std::string(kMultipartBoundary) + "--\r\nafter " +
                               std::string(kMultipartBoundary);
    for (const bool in_payload : {false, true}) {
        std::string content_type;
        const std::string payload =
            in_payload ? "{\"content\":\"" + std::string(kMultipartBoundary) + "\"}" : "{}";
        const std::string body = encode_multipart(
            payload, {{"upload.txt", in_payload ? "x" : tricky, "", ""}}, content_type);
        const std::string prefix = "multipart/form-data; boundary=";
        ASSERT_TRUE(content_type.starts_with(prefix));
        const std::string boundary = content_type.substr(prefix.size());
        EXPECT_NE(boundary, kMultipartBoundary);
        EXPECT_TRUE(boundary.starts_with(kMultipartBoundary));
        EXPECT_EQ(payload.find(boundary), std::string::npos);
        EXPECT_EQ(tricky.find(boundary), std::string::npos);
        // Exactly the two part delimiters and the closing one.
        EXPECT_EQ(occurrences(body, "--" + boundary), 3u);
        EXPECT_TRUE(body.ends_with("--" + boundary + "--\r\n"));
        if (!in_payload) {
            EXPECT_NE(body.find("\r\n\r\n" + tricky + "\r\n--" + boundary + "--\r\n"),
                      std::string::npos);
        }
    }
}

}  // namespace
}  // namespace kiln::discord
