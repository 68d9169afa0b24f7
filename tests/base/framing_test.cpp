// Message framing off stream buffers and the host-name tests.
#include "base/framing.h"

#include <gtest/gtest.h>

#include <string>

#include "support/hex.h"

namespace {
namespace base_framing {

TEST(Framing, HeadAndBody) {
    struct {
        std::string message;
        int end;
        const char* head;
        const char* body;
    } cases[] = {
        {"A: 1\r\n\r\nbody", 8, "A: 1\r\n\r\n", "body"},
        {"A: 1\n\nbody", 6, "A: 1\n\n", "body"},
        {"A: 1\r\rbody", 6, "A: 1\r\r", "body"},
        {"A: 1\r\n\nbody", 7, "A: 1\r\n\n", "body"},  // CR LF LF ends at its LF LF
        {"A: 1\r\nB: 2", 0, "", ""},
        {std::string("\r\n \t\0\n", 6), 0, "", ""},  // filler only
        {"\r\n\r\nA: 1\r\n\r\n", 12, "A: 1\r\n\r\n", ""},
    };
    for (auto& c : cases) {
        str m = str_of(c.message);
        EXPECT_EQ(head_end(m), c.end) << c.message;
        EXPECT_EQ(text_of(get_head(m)), c.head) << c.message;
        EXPECT_EQ(text_of(get_body(m)), c.body) << c.message;
    }
}

TEST(Framing, FramedMessage) {
    struct {
        const char* buffer;
        bool require;
        const char* result;
        bool error;
    } cases[] = {
        {"INVITE x\r\nA: b\r\n\r\n", true, "INVITE x\r\nA: b\r\n\r\n", false},
        {"X\r\ncontent-length: 5\r\n\r\nabc", true, "", false},
        {"X\r\ncontent-length: 5\r\n\r\nabcdefg", true, "X\r\ncontent-length: 5\r\n\r\nabcde",
         false},
        {"X\r\nl: 5\r\n\r\nabcdefg", true, "X\r\nl: 5\r\n\r\nabcde", false},
        {"\r\n\r\nX\r\nl: 2\r\n\r\nab", true, "X\r\nl: 2\r\n\r\nab",
         false},  // leading filler dropped
        {"X\r\n\r\nrest of it", false, "X\r\n\r\nrest of it", false},
        {"X\r\nContent-Length: 0\r\n\r\nnext", false, "X\r\nContent-Length: 0\r\n\r\n", false},
        {"X\r\nA: b\r\n", true, "", false},  // head incomplete
        // Values that are not plain digits, or too large, are framing errors.
        {"X\r\nContent-Length: -5\r\n\r\nabc", true, "", true},
        {"X\r\nContent-Length: +5\r\n\r\nabcde", true, "", true},
        {"X\r\nContent-Length: 5x\r\n\r\nabcde", true, "", true},
        {"X\r\nContent-Length: 4294967301\r\n\r\nabcde", true, "", true},
        {"X\r\nContent-Length: 99999999999999999999999\r\n\r\n", true, "", true},
        {"X\r\nContent-Length: 16777217\r\n\r\n", true, "", true},
    };
    for (auto& c : cases) {
        bool error = !c.error;
        str result = get_framed_message(str(c.buffer), c.require, error);
        EXPECT_EQ(text_of(result), c.result) << c.buffer;
        EXPECT_EQ(error, c.error) << c.buffer;
    }
    bool error = false;
    EXPECT_TRUE(str_is_empty(get_framed_message(str("X\r\nl: 11\r\n\r\n"), true, error, 10)));
    EXPECT_TRUE(error);
}

TEST(Framing, HostNamesAndQuads) {
    struct {
        const char* in;
        bool host;
    } hosts[] = {{"10.1.2.3", false},
                 {"10.1.2.256", true},
                 {"10.1.2", true},
                 {"10.1.2.3.4", true},
                 {"pbx.example.com", true},
                 {"1.2.3.a", true},
                 {"[::1]", false},
                 {"fe80::1", false},
                 {"", true},
                 {"fe80::1%eth0", true},
                 {"beef", true}};
    for (auto& c : hosts)
        EXPECT_EQ(is_host_name(str(c.in)), c.host) << c.in;

    EXPECT_FALSE(is_dotted_quad(str("1.2.3")));
    EXPECT_TRUE(is_dotted_quad(str("999.1.2.3")));
    EXPECT_TRUE(is_dotted_quad(str("1.2.3.4.x")));
    EXPECT_FALSE(is_dotted_quad(str("1.2.x.4")));
    EXPECT_EQ(text_of(format_dotted_quad(10, 0, 300, -1)), "10.0.300.-1");
}

}  // namespace base_framing
}  // namespace
