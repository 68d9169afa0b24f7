#include "sip/address_placeholders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "link/srv_registry.h"
#include "sip/sip_message.h"
#include "sip/sip_transport.h"
#include "support/hex.h"
#include "tests/link/element_record.h"

namespace {
namespace sip_address_placeholders {

str replacement_setting;
str read_setting(int index) {
    return index == setting_ip_replacement_list ? replacement_setting : str();
}
const str loopback4("\x7f\x00\x00\x01", 4);

str v6_loopback() {
    std::string b(16, '\0');
    b[15] = 1;
    return str(b.data(), 16);
}

str expand(const char* t, const str& destination, int transport = 1, int port = 0) {
    transport_code code;
    code.code = transport;
    return expand_address_placeholders(str(t), destination, code, str(), port);
}

// The tests read their own settings; the server half's reader, and a
// replacement table read from it afresh, are back for whatever runs next.
class address_placeholders : public ::testing::Test {
  protected:
    void SetUp() override { saved_reader = sip_setting_reader; }
    void TearDown() override {
        sip_setting_reader = saved_reader;
        replacement_setting = str();
        clear_ip_replacement_loaded();
    }

  private:
    str (*saved_reader)(int) = nullptr;
};

TEST_F(address_placeholders, values) {
    sip_setting_reader = read_setting;
    replacement_setting = str();
    clear_ip_replacement_loaded();
    EXPECT_EQ(text_of(expand("{x-pre-adr}:{x-pre-port}", loopback4)), "127.0.0.1:5060");
    EXPECT_EQ(text_of(expand("{x-pre-adr}:{x-pre-port}", v6_loopback())), "[::1]:5060");
    EXPECT_EQ(text_of(expand("IN {x-pre-ipv}", loopback4)), "IN IP4");
    EXPECT_EQ(text_of(expand("IN {x-pre-ipv}", v6_loopback())), "IN IP6");
    EXPECT_EQ(text_of(expand("{x-pre-trans}|{x-pre-lport}", loopback4, 3, 40000)), "tls|40000");
    EXPECT_EQ(text_of(expand("[{x-pre-trans}]", loopback4, 0)), "[]");
    // No media bind address (the any-address): the sending socket's.
    EXPECT_EQ(text_of(expand("{x-pre-adrs}", v6_loopback())), "::1");
    EXPECT_EQ(text_of(expand("{x-pre-adrs}", loopback4)), "127.0.0.1");

    // An unknown name stops the expansion there; an unclosed one stays.
    EXPECT_EQ(text_of(expand("{x-pre-adr} {x-pre-other} {x-pre-adr}", loopback4)),
              "127.0.0.1 {x-pre-other} {x-pre-adr}");
    EXPECT_EQ(text_of(expand("a {x-pre-adr", loopback4)), "a {x-pre-adr");
    EXPECT_EQ(text_of(expand("no placeholders", loopback4)), "no placeholders");
}

// The media bind addresses are read once per process, so a fresh process
// checks the one that is set.
TEST_F(address_placeholders, media_bind_address) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            soap_setting(element_record(str("<Name>port_bind4</Name><Value>10.1.2.3</Value>")));
            std::exit(text_of(expand("{x-pre-adrs}", loopback4)) == "10.1.2.3" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(address_placeholders, replacement_table) {
    sip_setting_reader = read_setting;
    // A replacement that is itself a placeholder is written as it is.
    replacement_setting =
        str(" 127.0.0.1/{x-pre-adr}  10.0.0.1/203.0.113.9/extra host/1.2.3.4 ::1/x 10.0.0.2/ "
            "10.0.0.3 ");
    clear_ip_replacement_loaded();
    EXPECT_EQ(text_of(expand("{x-pre-adr}:{x-pre-adrs}", loopback4)), "{x-pre-adr}:{x-pre-adr}");
    EXPECT_EQ(text_of(sip_ip_replacement(str("10.0.0.1"))), "203.0.113.9");
    EXPECT_EQ(text_of(sip_ip_replacement(str("host"))), "host");
    EXPECT_EQ(text_of(sip_ip_replacement(str("::1"))), "::1");
    EXPECT_EQ(text_of(sip_ip_replacement(str("10.0.0.2"))), "10.0.0.2");

    replacement_setting = str("10.0.0.9/x");
    clear_ip_replacement_loaded();
    EXPECT_EQ(text_of(sip_ip_replacement(str("10.0.0.1"))), "10.0.0.1");  // removed from the setting
    EXPECT_EQ(text_of(sip_ip_replacement(str("10.0.0.9"))), "x");
}

}  // namespace sip_address_placeholders
}  // namespace
