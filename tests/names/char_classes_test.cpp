#include "names/char_classes.h"
#include "support/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace names_char_classes {

TEST(char_classes, escape_and_unescape) {
    struct {
        const char* in;
        const char_set* set;
        const char* out;
    } escapes[] = {
        {"us er", &user_chars, "us%20er"},
        {"a@b", &param_chars, "a%40b"},
        {"\xc3\xa9", &user_chars, "%C3%A9"},
        {"a{x-pre-adr}b c", &param_chars, "a{x-pre-adr}b%20c"},
        {"{other}", &param_chars, "%7Bother%7D"},
        {"{x-pre-adr", &param_chars, "{x-pre-adr"},
        {"{x-pre- a", &param_chars, "{x-pre-%20a"},
        {"a\r\nb", &header_chars, "a%0D%0Ab"},
    };
    for (auto& c : escapes)
        EXPECT_EQ(text_of(uri_escape(str(c.in), *c.set)), c.out) << c.in;

    struct {
        const char* in;
        std::string out;
    } unescapes[] = {
        {"a%2Fb", "a/b"},     {"%41%4a", "AJ"}, {"ab%", "ab%"},
        {"ab%4", "ab%4"},     {"%zz", "%zz"},  // not decoded into a byte nobody wrote
        {"a%4g%41", "a%4gA"},
    };
    for (auto& c : unescapes) {
        str v(c.in);
        bool valid = uri_unescape(v);
        EXPECT_EQ(text_of(v), c.out) << c.in;
        EXPECT_EQ(valid, c.out != "%zz" && c.out != "a%4gA" && c.out != "ab%" && c.out != "ab%4")
            << c.in;
    }
}

TEST(char_classes, quoted_strings) {
    // Control bytes never reach the wire; bytes from 128 up go out as they are.
    struct {
        const char* in;
        const char* out;
    } quotes[] = {
        {"say \"hi\"", "\"say \\\"hi\\\"\""},   {"a\\b", "\"a\\\\b\""},
        {"evil\r\nVia: x", "\"evilVia: x\""},   {"tab\there\x7f", "\"tabhere\""},
        {"J\xc3\xbcrgen", "\"J\xc3\xbcrgen\""},
    };
    for (auto& c : quotes)
        EXPECT_EQ(text_of(quote_string(str(c.in))), c.out) << c.in;

    struct {
        const char* in;
        const char* out;
    } unquotes[] = {
        {"\"a\\\"b\" rest", "a\"b"},
        {"\"abc", "abc"},
        {"\"a\\\\b\"", "a\\\\b"},
        {"\"", ""},
        {"", ""},
    };
    for (auto& c : unquotes)
        EXPECT_EQ(text_of(unquote_string(str(c.in))), c.out) << c.in;

    EXPECT_TRUE(is_token(str("")));
    EXPECT_TRUE(is_token(str("abc-1.!%*_+`'~")));
    EXPECT_FALSE(is_token(str("a b")));
    EXPECT_FALSE(is_token(str("a\"")));
}

TEST(char_classes, list_readers) {
    str auth("Digest realm=\"x,y\", nonce=\"n\",uri=\"sip:a\"");
    struct {
        const char* text;
        const char* name;
        char sep;
        const char* out;
    } params[] = {
        {"realm=\"x,y\", nonce=\"n\"", "realm", ',', "x,y"},
        {"realm=\"x,y\", nonce=\"n\"", "nonce", ',', "n"},
        {"A=1;b=2", "a", ';', "1"},
        {"lr;b=2", "lr", ';', ""},
        {"a=1;a=2", "a", ';', "1"},
        {"a=\"open;b=2", "b", ';', ""},
        {" a = 2 ;b", "a", ';', "2"},
        {"a=\"x\\\"y\"", "a", ';', "x\"y"},
    };
    for (auto& c : params)
        EXPECT_EQ(text_of(find_param_value(str(c.text), c.name, c.sep)), c.out)
            << c.text << " " << c.name;
    EXPECT_EQ(text_of(find_param_value(auth, str("URI"), ',')), "sip:a");

    str list("a,\"b,c\", d");
    EXPECT_EQ(text_of(get_list_item(list, 0, ',')), "a");
    EXPECT_EQ(text_of(get_list_item(list, 1, ',')), "\"b,c\"");
    EXPECT_EQ(text_of(get_list_item(list, 2, ',')), "d");
    EXPECT_EQ(text_of(get_list_item(list, 3, ',')), "");
    EXPECT_EQ(text_of(get_list_item(str("a,\"open"), 1, ',')), "");
}

TEST(char_classes, further_helpers) {
    EXPECT_EQ(text_of(escape_user_part(str("a b{x-pre-adr}"))), "a%20b%7bx-pre-adr%7d");
    EXPECT_EQ(text_of(escape_header_part(str("a b@"))), "a%20b%40");
    EXPECT_EQ(text_of(escape_user_host(str("us er@ho st"))), "us%20er@ho%20st");
    EXPECT_EQ(text_of(escape_user_host(str("us er@"))), "us%20er%40");
    EXPECT_EQ(text_of(build_sip_uri_text(str("a b"), str("h"), str("5060"), str(";lr"), str("x=1"))),
              "sip:a%20b@h:5060;lr?x=1");
    EXPECT_EQ(text_of(build_sip_uri_text(str(""), str("h"), str(""), str(""), str(""))), "sip:h");
    str host;
    int port = 0;
    split_host_port(str("h:5070"), host, port);
    EXPECT_EQ(text_of(host), "h");
    EXPECT_EQ(port, 5070);
    split_host_port(str("h"), host, port);
    EXPECT_EQ(port, 5060);
    EXPECT_TRUE(list_has_token({str("replaces"), str(" 100rel ;q=1")}, str("100rel")));
    EXPECT_FALSE(list_has_token({str("100relx")}, str("100rel")));
}

TEST(char_classes, set_layout) {
    char_set set;
    char_set_build(set,
                   "\x01"
                   "A");
    EXPECT_EQ(set.words[0], 1u << 30);  // byte 1 is the second-highest bit of word 0
    EXPECT_EQ(set.words[2], 1u << 30);  // "A" is 65 = 2 * 32 + 1
    EXPECT_FALSE(char_set_has(token_chars, 0x80));
    EXPECT_TRUE(char_set_has(param_chars, ':'));
    EXPECT_FALSE(char_set_has(user_chars, ':'));
}

}  // namespace names_char_classes
}  // namespace
