// Address parsing and normalising, address lists and HTML titles.
#include "interfaces/email_address.h"

#include <gtest/gtest.h>

#include <string>

#include "support/hex.h"
#include "support/log_capture.h"

namespace {
namespace interfaces_email_address {

// For a refused input both outputs and the normalised form have to be empty. An accepted one is
// written back as display name and bracketed address, with quotes only where the name needs them:
// Bob Smith stays bare, while a name with a comma and quotes is quoted and escaped again.
TEST(email_address, parses_the_forms_people_type) {
    struct {
        const char* input;
        bool ok;
        const char* display;
        const char* address;
        const char* normalized;
    } cases[] = {
        {"bob@example.com", true, "", "bob@example.com", "<bob@example.com>"},
        {"  Bob Smith <bob@example.com> ", true, "Bob Smith", "bob@example.com",
         "Bob Smith<bob@example.com>"},
        {"\"Smith, \\\"Bob\\\"\" <bob@example.com>", true, "Smith, \"Bob\"", "bob@example.com",
         "\"Smith, \\\"Bob\\\"\"<bob@example.com>"},
        {"\"Bob\" Smith <b@x>", true, "Bob", "b@x", "Bob<b@x>"},
        {"\"Bob\"", false, "", "", ""},
        {"Bob <>", false, "", "", ""},
        {"Bob [bob@example.com]", true, "Bob", "bob@example.com", "Bob<bob@example.com>"},
        {"a[b>", true, "", "a[b>", "<a[b>>"},
        {"", false, "", "", ""},
        // Refused: a blank or a control byte in the address itself.
        {"Bob Smith", false, "", "", ""},
        {"Bob <bob@example.com\r\nBcc: x@y>", false, "", "", ""},
        {"bob@exa\tmple.com", false, "", "", ""},
        // A quoted local part may hold a blank.
        {"<bob.\"x y\"@example.com>", true, "", "bob.\"x y\"@example.com",
         "<bob.\"x y\"@example.com>"},
        // A control byte in the display name is kept for the header encoder.
        {"Evil\r\nBcc: x@y <bob@example.com>", true, "Evil\r\nBcc: x@y", "bob@example.com",
         "Evil\r\nBcc: x@y<bob@example.com>"},
    };
    for (auto& c : cases) {
        // Filled beforehand so that a refused input shows whether the parser empties its outputs
        // or leaves old text in them.
        str display("junk"), address("junk");
        EXPECT_EQ(parse_email_address(str(c.input), display, address), c.ok) << c.input;
        EXPECT_EQ(text_of(display), c.display) << c.input;
        EXPECT_EQ(text_of(address), c.address) << c.input;
        EXPECT_EQ(text_of(normalize_email_address(str(c.input))), c.normalized) << c.input;
    }
}

TEST(email_address, splits_lists_outside_quotes_and_brackets) {
    // Commas and semicolons both separate, but not inside quotes, angle brackets or square
    // brackets. The empty piece between the two commas is dropped and blanks around an entry are
    // trimmed, which leaves four entries.
    std::vector<str> list =
        split_address_list(str("\"Smith, Bob\" <b@x>; c@y,, <d,e@z> , [f;g@w]"));
    // Stops the test on a wrong count, since the lines below index the list.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(text_of(list[0]), "\"Smith, Bob\" <b@x>");
    EXPECT_EQ(text_of(list[1]), "c@y");
    EXPECT_EQ(text_of(list[2]), "<d,e@z>");
    EXPECT_EQ(text_of(list[3]), "[f;g@w]");
}

TEST(email_address, title_and_at_sign) {
    restart_log_capture();
    EXPECT_EQ(text_of(get_html_title(str("<HTML><TITLE>Hello</TITLE>"))), "Hello");
    EXPECT_EQ(text_of(get_html_title(str("<title>a</title><title>b</title>"))), "a");
    EXPECT_EQ(text_of(get_html_title(str("<title></title>"))), "");
    // A closing tag ahead of the opening one does not count, so the title is unclosed and the
    // answer is empty.
    EXPECT_EQ(text_of(get_html_title(str("</title><title>x"))), "");
    EXPECT_TRUE(has_at_sign(str("a@b")));
    // An at sign in first position has no local part before it and is not accepted.
    EXPECT_FALSE(has_at_sign(str("@b")));
    EXPECT_FALSE(has_at_sign(str("ab")));
}

}  // namespace interfaces_email_address
}  // namespace
