// The attendant's routing decisions: pattern lists, cell phones ringing
// along by lists, schedules and service flags, cell-phone owners, the
// ringing code, a call from an extension's own cell phone, the night
// service and the first language.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_lookup.h"
#include "base/timezone.h"
#include "calls/dialog_events.h"
#include "services/attendant_handler.h"
#include "services/attendant_routing.h"
#include "services/scheduled_calls.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_attendant_routing {

// The columns belong to the extensions table, whose row number is not the account number. Writing
// with the account number directly would change another row.
void set_extension(int account, const char* column, const char* value) {
    set_cell(extensions, get_extension_id(account), column, str(value), true, false);
}

// A row ties one number to one account. Nothing here prevents the same number from being added for
// two accounts, which the lookup by number relies on for its test.
void add_cell(int account, const char* number) {
    int32_t row = new_row(cells, false);
    set_cell(cells, row, "number", str(number), false, false);
    set_cell(cells, row, "user", str_from_int(account), false, false);
}

struct AttendantRouting : ::testing::Test {
    call_store store;
    int domain = 0, other_domain = 0, ext201 = 0, ext202 = 0;
    void SetUp() override {
        // Rows left by another test would be found by number, so the table is emptied both before
        // and after a test. The waiting scheduled calls are cleared here for the same reason, as
        // tests count them.
        drop_all_rows(cells);
        clear_scheduled_calls();
        domain = make_domain("example.com");
        other_domain = make_domain("other.example");
        ext201 = make_account(domain, "201", "extensions");
        ext202 = make_account(domain, "202", "extensions");
        // The tests look for log lines in several categories, so the level is raised for each one;
        // a line suppressed by its level could not be found by log_has.
        for (int c = 0; c < LOG_CATEGORIES; c++)
            set_log_level(c, str("9"));
    }
    void TearDown() override {
        drop_all_rows(cells);
    }
    // The number returned is the account's, which is what the settings refer to. The state itself
    // goes to the srvflags row named by the account's "id" cell.
    int make_flag(const char* name, const char* state) {
        int flag = make_account(domain, name, "srvflags");
        set_cell(srvflags, str_to_int(get(users, flag, "id")), "state", str(state), false, false);
        return flag;
    }
};

// Only the exact text "false" turns the setting off. "FALSE" and "no" leave it on, and so do an
// empty cell and a domain that does not exist (9999).
TEST_F(AttendantRouting, CanonicalDomain) {
    for (auto [canon, expected] : std::vector<std::pair<const char*, bool>>{
             {"", true}, {"true", true}, {"false", false}, {"FALSE", true}, {"no", true}}) {
        set_cell(domains, domain, "canon", str(canon), false, false);
        EXPECT_EQ(is_canonical_domain(domain), expected) << canon;
    }
    EXPECT_TRUE(is_canonical_domain(9999));
}

// Patterns are separated by any number of spaces, and one match is enough. The pattern has to
// cover the whole number: "20" does not match 201 but "20?" does. A star also stands for nothing,
// so "*" matches the empty number while "?" does not. The plus sign is an ordinary character.
TEST_F(AttendantRouting, PatternLists) {
    struct {
        const char* number;
        const char* patterns;
        bool matches;
    } cases[] = {
        {"201", "", false},
        {"201", "   ", false},
        {"201", "2*", true},
        {"201", "3*   2?1", true},
        {"201", "  20?  ", true},
        {"201", "20", false},
        {"+4930123", "+49* 1*", true},
        {"+4930123", "+4940*", false},
        {"", "*", true},
        {"", "?", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(matches_pattern_list(str(c.number), str(c.patterns)), c.matches)
            << c.number << " / " << c.patterns;
}

// The settings are asked in a fixed order: cell_never, then cell_always, then cell_night. With "*"
// in both lists the phone is left out, and a number in cell_always is included although the flag
// in cell_night is on.
TEST_F(AttendantRouting, CellPhoneInclusion) {
    int on = make_flag("night_on", "true");
    int off = make_flag("night_off", "false");
    // cell_night refers to a flag by its account number, not by its name. A number with a space or
    // a minus sign in front is covered by rows of its own.
    std::string on_id = std::to_string(on), off_id = std::to_string(off);
    // Monday, 4 March 2024, 10:00 in the extension's zone.
    uint32_t monday = get_time(get_account_timezone(ext201), 2024, 3, 4, 10, 0, 0);
    // A time of 0 would make the schedule rows meaningless, so the test stops here if the
    // conversion fails.
    ASSERT_NE(monday, 0u);
    struct {
        const char* never;
        const char* always;
        // "specify" leaves the phone out during the day's hours: at 10:00, "9:00-17:00" excludes
        // it and "11:00-17:00" does not. A holiday excludes it even outside the hours, as "3/4"
        // does for 4 March. A flag excludes it while on, and a text that names no flag has no
        // effect.
        std::string night;
        const char* hours_mon;
        const char* holidays;
        bool included;
    } cases[] = {
        {"*", "*", "", "", "", false},
        {"+4930*", "", "", "", "", false},
        {"", "+4930*", on_id, "", "", true},
        {"", "", "", "", "", true},
        {"", "", "anything", "", "", true},
        {"", "", "specify", "9:00-17:00", "", false},
        {"", "", "specify", "11:00-17:00", "", true},
        {"", "", "specify", "11:00-17:00", "12/24 3/4", false},
        {"", "", on_id, "", "", false},
        {"", "", off_id, "", "", true},
        {"", "", " " + off_id, "", "", true},
        {"", "", "-" + off_id, "", "", true},
    };
    // The five cells are rewritten in each pass, empty ones included, because the rows share one
    // extension and a value left behind would decide the next row.
    for (auto& c : cases) {
        set_extension(ext201, "cell_never", c.never);
        set_extension(ext201, "cell_always", c.always);
        set_extension(ext201, "cell_night", c.night.c_str());
        set_extension(ext201, "hours_mon", c.hours_mon);
        set_extension(ext201, "hours_holiday", c.holidays);
        EXPECT_EQ(is_cell_phone_included_at(ext201, str("+4930123"), monday), c.included)
            << c.never << " / " << c.always << " / " << c.night << " / " << c.hours_mon << " / "
            << c.holidays;
    }
}

TEST_F(AttendantRouting, IncludedCellPhonesOfACall) {
    int32_t call = make_call(domain, "c1@x", "attendant", "p1");
    std::vector<int32_t> rows;
    str time;
    // No rows: nothing, whatever the time.
    set_extension(ext202, "cell_time", "5");
    // The answer is false without cell-phone rows, yet the time is still filled in, so a caller of
    // this function can't take a filled time as a sign that phones ring along.
    EXPECT_FALSE(find_included_cell_phones(call, domain, ext202, rows, time));
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(text_of(time), "5");

    add_cell(ext202, "+4930555");
    add_cell(ext202, "+4930556");
    set_extension(ext202, "cell_time", "");
    // Without a time the phones are not included, although both rows are found and handed back.
    // Only the returned answer tells whether they ring.
    EXPECT_FALSE(find_included_cell_phones(call, domain, ext202, rows, time));
    EXPECT_EQ(rows.size(), 2u);

    set_extension(ext202, "cell_time", "5");
    // The lists are compared with the caller's number, not with the cell phones': "20*" fits
    // neither +4930555 nor +4930556 and still keeps them from ringing.
    set_extension(ext202, "cell_never", "20*");
    EXPECT_FALSE(find_included_cell_phones(call, domain, ext202, rows, time));
    set_extension(ext202, "cell_never", "");
    EXPECT_TRUE(find_included_cell_phones(call, domain, ext202, rows, time));
    EXPECT_FALSE(log_has("Provide PVA"));

    // The extension's own cell phone calling: always along.
    set_cell(cobjs, call, "from", str("<sip:+4930556@example.com>"), false, false);
    // This pattern shuts out any caller, so a true answer can only come from the check that the
    // caller is one of the extension's own phones. That check therefore has to come before the
    // lists.
    set_extension(ext202, "cell_never", "*");
    EXPECT_TRUE(find_included_cell_phones(call, domain, ext202, rows, time));
    EXPECT_TRUE(log_has("Attendant: +4930556 is calling its own extension 202@example.com. "
                        "Provide PVA"));
    end_call(call);
}

// Only the exact texts "false" and "fax" take the voice mailbox away; "FAX" and "False" leave it
// in place, as does an empty cell. An account that is no extension, and account 0, have none.
TEST_F(AttendantRouting, VoiceMailbox) {
    int attendant = make_account(domain, "300", "attendants");
    for (auto [mode, expected] : std::vector<std::pair<const char*, bool>>{
             {"", true}, {"true", true}, {"false", false}, {"fax", false}, {"FAX", true},
             {"False", true}}) {
        set_extension(ext201, "mb_enable", mode);
        EXPECT_EQ(has_voice_mailbox(ext201), expected) << mode;
    }
    EXPECT_FALSE(has_voice_mailbox(attendant));
    EXPECT_FALSE(has_voice_mailbox(0));
}

// 183 is the default, and 180 needs a "true" in any case. If the leg has a trunk, the trunk's own
// cell decides and the global setting is ignored: an empty cell with the setting at "true" gives
// 183. Without a trunk the setting counts, but only for a leg that belongs to an extension.
TEST_F(AttendantRouting, RingingCode) {
    int trunk = make_trunk(domain, "provider");
    int32_t call = make_call(domain, "c1@x", "attendant", "p1");
    int32_t leg = get_primary_leg(call);
    struct {
        const char* trunk;
        const char* ext;
        const char* trunk_ring180;
        const char* setting;
        int code;
    } cases[] = {
        {"t", "", "TRUE", "false", 180},  {"t", "", "true", "false", 180},
        {"t", "", "", "true", 183},       {"t", "e", "false", "true", 183},
        {"", "e", "", "", 183},           {"", "e", "", "false", 183},
        {"", "e", "True", "true", 180},   {"", "", "true", "true", 183},
        {"lo", "", "true", "true", 183},
    };
    for (auto& c : cases) {
        std::string t = c.trunk;
        // "t" stands for the real trunk's number, which is known only at run time. Other texts are
        // written unchanged, so "lo" tests a trunk cell that names no trunk row.
        set_cell(legs, leg, "trunk", str(t == "t" ? std::to_string(trunk).c_str() : c.trunk),
                 false, false);
        set_cell(legs, leg, "ext", str(*c.ext ? std::to_string(ext201).c_str() : ""), false,
                 false);
        set_cell(trunks, trunk, "ring180", str(c.trunk_ring180), false, false);
        set_setting("ring180", c.setting);
        EXPECT_EQ(get_ringing_code(leg), c.code)
            << c.trunk << " / " << c.ext << " / " << c.trunk_ring180 << " / " << c.setting;
    }
    // Leg 0 is no leg, and it gets the default instead of an error.
    EXPECT_EQ(get_ringing_code(0), 183);
    end_call(call);
}

TEST_F(AttendantRouting, AccountByCellNumber) {
    // The same number is given to an account of another domain first, so a lookup that took the
    // first row without comparing domains would return the wrong account.
    int foreign = make_account(other_domain, "201", "extensions");
    add_cell(foreign, "+4930111");
    add_cell(ext201, "+4930111");
    add_cell(ext202, "0123456");
    add_cell(ext201, "12345");
    struct {
        const char* number;
        // Only the exact text "true" turns the shortening on. "+49300123456" is then cut to
        // "0123456", which belongs to 202. "99912345" becomes "9912345" and does not find the row
        // "12345", so the shortened number still has to match in full.
        const char* seven_digits;
        int account;
    } cases[] = {
        {"+4930111", "", ext201},          // the other domain's row comes first
        {"+4930111", "true", ext201},
        {"+49300123456", "", 0},
        {"+49300123456", "true", ext202},  // the last seven characters
        {"+49300123456", "TRUE", 0},
        {"12345", "true", ext201},         // shorter: looked up unchanged
        {"99912345", "true", 0},
        {"", "true", 0},
    };
    for (auto& c : cases) {
        set_cell(domains, domain, "seven_digits", str(c.seven_digits), false, false);
        EXPECT_EQ(find_account_by_cell(domain, str(c.number)), c.account)
            << c.number << " / " << c.seven_digits;
    }
    EXPECT_EQ(find_account_by_cell(other_domain, str("+4930111")), foreign);
}

// A call to an auto attendant from a cell phone of extension 201, over a
// trunk.
struct AttendantCellCaller : AttendantRouting {
    int attendant = 0, trunk = 0;
    int32_t call = 0, leg = 0;
    void SetUp() override {
        // The base set-up comes first because it creates the domain and the extensions used below,
        // and empties the cells table before the caller's number is added.
        AttendantRouting::SetUp();
        attendant = make_account(domain, "300", "attendants");
        trunk = make_trunk(domain, "provider");
        // A trusted trunk with "pai" as the source is what lets the caller's number stand for the
        // extension. Together with the number in cells and the PIN this forms the accepted case,
        // from which the tests then take away one part at a time.
        set_cell(trunks, trunk, "trusted", str("true"), false, false);
        set_cell(trunks, trunk, "from_source", str("pai"), false, false);
        add_cell(ext201, "+4930777");
        set_extension(ext201, "mb_pin", "1234");
        call = make_call(domain, "c1@x", "attendant", "p1");
        leg = get_primary_leg(call);
        set_cell(cobjs, call, "from", str("<sip:+4930777@example.com>"), false, false);
        set_cell(cobjs, call, "iu", str_from_int(attendant), false, false);
        set_cell(legs, leg, "trunk", str_from_int(trunk), false, false);
        // Messages posted while the call was being built are dropped, so the tests count only what
        // the check itself sends.
        posted_messages::bodies().clear();
    }
    void TearDown() override {
        // The call may already be gone when the test is over, and it has to be ended before the
        // base class clears up.
        if (call_object_exists(call)) end_call(call);
        AttendantRouting::TearDown();
    }
    // The check on a fresh handler: its answer and the target it kept.
    bool check(int& target) {
        // The handler is gone when this function returns, so its target is copied out first. A new
        // one for each check also means that no target is carried over from the check before.
        attendant_handler h(call, 0);
        bool taken = h.check_cell_phone_caller();
        target = h.target;
        return taken;
    }
};

TEST_F(AttendantCellCaller, OnlyATrustedTrunkAssertingTheCallerMakesTheExtension) {
    struct {
        const char* trusted;
        const char* source;
        const char* trunk;  // "t": the trunk
        bool accepted;
    } cases[] = {
        {"true", "pai", "t", true},   {"TRUE", "pai", "t", true},  {"", "pai", "t", false},
        {"false", "pai", "t", false}, {"true", "", "t", false},    {"true", "ppi", "t", false},
        {"true", "rpi", "t", false},  {"true", "pai", "", false},  {"true", "pai", "lo", false},
    };
    // With the call-back on, an accepted caller leaves one scheduled call behind. This makes
    // acceptance visible apart from the returned answer.
    set_extension(ext201, "cell_callback", "true");
    for (auto& c : cases) {
        set_cell(trunks, trunk, "trusted", str(c.trusted), false, false);
        set_cell(trunks, trunk, "from_source", str(c.source), false, false);
        set_cell(legs, leg, "trunk",
                 std::string(c.trunk) == "t" ? str_from_int(trunk) : str(c.trunk), false, false);
        // The rows share one call, so the waiting calls, the log and the "i1" slot are put back
        // first. Without this, the counts and the log check would include the row before.
        clear_scheduled_calls();
        restart_log_capture();
        set_cell(cobjs, call, "i1", str(), false, false);
        // A start value of -1 tells a target that was really reported as 0 from one that was never
        // set.
        int target = -1;
        EXPECT_EQ(check(target), c.accepted) << c.trusted << " / " << c.source << " / " << c.trunk;
        EXPECT_EQ(target, c.accepted ? ext201 : 0) << c.trusted << " / " << c.source;
        EXPECT_EQ(pending_scheduled_calls().size(), c.accepted ? 1u : 0u) << c.trusted << " / " << c.source;
        EXPECT_EQ(log_has("is not asserted by a trusted trunk"), !c.accepted)
            << c.trusted << " / " << c.source;
    }
}

TEST_F(AttendantCellCaller, CallBackAnnouncementLoops) {
    // With this set, the caller is not taken to a menu: the check schedules a call to the cell
    // phone and plays an announcement in the meantime.
    set_extension(ext201, "cell_callback", "true");
    // The ringing code comes from the trunk's cell, so "true" here is what makes the StateCode
    // below 180 rather than 183.
    set_cell(trunks, trunk, "ring180", str("true"), false, false);
    set_extension(ext201, "lang_web", "de");
    int target = 0;
    EXPECT_TRUE(check(target));
    std::vector<scheduled_call> waiting = pending_scheduled_calls();
    // The list is indexed next, so a wrong count has to end the test at once.
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].account, ext201);
    EXPECT_EQ(text_of(waiting[0].kind), "cell_callback");
    EXPECT_EQ(text_of(waiting[0].parameter), "+4930777");
    EXPECT_EQ(text_of(waiting[0].id), "");
    std::vector<message_elements> states = posted_messages::of("SetDialogState");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(text_of(posted_messages::child(states[0], "CallID")), "p1");
    EXPECT_EQ(text_of(posted_messages::child(states[0], "StateCode")), "180");
    EXPECT_EQ(text_of(posted_messages::child(states[0], "StateReason")), "Ringing");
    EXPECT_EQ(text_of(posted_messages::child(states[0], "PlayLoop")), "true");
    // Only the file name is searched for, so the folder or language part of the path is left open.
    EXPECT_NE(text_of(posted_messages::child(states[0], "PlayFile")).find("mb_callback_number.wav"),
              std::string::npos);
    EXPECT_EQ(cell(cobjs, call, "state"), "alerting");
    EXPECT_EQ(cell(cobjs, call, "lang"), "de");
    // The caller stays the attendant's ordinary caller on the leg.
    EXPECT_EQ(cell(legs, leg, "ext"), "");
}

TEST_F(AttendantCellCaller, WithoutPinOrWithVpaOffNothingHappens) {
    set_extension(ext201, "mb_pin", "");
    int target = 0;
    EXPECT_FALSE(check(target));
    // The extension is recognised and kept as the target although the check answers false. A
    // missing PIN stops the treatment, not the recognition, and nothing has been sent or changed
    // by then.
    EXPECT_EQ(target, ext201);
    EXPECT_TRUE(posted_messages::bodies().empty());
    EXPECT_EQ(cell(cobjs, call, "lang"), "");

    // The PIN is put back so that no_vpa is the only thing left that can stop the caller.
    set_extension(ext201, "mb_pin", "1234");
    set_extension(ext201, "no_vpa", "true");
    EXPECT_FALSE(check(target));
    EXPECT_TRUE(log_has(
        "Received call from cell phone +4930777, but VPA is turned off for extension "
        "201@example.com"));
    EXPECT_EQ(cell(legs, leg, "ext"), "");
}

TEST_F(AttendantCellCaller, ExtensionLegAndNoCallerAreOrdinaryCallers) {
    // A leg that already belongs to an extension is not looked up by its cell number: the target
    // stays 0 although the From number is still that of 201's phone.
    set_cell(legs, leg, "ext", str_from_int(ext202), false, false);
    int target = 0;
    EXPECT_FALSE(check(target));
    EXPECT_EQ(target, 0);
    set_cell(legs, leg, "ext", str(), false, false);
    // The remaining two cases fail at the lookup: first the address has no user part to search
    // for, then the number +4930999 belongs to nobody.
    set_cell(cobjs, call, "from", str("<sip:example.com>"), false, false);
    EXPECT_FALSE(check(target));
    set_cell(cobjs, call, "from", str("<sip:+4930999@example.com>"), false, false);
    EXPECT_FALSE(check(target));
    EXPECT_EQ(target, 0);
}

TEST_F(AttendantCellCaller, CellPhoneWithoutMenuStaysAnOrdinaryCaller) {
    // Without the cell-phone menu nothing would ask for the PIN: the leg is
    // not made the extension's, the call goes on in the attendant.
    set_cell(domains, domain, "code_cm", str(), false, false);
    int target = 0;
    EXPECT_FALSE(check(target));
    EXPECT_EQ(cell(legs, leg, "ext"), "");
    // Both leg cells have to stay empty, since a leg marked as the extension's would have its
    // rights without a PIN having been asked for.
    EXPECT_EQ(cell(legs, leg, "cell_leg"), "");
    EXPECT_EQ(cell(cobjs, call, "type"), "attendant");
    EXPECT_FALSE(log_has("Received call from cell phone +4930777, extension 201@example.com"));
}

TEST_F(AttendantCellCaller, ConfirmedCellPhoneGoesToTheCellPhoneMenu) {
    set_cell(domains, domain, "code_cm", str("*95"), false, false);
    std::vector<std::string> requests;
    // The lambda captures nothing, so it can't reach the local list directly. A static pointer can
    // be used without a capture and leads it there.
    static std::vector<std::string>* seen = nullptr;
    seen = &requests;
    call_handler_methods methods = {};
    methods.on_new_call = [](int32_t, const new_call_request& r) {
        seen->push_back(text_of(r.text) + (r.flag ? " flag" : ""));
    };
    // The menu is reached through the handler type "starcode", so a recording handler is put in
    // its place. If it could not be registered, the checks below would say nothing.
    ASSERT_TRUE(register_call_handler("starcode", methods));
    int target = 0;
    EXPECT_TRUE(check(target));
    // The menu is started by its own star code, as if the caller had dialled it, with the
    // request's flag set.
    EXPECT_EQ(requests, std::vector<std::string>{"*95 flag"});
    EXPECT_EQ(cell(cobjs, call, "type"), "starcode");
    // The call is now served for the extension, while "i3" keeps the attendant that was called, so
    // the number is not lost when "iu" is replaced.
    EXPECT_EQ(cell(cobjs, call, "iu"), std::to_string(ext201));
    EXPECT_EQ(cell(cobjs, call, "i3"), std::to_string(attendant));
    // Handed on: the attendant wrote no slots of its own.
    EXPECT_EQ(cell(cobjs, call, "is"), "");
    EXPECT_EQ(cell(cobjs, call, "i1"), "");
}

// An auto attendant's night service: pairs of flag and number.
struct AttendantNightService : AttendantRouting {
    int attendant = 0, row = 0, day = 0, night1 = 0, night2 = 0;
    void SetUp() override {
        // The base set-up provides the domain in which the attendant and the two night targets are
        // made.
        AttendantRouting::SetUp();
        attendant = make_account(domain, "300", "attendants");
        row = str_to_int(get(users, attendant, "id"));
        night1 = make_account(domain, "401", "hunts");
        night2 = make_account(domain, "402", "hunts");
    }
    // The serving account the call object has after the check; the answer
    // of the check in taken.
    std::string run(const char* flags, const char* nights, bool& taken) {
        // Both lists are written for each run, because their entries belong together by position
        // and the attendant's row is shared by the runs.
        set_cell(attendants, row, "flag", str(flags), false, false);
        set_cell(attendants, row, "night", str(nights), false, false);
        int32_t call = make_call(domain, "c1@x", "attendant", "p1");
        set_cell(cobjs, call, "iu", str_from_int(attendant), false, false);
        {
            attendant_handler h(call, 0);
            taken = h.check_night_service();
            // A call that the night service took has left the handler, which shows as 0. Otherwise
            // the handler must still hold the same call.
            EXPECT_EQ(h.call, taken ? 0 : call);
        }
        // The cell is read before the call is ended, as the call object does not outlive that.
        std::string serving = cell(cobjs, call, "iu");
        end_call(call);
        return serving;
    }
};

// The lists are walked in pairs and the first flag that is on wins: "closed open" goes to 401,
// "open closed" to 402. "#t" or "#T" is on at any time. An entry that is no service flag is logged
// and passed over but keeps its place, so "nosuch #T" goes to 402, not 401.
TEST_F(AttendantNightService, Pairs) {
    make_flag("closed", "true");
    make_flag("open", "false");
    make_account(domain, "203", "extensions");
    std::string a = std::to_string(attendant), n1 = std::to_string(night1),
                n2 = std::to_string(night2);
    struct {
        const char* flags;
        const char* nights;
        // A flag without a number at its position does nothing: "open #t" with only "401" leaves
        // the call with the attendant, although the second entry is on.
        bool taken;
        std::string serving;
        const char* log;
    } cases[] = {
        {"#t nosuch", "401", true, n1, "Attendant: Redirect all calls to 401"},
        {"nosuch #T", "401 402", true, n2, "Attendant: Account nosuch is not a Service Flag"},
        {"open closed", "401 402", true, n2, "Attendant: Goto night service 402"},
        {"closed open", "401 402", true, n1, "Attendant: Goto night service 401"},
        {"open", "401", false, a, ""},
        {"203 #t", "401 402", true, n2, "Attendant: Account 203 is not a Service Flag"},
        {"open #t", "401", false, a, ""},  // no number for the second flag
        {"", "", false, a, ""},
    };
    for (auto& c : cases) {
        // Several rows expect similar lines, so the log starts afresh to make sure that a line
        // found was written in this pass.
        restart_log_capture();
        bool taken = false;
        EXPECT_EQ(run(c.flags, c.nights, taken), c.serving) << c.flags << " / " << c.nights;
        EXPECT_EQ(taken, c.taken) << c.flags << " / " << c.nights;
        if (*c.log) {
            EXPECT_TRUE(log_has(c.log)) << c.log;
        }
    }
}

TEST_F(AttendantRouting, FirstLanguage) {
    int attendant = make_account(domain, "300", "attendants");
    int row = str_to_int(get(users, attendant, "id"));
    int32_t call = make_call(domain, "c1@x", "attendant", "p1");
    set_cell(cobjs, call, "lang", str("en"), false, false);
    set_cell(cobjs, call, "iu", str_from_int(attendant), false, false);
    {
        attendant_handler h(call, 0);
        h.set_first_language();
    }
    // Without a first language on the attendant the call keeps the language it had, and nothing is
    // logged.
    EXPECT_EQ(cell(cobjs, call, "lang"), "en");
    EXPECT_FALSE(log_has("first language"));
    // The language belongs to the attendants row, not to the account, and it replaces a language
    // the call already has. A new handler is then used on the same call, so "en" becoming "fr"
    // comes from this cell alone.
    set_cell(attendants, row, "first_lang", str("fr"), false, false);
    {
        attendant_handler h(call, 0);
        h.set_first_language();
    }
    EXPECT_EQ(cell(cobjs, call, "lang"), "fr");
    EXPECT_TRUE(log_has("Attendant: Set language to first language fr"));
    end_call(call);
}

}  // namespace services_attendant_routing
}  // namespace
