// Calls the exchange places itself: click-to-dial rings the requester's own
// phone, dials the destination after key 1 or at once, ends the call with
// 486 when nothing rings or the only leg fails, and the handler writes back
// only the slots it changed. Every kind's answer, keys and time-out; the
// wake-up call's snooze and its notices when nobody answers.
#include "services/caller_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "calls/call_segments.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_caller_handler {

struct Caller : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int next_port = 20;

    Caller() {
        set_log_level(LOG_APP, str("9"));
        register_call_handler("caller", caller_call_methods);
        register_call_event_methods("caller", caller_event_methods);
        posted_messages::bodies().clear();
    }
    ~Caller() {
        clear_call_event_methods();
        call_segment_hooks.fire_action_url = nullptr;
        caller_hooks.send_text_email = nullptr;
    }

    // An extension with one phone registered (none for an empty contact).
    int extension(const char* name, const char* contact = "sip:phone@127.0.0.1:5070") {
        int account = make_account(domain, name, "extensions");
        if (*contact) add_phone_binding(account, contact, str(name) + str("-reg"));
        return account;
    }
    // The legs the server half has not named yet get their ports.
    void give_ports() {
        for (int32_t leg : select_all_rows(legs))
            if (get(legs, leg, "id") == "")
                set_cell(legs, leg, "id", str_from_int(next_port++), true, false);
    }
    static int32_t call_of(const str& id) { return find_row(cobjs, str("id"), id); }
    static std::vector<int32_t> legs_of(int32_t call) {
        std::vector<int32_t> out;
        for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call)))
            out.push_back(leg);
        return out;
    }
    static void respond(int32_t leg, int code, const char* reason = "") {
        dialog_response r;
        r.call_id = get(legs, leg, "id");
        r.code = code;
        r.explanation = str(reason);
        handle_dialog_response(r);
    }
    static bool was_posted(const std::string& line) {
        for (const std::string& l : posted_lines())
            if (l == line) return true;
        return false;
    }
    static std::string slot(int32_t call, const char* column) {
        return text_of(get(cobjs, call, column));
    }
};

// The requester's phone rings with the destination shown as the caller;
// its answer plays the announcement with the time-out armed, and key 1
// dials the destination.
TEST_F(Caller, click_to_dial_rings_the_user_then_key_one_dials) {
    int alice = extension("201");
    extension("202", "sip:other@127.0.0.1:5071");
    str id = start_click_to_dial(alice, str("201"), str("202"));
    ASSERT_FALSE(str_is_empty(id));
    int32_t call = call_of(id);
    ASSERT_NE(call, 0);
    EXPECT_EQ(slot(call, "type"), "caller");
    EXPECT_EQ(slot(call, "is"), "c2d");
    EXPECT_EQ(slot(call, "i1"), std::to_string(alice));
    EXPECT_EQ(slot(call, "i2"), "20");
    EXPECT_EQ(slot(call, "i3"), "202");
    EXPECT_EQ(slot(call, "i4"), "201");
    EXPECT_EQ(slot(call, "from"), "<sip:201@example.com>");
    EXPECT_EQ(slot(call, "to"), "<sip:202@example.com>");
    std::vector<int32_t> rung = legs_of(call);
    ASSERT_EQ(rung.size(), 1u);
    EXPECT_EQ(text_of(get(legs, rung[0], "inbound")), "true");
    // The rung phone shows the other party as the caller.
    EXPECT_NE(text_of(get(legs, rung[0], "from")).find("202@"), std::string::npos);

    give_ports();
    std::string port = text_of(get(legs, rung[0], "id"));
    posted_messages::bodies().clear();
    respond(rung[0], 200, "OK");
    EXPECT_EQ(slot(call, "leg"), std::to_string(rung[0]));
    EXPECT_EQ(slot(call, "state"), "connected");
    EXPECT_TRUE(was_posted("SetDialogTimeout " + port + " c2d 20000"));
    bool announced = false;
    for (const std::string& l : posted_lines())
        if (l.rfind("SetDialogState " + port + " 200 Ok", 0) == 0 &&
            l.find("aa_clickdial.wav") != std::string::npos &&
            l.find("bi_press_1.wav") != std::string::npos)
            announced = true;
    EXPECT_TRUE(announced);

    // A two-key text is only logged; another single key changes nothing.
    handle_dialog_dtmf(dtmf_event{str(port.c_str()), str("12")});
    EXPECT_TRUE(log_has("Caller: Received unknown DTMF 12"));
    handle_dialog_dtmf(dtmf_event{str(port.c_str()), str("5")});
    EXPECT_EQ(legs_of(call).size(), 1u);
    EXPECT_EQ(slot(call, "type"), "caller");

    posted_messages::bodies().clear();
    handle_dialog_dtmf(dtmf_event{str(port.c_str()), str("1")});
    EXPECT_TRUE(was_posted("ClearDialogTimeout " + port));
    // The destination's own service has the call now.
    EXPECT_EQ(slot(call, "type"), "attendant");
    EXPECT_EQ(slot(call, "is"), "c2d");
    end_call(call);
}

// An answer on one of the user's phones cancels the others as completed
// elsewhere; their ends leave the call up.
TEST_F(Caller, answer_cancels_the_other_phones) {
    int alice = extension("201");
    add_phone_binding(alice, "sip:desk@127.0.0.1:5072", str("201-desk"));
    int32_t call = call_of(start_click_to_dial(alice, str("201"), str("202")));
    give_ports();
    std::vector<int32_t> rung = legs_of(call);
    ASSERT_EQ(rung.size(), 2u);
    posted_messages::bodies().clear();
    respond(rung[0], 200, "OK");
    std::string other = text_of(get(legs, rung[1], "id"));
    EXPECT_TRUE(was_posted("SetDialogState " + other + " 1487 Request Terminated"));
    posted_messages::bodies().clear();
    handle_dialog_hangup(str(other.c_str()), str(), str());
    EXPECT_FALSE(was_posted("SetDialogState " + text_of(get(legs, rung[0], "id")) + " 486 Busy Here"));
    EXPECT_TRUE(call_object_exists(call));
    EXPECT_EQ(slot(call, "state"), "connected");
    end_call(call);
}

// The second form dials the destination as soon as the user answers.
TEST_F(Caller, click_to_dial_second_form_dials_at_once) {
    int alice = extension("201");
    extension("202", "sip:other@127.0.0.1:5071");
    str id = start_click_to_dial2(alice, str("201"), str("202"));
    int32_t call = call_of(id);
    ASSERT_NE(call, 0);
    EXPECT_EQ(slot(call, "is"), "c2d2");
    give_ports();
    int32_t first = legs_of(call)[0];
    posted_messages::bodies().clear();
    respond(first, 200, "OK");
    EXPECT_EQ(slot(call, "type"), "attendant");
    for (const std::string& l : posted_lines())
        EXPECT_EQ(l.find("aa_clickdial.wav"), std::string::npos) << l;
    end_call(call);
}

// Nothing to ring ends the call at once and returns no id; the only leg
// refused ends the call with 486.
TEST_F(Caller, failures_end_the_call_with_busy_here) {
    int nobody = extension("203", "");
    for (bool second : {false, true}) {
        restart_log_capture();
        str id = second ? start_click_to_dial2(nobody, str("203"), str("202"))
                        : start_click_to_dial(nobody, str("203"), str("202"));
        EXPECT_TRUE(str_is_empty(id));
        EXPECT_TRUE(log_has(second ? "c2d2: create call failed" : "c2d: create call failed"));
        EXPECT_EQ(select_all_rows(cobjs).size(), 0u);
    }

    int alice = extension("201");
    int32_t call = call_of(start_click_to_dial(alice, str("201"), str("202")));
    ASSERT_NE(call, 0);
    give_ports();
    int32_t leg = legs_of(call)[0];
    posted_messages::bodies().clear();
    respond(leg, 486, "Busy Here");
    EXPECT_TRUE(log_has("Caller: Called party rejected or did not press any DTMF after connecting"));
    EXPECT_TRUE(was_posted("SetDialogState " + text_of(get(legs, leg, "id")) + " 486 Busy Here"));
    end_call(call);
}

// The time-out without a key ends the call.
TEST_F(Caller, no_key_in_time_hangs_up) {
    int alice = extension("201");
    int32_t call = call_of(start_click_to_dial(alice, str("201"), str("202")));
    give_ports();
    int32_t leg = legs_of(call)[0];
    respond(leg, 200, "OK");
    posted_messages::bodies().clear();
    handle_dialog_timeout(get(legs, leg, "id"), str("c2d"), str());
    EXPECT_TRUE(log_has("Caller: No answer from called party, hanging up"));
    EXPECT_TRUE(was_posted("SetDialogState " + text_of(get(legs, leg, "id")) + " 486 Busy Here"));
    end_call(call);
}

// Only changed slots are written back, and nothing once the call object
// went to another service.
TEST_F(Caller, destructor_writes_back_changed_slots_only) {
    int alice = extension("201");
    int32_t call = 0;
    {
        caller_handler h = caller_handler::create(alice, str("<sip:201@example.com>"),
                                                  str("<sip:202@example.com>"));
        call = h.cobj;
        h.kind = str("c2d");
        h.seconds = 30;
    }
    EXPECT_EQ(slot(call, "is"), "c2d");
    EXPECT_EQ(slot(call, "i2"), "30");
    EXPECT_EQ(slot(call, "i1"), std::to_string(alice));
    set_cell(cobjs, call, "i3", str("kept"), true, false);
    {
        caller_handler h(call, 0);
        EXPECT_EQ(text_of(h.second_party), "kept");
        h.second_party = str("lost");
        h.cobj = 0;
    }
    EXPECT_EQ(slot(call, "i3"), "kept");
    end_call(call);
}

// The notices a test sees: action URLs fired, mails sent, calls scheduled.
std::vector<std::string>& notices() {
    static std::vector<std::string> seen;
    return seen;
}

void catch_notices() {
    notices().clear();
    call_segment_hooks.fire_action_url = [](int, const str& url, const str& user,
                                            const action_url_variables& v) {
        notices().push_back("url " + text_of(url) + " " + text_of(user) + " " +
                            std::to_string(v.size()));
    };
    caller_hooks.send_text_email = [](const str& to, const str& subject, const str& body) {
        notices().push_back("mail " + text_of(to) + "|" + text_of(subject) + "|" + text_of(body));
    };
    hooks.schedule_call = [](time_ms, int account, const str& kind, const str&, int) {
        notices().push_back("schedule " + std::to_string(account) + " " + text_of(kind));
    };
}

// A call of the kind for the account, ringing the extension 201 first.
struct placed {
    int32_t call = 0;
    std::string port;
};

placed start_kind(const std::string& kind, int account, int serving) {
    caller_handler h = caller_handler::create(account, str("<sip:201@example.com>"),
                                              str("<sip:202@example.com>"));
    str first("201");
    bool ok = false;
    if (kind == "camp") ok = h.start_camp_call(first, 30);
    if (kind == "mwi") ok = h.start_mwi_call(first, 20);
    if (kind == "c2d") ok = h.start_c2d(str("203"), first, 20);
    if (kind == "c2c") ok = h.start_c2c(first, str("203"), 25);
    if (kind == "jc") ok = h.start_conf_join_call(first, str("202"), 7, 30);
    if (kind == "wakeup") ok = h.start_wakeup_call(first, first, 60);
    if (kind == "cb") ok = h.start_callback_call(first, str("9"), serving, 20);
    placed p;
    if (!ok) return p;
    p.call = h.cobj;
    return p;
}

placed answer_kind(Caller& t, const std::string& kind, int account, int serving) {
    placed p = start_kind(kind, account, serving);
    if (!p.call) return p;
    t.give_ports();
    int32_t leg = Caller::legs_of(p.call)[0];
    p.port = text_of(get(legs, leg, "id"));
    Caller::respond(leg, 200, "OK");
    return p;
}

// Each kind answers with its own announcement and time-out; only the
// call-back reports the end of each pass.
TEST_F(Caller, each_kind_announces_and_arms_its_time_out) {
    extension("201");
    int bob = extension("202", "sip:bob@127.0.0.1:5071");
    int card = make_account(domain, "300", "callingcards");
    struct {
        const char* kind;
        const char* timeout;
        const char* prompts;  // a piece of the announcement as played
        bool alert;
        const char* slots;  // is i2 i3 i4 i5 as stored
    } cases[] = {
        {"camp", "30000", "audio_en/aa_extension.wav audio_en/bi_2.wav audio_en/bi_0.wav audio_en/bi_2.wav "
                          "audio_en/aa_now_available.wav space50", false, "camp 30  201 0"},
        {"mwi", "20000", "audio_en/mb_your_mailbox.wav space50", false, "mwi 20  201 0"},
        {"c2d", "20000", "audio_en/aa_clickdial.wav", false, "c2d 20 203 201 0"},
        {"c2c", "25000", "audio_en/co_welcome_conference.wav audio_en/co_join.wav space50", false,
         "c2c 25 203 201 0"},
        {"jc", "30000", "audio_en/co_welcome_conference.wav audio_en/co_join.wav space50", false,
         "jc 30 202 201 7"},
        {"wakeup", "60000", "audio_en/wk_snooze.wav audio_en/bi_press_1.wav space50", false,
         "wakeup 60 201 201 0"},
        {"cb", "20000", "space20", true, "cb 20 9 201 card"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        placed p = start_kind(c.kind, bob, card);
        ASSERT_NE(p.call, 0);
        std::string want = c.slots;
        if (want.size() >= 4 && want.compare(want.size() - 4, 4, "card") == 0)
            want = want.substr(0, want.size() - 4) + std::to_string(card);
        EXPECT_EQ(slot(p.call, "is") + " " + slot(p.call, "i2") + " " + slot(p.call, "i3") + " " +
                      slot(p.call, "i4") + " " + (slot(p.call, "i5").empty() ? "0" : slot(p.call, "i5")),
                  want);
        give_ports();
        int32_t leg = legs_of(p.call)[0];
        std::string port = text_of(get(legs, leg, "id"));
        posted_messages::bodies().clear();
        respond(leg, 200, "OK");
        EXPECT_EQ(slot(p.call, "state"), "connected");
        EXPECT_TRUE(was_posted("SetDialogTimeout " + port + " " + c.kind + " " + c.timeout));
        bool announced = false, alert = false;
        for (const std::string& l : posted_lines())
            if (l.rfind("SetDialogState " + port + " 200 Ok", 0) == 0 &&
                l.find(c.prompts) != std::string::npos)
                announced = true;
        for (const str& body : posted_messages::bodies())
            if (text_of(body).find("PlayAlert>true<") != std::string::npos) alert = true;
        EXPECT_TRUE(announced);
        EXPECT_EQ(alert, c.alert);
        end_call(p.call);
    }
}

// What one key does for each kind: the service that takes the call, or
// its end; a key a kind does not list only clears the time-out.
TEST_F(Caller, keys_of_each_kind) {
    extension("201");
    int bob = extension("202", "sip:bob@127.0.0.1:5071");
    extension("203", "");
    int card = make_account(domain, "300", "callingcards");
    catch_notices();
    struct {
        const char* kind;
        const char* key;
        const char* type;  // the call's type afterwards; "" ended
        int serving;       // its serving account afterwards: 0, 1 bob, 2 card
    } cases[] = {
        {"camp", "1", "attendant", 0}, {"camp", "2", "", 0},     {"camp", "3", "caller", 0},
        {"mwi", "1", "mailbox", 1},    {"mwi", "2", "caller", 0}, {"c2d", "1", "attendant", 0},
        {"c2d", "2", "caller", 0},     {"c2c", "1", "attendant", 0}, {"c2c", "#", "caller", 0},
        {"jc", "1", "conference", 1},  {"jc", "*", "caller", 0},  {"wakeup", "1", "", 0},
        {"wakeup", "2", "caller", 0},  {"cb", "5", "extcall", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " key " + c.key);
        placed p = answer_kind(*this, c.kind, bob, card);
        ASSERT_NE(p.call, 0);
        posted_messages::bodies().clear();
        handle_dialog_dtmf(dtmf_event{str(p.port.c_str()), str(c.key)});
        EXPECT_TRUE(was_posted("ClearDialogTimeout " + p.port));
        if (!*c.type) {
            EXPECT_TRUE(was_posted("SetDialogState " + p.port + " 486 Busy Here"));
            end_call(p.call);
            continue;
        }
        ASSERT_TRUE(call_object_exists(p.call));
        EXPECT_EQ(slot(p.call, "type"), c.type);
        int serving = c.serving == 1 ? bob : c.serving == 2 ? card : 0;
        EXPECT_EQ(str_to_int(get(cobjs, p.call, "iu")), serving);
        // The service that took over keeps its own slots.
        if (std::string(c.kind) == "cb") {
            EXPECT_EQ(slot(p.call, "i1"), "202");
        }
        end_call(p.call);
    }
    // Key 1 of the wake-up call ordered a new one.
    EXPECT_FALSE(str_is_empty(get_account_setting(bob, str("wakeup"))));
    bool scheduled = false;
    for (const std::string& n : notices())
        if (n == "schedule " + std::to_string(bob) + " wakeup") scheduled = true;
    EXPECT_TRUE(scheduled);
}

// The snooze is five minutes on the local clock, across the hour and
// midnight.
TEST(CallerSnooze, five_minutes_later) {
    struct {
        int hour, minute;
        const char* time;
    } cases[] = {{10, 57, "11:2"}, {23, 58, "0:3"}, {7, 0, "7:5"}, {9, 54, "9:59"}, {9, 55, "10:0"}};
    for (const auto& c : cases)
        EXPECT_EQ(text_of(snooze_time(c.hour, c.minute)), c.time) << c.hour << ":" << c.minute;
}

// A call-back hands over once its two seconds of silence have passed, even
// without a key.
TEST_F(Caller, callback_hands_over_after_the_silence) {
    extension("201");
    int bob = extension("202", "sip:bob@127.0.0.1:5071");
    int card = make_account(domain, "300", "callingcards");
    placed p = answer_kind(*this, "cb", bob, card);
    ASSERT_NE(p.call, 0);
    handle_dialog_eof(str(p.port.c_str()));
    EXPECT_EQ(slot(p.call, "type"), "extcall");
    EXPECT_EQ(str_to_int(get(cobjs, p.call, "iu")), card);
    end_call(p.call);
}

// A cell-phone call-back goes to the account's call-back destination, or
// without one into the domain's call-management code.
TEST_F(Caller, cell_callback_routes_or_opens_the_menu) {
    extension("201");
    int bob = extension("202", "sip:bob@127.0.0.1:5071");
    extension("203", "");
    set_cell(domains, domain, "code_cm", str("*54"), true, false);
    for (const char* destination : {"203", ""}) {
        SCOPED_TRACE(destination);
        set_account_setting(bob, str("cell_callback_dest"), str(destination));
        int32_t call = 0;
        {
            caller_handler h = caller_handler::create(bob, str("<sip:201@example.com>"),
                                                      str("<sip:202@example.com>"));
            ASSERT_TRUE(h.start_cell_callback_call(str("201"), str(), bob, 20));
            call = h.cobj;
        }
        give_ports();
        respond(legs_of(call)[0], 200, "OK");
        EXPECT_EQ(slot(call, "type"), *destination ? "attendant" : "starcode");
        if (!*destination) {
            EXPECT_EQ(str_to_int(get(cobjs, call, "iu")), bob);
        }
        end_call(call);
    }
}

// An unanswered wake-up call fires the domain's action URL and mails the
// extension's failure address, with the reason: the time-out after the
// answer, or the phone's refusal.
TEST_F(Caller, missed_wake_up_call_notices) {
    int alice = extension("201");
    set_cell(domains, domain, "acturl_missedwakeup", str("http://hotel/missed?u=$user"), true,
             false);
    set_account_setting(alice, str("wakeup_fail_email"), str("desk@example.com"));
    catch_notices();
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered);
        notices().clear();
        int32_t call = 0;
        {
            caller_handler h = caller_handler::create(alice, str("<sip:201@example.com>"),
                                                      str("<sip:wakeup@example.com>"));
            ASSERT_TRUE(h.start_wakeup_call(str("201"), str("201"), 60));
            call = h.cobj;
        }
        give_ports();
        int32_t leg = legs_of(call)[0];
        std::string port = text_of(get(legs, leg, "id"));
        if (answered) {
            respond(leg, 200, "OK");
            handle_dialog_timeout(str(port.c_str()), str("wakeup"), str());
            EXPECT_TRUE(log_has("Caller: No answer from called party, hanging up"));
        } else {
            respond(leg, 486, "Busy Here");
        }
        EXPECT_TRUE(was_posted("SetDialogState " + port + " 486 Busy Here"));
        std::string reason = answered ? "timeout" : "error";
        EXPECT_EQ(notices(), (std::vector<std::string>{
                                 "url http://hotel/missed?u=$user 201 0",
                                 "mail desk@example.com|Wakeup service: 201@example.com did not "
                                 "answer the wakeup call.|Reason " + reason +
                                     "\n. Please send someone to the guest room and wake them "
                                     "up!"}));
        for (int32_t l : legs_of(call))
            remove_leg(call, l, str(), str());
    }
}

// Voicemail's delivery hands its own call object over: it rings the
// number as a message announcement for the account.
TEST_F(Caller, message_announcement_from_the_mailbox) {
    int bob = extension("202", "sip:bob@127.0.0.1:5071");
    extension("201");
    int32_t call = new_row(cobjs, false);
    set_cell(cobjs, call, "id", str("mwi-1"), false, false);
    set_cell(cobjs, call, "domain", str_from_int(domain), false, false);
    set_cell(cobjs, call, "type", str("caller"), true, false);
    new_call_request request;
    request.entry = new_call_entry::mwi;
    request.account = bob;
    request.number = 25;
    request.text = str("201");
    hand_call_to_handler(call, request);
    EXPECT_EQ(slot(call, "is"), "mwi");
    EXPECT_EQ(slot(call, "i1"), std::to_string(bob));
    EXPECT_EQ(slot(call, "i2"), "25");
    EXPECT_EQ(legs_of(call).size(), 1u);
    end_call(call);

    // Any other entry is refused.
    call = new_row(cobjs, false);
    set_cell(cobjs, call, "id", str("mwi-2"), false, false);
    set_cell(cobjs, call, "type", str("caller"), true, false);
    hand_call_to_handler(call, new_call_request());
    EXPECT_FALSE(call_object_exists(call));
}

}  // namespace services_caller_handler
}  // namespace
