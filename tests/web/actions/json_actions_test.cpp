// JSON requests: who sees which call records, recordings and trunk lists,
// paging, and no registration password in any answer.
#include "web/actions/json_actions.h"

#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "web/web_fixture.h"

namespace {
namespace web_actions_json_actions {

using namespace web_test;

// SetUp fills two domains with accounts, call records and trunks, and ask_json then puts one
// question as a given level and account in domain 1. The rows of domain 2 are there to be left
// out, so an answer that mentions them shows a missing domain check.
class json_actions : public web_fixture {
  protected:
    void SetUp() override {
        web_fixture::SetUp();
        register_large_tables();
        // The alias row has the same number as its domain, and both carry the same name, so
        // d1.example.com in a call record leads to domain 1.
        for (int d : {1, 2}) {
            set_cell(domains, d, "name", str_format("d%d.example.com", d), false, false);
            set_cell(domain_alias, d, "name", str_format("d%d.example.com", d), false, false);
            set_cell(domain_alias, d, "domain", str_from_int(d), false, false);
        }
        // Account 1 gets the name "41" in row 201, account 2 the name "42" in row 202. The user
        // row points to the name and the name back to the user, and both directions are filled to
        // agree.
        for (int id : {1, 2}) {
            set_cell(users, id, "domain", str("1"), false, false);
            set_cell(users, id, "type", str("extensions"), false, false);
            set_cell(users, id, "alias", str_from_int(id + 200), false, false);
            set_cell(user_alias, id + 200, "user", str_from_int(id), false, false);
            set_cell(user_alias, id + 200, "domain", str("1"), false, false);
            set_cell(user_alias, id + 200, "name", str_format("4%d", id), false, false);
        }
        // Call records, oldest first: 41 to 42, 42 to 43, 43 to 44, one in domain 2.
        const char* calls[][4] = {{"1", "a", "sip:41@d1.example.com", "sip:42@d1.example.com"},
                                  {"1", "b", "sip:42@d1.example.com", "sip:43@d1.example.com"},
                                  {"1", "c", "sip:43@d1.example.com", "sip:44@d1.example.com"},
                                  {"2", "d", "sip:41@d2.example.com", "sip:42@d2.example.com"}};
        // Rows are numbered from 1 in the order of the list, which makes the list order the age of
        // the calls.
        int row = 1;
        for (auto& k : calls) {
            set_cell(cdr, row, "d", str(k[0]), false, false);
            set_cell(cdr, row, "i", str(k[1]), false, false);
            set_cell(cdr, row, "f", str(k[2]), false, false);
            set_cell(cdr, row, "t", str(k[3]), false, false);
            set_cell(cdr, row, "t1", str("5"), false, false);
            row++;
        }
        set_cell(trunks, 1, "domain", str("1"), false, false);
        set_cell(trunks, 1, "name", str("carrier"), false, false);
        // The password is stored so that its absence from the answers means something.
        set_cell(trunks, 1, "reg_pass", str("TrunkSecret"), false, false);
        set_cell(trunks, 2, "domain", str("2"), false, false);
        // A trunk of the other domain: an administrator must see it, and a domain administrator
        // must not.
        set_cell(trunks, 2, "name", str("theirs"), false, false);
    }
    // These tables are global, so their rows are dropped before the base class cleans up.
    void TearDown() override {
        for (table* t : {&cdr, &cdre, &cdrt, &trunks, &mohs})
            drop_all_rows(*t);
        web_fixture::TearDown();
    }
    // The answer to the body from a session of that level in domain 1.
    std::string ask_json(int level, int account, const std::string& body, int* status = nullptr) {
        // A new connection and a new session per question, so nothing stored by one answer can
        // colour the next.
        http_connection& c = connect_client();
        http_session session;
        session.session_level = level;
        session.session_variables[str("domain")] = str("1");
        // Account 0 stands for a session that belongs to no account; the variable "id" then stays
        // unset.
        if (account) session.session_variables[str("id")] = str_from_int(account);
        str key = str_format("s%d", ++n);
        session_map[key] = session;
        c.session_id = key;
        c.domain_id = 1;
        c.account_id = account;
        // The status starts at 200 with "Ok", so a caller that reads 200 knows that the action did
        // not change it.
        int st = 200;
        str reason("Ok"), answer;
        json_action_request(c, str(body.c_str()), st, reason, answer);
        if (status) *status = st;
        return text_of(answer);
    }
    // Numbers the session keys "s1", "s2" and so on. GoogleTest makes a new fixture object for
    // each test, so the count starts again there.
    int n = 0;
};

TEST_F(json_actions, call_records_by_who_asks) {
    const std::string count = R"({"action":"count-cdr-summary","domain":true})";
    // An administrator need not name a domain and counts the calls of both, 3 + 1 = 4.
    EXPECT_EQ(ask_json(level_administrator, 0, R"({"action":"count-cdr-summary","length":100})"),
              "4");
    EXPECT_EQ(ask_json(level_domain, 0, R"({"action":"count-cdr-summary","length":100})"), "")
        << "a domain administrator names the domain";
    // The same question with "domain" set gives 3, the calls a, b and c; d belongs to domain 2.
    EXPECT_EQ(
        ask_json(level_domain, 0, R"({"action":"count-cdr-summary","domain":true,"length":100})"),
        "3");
    // A user counts only the calls the user took part in, asked for or not.
    EXPECT_EQ(
        ask_json(level_user, 1, R"({"action":"count-cdr-summary","domain":true,"length":100})"),
        "1");
    // Account 2 is "42", which takes part in calls a and b, hence 2. Account 1 above is "41" and
    // gets 1, for call a; the 41 in call d is another domain's.
    EXPECT_EQ(ask_json(level_user, 2,
                       R"({"action":"count-cdr-summary","domain":true,"user":true,"length":100})"),
              "2");
    // As for a domain administrator, leaving out the domain gives an empty answer and not "0".
    EXPECT_EQ(ask_json(level_user, 2, R"({"action":"count-cdr-summary","length":100})"), "");
    EXPECT_EQ(ask_json(level_domain, 0, count), "1") << "length 0 stops at the first match";
    // Of the three matches, start 1 skips one and length 1 takes one. That is b, the middle call,
    // whichever end the list is read from; c must be missing because the page is already full.
    std::string page = ask_json(
        level_domain, 0, R"({"action":"load-cdr-summary","domain":true,"start":1,"length":1})");
    EXPECT_NE(page.find("\"call_id\":\"b\""), std::string::npos) << page;
    EXPECT_EQ(page.find("\"call_id\":\"c\""), std::string::npos) << page;
}

TEST_F(json_actions, trunk_lists_for_administrators_without_passwords) {
    std::string trunks_answer = ask_json(level_domain, 0, R"({"action":"load-trunks"})");
    // The search for "carrier" proves that the list is not empty, without which the two absence
    // checks below would pass for nothing.
    EXPECT_NE(trunks_answer.find("\"name\":\"carrier\""), std::string::npos);
    EXPECT_EQ(trunks_answer.find("theirs"), std::string::npos);
    EXPECT_EQ(trunks_answer.find("TrunkSecret"), std::string::npos);
    // A user gets an empty answer for both list actions, even for the trunks of the user's own
    // domain.
    EXPECT_EQ(ask_json(level_user, 1, R"({"action":"load-trunks"})"), "");
    EXPECT_EQ(ask_json(level_user, 1, R"({"action":"list-trunks"})"), "");
    // Compared in full: the loopback entry comes first under "lo", then the trunks of both domains
    // by row number, with their names and no other field.
    EXPECT_EQ(ask_json(level_administrator, 0, R"({"action":"list-trunks"})"),
              "{\"lo\":{\"name\":\"Loopback\"},\"1\":{\"name\":\"carrier\"},\"2\":{\"name\":"
              "\"theirs\"}}");
    // The list of domains is refused to a domain administrator by an empty answer.
    EXPECT_EQ(ask_json(level_domain, 0, R"({"action":"load-domains"})"), "");
}

TEST_F(json_actions, refusals_and_unknown_actions) {
    int status = 0;
    // A known action without the right gives 403, whereas an action that cannot be found gives
    // 404.
    ask_json(level_user, 1, R"({"action":"dict-load","id":"x#y"})", &status);
    EXPECT_EQ(status, 403);
    ask_json(level_administrator, 0, R"({"action":"no-such"})", &status);
    EXPECT_EQ(status, 404);
    // Text that is not JSON, and an action given as the number 7 below, are answered like an
    // unknown action name.
    ask_json(level_administrator, 0, "not json", &status);
    EXPECT_EQ(status, 404);
    ask_json(level_administrator, 0, R"({"action":7})", &status);
    EXPECT_EQ(status, 404);
    // Account 1 asks for the recordings of extension 2 and gets an empty answer. For its own
    // extension the count is "0", so a refusal and an empty result can be told apart.
    EXPECT_EQ(ask_json(level_user, 1, R"({"action":"load-recordings","extension":2,"length":5})"),
              "");
    EXPECT_EQ(ask_json(level_user, 1, R"({"action":"count-recordings","extension":1})"), "0");
}

}  // namespace web_actions_json_actions
}  // namespace
