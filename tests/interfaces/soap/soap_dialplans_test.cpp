// Paging groups and dial plans over SOAP: creation with settings spread
// over the account and its paging row, deletion of paging groups only,
// dial plans with their single merged entry, duplicate patterns and trunk
// names, and deletion by exact name.
#include <gtest/gtest.h>

#include "accounts/account_lookup.h"
#include "store/row_query.h"
#include "tests/interfaces/soap/soap_store_fixture.h"

namespace {
namespace interfaces_soap_soap_dialplans {

struct SoapDialplans : testing::Test, soap_store {
    int domain = make_domain("a.example");
    int other = make_domain("b.example localhost");

    static int entries_of(int plan) {
        return int(select_rows(dial_plan_entry, str("id"), str_from_int(plan)).size());
    }
    static int32_t only_entry(int plan) {
        row_id_set rows = select_rows(dial_plan_entry, str("id"), str_from_int(plan));
        return rows.size() == 1 ? *rows.begin() : 0;
    }
};

TEST_F(SoapDialplans, create_paging_spreads_settings_and_refuses_names_in_use) {
    str reply = soap_create_paging(
        admin,
        str("<Name>700 paging</Name><Domain>A.example</Domain><sns:mode>multicast</sns:mode>"
            "<codec>pcmu</codec><credit>5</credit><type>extensions</type><colour>red</colour>"));
    EXPECT_EQ(xmllint_check(reply), "ok");
    int account = std::stoi(reply_child(reply, "Index"));
    ASSERT_NE(account, 0);
    EXPECT_EQ(find_account(domain, str("paging")), account);
    EXPECT_TRUE(is_hoot(account));  // "type" never changes the kind of account
    int32_t settings = str_to_int(get(users, account, "id"));
    EXPECT_EQ(cell(hoots, settings, "mode"), "multicast");
    EXPECT_EQ(cell(hoots, settings, "codec"), "pcmu");
    EXPECT_EQ(cell(users, account, "credit"), "5");
    EXPECT_TRUE(logged("Unknown parameter colour"));
    EXPECT_TRUE(logged("Other parameter mode, multicast"));

    // A name in use: nothing more is taken.
    int rows = count_rows(hoots);
    reply = soap_create_paging(admin, str("<Name>700</Name><Domain>a.example</Domain>"));
    EXPECT_EQ(reply_child(reply, "Index"), "0");
    EXPECT_TRUE(logged("Paging already exists 700"));
    EXPECT_EQ(count_rows(hoots), rows);

    struct {
        const char* content;
        const char* log;
    } refused[] = {
        {"<Domain>a.example</Domain>", "Invalid SOAP message"},
        {"<Name>701</Name>", "Invalid SOAP message"},
        {"<Name>701</Name><Domain>nowhere.example</Domain>", "Wrong domain nowhere.example"},
    };
    for (auto& c : refused) {
        restart_log_capture();
        reply = soap_create_paging(admin, str(c.content));
        EXPECT_EQ(reply_child(reply, "Index"), "0") << c.content;
        EXPECT_TRUE(logged(c.log)) << c.content;
    }
    EXPECT_EQ(find_account(other, str("701")), 0);  // no "localhost" fall-back
}

TEST_F(SoapDialplans, delete_paging_removes_only_paging_groups) {
    int paging = make_account(domain, "700", "hoots");
    int extension = make_account(domain, "40", "extensions");
    struct {
        const char* content;
        const char* ok;
    } cases[] = {
        {"<Name>40</Name><Domain>a.example</Domain>", "false"},
        {"<Name>700</Name><Domain>b.example</Domain>", "false"},
        {"<Name>700</Name><Domain>nowhere.example</Domain>", "false"},
        {"<Name>700</Name>", "false"},
        // Reading stops once both are seen: the later Name does not count.
        {"<Name>700</Name><Domain>a.example</Domain><Name>40</Name>", "true"},
    };
    for (auto& c : cases) {
        str reply = soap_delete_paging(admin, str(c.content));
        EXPECT_EQ(xmllint_check(reply), "ok");
        EXPECT_EQ(reply_child(reply, "Ok"), c.ok) << c.content;
    }
    EXPECT_TRUE(logged("User does not exist"));
    EXPECT_FALSE(row_exists(users, paging));
    EXPECT_TRUE(row_exists(users, extension));
}

TEST_F(SoapDialplans, create_dialplan_makes_a_plan_then_adds_one_entry_per_request) {
    int trunk = make_trunk(domain, "carrier");
    make_trunk(other, "foreign");
    int plans = count_rows(dial_plan);
    str reply = soap_create_dialplan(admin, str("<Name>Office</Name><Domain>a.example</Domain>"));
    EXPECT_EQ(xmllint_check(reply), "ok");
    int plan = std::stoi(reply_child(reply, "Index"));
    ASSERT_NE(plan, 0);
    EXPECT_EQ(count_rows(dial_plan), plans + 1);
    EXPECT_EQ(cell(dial_plan, plan, "name"), "Office");
    EXPECT_EQ(cell(dial_plan, plan, "domain"), std::to_string(domain));
    EXPECT_EQ(entries_of(plan), 0);

    // Two Entry elements merge into one entry, the later child winning.
    reply = soap_create_dialplan(
        admin, str("<Name>Office</Name><Domain>a.example</Domain>"
                   "<Entry><pattern>9*</pattern><preference>100</preference>"
                   "<trunk>carrier</trunk></Entry>"
                   "<Entry><preference>200</preference><replacement>\\1</replacement>"
                   "<id>1</id><bogus>x</bogus></Entry>"));
    EXPECT_EQ(reply_child(reply, "Index"), "0");
    int32_t entry = only_entry(plan);
    ASSERT_NE(entry, 0);
    EXPECT_EQ(cell(dial_plan_entry, entry, "pattern"), "9*");
    EXPECT_EQ(cell(dial_plan_entry, entry, "preference"), "200");
    EXPECT_EQ(cell(dial_plan_entry, entry, "replacement"), "\\1");
    EXPECT_EQ(cell(dial_plan_entry, entry, "trunk"), std::to_string(trunk));
    EXPECT_TRUE(logged("Unknown parameter bogus"));
    EXPECT_TRUE(logged("Unknown parameter id"));  // the entry stays in its plan

    // The same pattern again: refused, nothing added.
    reply = soap_create_dialplan(
        admin, str("<Name>Office</Name><Domain>a.example</Domain>"
                   "<Entry><pattern>9*</pattern><preference>50</preference></Entry>"));
    EXPECT_EQ(reply_child(reply, "Index"), "0");
    EXPECT_TRUE(logged("dialplan pattern already exists 9*"));
    EXPECT_EQ(entries_of(plan), 1);

    // A trunk of another domain is not taken; "*" is kept as it is.
    struct {
        const char* pattern;
        const char* trunk;
        const char* stored;
    } trunks_named[] = {{"0*", "foreign", ""}, {"1*", "*", "*"}, {"2*", "-", "-"}};
    for (auto& c : trunks_named) {
        soap_create_dialplan(admin, str_format("<Name>Office</Name><Domain>a.example</Domain>"
                                               "<Entry><pattern>%S</pattern><trunk>%S</trunk>"
                                               "</Entry>",
                                               c.pattern, c.trunk));
        int32_t row = find_row(dial_plan_entry, str("id"), str_from_int(plan), str("pattern"),
                               str(c.pattern));
        ASSERT_NE(row, 0) << c.pattern;
        EXPECT_EQ(cell(dial_plan_entry, row, "trunk"), c.stored) << c.pattern;
    }
    EXPECT_TRUE(logged("Could not find the trunk foreign. Dialplan will not be setup right"));

    // An existing plan without an entry adds nothing.
    reply = soap_create_dialplan(admin, str("<Name>Office</Name><Domain>a.example</Domain>"));
    EXPECT_EQ(reply_child(reply, "Index"), "0");
    EXPECT_EQ(entries_of(plan), 4);

    reply = soap_create_dialplan(admin, str("<Name>Office</Name><Domain>nowhere.example</Domain>"));
    EXPECT_EQ(reply_child(reply, "Index"), "0");
    EXPECT_TRUE(logged("Wrong domain nowhere.example"));
    EXPECT_EQ(find_row(dial_plan, str("domain"), str_from_int(other), str("name"), str("Office")),
              0);
}

TEST_F(SoapDialplans, delete_dialplan_by_exact_name_with_its_entries) {
    soap_create_dialplan(admin, str("<Name>Office</Name><Domain>a.example</Domain>"
                                    "<Entry><pattern>9*</pattern></Entry>"));
    int plan = find_row(dial_plan, str("domain"), str_from_int(domain), str("name"), str("Office"));
    ASSERT_NE(plan, 0);
    int kept = std::stoi(reply_child(
        soap_create_dialplan(admin, str("<Name>Office</Name><Domain>b.example</Domain>")),
        "Index"));

    str reply = soap_delete_dialplan(admin, str("<Name>office</Name><Domain>a.example</Domain>"));
    EXPECT_EQ(reply_child(reply, "Ok"), "false");
    EXPECT_TRUE(logged("dialplan(office) does not exists"));
    EXPECT_TRUE(row_exists(dial_plan, plan));

    reply = soap_delete_dialplan(admin, str("<Name>Office</Name><Domain>a.example</Domain>"));
    EXPECT_EQ(xmllint_check(reply), "ok");
    EXPECT_EQ(reply_count(reply, "<Ok>true</Ok>"), 1);
    EXPECT_FALSE(row_exists(dial_plan, plan));
    EXPECT_EQ(entries_of(plan), 0);
    EXPECT_TRUE(row_exists(dial_plan, kept));

    reply = soap_delete_dialplan(admin, str("<Domain>a.example</Domain>"));
    EXPECT_EQ(reply_child(reply, "Ok"), "false");
}

}  // namespace interfaces_soap_soap_dialplans
}  // namespace
