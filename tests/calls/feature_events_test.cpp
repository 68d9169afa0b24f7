// Feature events from phones (forwarding, do-not-disturb, agent state; one
// kind per body, values compared in lower case), the change log's origin,
// hot desking and the registrations table of the web pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_actions.h"
#include "base/time_text.h"
#include "calls/feature_events.h"
#include "calls/registrar_decisions.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_feature_events {

// The hook lambdas in the fixture capture nothing, so they record into this namespace-scope list.
// It outlives a single test, and the fixture therefore clears it before the hooks are installed.
std::vector<std::string> agent_calls;

// Members are initialised in declaration order before the constructor body runs: the store first,
// then the domain, then alice, who needs the domain's id. The body then empties the two tables and
// adds one registration for the phone that sends the events.
struct FeatureEvents : testing::Test {
    FeatureEvents() {
        drop_all_rows(registrations);
        drop_all_rows(extlog);
        agent_calls.clear();
        hooks.agent_login_all = [](int a) {
            agent_calls.push_back("in " + std::to_string(a));
            return true;
        };
        hooks.agent_logout_all = [](int a) {
            agent_calls.push_back("out " + std::to_string(a));
            return true;
        };
        // This row must be created after the tables are emptied, or it would be dropped with the
        // rest. It has no account yet, which RegistrationTable relies on for its empty first
        // result.
        registration = new_row(registrations, false);
        // The change log takes its origin from this address, so it is the text after the @ in the
        // expected log lines.
        set_cell(registrations, registration, "adr", str("udp:192.0.2.7:5060"), false, false);
    }
    // Registrations are emptied again here so that no row, with an account id of this store,
    // reaches a later test.
    ~FeatureEvents() { drop_all_rows(registrations); }

    std::string setting(const char* column) { return text_of(get_account_setting(alice, str(column))); }
    // The texts of the extension change log, oldest first.
    std::vector<std::string> log_texts() {
        std::vector<std::string> out;
        // Row id 0 ends the walk, so an empty log gives an empty vector.
        for (int32_t r = first(extlog); r; r = next_row(extlog, r))
            out.push_back(cell(extlog, r, "m") + " @" + cell(extlog, r, "a"));
        return out;
    }

    call_store store;
    int domain = make_domain("example.com");
    int alice = make_account(domain, "201", "extensions");
    int32_t registration = 0;
};

// Builds a body with a namespace prefix on its elements. The target goes in unescaped, so a caller
// must write & as &amp;amp; itself. The extra text lands after forwardDN and inside SetForwarding.
str forwarding(const char* type, const char* activate, const char* dn, const char* extra = "") {
    std::string t = std::string("<?xml version=\"1.0\"?><x:SetForwarding xmlns:x=\"urn:csta\">"
                       "<x:device>201</x:device><x:forwardingType>") +
           type + "</x:forwardingType><x:activateForward>" + activate +
           "</x:activateForward><x:forwardDN>" + dn + "</x:forwardDN>" + extra +
           "</x:SetForwarding>";
    return str(t.c_str());
}

// The steps share one account and one log, so settings carry over from step to step and the list
// at the end covers the whole sequence. Nine bodies leave seven lines: the unknown forwarding type
// and the unknown element write nothing.
TEST_F(FeatureEvents, ForwardingAndDoNotDisturb) {
    apply_phone_feature_event(alice, registration,
                              (forwarding("forwardImmediate", "TRUE", "300&amp;1")));
    EXPECT_EQ(setting("cfa"), "300&1");
    // "1" is accepted as well as "TRUE". Activation with an empty target clears the forward, and
    // the log says cleared instead of naming an empty number.
    apply_phone_feature_event(alice, registration, (forwarding("forwardImmediate", "1", "")));
    EXPECT_EQ(setting("cfa"), "");
    // The phone counts rings while the setting holds seconds, at five seconds a ring: ringCount 4
    // is stored as 20. The element has no prefix here although its neighbours do, so names must
    // match with or without one.
    apply_phone_feature_event(
        alice, registration,
        (forwarding("forwardNoAns", "true", "200", "<ringCount>4</ringCount>")));
    EXPECT_EQ(setting("cfn"), "200");
    EXPECT_EQ(setting("cfn_timeout"), "20");
    apply_phone_feature_event(alice, registration, (forwarding("forwardBusy", "true", "210")));
    EXPECT_EQ(setting("cfb"), "210");
    // A forwarding type that is not known changes nothing that is logged; the 9 appears nowhere in
    // the list below.
    apply_phone_feature_event(alice, registration, (forwarding("forwardOther", "true", "9")));
    // Forwarding wins over do-not-disturb in one body.
    apply_phone_feature_event(
        alice, registration,
        str("<SetDoNotDisturb><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>") +
            forwarding("forwardBusy", "false", ""));
    EXPECT_EQ(setting("cfb"), "");
    // The check is for "not true" because the do-not-disturb part of that body must be skipped,
    // which leaves the setting as it was before.
    EXPECT_NE(setting("dnd"), "true");
    apply_phone_feature_event(
        alice, registration,
        str("<SetDoNotDisturb><doNotDisturbOn>True</doNotDisturbOn></SetDoNotDisturb>"));
    EXPECT_EQ(setting("dnd"), "true");
    // A value other than true is stored as "false", but the log line keeps the word the phone
    // sent. The setting therefore reads false while the log reads "DND set to yes".
    apply_phone_feature_event(
        alice, registration,
        str("<SetDoNotDisturb><doNotDisturbOn>yes</doNotDisturbOn></SetDoNotDisturb>"));
    EXPECT_EQ(setting("dnd"), "false");
    apply_phone_feature_event(alice, registration, str("<Other/>not xml <"));
    EXPECT_EQ(log_texts(),
              (std::vector<std::string>{
                  "Call forward to 300&1 set from phone @udp:192.0.2.7:5060",
                  "Call forward cleared from phone @udp:192.0.2.7:5060",
                  "Call forward on no answer to 200 after 20 seconds set from phone @udp:192.0.2.7:5060",
                  "Call forward on busy to 210 set from phone @udp:192.0.2.7:5060",
                  "Call forward on busy cleared from phone @udp:192.0.2.7:5060",
                  "DND set to true set from phone @udp:192.0.2.7:5060",
                  "DND set to yes set from phone @udp:192.0.2.7:5060"}));
}

// Three states lead to two hook calls: loggedOn logs the account in, LoggedOff logs it out in
// spite of its capital L, and notReady calls neither hook. The hooks receive the account id, not
// the extension number.
TEST_F(FeatureEvents, AgentStateWritesNoLog) {
    for (const char* state : {"loggedOn", "notReady", "LoggedOff"})
        apply_phone_feature_event(
            alice, registration,
            str("<SetAgentState><requestedAgentState>") + str(state) +
                str("</requestedAgentState></SetAgentState>"));
    EXPECT_EQ(agent_calls, (std::vector<std::string>{"in " + std::to_string(alice),
                                                     "out " + std::to_string(alice)}));
    EXPECT_TRUE(log_texts().empty());
}

// Follows a body through the registrar instead of handing it to the event function directly. The
// first request names the account in its From and To; the update has just the call id, so "fe1"
// must match for the second body to reach alice.
TEST_F(FeatureEvents, SubscriptionBodyReachesTheAccount) {
    register_request_record r;
    r.from = str("<sip:201@example.com>");
    r.to = str("<sip:201@example.com>");
    r.call_id = str("fe1");
    r.expires = str("600");
    r.contact = str("<sip:201@192.0.2.7>");
    r.event = str("as-feature-event");
    r.body = str("<SetDoNotDisturb><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>");
    registration_request(r);
    EXPECT_EQ(setting("dnd"), "true");
    registration_request_update(
        str("fe1"), 2, str("600"),
        str("<SetDoNotDisturb><doNotDisturbOn>false</doNotDisturbOn></SetDoNotDisturb>"));
    EXPECT_EQ(setting("dnd"), "false");
}

// The cfr cell of an extension names the number it is redirected to. Resolving goes from alice to
// that account, and find_hot_desk_extension goes the other way, from the number back to alice.
TEST_F(FeatureEvents, HotDesking) {
    int bob = make_account(domain, "202", "extensions");
    int gone = make_account(domain, "203", "extensions");
    disable_account(gone);
    // With no target set, an account resolves to itself.
    EXPECT_EQ(resolve_hot_desk_account(alice), alice);
    set_cell(extensions, get_extension_id(alice), "cfr", str("202"), true, false);
    EXPECT_EQ(resolve_hot_desk_account(alice), bob);
    EXPECT_EQ(find_hot_desk_extension(domain, str("202")), alice);
    // The reverse search is bound to the domain: the same number under another domain id finds
    // nothing and gives 0.
    EXPECT_EQ(find_hot_desk_extension(domain + 1, str("202")), 0);
    // 203 exists but is disabled, and 299 below does not exist. Both fall back to alice herself
    // instead of returning 0.
    set_cell(extensions, get_extension_id(alice), "cfr", str("203"), true, false);
    EXPECT_EQ(resolve_hot_desk_account(alice), alice);
    set_cell(extensions, get_extension_id(alice), "cfr", str("299"), true, false);
    EXPECT_EQ(resolve_hot_desk_account(alice), alice);
}

TEST_F(FeatureEvents, RegistrationTable) {
    // No registration belongs to alice yet, so the result is empty text and not a table with a
    // bare header.
    EXPECT_EQ(text_of(registration_table_html(alice, str("reg.htm"), str("A"), str("B"), str("C"),
                                           str("D"), str("E"), str("F"))),
              "");
    // One reading of the clock serves both expiry times. The first row ends 60,000,000,000 ns
    // later, which is 60 seconds, and the table is expected to show 60 although slightly less is
    // left when it is rendered.
    time_ns now = time_ns_now();
    set_cell(registrations, registration, "fuser", str_from_int(alice), false, false);
    set_cell(registrations, registration, "tuser", str_from_int(alice), false, false);
    set_cell(registrations, registration, "user_agent", str("<Phone>"), false, false);
    set_cell(registrations, registration, "date", time_ns_to_hex(now + 60000000000ll), false, false);
    // This row still has 0.4 seconds to run, yet it is expected to be missing from the page and,
    // as checked further down, deleted from the table by the rendering itself.
    int32_t soon = new_row(registrations, false);
    set_cell(registrations, soon, "fuser", str_from_int(alice), false, false);
    set_cell(registrations, soon, "event", str("dialog"), false, false);
    set_cell(registrations, soon, "date", time_ns_to_hex(now + 400000000), false, false);
    // A row without a date has no expiry: it stays in the list and its seconds cell is empty.
    int32_t lasting = new_row(registrations, false);
    set_cell(registrations, lasting, "fuser", str_from_int(alice), false, false);
    set_cell(registrations, lasting, "event", str("presence"), false, false);

    str html = registration_table_html(alice, str("reg.htm"), str("A"), str("B"), str("C"),
                                       str("D"), str("E"), str_empty);
    // The titles are not shown in argument order: the fourth and fifth come first, then the first
    // three. A row with no event reads REGISTER, the account cell is blank where tuser is not set,
    // and the angle brackets of the user agent come out as numeric entities.
    EXPECT_EQ(text_of(html),
              "<table id=\"reg_table\"><TBODY>\r\n"
              "<tr class=\"header5Text\"><td>D</td><td>E</td><td>A</td><td>B</td><td>C</td>"
              "<td></td></tr>\r\n"
              "<tr><td>REGISTER</td><td>201</td><td>udp:192.0.2.7:5060</td>"
              "<td>&#60;Phone&#62;</td><td>60</td>"
              "<tr><td>presence</td><td></td><td></td><td></td><td></td>"
              "</TBODY></table>\r\n");
    EXPECT_FALSE(row_exists(registrations, soon));
    str linked = registration_table_html(alice, str("reg.htm"), str("A"), str("B"), str("C"),
                                         str("D"), str("E"), str("F"));
    // With F as the last title a row also gets a check-sync link, which carries the row id of the
    // registration. Searching for fragments keeps this check independent of the remaining seconds.
    EXPECT_NE(text_of(linked).find("<td>F</td></tr>\r\n"), std::string::npos);
    EXPECT_NE(text_of(linked).find("<td><a href=\"reg.htm?checksync=" + std::to_string(registration) +
                                "\">check-sync</a></td></tr>\r\n"),
              std::string::npos);
}

}  // namespace calls_feature_events
}  // namespace
