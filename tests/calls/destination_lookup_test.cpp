// Trunk calls: received numbers in global form by the trunk's number style,
// and the destination found by the trunk's destination rules (dialled
// number, To and From addresses, call counts, fallback names, EPIDs, trunks
// for every domain and inter-office trunks).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/destination_lookup.h"
#include "calls/number_forms.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_destination_lookup {

int domain_with(const char* name, const char* country, const char* area) {
    int d = make_domain(name);
    set_cell(domains, d, "country_code", str(country), true, false);
    set_cell(domains, d, "area_code", str(area), true, false);
    return d;
}

void set_trunk(int trunk, const char* column, const char* value) {
    set_cell(trunks, trunk, column, str(value), false, false);
}

struct style_case {
    const char* style;
    const char* country;
    const char* area;
    const char* received;
    const char* expected;
};

TEST(TrunkNumberStyles, ReceivedNumbersInGlobalForm) {
    call_store store;
    const std::vector<style_case> cases = {
        // North American trunks, area code 212.
        {"nanpa", "1", "212", "(212) 555-1234", "+12125551234"},
        {"nanpa", "1", "212", "1-212-555-1234", "+12125551234"},
        {"nanpa", "1", "212", "555 1234", "+15551234"},
        {"nanpa", "1", "212", "7654321", "+12127654321"},
        {"nanpa", "1", "212", "011 49 30 123456", "+4930123456"},
        {"nanpa2", "1", "212", "212.555.1234", "+12125551234"},
        {"nanpa", "1", "212", "411", "411"},
        {"nanpa", "1", "212", "12345", "12345"},
        {"nanpa", "1", "212", "#123456", "#123456"},
        {"nanpa", "1", "212", "12-34-56", "12-34-56"},
        {"nanpa", "1", "", "7654321", "7654321"},
        {"nanpa", "1", "212", "+4930123456", "+4930123456"},
        // Trunks of other countries, country code 49.
        {"row", "49", "030", "0049891234567", "+49891234567"},
        {"row", "49", "030", "030123456", "+4930123456"},
        {"row2", "49", "030", "030/123456", "030/123456"},
        {"row2", "49", "030", "(030) 123456", "+4930123456"},
        {"row", "49", "030", "1234567", "+49301234567"},
        {"row", "49", "30", "1234567", "+49301234567"},
        {"row", "49", "-", "301234567", "+49301234567"},
        {"row", "49", "", "1234567", "1234567"},
        {"row", "", "030", "0049891234567", "+49891234567"},
        {"row", "", "030", "030123456", "030123456"},
        {"noplus", "49", "030", "49301234", "+49301234"},
        {"noplus", "49", "030", "49 30 1234", "+49301234"},
        {"plus", "49", "030", "49301234", "49301234"},
        // Any other style: the global form of the domain.
        {"", "49", "030", "030 123456", "+4930123456"},
        {"", "49", "030", "123456", "+4930123456"},
        {"other", "1", "212", "212-555-1234", "+12125551234"},
        {"", "1", "212", "12-34-56", "12-34-56"},
        {"", "", "", "030123456", "030123456"},
    };
    int n = 0;
    for (const style_case& c : cases) {
        std::string name = "d" + std::to_string(n++) + ".example";
        int domain = domain_with(name.c_str(), c.country, c.area);
        int trunk = make_trunk(domain, name.c_str());
        set_trunk(trunk, "glob", c.style);
        EXPECT_EQ(text_of(normalize_call_number(trunk, str(c.received))), c.expected)
            << c.style << " " << c.country << " " << c.area << " " << c.received;
    }
    // A trunk that does not exist leaves numbers as they are.
    EXPECT_EQ(text_of(normalize_call_number(9999, str("030123456"))), "030123456");
}

struct DestinationLookup : testing::Test {
    call_store store;
    int domain = domain_with("berlin.example", "49", "030");
    int other = domain_with("munich.example", "49", "089");
    int trunk = make_trunk(domain, "carrier");
    int reception = make_account(domain, "100 +4930123456", "extensions");
    int sales = make_account(domain, "200 +4930200200", "extensions");
    int remote = make_account(other, "300 +4989300300", "extensions");

    DestinationLookup() { set_log_level(LOG_TRUNK, str("8")); }

    struct result {
        int domain_id = -1;
        account_match match;
        std::string destination;
    };

    result look_up(const char* dialled, const char* to = "<sip:x@pbx.example>",
                   const char* from = "<sip:+4989123456@carrier.example>") {
        uri u{str(dialled)};
        sip_address to_address{str(to)};
        sip_address from_address{str(from)};
        result r;
        r.match.account = r.match.alias = -1;
        str destination("stale");
        find_call_destination(trunk, u, to_address, from_address, r.domain_id, r.match,
                              destination);
        r.destination = text_of(destination);
        return r;
    }

    int alias_of(int account, const char* name) {
        return find_account_alias(get_account_domain(account), str(name)).alias;
    }
};

struct lookup_case {
    const char* rules;
    const char* dialled;
    const char* destination;
    const char* alias;  // the name found, empty for none
};

TEST_F(DestinationLookup, DialledNumberRules) {
    const std::vector<lookup_case> cases = {
        // The default rule: the dialled user in global form.
        {"", "sip:030123456@pbx.example", "+4930123456", "+4930123456"},
        {"", "sip:123456@pbx.example", "+4930123456", "+4930123456"},
        {"", "sip:+4930123456@pbx.example", "+4930123456", "+4930123456"},
        {"", "sip:100@pbx.example", "100", "100"},
        {"", "tel:030123456", "+4930123456", "+4930123456"},
        // Rules that pick a part of the number.
        {"!^200(.*)$!\\1!", "sip:030200200@pbx.example", "200", "200"},
        {"!^(...)$!\\1!", "sip:100@pbx.example", "100", "100"},
        {"  !^9(.*)!\\1!  !(.*)!\\1! ", "sip:030200200@pbx.example", "+4930200200",
         "+4930200200"},
        // A plain name is itself the destination.
        {"200", "sip:030123456@pbx.example", "200", "200"},
        // The first entry that finds an account wins.
        {"100 200", "sip:1@pbx.example", "100", "100"},
        {"999 200", "sip:1@pbx.example", "200", "200"},
        // A fallback name for a replacement that names no account.
        {"!(.*)!77\\1!u!200", "sip:1@pbx.example", "200", "200"},
        {"!(.*)!77\\1!!100", "sip:1@pbx.example", "100", "100"},
        {"!^(...)$!\\1!u!999 !(.*)!\\1!", "sip:100@pbx.example", "100", "100"},
    };
    for (const lookup_case& c : cases) {
        set_trunk(trunk, "dial_extension", c.rules);
        result r = look_up(c.dialled);
        SCOPED_TRACE(std::string(c.rules) + " / " + c.dialled);
        EXPECT_EQ(r.destination, c.destination);
        int account = find_account_alias(domain, str(c.alias)).account;
        EXPECT_EQ(r.match.account, account);
        EXPECT_EQ(r.match.alias, alias_of(account, c.alias));
        EXPECT_EQ(r.domain_id, domain);
    }
}

TEST_F(DestinationLookup, AddressRules) {
    struct address_case {
        const char* rules;
        const char* to;
        const char* from;
        const char* destination;
    };
    const std::vector<address_case> cases = {
        // The caller's number, in the dialable form of the trunk's domain.
        {"!^(200)200$!\\1!f!", "<sip:x@pbx.example>", "<sip:+4930200200@c.example>", "200"},
        {"!^(.*)$!1\\1!F!", "<sip:x@pbx.example>", "<sip:00@c.example>", "100"},
        // The called address: user, display name, host.
        {"!(.*)!\\1!t!", "<sip:200@pbx.example>", "<sip:1@c.example>", "200"},
        {"!^Desk.(.*)$!\\1!tn!", "\"Desk 100\" <sip:x@pbx.example>", "<sip:1@c.example>", "100"},
        {"!^sales\\.example$!200!td!", "<sip:x@SALES.Example>", "<sip:1@c.example>", "200"},
        // t wins over f.
        {"!(.*)!\\1!tf!", "<sip:100@pbx.example>", "<sip:200@c.example>", "100"},
    };
    for (const address_case& c : cases) {
        set_trunk(trunk, "dial_extension", c.rules);
        result r = look_up("sip:999999@pbx.example", c.to, c.from);
        SCOPED_TRACE(c.rules);
        EXPECT_EQ(r.destination, c.destination);
        EXPECT_EQ(r.domain_id, domain);
    }
    set_trunk(trunk, "dial_extension", "!(.*)!\\1!f!");
    restart_log_capture();
    look_up("sip:1@pbx.example", "<sip:x@pbx.example>", "<sip:+4989123456@c.example>");
    EXPECT_TRUE(log_has("Trying to match number 089123456 with ERE (.*)"));
}

TEST_F(DestinationLookup, CallCountRules) {
    set_trunk(trunk, "dial_extension", "!^[01]$!100!c! !.*!200!c!");
    EXPECT_EQ(look_up("sip:1@pbx.example").destination, "100");
    int32_t call = make_call(domain, "c1@x", "attendants", "p1");
    set_cell(legs, get_primary_leg(call), "trunk", str_from_int(trunk), false, false);
    EXPECT_EQ(look_up("sip:1@pbx.example").destination, "100");
    int32_t leg = add_leg(call, "p2");
    set_cell(legs, leg, "trunk", str_from_int(trunk), false, false);
    EXPECT_EQ(look_up("sip:1@pbx.example").destination, "200");
    // Legs of other trunks do not count.
    set_cell(legs, leg, "trunk", str_from_int(trunk + 1), false, false);
    EXPECT_EQ(look_up("sip:1@pbx.example").destination, "100");
}

TEST_F(DestinationLookup, EndpointIds) {
    set_trunk(trunk, "use_epid", "true");
    set_cell(users, sales, "epid", str("ep-7"), false, false);
    result r = look_up("sip:ep-7@pbx.example");
    EXPECT_EQ(r.match.account, sales);
    EXPECT_EQ(r.match.alias, str_to_int(get(users, sales, "alias")));
    EXPECT_EQ(r.destination, "ep-7");
    EXPECT_EQ(r.domain_id, domain);
    // Without the flag the id is only a name.
    set_trunk(trunk, "use_epid", "");
    EXPECT_EQ(look_up("sip:ep-7@pbx.example").match.account, 0);
    // A rule that reads no text (a call count) names no endpoint, though
    // accounts without an id have an empty one: the alias is looked up.
    set_trunk(trunk, "use_epid", "true");
    set_trunk(trunk, "dial_extension", "!.*!100!c!");
    r = look_up("sip:1@pbx.example");
    EXPECT_EQ(r.match.account, reception);
}

TEST_F(DestinationLookup, TrunkForEveryDomain) {
    // Not in the trunk's domain: found in any domain only on a global trunk.
    result r = look_up("sip:089300300@pbx.example");
    EXPECT_EQ(r.match.account, 0);
    EXPECT_EQ(r.domain_id, 0);
    set_trunk(trunk, "global", "true");
    r = look_up("sip:089300300@pbx.example");
    EXPECT_EQ(r.match.account, remote);
    EXPECT_EQ(r.domain_id, other);
    EXPECT_EQ(r.destination, "+4989300300");
    // The fallback name is looked up in global form too.
    set_trunk(trunk, "dial_extension", "!(.*)!77\\1!u!089300300");
    r = look_up("sip:1@pbx.example");
    EXPECT_EQ(r.match.account, remote);
    EXPECT_EQ(r.destination, "+4989300300");
    // Only "true" makes a trunk global.
    set_trunk(trunk, "global", "TRUE");
    EXPECT_EQ(look_up("sip:1@pbx.example").match.account, 0);
}

TEST_F(DestinationLookup, InterofficeTrunkPassesUnknownNumbers) {
    set_trunk(trunk, "interoffice", "true");
    result r = look_up("sip:030999999@pbx.example");
    EXPECT_EQ(r.destination, "+4930999999");
    EXPECT_EQ(r.match.account, 0);
    EXPECT_EQ(r.match.alias, 0);
    EXPECT_EQ(r.domain_id, domain);
    // An account still wins.
    EXPECT_EQ(look_up("sip:030123456@pbx.example").match.account, reception);
}

// Dialled texts that name no account: empty outputs, a log line, no row
// changed.
TEST_F(DestinationLookup, UnknownDestinations) {
    set_cell(users, sales, "disabled", str("true"), false, false);
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"sip:030999999@pbx.example", "User +4930999999 not found in domain berlin.example"},
        {"sip:hello@pbx.example", "User hello not found in domain berlin.example"},
        {"sip:%23%2A!@pbx.example", "not found in domain berlin.example"},
        {"sip:@pbx.example", "User  not found in domain berlin.example"},
        {"sip:030200200@pbx.example", "User +4930200200 not found in domain berlin.example"},
    };
    for (const auto& [dialled, line] : cases) {
        int aliases = table_size(user_alias), users_before = table_size(users);
        restart_log_capture();
        result r = look_up(dialled);
        EXPECT_EQ(r.destination, "") << dialled;
        EXPECT_EQ(r.match.account, 0) << dialled;
        EXPECT_EQ(r.match.alias, 0) << dialled;
        EXPECT_EQ(r.domain_id, 0) << dialled;
        EXPECT_TRUE(log_has(line)) << dialled;
        EXPECT_EQ(table_size(user_alias), aliases);
        EXPECT_EQ(table_size(users), users_before);
    }
    // Each entry that finds nothing is logged.
    set_trunk(trunk, "dial_extension", "901 902");
    restart_log_capture();
    EXPECT_EQ(look_up("sip:1@pbx.example").match.account, 0);
    EXPECT_TRUE(log_has("User 901 not found in domain berlin.example"));
    EXPECT_TRUE(log_has("User 902 not found in domain berlin.example"));
}

}  // namespace calls_destination_lookup
}  // namespace
