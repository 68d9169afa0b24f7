// The call-handling, address-list, hotel and other star codes: the rows that
// go on and those that stop, the black and white list of the last caller,
// the last call record by mail, the hotel reports, the clean-up of a room,
// transfer of the call on hold to a number or the cell phone, the
// conference of all the extension's calls, the bridge of two calls, and
// the codes that open the call-management menu.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "base/time_text.h"
#include "calls/call_segments.h"
#include "calls/records/record_mail.h"
#include "services/attendant_offers.h"
#include "services/starcode_callhandling.h"
#include "services/starcode_handler.h"
#include "services/starcode_lists.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_starcode_calls {

struct StarCodeCalls : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int account = make_account(domain, "100", "extensions");

    StarCodeCalls() {
        set_log_level(LOG_APP, str("9"));
        set_log_level(LOG_WEBSERVER, str("9"));
        for (int row = 0; row < star_code_row_count(); row++)
            for (int c = 0; c < 2; c++)
                if (const char* column = star_code_column(row, c))
                    set_cell(domains, domain, column, str(), false, false);
        reported().clear();
    }
    ~StarCodeCalls() override {
        call_segment_hooks = {};
        record_mail_hooks = {};
        call_handling_hooks = {};
        star_code_list_hooks = {};
    }
    // What the hooks were given, one line each.
    static std::vector<std::string>& reported() {
        static std::vector<std::string> v;
        return v;
    }
    void code(const char* column, const char* value) {
        set_cell(domains, domain, column, str(value), false, false);
    }
    int32_t dial(const char* dialled, int a = 0) {
        a = a ? a : account;
        int32_t call = make_call(domain, "sc-call", "starcode", "10");
        set_cell(cobjs, call, "iu", str_from_int(a), true, false);
        set_cell(legs, str_to_int(get(cobjs, call, "leg")), "ext", str_from_int(a), true, false);
        starcode_handler h(call);
        h.on_new_call(str(dialled), false);
        return call;
    }
    static void keys(int32_t call, const char* typed) {
        for (const char* k = typed; *k; k++) {
            starcode_handler h(call);
            h.on_dtmf(str(k, 1));
        }
    }
    static std::string slot(int32_t call, const char* name) { return text_of(get(cobjs, call, name)); }
    // A call of the account on hold: its leg on `port`, the other party on
    // the next port unless alone.
    int32_t held_call(const char* id, const char* port, const char* other_port, time_ms held) {
        int32_t call = make_call(domain, id, "attendant", port);
        set_cell(legs, get_primary_leg(call), "ext", str_from_int(account), true, false);
        if (other_port) add_leg(call, other_port);
        set_cell(cobjs, call, "hs", time_ms_format(held), true, false);
        return call;
    }
    static int posted(const std::string& line) {
        int n = 0;
        for (const std::string& l : posted_lines())
            if (l == line) n++;
        return n;
    }
};

TEST_F(StarCodeCalls, failing_rows_go_on_or_stop) {
    int32_t lone = 0;
    struct {
        const char* column;
        const char* dialled;
        const char* later;  // the same code in a later row
        const char* word;
    } cases[] = {
        {"code_trace", "*3", "code_credit", "unavail"},  // no record: stops
        {"code_white", "*3", "code_credit", "credit"},   // anonymous: goes on
        {"code_black", "*3", "code_credit", "credit"},
        {"code_roomcleaned", "*3", "code_credit", "roomcleaned"},
        {"code_conf", "*3", "code_cleanup", "unavail"},         // no room: stops
        {"code_transfer", "*3", "code_cleanup", "unavail"},     // no destination: stops
        {"code_transfer", "*3200", "code_cleanup", "cleanup"},  // nobody to move: goes on
        {"code_c2", "*3", "code_credit", "unavail"},            // no cell phone: stops
    };
    set_account_setting(account, str("call_return"), str("<sip:anonymous@carrier.net>"));
    lone = held_call("lone", "20", nullptr, time_ms_now());
    for (auto& c : cases) {
        code(c.column, "*3");
        code(c.later, "*3");
        int32_t call = dial(c.dialled);
        EXPECT_EQ(slot(call, "is"), c.word) << c.column << " " << c.dialled;
        code(c.column, "");
        code(c.later, "");
    }
    // The lone call was left alone.
    EXPECT_EQ(get(legs, get_primary_leg(lone), "state"), "");
}

TEST_F(StarCodeCalls, black_and_white_list_of_the_last_caller) {
    code("code_black", "*31");
    code("code_white", "*32");
    set_account_setting(account, str("call_return"), str("\"Bob\" <sip:+4930123456@carrier.net>"));
    int32_t call = dial("*31");
    EXPECT_EQ(slot(call, "is"), "black");
    EXPECT_EQ(slot(call, "i1"), "+4930123456");
    row_id_set rows = select_rows(adrbook, str("user"), str_from_int(account));
    ASSERT_EQ(rows.size(), 1u);
    int32_t row = *rows.begin();
    EXPECT_EQ(get(adrbook, row, "number"), "+4930123456");
    EXPECT_EQ(get(adrbook, row, "display_number"), "+4930123456");
    EXPECT_EQ(get(adrbook, row, "type"), "black");
    EXPECT_EQ(str_to_int(get(adrbook, row, "domain")), domain);
    EXPECT_NE(slot(call, "if").find("$a/code_blacklist.wav"), std::string::npos);
    // The same caller again changes the entry instead of adding one.
    call = dial("*32");
    EXPECT_EQ(slot(call, "is"), "white");
    EXPECT_EQ(select_rows(adrbook, str("user"), str_from_int(account)).size(), 1u);
    EXPECT_EQ(get(adrbook, row, "type"), "white");
    // Another extension's book is its own.
    int other = make_account(domain, "101", "extensions");
    set_account_setting(other, str("call_return"), str("<sip:+4930123456@carrier.net>"));
    call = dial("*31", other);
    EXPECT_EQ(slot(call, "is"), "black");
    EXPECT_EQ(get(adrbook, row, "type"), "white");
    EXPECT_EQ(select_rows(adrbook, str("user"), str_from_int(other)).size(), 1u);
    // Anonymous and withheld callers list nothing.
    for (const char* last : {"<sip:anonymous@carrier.net>", "<sip:12@carrier.net>", ""}) {
        set_account_setting(account, str("call_return"), str(last));
        call = dial("*31");
        EXPECT_EQ(slot(call, "is"), "unavail") << last;
        EXPECT_EQ(get(adrbook, row, "type"), "white") << last;
    }
    EXPECT_EQ(select_rows(adrbook, str("user"), str_from_int(account)).size(), 1u);

    // A number in the national form is listed in the global form the
    // attendant compares callers with.
    set_cell(domains, domain, "country_code", str("49"), false, false);
    set_account_setting(account, str("call_return"), str("<sip:03012345678@carrier.net>"));
    call = dial("*31");
    EXPECT_EQ(slot(call, "i1"), "03012345678");
    row = last_where(adrbook, str("user"), str_from_int(account));
    EXPECT_EQ(get(adrbook, row, "number"), "+493012345678");
    EXPECT_EQ(get(adrbook, row, "display_number"), "03012345678");
    EXPECT_EQ(get_adrbook_type(account, str("+493012345678"), domain), "black");
}

TEST_F(StarCodeCalls, trace_mails_the_last_call_record) {
    code("code_trace", "*30");
    int32_t call = dial("*30");
    EXPECT_EQ(slot(call, "is"), "unavail");  // no way to mail
    record_mail_hooks.send_record_mail = [](int a, const str&, const str&,
                                            const std::vector<record_mail_part>& parts) {
        reported().push_back(std::to_string(a) + " " + std::to_string(parts.size()));
    };
    call = dial("*30");
    EXPECT_EQ(slot(call, "is"), "unavail");  // no record
    for (int i = 0; i < 2; i++) {
        int32_t row = new_row(cdre, false);
        set_cell(cdre, row, "u", str_from_int(account), false, false);
    }
    int32_t foreign = new_row(cdre, false);
    set_cell(cdre, foreign, "u", str_from_int(account + 1), false, false);
    call = dial("*30");
    EXPECT_EQ(slot(call, "is"), "trace");
    EXPECT_EQ(slot(call, "if"), "");
    EXPECT_EQ(reported(), std::vector<std::string>{std::to_string(account) + " 1"});
}

TEST_F(StarCodeCalls, hotel_reports_of_cleaned_rooms_and_do_not_disturb) {
    code("code_roomcleaned", "*40");
    code("code_dnde", "*78");
    code("code_dndd", "*79");
    call_segment_hooks.fire_action_url = [](int, const str& t, const str& user,
                                            const action_url_variables& v) {
        reported().push_back("url " + text_of(t) + " " + text_of(user) + " " + std::to_string(v.size()));
    };
    set_cell(domains, domain, "acturl_roomcleaned", str("{\"url\":\"http://h/clean\"}"), false,
             false);
    // Without a hotel link only the action URL goes out.
    int32_t call = dial("*40");
    EXPECT_EQ(slot(call, "is"), "roomcleaned");
    EXPECT_FALSE(log_has("UHLL:"));
    star_code_list_hooks.pms_send_room_status = [](int d, const str& room, const str& value) {
        reported().push_back("room " + std::to_string(d) + " " + text_of(room) + " " + text_of(value));
        return true;
    };
    star_code_list_hooks.pms_send_dnd = [](int d, const str& room, const str& value) {
        reported().push_back("dnd " + std::to_string(d) + " " + text_of(room) + " " + text_of(value));
        return true;
    };
    call = dial("*40");
    EXPECT_TRUE(log_has("UHLL: Room cleaned message sent from domain example.com"));
    dial("*78");
    dial("*79");
    EXPECT_TRUE(log_has("UHLL: DND 1 message sent from domain example.com"));
    EXPECT_TRUE(log_has("UHLL: DND 0 message sent from domain example.com"));
    std::string d = std::to_string(domain);
    EXPECT_EQ(reported(), (std::vector<std::string>{
                              "url {\"url\":\"http://h/clean\"} 100 0",
                              "url {\"url\":\"http://h/clean\"} 100 0",
                              "room " + d + " 100 1",
                              "dnd " + d + " 100 1",
                              "dnd " + d + " 100 0",
                          }));
}

TEST_F(StarCodeCalls, room_clean_up_with_permission_and_confirmation) {
    code("code_cleanup", "*45");
    int room = make_account(domain, "200", "extensions");
    set_account_setting(room, str("cfa"), str("555"));
    set_account_setting(room, str("mb_pin"), str("4321"));
    int32_t call = dial("*45200");
    EXPECT_EQ(slot(call, "is"), "not_allowed");
    EXPECT_TRUE(log_has("Cleaning up of extension 200 failed, permission denied"));
    // Alone, or with no extension behind it: the caller's own room.
    for (const char* dialled : {"*45", "*45999"}) {
        call = dial(dialled);
        EXPECT_EQ(slot(call, "is"), "cleanup") << dialled;
        EXPECT_EQ(str_to_int(get(cobjs, call, "i1")), account) << dialled;
    }
    set_account_setting(account, str("cleanup"), str("2*"));
    call = dial("*45200");
    EXPECT_EQ(slot(call, "is"), "cleanup");
    EXPECT_EQ(str_to_int(get(cobjs, call, "i1")), room);
    // Keys other than "#" clean nothing, and do not change the room.
    keys(call, "12*3");
    EXPECT_EQ(get_account_setting(room, str("cfa")), "555");
    posted_messages::bodies().clear();
    keys(call, "#");
    EXPECT_EQ(get_account_setting(room, str("cfa")), "");
    EXPECT_EQ(get_account_setting(room, str("mb_pin")), "4321");
    EXPECT_EQ(posted("SetDialogState 10 486 Busy Here"), 1);
    EXPECT_TRUE(log_has("extension 200 cleaned up"));
}

TEST_F(StarCodeCalls, transfer_of_the_call_on_hold) {
    code("code_transfer", "*88");
    int target = make_account(domain, "200", "extensions");
    (void)target;
    time_ms now = time_ms_now();
    int32_t older = held_call("older", "20", "21", now - 5000);
    int32_t held = held_call("held", "30", "31", now);
    int32_t mine = get_primary_leg(held);
    int32_t theirs = find_other_leg(held, mine);

    int32_t call = dial("*88");
    EXPECT_EQ(slot(call, "is"), "unavail");
    EXPECT_TRUE(log_has("Transfer: No destination behind the code"));
    call = dial("*88a!b");
    EXPECT_EQ(slot(call, "is"), "unavail");
    EXPECT_TRUE(log_has("Transfer: Destination a!b refused"));
    EXPECT_EQ(get_primary_leg(held), mine);  // nothing changed
    EXPECT_EQ(posted("SetDialogState 30 486 Busy Here"), 0);

    // The call that went on hold last goes; the extension's leg is dropped.
    call = dial("*88200");
    EXPECT_EQ(slot(call, "is"), "trans");
    EXPECT_EQ(slot(call, "if"), "");  // the confirmation is playing
    EXPECT_EQ(get_primary_leg(held), theirs);
    EXPECT_EQ(posted("SetDialogState 30 486 Busy Here"), 1);
    EXPECT_EQ(get(cobjs, held, "loop"), "1");  // routed once
    EXPECT_EQ(get_primary_leg(older), find_other_leg(older, 0) ? get_primary_leg(older) : 0);
    EXPECT_EQ(posted("SetDialogState 20 486 Busy Here"), 0);
}

TEST_F(StarCodeCalls, transfer_to_the_cell_phone) {
    code("code_c2", "*89");
    int32_t held = held_call("held", "30", "31", time_ms_now());
    int32_t mine = get_primary_leg(held);
    int32_t theirs = find_other_leg(held, mine);
    // No cell phone, no cell-phone code, a held trunk call: "unavail".
    code("code_callcell", "");
    int32_t call = dial("*89");
    EXPECT_EQ(slot(call, "is"), "unavail");
    set_account_setting(account, str("cell_dis"), str("+4917012345"));
    call = dial("*89");
    EXPECT_EQ(slot(call, "is"), "unavail");
    code("code_callcell", "*90");
    set_cell(legs, mine, "trunk", str("1"), true, false);
    call = dial("*89");
    EXPECT_EQ(slot(call, "is"), "unavail");
    EXPECT_EQ(get_primary_leg(held), mine);
    set_cell(legs, mine, "trunk", str(), true, false);
    call = dial("*89");
    EXPECT_EQ(slot(call, "is"), "trans");
    EXPECT_EQ(get_primary_leg(held), theirs);
    EXPECT_EQ(posted("SetDialogState 30 486 Busy Here"), 1);
}

TEST_F(StarCodeCalls, conference_of_all_the_extensions_calls) {
    code("code_conf", "*87");
    int room = make_account(domain, "800", "conferences");
    int closed = make_account(domain, "801", "conferences");
    set_cell(conferences, str_to_int(get(users, closed, "id")), "type", str("moderated"), true,
             false);
    int32_t first = held_call("first", "20", "21", time_ms_now());
    int32_t second = held_call("second", "30", "31", time_ms_now());
    // A second phone of the extension in the same call.
    set_cell(legs, add_leg(second, "32"), "ext", str_from_int(account), true, false);
    int32_t first_other = find_other_leg(first, 0);

    int32_t call = dial("*87");
    EXPECT_EQ(slot(call, "is"), "unavail");
    EXPECT_TRUE(log_has("Conference: No suitable conference room found"));
    set_cell(conferences, str_to_int(get(users, room, "id")), "type", str("open"), true, false);
    call = dial("*87801");
    EXPECT_EQ(slot(call, "is"), "unavail");  // not an open room
    // Until the rooms can be joined the code changes nothing.
    call = dial("*87");
    EXPECT_EQ(slot(call, "is"), "unavail");
    EXPECT_TRUE(log_has("Conference: Room 800 cannot be joined"));
    EXPECT_EQ(get(cobjs, first, "type"), "attendant");

    call_handling_hooks.join_without_pin = [](int32_t c, int r, int a) {
        reported().push_back(std::to_string(c) + " " + std::to_string(r) + " " + std::to_string(a));
    };
    posted_messages::bodies().clear();
    call = dial("*87");
    std::string tail = " " + std::to_string(room) + " " + std::to_string(account);
    EXPECT_EQ(reported(),
              (std::vector<std::string>{std::to_string(first) + tail, std::to_string(second) + tail,
                                        std::to_string(call) + tail}));
    for (int32_t c : {first, second, call}) {
        EXPECT_EQ(get(cobjs, c, "type"), "conference");
        EXPECT_EQ(str_to_int(get(cobjs, c, "iu")), room);
    }
    EXPECT_EQ(get_primary_leg(first), first_other);
    EXPECT_EQ(posted("SetDialogState 20 486 Busy Here"), 1);
    EXPECT_EQ(posted("SetDialogState 30 486 Busy Here"), 1);
    EXPECT_EQ(posted("SetDialogState 32 486 Busy Here"), 1);
    EXPECT_EQ(posted("SetMohFile 21 -512"), 1);
    // The room owns the star-code call now: its slots were left alone.
    EXPECT_EQ(slot(call, "is"), "");
}

TEST_F(StarCodeCalls, bridge_of_two_calls) {
    int32_t a = held_call("a", "20", "21", time_ms_now());
    int32_t b = held_call("b", "30", "31", time_ms_now());
    int32_t leg_a = get_primary_leg(a);
    EXPECT_FALSE(bridge_parked_calls(account, a, 0));
    EXPECT_TRUE(bridge_parked_calls(account, a, b));
    EXPECT_EQ(str_to_int(get(legs, leg_a, "ref")), b);
    EXPECT_NE(posted("ConnectCalls 20 30"), 0) << testing::PrintToString(posted_lines());
}

TEST_F(StarCodeCalls, menu_codes_open_the_menu) {
    code("code_cm", "*50");
    code("code_ob", "*51");
    int group = make_account(domain, "500", "acds");
    EXPECT_EQ(slot(dial("*50"), "is"), "cm");
    int32_t call = make_call(domain, "menu", "starcode", "10");
    set_cell(cobjs, call, "iu", str_from_int(account), true, false);
    set_cell(cobjs, call, "i3", str("700"), true, false);
    {
        starcode_handler h(call);
        EXPECT_EQ(execute_star_code(h, str("*50"), true), "cm");
        EXPECT_EQ(h.i3, "");
    }
    EXPECT_EQ(slot(dial("*51500"), "i1"), std::to_string(group));
    EXPECT_EQ(slot(dial("*51500"), "is"), "ob");
    EXPECT_EQ(slot(dial("*51999"), "is"), "unavail");
    EXPECT_EQ(slot(dial("*51"), "is"), "unavail");
}

}  // namespace services_starcode_calls
}  // namespace
