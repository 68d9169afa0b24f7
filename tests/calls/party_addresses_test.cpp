// Callers and dialled parties in their canonical form, and the prompt
// language chosen by the caller's number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_lookup.h"
#include "calls/party_addresses.h"
#include "names/sip_address.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_party_addresses {

// Parses the address, converts it and prints it again, so that the tests can compare plain text. A
// trunk of 0 stands for a call that did not come over a trunk.
std::string party(int domain, int trunk, const char* address) {
    sip_address a{str(address)};
    sip_address result = make_party_address(domain, trunk, a);
    return text_of(sip_address_print(result));
}

// An empty user makes the entry one for the whole domain; an account number there makes it that
// account's personal entry.
void book_entry(int domain, const char* user, const char* number, const char* mobile,
                const char* first, const char* name) {
    int32_t row = new_row(adrbook, false);
    set_cell(adrbook, row, "domain", str_from_int(domain), false, false);
    set_cell(adrbook, row, "user", str(user), false, false);
    set_cell(adrbook, row, "number", str(number), false, false);
    set_cell(adrbook, row, "mobile", str(mobile), false, false);
    set_cell(adrbook, row, "first", str(first), false, false);
    set_cell(adrbook, row, "name", str(name), false, false);
}

// The area code is stored with its leading zero on purpose. Numbers made global must drop it:
// 123456 becomes +49 30 123456, not +49 030 123456.
struct party_addresses : ::testing::Test {
    call_store store;
    int domain = 0;
    void SetUp() override {
        domain = make_domain("example.com");
        set_cell(domains, domain, "country_code", str("49"), true, false);
        set_cell(domains, domain, "area_code", str("030"), true, false);
    }
};

TEST_F(party_addresses, NumbersInTheirForm) {
    int trunk = make_trunk(domain, "carrier");
    // The trunk's own number form is "row", yet the expected callers are in the global form with a
    // plus.
    set_cell(trunks, trunk, "glob", str("row"), false, false);
    set_cell(trunks, trunk, "domain", str_from_int(domain), false, false);
    struct form_case {
        int trunk;
        const char* address;
        const char* expected;
    };
    // 030123456 loses its national zero and gains +49, the local 123456 gains +4930, and +3312345
    // is global already and stays. The host becomes the domain's name with or without a trunk, and
    // the port and transport of the sender are dropped.
    for (const form_case& c : std::vector<form_case>{
             {trunk, "<sip:030123456@192.0.2.9:5080;transport=udp>",
              "<sip:+4930123456@example.com>"},
             {trunk, "\"Caller\" <sip:+3312345@carrier.example>",
              "\"Caller\" <sip:+3312345@example.com>"},
             {0, "\"Caller\" <sip:123456@other.example>", "\"Caller\" <sip:+4930123456@example.com>"},
             {0, "<sip:030123456@example.com>", "<sip:+4930123456@example.com>"},
             // Without a user the address comes back as it was.
             {0, "\"Anonymous\" <sip:anonymous.invalid>", "\"Anonymous\" <sip:anonymous.invalid>"},
             {trunk, "<sip:192.0.2.9>", "<sip:192.0.2.9>"},
         }) {
        EXPECT_EQ(party(domain, c.trunk, c.address), c.expected) << c.address;
    }
}

TEST_F(party_addresses, DisplayNameFromTheSystemsData) {
    // The account has two names, 201 and +4930201. The lookups below use the second, since a
    // caller's number is global by the time it is compared.
    int ext = make_account(domain, "201 +4930201", "extensions");
    set_cell(extensions, get_extension_id(ext), "first_name", str("Alice"), true, false);
    set_cell(extensions, get_extension_id(ext), "display_name", str("Alice Example"), true, false);
    book_entry(domain, "", "+4930555", "", "Dora", "Dial");
    book_entry(domain, "", "", "+49170777", "Ed", "Mobile");
    book_entry(domain, "", "", "+49170888", "", "Only Name");
    // Tests blank handling: the tab, spaces and line end around the first name are trimmed, and a
    // last name of one space adds nothing, so the result is "First" without a trailing space.
    book_entry(domain, "", "", "+49170999", " \tFirst\r\n", " ");
    book_entry(domain, std::to_string(ext).c_str(), "+4930666", "", "Private", "Entry");
    book_entry(domain + 1, "", "+4930777", "", "Other", "Domain");

    std::string own = party(domain, 0, "\"Sent\" <sip:+4930201@192.0.2.1>");
    // Just the address part is compared exactly. For the name it is enough here that the one the
    // caller sent is gone.
    EXPECT_EQ(own.substr(own.find('<')), "<sip:+4930201@example.com>");
    EXPECT_EQ(own.find("Sent"), std::string::npos) << own;
    int32_t alias = find_row(user_alias, str("name"), str("+4930201"));
    // A text on the alias wins over the first name and display name of the extension, which are
    // still set.
    set_cell(user_alias, alias, "text", str("Front Desk"), true, false);
    EXPECT_EQ(party(domain, 0, "\"Sent\" <sip:+4930201@192.0.2.1>"),
              "\"Front Desk\" <sip:+4930201@example.com>");

    struct book_case {
        const char* address;
        const char* expected;
    };
    // The first case sends 030555 while the book holds +4930555, so it matches only if the number
    // is made global before the search. When no entry applies, the caller's own display name is
    // kept, or none if none was sent.
    for (const book_case& c : std::vector<book_case>{
             {"\"x\" <sip:030555@example.com>", "\"Dora Dial\" <sip:+4930555@example.com>"},
             {"<sip:+49170777@example.com>", "\"Ed Mobile\" <sip:+49170777@example.com>"},
             {"<sip:+49170888@example.com>", "\"Only Name\" <sip:+49170888@example.com>"},
             {"<sip:+49170999@example.com>", "\"First\" <sip:+49170999@example.com>"},
             // Personal entries and other domains' do not name callers.
             {"\"Sent\" <sip:+4930666@example.com>", "\"Sent\" <sip:+4930666@example.com>"},
             {"<sip:+4930777@example.com>", "<sip:+4930777@example.com>"},
         }) {
        EXPECT_EQ(party(domain, 0, c.address), c.expected) << c.address;
    }
}

TEST_F(party_addresses, LanguageByCallerNumber) {
    set_cell(domains, domain, "lang_audio", str("fr"), true, false);
    // Pairs of prefix and language, separated by blanks, with some odd ones among them: a double
    // blank, capitals, a pair without a prefix and one without a language. The prefixes are
    // written without a plus.
    set_cell(domains, domain, "lang_patterns", str("49:DE  1:en :xx 33: 4:x"), true, false);
    struct language_case {
        const char* number;
        const char* expected;
    };
    // +4930123456 matches 49 and gives "de" in small letters; +4412345 misses 49 but matches 4.
    // The pair ":xx" must not act as a match for everything, so +5 gets the domain's "fr". So does
    // +3312345, whose pair names no language, and 4930123456, which has no plus and is not
    // compared as a global number.
    for (const language_case& c : std::vector<language_case>{{"+4930123456", "de"},
                                                             {"+15551234", "en"},
                                                             {"+3312345", "fr"},
                                                             {"+4412345", "x"},
                                                             {"+4", "x"},
                                                             {"+5", "fr"},
                                                             {"4930123456", "fr"},
                                                             {"", "fr"}}) {
        EXPECT_EQ(text_of(call_language_for_number(domain, str(c.number))), c.expected) << c.number;
    }
}

}  // namespace calls_party_addresses
}  // namespace
