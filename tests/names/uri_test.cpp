/*
 * Checks how a URI is split into scheme, user, password, host, port, parameters and headers, how
 * it is printed after a change, and when it counts as malformed or equal to another. Reading is
 * lenient and yields parts even from broken text, whereas uri_is_malformed applies the stricter
 * syntax to the same kind of input. Parts are held with their percent escapes decoded, so printing
 * has to escape them again. A change sets needs_print, and uri_print then rebuilds the text and
 * clears the flag.
 */
#include "names/uri.h"
#include "support/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace names_uri {

// Serves both parameters and headers, as the two share one list type; an entry without a value
// shows as "[lr=]".
std::string params_of(const param_list& list) {
    std::string out;
    for (const param_entry& e : list)
        out += "[" + text_of(e.name) + "=" + text_of(e.value) + "]";
    return out;
}

// Splitting comes before decoding, so "b%3Ab:x" gives user "b:b" and password "x". The "@" is
// looked for before the ";", which makes "h;x=b" the user in "sip:h;x=b@c". "tel:123" reads as
// host and port because digits follow the colon, while "tel:+123" has a scheme. An opaque scheme
// leaves its whole remainder in host. A port that is not a number is dropped, and empty parameters
// are skipped.
TEST(uri, reads_parts) {
    struct {
        const char* text;
        const char* scheme;
        const char* user;
        const char* password;
        const char* host;
        const char* port;
        const char* params;
        const char* headers;
    } cases[] = {
        {"sip:user1@host1", "sip", "user1", "", "host1", "", "", ""},
        {"sips:user2:pw@[2001:db8::1]:5061;transport=tls?subject=hi", "sips", "user2", "pw",
         "[2001:db8::1]", "5061", "[transport=tls]", "[subject=hi]"},
        {"sip:[2001:db8::1];maddr=x", "sip", "", "", "[2001:db8::1]", "", "[maddr=x]", ""},
        {"tel:+123;phone-context=+49", "tel", "", "", "+123", "", "[phone-context=+49]", ""},
        {"tel:123", "", "", "", "tel", "123", "", ""},
        {"10.0.0.9:5060", "", "", "", "10.0.0.9", "5060", "", ""},
        {"user1@host1", "", "user1", "", "host1", "", "", ""},
        // Schemes as RFC 3986 spells them; other schemes than sip, sips
        // and tel stay opaque.
        {"info:pw@host", "info", "", "", "pw@host", "", "", ""},
        {"user1:pw@host", "user1", "", "", "pw@host", "", "", ""},
        {"isbn:2983792873", "isbn", "", "", "2983792873", "", "", ""},
        {"h323:a@b;x=1", "h323", "", "", "a@b;x=1", "", "", ""},
        {"SIP:a@b", "SIP", "a", "", "b", "", "", ""},
        {"sip:us%20er@host", "sip", "us er", "", "host", "", "", ""},
        {"sip:b%3Ab:x@h", "sip", "b:b", "x", "h", "", "", ""},
        {"sip:u:p%41ss@h", "sip", "u", "pAss", "h", "", "", ""},
        {"sip:host;lr;maddr=10.0.0.1", "sip", "", "", "host", "", "[lr=][maddr=10.0.0.1]", ""},
        {"sip:host;;x", "sip", "", "", "host", "", "[x=]", ""},
        {"sip:h?a&b=c", "sip", "", "", "h", "", "", "[a=][b=c]"},
        {"sip:host:abc", "sip", "", "", "host", "", "", ""},
        {"  sip:a@b  ", "sip", "a", "", "b", "", "", ""},
        {"sip:h;x=b@c", "sip", "h;x=b", "", "c", "", "", ""},
        {"", "", "", "", "", "", "", ""},
        {"sip:u@h%", "sip", "u", "", "h%", "", "", ""},
        {"sip:%", "sip", "", "", "%", "", "", ""},
        {"@", "", "", "", "", "", "", ""},
        {"sip:[::1", "sip", "", "", "[::1", "", "", ""},
    };
    for (auto& c : cases) {
        uri u{str(c.text)};
        EXPECT_EQ(text_of(uri_scheme(u)), c.scheme) << c.text;
        EXPECT_EQ(text_of(u.user), c.user) << c.text;
        EXPECT_EQ(text_of(uri_password(u)), c.password) << c.text;
        EXPECT_EQ(text_of(u.host), c.host) << c.text;
        EXPECT_EQ(text_of(uri_port(u)), c.port) << c.text;
        EXPECT_EQ(params_of(u.params), c.params) << c.text;
        EXPECT_EQ(params_of(u.headers), c.headers) << c.text;
    }
}

TEST(uri, user_and_host_views) {
    uri tel{str("tel:+123;phone-context=+49")};
    // The number of a tel URI is stored in host and the user field is empty, so uri_user has to
    // take it from there.
    EXPECT_EQ(text_of(uri_user(tel)), "+123");
    // Without "+" this is host "tel" with port 123, so there is no number to hand out as user.
    uri no_scheme{str("tel:123")};
    EXPECT_EQ(text_of(uri_user(no_scheme)), "");
    uri upper{str("sip:A@HOST1:5070")};
    // uri_host lowers the case for comparing and leaves the stored host alone, as the printed text
    // below shows; the user part is case-sensitive and keeps its "A".
    EXPECT_EQ(text_of(uri_host(upper)), "host1");
    EXPECT_EQ(text_of(uri_host_port(upper)), "host1:5070");
    EXPECT_EQ(text_of(uri_user(upper)), "A");
    EXPECT_EQ(text_of(uri_print(upper)), "sip:A@HOST1:5070");  // unchanged text comes back as read
}

// The escaped rows show why printing must encode again: the header value is held as "c&d", and a
// bare "&" would split it into two headers.
TEST(uri, prints_after_change) {
    struct {
        const char* text;
        const char* printed;
    } cases[] = {
        {"sip:us%20er@host", "sip:us%20er@host"},
        {"sip:host;lr;maddr=10.0.0.1", "sip:host;lr;maddr=10.0.0.1"},
        {"sips:a:b@h:1;x=a%20b?s=c%26d", "sips:a:b@h:1;x=a%20b?s=c%26d"},
        {"sip:a@b?x&y=z", "sip:a@b?x&y=z"},
    };
    for (auto& c : cases) {
        uri u{str(c.text)};
        // Writing back the same port still counts as a change, so this compares rebuilt text and
        // not the text that was read.
        uri_set_port(u, uri_port(u));  // any change forces a rebuild
        EXPECT_TRUE(u.needs_print);
        EXPECT_EQ(text_of(uri_print(u)), c.printed) << c.text;
        EXPECT_FALSE(u.needs_print);
    }

    // With an empty host the output ends after "@", and the lr parameter is left out.
    uri built(str("sip"), str("u"), str(""), str(""));
    uri_set_param(built, str("lr"), str(""));
    EXPECT_EQ(text_of(uri_print(built)), "sip:u@");

    // Parts given to the constructor are printed as they are: the braces are not escaped, and the
    // port need not be a number.
    uri placeholder(str("sip"), str(""), str("{x-pre-adr}"), str("{x-pre-port}"));
    uri_set_param(placeholder, str("transport"), str("tcp"));
    EXPECT_EQ(text_of(uri_print(placeholder)), "sip:{x-pre-adr}:{x-pre-port};transport=tcp");

    uri replaced{str("sip:a@h;x=1;X=2")};
    // Setting replaces the first entry whose name matches in any case and keeps its place. The
    // later X=2 stays, but lookups stop at the first match and return 3.
    uri_set_param(replaced, str("x"), str("3"));
    EXPECT_EQ(text_of(uri_print(replaced)), "sip:a@h;x=3;X=2");
    EXPECT_EQ(text_of(uri_get_param(replaced, "X")), "3");
    EXPECT_TRUE(uri_has_param(replaced, "x"));
    EXPECT_FALSE(uri_has_param(replaced, "lr"));

    uri cleared{str("sip:a@h")};
    // A cleared URI must be indistinguishable from a default-constructed one for uri_is_empty.
    uri_clear(cleared);
    EXPECT_TRUE(uri_is_empty(cleared));
    uri fresh;
    EXPECT_TRUE(uri_is_empty(fresh));
}

// Several rejected texts can still be read: ";;x" and "[::1" give usable parts in reads_parts but
// are malformed here. A port may be at most 65535 and may not be empty after its colon.
// Placeholders in braces are accepted as host, port and parameter value.
TEST(uri, malformed_texts) {
    struct {
        const char* text;
        bool malformed;
    } cases[] = {
        {"sip:[2001:db8::1]:5061", false},
        {"sip:2001:db8::1", true},  // IPv6 without brackets
        {"sip:[2001:db8::g]", true},
        {"sip:[::1", true},
        {"sip:u@[2001:db8:::192.0.2.1]", false},  // the RFC 3261 grammar's form
        {"sip:h:65535", false},
        {"sip:h:65536", true},
        {"sip:h:", true},
        {"sip:%zz@h", true},
        {"sip:h;;x", true},
        {"sip:h;lr;x=1?a=b&c", false},
        {"sip:a b@h", true},
        {"tel:+1;phone-context=+49", false},
        {"isbn:2983792873", false},
        {"sip:41@{x-pre-adr}:{x-pre-port};transport={x-pre-trans}", false},
    };
    for (auto& c : cases) {
        uri u{str(c.text)};
        EXPECT_EQ(uri_is_malformed(u), c.malformed) << c.text;
    }
    uri escaped{str("sip:a%zzb@h")};
    EXPECT_EQ(text_of(uri_user(escaped)), "a%zzb");  // never a NUL byte
    std::string many = "sip:h";
    // Runs one past the limit on purpose, p0 up to p<max_uri_params>. The surplus parameter is not
    // stored, so the count stops at the maximum, and the URI is flagged malformed instead of
    // losing it silently.
    for (int i = 0; i <= max_uri_params; i++)
        many += ";p" + std::to_string(i);
    uri crowded{str(many.c_str())};
    EXPECT_TRUE(uri_is_malformed(crowded));
    EXPECT_EQ(uri_param_count(crowded), int(max_uri_params));
}

// Host, parameter names and header names compare without case; scheme and user compare with it. An
// explicit port 5060 differs from no port. A missing transport equals udp, but user=phone on one
// side alone makes the URIs differ, and so does a header. A repeated name counts as well: the
// second p1=9 breaks a match that p1=1 alone would give.
TEST(uri, equality) {
    struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"sip:a@x;transport=udp", "sip:a@x", true},
        {"sip:a@x;user=phone", "sip:a@x", false},
        {"sip:a@x", "sip:a@x;user=phone", false},
        {"sip:a@X", "sip:a@x", true},
        {"SIP:a@x", "sip:a@x", false},
        {"sip:a@x:5060", "sip:a@x", false},
        {"sip:a@x;maddr=1", "sip:a@x;MADDR=1", true},
        {"sip:a@x;maddr=1", "sip:a@x;maddr=2", false},
        {"sip:a@x?h=1", "sip:a@x", false},
        {"sip:a@x?h=1", "sip:a@x?H=1", true},
        {"sip:A@x", "sip:a@x", false},
        // Many parameters, in another order: compared by name either way.
        {"sip:a@x;p1=1;p2=2;p3=3;p4=4;p5=5;p6=6;p7=7;p8=8;p9=9;maddr=m;P10=10",
         "sip:a@x;p10=10;MADDR=m;p9=9;p8=8;p7=7;p6=6;p5=5;p4=4;p3=3;p2=2;p1=1", true},
        {"sip:a@x;p1=1;p2=2;p3=3;p4=4;p5=5;p6=6;p7=7;p8=8;p9=9;maddr=m;p10=10",
         "sip:a@x;p10=10;maddr=m;p9=9;p8=8;p7=7;p6=6;p5=5;p4=4;p3=3;p2=2;p1=0", false},
        {"sip:a@x;p1=1;p2=2;p3=3;p4=4;p5=5;p6=6;p7=7;p8=8;p9=9;p10=10;p1=9",
         "sip:a@x;p10=10;p9=9;p8=8;p7=7;p6=6;p5=5;p4=4;p3=3;p2=2;p1=1", false},
        {"sip:a@x;p1=1;p2=2;p3=3;p4=4;p5=5;p6=6;p7=7;p8=8;p9=9;user=phone",
         "sip:a@x;p1=1;p2=2;p3=3;p4=4;p5=5;p6=6;p7=7;p8=8;p9=9", false},
    };
    for (auto& c : cases) {
        uri a{str(c.a)}, b{str(c.b)};
        // Compares in one direction only, so a rule that must hold both ways needs a second row
        // with the sides swapped, as user=phone has.
        EXPECT_EQ(uri_equals(a, b), c.equal) << c.a << " vs " << c.b;
    }
}

}  // namespace names_uri
}  // namespace
