// The multipart/form-data parser: names, collected fields, trimmed text
// fields, files kept byte for byte, and bodies without their end.
#include "web/util/multipart.h"
#include "support/hex.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {
namespace web_util_multipart {

// Assembles form bodies from single parts with the boundary B0 and checks what the parser adds to
// an argument map. The map may already hold arguments, which the parser leaves in place. A body
// that is cut short must leave the map untouched.
std::string part(const std::string& disposition, const std::string& value) {
    return "--B0\r\nContent-Disposition: form-data; " + disposition + "\r\n\r\n" + value + "\r\n";
}

TEST(multipart, parts_by_name) {
    // The file part puts filename before name, so the parser must not take the one for the other.
    // "File" and "file" are separate keys.
    std::string body = "preamble\r\n" + part("name=\"a\"", "1 ") + part("name=\"b[]\"", "\tx") +
                       part("name=\"b[]\"", "y\n") +
                       part("filename=\"f.wav\"; name=\"File\"", " \x01\0 "s) +
                       part("name=\"file\"", "lower") + "--B0--\r\n";
    str_map arguments;
    arguments[str("query")] = str("kept");
    // The length is passed because the file's value contains a zero byte.
    ASSERT_TRUE(parse_multipart_body(str(body.data(), int(body.size())), str("B0"), arguments));
    EXPECT_EQ(text_of(arguments[str("a")]), "1");
    // Values of "b[]" are collected under "b", each behind a blank: " x", then " y\n".
    EXPECT_EQ(text_of(arguments[str("b")]), " x y\n");
    EXPECT_EQ(text_of(arguments[str("File")]), " \x01\0 "s) << "a file keeps every byte";
    EXPECT_EQ(text_of(arguments[str("file")]), "lower");
    EXPECT_EQ(text_of(arguments[str("query")]), "kept");
}

TEST(multipart, body_without_end_adds_nothing) {
    // The part itself is complete, but the last boundary lacks its closing "--", so the whole body
    // is refused.
    std::string body = part("name=\"a\"", "1") + "--B0";
    str_map arguments;
    EXPECT_FALSE(parse_multipart_body(str(body.c_str()), str("B0"), arguments));
    EXPECT_TRUE(arguments.empty());
    EXPECT_FALSE(parse_multipart_body(str(body.c_str()), str(""), arguments));
    EXPECT_EQ(text_of(multipart_boundary(str("multipart/form-data; charset=x; boundary=\"ab cd\""))),
              "ab cd");
}

}  // namespace web_util_multipart
}  // namespace
