// Websocket frames as the server writes them, the accept key and the null
// pre-check of the command interpreter.
#include "web/actions/websocket.h"

#include <gtest/gtest.h>

#include <string>

#include "web/actions/websocket_commands.h"
#include "web/server/dispatcher.h"

namespace {
namespace web_actions_websocket {

// Takes the length from the str, because frames contain zero bytes: the header 0x81 0x00 would be
// cut after its first byte if read as a C string.
std::string bytes(const str& v) {
    return std::string(str_data(v), size_t(str_length(v)));
}

// The sizes sit on both sides of each change of form. Up to 125 the second byte is the length; 126
// to 65535 put 0x7e there and two length bytes after it; from 65536 it is 0x7f and eight bytes,
// high byte first.
TEST(websocket_frames, header_grows_with_the_payload) {
    struct {
        int size;
        std::string head;
    } cases[] = {
        {0, std::string("\x81\x00", 2)},
        {125, std::string("\x81\x7d", 2)},
        {126, std::string("\x81\x7e\x00\x7e", 4)},
        {65535, std::string("\x81\x7e\xff\xff", 4)},
        {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (auto& k : cases) {
        std::string payload(size_t(k.size), 'p');
        std::string f = bytes(websocket_frame_bytes(websocket_text, str(payload.c_str())));
        // An assertion, so that a frame that is too short ends the test before the substr calls
        // below reach past its end.
        ASSERT_EQ(f.size(), k.head.size() + payload.size()) << k.size;
        EXPECT_EQ(f.substr(0, k.head.size()), k.head) << k.size;
        EXPECT_EQ(f.substr(k.head.size()), payload) << k.size;
    }
    // The literal is in two parts because "abc" are hex digits and would be read as part of the
    // \x03 escape.
    EXPECT_EQ(bytes(websocket_frame_bytes(websocket_pong, str("abc"))), "\x8a\x03" "abc");
}

TEST(websocket_frames, unmask_is_its_own_inverse) {
    // RFC 6455 section 5.7: the masked "Hello".
    const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
    // Each byte is XORed with the key byte at its position modulo 4: "H" 0x48 ^ 0x37 = 0x7f, and
    // the fifth, "o", uses the first key byte again, 0x6f ^ 0x37 = 0x58.
    str masked = websocket_unmask(key, str("Hello"));
    EXPECT_EQ(bytes(masked), "\x7f\x9f\x4d\x51\x58");
    EXPECT_EQ(bytes(websocket_unmask(key, masked)), "Hello");
}

TEST(websocket_frames, accept_key_of_the_sample_and_its_padded_forms) {
    // RFC 6455 section 1.3.
    for (const char* key : {"dGhlIHNhbXBsZSBub25jZQ==", "dGhlIHNhbXBsZSBub25jZQ== ",
                            "dGhlIHNhbXBsZSBub25jZQ==\r\n", "\tdGhlIHNhbXBsZSBub25jZQ=="})
        EXPECT_EQ(bytes(websocket_accept_key(str(key))), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") << key;
}

TEST(websocket_null_check, third_field_null_is_ignored) {
    // The cases fit a split at colons where a run of colons counts as one and leading ones are
    // skipped. The first text gives {"action", then "get-calls","x", then null}, so its third
    // field is null. In {"action":"null"} the null is in the second field, and a blank or a
    // further member spoils the match.
    struct {
        const char* text;
        bool ignored;
    } cases[] = {
        {"{\"action\":\"get-calls\",\"x\":null}", true},
        {"{\"action\":\"x\",\"id\":null,\"more\":1}", false},
        {"{\"action\":\"x\",\"id\": null}", false},
        {"{\"action\":\"x\",\"id\"::null}", true},
        {":::{\"action\":\"x\",\"id\":null}", true},
        {"{\"action\":\"x\",\"id\":null\r\n}", true},
        {"{\"action\":\"x\"}", false},
        {"{\"action\":\"null\"}", false},
        {"", false},
    };
    for (auto& k : cases)
        EXPECT_EQ(is_null_websocket_message(str(k.text)), k.ignored) << k.text;
}

}  // namespace web_actions_websocket
}  // namespace
