// Hunt groups: the stages with their ringing times, the order and the
// change of the members, the caller display members see, the black list,
// night service by service flags, the redirection limit, a member's answer
// and refusal, the cell-phone member's confirmation and the pickup of a
// ringing group call.
#include "services/hunt_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "base/time_text.h"
#include "calls/call_routing.h"
#include "calls/star_codes.h"
#include "services/attendant_offers.h"
#include "services/attendant_routing.h"
#include "services/hunt_members.h"
#include "services/orbit_handler.h"
#include "store/audio_catalogue.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_hunt {

// The hooks set in the fixture are lambdas without captures, so what they record has to live
// outside the fixture object. The list outlasts a single test, which is why the constructor
// empties it.
std::vector<std::string>& notices() {
    static std::vector<std::string> v;
    return v;
}

// The members are initialised in the order they are declared, and later ones need earlier ones:
// the group is made in the domain, and the row number is read from the finished group account.
// Keep store first and row after group.
struct Hunt : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int group = make_account(domain, "800", "hunts");
    int32_t row = str_to_int(get(users, group, "id"));
    // Ports for member legs count up from 20. The tests pick 10, 30 and 40 by hand for the caller,
    // the cell phone leg and the picker, so ten member legs can be named in one test before a
    // number clashes with 30.
    int next_port = 20;

    Hunt() {
        set_log_level(LOG_APP, str("9"));
        register_call_handler("hunt", hunt_call_methods);
        register_call_event_methods("hunt", hunt_event_methods);
        notices().clear();
        // Both hook tables are emptied before one entry is filled in, so a hook left by an earlier
        // test cannot run here.
        attendant_offer_hooks = {};
        attendant_routing_hooks = {};
        attendant_offer_hooks.email_missed_call = [](int account, int32_t) {
            notices().push_back("missed " + std::to_string(account));
        };
        attendant_routing_hooks.email_domain_blacklisted_call = [](int, const str& number, int) {
            notices().push_back("black " + text_of(number));
        };
    }
    // The hook tables and the event methods are global and must not reach into the next test. The
    // star code hooks are reset here too, though only the pickup test sets them.
    ~Hunt() {
        attendant_offer_hooks = {};
        attendant_routing_hooks = {};
        star_code_hooks = {};
        clear_call_event_methods();
    }
    // Changes the settings of the group under test while it exists, so a test can reconfigure it
    // between two calls.
    void set(const char* column, const char* value) {
        set_cell(hunts, row, column, str(value), true, false);
    }
    // An extension with one phone registered (none for an empty contact).
    int member(const char* name, const char* contact = "sip:phone@127.0.0.1:5070") {
        int account = make_account(domain, name, "extensions");
        // With an empty contact the account exists but has no registration, so the group knows the
        // name and finds no phone to ring. The tests use this for members without a phone and for
        // plain destinations such as 555.
        if (*contact) {
            int32_t r = new_row(registrations, false);
            set_cell(registrations, r, "tuser", str_from_int(account), false, false);
            set_cell(registrations, r, "fuser", str_from_int(account), false, false);
            set_cell(registrations, r, "contact", str(contact), false, false);
            // In a row filled cell by cell, only the last write passes true as its fourth
            // argument; the earlier ones pass false. Keep that order when adding a cell. The call
            // id is built from the name, so two members never share one.
            set_cell(registrations, r, "callid", str(name) + str("-reg"), true, false);
        }
        return account;
    }
    // A call from Alice (201, no account) on port 10 routed to the group.
    int32_t call_group() {
        int32_t call = make_call(domain, "h@host", "", "10");
        // Messages from setting up the call are dropped, so the posted lines a test reads start
        // with the routing into the group.
        posted_messages::bodies().clear();
        route_call_to_destination(0, 0, call, str("800"));
        // Has to follow the routing, which creates the member legs without an id. respond()
        // addresses a leg by that id.
        give_ports();
        return call;
    }
    // The legs the server half has not named yet get their ports, as its
    // UpdateCID would.
    void give_ports() {
        // Only legs with an empty id are named, so calling this again after a stage change leaves
        // known ports alone and numbers just the newcomers.
        for (int32_t leg : select_all_rows(legs))
            if (get(legs, leg, "id") == "")
                set_cell(legs, leg, "id", str_from_int(next_port++), true, false);
    }
    static int32_t primary(int32_t call) { return str_to_int(get(cobjs, call, "leg")); }
    // The member legs of the call, ascending: "party state".
    static std::vector<std::string> members(int32_t call) {
        // The state is still empty for a leg that has been started and not yet ended, which gives
        // entries with a trailing space such as "101 ". An ended leg stays in the table and shows
        // as "101 terminated".
        std::vector<std::string> out;
        for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call)))
            if (leg != primary(call))
                out.push_back(text_of(get(legs, leg, "party")) + " " + text_of(get(legs, leg, "state")));
        return out;
    }
    // Passes over terminated legs, so a member who was cancelled is no longer found and 0 comes
    // back. Tests that need the port of a leg about to be cancelled must read it before the
    // cancelling step.
    static int32_t leg_of(int32_t call, const char* party) {
        for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call)))
            if (get(legs, leg, "party") == party && get(legs, leg, "state") != "terminated")
                return leg;
        return 0;
    }
    // Plays the part of the phone: the response goes in with the id of the leg, as if it had
    // arrived for that dialog.
    static void respond(int32_t leg, int code, bool internal = false) {
        dialog_response r;
        r.call_id = get(legs, leg, "id");
        r.code = code;
        r.internally_generated = internal;
        handle_dialog_response(r);
    }
    // Delivers the timeout directly, so no test waits for real time. It is addressed to port 10,
    // the leg of the caller, because the stage timer is set on that leg and not on a member's.
    static void timer_fires(const char* name = "next_hunt") {
        handle_dialog_timeout(str("10"), str(name), str());
    }
    static std::vector<std::string> posted(const char* element) {
        std::vector<std::string> out;
        // The added space makes the element name match as a whole: asking for "SetDialog" would
        // not return "SetDialogState" lines.
        std::string prefix = std::string(element) + " ";
        for (const std::string& line : posted_lines())
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }
    // Compares complete lines, unlike posted(), so an expected state line must include the audio
    // files when there are some.
    static bool was_posted(const std::string& line) {
        for (const std::string& l : posted_lines())
            if (l == line) return true;
        return false;
    }
    std::string slot(int32_t call) { return text_of(get(cobjs, call, "is")); }
};

TEST_F(Hunt, stage_durations_and_their_timers) {
    // The duration is text in seconds and the timer is in milliseconds. Text that is not a number
    // becomes 10 seconds and is logged, while an empty text means no timer at all. Blanks and
    // leading zeros are kept in the text yet read as 25. A negative time gives 0, and a huge one
    // is cut to 2147483000, the last whole second whose milliseconds fit in a signed 32-bit
    // number.
    struct {
        const char* text;
        const char* duration;
        const char* timer;  // "" for none
        bool logged;
    } cases[] = {
        {"25", "25", "SetDialogTimeout 10 next_hunt 25000", false},
        {" 25 ", " 25 ", "SetDialogTimeout 10 next_hunt 25000", false},
        {"abc", "10", "SetDialogTimeout 10 next_hunt 10000", true},
        {"5s", "10", "SetDialogTimeout 10 next_hunt 10000", true},
        {"", "", "", false},
        {"-3", "-3", "SetDialogTimeout 10 next_hunt 0", false},
        {"99999999999", "99999999999", "SetDialogTimeout 10 next_hunt 2147483000", false},
        {"000000025", "000000025", "SetDialogTimeout 10 next_hunt 25000", false},
    };
    member("101");
    set("st1_ext", "101");
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_of(hunt_stage_duration(str(c.text))), c.duration);
        set("st1_dur", c.text);
        // Starts the log afresh for this pass. Otherwise the warning from "5s" would still be
        // found in the next case, the empty text, which must not log one.
        restart_log_capture();
        int32_t call = call_group();
        std::vector<std::string> timers = posted("SetDialogTimeout");
        std::vector<std::string> want;
        // An empty timer text leaves the wanted list empty, so the comparison then demands that no
        // timer was posted.
        if (*c.timer) want.push_back(c.timer);
        EXPECT_EQ(timers, want);
        EXPECT_EQ(log_has("Stage duration"), c.logged);
        if (c.logged) {
            EXPECT_TRUE(log_has(std::string("Hunt 800: Stage duration ") + c.text +
                                " is not a number, ringing 10 seconds"));
        }
        EXPECT_EQ(slot(call), "stage1");
        end_call(call);
    }
}

// Stage 1 rings 101, the timer moves on to stage 2 (102), whose refusal
// moves at once past the empty stage 3 to the final destination; the
// missed-call notice goes out first. The caller hears noise, then ringback.
TEST_F(Hunt, stages_one_after_the_other_to_the_final_destination) {
    int m101 = member("101");
    member("102");
    set("st1_ext", "101");
    set("st1_dur", "5");
    set("st2_ext", "102");
    set("st2_miss", "true");
    // The final destination needs an account but no phone, because this test only checks that the
    // call is handed on.
    member("555", "");
    set("st4_ext", "555 666");
    int32_t call = call_group();
    EXPECT_TRUE(was_posted("SetDialogState 10 183 Session Progress audio_moh/noise.wav"))
        << testing::PrintToString(posted_lines());
    EXPECT_EQ(members(call), std::vector<std::string>({"101 "}));
    // A member leg carries the name in "party" and the account number in "ext"; the two are
    // different values.
    EXPECT_EQ(cell(legs, leg_of(call, "101"), "ext"), std::to_string(m101));
    EXPECT_EQ(slot(call), "stage1");
    // Starting the member legs does not make the call alerting. That takes the first 180 from a
    // member, which also changes the caller's audio from noise to ringback.
    EXPECT_EQ(cell(cobjs, call, "state"), "idle");

    posted_messages::bodies().clear();
    respond(leg_of(call, "101"), 180);
    EXPECT_EQ(cell(cobjs, call, "state"), "alerting");
    EXPECT_TRUE(was_posted("SetDialogState 10 183 Session Progress audio_en/ringback.wav"))
        << testing::PrintToString(posted_lines());

    // Leg and port are remembered before the timer fires, because leg_of() no longer finds 101
    // once its leg is terminated.
    int32_t first = leg_of(call, "101");
    std::string first_port = cell(legs, first, "id");
    posted_messages::bodies().clear();
    timer_fires();
    // The leg of 102 was created by the stage change just now and needs a port before its refusal
    // can be reported.
    give_ports();
    // st2_miss "true": the members of stage 1 are told of a missed call.
    EXPECT_TRUE(was_posted("SetDialogState " + first_port + " 487 Request Terminated"))
        << testing::PrintToString(posted_lines());
    EXPECT_EQ(slot(call), "stage2");
    EXPECT_EQ(members(call), std::vector<std::string>({"101 terminated", "102 "}));
    // Holds only because the posted messages were cleared before the timer fired; stage 1 had
    // posted a timer of its own.
    EXPECT_TRUE(posted("SetDialogTimeout").empty());  // stage 2 has no time
    EXPECT_TRUE(log_has("Hunt Group 800: Moving to next stage"));

    // 101's end has not been reported yet: 102's refusal is still the last.
    respond(leg_of(call, "102"), 486);
    // The two members counted are 102, who refuses, and 101, whose terminated leg is still
    // attached to the call. A terminated leg must not keep the stage waiting.
    EXPECT_TRUE(log_has("Hunt member returns error code (2 members)"));
    // Exactly one notice for the whole call, although two stages rang without an answer.
    EXPECT_EQ(notices(), std::vector<std::string>({"missed " + std::to_string(group)}));
    EXPECT_EQ(cell(cobjs, call, "type"), "attendant");
    EXPECT_EQ(cell(cobjs, call, "iu"), "");
    end_call(call);
}

TEST_F(Hunt, every_stage_empty_ends_busy_or_at_the_destination) {
    int32_t call = call_group();
    EXPECT_TRUE(log_has("Hunt: Last stage, no destination"));
    EXPECT_TRUE(was_posted("SetDialogState 10 486 Busy Here"));
    EXPECT_EQ(cell(cobjs, call, "loop"), "5");  // the routing and four stage changes
    // The missed-call notice is sent even when no phone rang at all.
    EXPECT_EQ(notices().size(), 1u);
    end_call(call);
}

// The names are sorted as text, so "1000" comes before "20" and "20" before "300"; sorting by
// number would give 20, 300, 1000. The repeated 20 rings once and the double blank adds no empty
// member.
TEST_F(Hunt, members_ring_in_byte_order_once_each) {
    for (const char* name : {"300", "20", "1000", "101"})
        member(name);
    set("st1_ext", "300 20  1000 20");
    int32_t call = call_group();
    EXPECT_EQ(members(call), std::vector<std::string>({"1000 ", "20 ", "300 "}));
    EXPECT_TRUE(log_has("Hunt 800: started 3 calls"));
    // Must be checked before the second call, whose four members do produce this line in the same
    // log. Three members stay below the point where it is written.
    EXPECT_FALSE(log_has("wants to add"));
    end_call(call);

    set("st1_ext", "300 20 1000 101");
    call = call_group();
    // The log line about four members is a remark and not a limit: all four still ring.
    EXPECT_EQ(members(call).size(), 4u);
    EXPECT_TRUE(log_has("Hunt group 800 wants to add 4 members"));
    end_call(call);
}

// Stage 1 101 102, stage 2 102 103: 101 is cancelled as completed
// elsewhere, 102 keeps ringing, 103 joins.
TEST_F(Hunt, stage_change_keeps_the_members_of_both_stages) {
    for (const char* name : {"101", "102", "103"})
        member(name);
    set("st1_ext", "101 102");
    set("st2_ext", "102 103");
    int32_t call = call_group();
    // The row of the leg is kept for comparison after the stage change. Finding the same row again
    // shows that the phone of 102 was left ringing and not cancelled and called anew.
    int32_t kept = leg_of(call, "102");
    std::string gone_port = cell(legs, leg_of(call, "101"), "id");
    posted_messages::bodies().clear();
    timer_fires();
    EXPECT_TRUE(was_posted("SetDialogState " + gone_port + " 1487 Request Terminated"))
        << testing::PrintToString(posted_lines());
    EXPECT_EQ(members(call), std::vector<std::string>({"101 terminated", "102 ", "103 "}));
    EXPECT_EQ(leg_of(call, "102"), kept);
    // Counts just the legs started by this stage: 103 is new, and 102 was already ringing.
    EXPECT_TRUE(log_has("Hunt 800: started 1 calls"));
    // A member refusing while another rings: only the log line.
    respond(leg_of(call, "103"), 603);
    EXPECT_EQ(slot(call), "stage2");
    end_call(call);
}

TEST_F(Hunt, members_that_are_skipped_or_dialled) {
    // One reason per member for not ringing: 101 has do not disturb on, 102 forwards its calls,
    // 103 has neither a registration nor a cell phone, 104 is disabled, 810 is of a type that
    // cannot be a member, and 105 lives in another domain.
    int dnd = member("101");
    set_account_setting(dnd, str("dnd"), str("true"));
    int forwarding = member("102");
    set_account_setting(forwarding, str("cfa"), str("555"));
    member("103", "");  // no phone, no cell phone
    int disabled = member("104");
    set_cell(users, disabled, "disabled", str("true"), true, false);
    make_account(domain, "810", "acds");
    int other = make_domain("other.com");
    // The account really exists over there, so it is the domain that gets it skipped and not an
    // unknown name.
    make_account(other, "105", "extensions");
    set("st1_ext", "101 102 103 104 810 105@other.com");
    int32_t call = call_group();
    EXPECT_TRUE(members(call).empty());
    EXPECT_TRUE(
        log_has("Hunt 800: Account 810 cannot be included in hunt group in domain "
                "example.com"));
    EXPECT_TRUE(log_has("Hunt 800: Extension 104 is disabled, dialling it through the dial plan"));
    EXPECT_TRUE(log_has("Hunt 800: Member 105@other.com belongs to another domain, skipped"));
    EXPECT_TRUE(log_has("Hunt 800: Do not include the cell phone for member 103, regs 0"));
    EXPECT_TRUE(log_has("Hunt 800: started 0 calls"));
    // Nothing rang in any stage: the call ends at once.
    EXPECT_TRUE(was_posted("SetDialogState 10 486 Busy Here"));
    end_call(call);

    set("ncf", "true");
    set("st1_ext", "103");
    // The same member without a phone as before, now with cell phones turned off for the group.
    // The settings of 103 are then not looked at, and a different log line tells the two cases
    // apart.
    call = call_group();
    EXPECT_TRUE(
        log_has("Hunt 800: Cell phone forking is turned off. So no need to even check the "
                "extension's cell phone settings"));
    end_call(call);
}

TEST_F(Hunt, caller_display_of_the_members) {
    // With country code 49 the caller's +4930123456 is shown in national form as 030123456, both
    // in the display name and in the address.
    set_cell(domains, domain, "country_code", str("49"), true, false);
    int m = member("101");
    // The call is not routed. build_member_from() works from the cells written below, so no member
    // has to ring.
    int32_t call = make_call(domain, "d@host", "hunt", "10");
    set_cell(cobjs, call, "from", str("\"Alice\" <sip:+4930123456@example.com;user=phone>"), true,
             false);
    set_cell(cobjs, call, "to", str("<sip:800@example.com>"), true, false);
    set_cell(cobjs, call, "cmc", str("77"), true, false);
    // The mode is either a known word or a template with $ signs. Most modes change just the
    // display name and keep the address with its parameters; "cmc2" also puts the code into the
    // address, giving sip:77. An empty mode behaves like "id" and leaves the caller's own name.
    struct {
        const char* mode;
        const char* from;
    } cases[] = {
        {"display", "\"Sales (Alice)\" <sip:030123456@example.com;user=phone>"},
        {"name", "\"Sales\" <sip:030123456@example.com;user=phone>"},
        {"number", "\"Sales (030123456)\" <sip:030123456@example.com;user=phone>"},
        {"cmc1", "\"Alice (77)\" <sip:030123456@example.com;user=phone>"},
        {"cmc2", "\"030123456 (77)\" <sip:77@example.com;user=phone>"},
        {"id", "\"Alice\" <sip:030123456@example.com;user=phone>"},
        {"", "\"Alice\" <sip:030123456@example.com;user=phone>"},
        {"$f $t $g $c", "\"030123456 800 Sales 77\" <sip:030123456@example.com;user=phone>"},
        {"$g: $f", "\"Sales: 030123456\" <sip:030123456@example.com;user=phone>"},
        {"$x$$", "\"$\" <sip:030123456@example.com;user=phone>"},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(build_member_from(domain, call, m, str("Sales"), str(c.mode))), c.from)
            << c.mode;
    // Without a code the code modes leave the caller as he is.
    set_cell(cobjs, call, "cmc", str(), true, false);
    EXPECT_EQ(text_of(build_member_from(domain, call, m, str("Sales"), str("cmc2"))),
              "\"Alice\" <sip:030123456@example.com;user=phone>");
    // The member's address book names the caller, except in mode "name".
    int32_t entry = new_row(adrbook, false);
    set_cell(adrbook, entry, "domain", str_from_int(domain), false, false);
    // The entry belongs to the account of the member, so the lookup depends on whose phone rings.
    // It is found although the book holds the number in the +49 form and the phone is shown the
    // national one.
    set_cell(adrbook, entry, "user", str_from_int(m), false, false);
    set_cell(adrbook, entry, "number", str("+4930123456"), false, false);
    set_cell(adrbook, entry, "first", str("Bob"), false, false);
    set_cell(adrbook, entry, "name", str("Brown"), true, false);
    EXPECT_EQ(text_of(build_member_from(domain, call, m, str("Sales"), str("display"))),
              "\"Sales (Bob Brown)\" <sip:030123456@example.com;user=phone>");
    // Mode "name" shows the group alone, so a name from the address book has no place to appear.
    EXPECT_EQ(text_of(build_member_from(domain, call, m, str("Sales"), str("name"))),
              "\"Sales\" <sip:030123456@example.com;user=phone>");
    // A caller without a user part.
    set_cell(cobjs, call, "from", str("<sip:example.com>"), true, false);
    // There is no number to put in brackets, so the display name is the bare group name and not
    // "Sales ()".
    EXPECT_EQ(text_of(build_member_from(domain, call, m, str("Sales"), str("number"))),
              "Sales <sip:example.com>");
    delete_row(adrbook, entry);
}

TEST_F(Hunt, display_templates) {
    // The code is present but empty, which is different from a letter without an entry: "[$c]"
    // must become "[]".
    std::map<char, str> values = {{'f', str("301")}, {'g', str("Sales")}, {'c', str()}};
    // A doubled $ stands for one $ and uses up both signs, so "$$f" gives "$f" and not "$301". An
    // unknown letter such as $x vanishes together with its sign, as does a lone $ at the end.
    // Other signs such as % have no meaning here.
    struct {
        const char* tmpl;
        const char* out;
    } cases[] = {
        {"$g: $f", "Sales: 301"}, {"$$f", "$f"},  {"$x$$", "$"}, {"100%", "100%"},
        {"end $", "end "},        {"[$c]", "[]"}, {"", ""},      {"$f$g", "301Sales"},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(expand_display_template(str(c.tmpl), values)), c.out) << c.tmpl;
}

TEST_F(Hunt, black_listed_caller_is_dropped) {
    member("101");
    set("st1_ext", "101");
    int32_t entry = new_row(adrbook, false);
    set_cell(adrbook, entry, "domain", str_from_int(domain), false, false);
    // No user is written to this entry, unlike the member's own entry in the caller display test:
    // it counts for the group through the domain alone.
    set_cell(adrbook, entry, "number", str("201"), false, false);
    set_cell(adrbook, entry, "type", str("black"), true, false);
    int32_t call = call_group();
    EXPECT_TRUE(was_posted("SetDialogState 10 486 Black listed Number"))
        << testing::PrintToString(posted_lines());
    EXPECT_TRUE(log_has("Hunt: Caller 201 is on black list, dropping the call"));
    // The black list has its own notice, and the list holds nothing else, so a dropped caller does
    // not also count as a missed call.
    EXPECT_EQ(notices(), std::vector<std::string>({"black 201"}));
    EXPECT_TRUE(members(call).empty());
    end_call(call);
    delete_row(adrbook, entry);
}

TEST_F(Hunt, night_service_by_service_flags) {
    member("101");
    set("st1_ext", "101");
    // Two flags with fixed states, 790 off and 791 on. The state is kept in a row of its own,
    // reached through the "id" cell of the account.
    int day = make_account(domain, "790", "srvflags");
    int night = make_account(domain, "791", "srvflags");
    int32_t night_row = str_to_int(get(users, night, "id"));
    set_cell(srvflags, str_to_int(get(users, day, "id")), "state", str("false"), true, false);
    set_cell(srvflags, night_row, "state", str("true"), true, false);
    // Flags and night destinations are paired by position, and the first flag that is set decides.
    // With "790 791" and "701 (702)" the first is off and the second on, so the result is 702
    // without its brackets. #t in either case is always on. An entry that is no flag, or is one of
    // another domain, still takes up its position. In "790 790 #t" the third has no destination to
    // go with it, so the stages ring.
    struct {
        const char* flags;
        const char* nights;
        const char* destination;  // "" for the stages
    } cases[] = {
        {"#T", "700", "700"},
        {"790 #t", "701 702", "702"},
        {"790 791", "701 (702)", "702"},
        {"790 790 #t", "701 702", ""},
        {"101 791", "701 703", "703"},
        {"", "700", ""},
        {"791@other.com #t", "701 704", "704"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.flags);
        set("flag", c.flags);
        set("night", c.nights);
        EXPECT_EQ(text_of(hunt_night_destination(group, time_ms_now())), c.destination);
    }
    EXPECT_TRUE(log_has("Account 101 is not a Service Flag"));

    // A clock flag is set outside its hours: at 03:00 on a Monday, not at
    // 10:00 (21 December 2026, GMT).
    set_cell(srvflags, night_row, "mode", str("clock"), false, false);
    set_cell(srvflags, night_row, "mon", str("8:00-17:00"), true, false);
    // The hours are read in the time zone of the domain, so it is fixed here to make the result
    // independent of the machine.
    set_cell(domains, domain, "tz", str("GMT"), true, false);
    set("flag", "791");
    set("night", "705");
    // Midnight GMT of that Monday in seconds, turned into milliseconds. The conversion to time_ms
    // comes before the multiplication, as the product would not fit in 32 bits.
    time_ms monday = time_ms(1797811200) * 1000;
    EXPECT_EQ(text_of(hunt_night_destination(group, monday + 3 * 3600 * 1000)), "705");
    EXPECT_EQ(text_of(hunt_night_destination(group, monday + 10 * 3600 * 1000)), "");

    // The call itself goes to the night destination without ringing.
    member("705", "");
    // Back to the fixed state, which is on. The call below goes by the current time, so with a
    // clock flag the outcome would depend on when the test runs.
    set_cell(srvflags, night_row, "mode", str(), true, false);
    int32_t call = call_group();
    EXPECT_TRUE(log_has("Hunt group: Night service"));
    EXPECT_TRUE(members(call).empty());
    EXPECT_EQ(cell(cobjs, call, "type"), "attendant");
    end_call(call);
}

TEST_F(Hunt, anonymous_callers_go_to_their_destination) {
    member("101");
    set("st1_ext", "101");
    member("556", "");
    set("hunt_anonymous_dest", "(556)");
    // Built by hand because call_group() makes a call from a known number. The From must be
    // written before the routing, which already decides by it.
    int32_t call = make_call(domain, "a@host", "", "10");
    set_cell(cobjs, call, "from", str("\"Anonymous\" <sip:anonymous@anonymous.invalid>"), true,
             false);
    route_call_to_destination(0, 0, call, str("800"));
    EXPECT_TRUE(log_has("Anonymous call. Hunt being redirected to 556"));
    EXPECT_EQ(cell(cobjs, call, "type"), "attendant");
    end_call(call);
    // A known caller rings the members.
    call = call_group();
    EXPECT_EQ(members(call).size(), 1u);
    end_call(call);
}

// The final destination is the group itself: each pass counts, until the
// redirection limit ends the call with 482.
TEST_F(Hunt, loop_back_into_the_group_is_detected) {
    set("st4_ext", "800");
    // No stage has members, so a pass needs no timer or refusal to get to the final destination,
    // and all passes happen inside this one routing.
    int32_t call = call_group();
    EXPECT_TRUE(was_posted("SetDialogState 10 482 Loop Detected"))
        << testing::PrintToString(posted_lines());
    EXPECT_TRUE(log_has("Too many redirection loops, configured 10"));
    end_call(call);
}

TEST_F(Hunt, answer_connects_one_member) {
    int m101 = member("101");
    member("102");
    set("st1_ext", "101 102");
    set("st1_dur", "20");
    int32_t call = call_group();
    int32_t answering = leg_of(call, "101");
    std::string other_port = cell(legs, leg_of(call, "102"), "id");
    {
        hunt_handler h(call, 0);
        // A handler made for a ringing call does not report hold. The object lives only in this
        // block, and a new one is made after the answer to see the new state.
        EXPECT_FALSE(h.on_hold());
    }
    posted_messages::bodies().clear();
    respond(answering, 200);
    EXPECT_EQ(slot(call), "connected");
    EXPECT_EQ(cell(cobjs, call, "state"), "connected");
    EXPECT_EQ(cell(cobjs, call, "ia"), std::to_string(m101));
    EXPECT_TRUE(was_posted("SetDialogState " + other_port + " 1487 Request Terminated"))
        << testing::PrintToString(posted_lines());
    {
        hunt_handler h(call, 0);
        EXPECT_TRUE(h.on_hold());
        // A second answer is turned down with false and must not replace the member who is already
        // connected.
        EXPECT_FALSE(h.on_connected(str("x"), false));
    }
    EXPECT_TRUE(log_has("Hunt: Call x already connected"));
    // The stage timer after the answer changes nothing.
    posted_messages::bodies().clear();
    timer_fires();
    // A timeout can still be delivered after the answer. It must not cancel the connected member
    // or start the next stage.
    EXPECT_TRUE(posted_lines().empty()) << testing::PrintToString(posted_lines());
    // The member hangs up: the whole call ends.
    handle_dialog_hangup(get(legs, answering, "id"), str(), str());
    // The messages were cleared before the late timer, so this line can only come from the hang-up
    // of the member.
    EXPECT_TRUE(was_posted("SetDialogState 10 486 Busy Here"));
    end_call(call);
}

// A member reached on a cell phone who must confirm: the prompt, a key
// other than 1 drops the others but connects nobody, 1 connects.
TEST_F(Hunt, cell_phone_member_confirms_by_key) {
    int cell_member = member("101", "");
    set_account_setting(cell_member, str("cell_conn"), str("true"));
    member("102");
    set("st1_ext", "101 102");
    int32_t call = call_group();
    // The cell phone leg is put together by hand: a leg over a trunk that carries the account of
    // the member, waiting for confirmation. 101 has no registration, so the group did not start a
    // desk phone for it.
    int32_t cell_leg = add_leg(call, "30");
    set_cell(legs, cell_leg, "trunk", str("3"), false, false);
    set_cell(legs, cell_leg, "ext", str_from_int(cell_member), false, false);
    set_cell(legs, cell_leg, "party", str("101"), false, false);
    set_cell(legs, cell_leg, "cell_leg", str("alerting"), true, false);
    std::string desk_port = cell(legs, leg_of(call, "102"), "id");
    posted_messages::bodies().clear();
    respond(cell_leg, 200);
    // A 200 from a cell phone is not yet an answer to the group call, since a voice mailbox could
    // have picked up. The stage stays as it is and the prompt is played to the leg.
    EXPECT_EQ(slot(call), "stage1");
    EXPECT_TRUE(was_posted("SetDialogState 30 200 Ok audio_en/aa_connect_call.wav space50"))
        << testing::PrintToString(posted_lines());
    posted_messages::bodies().clear();
    handle_dialog_eof(str("30"));
    // The messages were cleared after the first prompt, so this is the prompt starting again when
    // the audio ran out.
    EXPECT_TRUE(was_posted("SetDialogState 30 200 Ok audio_en/aa_connect_call.wav space50"));
    handle_dialog_dtmf({str("30"), str("12")});
    // The text is compared as a whole: "12" is not taken as a 1 followed by a 2, so it does not
    // connect.
    EXPECT_TRUE(log_has("hunt: Received unknown DTMF 12"));

    handle_dialog_dtmf({str("30"), str("5")});
    EXPECT_TRUE(was_posted("SetDialogState " + desk_port + " 1487 Call Completed Elsewhere"));
    EXPECT_EQ(cell(legs, cell_leg, "cell_leg"), "confirmed");
    EXPECT_EQ(slot(call), "stage1");
    // Confirmed once: later keys do nothing.
    set_cell(legs, cell_leg, "cell_leg", str("alerting"), true, false);
    handle_dialog_dtmf({str("30"), str("1")});
    EXPECT_EQ(slot(call), "connected");
    EXPECT_EQ(cell(cobjs, call, "ia"), std::to_string(cell_member));
    end_call(call);
}

// *87 and the group's name takes its ringing call: the members stop
// ringing, the picker is connected and the group call counts as answered.
TEST_F(Hunt, ringing_group_call_is_picked_up) {
    member("101");
    int picker = member("105");
    set("st1_ext", "101");
    set("st1_dur", "20");
    // The star code reaches the pickup through this hook. The destructor of the fixture removes it
    // again.
    star_code_hooks.directed_pickup = directed_pickup;
    int32_t call = call_group();
    std::string member_port = cell(legs, leg_of(call, "101"), "id");
    // The picker dials from a call of its own, on port 40. Its leg must name the account, as that
    // is who gets recorded as having answered.
    int32_t taking = make_call(domain, "p@host", "", "40");
    int32_t picker_leg = primary(taking);
    set_cell(legs, picker_leg, "ext", str_from_int(picker), true, false);
    posted_messages::bodies().clear();
    // The dialled text is the code *87 followed directly by the group's name 800. The checks below
    // mean nothing if the code was not taken, so the test stops here in that case.
    ASSERT_TRUE(dispatch_star_code(taking, picker_leg, picker, domain, str("*87800")));
    EXPECT_TRUE(was_posted("SetDialogState " + member_port + " 1487 Request Terminated"))
        << testing::PrintToString(posted_lines());
    // The leg of the picker has moved from its own call to the group call.
    EXPECT_EQ(cell(legs, picker_leg, "ref"), std::to_string(call));
    EXPECT_EQ(slot(call), "connected");
    EXPECT_EQ(cell(cobjs, call, "ia"), std::to_string(picker));
    // The loop below would pass without any line to look at, so there must be at least one.
    // Repeated lines are accepted as long as they join the same two ports.
    EXPECT_FALSE(posted("ConnectCalls").empty()) << testing::PrintToString(posted_lines());
    for (const std::string& line : posted("ConnectCalls"))
        EXPECT_EQ(line, "ConnectCalls 40 10");
    // Answered: nobody can take it again.
    EXPECT_EQ(directed_pickup(picker, 0, str("800"), 1), 0);
    end_call(call);
}

TEST_F(Hunt, music_on_hold_of_the_group) {
    int32_t own = new_row(mohs, false);
    set_cell(mohs, own, "type", str("file"), false, false);
    set_cell(mohs, own, "file", str("jazz.wav"), false, false);
    set_cell(mohs, own, "domain", str_from_int(domain), true, false);
    int other = make_domain("other.com");
    int32_t foreign = new_row(mohs, false);
    set_cell(mohs, foreign, "type", str("file"), false, false);
    set_cell(mohs, foreign, "file", str("rock.wav"), false, false);
    set_cell(mohs, foreign, "domain", str_from_int(other), true, false);
    int32_t call = make_call(domain, "m@host", "hunt", "10");
    // The call is not routed into the group, so the group's account is written to it here.
    set_cell(cobjs, call, "iu", str_from_int(group), true, false);
    // What the domain plays by default, taken before the group names a source of its own.
    str fallback = get_moh_source(domain);
    set("moh", std::to_string(own).c_str());
    {
        hunt_handler h(call, 0);
        EXPECT_EQ(text_of(h.get_moh_source()), "file:jazz.wav");
    }
    set("moh", std::to_string(foreign).c_str());
    {
        hunt_handler h(call, 0);
        // The source belongs to another domain, so naming it in the group has no effect and the
        // default of the group's own domain is used.
        EXPECT_EQ(h.get_moh_source(), fallback);
    }
    delete_row(mohs, own);
    delete_row(mohs, foreign);
    end_call(call);
}

}  // namespace services_hunt
}  // namespace
