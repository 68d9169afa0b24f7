// The call-management menu: the keys of the menu with and without parked
// calls, keying a destination, the call-back list, the mailbox PIN asked
// of a caller not known by his number, and the move into a conference.
#include <gtest/gtest.h>

#include <string>

#include "accounts/account_settings.h"
#include "base/format.h"
#include "base/time_text.h"
#include "calls/call_handler.h"
#include "services/scheduled_calls.h"
#include "services/starcode_callhandling.h"
#include "services/starcode_handler.h"
#include "services/starcode_menu.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_starcode_menu {

struct StarCodeMenu : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int account = make_account(domain, "100", "extensions");

    StarCodeMenu() {
        set_log_level(LOG_APP, str("9"));
        clear_scheduled_calls();
    }
    ~StarCodeMenu() override {
        clear_scheduled_calls();
        clear_call_handlers();
        call_handling_hooks = {};
    }
    // A star-code call of the account waiting in the word.
    int32_t menu(const char* word = "cm") {
        int32_t call = make_call(domain, "menu", "starcode", "10");
        set_cell(cobjs, call, "iu", str_from_int(account), true, false);
        set_cell(cobjs, call, "ia", str_from_int(account), true, false);
        set_cell(legs, get_primary_leg(call), "ext", str_from_int(account), true, false);
        set_cell(cobjs, call, "is", str(word), true, false);
        return call;
    }
    // A call parked for the account that was an attendant call before.
    int32_t parked(const char* id, const char* port) {
        int32_t call = make_call(domain, id, "orbit", port);
        set_cell(cobjs, call, "ia", str_from_int(account), true, false);
        set_cell(cobjs, call, "iu", str_from_int(account), true, false);
        set_cell(cobjs, call, "i8", str("attendant"), true, false);
        return call;
    }
    static void keys(int32_t call, const char* typed) {
        for (const char* k = typed; *k; k++) {
            starcode_handler h(call);
            h.on_dtmf(str(k, 1));
        }
    }
    static std::string slot(int32_t call, const char* name) { return text_of(get(cobjs, call, name)); }
    std::string callback_list() { return text_of(get_account_setting(account, str("callback"))); }
};

TEST_F(StarCodeMenu, keys_without_parked_calls) {
    // Nothing offered: only the outbound call leaves the menu.
    set_account_setting(account, str("mb_enable"), str("false"));
    for (const char* key : {"0", "2", "3", "4", "5", "6", "7", "9", "#"}) {
        int32_t call = menu();
        keys(call, key);
        EXPECT_EQ(slot(call, "type"), "starcode") << key;
        EXPECT_EQ(slot(call, "is"), "cm") << key;
    }
    EXPECT_TRUE(pending_scheduled_calls().empty());

    // With each item's condition met.
    set_account_setting(account, str("mb_enable"), str());
    set_account_setting(account, str("callback"), str("100 200"));
    set_cell(users, account, "credit", str("12.50"), true, false);
    int attendant = make_account(domain, "500", "attendants");
    int card = make_account(domain, "600", "callingcards");
    struct {
        const char* key;
        const char* type;
        const char* word;  // empty: not checked
    } cases[] = {
        {"1", "extcall", ""},        {"3", "mailbox", ""},    {"4", "attendant", ""},
        {"5", "starcode", "cblist"}, {"6", "starcode", "rb"}, {"0", "starcode", "cm"},
    };
    for (auto& c : cases) {
        int32_t call = menu();
        keys(call, c.key);
        EXPECT_EQ(slot(call, "type"), c.type) << c.key;
        if (*c.word) {
            EXPECT_EQ(slot(call, "is"), c.word) << c.key;
        }
        if (std::string(c.key) == "4") {
            EXPECT_EQ(slot(call, "iu"), std::to_string(attendant));
        }
    }

    // The call-back through the calling card: ten seconds ahead, the
    // caller's number in global form, and this call ends.
    set_cell(domains, domain, "country_code", str("1"), false, false);
    int32_t call = menu();
    set_cell(cobjs, call, "from", str("<sip:+15551234567@carrier.net>"), true, false);
    time_ms before = time_ms_now();
    keys(call, "2");
    std::vector<scheduled_call> waiting = pending_scheduled_calls();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(text_of(waiting[0].kind), "callback");
    EXPECT_EQ(waiting[0].account, account);
    EXPECT_EQ(text_of(waiting[0].parameter), "+15551234567");
    EXPECT_EQ(text_of(waiting[0].id), std::to_string(card));
    EXPECT_GE(waiting[0].due, before + 10000);
    EXPECT_LE(waiting[0].due, time_ms_now() + 10000);
    EXPECT_EQ(get(legs, get_primary_leg(call), "state"), "terminated");
}

// The outbound call and the own mailbox skip the mailbox PIN only for a
// caller from inside or a cell phone a trusted trunk asserts.
TEST_F(StarCodeMenu, pin_first_unless_the_caller_is_known) {
    set_cell(domains, domain, "mb_enter_pin", str("false"), false, false);
    set_account_setting(account, str("mb_pin"), str("4321"));
    int32_t trunk = new_row(trunks, false);
    set_cell(trunks, trunk, "name", str("carrier"), false, false);
    int32_t cell = new_row(cells, false);
    set_cell(cells, cell, "number", str("+15551234567"), false, false);
    set_cell(cells, cell, "user", str_from_int(account), false, false);
    struct {
        const char* trunk;  // "": from inside; else the trunk's trusted column
        const char* trust_callerid;
        const char* caller;
        bool known;
    } cases[] = {
        {"", "", "201", true},
        {"false", "true", "+15551234567", false},
        {"true", "", "+15551234567", false},
        {"true", "true", "+15557654321", false},  // not the extension's cell phone
        {"true", "true", "+15551234567", true},
    };
    for (auto& c : cases) {
        set_cell(trunks, trunk, "trusted", str(c.trunk), false, false);
        set_cell(trunks, trunk, "from_source", str("pai"), false, false);
        set_cell(domains, domain, "trust_callerid", str(c.trust_callerid), false, false);
        for (const char* key : {"1", "3"}) {
            int32_t call = menu();
            set_cell(cobjs, call, "from", str_format("<sip:%s@example.com>", str(c.caller)), true,
                     false);
            if (*c.trunk)
                set_cell(legs, get_primary_leg(call), "trunk", str_from_int(trunk), true, false);
            keys(call, key);
            std::string expected = std::string(key) == "1" ? (c.known ? "numw" : "enter_pin")
                                                           : (c.known ? "" : "ask_pin");
            std::string what = std::string(c.trunk) + " " + c.caller + " key " + key;
            if (expected.empty())
                EXPECT_NE(slot(call, "is"), "ask_pin") << what;
            else
                EXPECT_EQ(slot(call, "is"), expected) << what;
        }
    }
    // Without a PIN to prove, a caller not known gets no mailbox.
    set_account_setting(account, str("mb_pin"), str());
    set_cell(trunks, trunk, "trusted", str(""), false, false);
    int32_t call = menu();
    set_cell(legs, get_primary_leg(call), "trunk", str_from_int(trunk), true, false);
    keys(call, "3");
    EXPECT_EQ(slot(call, "type"), "starcode");
    EXPECT_TRUE(log_has("mailbox of 100 has no PIN, refused"));
}

TEST_F(StarCodeMenu, keys_with_parked_calls) {
    struct {
        int parked;
        const char* key;
        const char* word;
    } cases[] = {
        {1, "1", "cmd"}, {1, "2", "cmt"},  {1, "3", "cm"},   {1, "4", "cm"},
        {2, "2", "cm"},  {2, "4", "cmbs"}, {3, "4", "cmbf"}, {3, "9", "cm"},
    };
    int port = 20;
    for (auto& c : cases) {
        for (int32_t old : select_rows(cobjs, str("type"), str("orbit")))
            set_cell(cobjs, old, "type", str("done"), true, false);
        for (int i = 0; i < c.parked; i++) {
            std::string id = "p" + std::to_string(port);
            parked(id.c_str(), std::to_string(port++).c_str());
        }
        int32_t call = menu();
        keys(call, c.key);
        EXPECT_EQ(slot(call, "is"), c.word) << c.parked << " parked, key " << c.key;
    }
}

// Key 3 puts this call into a room with the conference code and moves
// every parked call after it.
TEST_F(StarCodeMenu, conference_with_the_parked_calls) {
    register_call_handler("starcode", starcode_call_methods);
    call_handling_hooks.join_without_pin = [](int32_t, int, int) {};
    set_cell(domains, domain, "code_conf", str("*87"), false, false);
    int room = make_account(domain, "800", "conferences");
    set_cell(conferences, str_to_int(get(users, room, "id")), "type", str("open"), true, false);
    int32_t first = parked("p1", "20");
    int32_t second = parked("p2", "21");
    int32_t call = menu();
    keys(call, "3");
    for (int32_t c : {call, first, second}) {
        EXPECT_EQ(slot(c, "type"), "conference") << c;
        EXPECT_EQ(slot(c, "iu"), std::to_string(room)) << c;
    }
}

TEST_F(StarCodeMenu, resume_takes_the_first_parked_call) {
    set_cell(domains, domain, "code_connect", str("*99"), false, false);
    int32_t first = parked("p1", "20");
    int32_t second = parked("p2", "21");
    int32_t call = menu();
    keys(call, "0");
    EXPECT_NE(slot(first, "type"), "orbit");
    EXPECT_EQ(slot(second, "type"), "orbit");
}

TEST_F(StarCodeMenu, keying_a_destination) {
    // "*" before any digit is part of the number; after digits it goes
    // back to the menu.
    int32_t call = menu("cmd");
    keys(call, "*12");
    EXPECT_EQ(slot(call, "i1"), "*12");
    keys(call, "*");
    EXPECT_EQ(slot(call, "is"), "cm");
    EXPECT_EQ(slot(call, "i1"), "");
    call = menu("cmt");
    keys(call, "#");
    EXPECT_EQ(slot(call, "is"), "cmt");
    // "#" places the new call from the account's own name.
    call = menu("cmd");
    keys(call, "201#");
    EXPECT_NE(slot(call, "from").find("sip:100@example.com"), std::string::npos)
        << slot(call, "from");
    EXPECT_NE(slot(call, "type"), "starcode");
}

TEST_F(StarCodeMenu, call_back_list) {
    set_account_setting(account, str("callback"), str("100  200 300"));
    int32_t call = menu("cblist");
    keys(call, "2");
    EXPECT_EQ(callback_list(), "200 300 100");
    EXPECT_EQ(slot(call, "is"), "cblist");
    keys(call, "3");
    EXPECT_EQ(callback_list(), "300 100");
    keys(call, "1");
    EXPECT_EQ(slot(call, "is"), "cmd");
    set_account_setting(account, str("callback"), str());
    call = menu("cblist");
    keys(call, "2");
    keys(call, "3");
    EXPECT_EQ(callback_list(), "");
    EXPECT_EQ(slot(call, "is"), "cblist");
    // "0" calls the first entry.
    set_account_setting(account, str("callback"), str("201"));
    keys(call, "0");
    EXPECT_NE(slot(call, "type"), "starcode");
}

TEST_F(StarCodeMenu, move_into_conference_needs_room_and_leg) {
    int32_t call = menu();
    int32_t other = parked("p1", "20");
    starcode_handler h(call);
    EXPECT_EQ(move_call_into_conference(h, other, 0), "unavail");
    EXPECT_TRUE(log_has("Conference: No suitable conference room found"));
    int room = make_account(domain, "800", "conferences");
    int32_t other_leg = get_primary_leg(other);
    set_cell(cobjs, other, "leg", str("0"), true, false);
    EXPECT_EQ(move_call_into_conference(h, other, room), "unavail");
    EXPECT_TRUE(
        log_has("Conference: cobj " + std::to_string(other) + " does not have any primary leg"));
    set_cell(cobjs, other, "leg", str_from_int(other_leg), true, false);
    EXPECT_EQ(move_call_into_conference(h, other, room), "trans");
    EXPECT_EQ(slot(other, "type"), "conference");
    EXPECT_EQ(slot(other, "iu"), std::to_string(room));
}

}  // namespace services_starcode_menu
}  // namespace
