// The websocket commands' access rules and refusals: who may answer, hold or
// clear which call, ids that are not strings, destinations that would forge
// SIP text, unknown actions; a call logged in the user's CRM.
#include "web/actions/websocket_commands.h"

#include <gtest/gtest.h>

#include "accounts/account_names.h"
#include "calls/call_segments.h"

#include "support/log_capture.h"
#include "tests/link/posted_messages.h"
#include "tests/web/web_fixture.h"
#include "web/actions/websocket.h"

namespace {
namespace web_actions_websocket_commands {

using web_test::web_fixture;

// Commands are run without frames or a socket: client() makes a connection with a session, call()
// makes the rows the command refers to, and command() passes the JSON text to the interpreter. The
// outcome is read from the posted messages, the captured log or the CRM hook.
class websocket_commands : public web_fixture {
  protected:
    void SetUp() override {
        web_fixture::SetUp();
        // Comes after the base set-up, so that the log lines a test looks at start with its own.
        restart_log_capture();
    }
    void TearDown() override {
        // Takes away the rows made by call(), so that a later test does not find calls or legs of
        // this one.
        drop_all_rows(cobjs);
        drop_all_rows(legs);
        web_fixture::TearDown();
    }
    // A websocket connection of a session at the level, in the domain, of
    // the account.
    http_connection& client(int level, int domain, int account) {
        http_connection& c = connect_client();
        c.connection_mode = mode_websocket;
        websocket_connections.insert(c.connection_number);
        // The id is built from the three numbers, so two clients with the same level, domain and
        // account share one session.
        str id = str_format("s%d%d%d", level, domain, account);
        session_map[id].session_level = level;
        c.session_id = id;
        c.domain_id = domain;
        c.account_id = account;
        return c;
    }
    // A call object of the domain with a primary leg and a second one, of
    // the accounts given.
    int call(int domain, int first_account, int second_account) {
        // The row number returned is the id that the commands name. The link runs both ways: each
        // leg holds the call in "ref", and the call holds its first leg in "leg".
        int32_t call = new_row(cobjs, false);
        set_cell(cobjs, call, "domain", str_from_int(domain), false, false);
        int32_t legs_made[2];
        int accounts[2] = {first_account, second_account};
        for (int i = 0; i < 2; i++) {
            int32_t leg = new_row(legs, false);
            legs_made[i] = leg;
            set_cell(legs, leg, "ref", str_from_int(call), false, false);
            // "ext" holds the account number and is what makes an account a party: call(1, 11, 12)
            // has accounts 11 and 12 as parties, and 13 is a stranger in the same domain.
            set_cell(legs, leg, "ext", str_from_int(accounts[i]), false, false);
            // Dialog and call ids take the leg's row number, so legs that exist together differ in
            // them.
            set_cell(legs, leg, "id", str_format("dlg%d", int(leg)), false, false);
            set_cell(legs, leg, "cid", str_format("cid%d", int(leg)), false, false);
            set_cell(legs, leg, "state", str("ringing"), false, false);
        }
        // Written after the loop, since the first leg's row number is not known before.
        set_cell(cobjs, call, "leg", str_from_int(legs_made[0]), false, false);
        return call;
    }
    static void command(http_connection& c, const std::string& text) {
        process_websocket_command(c, str(text.c_str()));
    }
    posted_messages posted;
};

// One call in domain 1 and one in domain 2 are tried by administrators, a party and a stranger.
// The id as a number fails for the same administrator who succeeds with it as a string, so the
// type of the id alone decides that case.
TEST_F(websocket_commands, accept_call_follows_the_call_access_rule) {
    int own = call(1, 11, 12);
    int other = call(2, 21, 22);
    struct {
        const char* name;
        int level, domain, account;
        std::string text;
        bool talks;
    } cases[] = {
        {"administrator of another domain", level_domain, 1, 0,
         "{\"action\":\"accept-call\",\"id\":\"" + std::to_string(other) + "\"}", false},
        {"administrator of the domain", level_domain, 1, 0,
         "{\"action\":\"accept-call\",\"id\":\"" + std::to_string(own) + "\"}", true},
        {"id as a JSON number", level_domain, 1, 0,
         "{\"action\":\"accept-call\",\"id\":" + std::to_string(own) + "}", false},
        {"system administrator", level_admin, 0, 0,
         "{\"action\":\"accept-call\",\"id\":\"" + std::to_string(other) + "\"}", true},
        {"user not in the call", level_user, 1, 13,
         "{\"action\":\"accept-call\",\"id\":\"" + std::to_string(own) + "\"}", false},
        {"party to the call", level_user, 1, 11,
         "{\"action\":\"accept-call\",\"id\":\"" + std::to_string(own) + "\"}", true},
    };
    for (auto& k : cases) {
        // Cleared for each case, so that the count belongs to this command alone. One talk message
        // is expected although the call has two legs.
        posted.clear();
        command(client(k.level, k.domain, k.account), k.text);
        auto talks = posted_messages::of("SendNotifyTalk");
        EXPECT_EQ(talks.size(), k.talks ? 1u : 0u) << k.name;
    }
}

TEST_F(websocket_commands, party_commands_need_a_leg_of_the_account) {
    int own = call(1, 11, 12);
    std::string id = std::to_string(own);
    // Same domain as the call, so the missing leg is the ground for refusal, not the domain.
    http_connection& stranger = client(level_user, 1, 13);
    http_connection& party = client(level_user, 1, 11);
    command(stranger, "{\"action\":\"hold-call\",\"id\":\"" + id + "\"}");
    command(party, "{\"action\":\"hold-call\",\"id\":" + id + "}");
    command(stranger, "{\"action\":\"rec-call\",\"id\":\"" + id + "\",\"startstop\":\"on\"}");
    // Party and id are right here; the capitals in "ON" are what keeps the command from posting
    // anything.
    command(party, "{\"action\":\"rec-call\",\"id\":\"" + id + "\",\"startstop\":\"ON\"}");
    EXPECT_TRUE(posted_messages::bodies().empty());
    // The counterpart of the refusals above: the same party and call with the id as a string do
    // post, so the call itself can be held.
    command(party, "{\"action\":\"hold-call\",\"id\":\"" + id + "\"}");
    EXPECT_EQ(posted_messages::of("SendNotifyTalk").size(), 1u);
}

// Filled by record_crm_report, which has no other place to keep its results; the test clears it
// before use.
std::vector<std::string> crm_reports;

// Joins the arguments with blanks into one line for comparison. The brackets make an empty cmc
// visible as "[]", and an empty talk time leaves two blanks in a row.
void record_crm_report(const str& key, const str& domain, const str& account, const str& user,
                       const str& password, const str& address, const str& party,
                       const str& description, const str& direction, const str& talk,
                       const str& cmc, bool final) {
    crm_reports.push_back(text_of(key) + " " + text_of(domain) + " " +
                          text_of(account) + " " + text_of(user) + " " +
                          text_of(password) + " " + text_of(address) + " " +
                          text_of(party) + " " + text_of(description) + " " +
                          text_of(direction) + " " + text_of(talk) + " [" +
                          text_of(cmc) + "] " + (final ? "final" : "running"));
}

// add-to-crm hands the user's subject and description, the direction seen
// from the account and the talk time to the account's CRM connector; only
// for a party of the call, with the id as a string.
TEST_F(websocket_commands, add_to_crm_logs_the_call_of_a_party) {
    web_test::add_accounts();
    // Extension row 5 is the one behind account 10: the reports expected for that account carry
    // these three values.
    set_cell(extensions, 5, "crm_username", str("agent"), false, false);
    set_cell(extensions, 5, "crm_password", str("secret"), false, false);
    set_cell(extensions, 5, "crm_address", str("crm.example.net"), false, false);
    // The whole hook table is copied and put back before the final comparison, otherwise later
    // tests in the process would still call the recorder.
    call_segment_hook_table kept = call_segment_hooks;
    call_segment_hooks.crm_call_report = record_crm_report;
    crm_reports.clear();
    int outgoing = call(1, 10, 12), incoming = call(1, 12, 10);
    // The caller decides the direction: the account's own address makes the call Outbound, and the
    // address of 12 makes the other one Inbound.
    set_cell(cobjs, outgoing, "from", get_account_name_addr(10, str_empty), false, false);
    // Shows up as the talk time in the report. The incoming call gets no "dt", so its talk time is
    // empty.
    set_cell(cobjs, outgoing, "dt", str("61000"), false, false);
    set_cell(cobjs, incoming, "from", str("<sip:12@pbx.example.com>"), false, false);
    http_connection& user = client(level_user, 1, 10);
    http_connection& stranger = client(level_user, 1, 13);
    // The id goes into the JSON as given, so the caller chooses between a string, with quotes, and
    // a number, without.
    auto add = [&](http_connection& c, const std::string& id) {
        command(c, "{\"action\":\"add-to-crm\",\"id\":" + id +
                       ",\"sub\":\"Quote\",\"des\":\"Asked for a quote\"}");
    };
    // Two refusals for different reasons: a correct id from an account that has no leg, then a
    // party whose id is a number.
    add(stranger, "\"" + std::to_string(outgoing) + "\"");
    add(user, std::to_string(outgoing));
    EXPECT_TRUE(crm_reports.empty());
    add(user, "\"" + std::to_string(outgoing) + "\"");
    add(user, "\"" + std::to_string(incoming) + "\"");
    call_segment_hooks = kept;
    EXPECT_EQ(crm_reports,
              (std::vector<std::string>{
                  "1:10 1 10 agent secret crm.example.net Quote Asked for a quote Outbound 61000 [] "
                  "running",
                  "1:10 1 10 agent secret crm.example.net Quote Asked for a quote Inbound  [] "
                  "running"}));
}

TEST_F(websocket_commands, destinations_that_would_forge_sip_text_are_refused) {
    int own = call(1, 11, 12);
    http_connection& party = client(level_user, 1, 11);
    // Counts lines that begin with the refusal text. The capture is restarted before each command,
    // so the expected count is 1 and not a running total.
    auto refused = [] {
        int n = 0;
        for (auto& l : captured_log_lines())
            if (l.find("Websocket: Refused destination from ") == 0) n++;
        return n;
    };
    // The JSON parser turns the escapes into a real line break and a real quote before the check
    // sees them. The other two would close the address bracket and add a parameter, or put a blank
    // into the address.
    for (const char* to : {"12\\r\\nX-Forged: 1", "12>;x", "a b", "\\\"12"}) {
        restart_log_capture();
        command(party, std::string("{\"action\":\"make-call\",\"to\":\"") + to + "\"}");
        EXPECT_EQ(refused(), 1) << to;
        restart_log_capture();
        // The sender is a party of the call, so the refusal can come from the destination alone.
        command(party, "{\"action\":\"blind-transfer\",\"id\":\"" + std::to_string(own) +
                           "\",\"to\":\"" + to + "\"}");
        EXPECT_EQ(refused(), 1) << to;
    }
    // Looked at once after the loop: none of the eight commands may have posted a message.
    EXPECT_TRUE(posted_messages::bodies().empty());
}

TEST_F(websocket_commands, unknown_actions_and_texts_that_do_not_parse_are_logged) {
    http_connection& c = client(level_user, 1, 11);
    command(c, "{\"action\":\"x\"}");
    // Text that does not parse ends up as an action with an empty name, which is the log line with
    // nothing after "action " looked for below.
    command(c, "not json");
    // The null pre-check: a second and last member null, written without
    // blanks, is ignored without a trace; with a blank it is not.
    command(c, "{\"action\":\"y\",\"id\":null}");
    command(c, "{\"action\":\"z\",\"id\": null}");
    auto lines = captured_log_lines();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "Received unknown action y"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Received unknown action z"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Received unknown action x"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Received unknown action "), lines.end());
    // get-users without an account or an administrator's level sends
    // nothing and watches nothing.
    http_connection& nobody = client(level_login, 0, 0);
    command(nobody, "{\"action\":\"get-users\"}");
    EXPECT_TRUE(str_is_empty(nobody.watch));
    EXPECT_EQ(received(nobody, 20), "");
}

}  // namespace web_actions_websocket_commands
}  // namespace
