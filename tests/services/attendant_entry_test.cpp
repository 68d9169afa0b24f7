// How calls enter the attendant: the reset and slots of every entry, the
// black list, the called extension's pcall list, the first state of an auto
// attendant (wait, welcome, dial by name), intercom and cell-phone calls,
// fax detection and the operator timer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "base/time_values.h"
#include "calls/registration_list.h"
#include "services/attendant_handler.h"
#include "services/attendant_routing.h"
#include "services/attendant_shared.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_attendant_entry {

void set_extension(int account, const char* column, const char* value) {
    set_cell(extensions, get_extension_id(account), column, str(value), true, false);
}

// What the tests' stand-ins of the services above saw.
std::vector<std::string>& seen() {
    // Static so that plain functions used as hooks can reach it. It outlives a test, so SetUp
    // empties it, and tests that count lines empty it again per case.
    static std::vector<std::string> lines;
    return lines;
}

// The leading word tells which of the two notices was sent, for the account or for the domain.
void blacklisted(int account, int, const str& number) {
    seen().push_back("account " + std::to_string(account) + " " + text_of(number));
}
// The domain comes last here, while the notice above has its account first; the line puts both in
// the same order.
void domain_blacklisted(int, const str& number, int domain) {
    seen().push_back("domain " + std::to_string(domain) + " " + text_of(number));
}

// The called extension's pcall list: only the accounts in `allowed` pass.
std::vector<int>& allowed() {
    // Empty admits nobody, so a test has to name the callers it lets through.
    static std::vector<int> list;
    return list;
}
// Notes the question before answering it, so a test can tell a refusal from a list that was never
// consulted.
bool pcall_permission(int called, int calling, const str& column, bool) {
    seen().push_back("permission " + std::to_string(called) + " " + std::to_string(calling) +
                     " " + text_of(column));
    for (int a : allowed())
        if (a == calling) return true;
    return false;
}

// Reports a call as started but leaves no leg, so the test sees the numbers tried without any
// outbound leg on the call.
int start_cell_call(int32_t& leg, int32_t, int32_t, int account, const str& number, int, bool) {
    seen().push_back("cell " + std::to_string(account) + " " + text_of(number));
    leg = 0;
    return 1;
}

// This tone and the next differ, so the AlertInfo of a rung leg shows which hook supplied it.
str internal_tone() {
    return str("internal-tone");
}
str intercom_tone() {
    return str("intercom-tone");
}

// The children of the posted elements of that name, one line each.
std::vector<std::string> posted(const char* element, std::vector<const char*> children) {
    // Values are joined by blanks in the order the caller lists the names, not in message order:
    // CallID and Fax give "p1 true".
    std::vector<std::string> out;
    for (const message_elements& e : posted_messages::of(element)) {
        std::string line;
        for (const char* c : children)
            line += (line.empty() ? "" : " ") + text_of(posted_messages::child(e, c));
        out.push_back(line);
    }
    return out;
}

// Compares whole lines, so the caller has to ask posted() for exactly the children that the line
// contains.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

// The call and its leg are members that a test may replace once a call has ended; TearDown ends
// whichever call is current.
struct AttendantEntry : ::testing::Test {
    call_store store;
    int domain = 0, attendant = 0, row = 0, ext201 = 0, ext202 = 0;
    int32_t call = 0, leg = 0;
    void SetUp() override {
        drop_all_rows(cells);
        drop_all_rows(registrations);
        seen().clear();
        allowed().clear();
        attendant_routing_hooks = {};
        attendant_shared_hooks = {};
        domain = make_domain("example.com");
        attendant = make_account(domain, "300", "attendants");
        // The settings of the auto attendant live in a row of their own table, and the account's
        // "id" gives its number. Writing with the account number instead would address another
        // row.
        row = str_to_int(get(users, attendant, "id"));
        ext201 = make_account(domain, "201", "extensions");
        ext202 = make_account(domain, "202", "extensions");
        // Opens every log category, so that log_has() can find a line whatever category it was
        // written under.
        for (int c = 0; c < LOG_CATEGORIES; c++)
            set_log_level(c, str("9"));
        call = make_call(domain, "c1@x", "attendant", "p1");
        leg = get_primary_leg(call);
    }
    void TearDown() override {
        // A refused or dropped call may already be gone by now.
        if (call_object_exists(call)) end_call(call);
        attendant_routing_hooks = {};
        attendant_shared_hooks = {};
        drop_all_rows(cells);
        drop_all_rows(registrations);
    }
    // The call served by the auto attendant.
    void to_attendant() {
        set_cell(cobjs, call, "iu", str_from_int(attendant), false, false);
    }
    void set_attendant(const char* column, const char* value) {
        set_cell(attendants, row, column, str(value), false, false);
    }
    std::string slot(const char* column) {
        return cell(cobjs, call, column);
    }
    // Old messages are discarded first, and the handler is gone on return, so slots and messages
    // can be compared right after the call.
    void new_call(int account, bool try_cell = false, int alias = 0) {
        posted_messages::bodies().clear();
        attendant_handler h(call, 0);
        h.on_new_call(account, try_cell, alias);
    }
    void start(const char* destination) {
        posted_messages::bodies().clear();
        attendant_handler h(call, 0);
        h.start(str(destination), false);
    }
    int32_t add_registration(int account) {
        int32_t r = new_row(registrations, false);
        set_cell(registrations, r, "tuser", str_from_int(account), false, false);
        set_cell(registrations, r, "fuser", str_from_int(account), false, false);
        set_cell(registrations, r, "contact", str(("sip:" + std::to_string(r) + "@192.0.2.9").c_str()),
                 false, false);
        set_cell(registrations, r, "callid", str(("reg" + std::to_string(r)).c_str()), false, false);
        return r;
    }
};

// The slot i1 holds target, name and alias. From "12 4711 7" both entries clear the first two,
// leaving 0 and nothing. The alias 9 given to on_new_call replaces the old one, while start is
// given none and keeps 7.
TEST_F(AttendantEntry, ResetClearsTheSlotsAndTheEarlierAttempt) {
    to_attendant();
    struct {
        const char* operation;
        const char* i1;
    } cases[] = {{"on_new_call", "0  9"}, {"start", "0  7"}};
    for (auto& c : cases) {
        set_cell(cobjs, call, "i1", str("12 4711 7"), false, false);
        for (const char* column : {"i2", "i3", "i4", "i5", "i6"})
            set_cell(cobjs, call, column, str("old"), false, false);
        // Unlike the slots above, this one is reset to "0", not to the empty string.
        set_cell(cobjs, call, "i7", str("3"), false, false);
        // Plays a leg left from an earlier attempt; the reset has to end it with 486 while the
        // caller's own leg p1 stays.
        int32_t other = add_leg(call, "p2");
        // After the leg is added, so that only messages of the entry itself are compared.
        posted_messages::bodies().clear();
        {
            attendant_handler h(call, 0);
            if (std::string(c.operation) == "start")
                h.start(str(), false);
            else
                h.on_new_call(0, false, 9);
        }
        EXPECT_EQ(slot("i1"), c.i1) << c.operation;
        for (const char* column : {"i2", "i3", "i4", "i5", "i6"})
            EXPECT_EQ(slot(column), "") << c.operation << " " << column;
        EXPECT_EQ(slot("i7"), "0") << c.operation;
        EXPECT_EQ(cell(legs, other, "state"), "terminated") << c.operation;
        EXPECT_TRUE(contains(posted("SetDialogState", {"CallID", "StateCode", "StateReason"}),
                             "p2 486 Busy Here"))
            << c.operation;
        EXPECT_EQ(posted("ClearDialogTimeout", {"CallID"}), std::vector<std::string>{"p1"})
            << c.operation;
    }
}

// One book entry covers both cases because it names no user and so holds for the whole domain.
// What differs is who is told: the called extension's account, or the domain when the auto
// attendant was called.
TEST_F(AttendantEntry, BlackListedCallerIsDropped) {
    attendant_routing_hooks.email_blacklisted_call = blacklisted;
    attendant_routing_hooks.email_domain_blacklisted_call = domain_blacklisted;
    int32_t book = new_row(adrbook, false);
    set_cell(adrbook, book, "domain", str_from_int(domain), false, false);
    set_cell(adrbook, book, "number", str("201"), false, false);
    set_cell(adrbook, book, "type", str("black"), false, false);
    struct {
        bool to_extension;
        std::string notice;
    } cases[] = {{true, "account " + std::to_string(ext202) + " 201"},
                 {false, "domain " + std::to_string(domain) + " 201"}};
    for (auto& c : cases) {
        seen().clear();
        restart_log_capture();
        // The case before ended the call, so this one needs a new call and leg.
        if (!call_object_exists(call)) {
            call = make_call(domain, "c1@x", "attendant", "p1");
            leg = get_primary_leg(call);
        }
        if (!c.to_extension) to_attendant();
        // The auto attendant is entered with account 0, as the call already names it; an extension
        // is passed as the account.
        new_call(c.to_extension ? ext202 : 0);
        EXPECT_EQ(seen(), std::vector<std::string>{c.notice});
        EXPECT_TRUE(log_has("Attendant: Caller 201 is on black list, dropping the call"));
        EXPECT_TRUE(contains(posted("SetDialogState", {"CallID", "StateCode", "StateReason"}),
                             "p1 486 Black listed Number"));
        // Nothing of the attendant survives on the call.
        if (call_object_exists(call)) {
            EXPECT_EQ(slot("is"), "");
        }
        end_call(call);
    }
    delete_row(adrbook, book);
}

// A refused extension is turned away with 403 unless the called extension's cfb leads somewhere
// useful. Forwarding to 202 itself or back to the caller 201 does not count; the hunt group 401
// takes the call. An admitted caller is not forwarded, and a caller without an account is not
// checked at all.
TEST_F(AttendantEntry, CalledExtensionsPcallList) {
    hooks.has_permission = pcall_permission;
    int hunt = make_account(domain, "401", "hunts");
    std::string forbidden = "p1 403 Forbidden";
    struct {
        bool from_extension;
        bool admitted;
        const char* cfb;
        bool forbidden;
        bool forwarded;
    } cases[] = {
        {true, false, "", true, false},     {true, false, "202", true, false},
        {true, false, "201", true, false},  {true, false, "401", false, true},
        {true, true, "401", false, false},  {false, false, "401", false, false},
    };
    for (auto& c : cases) {
        if (!call_object_exists(call)) {
            call = make_call(domain, "c1@x", "attendant", "p1");
            leg = get_primary_leg(call);
        }
        // Clearing the account makes the caller an outside one, which must skip the list.
        set_cell(legs, leg, "ext", c.from_extension ? str_from_int(ext201) : str(), false, false);
        allowed() = c.admitted ? std::vector<int>{ext201} : std::vector<int>{};
        set_extension(ext202, "cfb", c.cfb);
        seen().clear();
        new_call(ext202);
        std::string what = std::string(c.from_extension ? "extension" : "outside") +
                           (c.admitted ? " admitted" : " refused") + " cfb " + c.cfb;
        // Exactly one question per extension caller and none for outside callers; asking twice
        // would fail here.
        EXPECT_EQ(seen().size(), c.from_extension ? 1u : 0u) << what;
        if (c.from_extension && !seen().empty()) {
            EXPECT_EQ(seen()[0], "permission " + std::to_string(ext202) + " " +
                                     std::to_string(ext201) + " pcall")
                << what;
        }
        EXPECT_EQ(contains(posted("SetDialogState", {"CallID", "StateCode", "StateReason"}),
                           forbidden),
                  c.forbidden)
            << what;
        // The refusal may have removed the call, and then there is no slot to read; such a case
        // must not be one that expects forwarding.
        if (call_object_exists(call)) {
            EXPECT_EQ(slot("iu") == std::to_string(hunt), c.forwarded) << what;
        } else {
            EXPECT_FALSE(c.forwarded) << what;
        }
        end_call(call);
    }
    // A caller already talking to the system (a call handed back) that the
    // list refuses hears the refusal instead of being dropped.
    call = make_call(domain, "c2@x", "attendant", "p1");
    leg = get_primary_leg(call);
    set_cell(legs, leg, "ext", str_from_int(ext201), false, false);
    // The connected state is what selects the spoken refusal, pdenied, over the 403.
    set_cell(cobjs, call, "state", str("connected"), false, false);
    allowed() = {};
    set_extension(ext202, "cfb", "");
    new_call(ext202);
    EXPECT_EQ(slot("is"), "pdenied");
    EXPECT_FALSE(contains(posted("SetDialogState", {"CallID", "StateCode", "StateReason"}),
                          forbidden));
}

// Over a trunk the call is held in "wait" behind a provisional 183 with the loop playing; from a
// phone it is answered with 200 and goes straight to "welcome". Both entries agree on this, but
// only on_new_call from a phone also sets the music.
TEST_F(AttendantEntry, AutoAttendantFirstState) {
    int trunk = make_trunk(domain, "provider");
    to_attendant();
    struct {
        const char* operation;
        bool over_trunk;
        const char* state;
        const char* answer;  // CallID, StateCode, StateReason, PlayLoop
        bool music;
    } cases[] = {
        {"on_new_call", true, "wait", "p1 183 Session Progress true", false},
        {"on_new_call", false, "welcome", "p1 200 Ok false", true},
        {"start", true, "wait", "p1 183 Session Progress true", false},
        {"start", false, "welcome", "p1 200 Ok false", false},
    };
    for (auto& c : cases) {
        set_cell(legs, leg, "trunk", c.over_trunk ? str_from_int(trunk) : str(), false, false);
        // The state word of the previous case is removed, so the expected one must come from this
        // entry.
        set_cell(cobjs, call, "is", str(), false, false);
        if (std::string(c.operation) == "start")
            start("");
        else
            new_call(0);
        std::string what = std::string(c.operation) + (c.over_trunk ? " trunk" : " phone");
        EXPECT_EQ(slot("is"), c.state) << what;
        // The call object counts as connected even where only the 183 was sent.
        EXPECT_EQ(slot("state"), "connected") << what;
        EXPECT_EQ(posted("SetDialogState", {"CallID", "StateCode", "StateReason", "PlayLoop"}),
                  std::vector<std::string>{c.answer})
            << what;
        EXPECT_EQ(posted("SetMohFile", {"CallID", "MOHDestination", "MOHDelta"}),
                  c.music ? std::vector<std::string>{"p1 65536 4"} : std::vector<std::string>{})
            << what;
    }
}

// A caller whose number belongs to extension 201 gets the call-back announcement only if 201 has a
// PIN and the entry was asked to try it. If either is missing, the call starts with "wait", as
// trunk calls do.
TEST_F(AttendantEntry, OwnCellPhoneOverATrustedTrunk) {
    int trunk = make_trunk(domain, "provider");
    set_cell(trunks, trunk, "trusted", str("true"), false, false);
    set_cell(trunks, trunk, "from_source", str("pai"), false, false);
    // Links the number to extension 201; the From set below carries the same number, which is how
    // the caller is recognised.
    int32_t number = new_row(cells, false);
    set_cell(cells, number, "number", str("+4930777"), false, false);
    set_cell(cells, number, "user", str_from_int(ext201), false, false);
    set_extension(ext201, "cell_callback", "true");
    to_attendant();
    set_cell(legs, leg, "trunk", str_from_int(trunk), false, false);
    set_cell(cobjs, call, "from", str("<sip:+4930777@example.com>"), false, false);
    struct {
        const char* pin;
        bool try_cell;
        const char* state;       // the attendant's state word
        const char* call_state;  // the call object's
    } cases[] = {
        {"1234", true, "", "alerting"},    // the call-back announcement
        {"1234", false, "wait", "connected"},
        {"", true, "wait", "connected"},  // no PIN: the usual start
    };
    for (auto& c : cases) {
        set_extension(ext201, "mb_pin", c.pin);
        set_cell(cobjs, call, "is", str(), false, false);
        new_call(0, c.try_cell);
        std::string what = std::string(c.pin) + (c.try_cell ? " try" : "");
        // An empty state word together with "alerting" shows that the attendant's own dialogue has
        // not begun.
        EXPECT_EQ(slot("is"), c.state) << what;
        EXPECT_EQ(slot("state"), c.call_state) << what;
    }
}

// With this trigger both entries begin in search_name instead of wait or welcome, and on_new_call
// leaves the call unconnected.
TEST_F(AttendantEntry, NameTriggerStartsWithDialByName) {
    to_attendant();
    set_attendant("name_trigger", "Start");
    // Left-over input of an earlier search; it must be gone, or the new search would begin with 12
    // already entered.
    set_cell(cobjs, call, "i4", str("12"), false, false);
    new_call(0);
    EXPECT_EQ(slot("is"), "search_name");
    EXPECT_EQ(slot("i4"), "");
    EXPECT_NE(slot("state"), "connected");
    start("");
    EXPECT_EQ(slot("is"), "search_name");
}

// Detection is switched on when one of the ten input columns contains an F in either case, alone
// or among other characters as in "1f". Digits alone do not do it.
TEST_F(AttendantEntry, FaxDetection) {
    to_attendant();
    struct {
        const char* column;
        const char* value;
        std::vector<std::string> posted;
    } cases[] = {
        {"input_3", "F", {"p1 true"}},
        {"input_9", "1f", {"p1 true"}},
        {"input_0", "123", {}},
        {"input_3", "", {}},
    };
    for (auto& c : cases) {
        // Ten columns are looked at, so the one set by the previous case has to be emptied.
        for (int i = 0; i <= 9; i++)
            set_attendant(("input_" + std::to_string(i)).c_str(), "");
        set_attendant(c.column, c.value);
        new_call(0);
        EXPECT_EQ(posted("FaxDetection", {"CallID", "Fax"}), c.posted)
            << c.column << " " << c.value;
        posted_messages::bodies().clear();
        {
            attendant_handler h(call, 0);
            // Stopping posts its message even in the cases where detection was never started.
            h.stop_fax_detection();
        }
        EXPECT_EQ(posted("FaxDetection", {"CallID", "Fax"}), std::vector<std::string>{"p1 false"});
    }
    // The personal attendant of an extension has no menu and no fax keys.
    set_cell(cobjs, call, "iu", str(), false, false);
    posted_messages::bodies().clear();
    {
        attendant_handler h(call, 0);
        h.start_fax_detection();
        h.stop_fax_detection();
    }
    EXPECT_TRUE(posted("FaxDetection", {"CallID"}).empty());
}

// The timeout is in seconds and the timer in milliseconds, so 20 becomes 20000. An empty or
// non-numeric timeout sets no timer, but "0" is a valid value and sets one that expires at once.
// An operator column of blanks counts as empty, and one with two names still sets a single timer.
TEST_F(AttendantEntry, OperatorTimer) {
    to_attendant();
    struct {
        const char* timeout;
        const char* operator_column;
        std::vector<std::string> armed;
    } cases[] = {
        {"abc", "100", {}},       {"20", "", {}},
        {"20", "   ", {}},        {"", "100", {}},
        {"0", "100", {"p1 operator 0"}},
        {"20", " 100 200", {"p1 operator 20000"}},
        {"-5", "100", {"p1 operator -5000"}},
    };
    for (auto& c : cases) {
        set_attendant("timeout", c.timeout);
        set_attendant("operator", c.operator_column);
        posted_messages::bodies().clear();
        {
            attendant_handler h(call, 0);
            h.arm_operator_timer();
        }
        EXPECT_EQ(posted("SetDialogTimeout", {"CallID", "Arg1", "Expires"}), c.armed)
            << c.timeout << " / " << c.operator_column;
    }
}

// Intercom is done only when the called extension has exactly one phone. With two, both ring with
// the internal tone and the log says why.
TEST_F(AttendantEntry, IntercomCall) {
    attendant_routing_hooks.internal_ringtone = internal_tone;
    attendant_routing_hooks.intercom_ringtone = intercom_tone;
    set_cell(legs, leg, "ext", str_from_int(ext201), false, false);
    // A name that is no account.
    {
        attendant_handler h(call, 0);
        h.on_intercom_call(str("299"));
    }
    EXPECT_EQ(slot("is"), "not_existing");

    struct {
        int phones;
        const char* tone;
        bool logged;
    } cases[] = {{2, "internal-tone", true}, {1, "intercom-tone", false}};
    for (auto& c : cases) {
        // Goes from two phones to one, so the bindings of the first case must not remain.
        drop_all_rows(registrations);
        for (int i = 0; i < c.phones; i++)
            add_registration(ext202);
        restart_log_capture();
        posted_messages::bodies().clear();
        {
            attendant_handler h(call, 0);
            h.on_intercom_call(str("202"));
        }
        std::vector<std::string> tones = posted("StartDialog", {"AlertInfo"});
        // One leg per phone, all with the same tone: two phones give the internal tone twice.
        EXPECT_EQ(tones, std::vector<std::string>(size_t(c.phones), c.tone)) << c.phones;
        EXPECT_EQ(log_has("Extension 202 has more than 1 regs, not performing intercom"),
                  c.logged)
            << c.phones;
        EXPECT_EQ(slot("is"), "noise") << c.phones;
        // Target, dialled name and alias, the last being 0 because the call came by the
        // extension's own number.
        EXPECT_EQ(slot("i1"), std::to_string(ext202) + " 202 0") << c.phones;
        // Ends the legs just rung but keeps the caller's, so the next case starts again with one
        // leg.
        for (int32_t other : select_rows(legs, str("ref"), str_from_int(call)))
            if (other != leg) hangup_leg(call, other, 487, str("Request Terminated"));
    }
}

// Calls the cell phones of an extension directly. An unknown name ends in not_existing; a known
// one has all its numbers tried, in the order they were added.
TEST_F(AttendantEntry, CellPhoneCall) {
    attendant_shared_hooks.start_outbound_call = start_cell_call;
    {
        attendant_handler h(call, 0);
        h.on_cell_phone_call(str("299"));
    }
    EXPECT_EQ(slot("is"), "not_existing");

    for (const char* number : {"+4930111", "+4930222"}) {
        int32_t r = new_row(cells, false);
        set_cell(cells, r, "number", str(number), false, false);
        set_cell(cells, r, "user", str_from_int(ext202), false, false);
    }
    // Drops whatever the attempt with the unknown name left behind, so the comparisons below hold
    // for the second call alone.
    seen().clear();
    posted_messages::bodies().clear();
    {
        attendant_handler h(call, 0);
        h.on_cell_phone_call(str("202"));
    }
    std::string to = cell(cobjs, call, "to");
    EXPECT_NE(to.find("sip:202@example.com"), std::string::npos) << to;
    // The caller's phone is told the new called party, with exactly the text now stored as the
    // call's To.
    EXPECT_EQ(posted("SetDialogCID", {"CallID", "CallerId"}), std::vector<std::string>{"p1 " + to});
    std::string a = std::to_string(ext202);
    EXPECT_EQ(seen(), (std::vector<std::string>{"cell " + a + " +4930111", "cell " + a +
                                                                                 " +4930222"}));
}

TEST_F(AttendantEntry, CellPhoneCallThatCannotBePlaced) {
    // No outbound call can be started: the caller gets the unavailable
    // treatment instead of silence.
    attendant_shared_hooks.start_outbound_call = nullptr;
    int32_t r = new_row(cells, false);
    set_cell(cells, r, "number", str("+4930111"), false, false);
    set_cell(cells, r, "user", str_from_int(ext202), false, false);
    // With the mailbox on, the unavailable treatment could hand the call there; switched off, it
    // has to end in the 480 checked below.
    set_extension(ext202, "mb_enable", "false");
    posted_messages::bodies().clear();
    {
        attendant_handler h(call, 0);
        h.on_cell_phone_call(str("202"));
    }
    // The reason text is not requested, so the line holds only the port and the code.
    EXPECT_TRUE(contains(posted("SetDialogState", {"CallID", "StateCode"}), "p1 480"));
}

}  // namespace services_attendant_entry
}  // namespace
