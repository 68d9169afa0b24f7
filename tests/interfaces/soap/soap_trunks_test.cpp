// Trunks over SOAP: creation with the columns it sets, the first trunk's
// dial plan, names and domains refused, changes only of a trunk of the same
// domain, the registration password kept out of the log, and deletion by
// exact name; each stored or deleted trunk reaches the server half.
#include <gtest/gtest.h>

#include "store/row_query.h"
#include "support/hex.h"
#include "tests/interfaces/soap/soap_store_fixture.h"

namespace {
namespace interfaces_soap_soap_trunks {

// Calls soap_create_trunk and soap_delete_trunk directly with the administrator session, then
// compares the reply, the stored rows, the captured log lines and the messages in store.posted.
// The base soap_store is constructed before the two domain members, so make_domain runs on a store
// that is already set up. Log lines and posted messages pile up during a test, so tests clear them
// before a step whose own output matters.
struct SoapTrunks : testing::Test, soap_store {
    int domain = make_domain("a.example");
    int other = make_domain("b.example localhost");

    // The children are passed without an enclosing operation element.
    static str create(soap_session& s, const std::string& children) {
        return soap_create_trunk(s, str(children.c_str()));
    }
};

TEST_F(SoapTrunks, create_stores_the_columns_and_sends_the_trunk) {
    str reply =
        create(admin,
               "<sns:NAME> carrier </sns:NAME><Domain>A.Example</Domain><type>register</type>"
               "<reg_registrar> 127.0.0.1:5070 backup</reg_registrar>"
               "<reg_display>Main line</reg_display><reg_user>4711</reg_user>"
               "<reg_pass>s3cret&amp;x</reg_pass><reg_account>4711@b.example\r\nx</reg_account>"
               "<prefix>0</prefix><unknown>1</unknown>");
    EXPECT_EQ(xmllint_check(reply), "ok");
    // A created trunk is answered with Index alone; "-" means that the reply has no Ok element.
    EXPECT_EQ(reply_child(reply, "Ok"), "-");
    int trunk = std::stoi(reply_child(reply, "Index"));
    ASSERT_NE(trunk, 0);
    EXPECT_EQ(cell(trunks, trunk, "name"), "carrier");
    EXPECT_EQ(cell(trunks, trunk, "domain"), std::to_string(domain));
    EXPECT_EQ(cell(trunks, trunk, "reg_registrar"), "127.0.0.1:5070");
    EXPECT_EQ(cell(trunks, trunk, "reg_display"), "Main line");
    EXPECT_EQ(cell(trunks, trunk, "reg_account"), "4711@b.example");
    EXPECT_EQ(cell(trunks, trunk, "reg_pass"), "s3cret&x");
    // rfind with position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(text_of(get(trunks, trunk, "uuid")).rfind("urn:uuid:", 0), 0u);

    // The first trunk of the domain gets the catch-all dial plan.
    int32_t plan = find_row(dial_plan, str("domain"), str_from_int(domain));
    ASSERT_NE(plan, 0);
    EXPECT_EQ(cell(dial_plan, plan, "name"), "Default");
    // Entries belong to a plan through their "id" cell, which holds the row number of the plan.
    int32_t entry = find_row(dial_plan_entry, str("id"), str_from_int(plan));
    EXPECT_EQ(cell(dial_plan_entry, entry, "trunk"), std::to_string(trunk));
    EXPECT_EQ(cell(dial_plan_entry, entry, "pattern"), "*");

    auto sent = store.posted.setup_trunks();
    ASSERT_FALSE(sent.empty());
    // Name in the message is the row number of the trunk, not the name a user gave it.
    EXPECT_EQ(text_of(posted_messages::child(sent.back(), "Name")), std::to_string(trunk));
    EXPECT_EQ(text_of(posted_messages::child(sent.back(), "Registrar")), "127.0.0.1:5070");

    EXPECT_TRUE(logged("trunk parameter reg_user, 4711"));
    // The parameter is logged by name; the loop below makes sure that no captured line holds its
    // value.
    EXPECT_TRUE(logged("trunk parameter reg_pass, "));
    for (const std::string& line : captured_log_lines())
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;

    // A second trunk gets no dial plan of its own.
    int plans = count_rows(dial_plan);
    int second = std::stoi(
        reply_child(create(admin, "<Name>backup</Name><Domain>a.example</Domain>"), "Index"));
    EXPECT_NE(second, 0);
    EXPECT_EQ(count_rows(dial_plan), plans);
}

TEST_F(SoapTrunks, refusals_change_nothing) {
    int trunk = make_trunk(domain, "carrier");
    int foreign = make_trunk(other, "foreign");
    // A marker: an accepted change blanks columns that the request leaves out, so a refused one
    // that wrote anyway would lose the "9".
    set_cell(trunks, trunk, "prefix", str("9"), true, false);
    // Refusals come in two forms, both with Index 0. A missing name or domain, or an unknown
    // domain, gives Ok "false"; a trunk that cannot be created or changed gives no Ok element,
    // shown as "-".
    struct {
        std::string children;
        const char* ok;
        const char* log;
    } cases[] = {
        {"<Domain>a.example</Domain>", "false", "Invalid SOAP message"},
        {"<Name>x</Name>", "false", "Invalid SOAP message"},
        // No "localhost" fall-back.
        {"<Name>x</Name><Domain>nowhere.example</Domain>", "false",
         "Wrong domain name (nowhere.example)"},
        {"<Name>with blank</Name><Domain>a.example</Domain>", "-",
         "There was a problem in creating the trunk"},
        {"<Name>under_score</Name><Domain>a.example</Domain>", "-",
         "There was a problem in creating the trunk"},
        // A name in use, without "Trunk".
        {"<Name>carrier</Name><Domain>a.example</Domain>", "-",
         "There was a problem in creating the trunk"},
        // "Trunk" names a trunk of another domain, or none.
        {"<Name>taken</Name><Domain>a.example</Domain><Trunk>" + std::to_string(foreign) +
             "</Trunk>",
         "-", "There was a problem in creating the trunk"},
        {"<Name>ghost</Name><Domain>a.example</Domain><Trunk>777</Trunk>", "-",
         "There was a problem in creating the trunk"},
        {"<Name>ghost</Name><Domain>a.example</Domain><Trunk>abc</Trunk>", "-",
         "There was a problem in creating the trunk"},
    };
    int rows = count_rows(trunks);
    for (auto& c : cases) {
        // Several cases expect the same log text, so a line left from the case before would let
        // the next one pass wrongly.
        restart_log_capture();
        store.posted.clear();
        str reply = create(admin, c.children);
        EXPECT_EQ(xmllint_check(reply), "ok");
        EXPECT_EQ(reply_child(reply, "Ok"), c.ok) << c.children;
        EXPECT_EQ(reply_child(reply, "Index"), "0") << c.children;
        EXPECT_TRUE(logged(c.log)) << c.children;
        EXPECT_TRUE(store.posted.setup_trunks().empty()) << c.children;
    }
    EXPECT_EQ(count_rows(trunks), rows);
    EXPECT_EQ(cell(trunks, foreign, "name"), "foreign");
    // An unknown number in Trunk must not create a row under that number.
    EXPECT_FALSE(row_exists(trunks, 777));
    EXPECT_EQ(cell(trunks, trunk, "prefix"), "9");
}

TEST_F(SoapTrunks, change_by_id_rewrites_every_listed_column) {
    // Both cells are filled first, so that their being empty afterwards proves that the change
    // cleared them.
    int trunk = make_trunk(domain, "carrier");
    set_cell(trunks, trunk, "prefix", str("9"), true, false);
    set_cell(trunks, trunk, "reg_registrar", str("10.0.0.1"), true, false);
    store.posted.clear();
    // A change replaces the listed columns as a whole: only the name is sent, so prefix and
    // reg_registrar end up empty. A client must send each value it wants to keep.
    str reply = create(admin, "<Name>renamed</Name><Domain>a.example</Domain><Trunk>" +
                                  std::to_string(trunk) + "</Trunk>");
    EXPECT_EQ(reply_child(reply, "Index"), std::to_string(trunk));
    EXPECT_EQ(cell(trunks, trunk, "name"), "renamed");
    EXPECT_EQ(cell(trunks, trunk, "prefix"), "");
    EXPECT_EQ(cell(trunks, trunk, "reg_registrar"), "");
    auto sent = store.posted.setup_trunks();
    // Exactly one setup message per change; this holds because posted was cleared just before.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(text_of(posted_messages::child(sent[0], "TrunkName")), "renamed");
}

TEST_F(SoapTrunks, delete_by_exact_name_in_the_domain) {
    int trunk = make_trunk(domain, "carrier");
    // The same name in the other domain must survive, which shows that deletion looks only within
    // the domain given.
    int foreign = make_trunk(other, "carrier");
    // An entry that routes to the trunk; it has to go with the trunk, or it would point to a
    // missing row.
    int32_t entry = new_row(dial_plan_entry, false);
    set_cell(dial_plan_entry, entry, "trunk", str_from_int(trunk), true, false);
    // "Carrier" differs from the stored name only in its capital, which is enough to find nothing.
    struct {
        const char* children;
        const char* log;
    } refused[] = {
        {"<Name>Carrier</Name><Domain>a.example</Domain>",
         "trunk(Carrier) does not exists in domain (a.example)"},
        {"<Name>carrier</Name><Domain>nowhere.example</Domain>",
         "Wrong domain name (nowhere.example)"},
        {"<Name>carrier</Name>", "Invalid SOAP message"},
    };
    for (auto& c : refused) {
        restart_log_capture();
        str reply = soap_delete_trunk(admin, str(c.children));
        EXPECT_EQ(reply_child(reply, "Ok"), "false") << c.children;
        EXPECT_TRUE(logged(c.log)) << c.children;
    }
    EXPECT_TRUE(row_exists(trunks, trunk));
    // Checked before the deletion that succeeds, so the single message counted at the end can only
    // come from that one.
    EXPECT_TRUE(store.posted.delete_trunks().empty());

    str reply = soap_delete_trunk(admin, str("<Name>carrier</Name><Domain>a.example</Domain>"));
    EXPECT_EQ(xmllint_check(reply), "ok");
    EXPECT_EQ(reply_child(reply, "Ok"), "true");
    EXPECT_FALSE(row_exists(trunks, trunk));
    EXPECT_FALSE(row_exists(dial_plan_entry, entry));
    EXPECT_TRUE(row_exists(trunks, foreign));
    ASSERT_EQ(store.posted.delete_trunks().size(), 1u);
    // The message is the bare row number of the deleted trunk.
    EXPECT_EQ(text_of(store.posted.delete_trunks()[0]), std::to_string(trunk));
}

}  // namespace interfaces_soap_soap_trunks
}  // namespace
