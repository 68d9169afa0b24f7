// The directory server on a connection of its own: BER lengths and integers,
// framing, bind and its refusals, the filters and the entries a bound
// extension finds, and malformed requests.
#include "provisioning/ldap_server.h"

#include <gtest/gtest.h>

#include "accounts/account_settings.h"
#include "provisioning/ldap_ber.h"
#include "provisioning/ldap_search.h"
#include "store/row_query.h"
#include "tests/accounts/account_fixture.h"
#include "tests/support/hex.h"

namespace {
namespace provisioning_ldap {

std::string s(const str& t) {
    return std::string(str_data(t), static_cast<size_t>(str_length(t)));
}

str bytes(std::initializer_list<int> list) {
    str out;
    for (int b : list)
        str_append_char(out, (unsigned char)b);
    return out;
}

str tlv(int tag, const str& value) {
    return ber_write_tlv((unsigned char)tag, value);
}
str tlv(int tag, const char* value) {
    return tlv(tag, str(value));
}
str cat(std::initializer_list<str> parts) {
    str out;
    for (const str& p : parts)
        str_append(out, p);
    return out;
}
str message(int id, int operation, const str& content) {
    return tlv(0x30, cat({tlv(0x02, ber_integer(id)), tlv(operation, content)}));
}
str bind_request(int id, const char* name, const char* password) {
    return message(id, 0x60, cat({tlv(0x02, bytes({3})), tlv(0x04, name), tlv(0x80, password)}));
}
str search_request(int id, const str& filter, std::initializer_list<const char*> attributes, int size = 0) {
    str list;
    for (const char* a : attributes)
        str_append(list, tlv(0x04, a));
    return message(id, 0x63,
                   cat({tlv(0x04, ""), tlv(0x0a, bytes({2})), tlv(0x0a, bytes({0})), tlv(0x02, ber_integer(size)),
                        tlv(0x02, bytes({0})), tlv(0x01, bytes({0})), filter, tlv(0x30, list)}));
}
// Filters.
str eq(const char* a, const char* v) {
    return tlv(0xa3, cat({tlv(0x04, a), tlv(0x04, v)}));
}
str ge(const char* a, const char* v) {
    return tlv(0xa5, cat({tlv(0x04, a), tlv(0x04, v)}));
}
str le(const char* a, const char* v) {
    return tlv(0xa6, cat({tlv(0x04, a), tlv(0x04, v)}));
}
str sub(const char* a, int part, const char* v) {
    return tlv(0xa4, cat({tlv(0x04, a), tlv(0x30, tlv(0x80 + part, v))}));
}
str present(const char* a) {
    return tlv(0x87, a);
}
str both(const str& a, const str& b) {
    return tlv(0xa0, cat({a, b}));
}
str either(const str& a, const str& b) {
    return tlv(0xa1, cat({a, b}));
}
str negated(const str& a) {
    return tlv(0xa2, a);
}

// One answer as read back: operation, message id, result code (entries: -1),
// object name and attributes.
struct reply {
    int operation = 0;
    int64_t id = -1;
    int code = -1;
    std::string object;
    std::map<std::string, std::vector<std::string>> attributes;
};

reply decode(const str& wire) {
    reply r;
    str rest = wire, m, id, op;
    unsigned char tag = 0, op_tag = 0;
    EXPECT_TRUE(ber_take(rest, tag, m));
    EXPECT_TRUE(str_is_empty(rest));
    EXPECT_TRUE(ber_take(m, tag, id));
    EXPECT_TRUE(ber_take(m, op_tag, op));
    r.operation = op_tag;
    r.id = ber_message_id(id);
    str part;
    if (op_tag == 0x64) {
        EXPECT_TRUE(ber_take(op, tag, part));
        r.object = s(part);
        str list;
        EXPECT_TRUE(ber_take(op, tag, list));
        while (!str_is_empty(list)) {
            str attribute, name, values, v;
            EXPECT_TRUE(ber_take(list, tag, attribute));
            EXPECT_TRUE(ber_take(attribute, tag, name));
            EXPECT_TRUE(ber_take(attribute, tag, values));
            auto& out = r.attributes[s(name)];
            while (ber_take(values, tag, v))
                out.push_back(s(v));
        }
    } else {
        EXPECT_TRUE(ber_take(op, tag, part));
        r.code = int(ber_unsigned(part));
    }
    return r;
}

struct peer_state {
    std::vector<str> sent;
    bool tls = false, held = false, closed = false;
};

struct Directory : testing::Test {
    account_store store;
    int domain = make_domain("example.com");
    int other = make_domain("other.com");
    int ext40 = make_account(domain, "40", "extensions");
    int ext41 = make_account(domain, "41", "extensions");
    int ext42 = make_account(domain, "42", "extensions");
    int hunt = make_account(domain, "50", "hunts");
    int ext60 = make_account(other, "60", "extensions");
    str buffer;
    int account = 0, domain_id = 0;
    peer_state peer;
    ldap_connection c{buffer, account, domain_id};

    Directory() {
        c.peer = adr_port();
        c.connection = &peer;
        c.send = [](void* p, const str& b) { static_cast<peer_state*>(p)->sent.push_back(b); };
        c.start_tls = [](void* p, int) { static_cast<peer_state*>(p)->tls = true; };
        c.hold = [](void* p) { static_cast<peer_state*>(p)->held = true; };
        c.close = [](void* p) { static_cast<peer_state*>(p)->closed = true; };
        set_account_setting(ext40, str("web_pass"), str("secret40"));
        extension(ext40, "Tom", "Smith");
        extension(ext41, "Anna", "Berg");
        extension(ext42, "Hidden", "Person");
        set_cell(users, ext42, "visible", str("false"), true, false);
        set_account_setting(ext60, str("web_pass"), str("secret60"));
        extension(ext60, "Other", "Smithers");
        set_account_setting(hunt, str("web_pass"), str("hunt"));
        book(ext40, "Anna", "Berg", "123", "");
        book(ext40, "Bob", "Smithson", "777", "+15550001");
        book(0, "anna", "berg", "456", "");
        book(0, "Smith", "Jones", "888", "");
        book(0, "", "", "999", "");
    }

    void extension(int a, const char* first, const char* last) {
        int32_t row = get_extension_id(a);
        set_cell(extensions, row, "first_name", str(first), true, false);
        set_cell(extensions, row, "display_name", str(last), true, false);
    }
    void book(int owner, const char* first, const char* name, const char* number, const char* mobile) {
        int32_t row = new_row(adrbook, true);
        set_cell(adrbook, row, "domain", str_from_int(domain), true, false);
        set_cell(adrbook, row, "user", owner ? str_from_int(owner) : str(), true, false);
        set_cell(adrbook, row, "first", str(first), true, false);
        set_cell(adrbook, row, "name", str(name), true, false);
        set_cell(adrbook, row, "number", str(number), true, false);
        set_cell(adrbook, row, "mobile", str(mobile), true, false);
    }

    std::vector<reply> feed(const str& input) {
        peer.sent.clear();
        str_append(buffer, input);
        ldap_on_input(c);
        // A send holds one or more whole messages.
        std::vector<reply> out;
        for (const str& sent : peer.sent) {
            str rest = sent, m;
            unsigned char tag = 0;
            while (!str_is_empty(rest)) {
                str before = rest;
                if (!ber_take(rest, tag, m)) {
                    ADD_FAILURE() << "not whole messages: " << hex_of(sent);
                    break;
                }
                out.push_back(decode(str_left(before, str_length(before) - str_length(rest))));
            }
        }
        return out;
    }
    void bind40() {
        auto r = feed(bind_request(1, "cn=40,dc=example.com", "secret40"));
        ASSERT_EQ(r.size(), 1u);
        ASSERT_EQ(r[0].code, 0);
    }
    // The object names a search finds, in order; the done message last.
    std::vector<std::string> names(const str& filter, int size = 0) {
        auto r = feed(search_request(7, filter, {"cn"}, size));
        std::vector<std::string> out;
        EXPECT_FALSE(r.empty());
        for (const reply& x : r) {
            EXPECT_EQ(x.id, 7);
            if (x.operation == 0x64) out.push_back(x.object);
        }
        if (!r.empty()) {
            EXPECT_EQ(r.back().operation, 0x65);
            EXPECT_EQ(r.back().code, 0);
        }
        return out;
    }
};

TEST(LdapBer, LengthsAndIntegers) {
    struct {
        std::initializer_list<int> input;
        ber_status status;
        int length;
    } cases[] = {
        {{0x04, 0x00}, ber_status::complete, 0},
        {{0x04, 0x80}, ber_status::complete, 0},
        {{0x04, 0x81, 0x01, 'a'}, ber_status::complete, 1},
        {{0x04, 0x82, 0x00, 0x02, 'a', 'b'}, ber_status::complete, 2},
        {{0x04, 0x84, 0x00, 0x00, 0x00, 0x01, 'a'}, ber_status::complete, 1},
        {{0x04, 0x02, 'a'}, ber_status::incomplete, 0},
        {{0x04, 0x82, 0x00}, ber_status::incomplete, 0},
        {{0x04}, ber_status::incomplete, 0},
        // Five length bytes, and a declared length past the limit.
        {{0x04, 0x85, 0, 0, 0, 0, 1, 'a'}, ber_status::malformed, 0},
        {{0x30, 0x84, 0xff, 0xff, 0xff, 0xff}, ber_status::malformed, 0},
        {{0x30, 0x84, 0x00, 0x01, 0x00, 0x00}, ber_status::malformed, 0},
    };
    for (const auto& t : cases) {
        str buffer = bytes(t.input), before = buffer, value;
        unsigned char tag = 0;
        EXPECT_EQ(ber_read_tlv(buffer, tag, value, 1000), t.status) << hex_of(before);
        if (t.status == ber_status::complete) {
            EXPECT_EQ(str_length(value), t.length);
            EXPECT_TRUE(str_is_empty(buffer));
        } else {
            EXPECT_TRUE(str_equals(buffer, before));
        }
    }
    struct {
        int length;
        std::initializer_list<int> head;
    } forms[] = {{127, {0x04, 0x7f}}, {128, {0x04, 0x81, 0x80}}, {256, {0x04, 0x82, 0x01, 0x00}},
                 {65536, {0x04, 0x84, 0x00, 0x01, 0x00, 0x00}}};
    for (const auto& f : forms) {
        str value(std::string(size_t(f.length), 'x').c_str());
        str head = bytes(f.head);
        EXPECT_TRUE(str_equals(str_left(ber_write_tlv(0x04, value), str_length(head)), head)) << f.length;
    }
    EXPECT_EQ(hex_of(tlv(0x02, ber_integer(5))), "020105");
    EXPECT_EQ(hex_of(tlv(0x02, ber_integer(200))), "020200c8");
    EXPECT_EQ(hex_of(tlv(0x02, ber_integer(300))), "0202012c");
    EXPECT_EQ(ber_message_id(bytes({0x00, 0xc8})), 200);
    EXPECT_EQ(ber_message_id(bytes({0xff})), -1);
    EXPECT_EQ(ber_message_id(bytes({1, 2, 3, 4, 5})), -1);
}

TEST(LdapCompare, CaseAndOrder) {
    struct {
        ldap_comparison comparison;
        const char* value;
        const char* assertion;
        bool expected;
    } cases[] = {
        {cmp_starts, "Smith", "SMI", true},   {cmp_starts, "Sm", "smi", false},
        {cmp_contains, "Anna Berg", "BERG", true}, {cmp_contains, "", "", false},
        {cmp_contains, "abc", "", true},      {cmp_ends, "Berg", "ERG", true},
        {cmp_ends, "rg", "erg", false},       {cmp_equal, "Anna", "aNNA", true},
        {cmp_equal, "Ann", "Anna", false},    {cmp_ge, "b", "A", true},
        {cmp_ge, "ab", "abc", false},         {cmp_le, "ab", "abc", true},
        {cmp_le, "\xc3", "z", false},        {cmp_ge, "abc", "ABC", true},
        {cmp_le, "abc", "ABC", true},         {cmp_present, "", "", false},
        {cmp_present, "x", "", true},
    };
    for (const auto& t : cases)
        EXPECT_EQ(ldap_compare_value(t.comparison, str(t.value), str(t.assertion)), t.expected)
            << t.value << " " << t.assertion;
}

TEST_F(Directory, BindForms) {
    struct {
        const char* name;
        const char* password;
        int code;
    } cases[] = {
        {"cn=40,dc=example.com", "secret40", 0},
        {"CN = 40, DC = example.com", "secret40", 0},
        {"example.com\\40", "secret40", 0},
        {"cn=40,dc=example.com", "wrong", 49},
        {"cn=40,dc=example.com", "", 49},
        {"40@example.com", "secret40", 49},
        {"cn=50,dc=example.com", "hunt", 49},          // not an extension
        {"cn=40,dc=unknown.example", "secret40", 49},  // never the default domain
        {"cn=60,dc=example.com", "secret60", 49},
    };
    for (const auto& t : cases) {
        account = domain_id = 0;
        peer.held = false;
        auto r = feed(bind_request(3, t.name, t.password));
        ASSERT_EQ(r.size(), 1u) << t.name;
        EXPECT_EQ(r[0].operation, 0x61);
        EXPECT_EQ(r[0].id, 3);
        EXPECT_EQ(r[0].code, t.code) << t.name << " " << t.password;
        EXPECT_EQ(account, t.code == 0 ? ext40 : 0);
        EXPECT_EQ(peer.held, t.code != 0);
    }
    // A failed bind leaves the earlier one in force.
    bind40();
    EXPECT_EQ(feed(bind_request(4, "cn=40,dc=example.com", "bad"))[0].code, 49);
    EXPECT_EQ(account, ext40);
    EXPECT_EQ(names(eq("telephoneNumber", "40")), std::vector<std::string>{"Tom Smith"});
}

TEST_F(Directory, FramingAndUnboundSearch) {
    // Unbound: done with insufficientAccessRights.
    auto r = feed(search_request(9, present("cn"), {"cn"}));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].operation, 0x65);
    EXPECT_EQ(r[0].code, 50);
    // Two messages in one read, then one split over reads; an abandon and a
    // non-sequence are passed over.
    str two = cat({bind_request(1, "cn=40,dc=example.com", "secret40"), message(2, 0x50, bytes({1})),
                   tlv(0x04, "x"), search_request(3, eq("telephoneNumber", "40"), {"cn"})});
    r = feed(str_left(two, str_length(two) - 3));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, 0);
    r = feed(str_right(two, 3));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].object, "Tom Smith");
    EXPECT_EQ(r[1].id, 3);
    // An unknown extended request, then unbind: closed without an answer.
    r = feed(message(4, 0x77, tlv(0x80, "1.2.3")));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, 1);
    EXPECT_TRUE(feed(message(5, 0x42, str())).empty());
    EXPECT_TRUE(peer.closed);
}

TEST_F(Directory, StartTls) {
    auto r = feed(message(1, 0x77, tlv(0x80, "1.3.6.1.4.1.1466.20037")));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].operation, 0x78);
    EXPECT_EQ(r[0].code, 0);
    EXPECT_TRUE(peer.tls);
    EXPECT_FALSE(peer.closed);
    // Once is all.
    peer.tls = false;
    r = feed(message(2, 0x77, tlv(0x80, "1.3.6.1.4.1.1466.20037")));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, 1);
    EXPECT_FALSE(peer.tls);
}

TEST_F(Directory, BytesBehindStartTlsEndTheConnection) {
    auto r = feed(cat({message(1, 0x77, tlv(0x80, "1.3.6.1.4.1.1466.20037")),
                       search_request(2, present("cn"), {"cn"})}));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, 0);  // the notice of disconnection
    EXPECT_EQ(r[0].code, 2);
    EXPECT_FALSE(peer.tls);
    EXPECT_TRUE(peer.closed);
}

TEST_F(Directory, MalformedInput) {
    bind40();
    // A filter nested deeper than allowed, a substrings filter without its
    // sequence, a truncated attribute list: protocolError, connection kept.
    str deep = eq("cn", "x");
    for (int i = 0; i < 17; i++)
        deep = negated(deep);
    str bad_filters[] = {deep, tlv(0xa4, tlv(0x04, "cn")), tlv(0xa0, bytes({0x04, 0x05, 'a'})),
                         tlv(0xa2, cat({eq("cn", "a"), eq("cn", "b")}))};
    for (const str& f : bad_filters) {
        auto r = feed(search_request(6, f, {"cn"}));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].code, 2);
        EXPECT_FALSE(peer.closed);
    }
    // Sixteen levels are fine.
    str fine = eq("telephoneNumber", "40");
    for (int i = 0; i < 16; i++)
        fine = negated(fine);
    EXPECT_EQ(names(fine), std::vector<std::string>{"Tom Smith"});
    // A message without its operation, or a too long one: notice, closed.
    auto r = feed(tlv(0x30, tlv(0x02, bytes({1}))));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, 2);
    EXPECT_TRUE(peer.closed);
}

TEST_F(Directory, Filters) {
    bind40();
    using v = std::vector<std::string>;
    struct {
        str filter;
        v expected;
    } cases[] = {
        {eq("telephoneNumber", "40"), {"Tom Smith"}},
        {sub("sn", 0, "smi"), {"Bob Smithson", "Tom Smith"}},
        {sub("surname", 0, "SMI"), {"Bob Smithson", "Tom Smith"}},
        {eq("givenName", "Anna"), {"anna berg"}},
        {sub("cn", 1, "berg"), {"anna berg"}},
        {sub("cn", 2, "jones"), {"Smith Jones"}},
        {present("objectClass"), {}},
        {negated(present("objectClass")), {"anna berg", "Bob Smithson", "Smith Jones", "Tom Smith"}},
        {both(present("mobile"), sub("cn", 0, "b")), {"Bob Smithson"}},
        {either(eq("telephoneNumber", "41"), eq("telephoneNumber", "888")), {"Anna Berg", "Smith Jones"}},
        {ge("telephoneNumber", "777"), {"Bob Smithson", "Smith Jones"}},
        {le("sn", "berg"), {"anna berg"}},
        {tlv(0xa8, tlv(0x04, "cn")), {}},  // approxMatch: no match
        {negated(tlv(0xa8, tlv(0x04, "cn"))), {"anna berg", "Bob Smithson", "Smith Jones", "Tom Smith"}},
        {sub("cn", 0, ""), {}},
    };
    for (const auto& t : cases)
        EXPECT_EQ(names(t.filter), t.expected) << hex_of(t.filter);
    EXPECT_EQ(names(negated(present("objectClass")), 2).size(), 2u);
}

TEST_F(Directory, EntriesMergeByDisplayName) {
    bind40();
    auto r = feed(search_request(8, either(sub("sn", 0, "berg"), eq("telephoneNumber", "40")),
                                 {"cn", "telephoneNumber", "mail"}));
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].object, "anna berg");  // the later row names the entry
    EXPECT_EQ(r[0].attributes["cn"], (std::vector<std::string>{"Anna Berg", "anna berg"}));
    EXPECT_EQ(r[0].attributes["telephoneNumber"], (std::vector<std::string>{"123", "41", "456"}));
    EXPECT_EQ(r[0].attributes.count("mail"), 0u);
    EXPECT_EQ(r[1].object, "Tom Smith");
    EXPECT_EQ(r[2].operation, 0x65);
    // Another domain's extensions never appear; a disabled one neither.
    set_cell(users, ext41, "disabled", str("true"), true, false);
    EXPECT_EQ(names(sub("cn", 0, "")), std::vector<std::string>{});
    EXPECT_EQ(names(sub("sn", 0, "smi")), (std::vector<std::string>{"Bob Smithson", "Tom Smith"}));
    EXPECT_EQ(names(eq("telephoneNumber", "41")), std::vector<std::string>{});
    set_cell(extensions, get_extension_id(ext40), "include_local", str("false"), true, false);
    EXPECT_EQ(names(sub("sn", 0, "smi")), std::vector<std::string>{"Bob Smithson"});
}

// The passes walk the value indexes of the columns they select by; without
// them (a column whose index is gone) the same rows come in the same order.
TEST_F(Directory, SameEntriesWithoutValueIndexes) {
    int32_t contact = new_row(synced_contacts, false);
    set_cell(synced_contacts, contact, "user", str_from_int(ext40), false, false);
    set_cell(synced_contacts, contact, "first", str("Carl"), false, false);
    set_cell(synced_contacts, contact, "name", str("Smithfield"), false, false);
    bind40();
    const str filters[] = {sub("sn", 0, "smi"), negated(present("objectClass")), eq("telephoneNumber", "41"),
                           either(sub("cn", 1, "berg"), present("mobile"))};
    std::vector<std::vector<reply>> indexed;
    for (const str& f : filters)
        indexed.push_back(feed(search_request(3, f, {"cn", "telephoneNumber", "mobile"})));
    struct {
        table* t;
        const char* column;
    } selecting[] = {{&users, "domain"}, {&adrbook, "domain"}, {&adrbook, "user"}, {&synced_contacts, "user"}};
    for (auto& x : selecting) {
        add_column(*x.t, str(x.column), false, false);
        ASSERT_FALSE(has_value_index(*x.t, column_index(*x.t, x.column))) << x.column;
    }
    for (size_t i = 0; i < std::size(filters); i++) {
        std::vector<reply> walked = feed(search_request(3, filters[i], {"cn", "telephoneNumber", "mobile"}));
        ASSERT_EQ(walked.size(), indexed[i].size()) << hex_of(filters[i]);
        for (size_t k = 0; k < walked.size(); k++) {
            EXPECT_EQ(walked[k].object, indexed[i][k].object);
            EXPECT_EQ(walked[k].attributes, indexed[i][k].attributes) << walked[k].object;
        }
    }
    EXPECT_EQ(indexed[0].size(), 4u);  // Bob Smithson, Carl Smithfield, Tom Smith, done
    for (auto& x : selecting)
        add_column(*x.t, str(x.column), true, false);
}

// A large answer leaves in several sends of whole messages, every entry once.
TEST_F(Directory, LargeAnswerInWholeMessages) {
    std::string family(120, 'x');
    for (int i = 0; i < 900; i++)
        book(0, ("Many" + std::to_string(1000 + i)).c_str(), family.c_str(), std::to_string(5000 + i).c_str(), "");
    bind40();
    auto r = feed(search_request(4, sub("gn", 0, "many"), {"cn", "telephoneNumber"}));
    EXPECT_GT(peer.sent.size(), 1u);
    ASSERT_EQ(r.size(), 901u);
    for (int i = 0; i < 900; i++) {
        EXPECT_EQ(r[size_t(i)].object, "Many" + std::to_string(1000 + i) + " " + family);
        EXPECT_EQ(r[size_t(i)].attributes["telephoneNumber"], std::vector<std::string>{std::to_string(5000 + i)});
    }
    EXPECT_EQ(r.back().operation, 0x65);
    EXPECT_EQ(r.back().code, 0);
}

TEST_F(Directory, SynchronisedContactsOfTheBoundExtension) {
    for (int owner : {ext40, ext41}) {
        int32_t row = new_row(synced_contacts, false);
        set_cell(synced_contacts, row, "user", str_from_int(owner), false, false);
        set_cell(synced_contacts, row, "first", str(owner == ext40 ? "Carl" : "Other"), false, false);
        set_cell(synced_contacts, row, "name", str("Smithfield"), false, false);
        set_cell(synced_contacts, row, "number", str("5551"), false, false);
        set_cell(synced_contacts, row, "mobile", str("5552"), false, false);
    }
    bind40();
    auto r = feed(search_request(9, sub("sn", 0, "smithf"), {"telephoneNumber", "mobile"}));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].object, "Carl Smithfield");
    EXPECT_EQ(r[0].attributes["telephoneNumber"], std::vector<std::string>{"5551"});
    EXPECT_EQ(r[0].attributes["mobile"], std::vector<std::string>{"5552"});
}

}  // namespace provisioning_ldap
}  // namespace
