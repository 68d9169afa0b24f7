// The set-up of incoming calls: the state request carried through both
// halves of the link, refusals that create nothing, the rows of a new call,
// CO-lines that are all busy, the intercom code, calls that replace a
// dialog named by Call-ID and both tags, and the tags that responses leave
// on outbound legs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "calls/call_admission.h"
#include "calls/call_setup_incoming.h"
#include "link/dialog_messages.h"
#include "tests/calls/call_fixture.h"
#include "tests/link/link_loop.h"

namespace {
namespace calls_call_setup_incoming {

// The allocation hook captures nothing, so a test steers its answer through this variable. The
// fixture's constructor sets it back to true for each test.
bool coline_free = true;

// Both halves of the link run inside the test: a request is posted as the server half would post
// it, the control half works through its queue, and the test reads the answers, the log and the
// table rows. The store is declared first because the domain and accounts are written into its
// tables.
struct incoming_call : ::testing::Test {
    call_store store;
    int domain = make_domain("example.com localhost");
    int alice = make_account(domain, "201", "extensions");
    int carol = make_account(domain, "203", "extensions");

    incoming_call() {
        // Every category is opened up, since many checks look for a log line that a lower level
        // might hold back.
        for (int c = 0; c < LOG_CATEGORIES; c++)
            set_log_level(c, str("9"));
        coline_free = true;
        // Cleared first so that allocate_coline is the only hook set here.
        incoming_call_hooks = {};
        incoming_call_hooks.allocate_coline = [](int, const str&, int32_t& coline, int, uri&,
                                                 sip_address&) {
            coline = 0;
            return coline_free;
        };
        // Permission is refused for every question, so no call in these tests succeeds because of
        // a granted right.
        hooks.has_permission = [](int, int, const str&, bool) { return false; };
    }
    ~incoming_call() override {
        incoming_call_hooks = {};
        hooks.has_permission = nullptr;
    }

    // GetDialogState from the server half's port 17 as its call port builds
    // it, for a call from `from` to the user `to`.
    std::vector<std::string> arrive(const char* from, const char* to,
                                    const dialog_request_values& extra = {}) {
        // The caller's values are copied and then partly overwritten: Call-ID, from, to, uri,
        // transport, id and codec are fixed here, so setting them in extra has no effect. Other
        // fields, such as replaces, trunk or the tags, pass through.
        dialog_request_values v = extra;
        v.sip_id = str("in@phone");
        v.from = str(("<sip:" + std::string(from) + "@example.com>").c_str());
        v.to = str(("<sip:" + std::string(to) + "@example.com>").c_str());
        v.uri = str(("sip:" + std::string(to) + "@example.com").c_str());
        v.transport = str("udp:192.0.2.5:5060");
        v.id = str("reg-1");
        v.codec = 0;
        // Messages of earlier requests are dropped, so the returned lines answer this request
        // alone.
        posted_messages::bodies().clear();
        srv_post_get_dialog_state(17, v);
        // Posting only queues the request; the answers exist once the control half has worked
        // through it.
        drain_control_half();
        return posted_lines();
    }

    // A leg carries its port number as text in its id cell. The result is 0 when no leg is on that
    // port, so tests check for that before reading cells.
    int32_t leg_on(const char* port) { return find_row(legs, str("id"), str(port)); }
};

TEST_F(incoming_call, RefusalsCreateNothing) {
    struct refusal_case {
        const char* from;
        const char* to;
        const char* replaces;
        const char* answer;
        const char* logged;
    };
    // The last three cases separate two kinds of failure: a complete Replaces value that names no
    // known call gives 481, while a missing tag or an empty Call-ID makes the value malformed and
    // gives 400.
    const refusal_case cases[] = {
        {"299", "203", "", "SetDialogState 17 404 Not Found",
         "Port 17: Received incoming call without trunk information and user has not been found"},
        {"201", "a\"b", "", "SetDialogState 17 404 Not Found",
         "Port 17: Dialled text \"a\\\"b\" is no number or name"},
        {"201", "203", "gone@h;to-tag=a;from-tag=b", "SetDialogState 17 481",
         "Port 17: Replaces names no call with Call-ID \"gone@h\""},
        {"201", "203", "gone@h;to-tag=a", "SetDialogState 17 400 Bad Request",
         "Port 17: Malformed Replaces"},
        {"201", "203", ";to-tag=a;from-tag=b", "SetDialogState 17 400 Bad Request",
         "Port 17: Malformed Replaces"},
    };
    for (const refusal_case& c : cases) {
        // Without a fresh capture, the line of an earlier case could satisfy this one; two cases
        // expect the same text.
        restart_log_capture();
        dialog_request_values v;
        v.replaces = str(c.replaces);
        std::vector<std::string> lines = arrive(c.from, c.to, v);
        ASSERT_FALSE(lines.empty()) << c.to;
        // Only the beginning is compared, because the 481 cases leave out the reason text that may
        // follow.
        EXPECT_EQ(lines.back().rfind(c.answer, 0), 0u) << lines.back();
        EXPECT_TRUE(log_has(c.logged)) << c.logged;
        EXPECT_EQ(table_size(cobjs), 0) << c.to << " " << c.replaces;
        EXPECT_EQ(table_size(legs), 0);
    }

    // The system's call limit.
    restart_log_capture();
    // A limit of 0 refuses even the first call, so no other calls have to be set up.
    set_setting("max_calls", "0");
    EXPECT_EQ(arrive("201", "203").back(), "SetDialogState 17 503 Service Unavailable");
    EXPECT_TRUE(log_has("Port 17: Reject call because of too many calls in domain"));
    EXPECT_EQ(table_size(cobjs), 0);
    // Emptied again so that the zero limit does not outlast this check.
    set_setting("max_calls", "");
}

TEST_F(incoming_call, NewCallObjectWithItsInboundLeg) {
    dialog_request_values v;
    // The privacy flag of the request comes out as "true" in the clip cell of the call.
    v.privacy = true;
    v.from_tag = str("ph-tag");
    v.to_tag = str("our-tag");
    std::vector<std::string> lines = arrive("201", "203", v);
    EXPECT_TRUE(log_has("Port 17: Incoming call in domain example.com on port 17 extension 201"));
    ASSERT_EQ(table_size(cobjs), 1);
    int32_t leg = leg_on("17");
    ASSERT_NE(leg, 0);
    // Call and leg point at each other: ref on the leg gives the call, and the leg cell of the
    // call gives its first leg.
    int32_t call = str_to_int(get(legs, leg, "ref"));
    EXPECT_EQ(cell(cobjs, call, "id"), "in@phone");
    EXPECT_EQ(cell(cobjs, call, "domain"), std::to_string(domain));
    EXPECT_EQ(cell(cobjs, call, "clip"), "true");
    EXPECT_EQ(cell(cobjs, call, "leg"), std::to_string(leg));
    EXPECT_EQ(cell(legs, leg, "inbound"), "true");
    EXPECT_EQ(cell(legs, leg, "cid"), "in@phone");
    EXPECT_EQ(cell(legs, leg, "ext"), std::to_string(alice));
    EXPECT_EQ(cell(legs, leg, "cu"), std::to_string(alice));
    EXPECT_EQ(cell(legs, leg, "reg"), "reg-1");
    EXPECT_EQ(cell(legs, leg, "source"), "udp:192.0.2.5:5060");
    // The caller was found as an account and the request named no trunk, so the cell stays empty.
    EXPECT_EQ(cell(legs, leg, "trunk"), "");
    // On this inbound leg the request's from tag goes to ftag and its to tag to ttag.
    EXPECT_EQ(cell(legs, leg, "ftag"), "ph-tag");
    EXPECT_EQ(cell(legs, leg, "ttag"), "our-tag");
    // SetCodecs has to be among the answers, but its place in their order is left open.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SetCodecs 17"), lines.end());
}

TEST_F(incoming_call, IntercomCodeGoesBeforeTheDialledNumber) {
    set_cell(domains, domain, "code_intercom", str("*90"), false, false);
    dialog_request_values v;
    // This value asks for an intercom call. With the code *90, the dialled 205 becomes *90205.
    v.alert_info = str("true");
    arrive("201", "205", v);
    EXPECT_TRUE(log_has("Changing the destination to *90205"));
    restart_log_capture();
    // The same request without a code leaves only a log line to check, hence the fresh capture
    // before it.
    set_cell(domains, domain, "code_intercom", str(), false, false);
    arrive("201", "205", v);
    EXPECT_TRUE(log_has("intercom star code is not set on domain example.com"));
}

TEST_F(incoming_call, BusyColinesRefuseByTheTrunksText) {
    int trunk = make_trunk(domain, "carrier");
    // The same address as in the transport that arrive gives each request, so the call fits the
    // trunk it names.
    set_cell(trunks, trunk, "aadr", str("192.0.2.5"), false, false);
    // From here on the allocation hook reports that no line could be had.
    coline_free = false;
    struct busy_case {
        const char* cobusy;
        const char* answer;
    };
    // The trunk's text is a code and a reason. 486 is used as it stands, while 302 and 700 are
    // replaced by 500; the reason is kept when there is one, and "Line Unavailable" stands in when
    // there is none. An empty text takes both defaults.
    for (const busy_case& c :
         {busy_case{"486 All lines busy", "486 All lines busy"},
          busy_case{"302", "500 Line Unavailable"}, busy_case{"700 Odd code", "500 Odd code"},
          busy_case{"", "500 Line Unavailable"}}) {
        set_cell(trunks, trunk, "cobusy", str(c.cobusy), false, false);
        dialog_request_values v;
        v.trunk = str_from_int(trunk);
        EXPECT_EQ(arrive("201", "203", v).back(), std::string("SetDialogState 17 ") + c.answer)
            << c.cobusy;
        EXPECT_EQ(table_size(cobjs), 0);
    }
}

TEST_F(incoming_call, EmergencyNumbersMatchExactly) {
    // The list is separated by blanks, and the double blank is deliberate input: it must not
    // produce an empty entry that the empty number below would match.
    set_cell(domains, domain, "e911", str("911  112"), false, false);
    EXPECT_TRUE(is_emergency_number(domain, str("911")));
    EXPECT_TRUE(is_emergency_number(domain, str("112")));
    // The beginning of a listed number does not count as a match.
    EXPECT_FALSE(is_emergency_number(domain, str("91")));
    EXPECT_FALSE(is_emergency_number(domain, str("")));
    set_cell(domains, domain, "e911", str(), false, false);
    EXPECT_FALSE(is_emergency_number(domain, str("911")));
}

// Carol (port 60) talks to bob (port 61, a leg alice answered on her phone
// with the dialog m@h, our tag pbx9, hers ph9), and bob is on hold. Alice
// takes the call over with an INVITE that replaces that dialog.
struct replacing_call : incoming_call {
    // The order of these three members matters: the call must exist before its primary leg can be
    // read or a second leg added.
    int32_t held_call = make_call(domain, "m@h", "", "60");
    int32_t caller = get_primary_leg(held_call);
    int32_t replaced = add_leg(held_call, "61");

    replacing_call() {
        set_cell(legs, caller, "ext", str_from_int(carol), false, false);
        set_cell(legs, caller, "state", str("connected"), false, false);
        set_cell(legs, replaced, "cid", str("m@h"), false, false);
        set_cell(legs, replaced, "ext", str_from_int(alice), false, false);
        set_cell(legs, replaced, "state", str("onhold"), false, false);
        // The tags are stored from our side of the dialog: ftag is ours and ttag the phone's. In a
        // Replaces value from the phone, to-tag therefore has to equal ftag and from-tag has to
        // equal ttag.
        set_cell(legs, replaced, "ftag", str("pbx9"), false, false);
        set_cell(legs, replaced, "ttag", str("ph9"), false, false);
    }
    // Alice's account 201 always makes the request, so the tests vary only the Replaces value and
    // who owns the replaced leg.
    std::vector<std::string> replace(const char* value) {
        dialog_request_values v;
        v.replaces = str(value);
        return arrive("201", "203", v);
    }
};

TEST_F(replacing_call, NewLegTakesThePlaceOfTheReplacedDialog) {
    // The Call-ID arrives percent-encoded; m%40h has to be decoded to m@h before the look-up can
    // find the leg.
    std::vector<std::string> lines = replace("m%40h;to-tag=pbx9;from-tag=ph9");
    int32_t leg = leg_on("17");
    ASSERT_NE(leg, 0);
    // The new leg joins the existing call, and the count of calls below stays at 1.
    EXPECT_EQ(cell(legs, leg, "ref"), std::to_string(held_call));
    // The row of the replaced leg is still readable here and shows the state it ended in.
    EXPECT_EQ(cell(legs, replaced, "state"), "terminated");
    EXPECT_EQ(get_primary_leg(held_call), caller);
    EXPECT_EQ(table_size(cobjs), 1);
    // The new port 17 is joined to the caller's port 60 even though the replaced leg was on hold.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ConnectCalls 17 60"), lines.end());
}

TEST_F(replacing_call, OnlyBothTagsOfACallOfTheCallerNameIt) {
    struct tag_case {
        const char* value;
        int answer;
    };
    // Both tags right but exchanged, or just one of them wrong, gives 481 as for an unknown
    // dialog. Leaving out the to-tag makes the value malformed and gives 400.
    for (const tag_case& c :
         {tag_case{"m@h;to-tag=ph9;from-tag=pbx9", 481},
          tag_case{"m@h;to-tag=pbx9;from-tag=other", 481}, tag_case{"m@h;from-tag=ph9", 400}}) {
        // The two counts are joined as text, so one call with two legs reads "12". A refusal must
        // leave both unchanged.
        std::string before = std::to_string(table_size(cobjs)) + std::to_string(table_size(legs));
        EXPECT_EQ(replace(c.value).back().rfind("SetDialogState 17 " + std::to_string(c.answer), 0),
                  0u)
            << c.value;
        EXPECT_EQ(std::to_string(table_size(cobjs)) + std::to_string(table_size(legs)), before);
        EXPECT_EQ(cell(legs, replaced, "state"), "onhold");
    }
    // The dialog of someone else's call: alice has no leg in it.
    set_cell(legs, replaced, "ext", str_from_int(carol), false, false);
    // The answer is the same 481 as for an unknown dialog; only the log line tells the two cases
    // apart.
    EXPECT_EQ(replace("m@h;to-tag=pbx9;from-tag=ph9").back().rfind("SetDialogState 17 481", 0), 0u);
    EXPECT_TRUE(log_has("Replaces names a call the caller may not take"));
    EXPECT_EQ(table_size(cobjs), 1);
}

TEST_F(incoming_call, ResponsesLeaveTheDialogsTagsOnTheLeg) {
    int32_t call = make_call(domain, "out@h", "", "40");
    int32_t leg = add_leg(call, "41");
    // The far end's tag may change while the call is being set up: the 200 replaces "early" by
    // "theirs". The tag of the later 486 is not taken over, so the leg keeps that of the answered
    // dialog.
    srv_post_dialog_response(41, 180, str("Ringing"), 1, str("INVITE"), str(), str(), false,
                             str("ours"), str("early"));
    srv_post_dialog_response(41, 200, str("OK"), 1, str("INVITE"), str(), str(), false, str("ours"),
                             str("theirs"));
    srv_post_dialog_response(41, 486, str("Busy"), 2, str("INVITE"), str(), str(), false,
                             str("ours"), str("failed"));
    // All three responses are queued before the control half runs, so the checks see only the
    // final state of the leg.
    drain_control_half();
    EXPECT_EQ(cell(legs, leg, "ftag"), "ours");
    EXPECT_EQ(cell(legs, leg, "ttag"), "theirs");
}

// Needed beside log_has because the next test must tell one run of the rules from two. A line
// counts once however often it contains the text.
int log_count(const std::string& needle) {
    int n = 0;
    for (const std::string& line : captured_log_lines())
        if (line.find(needle) != std::string::npos) n++;
    return n;
}

// The state request takes the origin its policy request found, unless the
// caller it names or a table the rules read changed, or the dialog ended
// between the two; a kept origin serves one state request only. A malformed
// P-Preferred-Identity makes every run of the rules leave a log line (the
// log folds a line that repeats the one before, so another goes between).
TEST_F(incoming_call, OriginRulesRunOncePerCall) {
    const std::string ran = "ignoring malformed P-Preferred-Identity header";
    enum class between { nothing, other_from, table_change, hangup };
    // The field runs counts the policy and the state request together: 1 means that the state
    // request used the kept origin, 2 that it ran the rules again.
    struct {
        between what;
        int runs;
        const char* caller;
    } cases[] = {
        {between::nothing, 1, "201"},
        {between::other_from, 2, "203"},
        {between::table_change, 2, "201"},
        {between::hangup, 2, "201"},
    };
    // Filled by the first case, the one with the kept origin. The later cases with the same caller
    // are compared with it, so a kept origin and a fresh run must write the same from text.
    std::string first_from;
    for (auto& c : cases) {
        // Log, calls and legs start empty in each case; all of them use port 17, and leg_on must
        // not find the leg of the case before.
        restart_log_capture();
        for (table* t : {&cobjs, &legs})
            drop_all_rows(*t);
        dialog_request_values v;
        // The missing closing bracket is what makes the header malformed and each run of the rules
        // visible in the log.
        v.identity = str("<sip:broken");
        v.from = str("\"Alice\" <sip:201@example.com>");
        v.to = str("<sip:205@example.com>");
        v.uri = str("sip:205@example.com");
        v.transport = str("udp:192.0.2.5:5060");
        srv_post_get_dialog_policy(17, v);
        drain_control_half();
        log_format(LOG_GENERAL, 1, "policy answered");
        // Carol has no part in this call, yet a change to her users row is enough to make the
        // rules run again.
        if (c.what == between::table_change)
            set_cell(users, carol, "email_cdr", str("carol@example.com"), false, false);
        if (c.what == between::hangup) {
            srv_post_dialog_hangup(17, str("bye"), str());
            drain_control_half();
        }
        // Only the state request gets the new caller; the policy request before it named 201.
        if (c.what == between::other_from) v.from = str("<sip:203@example.com>");
        // The policy request went out without a Call-ID and codec; they are added for the state
        // request.
        v.sip_id = str("in@phone");
        v.codec = 0;
        srv_post_get_dialog_state(17, v);
        drain_control_half();
        EXPECT_EQ(log_count(ran), c.runs) << int(c.what);
        int32_t leg = leg_on("17");
        ASSERT_NE(leg, 0) << int(c.what);
        // Read through the ext cell of the new leg, so the case checks which account the call was
        // really given to.
        int caller = str_to_int(get(legs, leg, "ext"));
        EXPECT_EQ(get_account_user(caller), str(c.caller)) << int(c.what);
        // A kept origin gives the caller as a run of the rules does.
        int32_t call = str_to_int(get(legs, leg, "ref"));
        std::string from = cell(cobjs, call, "from");
        // The changed from header has no display name, so "Alice" here could only come from the
        // origin that was kept for the earlier caller.
        if (c.what == between::other_from)
            EXPECT_EQ(from.find("Alice"), std::string::npos) << from;
        else
            EXPECT_EQ(from, first_from.empty() ? (first_from = from) : first_from);

        // The kept origin was used up: another state request runs the rules.
        log_format(LOG_GENERAL, 1, "state answered");
        // The identical request goes out again on the same port with nothing changed in between,
        // so one more run can only mean that the first state request used up the origin.
        srv_post_get_dialog_state(17, v);
        drain_control_half();
        EXPECT_EQ(log_count(ran), c.runs + 1) << int(c.what);
    }
}

}  // namespace calls_call_setup_incoming
}  // namespace
