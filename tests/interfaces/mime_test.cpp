// Header lists, RFC 2047 header encoding and MIME builders.
#include "interfaces/mime.h"
#include "support/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace interfaces_mime {

// The bytes an encoded header stands for: each encoded word decoded and
// joined. Fails the test when a word holds a broken UTF-8 sequence.
std::string decode_words(const std::string& line, std::string& plain_outside) {
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t start = line.find("=?UTF-8?Q?", pos);
        // Everything between the words goes to plain_outside: the header name and the folds, or
        // the rest of the line when no further word follows.
        plain_outside += line.substr(pos, start == std::string::npos ? std::string::npos
                                                                     : start - pos);
        if (start == std::string::npos) break;
        // The search starts behind the ten characters of the opening mark. Its last "?" followed
        // by an encoded byte, as in "?Q?=E2", would otherwise be taken for the end.
        size_t end = line.find("?=", start + 10);
        std::string word, q = line.substr(start + 10, end - start - 10);
        // In Q encoding "_" is a blank and "=E2" the byte 0xE2; the extra step of 2 skips the two
        // digits.
        for (size_t i = 0; i < q.size(); i++) {
            if (q[i] == '_')
                word += ' ';
            else if (q[i] == '=')
                word += char(std::stoi(q.substr(i + 1, 2), nullptr, 16)), i += 2;
            else
                word += q[i];
        }
        // Whole characters only: no word starts with a continuation byte or
        // ends inside a sequence.
        EXPECT_FALSE(!word.empty() && (word[0] & 0xC0) == 0x80) << line;
        // Steps back over the continuation bytes to the last lead byte. For a word ending in E2 82
        // AC, k stops just behind E2, which needs 3 bytes, and 3 are there; a word cut after 82
        // would have 2 and fail.
        size_t k = word.size();
        while (k > 0 && (word[k - 1] & 0xC0) == 0x80)
            k--;
        if (k > 0 && (word[k - 1] & 0x80)) {
            unsigned char lead = (unsigned char)word[k - 1];
            size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            EXPECT_EQ(word.size() - (k - 1), need) << line;
        }
        out += word;
        pos = end + 2;
    }
    return out;
}

// A plain short value stays as it is, without a blank after the colon. Length alone forces
// encoding, as do bytes outside ASCII, line breaks and a value that looks like an encoded word
// itself. In an encoded word a real underscore becomes =5F, since "_" stands for the blank.
TEST(mime_headers, encode_header_cases) {
    struct {
        const char* name;
        std::string value;
        const char* expected;
    } cases[] = {
        {"Subject", "Hello", "Subject:Hello"},
        {"Subject", std::string(70, 'a'),
         "Subject: =?UTF-8?Q?aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa?=\r\n "
         "=?UTF-8?Q?aaaaaaaaaaaaaaaaaaaaa?="},
        {"Subject", "a_b c\xc3\xa9", "Subject: =?UTF-8?Q?a=5Fb_c=C3=A9?="},
        {"Subject", "=?x", "Subject: =?UTF-8?Q?=3D=3Fx?="},
        {"Subject", "Hi\r\nBcc: evil@x", "Subject: =?UTF-8?Q?Hi=0D=0ABcc:_evil@x?="},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(encode_header(str(c.name), str(c.value.c_str()), false)), c.expected)
            << c.value;
}

TEST(mime_headers, long_values_fold_between_whole_characters) {
    std::string value;
    // Each round adds 9 bytes that encode to 23 characters, with sequences of 1, 3 and 4 bytes, so
    // the folds meet characters of different widths.
    for (int i = 0; i < 40; i++)
        value += "\xe2\x82\xac x\xf0\x9f\x98\x80";  // euro sign, blank, x, emoji
    std::string line = text_of(encode_header(str("Subject"), str(value.c_str()), false));
    size_t lines = 1, start = 0;
    for (size_t at; (at = line.find("\r\n", start)) != std::string::npos; start = at + 2) {
        EXPECT_LE(at - start, 76u) << line;
        // A continuation line must begin with a blank, or it would be read as a new header; the
        // ten characters after it open the next word.
        EXPECT_EQ(line.substr(at + 2, 11), " =?UTF-8?Q?");
        lines++;
    }
    EXPECT_GT(lines, 5u);
    std::string outside;
    // The folds lie outside the words and so do not belong to the value: the joined words alone
    // must give it back.
    EXPECT_EQ(decode_words(line, outside), value);
}

// A name with a comma or quotes is put in quotes, one with other bytes or line breaks is encoded,
// and the address stays readable behind it. Within an encoded name ":" and "@" are encoded too,
// unlike in the plain mode above.
TEST(mime_headers, address_mode_quotes_or_encodes_names_and_keeps_addresses) {
    struct {
        const char* value;
        const char* expected;
    } cases[] = {
        {"Bob Smith<bob@x.org>", "To: Bob Smith <bob@x.org>"},
        {"\"Smith, Bob\"<bob@x.org>", "To: \"Smith, Bob\" <bob@x.org>"},
        {"<bob@x.org>, Ann \"A\" <ann@y.org>", "To: <bob@x.org>, \"Ann \\\"A\\\"\" <ann@y.org>"},
        {"J\xc3\xb6rg<j@x.org>", "To: =?UTF-8?Q?J=C3=B6rg?= <j@x.org>"},
        {"Evil\r\nBcc: e@x<bob@x.org>", "To: =?UTF-8?Q?Evil=0D=0ABcc=3A_e=40x?= <bob@x.org>"},
        // An address part that is no address is not written raw.
        {"x <a@b\r\nBcc: c@d>", "To: =?UTF-8?Q?x_<a@b=0D=0ABcc:_c@d>?="},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(encode_header(str("To"), str(c.value), true)), c.expected) << c.value;
}

TEST(mime_headers, set_header_replaces_the_first_match_or_appends) {
    email_header_list h = {{str("from"), str("a")}, {str("X"), str("1")}, {str("FROM"), str("b")}};
    email_set_header(str("From"), str("c"), h, true);
    email_set_header(str("x"), str("2"), h, false);
    email_set_header(str("Subject"), str("s"), h, false);
    std::string all;
    for (auto& [n, v] : h)
        all += text_of(n) + "=" + text_of(v) + ";";
    // Names match without regard to case, the spelling in the list is kept, and the later FROM
    // stays untouched.
    EXPECT_EQ(all, "from=c;X=1;FROM=b;Subject=s;");
}

TEST(mime_body, parts_normalise_line_ends_and_leave_dots) {
    str out;
    // The input holds each form of line end: LF, CRLF, CR and LF followed by CR, which counts as
    // one. Dots are left alone because smtp_message_data doubles them, and doing it twice would
    // change the text.
    mime_add_part(out, str("text/plain"), str("a\n.\n.b\r\nc\rd\n\re"), true);
    EXPECT_EQ(text_of(out), "Content-Type: text/plain\r\n\r\na\r\n.\r\n.b\r\nc\r\nd\r\ne\r\n\r\n");
    str raw;
    mime_add_part(raw, str("x/y"), str("A\nB"), false);
    EXPECT_EQ(text_of(raw), "Content-Type: x/y\r\n\r\nA\nB\r\n");
    str h;
    EXPECT_TRUE(mime_add_header(h, str("Content-Id"), str("<a.png>")));
    // A line break in the name or the value would start another header, so the call returns false
    // and leaves h as it was.
    EXPECT_FALSE(mime_add_header(h, str("Content-Id"), str("<a>\r\nX: y")));
    EXPECT_FALSE(mime_add_header(h, str("X\nY"), str("z")));
    EXPECT_EQ(text_of(h), "Content-Id: <a.png>\r\n");
    str b = make_mime_boundary();
    EXPECT_EQ(str_length(b), 28);
    EXPECT_EQ(text_of(str_left(b, 2)), "b-");
}

// The delimiter is "--" and the boundary. Text before the first one is returned as a part unless
// it is empty, the line end before a delimiter stays with its part, and what follows "--B--" is
// dropped.
TEST(mime_body, split_multipart_cases) {
    struct {
        const char* body;
        std::vector<std::string> parts;
    } cases[] = {
        {"pre\r\n--B\r\nA\r\n--B\r\nC\r\n--B--\r\ntail", {"pre\r\n", "A\r\n", "C\r\n"}},
        {"--B--\r\n", {}},
        {"pre--B--", {"pre"}},
        {"no delimiter", {}},
    };
    for (auto& c : cases) {
        std::vector<str> parts = split_multipart(str(c.body), str("B"));
        // Stops on a different count, because the loop indexes the expected parts by the actual
        // ones.
        ASSERT_EQ(parts.size(), c.parts.size()) << c.body;
        for (size_t i = 0; i < parts.size(); i++)
            EXPECT_EQ(text_of(parts[i]), c.parts[i]) << c.body;
    }
}

}  // namespace interfaces_mime
}  // namespace
