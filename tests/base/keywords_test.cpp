// Keyword constants whose exact texts peers and stored data depend on.
#include "base/keywords.h"

#include <gtest/gtest.h>

#include <string>

#include "support/hex.h"

namespace {
namespace base_keywords {

TEST(Keywords, ExactTexts) {
    struct {
        const str& constant;
        const char* text;
    } cases[] = {
        {kw_ok, "Ok"},
        {kw_call_id, "Call-Id"},
        {kw_transaction_does_not_exist, "Call/Transaction Does Not Exist"},
        {kw_black_listed_number, "Black listed Number"},
        {kw_anonymous_from, "\"Anonymous\" <sip:anonymous@anonymous.invalid>"},
        {kw_text_plain_ascii, "text/plain;charset=\"us-ascii\""},
        {kw_selected_attribute, " selected=\"selected\""},
        {kw_allow_value, "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE"},
        {kw_bi_press_star_wav, "$a/bi_press_star.wav"},
        {kw_colon, ":"},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(c.constant), c.text);
}

TEST(Keywords, RawAddresses) {
    EXPECT_EQ(text_of(ipv4_any_address), std::string(4, '\0'));
    EXPECT_EQ(text_of(ipv6_any_address), std::string(16, '\0'));
    EXPECT_EQ(text_of(ipv6_loopback_address), std::string(15, '\0') + "\x01");
    EXPECT_EQ(text_of(ipv4_loopback_address), std::string("\x7f\0\0\x01", 4));
    ASSERT_EQ(str_length(ipv4_reference_address), 4);
    auto b = reinterpret_cast<const unsigned char*>(str_data(ipv4_reference_address));
    EXPECT_FALSE(b[0] == 10 || b[0] == 127 || (b[0] == 192 && b[1] == 168) ||
                 (b[0] == 172 && (b[1] & 0xF0) == 16));
}

}  // namespace base_keywords
}  // namespace
