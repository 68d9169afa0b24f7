// Text messages: the text fitted to the GSM alphabet and cut between whole
// characters in its three encodings, the number forms, one request per cell
// number, and the gateway's credentials kept out of the log.
#include <gtest/gtest.h>

#include <string>

#include "net/web_client.h"
#include "services/sms.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_sms {

std::string decoded(const str& encoded) {
    std::string out, in = text_of(encoded);
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] == '+') {
            out += ' ';
        } else if (in[i] == '%' && i + 2 < in.size()) {
            out += char(std::stoi(in.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// Code points of a UTF-8 text.
size_t characters(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) n++;
    return n;
}

struct Sms : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int account = make_account(domain, "40", "extensions");
};

TEST_F(Sms, the_text_in_three_encodings) {
    std::string euro = "\xe2\x82\xac";
    std::string cyrillic = "\xd0\x96";
    struct {
        std::string text;
        size_t characters;
    } cases[] = {
        {std::string(200, 'a'), 140},
        {euro + std::string(199, 'a'), 139},            // the euro sign costs two
        {"ab" + cyrillic + std::string(197, 'a'), 70},  // outside the alphabet: 70 units
        {"\"" + std::string(100, 'a'), 70},             // the double quote is not in it
        {std::string(150, 'a') + cyrillic, 140},        // cut by cost before it is reached
        {"short", 5},
    };
    for (auto& c : cases) {
        trunk_header_variables v;
        set_sms_text_variables(v, str(c.text.c_str()));
        std::string fitted = decoded(v[str("text")]);
        EXPECT_EQ(characters(fitted), c.characters) << c.text.substr(0, 8);
        EXPECT_EQ(fitted, c.text.substr(0, fitted.size()));
    }

    // UTF-16 of "Zoë 😀 " and 80 x, cut whole at 140 bytes as Python's
    // encode('utf-16-le') gives them.
    trunk_header_variables v;
    set_sms_text_variables(v,
                           str("Zo\xc3\xab \xf0\x9f\x98\x80 ") + str(std::string(80, 'x').c_str()));
    std::string utf = text_of(v[str("text-utf")]);
    EXPECT_EQ(utf.size(), 280u);
    EXPECT_EQ(utf.substr(0, 40), "5a006f00eb0020003dd800de2000780078007800");
    // A surrogate pair is never split: 69 units and the pair would be 71.
    trunk_header_variables odd;
    set_sms_text_variables(odd, str(std::string(69, 'a').c_str()) + str("\xf0\x9f\x98\x80"));
    EXPECT_EQ(text_of(odd[str("text-utf")]).size(), 276u);
    EXPECT_EQ(decoded(odd[str("text")]), std::string(69, 'a'));
    // ISO-8859-1: é is one byte, a Greek capital a question mark.
    trunk_header_variables iso;
    set_sms_text_variables(iso, str("\xc3\xa9\xce\x94"));
    EXPECT_EQ(text_of(iso[str("text-iso")]), "%e9%3f");
}

TEST_F(Sms, one_request_per_cell_number_and_a_masked_log) {
    set_log_level(LOG_APP, str("9"));
    set_setting("sms_adr", "https://user:secret@sms.invalid/send?key=abc&to={to}&text={text}");
    for (const char* number : {"+4915112345", "017112345"}) {
        int32_t row = new_row(cells, false);
        set_cell(cells, row, "user", str_from_int(account), false, false);
        set_cell(cells, row, "number", str(number), true, false);
    }
    web_queues.clear();
    std::list<std::pair<str, str>> headers = {{str("Subject"), str("x")},
                                              {str("sms"), str("New message")}};
    send_sms_notifications(account, headers);
    EXPECT_EQ(headers.size(), 1u);
    EXPECT_TRUE(log_has("SMS to +4915112345 through https://sms.invalid/send: New message"));
    EXPECT_TRUE(log_has("SMS to 017112345 through https://sms.invalid/send: New message"));
    EXPECT_FALSE(log_has("secret"));
    web_queues.clear();

    trunk_header_variables v;
    set_sms_number_variables(domain, str("+4915112345"), v);
    EXPECT_EQ(text_of(v[str("to")]), "%2b4915112345");
    EXPECT_EQ(text_of(v[str("to-e164")]), "4915112345");
}

}  // namespace services_sms
}  // namespace
