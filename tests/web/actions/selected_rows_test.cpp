// Actions on ticked rows: only rows of the acting domain or account change,
// account settings go through the account model with their change-log
// lines, and the form post asks for the account right first.
#include "web/actions/selected_rows.h"

#include "accounts/account_hooks.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "web/actions/form_post.h"
#include "web/web_fixture.h"

namespace {
namespace web_actions_selected_rows {

using namespace web_test;

// Collects what the replaced account hooks were called with, in call order, as texts such as
// "erase 5" or "mwi 1". It sits at namespace scope so that the hook lambdas can reach it without a
// capture.
std::vector<std::string> erased;

// Calls the row actions with hand-built argument maps, and in the last test sends the same words
// through post_file, where the session level counts too. Accounts come from account(), which links
// a user, an alias and an extension row. Results are read back from the tables, from the change
// log through log_rows(), and from the hook calls kept in erased.
class selected_rows : public web_fixture {
  protected:
    void SetUp() override {
        web_fixture::SetUp();
        // The recordings and outbound numbers are read after start-up.
        register_large_tables();
        erased.clear();
        // With the hooks replaced, a deletion is seen as an entry in erased, and the order of
        // entries shows the order of calls.
        hooks.erase_message = [](int id) { erased.push_back("erase " + std::to_string(id)); };
        hooks.update_mwi_state = [](int a) { erased.push_back("mwi " + std::to_string(a)); };
        // Each domain gets an alias row with the same id that points back to it, so domain 2 is
        // present as the foreign domain in the tests.
        for (int d : {1, 2}) {
            set_cell(domains, d, "name", str_format("d%d.example.com", d), false, false);
            set_cell(domain_alias, d, "name", str_format("d%d.example.com", d), false, false);
            set_cell(domain_alias, d, "domain", str_from_int(d), false, false);
        }
    }
    void TearDown() override {
        for (table* t :
             {&trunks, &dial_plan_entry, &adrbook, &recs, &outbounds, &messages, &macs, &dial_plan})
            drop_all_rows(*t);
        // Pairs with the hooks set in SetUp, whose lambdas would otherwise go on writing to erased
        // in later tests.
        reset_account_hooks();
        web_fixture::TearDown();
    }
    // Row ids follow from the account id: account 1 uses extension row 101 and alias row 201. The
    // extension row with a MAC is written for the other types too. Keep ids to one digit, since
    // the MAC is a fixed prefix plus the id and reaches 12 characters only that way.
    static void account(int id, int domain, const char* name, const char* type = "extensions") {
        set_cell(users, id, "domain", str_from_int(domain), false, false);
        set_cell(users, id, "type", str(type), false, false);
        set_cell(users, id, "id", str_from_int(id + 100), false, false);
        set_cell(users, id, "alias", str_from_int(id + 200), false, false);
        set_cell(user_alias, id + 200, "user", str_from_int(id), false, false);
        set_cell(user_alias, id + 200, "domain", str_from_int(domain), false, false);
        set_cell(user_alias, id + 200, "name", str(name), false, false);
        set_cell(extensions, id + 100, "mac", str_format("00041300000%d", id), false, false);
    }
    // Builds the argument map; when a name is given twice the last value wins, because entries are
    // assigned and not inserted.
    static str_map args(std::initializer_list<std::pair<const char*, const char*>> list) {
        str_map m;
        for (auto& a : list)
            m[str(a.first)] = str(a.second);
        return m;
    }
    // Counts lines that match both the account and the exact text, so a line logged for another
    // account does not slip in.
    static int log_rows(int account, const char* text) {
        return count(extlog, str("u"), str_from_int(account), str("m"), str(text));
    }
};

TEST_F(selected_rows, row_ids_from_argument_names) {
    // The number is read after the first underscore or run of underscores: "x__12" gives 12, but
    // "a_b_9" gives 0 because a letter follows. A leading blank is skipped, trailing letters are
    // dropped, and a name without a number yields 0.
    struct {
        const char* name;
        int id;
    } cases[] = {{"dp_7", 7},  {"x__12", 12}, {"any_7z", 7}, {"delete_dialplan", 0},
                 {"plain", 0}, {"a_", 0},     {"a_b_9", 0},  {"a_ 5", 5}};
    for (auto& k : cases)
        EXPECT_EQ(selected_row_id(str(k.name)), k.id) << k.name;
}

TEST_F(selected_rows, trunks_of_other_domains_are_left_alone) {
    for (int t : {1, 2, 3})
        set_cell(trunks, t, "domain", str(t == 2 ? "2" : "1"), false, false);
    set_cell(dial_plan_entry, 1, "trunk", str("1"), false, false);
    set_cell(dial_plan_entry, 2, "trunk", str("2"), false, false);
    // The double blank makes an empty word in the list, which must not stop trunk 3 from being
    // reached. Trunk 2 is the one in domain 2.
    disable_selected_trunks(1, args({{"trunk", "1  2 3"}}));
    EXPECT_EQ(text_of(get(trunks, 1, "dis")), "true");
    EXPECT_EQ(text_of(get(trunks, 2, "dis")), "");
    EXPECT_EQ(text_of(get(trunks, 3, "dis")), "true");
    // Trunk 99 does not exist and x is no number; both are passed over. Deleting trunk 1 takes
    // dial plan entry 1 with it, because that entry refers to the trunk.
    delete_selected_trunks(1, args({{"trunk", "2 1 99 x"}}));
    EXPECT_FALSE(row_exists(trunks, 1));
    EXPECT_TRUE(row_exists(trunks, 2));
    EXPECT_FALSE(row_exists(dial_plan_entry, 1));
    EXPECT_TRUE(row_exists(dial_plan_entry, 2));
}

TEST_F(selected_rows, address_book_rows_by_list_or_by_names) {
    for (int r : {1, 2, 3, 4})
        set_cell(adrbook, r, "domain", str(r == 2 ? "2" : "1"), false, false);
    // Here the rows come as one list in the adrbook argument, while the deletion below finds them
    // in argument names such as sel_3.
    set_selected_adrbook_type(args({{"adrbook", "1 2"}}), str("1"), str("black"));
    EXPECT_EQ(text_of(get(adrbook, 1, "type")), "black");
    EXPECT_EQ(text_of(get(adrbook, 2, "type")), "");
    // delete_address also has an underscore but no number after it, so it selects nothing. Row 3
    // goes, row 2 is ticked but in domain 2, and row 4 is in the domain but not ticked.
    delete_selected_adrbook(args({{"sel_3", "on"}, {"sel_2", "on"}, {"delete_address", "1"}}),
                            str("1"));
    EXPECT_FALSE(row_exists(adrbook, 3));
    EXPECT_TRUE(row_exists(adrbook, 2));
    EXPECT_TRUE(row_exists(adrbook, 4));
}

TEST_F(selected_rows, account_settings_with_their_change_log) {
    account(1, 1, "40");
    account(2, 1, "41", "hunts");
    account(3, 2, "42");
    http_session session;
    session.session_variables[str("ipadr")] = str("192.0.2.9");
    // The list mixes a valid name given twice, a hunt group, an account of domain 2 and an unknown
    // name; none of these may end the loop early.
    remove_selected_mac(1, session, args({{"accounts", "40 41 42 40 nobody"}}));
    EXPECT_EQ(text_of(get(extensions, 101, "mac")), "");
    EXPECT_EQ(log_rows(1, "Remove MAC"), 2) << "a name listed twice is handled twice";
    EXPECT_EQ(log_rows(2, "Remove MAC"), 0) << "a hunt group has no MAC";
    EXPECT_EQ(text_of(get(extensions, 103, "mac")), "000413000003") << "another domain's account";

    set("pnp_duration", "0");
    account(4, 1, "43");
    // Account 4 starts with an empty MAC, and account 1 had its MAC removed above, so opening for
    // plug and play is tried on both ways of having none.
    set_cell(extensions, 104, "mac", str(""), false, false);
    http_connection& c = connect_client();
    // account_action takes a connection and not a session, so the session has to be in the map
    // under the id that the connection carries.
    session_map[str("pnp")] = session;
    c.session_id = str("pnp");
    c.request_arguments = args({{"accounts", "40 43"}});
    account_action(c, 1, str("open_pnp"));
    EXPECT_EQ(text_of(get(extensions, 104, "mac")), "*");
    EXPECT_EQ(text_of(get(extensions, 101, "mac")), "*");
    // The opening mark is filled in even with pnp_duration at 0.
    EXPECT_FALSE(str_is_empty(get(extensions, 104, "pnp_open")));
    EXPECT_EQ(log_rows(4, "Open for plug and play"), 1);
    account_action(c, 1, str("no_such_word"));

    disable_selected_accounts(1, args({{"accounts", "43"}}));
    c.request_arguments = args({{"accounts", "43"}});
    account_action(c, 1, str("reset_dnd"));
    EXPECT_EQ(log_rows(4, "Reset DND"), 0) << "a disabled account is not found";
    // Enabling has to find the account by name although reset_dnd just could not; otherwise a
    // disabled account could never be brought back this way.
    enable_selected_accounts(1, args({{"accounts", "43"}}));
    account_action(c, 1, str("reset_dnd"));
    EXPECT_EQ(log_rows(4, "Reset DND"), 1);
    EXPECT_EQ(text_of(get(extensions, 104, "dnd")), "false");
}

TEST_F(selected_rows, messages_recordings_and_outbounds_of_the_account) {
    account(1, 1, "40");
    account(2, 1, "41");
    account(3, 1, "ivr", "ivrnodes");
    set_cell(messages, 5, "user", str("1"), false, false);
    set_cell(messages, 6, "user", str("2"), false, false);
    // Message 6 belongs to account 2 and is passed over. The message state of account 1 is updated
    // after the erasure, not before it.
    delete_selected_messages(args({{"delete", "5 6"}}), str("1"), 1);
    EXPECT_EQ(erased, (std::vector<std::string>{"erase 5", "mwi 1"}));
    erased.clear();
    // Even with nothing selected the state update is called once.
    delete_selected_messages(args({}), str("1"), 2);
    EXPECT_EQ(erased, (std::vector<std::string>{"mwi 2"}));

    std::string file = dir.path + "/rec.wav";
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the deletion looks for it.
    std::ofstream(file) << "x";
    // For account 1 in domain 1, row 1 passes with the account in e alone, though a holds 9. Row 2
    // names the account nowhere, and row 3 names it twice but has 2 in d. Row 4 is left for the
    // IVR node.
    struct {
        int row;
        const char* d;
        const char* e;
        const char* a;
    } rows[] = {{1, "1", "1", "9"}, {2, "1", "9", "9"}, {3, "2", "1", "1"}, {4, "1", "8", "8"}};
    for (auto& r : rows) {
        set_cell(recs, r.row, "d", str(r.d), false, false);
        set_cell(recs, r.row, "e", str(r.e), false, false);
        set_cell(recs, r.row, "a", str(r.a), false, false);
    }
    // Only row 1 points to a real file, to show that the deletion removes the file together with
    // the row.
    set_cell(recs, 1, "f", str(file.c_str()), false, false);
    delete_selected_recordings(args({{"playfile", "1 2 3"}}), str("1"), 1, false);
    EXPECT_FALSE(row_exists(recs, 1));
    EXPECT_FALSE(std::ifstream(file).good());
    EXPECT_TRUE(row_exists(recs, 2)) << "no permission on account 9";
    EXPECT_TRUE(row_exists(recs, 3)) << "another domain";
    delete_selected_recordings(args({{"playfile", "2 4"}}), str("1"), 3, false);
    EXPECT_TRUE(row_exists(recs, 2)) << "an IVR node is no extension";
    // The same selection as before, now with the last argument true: rows 2 and 4 go although they
    // name accounts 9 and 8 and not account 3.
    delete_selected_recordings(args({{"playfile", "2 4"}}), str("1"), 3, true);
    EXPECT_FALSE(row_exists(recs, 2));
    EXPECT_FALSE(row_exists(recs, 4));

    set_cell(outbounds, 1, "user", str("1"), false, false);
    set_cell(outbounds, 1, "status", str("done"), false, false);
    set_cell(outbounds, 2, "user", str("2"), false, false);
    reset_selected_outbounds(args({{"ob_1", "on"}, {"ob_2", "on"}}), str("1"), 1);
    EXPECT_EQ(text_of(get(outbounds, 1, "status")), "");
    // Emptying the log here makes sure that the error line found below comes from the call with
    // account 0.
    restart_log_capture();
    delete_selected_outbounds(args({{"ob_1", "on"}, {"ob_2", "on"}}), str("1"), 0);
    EXPECT_TRUE(row_exists(outbounds, 1));
    auto lines = captured_log_lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "Error: Trying to delete outbound, User not found"),
        lines.end());
    // The same arguments that failed without an account now delete row 1, while row 2 stays with
    // account 2.
    delete_selected_outbounds(args({{"ob_1", "on"}, {"ob_2", "on"}}), str("1"), 1);
    EXPECT_FALSE(row_exists(outbounds, 1));
    EXPECT_TRUE(row_exists(outbounds, 2));
}

// Through the form post: the account right comes first, for every word
// that reaches other accounts.
TEST_F(selected_rows, form_words_need_the_account_right) {
    account(1, 1, "40");
    set_cell(adrbook, 1, "domain", str("1"), false, false);
    // A change needs both the domain level and ac_dom_admin set to true. The first two cases have
    // the setting but not the level, the third has the level but not the setting.
    struct {
        int level;
        const char* word;
        const char* setting;
        bool changes;
    } cases[] = {
        {level_user, "remove_mac", "true", false},
        {level_user, "delete_address", "true", false},
        {level_domain, "remove_mac", "false", false},
        {level_domain, "remove_mac", "true", true},
        {level_domain, "delete_address", "true", true},
    };
    int n = 0;
    for (auto& k : cases) {
        // Both rows are written again in each round, so that a change made by one case cannot be
        // taken for the result of the next.
        set_cell(extensions, 101, "mac", str("000413000001"), false, false);
        set_cell(adrbook, 1, "domain", str("1"), false, false);
        set("ac_dom_admin", k.setting);
        http_connection& c = connect_client();
        http_session session;
        session.session_level = k.level;
        session.session_variables[str("domain")] = str("1");
        // A key of its own per case, s0 to s4, keeps the level of one session out of the next.
        std::string key = "s" + std::to_string(n++);
        session_map[str(key.c_str())] = session;
        c.session_id = str(key.c_str());
        c.domain_id = 1;
        c.http_version = str("HTTP/1.1");
        // The arguments for both words are sent every time; the word alone decides whether the
        // account list or the address book list is used.
        c.request_arguments = args({{k.word, "1"}, {"accounts", "40"}, {"adrbook", "1"}});
        post_file(c, str("reg_index.htm"));
        // Looks only at the table the word acts on: an emptied MAC cell for remove_mac, a missing
        // row for delete_address.
        bool changed = str_equals_cstr(k.word, "remove_mac")
                           ? str_is_empty(get(extensions, 101, "mac"))
                           : !row_exists(adrbook, 1);
        EXPECT_EQ(changed, k.changes) << key << " " << k.word;
    }
}

}  // namespace web_actions_selected_rows
}  // namespace
