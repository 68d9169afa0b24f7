// Trunks: the form, SetupTrunk and DeleteTrunk, the text export and import,
// and the SOAP operations, with the domain of every trunk named by id checked.
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "accounts/pages/json_lists.h"
#include "accounts/trunk_create.h"
#include "accounts/trunk_soap.h"
#include "accounts/trunk_text.h"
#include "store/row_query.h"
#include "support/hex.h"

namespace {
namespace accounts_trunks {

// Gives each test two domains, so that a session of one can be tried on the trunks of the other.
// The store is declared first because make_domain needs it.
class Trunks : public ::testing::Test {
  protected:
    account_store store;
    int domain = make_domain("pbx.example.com");
    int other = make_domain("other.example.com");
};

TEST_F(Trunks, UuidIsVersionFourFromTheKernel) {
    // Most digits are random, so a wrong version or variant digit could look right once by chance;
    // fifty rounds make that very unlikely.
    for (int i = 0; i < 50; i++) {
        std::string u = text_of(make_urn_uuid());
        // The prefix has 9 characters and the id 36. This is an assertion because the fixed
        // positions read below need the full length.
        ASSERT_EQ(u.size(), 9u + 36u) << u;
        EXPECT_EQ(u.substr(0, 9), "urn:uuid:");
        std::string id = u.substr(9);
        // The groups have 8, 4, 4, 4 and 12 digits, which puts the dashes at 8, 13, 18 and 23.
        for (int dash : {8, 13, 18, 23})
            EXPECT_EQ(id[size_t(dash)], '-') << u;
        // Position 14 holds the version digit. Position 19 holds the variant, whose two top bits
        // are fixed, so only 8, 9, a and b can occur there.
        EXPECT_EQ(id[14], '4') << u;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << u;
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << u;
    }
    EXPECT_NE(text_of(make_urn_uuid()), text_of(make_urn_uuid()));
}

// Making a domain's first trunk also makes a dial plan with one entry that sends every number to
// that trunk, and sets it as the domain's default.
TEST_F(Trunks, FirstTrunkGetsTheDefaultDialPlan) {
    int t1 = make_trunk(domain, "Provider A");
    ASSERT_NE(t1, 0);
    int plan = find_row(dial_plan, str("domain"), str_from_int(domain));
    ASSERT_NE(plan, 0);
    EXPECT_EQ(cell(dial_plan, plan, "name"), "Default");
    EXPECT_EQ(cell(domains, domain, "default_dialplan"), std::to_string(plan));
    // The "id" column of an entry holds the id of the plan it belongs to, which is why the entry
    // is looked up by the plan.
    int entry = find_row(dial_plan_entry, str("id"), str_from_int(plan));
    EXPECT_EQ(cell(dial_plan_entry, entry, "pattern"), "*");
    EXPECT_EQ(cell(dial_plan_entry, entry, "preference"), "100");
    EXPECT_EQ(cell(dial_plan_entry, entry, "trunk"), std::to_string(t1));
    // The domain has a plan by now, so a second trunk must not add another.
    make_trunk(domain, "Provider B");
    EXPECT_EQ(count(dial_plan, str("domain"), str_from_int(domain)), 1);
    EXPECT_EQ(cell(trunks, t1, "hf"), "{trunk}");
    ASSERT_FALSE(store.posted.setup_trunks().empty());  // sent through the change callback
}

TEST_F(Trunks, FormNamesAndForeignIds) {
    int t1 = make_trunk(domain, "Alpha");
    make_trunk(domain, "Beta");
    form_session s = admin_session(domain);
    // The trunk column is only a switch: when it is not empty, the id of "Alpha" is sent and the
    // call is an update. A trunk may keep its own name, but may not take that of "Beta".
    struct {
        const char* name;
        const char* trunk;
        const char* report;
    } cases[] = {
        {"  ", "", "dom_name"},      {"bad,name", "", "dom_name"}, {"Beta", "", "dom_exists"},
        {"Beta", "1", "dom_exists"}, {"Alpha", "1", ""},
    };
    for (auto& c : cases) {
        str_map fields;
        fields[str("name")] = str(c.name);
        if (*c.trunk) fields[str("trunk")] = str_from_int(t1);
        add_trunk(s, fields);
        // Both reports are checked every time because the session is reused: a report left over
        // from an earlier case would show up here.
        for (const char* report : {"dom_name", "dom_exists"})
            EXPECT_EQ(text_of(session_variable(s, report)),
                      std::string(report) == c.report ? "true" : "")
                << c.name;
    }
    EXPECT_NE(make_trunk(other, "Alpha"), 0);  // another domain may use the name

    // An id of another domain, or of no trunk, is refused and nothing is created.
    form_session foreign = admin_session(other);
    // The first id exists but belongs to the other domain, and 99 belongs to no trunk. Both must
    // be treated alike.
    for (int id : {t1, 99}) {
        str_map fields;
        fields[str("name")] = str("Stolen");
        fields[str("trunk")] = str_from_int(id);
        add_trunk(foreign, fields);
        // A refused id is also taken out of the fields, so code that runs afterwards cannot pick
        // it up from there.
        EXPECT_TRUE(fields.find(str("trunk")) == fields.end());
        EXPECT_EQ(cell(trunks, t1, "name"), "Alpha");
        EXPECT_FALSE(row_exists(trunks, 99));
        // Loading the form checks the domain too: the trunk's name must not reach a foreign
        // session.
        load_trunk_form(foreign, str_from_int(id));
        EXPECT_EQ(text_of(session_variable(foreign, "tname")), "");
    }
}

TEST_F(Trunks, SetupTrunkElements) {
    // The message carries this area code as "030", with one leading zero fewer than stored.
    set_cell(domains, domain, "area_code", str("0030"), true, false);
    set_cell(domains, domain, "country_code", str("49"), true, false);
    // The account's second name, the one that starts with a plus, is what appears as the DID
    // element; "100" does not.
    make_account(domain, "100 +4930100", "extensions");
    int t = make_trunk(domain, "Gw");
    set_cell(trunks, t, "dir", str("o"), false, false);
    set_cell(trunks, t, "sip_port", str("5070"), true, true);
    // The last message posted is the one to read. It must hold SipPort=5070, so it has to stem
    // from the second set_cell, and it shows the direction set before it as well.
    message_elements e = store.posted.setup_trunks().back();
    // The elements are joined into one string so that their order can be checked along with their
    // values. A semicolon at the start of an expected piece ties it to the beginning of an
    // element.
    std::string order;
    for (auto& [name, value] : e)
        order += text_of(name) + "=" + text_of(value) + ";";
    EXPECT_NE(order.find("Domain=" + std::to_string(domain) + ";Name=" + std::to_string(t) +
                         ";TrunkName=Gw;"),
              std::string::npos)
        << order;
    EXPECT_NE(order.find(";InterOffice=;Direction=o;Domains=pbx.example.com;DID=+4930100;"
                         "AreaCode=030;CountryCode=49;RtpBegin"),
              std::string::npos)
        << order;
    // An enabled trunk has no Disabled element at all, rather than one with an empty value.
    EXPECT_EQ(order.find("Disabled="), std::string::npos);
    EXPECT_NE(order.find("SipPort=5070;"), std::string::npos);
    // Deleting the row is enough to post the trunk's id as deleted.
    delete_row(trunks, t);
    EXPECT_EQ(text_of(store.posted.delete_trunks().back()), std::to_string(t));
}

TEST_F(Trunks, TextRoundTripGivesTheSameRow) {
    int t = make_trunk(domain, "Carrier 1");
    // The values include a colon, quotes and angle brackets, which the text format must carry
    // through unchanged.
    const char* values[][2] = {
        {"reg_registrar", "sip:reg.example.net:5061"}, {"reg_pass", "s3cret"}, {"dis", "true"},
        {"hf", "\"{from-display}\" <{from-uri}>"},     {"codecs", "0 8 9"},    {"dialplan", "3"}};
    for (auto& v : values)
        set_cell(trunks, t, v[0], str(v[1]), true, true);
    cell_map before;
    get_row(trunks, t, before);
    str exported = export_trunk_text(t);
    // The export shows asterisks in place of the password.
    EXPECT_NE(text_of(exported).find("RegPass: ********\r\n"), std::string::npos);
    EXPECT_EQ(text_of(exported).find("s3cret"), std::string::npos);
    EXPECT_NE(text_of(exported).find("Disabled: true\r\n"), std::string::npos);
    form_session s = admin_session(domain);
    // The text imported here still has the asterisks in its RegPass line. They must not be stored
    // as the password, or the comparison of the whole rows below would fail.
    ASSERT_TRUE(import_trunk_text(t, exported, s));
    cell_map after;
    get_row(trunks, t, after);
    EXPECT_EQ(before, after);
    // Applied at once: one row write, one SetupTrunk.
    size_t posted = store.posted.setup_trunks().size();
    // Keys match without regard to case, as OUTBOUNDPROXY shows, and a line without a usable key
    // is skipped without failing the import.
    ASSERT_TRUE(import_trunk_text(t,
                                  str("tname: Carrier 2\r\nOUTBOUNDPROXY: sip:p.example\r\n"
                                      "BehindNat: yes\r\nbehind_nat: true\r\n::: x\r\n"),
                                  s));
    // Several columns change, yet only one message goes out.
    EXPECT_EQ(store.posted.setup_trunks().size(), posted + 1);
    EXPECT_EQ(cell(trunks, t, "name"), "Carrier 2");
    EXPECT_EQ(cell(trunks, t, "outbound_proxy"), "sip:p.example");
    EXPECT_EQ(cell(trunks, t, "behind_nat"), "true");
    // A key that the text does not mention leaves its column alone, unlike save_trunk_from_fields,
    // which clears the columns it is not given.
    EXPECT_EQ(cell(trunks, t, "reg_pass"), "s3cret");
}

TEST_F(Trunks, ImportRefusalsChangeNothing) {
    int t = make_trunk(domain, "Main");
    make_trunk(domain, "Taken");
    set_cell(trunks, t, "prefix", str("9"), true, true);
    form_session s = admin_session(domain);
    // The prefix comes before the bad name in each text. If lines were stored as they are read,
    // the prefix would already be 0 when the name is refused. The names fail for being taken, for
    // holding an "@" and for being empty.
    const char* refused[] = {"prefix: 0\r\ntname: Taken\r\n", "prefix: 0\r\ntname: bad@name\r\n",
                             "prefix: 0\r\ntname:\r\n"};
    for (const char* text_in : refused) {
        EXPECT_FALSE(import_trunk_text(t, str(text_in), s)) << text_in;
        EXPECT_EQ(cell(trunks, t, "prefix"), "9") << text_in;
        EXPECT_EQ(cell(trunks, t, "name"), "Main") << text_in;
    }
    form_session foreign = admin_session(other);
    // The text itself is valid here; only the session's domain is the reason for the refusal.
    EXPECT_FALSE(import_trunk_text(t, str("prefix: 0\r\n"), foreign));
    EXPECT_EQ(cell(trunks, t, "prefix"), "9");

    // A stored value with a line break cannot become a line of its own.
    set_cell(trunks, t, "user_defined_hdr", str("X-A: 1\r\nRegPass: owned"), true, true);
    str exported = export_trunk_text(t);
    // The carriage return and the line feed each turn into a space, so the second half stays part
    // of the UserHdr value.
    EXPECT_NE(text_of(exported).find("UserHdr: X-A: 1  RegPass: owned\r\n"), std::string::npos);
    // The password is set after the export, so it survives only if the import takes no password
    // from the text.
    set_cell(trunks, t, "reg_pass", str("kept"), true, true);
    ASSERT_TRUE(import_trunk_text(t, exported, s));
    EXPECT_EQ(cell(trunks, t, "reg_pass"), "kept");
}

TEST_F(Trunks, SoapOperations) {
    str_map fields;
    fields[str("name")] = str("Soap trunk");
    // The domain is found although its name is written in capitals.
    fields[str("domain")] = str("PBX.example.com");
    // Only the part before the space is stored as the account.
    fields[str("reg_account")] = str("first second");
    int t = soap_create_trunk(fields);
    ASSERT_NE(t, 0);
    EXPECT_EQ(cell(trunks, t, "reg_account"), "first");
    EXPECT_EQ(cell(trunks, t, "domain"), std::to_string(domain));

    // No "localhost" fall-back: an unknown domain is an error.
    set_cell(domain_alias, new_row(domain_alias, false), "name", str("localhost"), true, false);
    set_cell(domain_alias, last_row(domain_alias), "domain", str_from_int(domain), true, false);
    str_map unknown = fields;
    unknown[str("domain")] = str("nowhere.example.com");
    // The copied fields must not name a trunk, so that this call is a creation that can fail only
    // on the domain.
    unknown.erase(str("trunk"));
    EXPECT_EQ(soap_create_trunk(unknown), 0);

    // An update of a missing id is refused, not created under that id.
    form_session s = admin_session(domain);
    str_map update;
    update[str("name")] = str("Ghost");
    update[str("trunk")] = str("77");
    EXPECT_EQ(save_trunk_from_fields(s, update), 0);
    EXPECT_FALSE(row_exists(trunks, 77));
    // Fields not given clear their columns on an update.
    set_cell(trunks, t, "prefix", str("0"), true, false);
    str_map again;
    again[str("name")] = str("Soap trunk");
    again[str("trunk")] = str_from_int(t);
    EXPECT_EQ(save_trunk_from_fields(s, again), t);
    EXPECT_EQ(cell(trunks, t, "prefix"), "");

    // The plan's id is read before the deletion, to check afterwards that the plan outlives the
    // trunk.
    int plan = find_row(dial_plan, str("domain"), str_from_int(domain));
    form_session foreign = admin_session(other);
    EXPECT_FALSE(delete_trunk(foreign, t));
    EXPECT_TRUE(row_exists(trunks, t));
    str_map by_name;
    by_name[str("name")] = str("Soap trunk");
    by_name[str("domain")] = str("pbx.example.com");
    // This session is given a level but no domain; the trunk is found by the name and the domain
    // in the fields.
    form_session admin;
    admin.level = 0;
    EXPECT_TRUE(soap_delete_trunk(by_name, admin));
    EXPECT_FALSE(row_exists(trunks, t));
    // The dial plan entry that pointed to the trunk goes with it, so no entry is left with the id
    // of a deleted trunk.
    EXPECT_EQ(find_row(dial_plan_entry, str("trunk"), str_from_int(t)), 0);
    EXPECT_TRUE(row_exists(dial_plan, plan));
    EXPECT_EQ(text_of(store.posted.delete_trunks().back()), std::to_string(t));
}

TEST_F(Trunks, JsonListOfTrunksReadsBack) {
    // The quote and the backslash would end or distort the JSON string unless they are escaped,
    // which json_check then confirms.
    make_trunk(domain, "Quote \" and \\ back");
    // A trunk marked global is listed for other domains too, while a disabled one is left out even
    // in its own.
    int global = make_trunk(other, "Shared");
    set_cell(trunks, global, "global", str_true, true, false);
    int off = make_trunk(domain, "Off");
    set_cell(trunks, off, "dis", str_true, true, false);
    str out;
    trunks_json(domain, out);
    EXPECT_EQ(json_check({out}), "ok") << text_of(out);
    EXPECT_NE(text_of(out).find("\"Shared\""), std::string::npos);
    EXPECT_EQ(text_of(out).find("\"Off\""), std::string::npos);
}

}  // namespace accounts_trunks
}  // namespace
