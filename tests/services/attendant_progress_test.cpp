// What happens to an attendant call after it has entered, driven through call
// control's event dispatch as the server half's reports arrive: answers with
// the parallel legs cancelled, screening and cell-phone confirmation,
// failures (with and without a redirect from the account's own phone), each
// named timer, hang-ups of the caller and of the other legs, hold, the
// called party's keys and menu, and the start-up registration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "calls/call_events.h"
#include "calls/call_handler.h"
#include "calls/call_routing.h"
#include "calls/dialog_events.h"
#include "calls/feature_events.h"
#include "calls/transfer.h"
#include "services/attendant_handler.h"
#include "services/attendant_progress.h"
#include "services/attendant_redirect.h"
#include "services/attendant_setup.h"
#include "services/attendant_shared.h"
#include "services/standin_handlers.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"
#include "tests/services/attendant_wiring.h"

namespace {
namespace services_attendant_progress {

// What the stand-ins of the services above saw, one line each.
std::vector<std::string>& seen() {
    // A function-local static is built on first use and lives for the whole test program, so plain
    // functions and captureless lambdas can all write to it. It outlasts a single test, so the
    // fixture clears it first and tables of cases clear it again before each event.
    static std::vector<std::string> lines;
    return lines;
}

// The call id is dropped, but the mailbox's account id is kept. That id differs from run to run,
// so tables write "diversion 202 ..." and pass the line through expand() before comparing.
void record_diversion(int32_t, int mailbox, const str& reason) {
    seen().push_back("diversion " + std::to_string(mailbox) + " " + text_of(reason));
}
// Writes 0 through the leg reference and returns 1, so the handler carries on although no leg was
// added. The recorded line ends in " cell" when that flag is set, as in "outbound 202 +4917099 -1
// cell" once the account id is put back to 202.
int record_outbound(int32_t& leg, int32_t, int32_t, int account, const str& number,
                    int preference, bool cell) {
    seen().push_back("outbound " + std::to_string(account) + " " + text_of(number) + " " +
                     std::to_string(preference) + (cell ? " cell" : ""));
    leg = 0;
    return 1;
}
// Keeps the order account, parked leg, other leg. CalledPartyKeys writes this as "park 202 10 12"
// and swaps in the real account and leg ids itself, because expand() does not know this line.
void record_park(int account, int32_t, int32_t parked, int32_t leg) {
    seen().push_back("park " + std::to_string(account) + " " + std::to_string(parked) + " " +
                     std::to_string(leg));
}
void record_key(int32_t, int32_t leg, const str& key) {
    seen().push_back("key " + std::to_string(leg) + " " + text_of(key));
}
// The flag is written as a trailing 1 or 0, so a test comparing the whole line also pins how the
// star code was entered and not just its text.
void record_star_code(int32_t call, const new_call_request& r) {
    seen().push_back("starcode " + std::to_string(call) + " " + text_of(r.text) +
                     (r.flag ? " 1" : " 0"));
}
void record_mailbox(int32_t call, const new_call_request&) {
    seen().push_back("mailbox " + std::to_string(call));
}

// Compares whole lines, so a message with one extra word does not count. Tests that care about the
// start of a line search with rfind(prefix, 0) instead.
bool has(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

// Gives failing checks something to print: one message per line, so the log shows what was really
// posted.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

// Accounts are handed around by account id while these settings sit in the extensions table under
// a row id of their own. get_extension_id does the translation, so an account id must never be
// used as the row directly.
void set_extension(int account, const char* column, const char* value) {
    set_cell(extensions, get_extension_id(account), column, str(value), true, false);
}

// Each test gets a new fixture with one call ringing two phones of extension 202. Members are
// initialised in the order they are declared, so the store stands before the domain, and the
// domain before the three accounts made in it. Moving them would use a value before it is set.
struct AttendantProgress : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int ext201 = make_account(domain, "201", "extensions");
    int ext202 = make_account(domain, "202", "extensions");
    int ext203 = make_account(domain, "203", "extensions");
    // Both stay 0 until the constructor body runs, because the call needs the domain and accounts
    // to exist first. After fresh_call() they are replaced by the ids of the new call.
    int32_t call = 0, primary = 0;
    // The legs ringing extension 202's two phones, dialog ids "11" and "12".
    int32_t phone_a = 0, phone_b = 0;

    // Brings global tables to a known start and then builds the call. The order matters: the event
    // methods are cleared before the attendant registers its own, the call exists before slots and
    // legs are written to it, and the posted messages are emptied after all of that.
    AttendantProgress() {
        clear_call_event_methods();
        register_attendant();
        seen().clear();
        drop_all_rows(cells);
        drop_all_rows(registrations);
        // These hook tables are globals, not fixture members. What is set here stays set until the
        // destructor assigns empty tables, so a test that sets another hook needs its table listed
        // there as well.
        call_routing_hooks.set_diversion = record_diversion;
        attendant_shared_hooks.start_outbound_call = record_outbound;
        // With the mailbox off, a call that fails ends with a final state on the caller's leg.
        // Tests that want the mailbox path write an empty mb_enable, which the tables below show
        // leading to a diversion and the mailbox handler.
        for (int account : {ext201, ext202, ext203})
            set_extension(account, "mb_enable", "false");
        call = make_call(domain, "c@host", "attendant", "10");
        primary = get_primary_leg(call);
        // Start state for most tests: calls are being placed and no phone has reported ringing
        // yet. Tests about later stages overwrite the state word before they send an event.
        set_slots("noise", "202 202 0");
        set_cell(cobjs, call, "ia", str_from_int(ext202), false, false);
        phone_a = ring_leg("11", "reg-a", ext202);
        phone_b = ring_leg("12", "reg-b", ext202);
        // Building the call and its legs may post messages of its own. Emptying the list here
        // means that whatever a test finds later was caused by its own events.
        store.posted.clear();
        // Every category is raised to the same level, because several tests prove a branch by the
        // log line it writes and would fail if that category were filtered out.
        for (int c = 0; c < LOG_CATEGORIES; c++)
            set_log_level(c, str("9"));
    }
    ~AttendantProgress() {
        clear_call_event_methods();
        call_routing_hooks = {};
        attendant_shared_hooks = {};
        attendant_progress_hooks = {};
        call_event_hooks = {};
        transfer_hooks = {};
        drop_all_rows(cells);
        drop_all_rows(registrations);
    }

    // The state word and the target: "202" at the start of i1 stands for
    // extension 202's account id.
    void set_slots(const char* is, const char* i1) {
        // rfind with position 0 is a prefix test. With account id 57, "202 202 0" becomes "57 202
        // 0": substr(3) keeps the space, and the second word stays the dialled number. A target
        // such as "0  0" has no such prefix and is stored as written.
        std::string target = i1;
        if (target.rfind("202 ", 0) == 0) target = std::to_string(ext202) + target.substr(3);
        set_cell(cobjs, call, "is", str(is), false, false);
        set_cell(cobjs, call, "i1", str(target.c_str()), false, false);
    }
    // For slots of the call that need no id translation. It writes straight to the row, past the
    // handler, so the next event finds the value as if an earlier step had left it.
    void set_slot(const char* column, const char* value) {
        set_cell(cobjs, call, column, str(value), false, false);
    }
    std::string slot(const char* column) {
        return cell(cobjs, call, column);
    }
    std::string state() {
        return slot("is");
    }
    // The expected lines with the ids of this run: "mailbox 1" names the
    // call, "202" after "diversion " and "outbound " extension 202.
    std::vector<std::string> expand(const std::vector<std::string>& lines) {
        // With account id 57, "diversion 202 no-answer" becomes "diversion 57 no-answer": the last
        // three characters of the matched word are cut, the id is put in, and the rest of the line
        // follows. Lines that match nothing pass unchanged.
        std::vector<std::string> out;
        // Taken by value on purpose, since the loop rewrites the string and the caller's table of
        // cases must stay as it was.
        for (std::string s : lines) {
            if (s == "mailbox 1") s = "mailbox " + std::to_string(call);
            for (const char* word : {"diversion 202", "outbound 202"})
                if (s.rfind(word, 0) == 0)
                    s = std::string(word).substr(0, std::string(word).size() - 3) +
                        std::to_string(ext202) + s.substr(std::string(word).size());
            out.push_back(s);
        }
        return out;
    }

    // A new call of the caller on port "10", nothing else left over (legs
    // moved out by a case included).
    void fresh_call() {
        // Rows are dropped directly, without hanging anything up, so no messages are posted for
        // the old call. phone_a and phone_b still hold ids of dropped rows afterwards, so a case
        // must ring its phones again before using them. Registrations are left in place.
        drop_all_rows(cobjs);
        drop_all_rows(legs);
        call = make_call(domain, "c@host", "attendant", "10");
        primary = get_primary_leg(call);
    }
    // A leg placed to the registration (REGISTER Call-ID) of the account.
    int32_t ring_leg(const char* port, const char* registration, int account) {
        // The leg names its registration by Call-ID and a row with the same Call-ID is added for
        // the account. Both halves are needed, because leg_reaches_own_registration is expected to
        // fail when the row is absent or belongs to somebody else.
        int32_t leg = add_leg(call, port);
        set_cell(legs, leg, "ext", str_from_int(account), false, false);
        set_cell(legs, leg, "reg", str(registration), false, false);
        add_registration(registration, account);
        return leg;
    }
    void add_registration(const char* registration, int account) {
        int32_t row = new_row(registrations, false);
        set_cell(registrations, row, "callid", str(registration), false, false);
        set_cell(registrations, row, "tuser", str_from_int(account), false, false);
        set_cell(registrations, row, "domain", str_from_int(domain), false, false);
    }
    // A leg out over a trunk towards a cell phone of the account.
    int32_t cell_leg(const char* port, int account, const char* cell_state) {
        // No registration is set, which is what separates this leg from a desk phone in the
        // redirect checks. The cell state is "alerting" for a phone that has not confirmed,
        // "confirmed" for one that has, and "" for a plain trunk leg.
        int32_t leg = add_leg(call, port);
        set_cell(legs, leg, "ext", str_from_int(account), false, false);
        set_cell(legs, leg, "trunk", str("7"), false, false);
        set_cell(legs, leg, "number", str("+4917012345"), false, false);
        set_cell(legs, leg, "cell_leg", str(cell_state), false, false);
        return leg;
    }

    // Feeds a response in through the same entry point the server half uses. The explanation is
    // derived from the code: 180 gives "Ringing", 200 gives "OK", and 302 as well as 486 give
    // "Failed". The contact matters for the 302 cases.
    void respond(const char* port, int code, const char* contact = "") {
        dialog_response r;
        r.call_id = str(port);
        r.code = code;
        r.explanation = str(code == 180 ? "Ringing" : code < 300 ? "OK" : "Failed");
        r.redirect = str(contact);
        r.method = str("INVITE");
        r.cseq = 1;
        handle_dialog_response(r);
    }
    // Timers are delivered on port "10", the caller's leg, whichever party the timer is about. The
    // argument is used by "press", which carries the key.
    void expire(const char* name, const char* argument = "") {
        handle_dialog_timeout(str("10"), str(name), str(argument));
    }
    void key(const char* port, const char* k) {
        dtmf_event e;
        e.call_id = str(port);
        e.dtmf = str(k);
        handle_dialog_dtmf(e);
    }
    // SetDialogState lines ("SetDialogState <port> <code> <reason> ...").
    std::vector<std::string> states() {
        // Order of posting is kept, so states().back() is the newest state. Callers check for an
        // empty list first, since back() on an empty vector is undefined.
        std::vector<std::string> out;
        for (const std::string& line : posted_lines())
            if (line.rfind("SetDialogState", 0) == 0) out.push_back(line);
        return out;
    }
    // The final state posted for the port, "" when none.
    std::string final_of(const char* port) {
        // Takes the last match, so a later final state replaces an earlier one. For
        // "SetDialogState 12 486 Busy Here" the rest is "486 Busy Here" and stoi stops at the
        // space with 486. A 200 is skipped, and 1487 passes the same threshold.
        std::string found;
        std::string prefix = std::string("SetDialogState ") + port + " ";
        for (const std::string& line : states())
            if (line.rfind(prefix, 0) == 0) {
                std::string rest = line.substr(prefix.size());
                int code = std::stoi(rest);
                if (code >= 300) found = rest;
            }
        return found;
    }
    // Either order of the two ports is accepted, because the tests care that the legs were joined
    // and not which one was named first.
    bool connected_legs(const char* a, const char* b) {
        for (const std::string& line : posted_lines())
            if (line == std::string("ConnectCalls ") + a + " " + b ||
                line == std::string("ConnectCalls ") + b + " " + a)
                return true;
        return false;
    }
    // All three values must sit in the same message. An empty ms matches a message whose Expires
    // reads as empty, which the ringing test takes as the timer being ended rather than started.
    bool timer_armed(const char* port, const char* name, const char* ms) {
        for (const message_elements& e : posted_messages::of("SetDialogTimeout"))
            if (text_of(posted_messages::child(e, "CallID")) == port &&
                text_of(posted_messages::child(e, "Arg1")) == name &&
                text_of(posted_messages::child(e, "Expires")) == ms)
                return true;
        return false;
    }
};

// Two state words move separately. The attendant's goes from noise to ringing whatever the call's
// state is, while the call's goes to alerting from idle and is left alone when it is connected,
// holding or on hold. A screening state such as ask3 is not overwritten.
TEST_F(AttendantProgress, RingingMovesNoiseToRinging) {
    struct {
        const char* attendant_state;
        const char* call_state;
        const char* state_after;
        const char* call_state_after;
    } cases[] = {
        {"noise", "idle", "ringing", "alerting"},
        {"noise", "connected", "ringing", "connected"},
        {"noise", "holding", "ringing", "holding"},
        {"noise", "onhold", "ringing", "onhold"},
        {"ask3", "idle", "ask3", "alerting"},
        {"ringing", "alerting", "ringing", "alerting"},
    };
    for (auto& c : cases) {
        // The cases share one call, so both state words are written back before each 180. The
        // target set by the fixture stays in place throughout.
        set_slot("is", c.attendant_state);
        set_cell(cobjs, call, "state", str(c.call_state), false, false);
        store.posted.clear();
        respond("11", 180);
        EXPECT_EQ(state(), c.state_after) << c.attendant_state << " " << c.call_state;
        EXPECT_EQ(slot("state"), c.call_state_after) << c.attendant_state << " " << c.call_state;
        EXPECT_TRUE(timer_armed("11", "timeout", "")) << "the answering leg's timeout ends";
    }
}

// A third phone is added so that the cancelling is seen to reach every other ringing leg and not
// just one. The phone that answered must not get a final state itself.
TEST_F(AttendantProgress, AnswerConnectsAndCancelsTheOtherPhones) {
    int32_t third = ring_leg("13", "reg-c", ext202);
    respond("12", 200);
    EXPECT_EQ(state(), "connected");
    EXPECT_EQ(slot("state"), "connected");
    EXPECT_TRUE(connected_legs("10", "12")) << joined(posted_lines());
    // Phones that lose to an answer get 1487, whereas the failure and no-answer tests expect 486
    // on legs that are dropped. The two texts tell the paths apart, so a change that merges them
    // would show here.
    EXPECT_EQ(final_of("11"), "1487 Request Terminated");
    EXPECT_EQ(final_of("13"), "1487 Request Terminated");
    EXPECT_EQ(final_of("12"), "");
    EXPECT_EQ(cell(legs, third, "state"), "terminated");
    EXPECT_EQ(cell(legs, phone_a, "state"), "terminated");
}

// In ask3 the caller has to be announced first, so an answer moves the state to ask4 and plays the
// menu to the called party. The other phones are cancelled at this point already, before any key
// is pressed.
TEST_F(AttendantProgress, ScreenedAnswerPlaysTheMenuInstead) {
    set_slots("ask3", "202 202 0");
    set_slot("i2", "recordings/anonymous7.wav");
    respond("12", 200);
    EXPECT_EQ(state(), "ask4");
    EXPECT_FALSE(connected_legs("10", "12"));
    EXPECT_EQ(final_of("11"), "1487 Request Terminated");
    bool menu = false;
    // Matching a prefix leaves the end of the list open, because the later prompts depend on
    // mailbox and escape settings. ScreeningPrompts checks the complete lists.
    for (const std::string& line : states())
        if (line.rfind("SetDialogState 12 200 Ok audio_en/aa_incoming_anonymous.wav "
                       "recordings/anonymous7.wav audio_en/aa_trying_to_reach.wav "
                       "audio_en/aa_connect_call.wav",
                       0) == 0)
            menu = true;
    EXPECT_TRUE(menu) << joined(states());
}

// With cell_conn at "true" an answer on the trunk leg is not trusted to be a person: the menu
// plays and the state stays ringing until key 1 arrives. With the setting empty the same answer
// connects at once.
TEST_F(AttendantProgress, CellPhoneAnswerWaitsForConfirmation) {
    int32_t cell_phone = cell_leg("13", ext202, "alerting");
    struct {
        const char* cell_conn;
        bool waits;
    } cases[] = {{"true", true}, {"", false}};
    for (auto& c : cases) {
        set_extension(ext202, "cell_conn", c.cell_conn);
        set_slot("is", "ringing");
        // Both cases answer on the same leg, so its state and the state word are put back first.
        // Otherwise the second answer would arrive on a leg already changed by the first.
        set_cell(legs, cell_phone, "state", str("alerting"), false, false);
        store.posted.clear();
        respond("13", 200);
        EXPECT_EQ(state(), c.waits ? "ringing" : "connected") << c.cell_conn;
        EXPECT_EQ(connected_legs("10", "13"), !c.waits) << c.cell_conn;
        if (c.waits) {
            // ASSERT rather than EXPECT, because the next lines call back() on the list and must
            // not run when it is empty.
            ASSERT_FALSE(states().empty());
            EXPECT_NE(states().back().find("SetDialogState 13 200 Ok"), std::string::npos);
            EXPECT_NE(states().back().find("audio_en/aa_trying_to_reach.wav"), std::string::npos);
        }
    }
}

// The state is ask3, which would send a normal answer to the menu. answer_internally goes straight
// to connected and still cancels the other phone.
TEST_F(AttendantProgress, InternalAnswerConnectsEvenWhileScreening) {
    set_slots("ask3", "202 202 0");
    {
        // The handler lives in a block of its own so that it is destroyed before the checks read
        // the call's row.
        attendant_handler h(call, 0);
        h.answer_internally(phone_a, 200);
    }
    EXPECT_EQ(state(), "connected");
    EXPECT_TRUE(connected_legs("10", "11"));
    EXPECT_EQ(final_of("12"), "1487 Request Terminated");
    {
        // A response naming a leg that does not exist must be taken as handled: on_connected
        // returns true and does not fail on the missing leg.
        attendant_handler h(call, 0);
        dialog_response r;
        r.call_id = str("no-such-leg");
        r.code = 200;
        EXPECT_TRUE(h.on_connected(r, false));
    }
}

// Each row is one failing response with the leg set-up around it. Together they show the choices
// in turn: ring on if others remain, unless the code is listed; follow a 302 when it comes from
// the account's own phone; otherwise use the mailbox, or give the caller a final state.
TEST_F(AttendantProgress, Failures) {
    struct failure_case {
        const char* name;
        bool third_leg;        // a third phone rings besides the failing one
        const char* urc;       // the domain's codes that end the ringing
        const char* port;      // failing leg ("13": a trunk leg)
        int code;
        const char* contact;
        const char* mailbox;   // mb_enable of 202
        const char* code_govm;
        const char* state;     // the attendant state word after
        std::string caller;    // final state of the caller's leg ("": none)
        std::string other;     // final state of the other phone ("11")
        std::vector<std::string> seen;
        bool logged_refusal;
    } cases[] = {
        {"busy, last leg", false, "", "12", 486, "", "false", "", "noise", "486 Busy Here",
         "486 Busy Here", {}, false},
        {"unavailable, last leg", false, "", "12", 480, "", "false", "", "noise",
         "480 Temporarily Unavailable", "486 Busy Here", {}, false},
        {"unavailable to the mailbox", false, "", "12", 603, "", "", "", "noise", "", "486 Busy Here",
         {"diversion 202 unavailable", "mailbox 1"}, false},
        {"other phones ring on", true, "486 603", "12", 480, "", "false", "", "noise", "", "", {},
         false},
        {"listed code ends the ringing", true, "486 603", "12", 603, "", "false", "", "noise",
         "480 Temporarily Unavailable", "1487 Request Terminated", {}, false},
        {"302 to itself with a mailbox", false, "", "12", 302, "<sip:202@192.0.2.9>", "", "",
         "noise", "", "486 Busy Here", {"diversion 202 user-busy", "mailbox 1"}, false},
        {"302 to the go-to-mailbox code", false, "", "12", 302, "<sip:*98@192.0.2.9>", "", "*98",
         "noise", "", "486 Busy Here", {"diversion 202 user-busy", "mailbox 1"}, false},
        {"302 to itself without a mailbox", false, "", "12", 302, "<sip:202@192.0.2.9>", "false",
         "", "noise", "480 Temporarily Unavailable", "486 Busy Here", {}, false},
        {"302 to an outside number while ringing", false, "", "12", 302,
         "<sip:+4930123456@192.0.2.9>", "false", "", "redirecting", "", "", {}, false},
        {"302 from a trunk leg", false, "", "13", 302, "<sip:+4930123456@192.0.2.9>", "false", "",
         "noise", "480 Temporarily Unavailable", "486 Busy Here", {}, true},
        {"302 from another account's phone", false, "", "14", 302, "<sip:+4930123456@192.0.2.9>",
         "false", "", "noise", "480 Temporarily Unavailable", "486 Busy Here", {}, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh call each time: 202 rung on "11" and one more leg.
        fresh_call();
        // The start state is taken from the expected one: the row that ends in redirecting must
        // begin in ringing, and the others begin in noise. A new row for a followed redirect gets
        // the right start without another column.
        bool redirecting = std::string(c.state) == "redirecting";
        set_slots(redirecting ? "ringing" : "noise", "202 202 0");
        phone_a = ring_leg("11", "reg-a", ext202);
        std::string port = c.port;
        if (port == "12") ring_leg("12", "reg-b", ext202);
        if (port == "13") cell_leg("13", ext202, "");
        if (port == "14") {
            // 202's leg, but the phone registered as 203.
            int32_t foreign = ring_leg("14", "reg-x", ext203);
            set_cell(legs, foreign, "ext", str_from_int(ext202), false, false);
        }
        // With a further phone on "15" the failure on "12" is not the last one. Given "486 603", a
        // 480 lets the others ring on, while a 603 ends the ringing for all of them.
        if (c.third_leg) ring_leg("15", "reg-c", ext202);
        if (!c.third_leg) {
            // Only the failing leg rings besides the caller.
            hangup_leg(call, phone_a, 486, str("Busy Here"));
            remove_leg(call, phone_a, str(), str());
        }
        set_cell(domains, domain, "urc", str(c.urc), false, false);
        set_cell(domains, domain, "code_govm", str(c.code_govm), false, false);
        set_extension(ext202, "mb_enable", c.mailbox);
        // The mailbox class takes the call as a stand-in.
        call_handler_methods mailbox = {};
        mailbox.on_new_call = record_mailbox;
        clear_call_handlers();
        register_attendant();
        register_call_handler("mailbox", mailbox);
        // The record, the log and the posted messages are reset last, just before the response,
        // because the set-up above hangs up legs and would otherwise leave traces in them.
        seen().clear();
        restart_log_capture();
        store.posted.clear();
        respond(c.port, c.code, c.contact);
        EXPECT_EQ(seen(), expand(c.seen));
        EXPECT_EQ(state(), c.state);
        EXPECT_EQ(final_of("10"), c.caller) << joined(posted_lines());
        // The column for the other phone is compared in the rows with a third leg, and there
        // against port "15".
        if (c.third_leg) {
            EXPECT_EQ(final_of("15"), c.other);
        }
        // Compared for equality with the flag, so the refusal line must appear in the trunk and
        // foreign-phone rows and must be absent in all the others.
        EXPECT_EQ(log_has("not followed, it does not come from a registration of the account"),
                  c.logged_refusal);
        if (redirecting) {
            EXPECT_EQ(slot("i3"), "+4930123456");
        }
    }
}

TEST_F(AttendantProgress, PhonesFailingBackToBackEndTheRinging) {
    // Both phones of 202 answer 486 before the first one's end comes back
    // from its port: the second failure is the last one.
    set_extension(ext202, "mb_enable", "false");
    // The first failure leaves phone "12" ringing, so the caller hears nothing final yet. A leg
    // that has failed must stop counting as ringing at once, not when its row goes away, or the
    // second 486 would still see a phone left and the caller would wait on.
    respond("11", 486);
    EXPECT_EQ(final_of("10"), "");
    store.posted.clear();
    respond("12", 486);
    EXPECT_EQ(final_of("10"), "486 Busy Here") << joined(posted_lines());
}

TEST_F(AttendantProgress, RedirectToAnOutsideNumberGoesOnAfterItsAnnouncement) {
    // Routing stand-in: the outside call class records what it is given.
    call_handler_methods outside = {};
    // The lambda captures nothing, as a plain function would, and reaches the shared record
    // through seen().
    outside.on_new_call = [](int32_t, const new_call_request& r) {
        seen().push_back("extcall " + text_of(r.text));
    };
    register_call_handler("extcall", outside);
    // Phone "12" is taken out first so that the 302 on "11" comes from the last ringing leg.
    hangup_leg(call, phone_b, 486, str("Busy Here"));
    remove_leg(call, phone_b, str(), str());
    set_slots("ringing", "202 202 0");
    respond("11", 302, "<sip:+4930123456@192.0.2.9>");
    // The 302 alone does not move the caller. The state waits at redirecting while the
    // announcement plays, and the end of that file on the caller's port starts the routing.
    EXPECT_EQ(state(), "redirecting");
    // The announcement ends: the caller is routed to the number and the
    // attendant writes nothing more.
    handle_dialog_eof(str("10"));
    EXPECT_TRUE(log_has("Attendant: Redirecting to +4930123456"));
    // Another class has taken over the call by now. The state word must still read redirecting,
    // which shows that the attendant did not write to the row after handing it on.
    EXPECT_NE(cell(cobjs, call, "type"), "attendant");
    EXPECT_EQ(state(), "redirecting");
}

TEST_F(AttendantProgress, RedirectWithoutANumberIsUnavailable) {
    hangup_leg(call, phone_b, 486, str("Busy Here"));
    remove_leg(call, phone_b, str(), str());
    set_slots("ringing", "202 202 0");
    // The contact holds a host and no user part, so there is nothing to dial. The response is then
    // treated like any unavailable phone, with 480 to the caller.
    respond("11", 302, "<sip:192.0.2.9>");
    EXPECT_NE(state(), "redirecting");
    EXPECT_EQ(final_of("10"), "480 Temporarily Unavailable") << joined(posted_lines());
}

TEST_F(AttendantProgress, TrunkFailoverPlacesTheCallAgain) {
    int32_t trunk_leg = cell_leg("13", ext202, "alerting");
    set_cell(legs, trunk_leg, "prio", str("2"), false, false);
    // Static because the hook's lambda cannot capture, yet the loop needs to change its answer
    // between the two passes.
    static bool accept;
    attendant_progress_hooks.trunk_failover = [](int trunk, int code, const str& number) {
        seen().push_back("failover " + std::to_string(trunk) + " " + std::to_string(code) + " " +
                         text_of(number));
        return accept;
    };
    for (bool a : {false, true}) {
        accept = a;
        seen().clear();
        respond("13", 503);
        std::vector<std::string> expected = {"failover 7 503 +4917012345"};
        // When the hook accepts, the call is placed again to the same number, with the leg's prio
        // of 2 as the preference and still marked as a cell phone. When it refuses, the failover
        // line is all that is recorded.
        if (a) expected.push_back("outbound " + std::to_string(ext202) + " +4917012345 2 cell");
        EXPECT_EQ(seen(), expected);
        // The 503 has ended this leg, so it is set back to alerting for the second pass. The two
        // desk phones keep ringing, so the call itself survives both.
        set_cell(legs, trunk_leg, "state", str("alerting"), false, false);
    }
}

// Three timers meet the same situations. In ask4 somebody has already answered and is choosing, so
// all three leave the call alone. Otherwise a cfn number leads to redirecting, and an internal
// caller without a mailbox or number is offered a call-back.
TEST_F(AttendantProgress, NoAnswerTimers) {
    struct timer_case {
        const char* timer;
        const char* state;
        bool internal_caller;  // the caller is extension 201: he may camp on
        const char* mailbox;
        const char* cfn;
        const char* state_after;
        const char* call_state_after;
        std::string caller;    // final state of the caller's leg
        bool others_dropped;
        std::vector<std::string> seen;
    } cases[] = {
        {"noanswer", "noise", false, "false", "", "noise", "idle", "408 Request Timeout", true, {}},
        {"noanswer", "noise", true, "false", "", "ask_cb2", "connected", "", true, {}},
        {"noanswer", "ringing", false, "false", "+4930123456", "redirecting", "idle", "", true,
         {}},
        {"noanswer", "ask4", true, "false", "+4930123456", "ask4", "idle", "", false, {}},
        {"mailbox", "noise", false, "", "", "noise", "idle", "", true,
         {"diversion 202 no-answer", "mailbox 1"}},
        {"mailbox", "noise", true, "", "", "ask_cb2", "connected", "", true, {}},
        {"mailbox", "noise", false, "false", "", "noise", "idle", "", true, {}},
        {"mailbox", "ask4", false, "", "", "ask4", "idle", "", false, {}},
        {"extension", "ringing", false, "false", "+4930123456", "redirecting", "idle", "", true,
         {}},
        {"extension", "noise", false, "false", "", "noise", "idle", "", false, {}},
        {"extension", "ask4", false, "false", "+4930123456", "ask4", "idle", "", false, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.timer) + " in " + c.state);
        fresh_call();
        set_slots(c.state, "202 202 0");
        // An account on the caller's leg is what makes the caller internal. For the other rows the
        // cell is written empty.
        set_cell(legs, primary, "ext", c.internal_caller ? str_from_int(ext201) : str(), false,
                 false);
        phone_a = ring_leg("11", "reg-a", ext202);
        set_extension(ext202, "mb_enable", c.mailbox);
        set_extension(ext202, "cfn", c.cfn);
        call_handler_methods mailbox = {};
        mailbox.on_new_call = record_mailbox;
        register_call_handler("mailbox", mailbox);
        seen().clear();
        store.posted.clear();
        expire(c.timer);
        EXPECT_EQ(seen(), expand(c.seen));
        EXPECT_EQ(state(), c.state_after);
        EXPECT_EQ(slot("state"), c.call_state_after);
        EXPECT_EQ(final_of("10"), c.caller) << joined(posted_lines());
        // Dropped phones get 486 here, not the 1487 sent when another phone has answered.
        EXPECT_EQ(final_of("11"), c.others_dropped ? "486 Busy Here" : "");
    }
}

TEST_F(AttendantProgress, OtherTimers) {
    int attendant_account = make_account(domain, "500", "attendants");
    // The attendants table has its own row ids. The users row of the account holds the matching
    // one in its id column, so it is looked up there before any setting is written.
    int attendant_row = str_to_int(get(users, attendant_account, "id"));
    set_cell(attendants, attendant_row, "operator", str("203 extra"), false, false);
    {
        // One cell phone for 202, which the "cell" timer is expected to ring. The recorded line
        // shows it placed with preference -1.
        int32_t row = new_row(cells, false);
        set_cell(cells, row, "user", str_from_int(ext202), false, false);
        set_cell(cells, row, "number", str("+4917099"), false, false);
    }
    // A copy of the attendant's real event methods with just the key handler replaced. Timers
    // still run the real code, and the "press" timer can be seen turning its argument into a key
    // on the caller's leg.
    call_event_methods with_keys = *find_call_event_methods(str("attendant"));
    with_keys.on_dtmf = record_key;
    register_call_event_methods("attendant", with_keys);

    struct timer_case {
        const char* timer;
        const char* argument;
        const char* state;
        bool on_attendant;
        const char* state_after;
        std::string caller;  // final state of the caller's leg
        std::vector<std::string> seen;
        const char* log;
    } cases[] = {
        {"press", "5", "ask_extension", false, "ask_extension", "", {"key 1 5"}, nullptr},
        {"timeout", "", "welcome", true, "welcome", "486 Busy Here", {},
         "Attendant: Timeout in state welcome"},
        {"loopout", "", "ask_extension", true, "ask_extension", "486 Busy Here", {},
         "Attendant: Timeout in state ask_extension"},
        {"timeout", "", "connected", true, "connected", "", {},
         "Attendant: Received timeout when connected"},
        {"blind", "", "connected", false, "connected", "", {}, nullptr},
        {"cell", "", "noise", false, "noise", "",
         {"outbound 202 +4917099 -1 cell"}, nullptr},
        {"wait", "", "wait", true, "welcome", "", {}, nullptr},
        {"max_call_duration", "", "connected", false, "connected", "486 Busy Here", {},
         "Hangup: Due to max duration"},
        {"unknown", "", "noise", false, "noise", "", {}, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.timer);
        set_slots(c.state, "202 202 0");
        set_cell(cobjs, call, "iu", c.on_attendant ? str_from_int(attendant_account) : str(),
                 false, false);
        seen().clear();
        restart_log_capture();
        store.posted.clear();
        expire(c.timer, c.argument);
        std::vector<std::string> expected = expand(c.seen);
        // The caller's leg id is known only at run time, so the 1 in the table is replaced by it.
        // The loop takes references, as it edits the expected lines in place.
        for (std::string& s : expected)
            if (s == "key 1 5") s = "key " + std::to_string(primary) + " 5";
        EXPECT_EQ(seen(), expected);
        EXPECT_EQ(state(), c.state_after);
        EXPECT_EQ(final_of("10"), c.caller);
        // A null log column means that no particular line is expected, and the test skips the
        // search.
        if (c.log) {
            EXPECT_TRUE(log_has(c.log)) << c.log;
        }
        // A call hung up is made afresh for the next case.
        if (!c.caller.empty()) {
            // The cases otherwise share one call. After a hang-up its legs carry final states, so
            // the next row starts on a new call with one phone ringing.
            fresh_call();
            phone_a = ring_leg("11", "reg-a", ext202);
        }
    }
}

TEST_F(AttendantProgress, CollectedKeysAndOperatorTimers) {
    set_slots("connected", "202 202 0");
    set_slot("i6", "12");
    expire("on_dtmf_timeout");
    EXPECT_EQ(slot("i6"), "");
    // The line names the digits "12" although the slot is empty afterwards, so the value has to be
    // logged before it is cleared.
    EXPECT_TRUE(log_has("Attendant: No input for 5 seconds, clearing collected DTMF 12"));

    // The operator: the caller is routed to the first word of the
    // attendant's operator column; this handler writes nothing back.
    int attendant_account = make_account(domain, "500", "attendants");
    int attendant_row = str_to_int(get(users, attendant_account, "id"));
    set_cell(attendants, attendant_row, "operator", str("203 later"), false, false);
    set_cell(cobjs, call, "iu", str_from_int(attendant_account), false, false);
    set_slots("ask_extension", "0  0");
    // Static for the sake of the captureless lambda below, and therefore cleared by hand before
    // use.
    static std::vector<std::string> entries;
    entries.clear();
    // Copies the attendant's handler and replaces its entry for new calls. Routing the caller to
    // the operator enters it again, and recording the account there stops the call from going any
    // further.
    call_handler_methods own = *find_call_handler(str("attendant"));
    own.on_new_call = [](int32_t, const new_call_request& r) {
        entries.push_back(std::to_string(r.account));
    };
    register_call_handler("attendant", own);
    store.posted.clear();
    expire("operator");
    EXPECT_EQ(entries, std::vector<std::string>({std::to_string(ext203)}));
    // Handing the caller to the operator also ends the phones still ringing. The state word stays
    // at ask_extension because the recorder, not the real entry, took the call.
    EXPECT_EQ(final_of("11"), "486 Busy Here");
    EXPECT_TRUE(has(posted_lines(), "SetMohFile 10 -512")) << joined(posted_lines());
    EXPECT_EQ(state(), "ask_extension");
}

TEST_F(AttendantProgress, BlindTransferReturnsWhileRinging) {
    set_slots("ringing", "202 202 0");
    set_slot("i5", "203");
    // While ringing, the blind timer sends the caller back to 203, the number kept in i5, and
    // clears that slot so the return cannot happen twice. In OtherTimers the same timer does
    // nothing once the call is connected.
    expire("blind");
    EXPECT_TRUE(log_has("Transfer call back to the origin"));
    EXPECT_EQ(slot("i5"), "");
    EXPECT_EQ(str_to_int(get(cobjs, call, "ia")), ext203) << joined(posted_lines());
}

// Who leaves and in which state decides the result. A caller leaving before an answer makes the
// call missed and ends it. A phone leaving while others ring changes nothing, and one leaving from
// ask4 puts the state back to ask3.
TEST_F(AttendantProgress, HangUps) {
    struct hangup_case {
        const char* name;
        const char* state;
        const char* gone;       // port of the leg that hung up
        const char* gone_cell;  // its cell_leg
        const char* other_cell; // cell_leg of phone "11"
        const char* state_after;
        bool missed;
        bool call_ends;
        bool moved;             // phone "11" moved into a call of its own
    } cases[] = {
        {"caller while ringing", "ringing", "10", "", "", "ringing", true, true, false},
        {"caller while placing", "noise", "10", "", "", "noise", true, true, false},
        {"caller unanswered", "no_answer", "10", "", "", "no_answer", true, true, false},
        {"caller while talking", "connected", "10", "", "", "connected", false, true, false},
        {"caller, cell phone confirmed", "connected", "10", "", "confirmed", "connected", false,
         true, true},
        {"caller, cell phone unconfirmed", "connected", "10", "", "alerting", "connected", false,
         true, false},
        {"called party while talking", "connected", "12", "", "", "connected", false, true,
         false},
        {"called party before choosing", "ask4", "12", "", "", "ask3", false, false, false},
        {"a phone while ringing", "ringing", "12", "", "", "ringing", false, false, false},
        {"a cell phone while talking", "connected", "12", "confirmed", "", "connected", false,
         true, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_call();
        set_slots(c.state, "202 202 0");
        set_slot("i2", "recordings/anonymous3.wav");
        phone_a = ring_leg("11", "reg-a", ext202);
        phone_b = ring_leg("12", "reg-b", ext202);
        set_cell(legs, phone_a, "cell_leg", str(c.other_cell), false, false);
        set_cell(legs, phone_b, "cell_leg", str(c.gone_cell), false, false);
        // A call parked on 202's orbit ends with 202's cell phone.
        int32_t parked = make_call(domain, "p@host", "orbit", "20");
        set_cell(cobjs, parked, "ia", str_from_int(ext202), false, false);
        store.posted.clear();
        handle_dialog_hangup(str(c.gone), str(), str());
        std::string expected_state = c.state_after;
        EXPECT_EQ(state(), expected_state);
        EXPECT_EQ(slot("tr"), c.missed ? "missed" : "");
        // The leg that hung up gets no final state posted to itself, so rows where the caller left
        // count as ended by the port alone. For the others a 486 on "10" is the proof.
        EXPECT_EQ(final_of("10") == "486 Busy Here" || std::string(c.gone) == "10",
                  c.call_ends);
        bool cell_gone = std::string(c.gone_cell) == "confirmed";
        EXPECT_EQ(final_of("20"), cell_gone ? "486 Busy Here" : "");
        // A leg's ref holds the call it belongs to, so a value other than this call means that it
        // was moved.
        EXPECT_EQ(str_to_int(get(legs, phone_a, "ref")) != call, c.moved);
        // The recorded name must be deleted, and i2 emptied, exactly when the call ends. While it
        // goes on, another phone may still need the recording for its announcement.
        bool name_deleted = !posted_messages::of("DeleteFile").empty();
        EXPECT_EQ(name_deleted, c.call_ends);
        EXPECT_EQ(slot("i2"), c.call_ends ? "" : "recordings/anonymous3.wav");
        end_call(parked);
    }
}

TEST_F(AttendantProgress, HoldPlaysMusicOnlyWhenConnected) {
    for (const char* s : {"connected", "ringing", "ask4"}) {
        set_slot("is", s);
        store.posted.clear();
        // Leaves "11" as the connected phone and marks "12" as finished, so the hold has a single
        // other party it could concern, the caller.
        set_cell(legs, phone_a, "state", str("connected"), false, false);
        set_cell(legs, phone_b, "state", str("terminated"), false, false);
        handle_dialog_hold(str("11"), str("sendonly"));
        bool music = false;
        for (const message_elements& e : posted_messages::of("SetMohFile"))
            if (text_of(posted_messages::child(e, "CallID")) == "10" &&
                text_of(posted_messages::child(e, "MOHDelta")) == "4")
                music = true;
        EXPECT_EQ(music, std::string(s) == "connected") << s;
        // Takes the phone off hold again, so that the next state starts from a leg that is not
        // held.
        handle_dialog_hold(str("11"), str("sendrecv"));
    }
}

// The full lists are compared, so order counts too. Voicemail is offered when the mailbox is on,
// the operator when an escape is set, and the call-back to the caller 201 but not to the anonymous
// one. The last two states play one file instead of the menu.
TEST_F(AttendantProgress, ScreeningPrompts) {
    struct prompt_case {
        const char* state;
        const char* from;
        const char* mailbox;
        const char* escape;
        const char* expected;
    } cases[] = {
        {"ask3", "\"Alice\" <sip:201@example.com>", "false", "",
         "$a/aa_incoming_anonymous.wav recordings/anonymous4.wav $a/aa_trying_to_reach.wav "
         "$a/aa_connect_call.wav $a/aa_reject_call.wav $a/aa_redirect_call.wav "
         "$a/aa_park_call.wav $a/aa_add_callback.wav space50"},
        {"ask4", "<sip:anonymous@anonymous.invalid>", "", "0",
         "$a/aa_incoming_anonymous.wav recordings/anonymous4.wav $a/aa_trying_to_reach.wav "
         "$a/aa_connect_call.wav $a/aa_reject_call.wav $a/aa_voicemail_call.wav "
         "$a/aa_redirect_call.wav $a/aa_park_call.wav $a/aa_send_operator.wav space50"},
        {"ring_regirect", "<sip:201@example.com>", "", "0", "$a/aa_redirect_dest.wav"},
        {"callback_added", "<sip:201@example.com>", "", "0", "$a/aa_callback_added.wav"},
    };
    for (auto& c : cases) {
        set_slot("is", c.state);
        set_slot("i2", "recordings/anonymous4.wav");
        set_cell(cobjs, call, "from", str(c.from), false, false);
        set_extension(ext202, "mb_enable", c.mailbox);
        set_extension(ext202, "mailbox_escape", c.escape);
        attendant_handler h(call, 0);
        // The list still holds "$a" as a placeholder. The posted messages in the other tests show
        // audio_en in its place, so the replacement happens after this method.
        EXPECT_EQ(text_of(h.get_screening_prompts()), c.expected) << c.state;
    }
    // Ringing: the caller's number is spoken before the menu.
    set_slot("is", "ringing");
    set_cell(cobjs, call, "from", str("<sip:+4930123456@example.com>"), false, false);
    attendant_handler h(call, 0);
    std::string list = text_of(h.get_screening_prompts());
    // A position above 3 means that something, the spoken number, comes first. A failed search
    // returns npos, which is larger than 3 as well, so the next check is needed to prove the
    // prompt is there.
    EXPECT_GT(list.find("$a/aa_trying_to_reach.wav"), 3u) << list;
    EXPECT_NE(list.find("$a/aa_trying_to_reach.wav $a/aa_connect_call.wav"), std::string::npos)
        << list;
    // An escape of "-" on the account hides the domain's.
    set_cell(domains, domain, "mailbox_escape", str("0"), false, false);
    // "-" means no escape at all, while an empty value falls back to the domain's "0". The same
    // handler gives both answers, so the settings are read at each call and not kept from its
    // construction.
    set_extension(ext202, "mailbox_escape", "-");
    EXPECT_EQ(text_of(h.get_screening_prompts()).find("aa_send_operator"), std::string::npos);
    set_extension(ext202, "mailbox_escape", "");
    EXPECT_NE(text_of(h.get_screening_prompts()).find("aa_send_operator"), std::string::npos);
}

// The end of a file on the called party's leg starts the menu again while a choice is awaited,
// callback_added included. In ringing and noise nothing is replayed.
TEST_F(AttendantProgress, MenuLoopsOnTheCalledPartysLeg) {
    struct {
        const char* state;
        bool replays;
    } cases[] = {{"ask4", true}, {"callback_added", true}, {"ringing", false}, {"noise", false}};
    for (auto& c : cases) {
        set_slot("is", c.state);
        store.posted.clear();
        handle_dialog_eof(str("12"));
        // The empty check comes first and short-circuits, so back() is not called when nothing was
        // posted.
        EXPECT_EQ(!states().empty() && states().back().rfind("SetDialogState 12 200 Ok", 0) == 0,
                  c.replays)
            << c.state;
    }
}

// In ask4 a single key stops the other phones whatever it then does, so even 9 cancels them. Two
// characters at once are logged as unknown and change nothing. Outside the menu, key 1 counts when
// it comes from a cell phone that still has to confirm.
TEST_F(AttendantProgress, CalledPartyKeys) {
    struct key_case {
        const char* name;
        const char* state;
        const char* port;      // "13": a cell phone over a trunk
        const char* cell;      // its cell_leg
        const char* key;
        const char* mailbox;   // mb_enable of 202
        const char* escape;    // mailbox_escape of 202
        bool park;             // the call features can park
        const char* state_after;
        bool others_cancelled;
        bool connected;
        bool moved;            // the pressing leg left the call
        std::vector<std::string> seen;
    } cases[] = {
        {"1 connects", "ask4", "12", "", "1", "false", "", false, "connected", true, true, false,
         {}},
        {"2 rejects", "ask4", "12", "", "2", "false", "", false, "ask4", true, false, true, {}},
        {"3 with a mailbox", "ask4", "12", "", "3", "", "", false, "ask4", true, false, true,
         {"diversion 202 deflection", "mailbox 1"}},
        {"3 without a mailbox", "ask4", "12", "", "3", "false", "", false, "ask4", true, false,
         false, {}},
        {"4 asks for a destination", "ask4", "12", "", "4", "false", "", false, "ring_regirect",
         true, false, false, {}},
        {"5 parks", "ask4", "12", "", "5", "false", "", true, "ask4", true, false, true,
         {"park 202 10 12"}},
        {"5 without parking", "ask4", "12", "", "5", "false", "", false, "ask4", true, false,
         false, {}},
        {"6 adds a call-back", "ask4", "12", "", "6", "false", "", false, "callback_added", true,
         false, true, {}},
        {"0 without an escape", "ask4", "12", "", "0", "false", "", false, "ask4", true, false,
         false, {}},
        {"9 does nothing", "ask4", "12", "", "9", "false", "", false, "ask4", true, false, false,
         {}},
        {"two characters", "ask4", "12", "", "12", "false", "", false, "ask4", false, false,
         false, {}},
        {"unconfirmed cell phone", "ringing", "13", "alerting", "1", "false", "", false,
         "connected", true, true, false, {}},
        {"confirmed cell phone", "ringing", "13", "confirmed", "1", "false", "", false, "ringing",
         false, false, false, {}},
        {"trunk leg", "ringing", "13", "", "1", "false", "", false, "ringing", false, false,
         false, {}},
        {"a key while placing calls", "noise", "12", "", "1", "false", "", false, "noise", false,
         false, false, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_call();
        set_slots(c.state, "202 202 0");
        set_cell(cobjs, call, "ia", str_from_int(ext202), false, false);
        phone_a = ring_leg("11", "reg-a", ext202);
        int32_t pressing = std::string(c.port) == "13" ? cell_leg("13", ext202, c.cell)
                                                       : ring_leg("12", "reg-b", ext202);
        set_extension(ext202, "mb_enable", c.mailbox);
        set_extension(ext202, "mailbox_escape", c.escape);
        // Emptied for every row, since key 6 writes this setting and a value from an earlier row
        // would make its check pass by itself.
        set_extension(ext202, "callback", "");
        // A null hook stands for a system that cannot park, in which case key 5 must not call it.
        call_event_hooks.park_call = c.park ? record_park : nullptr;
        call_handler_methods mailbox = {};
        mailbox.on_new_call = record_mailbox;
        register_call_handler("mailbox", mailbox);
        seen().clear();
        restart_log_capture();
        store.posted.clear();
        key(c.port, c.key);
        std::vector<std::string> expected = expand(c.seen);
        // Translates ports into leg ids: "10" is the caller's leg and "12" the one that pressed
        // the key.
        for (std::string& s : expected)
            if (s == "park 202 10 12")
                s = "park " + std::to_string(ext202) + " " + std::to_string(primary) + " " +
                    std::to_string(pressing);
        EXPECT_EQ(seen(), expected);
        EXPECT_EQ(state(), c.state_after);
        EXPECT_EQ(final_of("11"), c.others_cancelled ? "1487 Request Terminated" : "");
        EXPECT_EQ(connected_legs("10", c.port), c.connected);
        EXPECT_EQ(str_to_int(get(legs, pressing, "ref")) != call, c.moved);
        if (std::string(c.key) == "12") {
            EXPECT_TRUE(log_has("Attendant: Received unknown DTMF 12"));
        }
        if (std::string(c.name) == "unconfirmed cell phone") {
            // Key 1 must also mark the leg as confirmed, because the hang-up rules treat confirmed
            // and unconfirmed cell phones differently.
            EXPECT_EQ(cell(legs, pressing, "cell_leg"), "confirmed");
        }
        if (std::string(c.name) == "6 adds a call-back") {
            EXPECT_EQ(text_of(get_account_setting(ext202, str("callback"))), "201");
        }
        if (std::string(c.name) == "4 asks for a destination") {
            // The typed number has to start empty. The destination state reads "*" as a digit when
            // nothing has been typed and as the way back to the menu otherwise.
            EXPECT_EQ(slot("i3"), "");
            EXPECT_TRUE(has(states(), "SetDialogState 12 200 Ok audio_en/aa_redirect_dest.wav"))
                << joined(states());
        }
    }
}

TEST_F(AttendantProgress, CalledPartyTypesADestination) {
    // Traced: "*" on an empty i3 is kept, "3" is appended, and "A" is ignored, which leaves "*3".
    // The next "*" finds digits and returns to ask4 without clearing them.
    set_slots("ring_regirect", "202 202 0");
    // "*" first is a digit; digits follow; "*" after digits is the menu.
    for (const char* k : {"*", "3", "A"})
        key("12", k);
    EXPECT_EQ(slot("i3"), "*3");
    EXPECT_EQ(state(), "ring_regirect");
    store.posted.clear();
    key("12", "*");
    EXPECT_EQ(state(), "ask4");
    EXPECT_EQ(slot("i3"), "*3");
    ASSERT_FALSE(states().empty());
    EXPECT_NE(states().back().find("SetDialogState 12 200 Ok audio_en/aa_incoming_anonymous.wav"),
              std::string::npos)
        << joined(states());

    // "#" sends the caller to the typed number; the called party's leg
    // leaves the call.
    set_slots("ring_regirect", "202 202 0");
    // The "*3" from the first half is still stored, so it is cleared by hand. Otherwise "203"
    // would be added to it and reach no extension.
    set_slot("i3", "");
    for (const char* k : {"2", "0", "3", "#"})
        key("12", k);
    EXPECT_NE(str_to_int(get(legs, phone_b, "ref")), call);
    EXPECT_EQ(str_to_int(get(cobjs, call, "ia")), ext203) << joined(posted_lines());
}

// A 7 leaves the collected "45" as it is, while a 1 clears both slots and joins the legs again.
// Either key arms the five-second timer, and it sits on the caller's port even though the called
// party pressed the key.
TEST_F(AttendantProgress, KeysWhileTalking) {
    set_slots("connected", "202 202 0");
    set_slot("i6", "45");
    set_slot("i2", "recordings/anonymous9.wav");
    key("12", "7");
    EXPECT_EQ(slot("i6"), "45");
    EXPECT_TRUE(timer_armed("10", "on_dtmf_timeout", "5000")) << joined(posted_lines());
    // Needed because the first key armed the same timer. Without emptying the list, the last check
    // would pass on the old message.
    store.posted.clear();
    key("12", "1");
    EXPECT_EQ(slot("i6"), "");
    EXPECT_EQ(slot("i2"), "");
    EXPECT_TRUE(connected_legs("10", "12"));
    EXPECT_TRUE(timer_armed("10", "on_dtmf_timeout", "5000"));
}

// The cell phone's leg goes into a new call that copies the caller and the connected state. With a
// domain code in code_cm that call runs as a star code with the code as its text. Without one it
// stays an attendant call.
TEST_F(AttendantProgress, CellPhoneMenuMovesTheLeg) {
    struct {
        const char* code_cm;
        bool star_code;
    } cases[] = {{"", false}, {"*77", true}};
    for (auto& c : cases) {
        fresh_call();
        set_slots("connected", "202 202 0");
        int32_t cell_phone = cell_leg("13", ext202, "confirmed");
        set_cell(domains, domain, "code_cm", str(c.code_cm), false, false);
        call_handler_methods star = {};
        star.on_new_call = record_star_code;
        register_call_handler("starcode", star);
        seen().clear();
        start_cell_phone_menu(domain, call, cell_phone);
        int32_t moved = str_to_int(get(legs, cell_phone, "ref"));
        // Both are ASSERTs, since the reads below and the end_call at the bottom use this id and
        // would otherwise act on the original call or on none.
        ASSERT_NE(moved, call);
        ASSERT_TRUE(call_object_exists(moved));
        EXPECT_EQ(str_to_int(get(cobjs, moved, "leg")), cell_phone);
        EXPECT_EQ(cell(cobjs, moved, "from"), cell(cobjs, call, "from"));
        EXPECT_EQ(cell(cobjs, moved, "is"), "connected");
        if (c.star_code) {
            EXPECT_EQ(cell(cobjs, moved, "type"), "starcode");
            EXPECT_EQ(str_to_int(get(cobjs, moved, "iu")), ext202);
            EXPECT_EQ(seen(), std::vector<std::string>(
                                  {"starcode " + std::to_string(moved) + " *77 1"}));
        } else {
            EXPECT_EQ(cell(cobjs, moved, "type"), "attendant");
            EXPECT_TRUE(seen().empty());
        }
        end_call(moved);
    }
}

// A hangup of "30" arms 30000 ms, so the setting is in seconds, and "0" or "" arms nothing. After
// the welcome loop the operator timer is used if an operator is set, else loopout. A blank " "
// counts as not set, and without an attendant neither method arms a timer.
TEST_F(AttendantProgress, HangupAndWelcomeTimersOfAnAttendant) {
    int attendant_account = make_account(domain, "500", "attendants");
    int row = str_to_int(get(users, attendant_account, "id"));
    struct {
        bool on_attendant;
        const char* hangup;
        const char* op;
        std::vector<std::string> armed;
    } cases[] = {
        {false, "30", "203", {}},
        {true, "30", "203", {"timeout 30000", "operator 1000"}},
        {true, "0", "", {"loopout 1000"}},
        {true, "", " ", {"loopout 1000"}},
    };
    for (auto& c : cases) {
        set_cell(attendants, row, "hangup", str(c.hangup), false, false);
        set_cell(attendants, row, "operator", str(c.op), false, false);
        set_cell(cobjs, call, "iu", c.on_attendant ? str_from_int(attendant_account) : str(),
                 false, false);
        store.posted.clear();
        {
            attendant_handler h(call, 0);
            h.arm_hangup_timer();
            h.end_welcome_loop();
        }
        std::vector<std::string> armed;
        // "press" timers are left out because the rows compare the whole list in order and
        // describe just the hang-up, operator and loopout timers.
        for (const message_elements& e : posted_messages::of("SetDialogTimeout"))
            if (text_of(posted_messages::child(e, "Arg1")) != "press")
                armed.push_back(text_of(posted_messages::child(e, "Arg1")) + " " +
                                text_of(posted_messages::child(e, "Expires")));
        EXPECT_EQ(armed, c.armed) << c.hangup << "/" << c.op;
    }
}

// Each refusal has a different cause: a trunk leg without a registration, a phone registered by
// 203, a Call-ID with no row behind it, and leg 0. For the account's own answer, the leg's account
// and the registration's account must agree.
TEST_F(AttendantProgress, OwnRegistration) {
    int32_t trunk_leg = cell_leg("13", ext202, "");
    int32_t foreign = ring_leg("14", "reg-x", ext203);
    set_cell(legs, foreign, "ext", str_from_int(ext202), false, false);
    int32_t unknown = add_leg(call, "15");
    set_cell(legs, unknown, "ext", str_from_int(ext202), false, false);
    set_cell(legs, unknown, "reg", str("reg-gone"), false, false);
    EXPECT_TRUE(leg_reaches_own_registration(phone_a));
    EXPECT_FALSE(leg_reaches_own_registration(trunk_leg));
    EXPECT_FALSE(leg_reaches_own_registration(foreign));
    EXPECT_FALSE(leg_reaches_own_registration(unknown));
    EXPECT_FALSE(leg_reaches_own_registration(0));
    // A phone of the account 202 is hot-desked to counts as its own.
    set_extension(ext202, "cfr", "203");
    EXPECT_EQ(resolve_hot_desk_account(ext202), ext203);
    EXPECT_TRUE(leg_reaches_own_registration(foreign));
}

}  // namespace services_attendant_progress
}  // namespace
