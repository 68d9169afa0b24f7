/*
 * Checks how a SIP address header is split into display name, URI, tag and parameters, and how it
 * is turned back into text. The tables feed text through the getters or the printer, and the
 * single cases change one part and look at the result. Two ways out are compared:
 * sip_address_get_text returns unchanged text as it was read, while sip_address_print builds it
 * from the parts. Quoting matters throughout, since a display name or value must not be read back
 * as header syntax.
 */
#include "names/sip_address.h"
#include "support/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace names_sip_address {

// Renders the header parameters as "[name=value]" in list order. The list is read as a plain
// field, so sip_address_parse has to run first. A parameter without a value shows as "[ob=]", and
// the tag does not appear because it is stored apart from the list.
std::string params_of(sip_address& a) {
    std::string out;
    sip_address_parse(a);
    for (const param_entry& e : a.params)
        out += "[" + text_of(e.name) + "=" + text_of(e.value) + "]";
    return out;
}

// Angle brackets decide who owns a parameter: "<sip:u1@h;lr>" keeps lr in the URI, while
// "sip:u1@h;user=phone" gives user to the header. A missing ">" is tolerated and the URI runs to
// the end. Of two tags the later one wins, whatever its case, so ";tag=1;TAG=2" yields "2". A
// quoted value loses its quotes and escapes, but an unterminated one stays raw with its opening
// quote.
TEST(sip_address, reads_parts) {
    struct {
        const char* text;
        const char* display;
        const char* uri;
        const char* tag;
        const char* params;
        // True as soon as the text has a display name or an opening bracket, even when no URI
        // could be read, as with an unclosed quote.
        bool name_addr;
    } cases[] = {
        {"\"User \\\"One\\\"\" <sip:u1@h>;tag=abc;expires=60", "User \"One\"", "sip:u1@h", "abc",
         "[expires=60]", true},
        {"Front Desk <sip:u1@h>", "Front Desk", "sip:u1@h", "", "", true},
        {"sip:u1@h;tag=1", "", "sip:u1@h", "1", "", false},
        {"sip:u1@h;user=phone", "", "sip:u1@h", "", "[user=phone]", false},
        {"<sip:u1@h;lr>", "", "sip:u1@h;lr", "", "", true},
        {"<sip:u1@h", "", "sip:u1@h", "", "", true},
        {"<sip:u1@h>;+sip.instance=\"<urn:uuid:1>\"", "", "sip:u1@h", "",
         "[+sip.instance=<urn:uuid:1>]", true},
        {"<sip:u1@h>;q = 0.5", "", "sip:u1@h", "", "[q=0.5]", true},
        {"<sip:u1@h>;x=\"a\\\"b\"", "", "sip:u1@h", "", "[x=a\"b]", true},
        {"<sip:u1@h>;x=\"abc", "", "sip:u1@h", "", "[x=\"abc]", true},
        {"<sip:u1@h>;tag=1;TAG=2", "", "sip:u1@h", "2", "", true},
        {"<sip:u1@h>;ob;reg-id=1;expires=60", "", "sip:u1@h", "", "[ob=][reg-id=1][expires=60]",
         true},
        {"<sip:u1@h>;expires=60;ob", "", "sip:u1@h", "", "[expires=60][ob=]", true},
        // Nothing is read from inside an unterminated quoted string.
        {"\"unclosed <sip:a@b>", "unclosed <sip:a@b>", "", "", "", true},
        {"\"x;tag=1 <sip:a@b>;tag=2", "x;tag=1 <sip:a@b>;tag=2", "", "", "", true},
        {"sip:u1@h;x=\"1;tag=2\"", "", "sip:u1@h", "", "[x=1;tag=2]", false},
        {"", "", "", "", "", false},
        {"\"\\", "", "", "", "", true},
    };
    for (auto& c : cases) {
        sip_address a{str(c.text)};
        EXPECT_EQ(text_of(sip_address_display(a)), c.display) << c.text;
        EXPECT_EQ(text_of(uri_print(sip_address_uri(a))), c.uri) << c.text;
        EXPECT_EQ(text_of(sip_address_get_tag(a)), c.tag) << c.text;
        EXPECT_EQ(params_of(a), c.params) << c.text;
        EXPECT_EQ(a.name_addr_form, c.name_addr) << c.text;
    }
    // The tag is reachable through sip_address_get_tag alone; asking for it as an ordinary
    // parameter finds nothing.
    sip_address tagged{str("<sip:u1@h>;tag=1")};
    EXPECT_EQ(text_of(sip_address_get_param(tagged, "tag")), "");
}

// A tag cleared straight from the text is gone when the address is printed.
TEST(sip_address, cleared_tag_is_not_printed) {
    sip_address cleared{str("Bob <sip:b@h>;tag=9;x=1")};
    // No getter runs before this call, so clearing has to work on an address that has only its
    // text.
    sip_address_clear_tag(cleared);
    EXPECT_EQ(text_of(sip_address_get_text(cleared)), "Bob <sip:b@h>;x=1");
    // So are header parameters cleared straight from the text.
    sip_address plain{str("Bob <sip:b@h;user=phone>;party=calling;screen=yes")};
    // Only parameters behind the ">" go; user=phone is inside the brackets, belongs to the URI and
    // stays.
    sip_address_clear_params(plain);
    EXPECT_EQ(text_of(sip_address_get_text(plain)), "Bob <sip:b@h;user=phone>");
}

// Text in normal form must survive the trip through the parts. Values such as "<urn:uuid:1>" get
// their quotes back, a\"b is escaped again, ob is printed without "=", and a display name keeps
// the quoted or unquoted form it was read in.
TEST(sip_address, prints) {
    struct {
        const char* text;
        const char* printed;
    } cases[] = {
        {"\"User \\\"One\\\"\" <sip:u1@h>;tag=abc;expires=60",
         "\"User \\\"One\\\"\" <sip:u1@h>;tag=abc;expires=60"},
        {"Front Desk <sip:u1@h>", "Front Desk <sip:u1@h>"},
        {"<sip:u1@h>;+sip.instance=\"<urn:uuid:1>\"", "<sip:u1@h>;+sip.instance=\"<urn:uuid:1>\""},
        {"<sip:u1@h>;x=\"a\\\"b\"", "<sip:u1@h>;x=\"a\\\"b\""},
        {"<sip:u1@h>;ob;expires=60", "<sip:u1@h>;ob;expires=60"},
        {"\"a\\\\b\" <sip:x@y>", "\"a\\\\b\" <sip:x@y>"},
    };
    for (auto& c : cases) {
        sip_address a{str(c.text)};
        EXPECT_EQ(text_of(sip_address_print(a)), c.printed) << c.text;
    }
}

TEST(sip_address, text_form_after_change) {
    sip_address bare{str("sip:u1@h;user=phone")};
    // The new tag goes ahead of the parameters already there. No brackets are needed, since
    // user=phone was read as a header parameter and will be read as one again.
    sip_address_set_tag(bare, str("t9"));
    EXPECT_EQ(text_of(sip_address_get_text(bare)), "sip:u1@h;tag=t9;user=phone");

    // Here transport belongs to the URI, so brackets are added; without them a reader would take
    // it for a header parameter.
    sip_address with_uri_param{uri(str("sip:u1@h;transport=tcp"))};
    EXPECT_EQ(text_of(sip_address_get_text(with_uri_param)), "<sip:u1@h;transport=tcp>");

    sip_address tagged{uri(str("sip:u1@h"))};
    sip_address_set_tag(tagged, str("x"));
    EXPECT_EQ(text_of(sip_address_get_text(tagged)), "sip:u1@h;tag=x");

    sip_address named{uri(str("sip:u1@h"))};
    // A display name forces the brackets, and a name set on an address built from a URI is quoted
    // even if it is plain words.
    sip_address_set_display(named, str("Front Desk"));
    EXPECT_EQ(text_of(sip_address_get_text(named)), "\"Front Desk\" <sip:u1@h>");

    sip_address unquoted{str("Front Desk <sip:u1@h>")};
    sip_address_set_tag(unquoted, str("1"));
    EXPECT_EQ(text_of(sip_address_get_text(unquoted)), "Front Desk <sip:u1@h>;tag=1");

    // Unchanged text is handed on byte for byte.
    sip_address untouched{str("Odd   <sip:u1@h> ;tag=1")};
    // Reading a part must not mark the address as changed, or the odd spacing would be lost below.
    sip_address_get_tag(untouched);
    EXPECT_EQ(text_of(sip_address_get_text(untouched)), "Odd   <sip:u1@h> ;tag=1");

    sip_address reset{str("<sip:a@b>;tag=1;x=2")};
    // Reads the tag before the text is replaced, so that the test fails if sip_address_set leaves
    // old parts behind.
    sip_address_get_tag(reset);
    sip_address_set(reset, str("<sip:c@d>"));
    EXPECT_EQ(text_of(sip_address_get_tag(reset)), "");
    EXPECT_EQ(params_of(reset), "");
}

TEST(sip_address, display_names_never_break_the_header) {
    // Line breaks are dropped, because a CR LF inside the name would end the header and make "Via:
    // x" a header of its own. Backslash and quote are escaped, and UTF-8 bytes pass unchanged.
    struct {
        const char* display;
        const char* printed;
    } cases[] = {
        {"Evil\r\nVia: x", "\"EvilVia: x\" <sip:u@h>"},
        {"back\\slash", "\"back\\\\slash\" <sip:u@h>"},
        {"J\xc3\xbcrgen", "\"J\xc3\xbcrgen\" <sip:u@h>"},
        {"q\"uote", "\"q\\\"uote\" <sip:u@h>"},
    };
    for (auto& c : cases) {
        sip_address a{uri(str("sip:u@h"))};
        sip_address_set_display(a, str(c.display));
        EXPECT_EQ(text_of(sip_address_print(a)), c.printed) << c.display;
    }
    // Printing drops control characters from unquoted names too, here a tab, without putting a
    // space in its place.
    sip_address plain{str("Front\tDesk <sip:u@h>")};
    EXPECT_EQ(text_of(sip_address_print(plain)), "FrontDesk <sip:u@h>");
    // An address read without quotes keeps that form only for names that
    // a peer reads back as the same name.
    struct {
        const char* display;
        const char* printed;
    } unquoted[] = {
        {"Front Desk", "Front Desk <sip:u@h>"},
        {"Eve <sip:eve@x>", "\"Eve <sip:eve@x>\" <sip:u@h>"},
        {"a,b", "\"a,b\" <sip:u@h>"},
        {"a;tag=1", "\"a;tag=1\" <sip:u@h>"},
    };
    for (auto& c : unquoted) {
        // Starts from unquoted text on purpose: the address remembers that form, and the new name
        // must override it when it holds "<", "," or ";".
        sip_address a{str("Front Desk <sip:u@h>")};
        sip_address_set_display(a, str(c.display));
        EXPECT_EQ(text_of(sip_address_print(a)), c.printed) << c.display;
    }
    // A parameter value with a line break is quoted and loses the break.
    sip_address param{uri(str("sip:u@h"))};
    sip_address_set_param(param, str("x"), str("a\r\nb"));
    EXPECT_EQ(text_of(sip_address_print(param)), "<sip:u@h>;x=\"ab\"");
}

}  // namespace names_sip_address
}  // namespace
