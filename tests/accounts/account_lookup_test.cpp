// Domain, account and alias lookups over the tables, the zones of domains
// and accounts, and the "t:" domain selector.
#include "accounts/account_lookup.h"

#include <gtest/gtest.h>

#include <string>

#include "names/uri.h"
#include "store/scratch_dir.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/hex.h"

namespace {
namespace accounts_account_lookup {

class AccountLookup : public ::testing::Test {
  protected:
    void SetUp() override {
        register_tables();
        set_cell(domain_alias, 1, "name", "pbx.example.com", false, false);
        set_cell(domain_alias, 1, "domain", "3", false, false);
        set_cell(domain_alias, 2, "name", "alias.example.com", false, false);
        set_cell(domain_alias, 2, "domain", "4", false, false);
        set_cell(domains, 3, "tz", "Europe/Berlin", false, false);
        set_cell(users, 10, "domain", "3", false, false);
        set_cell(users, 10, "id", "7", false, false);
        set_cell(users, 10, "type", "extensions", false, false);
        set_cell(extensions, 7, "tz", "America/New_York", false, false);
        set_cell(users, 11, "domain", "", false, false);  // domain from its primary alias
        set_cell(users, 11, "alias", "5", false, false);
        set_cell(user_alias, 5, "user", "11", false, false);
        set_cell(user_alias, 5, "domain", "4", false, false);
        set_cell(users, 12, "domain", "0", false, false);  // no alias at all
    }
    scratch_dir dir;
};

TEST_F(AccountLookup, Domains) {
    struct {
        const char* name;
        int expected;
    } cases[] = {{"pbx.example.com", 3},
                 {"PBX.Example.COM", 3},
                 {"alias.example.com", 4},
                 {"unknown.example.com", 0},
                 {"", 0}};
    for (auto& c : cases)
        EXPECT_EQ(find_domain(c.name), c.expected) << c.name;
    set_cell(domain_alias, 3, "name", "localhost", false, false);
    set_cell(domain_alias, 3, "domain", "4", false, false);
    EXPECT_EQ(find_domain("unknown.example.com"), 4);
    EXPECT_EQ(find_domain(""), 0);
    EXPECT_EQ(text_of(get_domain_setting(3, "tz")), "Europe/Berlin");
    EXPECT_EQ(text_of(get_domain_setting(9, "tz")), "");
}

TEST_F(AccountLookup, Accounts) {
    EXPECT_EQ(text_of(get_account_setting(10, "tz")), "America/New_York");
    EXPECT_EQ(text_of(get_account_setting(10, "no_such_column")), "");
    EXPECT_EQ(text_of(get_account_setting(11, "tz")), "");
    EXPECT_EQ(text_of(get_account_setting(0, "tz")), "");
    EXPECT_EQ(get_account_domain(10), 3);
    EXPECT_EQ(get_account_domain(11), 4);
    EXPECT_EQ(text_of(get(users, 11, "domain")), "4");  // stored for the next look-up
    EXPECT_EQ(get_account_domain(12), 0);
    EXPECT_EQ(get_account_domain(0), 0);
    EXPECT_EQ(get_account_domain(99), 0);
}

TEST(AccountNameLookup, NameSharedByDomainsAndRowsInterleaved) {
    scratch_dir dir;
    register_tables();
    // Names 100 to 103 in domains 1 to 3, rows in an order that alternates
    // domains and names; account = 10 * domain + name - 100.
    int32_t row = 1;
    for (int n = 0; n < 4; n++)
        for (int d = 3; d >= 1; d--, row++) {
            set_cell(user_alias, row, "domain", str_from_int(d), false, false);
            set_cell(user_alias, row, "name", str_from_int(100 + n), false, false);
            set_cell(user_alias, row, "user", str_from_int(10 * d + n), false, false);
        }
    // A second row for one name of domain 2, held by account 99: the lowest
    // row answers.
    set_cell(user_alias, 40, "domain", str("2"), false, false);
    set_cell(user_alias, 40, "name", str("102"), false, false);
    set_cell(user_alias, 40, "user", str("99"), false, false);
    set_cell(users, 21, "disabled", str("true"), false, false);
    struct {
        int domain;
        const char* name;
        int account;
        int alias;
    } cases[] = {{1, "100", 10, 3},  {3, "100", 30, 1}, {2, "103", 23, 11},
                 {1, "103", 13, 12}, {2, "102", 22, 8}, {2, "101", 0, 0},  // disabled
                 {4, "100", 0, 0},   {1, "104", 0, 0},  {0, "100", 0, 0}};
    for (auto& c : cases) {
        account_match m = find_account_alias(c.domain, c.name);
        EXPECT_EQ(m.account, c.account) << c.domain << " " << c.name;
        EXPECT_EQ(m.alias, c.alias) << c.domain << " " << c.name;
        EXPECT_EQ(find_account(c.domain, c.name), c.account);
        EXPECT_EQ(text_of(find_extension_by_name(str_from_int(c.domain), c.name)), "");
    }
    set_cell(users, 13, "type", str("extensions"), false, false);
    EXPECT_EQ(text_of(find_extension_by_name("1", "103")), "13");
    // Renaming a row moves it in the index at once.
    set_cell(user_alias, 12, "name", str("200"), false, false);
    EXPECT_EQ(find_account(1, "103"), 0);
    EXPECT_EQ(find_account(1, "200"), 13);
    set_cell(user_alias, 12, "domain", str("3"), false, false);
    EXPECT_EQ(find_account(1, "200"), 0);
    EXPECT_EQ(find_account(3, "200"), 13);
}

TEST(AccountTimeZones, ZoneOfDomainAndAccount) {
    scratch_dir dir;
    register_tables();
    int slot = 0;
    while (slot < setting_slots && !str_equals_cstr(str(setting_catalogue[slot].name), "timezone"))
        slot++;
    ASSERT_LT(slot, setting_slots);
    str saved = registry.values[slot];
    registry.values[slot] = "Test/EU";
    set_cell(domains, 5, "tz", "Test/South", false, false);
    set_cell(domains, 6, "tz", "", false, false);
    set_cell(users, 10, "domain", "5", false, false);
    set_cell(users, 11, "domain", "6", false, false);
    set_cell(users, 12, "domain", "5", false, false);
    set_cell(users, 12, "id", "3", false, false);
    set_cell(users, 12, "type", "extensions", false, false);
    set_cell(extensions, 3, "tz", "GMT", false, false);
    struct {
        int account;
        const char* zone;
    } accounts[] = {
        {10, "Test/South"}, {11, "Test/EU"}, {12, "GMT"}, {0, "Test/EU"}, {99, "Test/EU"}};
    for (auto& c : accounts)
        EXPECT_EQ(text_of(get_account_timezone(c.account)), c.zone) << c.account;
    EXPECT_EQ(text_of(get_system_timezone()), "Test/EU");
    EXPECT_EQ(text_of(get_domain_timezone(5)), "Test/South");
    EXPECT_EQ(text_of(get_domain_timezone(6)), "Test/EU");
    EXPECT_EQ(text_of(get_domain_timezone(0)), "Test/EU");
    registry.values[slot] = saved;
}

TEST(DomainPattern, DomainSelector) {
    scratch_dir dir;
    register_tables();
    set_cell(domain_alias, 1, "name", "pbx.example.com", false, false);
    set_cell(domain_alias, 1, "domain", "3", false, false);
    set_cell(domain_alias, 2, "name", "other.example.com", false, false);
    set_cell(domain_alias, 2, "domain", "4", false, false);
    struct {
        const char* user;
        const char* host;
        const char* selector;
        bool expected;
    } cases[] = {
        {"412", "pbx.example.com", "t:4*", true},
        {"412", "PBX.example.com", "t:4*", true},
        {"512", "pbx.example.com", "t:4*", false},
        {"412", "other.example.com", "t:4*", false},
        {"412", "unknown.example.com", "t:4*", false},  // no "localhost" alias
        {"412", "pbx.example.com", "x:4*", false},
        {"412", "pbx.example.com", "::t:4*", true},  // leading colons skipped
        {"412", "pbx.example.com", "t", false},
        {"", "pbx.example.com", "t:", true},
    };
    for (auto& c : cases)
        EXPECT_EQ(match_domain_pattern(c.user, c.host, c.selector, 3), c.expected)
            << c.user << "@" << c.host << " " << c.selector;
    uri address(str("sip:412@PBX.Example.com:5060;transport=tcp"));
    EXPECT_TRUE(match_domain_pattern(address, "t:4%", 3));
    uri number(str("tel:+4930123"));
    EXPECT_FALSE(match_domain_pattern(number, "t:+49*", 3));  // no host: no domain
    set_cell(domain_alias, 3, "name", "localhost", false, false);
    set_cell(domain_alias, 3, "domain", "3", false, false);
    EXPECT_TRUE(match_domain_pattern("412", "unknown.example.com", "t:4*", 3));
}

}  // namespace accounts_account_lookup
}  // namespace
