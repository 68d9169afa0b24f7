// Where an attendant caller goes next: ringing times, mailbox prefix, hours
// settings, anonymous callers, availability, the attendant's music, and the
// redirection, mailbox and dialled-text operations of the attendant.
#include "services/attendant_redirect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hex.h"
#include "tests/services/attendant_connect_fixture.h"

namespace {
namespace services_attendant_redirect {

using namespace attendant_connect_test;

// The type adds nothing of its own; helpers such as extension, new_call and set_ext come in from
// the included fixture, and the separate name gives these tests their own gtest suite.
struct AttendantRedirect : AttendantStore {};

// A usable value on the extension wins, then the domain's, then 20. Usable means a plain number,
// where a leading space is allowed: " 15" gives 15, while "30s", "abc" and "7 7" are passed over.
// So "30s" with the domain at "25" gives 25, and "abc" with "12x" falls through to 20.
TEST_F(AttendantRedirect, RingingTimes) {
    struct {
        const char* mb_enable;
        const char* mb_timeout;
        const char* domain_mb_timeout;
        // With mb_enable at "false" or "fax" no_ring_timer is expected even though both timeouts
        // are filled in, so the mode is decided before the numbers are looked at. The no-answer
        // time does not depend on the mode: the same two rows still expect 20.
        int mailbox;
        const char* cfn_timeout;
        const char* domain_cfn_timeout;
        int no_answer;
    } cases[] = {
        {"", "", "", 20, "", "", 20},
        {"true", "30", "25", 30, "12", "40", 12},
        {"", "30s", "25", 25, "x", "40", 40},
        {"", " 15", "", 15, "", "35", 35},
        {"", "abc", "12x", 20, "7 7", "", 20},
        {"false", "30", "25", no_ring_timer, "", "", 20},
        {"fax", "30", "25", no_ring_timer, "", "", 20},
    };
    int n = 0;
    for (auto& c : cases) {
        // A new extension per row (300, 301 and so on) keeps one row's cells from reaching the
        // next. The two domain cells are shared by the rows and so have to be written again in
        // each pass, also when the value is empty.
        int account = extension(std::to_string(300 + n++).c_str());
        set_ext(account, "mb_enable", c.mb_enable);
        set_ext(account, "mb_timeout", c.mb_timeout);
        set_ext(account, "cfn_timeout", c.cfn_timeout);
        set_cell(domains, domain, "mb_timeout", str(c.domain_mb_timeout), true, false);
        set_cell(domains, domain, "cfn_timeout", str(c.domain_cfn_timeout), true, false);
        EXPECT_EQ(get_mailbox_timeout(account), c.mailbox) << c.mb_timeout;
        EXPECT_EQ(get_no_answer_timeout(account), c.no_answer) << c.cfn_timeout;
    }
    // An account that is no extension has no mailbox.
    int hunt = make_account(domain, "400", "hunts");
    EXPECT_EQ(get_mailbox_timeout(hunt), no_ring_timer);
}

// The dialled text is the domain's prefix, an account name and optionally a star with a greeting
// number. "88202*3" loses "88", finds 202 and yields greeting 3; "88202*" yields greeting 0.
// Without the prefix ("202"), with an unknown name ("8820") or with no name at all ("88*3") the
// answer is account 0.
TEST_F(AttendantRedirect, MailboxByPrefix) {
    int with_box = extension("202");
    int without = extension("203");
    set_ext(without, "mb_enable", "false");
    int fax_only = extension("204");
    // A fax-only box can still be reached by prefix, so "88204*2" is expected to find it, while
    // mb_enable "false" on 203 makes "88203" fail. This differs from the ringing time, where "fax"
    // and "false" are treated alike.
    set_ext(fax_only, "mb_enable", "fax");
    make_account(domain, "500", "hunts");
    set_cell(domains, domain, "mb_prefix", str("88"), true, false);
    struct {
        const char* dialled;
        int account;
        int greeting;
    } cases[] = {
        {"88202", with_box, 0}, {"88202*3", with_box, 3}, {"88202*", with_box, 0},
        {"202", 0, 0},          {"8820", 0, 0},           {"88", 0, 0},
        {"88*3", 0, 0},         {"88203", 0, 0},          {"88204*2", fax_only, 2},
        {"88500", 0, 0},        {"8", 0, 0},
    };
    for (auto& c : cases) {
        // Starting from -1 shows that the greeting is written on failure too: the rows that find
        // no account expect 0, not the value the caller passed in.
        int greeting = -1;
        EXPECT_EQ(find_mailbox_by_prefix(domain, str(c.dialled), greeting), c.account) << c.dialled;
        EXPECT_EQ(greeting, c.greeting) << c.dialled;
    }
    int greeting = -1;
    // An external voicemail address turns the prefix off for the domain. 202 has a mailbox and
    // "88202*1" is well formed, yet the answer is 0 and the greeting goes back to 0 instead of 1.
    set_cell(domains, domain, "voicemail", str("sip:vm@example.org"), true, false);
    EXPECT_EQ(find_mailbox_by_prefix(domain, str("88202*1"), greeting), 0);
    EXPECT_EQ(greeting, 0);
    EXPECT_TRUE(log_has("Mailbox prefix ignored because external voicemail in use"));
    // The external address has to be cleared before the empty prefix is tried, otherwise it would
    // explain the 0 by itself. With no prefix configured, "88202" is not split at all.
    set_cell(domains, domain, "voicemail", str(), true, false);
    set_cell(domains, domain, "mb_prefix", str(), true, false);
    EXPECT_EQ(find_mailbox_by_prefix(domain, str("88202"), greeting), 0);
}

// Monday 21 December 2026 10:00 and 20:00 GMT; Friday 25 December 10:00;
// Sunday 27 December 10:00.
const uint32_t monday_day = 1797847200;
// The other times are offsets from Monday 10:00: 36000 seconds (10 hours) to the evening, 345600
// (4 days) to Christmas and 518400 (6 days) to Sunday. A change to the first constant means moving
// these along with it.
const uint32_t monday_night = 1797883200;
const uint32_t christmas_day = 1798192800;
const uint32_t sunday_day = 1798365600;

// Unusable settings count as open, so a broken configuration does not shut callers out: empty
// text, text that is no JSON, a blank or missing "selected" and an unknown flag number are
// expected to be open.
TEST_F(AttendantRedirect, OfficeHours) {
    int account = extension("202");
    // The time constants are GMT, so the account needs this zone for 1797847200 to be read as
    // 10:00 local time. In another zone the rows could fall on the other side of the 17:00 limit.
    set_ext(account, "tz", "GMT");
    int flag_on = make_account(domain, "700", "srvflags");
    // The state is kept in the srvflags table, not with the account. The account's "id" cell in
    // users names the row there, which is why it is read and converted first.
    set_cell(srvflags, str_to_int(get(users, flag_on, "id")), "state", str("true"), true, false);
    int flag_off = make_account(domain, "701", "srvflags");
    set_cell(srvflags, str_to_int(get(users, flag_off, "id")), "state", str("false"), true, false);
    int other_domain = make_domain("other.com");
    // 702 exists only in the other domain. Selecting it from this domain is expected to give open,
    // the same answer as for 799, which exists nowhere.
    make_account(other_domain, "702", "srvflags");

    // Monday 10:00 lies inside its hours and Monday 20:00 outside, so "specify" gives closed and
    // then open, and "specify2" the reverse. Sunday 10:00 lies inside its hours as well. One entry
    // uses am and pm, so both ways of writing a time pass through the JSON path.
    const char* week =
        R"("days":["8:00-12:00 13:00-17:00","8:00-17:00","8:00-17:00","8:00-17:00",)"
        R"("8:00-17:00","","9:00am-1:00pm"])";
    std::string specify = std::string(R"({"selected":"specify",)") + week +
                          R"(,"holidays":"12/25 1/1"})";
    std::string specify2 = std::string(R"({"selected":"specify2",)") + week +
                           R"(,"holidays":"12/25 1/1"})";
    struct {
        // A flag may be selected as a JSON string or as a bare number: "701" and 701 give the same
        // answer.
        std::string hours;
        uint32_t now;
        bool open;
    } cases[] = {
        {"", monday_day, true},
        {R"({"selected":"","days":["","","","","","",""]})", monday_day, true},
        {R"({"days":["","","","","","",""]})", monday_night, true},
        {"not json", monday_day, true},
        {R"({"selected":"specify","days":["8:00-17:00"]})", monday_day, true},
        // "specify": open outside the hours, closed on holidays.
        {specify, monday_day, false},
        {specify, monday_night, true},
        {specify, christmas_day, false},
        {specify, sunday_day, false},
        // "specify2": open inside the hours and on holidays.
        {specify2, monday_day, true},
        {specify2, monday_night, false},
        {specify2, christmas_day, true},
        {specify2, sunday_day, true},
        // A service flag of the domain: open while it is off.
        {R"({"selected":"700"})", monday_day, false},
        {R"({"selected":"701"})", monday_day, true},
        {R"({"selected":701})", monday_day, true},
        {R"({"selected":"702"})", monday_day, true},
        {R"({"selected":"799"})", monday_day, true},
    };
    for (auto& c : cases)
        EXPECT_EQ(check_office_hours_at(domain, account, str(c.hours.c_str()), c.now), c.open)
            << c.hours << " at " << c.now;
}

// The last number of the local time picks the day's entry, counting from 1 for Sunday: "2026 12 21
// 12:30:00 2" is checked against days[1] and falls in the gap between 12:00 and 13:00. A day
// number with no entry, such as 9, counts as outside even at 10:00.
TEST_F(AttendantRedirect, WeekSchedule) {
    // The entries cover the awkward ranges. "22:00-6:00" wraps past midnight, so 23:00 and 05:59
    // are both inside under the same day number. "bad-range" is passed over and the range after it
    // still counts. "12:00PM" is noon, so 00:15 is outside, and an empty entry holds no time at
    // all.
    str days[7] = {str("9:00AM-5:00PM"), str("8:00-12:00 13:00-17:00"), str("22:00-6:00"),
                   str("bad-range 10:00-11:00"), str("12:00PM-12:30PM"), str(""),
                   str("0:00-24:00")};
    struct {
        const char* local;
        // A range includes its start and excludes its end: on day 1, 09:00:00 and 16:59:59 are
        // inside while 17:00:00 is not.
        bool inside;
    } cases[] = {
        {"2026 12 20 09:00:00 1", true},  {"2026 12 20 17:00:00 1", false},
        {"2026 12 20 16:59:59 1", true},  {"2026 12 21 12:30:00 2", false},
        {"2026 12 21 13:00:00 2", true},  {"2026 12 22 23:00:00 3", true},
        {"2026 12 22 05:59:00 3", true},  {"2026 12 22 12:00:00 3", false},
        {"2026 12 23 10:30:00 4", true},  {"2026 12 24 12:15:00 5", true},
        {"2026 12 24 00:15:00 5", false}, {"2026 12 25 10:00:00 6", false},
        {"2026 12 26 23:59:00 7", true},  {"2026 12 26 10:00:00 9", false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(match_week_schedule(str(c.local), str(), days, false), c.inside) << c.local;
        // The last argument turns the answer round, so one schedule serves both "open during" and
        // "open outside" settings. Running each row both ways pins this for valid ranges, empty
        // days and unknown day numbers alike.
        EXPECT_EQ(match_week_schedule(str(c.local), str(), days, true), !c.inside) << c.local;
    }
    // A holiday counts as inside the hours whatever the clock says. 03:00 is outside day 5's half
    // hour at noon, yet the answer is true, and with the last argument set it becomes false.
    // Leading zeros do not matter: "01/1" and "1/01" both match 01 01.
    EXPECT_TRUE(match_week_schedule(str("2026 01 01 03:00:00 5"), str("12/25 01/1"), days, false));
    EXPECT_FALSE(match_week_schedule(str("2026 01 01 10:00:00 5"), str("1/01"), days, true));
}

// The match is case-sensitive and does not need the whole header: the quoted form is recognised
// although its display name has a capital A, because the address holds the word in lower case.
// "ANONYMOUS" alone is not recognised.
TEST_F(AttendantRedirect, AnonymousFrom) {
    struct {
        const char* text;
        bool anonymous;
    } cases[] = {
        {"", false},
        {"anonymous", true},
        {"\"Anonymous\" <sip:anonymous@anonymous.invalid>", true},
        {"<sip:201@example.com>", false},
        {"ANONYMOUS", false},
        {"restricted", false},
    };
    for (auto& c : cases) EXPECT_EQ(is_anonymous_from(str(c.text)), c.anonymous) << c.text;
}

TEST_F(AttendantRedirect, ExtensionAvailability) {
    int free_ext = extension("202");
    register_phone(free_ext, "sip:202@192.0.2.1");
    int unregistered = extension("203");
    int on_dnd = extension("204");
    register_phone(on_dnd, "sip:204@192.0.2.1");
    set_ext(on_dnd, "dnd", "true");
    int no_waiting = extension("205");
    register_phone(no_waiting, "sip:205@192.0.2.1");
    // 205 is registered and has no dnd, so what is left to make it unavailable is call waiting
    // being off while a leg of a call carries its account.
    set_ext(no_waiting, "cw", "false");
    int32_t call = new_call();
    set_cell(legs, get_primary_leg(call), "ext", str_from_int(no_waiting), true, false);
    // Hot-desked to a registered extension: its phones count.
    int desk = extension("206");
    register_phone(desk, "sip:206@192.0.2.1");
    int guest = extension("207");
    // The guest extension has no registered phone of its own. It is available only because cfr
    // names 206, so a check that looked at 207's own registrations alone would fail here.
    set_ext(guest, "cfr", "206");

    EXPECT_TRUE(is_extension_available(free_ext));
    EXPECT_FALSE(is_extension_available(unregistered));
    EXPECT_FALSE(is_extension_available(on_dnd));
    EXPECT_FALSE(is_extension_available(no_waiting));
    EXPECT_TRUE(is_extension_available(guest));
}

// A usable music row yields one text of type and file, such as "file:jazz.wav"; "wavein" has no
// file and stands alone. A row owned by another domain, or a path that leaves the media folders by
// "..", a leading slash or backslashes, yields an empty text instead.
TEST_F(AttendantRedirect, AttendantMusic) {
    int other_domain = make_domain("other.com");
    struct {
        const char* domain;
        const char* type;
        const char* file;
        const char* source;
    } cases[] = {
        {"", "file", "jazz.wav", "file:jazz.wav"},
        {"own", "file", "audio_moh/jazz.wav", "file:audio_moh/jazz.wav"},
        {"other", "file", "jazz.wav", ""},
        {"", "rtp", "239.1.1.1:5004", "rtp:239.1.1.1:5004"},
        {"", "wavein", "", "wavein"},
        {"", "file", "../../etc/passwd", ""},
        {"", "file", "/etc/passwd", ""},
        {"", "file", "audio_moh/..\\..\\secret.wav", ""},
    };
    for (auto& c : cases) {
        int32_t moh = new_row(mohs, false);
        // Domain numbers are only known at run time, so the table says "own" and "other" and they
        // are translated here. An empty owner stays empty, and such a row can still be used by
        // this domain.
        str owner = str_equals_cstr(str(c.domain), "own")     ? str_from_int(domain)
                    : str_equals_cstr(str(c.domain), "other") ? str_from_int(other_domain)
                                                              : str();
        set_cell(mohs, moh, "domain", owner, false, false);
        set_cell(mohs, moh, "type", str(c.type), false, false);
        set_cell(mohs, moh, "file", str(c.file), true, false);
        int32_t row = new_row(attendants, false);
        set_cell(attendants, row, "moh", str_from_int(moh), true, false);
        EXPECT_EQ(text_of(find_attendant_moh(row, domain)), c.source) << c.file;
    }
    EXPECT_TRUE(log_has("Attendant: Music on hold /etc/passwd is outside the media folders"));
    // The personal attendant has no attendants row, a row without music none.
    EXPECT_EQ(text_of(find_attendant_moh(0, domain)), "");
    EXPECT_EQ(text_of(find_attendant_moh(new_row(attendants, false), domain)), "");
}

TEST_F(AttendantRedirect, CallingExtension) {
    int caller = extension("201");
    int other = extension("202");
    (void)other;
    int32_t call = new_call();
    attendant_handler h(call, 0);
    // The leg names no extension yet, so nobody is calling as 201 even though an account 201
    // exists.
    EXPECT_FALSE(h.is_calling_extension(str("201")));
    // The leg holds the account's number in the users table while the question is asked with the
    // dialled name, so the handler has to resolve the name before it compares the two.
    set_cell(legs, h.leg, "ext", str_from_int(caller), true, false);
    EXPECT_TRUE(h.is_calling_extension(str("201")));
    EXPECT_FALSE(h.is_calling_extension(str("202")));
    EXPECT_FALSE(h.is_calling_extension(str("+4930123")));
}

TEST_F(AttendantRedirect, RedirectReasons) {
    // The diversion reason given is recorded for the target; an outside
    // number is dialled by the target's dial plan, an account is routed to.
    int target = extension("202");
    extension("203");
    struct {
        // Spaces and dashes do not stop a text from being taken as an outside number: "030
        // 123-456" becomes an extcall just like "+4930123456".
        const char* number;
        const char* reason;
        const char* type;
        const char* diversion;
    } cases[] = {
        {"203", "unconditional", "attendant", "unconditional"},
        {"+4930123456", "user-busy", "extcall", "user-busy"},
        {"030 123-456", "no-answer", "extcall", "no-answer"},
        {"203", "", "attendant", ""},
    };
    for (auto& c : cases) {
        // The recorded diversions are shared by the rows, so an entry left from the row before
        // would make the comparison with the expected list fail.
        diversions().clear();
        int32_t call = new_call();
        {
            // The inner block ends the handler's life before the cells are read, so anything it
            // still writes when it is destroyed is part of what is checked. The blocks in the
            // other tests serve the same end.
            attendant_handler h(call, 0);
            h.target = target;
            // "noise" is not one of the ringing states, so an outside number is dialled at once.
            // In a ringing state the same call would be held back for the announcement first.
            h.state = str("noise");
            h.redirect_to_number(str(c.number), str(c.reason));
            // A handler whose call is 0 has given the call away and must not touch it any more.
            EXPECT_EQ(h.call, 0) << c.number;
        }
        EXPECT_EQ(cell(cobjs, call, "type"), c.type) << c.number;
        std::vector<std::string> expected;
        // An empty reason leaves no diversion behind, so the expected list stays empty for the
        // last row; otherwise it holds one entry made of the account and the reason.
        if (*c.diversion) expected.push_back(std::to_string(target) + " " + c.diversion);
        EXPECT_EQ(diversions(), expected) << c.number;
        EXPECT_EQ(posted("ClearDialogTimeout").size(), 1u) << c.number;
        EXPECT_TRUE(log_has(std::string("Attendant: Redirect to ") + c.number)) << c.number;
        // The slots of the routed call are not overwritten.
        EXPECT_EQ(cell(cobjs, call, "is"), "") << c.number;
    }
}

TEST_F(AttendantRedirect, RingingCallHearsTheRedirectionFirst) {
    int target = extension("202");
    extension("203");
    for (const char* ringing_state : {"ringing", "ring_regirect"}) {
        diversions().clear();
        int32_t call = new_call();
        {
            attendant_handler h(call, 0);
            h.target = target;
            h.state = str(ringing_state);
            h.redirect_to_number(str("+4930123456"), str("deflection"));
            // The handler keeps the call here, since the caller is still to hear the announcement.
            // The state and the number are stored in the call's cells so that the dialling can
            // follow later.
            EXPECT_EQ(h.call, call);
        }
        EXPECT_EQ(cell(cobjs, call, "is"), "redirecting") << ringing_state;
        EXPECT_EQ(cell(cobjs, call, "i3"), "+4930123456") << ringing_state;
        EXPECT_EQ(cell(cobjs, call, "type"), "attendant") << ringing_state;
        // No diversion is recorded as long as the call has not really been passed on.
        EXPECT_TRUE(diversions().empty());
        EXPECT_TRUE(log_has("Attendant: Redirecting to external number +4930123456"));
        // An account is routed to at once.
        int32_t second = new_call();
        {
            attendant_handler h(second, 0);
            h.target = target;
            h.state = str(ringing_state);
            h.redirect_to_number(str("203"), str("deflection"));
        }
        EXPECT_EQ(cell(cobjs, second, "is"), "") << ringing_state;
        // Calling back() on an empty list is undefined, so this has to stop the test rather than
        // merely report a failure.
        ASSERT_FALSE(entries().empty()) << ringing_state;
        // A search with rfind limited to position 0 is a test for a prefix: the rest of the entry
        // may differ.
        EXPECT_EQ(entries().back().rfind("attendant plain ", 0), 0u) << entries().back();
    }
}

TEST_F(AttendantRedirect, RedirectToTheTargetIsUnavailable) {
    int target = extension("202");
    int32_t call = new_call();
    {
        attendant_handler h(call, 0);
        h.target = target;
        // The number resolves to the target itself, so routing there would only come back to this
        // handler. The given reason "unconditional" is dropped and "unavailable" is recorded
        // instead.
        h.redirect_to_number(str("202"), str("unconditional"));
    }
    EXPECT_TRUE(log_has("Cannot redirect to myself"));
    // The unavailable treatment: the target's mailbox.
    EXPECT_EQ(cell(cobjs, call, "type"), "mailbox");
    EXPECT_EQ(diversions(), std::vector<std::string>({std::to_string(target) + " unavailable"}));
}

TEST_F(AttendantRedirect, TooManyRedirectionsEndTheCall) {
    int target = extension("202");
    extension("203");
    set_setting("max_loop", "3");
    int32_t call = new_call();
    // The call already counts 4 redirections against a limit of 3. The redirection is refused
    // before any handler is entered, and the dialog ends with code 482.
    set_cell(cobjs, call, "loop", str("4"), true, false);
    {
        attendant_handler h(call, 0);
        h.target = target;
        h.redirect_to_number(str("203"), str("unconditional"));
    }
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(posted("SetDialogState"), std::vector<std::string>({"SetDialogState 10 482 Loop Detected"}));
}

TEST_F(AttendantRedirect, ForwardingLoopEnds) {
    // 202 forwards everything to 203, and 203 back to 202: the chain is cut
    // once the call has been redirected max_loop times.
    run_attendant() = true;
    set_setting("max_loop", "6");
    int a = extension("202");
    int b = extension("203");
    set_ext(a, "cfa", "203");
    set_ext(b, "cfa", "202");
    int32_t call = new_call();
    {
        attendant_handler h(call, 0);
        h.target = a;
        h.connect_to_account();
    }
    // The bounds are loose on purpose of the limit of 6: at least 2 entries show that the chain
    // really ran, and at most 8 show that it was cut near the limit, without fixing the exact
    // count.
    EXPECT_LE(entries().size(), 8u);
    EXPECT_GE(entries().size(), 2u);
    EXPECT_EQ(posted("SetDialogState").back(), "SetDialogState 10 482 Loop Detected");
    EXPECT_TRUE(log_has("Too many redirection loops, configured 6"));
}

TEST_F(AttendantRedirect, SendToMailbox) {
    int target = extension("202");
    int32_t call = new_call();
    {
        attendant_handler h(call, 0);
        h.target = target;
        h.state = str("no_answer");
        // The second argument is the greeting. It comes out as the last number of the recorded
        // entry, "mailbox plain 0 0 0 2 ".
        h.send_to_mailbox(str("no-answer"), 2);
        EXPECT_EQ(h.call, 0);
    }
    EXPECT_EQ(cell(cobjs, call, "type"), "mailbox");
    // The mailbox serves the account found in "iu", so this cell has to hold the target before the
    // mailbox handler starts.
    EXPECT_EQ(cell(cobjs, call, "iu"), std::to_string(target));
    EXPECT_EQ(diversions(), std::vector<std::string>({std::to_string(target) + " no-answer"}));
    EXPECT_EQ(entries(), std::vector<std::string>({"mailbox plain 0 0 0 2 "}));
    EXPECT_EQ(cell(cobjs, call, "is"), "");

    // A blind-transferred call goes back to the extension that sent it.
    register_phone(extension("210"), "sip:210@192.0.2.10");
    diversions().clear();
    entries().clear();
    int32_t transferred = new_call();
    {
        attendant_handler h(transferred, 0);
        h.target = target;
        h.transfer_origin = str("210");
        h.send_to_mailbox(str("user-busy"), 0);
    }
    // The call stays with the attendant, which now rings the one phone registered for 210. The
    // StartDialog count and the empty diversion list show that the mailbox of 202 was not
    // involved.
    EXPECT_EQ(cell(cobjs, transferred, "type"), "attendant");
    EXPECT_EQ(text_of(state(transferred)), "noise");
    EXPECT_EQ(posted_messages::of("StartDialog").size(), 1u);
    EXPECT_TRUE(diversions().empty());

    // An origin that names no extension any more cannot take the call
    // back: the caller still reaches the mailbox instead of being left
    // without a handler.
    entries().clear();
    int32_t orphan = new_call();
    {
        attendant_handler h(orphan, 0);
        h.target = target;
        h.transfer_origin = str("299");
        h.send_to_mailbox(str("user-busy"), 0);
        EXPECT_EQ(h.call, 0);
    }
    EXPECT_EQ(cell(cobjs, orphan, "type"), "mailbox");
    EXPECT_EQ(diversions(), std::vector<std::string>({std::to_string(target) + " user-busy"}));
}

// The text is tried as an account and as a mailbox prefix, and the attempt number limits the
// retries: attempts 0 and 5 still ring 202, attempt 6 goes to its mailbox as "unavailable". The
// prefix form records "unconditional" instead, and an unknown number leaves the call in
// "not_existing".
TEST_F(AttendantRedirect, ConnectToNumber) {
    int target = extension("202");
    register_phone(target, "sip:202@192.0.2.1");
    set_cell(domains, domain, "mb_prefix", str("88"), true, false);
    struct {
        const char* text;
        int attempt;
        const char* type;
        const char* state;
        const char* diversion;
    } cases[] = {
        {"202", 0, "attendant", "noise", ""},
        {"202", 5, "attendant", "noise", ""},
        {"999", 0, "attendant", "not_existing", ""},
        {"88202*4", 0, "mailbox", "", "unconditional"},
        {"202", 6, "mailbox", "", "unavailable"},
    };
    for (auto& c : cases) {
        diversions().clear();
        entries().clear();
        int32_t call = new_call();
        {
            attendant_handler h(call, 0);
            h.connect_to_number(str(c.text), c.attempt);
        }
        EXPECT_EQ(cell(cobjs, call, "type"), c.type) << c.text << " " << c.attempt;
        EXPECT_EQ(text_of(state(call)), c.state) << c.text << " " << c.attempt;
        // The music is set up before anything else is sent, whichever way the call then goes.
        EXPECT_EQ(posted_lines().front(), "SetMohFile 10 -512") << c.text;
        std::vector<std::string> expected;
        if (*c.diversion) expected.push_back(std::to_string(target) + " " + c.diversion);
        EXPECT_EQ(diversions(), expected) << c.text << " " << c.attempt;
    }
    // The entries are cleared in each pass, so this sees the last row only: attempt 6 reaches the
    // mailbox with greeting 0 because "202" names none.
    EXPECT_EQ(entries(), std::vector<std::string>({"mailbox plain 0 0 0 0 "}));
    // The greeting the text names reaches the mailbox.
    entries().clear();
    int32_t call = new_call();
    {
        attendant_handler h(call, 0);
        h.connect_to_number(str("88202*4"), 0);
    }
    EXPECT_EQ(entries(), std::vector<std::string>({"mailbox plain 0 0 0 4 "}));
}

}  // namespace services_attendant_redirect
}  // namespace
