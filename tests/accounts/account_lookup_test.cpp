// Domain, account and alias lookups over the tables.
#include "accounts/account_lookup.h"

#include <gtest/gtest.h>

#include <string>

#include "store/scratch_dir.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

namespace {

std::string s(const str& v) {
    return std::string(str_data(v), str_length(v));
}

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
        set_cell(extensions, 7, "tz", "America/New_York", false, false);
        set_cell(users, 11, "domain", "", false, false);  // domain from its first alias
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
    EXPECT_EQ(s(get_domain_setting(3, "tz")), "Europe/Berlin");
    EXPECT_EQ(s(get_domain_setting(9, "tz")), "");
}

TEST_F(AccountLookup, Accounts) {
    EXPECT_EQ(s(get_account_setting(10, "tz")), "America/New_York");
    EXPECT_EQ(s(get_account_setting(10, "no_such_column")), "");
    EXPECT_EQ(s(get_account_setting(11, "tz")), "");
    EXPECT_EQ(s(get_account_setting(0, "tz")), "");
    EXPECT_EQ(get_account_domain(10), 3);
    EXPECT_EQ(get_account_domain(11), 4);
    EXPECT_EQ(s(get(users, 11, "domain")), "4");  // stored for the next look-up
    EXPECT_EQ(get_account_domain(12), 0);
    EXPECT_EQ(get_account_domain(0), 0);
    EXPECT_EQ(get_account_domain(99), 0);
}

}  // namespace
