// The REST list actions: one action per request, personal entries of the
// account named in the path.
#include "web/actions/simple_saves.h"

#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "web/web_fixture.h"

namespace {
namespace web_actions_simple_saves {

using namespace web_test;

// Hands argument lists to save_form_data the way a REST request would, from a session with domain
// level. That session carries no account id; the account comes in separately as the last argument
// of save(), and personal entries are judged by it.
class simple_saves : public web_fixture {
  protected:
    void SetUp() override {
        web_fixture::SetUp();
        register_large_tables();
        set_cell(domains, 1, "name", str("d1.example.com"), false, false);
    }
    void TearDown() override {
        drop_all_rows(adrbook);
        web_fixture::TearDown();
    }
    // The session is stored under the same key each time and replaces the one before, so no
    // variable set by an earlier save is left over.
    void save(std::initializer_list<std::pair<const char*, const char*>> list,
              const char* account) {
        http_connection& c = connect_client();
        http_session session;
        session.session_level = level_domain;
        session.session_variables[str("domain")] = str("1");
        session_map[str("rest")] = session;
        c.session_id = str("rest");
        c.domain_id = 1;
        str_map args;
        for (auto& a : list)
            args[str(a.first)] = str(a.second);
        save_form_data(c, args, str("1"), str(account));
    }
};

TEST_F(simple_saves, one_action_and_personal_entries_of_the_named_account) {
    // Entry 1 is a personal entry of account 5, which the later saves address once as account 6
    // and once as its owner.
    set_cell(adrbook, 1, "domain", str("1"), false, false);
    set_cell(adrbook, 1, "number", str("201"), false, false);
    set_cell(adrbook, 1, "user", str("5"), false, false);
    // An empty adrbook argument names no row, so a second entry is made even though the account
    // already has one with number 201.
    save({{"addadrbook", "1"}, {"adrbook", ""}, {"number", "201"}, {"first", "Ann"}}, "5");
    EXPECT_EQ(count(adrbook, str("number"), str("201")), 2) << "a new entry, same number";
    // Entry 1 is named outright, but the path says account 6, so the number must not become 999.
    save({{"addadrbook", "1"}, {"adrbook", "1"}, {"number", "999"}}, "6");
    EXPECT_EQ(text_of(get(adrbook, 1, "number")), "201") << "another account's entry";
    // savebutton and button come along with the action word and must not keep the deletion from
    // being carried out.
    save({{"delete_address", "1"}, {"adrbook", "1"}, {"savebutton", "1"}, {"button", "7"}}, "5");
    EXPECT_FALSE(row_exists(adrbook, 1));
    restart_log_capture();
    // Account 0 means none. The whole log is compared, so the refusal has to be the single line
    // written.
    save({{"setloc", "1"}, {"location", "3"}}, "0");
    EXPECT_EQ(captured_log_lines(),
              (std::vector<std::string>{"locations: A user id must be set in the session"}));
}

}  // namespace web_actions_simple_saves
}  // namespace
