// Domains and accounts as they are created: domain-name syntax, defaults,
// taken and replaced names, dial plans, and the names of accounts with the
// permission that global numbers need.
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "store/row_query.h"
#include "support/hex.h"

namespace {
namespace accounts_account_creation {

// Reads the alias rows whose "user" cell holds the account id, in the order select_rows yields
// them. The tests compare the whole vector, so order and repeats both count; an account without
// alias rows gives an empty vector.
std::vector<std::string> names_of(int account) {
    std::vector<std::string> out;
    for (int32_t alias : select_rows(user_alias, str("user"), str_from_int(account)))
        out.push_back(cell(user_alias, alias, "name"));
    return out;
}

// gtest builds a new fixture object for each TEST_F, so each test starts with its own store and
// can check absolute row counts.
class DomainCreation : public ::testing::Test {
  protected:
    account_store store;
};

// Hyphens may stand inside a label, even two in a row, but not at its start or end. An empty label
// is refused ("a..b", ".pbx"), with one exception: a single dot at the end of the name passes. The
// last case is a letter outside ASCII, written as its two UTF-8 bytes.
TEST_F(DomainCreation, NameSyntax) {
    struct {
        const char* name;
        bool valid;
    } cases[] = {{"pbx.example.com", true},
                 {"a--b.example", true},
                 {"pbx.example.", true},
                 {"1pbx", true},
                 {"a", true},
                 {"", false},
                 {"-pbx", false},
                 {".pbx", false},
                 {"pbx-", false},
                 {"a..b", false},
                 {"a.-b", false},
                 {"a-.b", false},
                 {"Pbx.example", false},
                 {"a_b", false},
                 {"a b", false},
                 {"caf\xc3\xa9", false}};
    for (auto& c : cases)
        EXPECT_EQ(is_valid_domain_name(str(c.name)), c.valid) << c.name;
}

TEST_F(DomainCreation, DefaultsAndLowerCaseNames) {
    // One call makes one domain with two names: the first becomes the "name" cell in lower case,
    // and each gets a domain_alias row, hence the count of 2 below.
    EXPECT_EQ(text_of(create_domain({str("PBX.Example.com"), str("second.example.com")})), "ok");
    int d = find_domain_exact(str("pbx.example.com"));
    // Zero means no such domain. The test stops here in that case, because d is used as a row
    // number in the checks that follow.
    ASSERT_NE(d, 0);
    EXPECT_EQ(cell(domains, d, "name"), "pbx.example.com");
    EXPECT_EQ(find_domain_exact(str("second.example.com")), d);
    EXPECT_EQ(count(domain_alias, str("domain"), str_from_int(d)), 2);
    EXPECT_EQ(cell(domains, d, "code_play_recs"), "*58");
    EXPECT_EQ(cell(domains, d, "code_connect"), "*601");
    EXPECT_EQ(cell(domains, d, "code_page"), "");
    EXPECT_EQ(cell(domains, d, "prov_user"), "admin");
    EXPECT_EQ(cell(domains, d, "prov_pass").size(), 16u);
    std::string pin = cell(domains, d, "prov_pin");
    EXPECT_EQ(pin.size(), 10u);
    // npos means no character outside the ten digits was found, so the PIN can be typed on a phone
    // keypad.
    EXPECT_EQ(pin.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(cell(domains, d, "mb_size"), "20");
    EXPECT_FALSE(store.posted.domain_lists().empty());
    // Two domains never share generated secrets.
    create_domain({str("third.example.com")});
    EXPECT_NE(cell(domains, find_domain_exact(str("third.example.com")), "prov_pass"),
              cell(domains, d, "prov_pass"));
}

TEST_F(DomainCreation, RefusalsChangeNothing) {
    // One domain with two names is the base for the counts of 1 and 2 that each refusal below must
    // leave unchanged.
    make_domain("pbx.example.com alias.example.com");
    struct {
        std::vector<const char*> names;
        const char* result;
    } cases[] = {
        {{}, "empty"},
        {{"new.example.com", "ALIAS.example.com"}, "exists"},     // any alias of another domain
        {{"bad_name.example.com", "alias.example.com"}, "name"},  // syntax before look-up
        {{"new.example.com", "-bad"}, "name"},
    };
    // The cases share one store. In the second and fourth case the free name "new.example.com"
    // stands first in the list, so the counts also show that no part of a refused list is kept.
    for (auto& c : cases) {
        str_list names;
        for (const char* n : c.names)
            names.push_back(str(n));
        EXPECT_EQ(text_of(create_domain(names)), c.result);
        EXPECT_EQ(count_rows(domains), 1);
        EXPECT_EQ(count_rows(domain_alias), 2);
    }
}

TEST_F(DomainCreation, ReplacingNames) {
    int d = make_domain("pbx.example.com old.example.com");
    int other = make_domain("other.example.com");
    // Drops what making the two domains posted, so that the single list expected further down can
    // come only from the successful change.
    store.posted.clear();
    // Here a taken name and a malformed one give the same answer, "invalid", while create_domain
    // tells them apart as "exists" and "name".
    EXPECT_EQ(text_of(set_domain_aliases(d, {str("other.example.com")})), "invalid");
    EXPECT_EQ(text_of(set_domain_aliases(d, {str("new.example.com"), str("bad..name")})), "invalid");
    EXPECT_EQ(text_of(set_domain_aliases(d, {})), "empty");
    EXPECT_EQ(find_domain_exact(str("old.example.com")), d);  // old names in place
    EXPECT_EQ(find_domain_exact(str("other.example.com")), other);
    // The list replaces the whole set of names. The new first name becomes the "name" cell in
    // lower case, "pbx.example.com" stays although it moved to second place, and "old.example.com"
    // goes, which leaves two rows.
    EXPECT_EQ(text_of(set_domain_aliases(d, {str("New.example.com"), str("pbx.example.com")})), "ok");
    // The server half learns the new names; the refusals above sent nothing.
    auto lists = store.posted.domain_lists();
    // Must be fatal: lists.back() on an empty vector is undefined behaviour.
    ASSERT_EQ(lists.size(), 1u);
    bool listed = false;
    for (const auto& [id, aliases] : lists.back())
        if (id == d)
            for (const str& a : aliases)
                listed = listed || text_of(a) == "new.example.com";
    EXPECT_TRUE(listed);
    EXPECT_EQ(cell(domains, d, "name"), "new.example.com");
    EXPECT_EQ(find_domain_exact(str("pbx.example.com")), d);
    EXPECT_EQ(find_domain_exact(str("old.example.com")), 0);
    EXPECT_EQ(count(domain_alias, str("domain"), str_from_int(d)), 2);
}

TEST_F(DomainCreation, DialPlans) {
    int d = make_domain("pbx.example.com");
    int other = make_domain("other.example.com");
    // The cases build on each other: the second is a duplicate only because the first stored
    // "Local calls". White space at both ends is trimmed before the name is checked, stored or
    // handed back, so " a#b " comes back as "a#b".
    struct {
        int domain;
        const char* name;
        const char* stored;  // the plan's name, or empty when none is added
        const char* flag;    // the session variable set, or empty
        const char* kept;    // "name" afterwards
    } cases[] = {
        {d, "  Local calls\t\r\n", "Local calls", "", ""},
        {d, "Local calls", "", "dom_exists", "Local calls"},
        {other, "Local calls", "Local calls", "", ""},  // the same name in another domain
        {d, " a#b ", "", "dom_name", "a#b"},
        {d, "   ", "", "dom_name", ""},
        {d, "Night/Day_2.x-+", "Night/Day_2.x-+", "", ""},
    };
    for (auto& c : cases) {
        // A new session for each case, so that a flag or a kept name can't carry over from the
        // case before.
        form_session s = admin_session(c.domain);
        set_session_variable(s, "dom_exists", str_true);  // left over from an earlier post
        int before = count_rows(dial_plan);
        add_dial_plan(s, str(c.name));
        SCOPED_TRACE(c.name);
        // The first character of "stored" decides: an empty string means the case must add no row.
        EXPECT_EQ(count_rows(dial_plan), before + (*c.stored ? 1 : 0));
        if (*c.stored) {
            // Looks up domain and name together, since two domains hold a plan named "Local
            // calls".
            EXPECT_NE(find_row(dial_plan, str("domain"), str_from_int(c.domain), str("name"),
                               str(c.stored)),
                      0);
        }
        // Checks both flags in each case: the one named in the case reads "true", the other one
        // reads empty. This also covers the "dom_exists" set above, which a successful post has to
        // clear.
        for (const char* flag : {"dom_exists", "dom_name"})
            EXPECT_EQ(text_of(session_variable(s, flag)), std::string(c.flag) == flag ? "true" : "");
        // After a refusal the trimmed name stays in the session; after a success it is emptied.
        EXPECT_EQ(text_of(session_variable(s, "name")), c.kept);
    }
    // No domain 99 exists in this test, and no plan may be stored under that id.
    form_session nowhere = admin_session(99);
    add_dial_plan(nowhere, str("Orphan"));
    EXPECT_EQ(count(dial_plan, str("domain"), str("99")), 0);
}

// Members are initialised in the order they are declared, so the store exists before make_domain
// fills it. The constructor body comes last: the number hook is set only after both domains are
// made.
class AccountCreation : public ::testing::Test {
  protected:
    AccountCreation() { hooks.normalize_phone_number = normalize_german_number; }
    account_store store;
    int domain = make_domain("pbx.example.com");
    int other = make_domain("other.example.com");

    // Splits the names at spaces and keeps their order. Returns the account id, or 0 when the
    // request is refused.
    int create(form_session& s, const char* names, const char* type = "extensions") {
        return create_user(s, split_to_list(str(names), ' '), str(type));
    }
};

// With the German rules "030-1234" loses its hyphen and its leading 0 becomes +49, giving
// "+49301234". Look-ups use this form, while the "display" cell keeps what was typed.
TEST_F(AccountCreation, NamesInOrderWithTheTypedForm) {
    form_session s = admin_session(domain);
    int a = create(s, "100 alice 030-1234");
    ASSERT_NE(a, 0);
    EXPECT_EQ(names_of(a), (std::vector<std::string>{"100", "alice", "+49301234"}));
    // The "alias" cell of an account holds the row number of its primary name in user_alias, which
    // is the first name of the list.
    int primary = str_to_int(get(users, a, "alias"));
    EXPECT_EQ(cell(user_alias, primary, "name"), "100");
    EXPECT_EQ(cell(users, a, "type"), "extensions");
    EXPECT_EQ(cell(users, a, "domain"), std::to_string(domain));
    int number = find_row(user_alias, str("name"), str("+49301234"));
    EXPECT_EQ(cell(user_alias, number, "display"), "030-1234");
    EXPECT_EQ(text_of(session_variable(s, "user_primary")), "100");
    EXPECT_EQ(text_of(session_variable(s, "user_created")), "true");
    EXPECT_EQ(find_account(domain, str("+49301234")), a);
}

TEST_F(AccountCreation, TakenNamesAndOwnNames) {
    form_session s = admin_session(domain);
    // This account holds one local name and one global number, and the cases below collide with
    // each in turn.
    int a = create(s, "100 +4930100");
    ASSERT_NE(a, 0);
    struct {
        int domain;
        const char* names;
        bool created;
    } cases[] = {
        {domain, "200 100", false},      // held by another account of the domain
        {domain, "200 0-30100", false},  // normalises to a global name held by a
        {other, "+4930100", false},      // a global name is unique system-wide
        {other, "100", true},            // a local name only in its domain
    };
    for (auto& c : cases) {
        form_session t = admin_session(c.domain);
        // Taken before the attempt: in the first two cases "200" is free, so a row left over from
        // a half-finished creation would show up in this count.
        int rows = count_rows(user_alias);
        int made = create(t, c.names);
        SCOPED_TRACE(c.names);
        EXPECT_EQ(made != 0, c.created);
        EXPECT_EQ(text_of(session_variable(t, "user_exists")), c.created ? "" : "true");
        if (!c.created) {
            EXPECT_EQ(count_rows(user_alias), rows);
        }
    }
    // Changing an account: its own names pass, repeated or not; a refused
    // change leaves its old names.
    form_session change = admin_session(domain);
    // With "id" set in the session, create_user changes that account instead of making a new one.
    set_session_variable(change, "id", str_from_int(a));
    // The new list replaces the old names as typed, including the repeated "100", which gets two
    // rows.
    EXPECT_EQ(create(change, "+4930100 100 100 101"), a);
    EXPECT_EQ(names_of(a), (std::vector<std::string>{"+4930100", "100", "100", "101"}));
    int b = create(s, "300");
    set_session_variable(change, "id", str_from_int(b));
    // "301" is free but "101" now belongs to the first account, so the whole change is refused and
    // "300" stays.
    EXPECT_EQ(create(change, "301 101"), 0);
    EXPECT_EQ(names_of(b), (std::vector<std::string>{"300"}));
    // An account of another domain is not changed through this domain.
    form_session foreign = admin_session(other);
    set_session_variable(foreign, "id", str_from_int(a));
    EXPECT_EQ(create(foreign, "555"), 0);
    // The name given in the previous change still leads to the account, so "555" has replaced
    // nothing.
    EXPECT_EQ(find_account(domain, str("101")), a);
}

TEST_F(AccountCreation, GlobalNumbersNeedThePermission) {
    form_session holder = admin_session(domain);
    int existing = create(holder, "400 +4930400");
    // At level 2 a new global number needs both the setting "true" and a login domain equal to the
    // account's domain. Levels 0 and 1 pass with the setting "false", even when the login domain
    // is another one. Names that stay local, and numbers the account already holds, need no
    // permission.
    struct {
        int level;
        int login_domain;
        const char* ani_dom_admin;
        int account;  // 0: a new account
        const char* names;
        bool allowed;
    } cases[] = {
        {2, domain, "true", 0, "500 +4930500", true},
        {2, domain, "false", 0, "501 +4930501", false},
        {2, other, "true", 0, "502 +4930502", false},  // may not access the domain
        {0, 0, "false", 0, "503 +4930503", true},
        {1, other, "false", 0, "504 +4930504", true},
        {2, domain, "false", 0, "505", true},                  // no global name
        {2, domain, "false", existing, "+4930400 401", true},  // held already
        {2, domain, "false", existing, "+4930400 +4930402", false},
        {2, domain, "false", 0, "0-30506", false},  // global once normalised
        {2, domain, "false", 0, "+", false},        // "+" alone counts as global
    };
    for (auto& c : cases) {
        // The setting belongs to the store and not to the session, so each case has to write its
        // own value.
        set_setting("ani_dom_admin", c.ani_dom_admin);
        form_session s = admin_session(domain);
        s.level = c.level;
        s.login_domain = c.login_domain;
        if (c.account) set_session_variable(s, "id", str_from_int(c.account));
        int users_before = count_rows(users);
        // Has to be read inside the loop: the allowed change to "+4930400 401" renames this
        // account, and the refusal after it must leave those newer names.
        std::vector<std::string> names_before = names_of(existing);
        int made = create(s, c.names);
        SCOPED_TRACE(c.names);
        EXPECT_EQ(made != 0, c.allowed);
        // A missing permission is reported through the same flag as a taken name.
        EXPECT_EQ(text_of(session_variable(s, "user_exists")), c.allowed ? "" : "true");
        if (!c.allowed) {
            EXPECT_EQ(count_rows(users), users_before);
            EXPECT_EQ(names_of(existing), names_before);
        }
    }
}

TEST_F(AccountCreation, RefusedRequests) {
    start_log_capture();
    form_session s = admin_session(domain);
    EXPECT_EQ(create(s, "100", ""), 0);
    EXPECT_EQ(text_of(session_variable(s, "invalid_user_type")), "true");
    form_session t = admin_session(domain);
    EXPECT_EQ(create(t, "100", "Extensions"), 0);  // type names are exact
    EXPECT_EQ(text_of(session_variable(t, "invalid_user_type")), "true");
    // Calls create_user directly to pass an empty entry in the list. Neither "---" nor "" yields a
    // name, so the request is logged and refused, and no account without names is made.
    EXPECT_EQ(create_user(t, {str("---"), str("")}, str("hunts")), 0);
    EXPECT_NE(captured_log().find("No username provided"), std::string::npos);
    form_session nowhere = admin_session(99);
    EXPECT_EQ(create(nowhere, "100"), 0);
    // None of the refusals so far may leave an account or a name behind.
    EXPECT_EQ(count_rows(users), 0);
    EXPECT_EQ(count_rows(user_alias), 0);
    // An upper-case name is logged as invalid and still stored as typed.
    int a = create(s, "Alice");
    EXPECT_NE(a, 0);
    EXPECT_EQ(names_of(a), (std::vector<std::string>{"Alice"}));
    EXPECT_NE(captured_log().find("Create User: Invalid username Alice"), std::string::npos);
    // This switch is global and the fixture has no destructor to reset it. Only EXPECT checks come
    // before, which don't end the test early, so this line is reached even when one of them fails.
    logging_active = false;
}

}  // namespace accounts_account_creation
}  // namespace
