// What the attendant gives a caller whose target cannot take the call: busy
// on busy, forward on busy or unavailability inside and outside its hours,
// camp-on offers by address book and caller, the mailbox, the announcement
// or the rejection; the anonymous-caller refusal, the missed-call record,
// the call-back list and the return of a blind-transferred call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/attendant_handler.h"
#include "services/attendant_offers.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_attendant_offers {

// Hours that are always closed (no open hours on any day) and always open
// (no hours set).
const char* const closed_hours =
    "{\"selected\":\"specify2\",\"days\":[\"\",\"\",\"\",\"\",\"\",\"\",\"\"],\"holidays\":\"\"}";
const char* const open_hours = "";

std::vector<std::string>& missed_notices() {
    static std::vector<std::string> notices;
    return notices;
}
void note_missed_call(int account, int32_t call) {
    missed_notices().push_back(std::to_string(account) + " " + std::to_string(call));
}

struct AttendantOffers : testing::Test {
    AttendantOffers() {
        set_log_level(LOG_APP, str("9"));
        missed_notices().clear();
        attendant_offer_hooks.email_missed_call = note_missed_call;
    }
    ~AttendantOffers() override {
        attendant_offer_hooks = {};
    }
    call_store store;
    int domain = make_domain("example.com");
    int target = make_account(domain, "40", "extensions");
    int internal = make_account(domain, "41", "extensions");
    int auto_attendant = make_account(domain, "60", "attendants");

    void set_extension(int account, const char* column, const char* value) {
        set_cell(extensions, get_extension_id(account), column, str(value), true, false);
    }
    void add_book_entry(const char* user, const char* domain_text, const char* number,
                        const char* mobile, const char* type) {
        int32_t row = new_row(adrbook, false);
        set_cell(adrbook, row, "user", str(user), false, false);
        set_cell(adrbook, row, "domain", str(domain_text), false, false);
        set_cell(adrbook, row, "number", str(number), false, false);
        set_cell(adrbook, row, "mobile", str(mobile), false, false);
        set_cell(adrbook, row, "type", str(type), true, false);
    }
    // A call from the number (an extension's leg when from_internal) to the
    // target through the personal attendant or the auto attendant.
    int32_t offer_call(const char* from, bool from_internal, bool via_attendant,
                       const char* call_state) {
        int32_t call = make_call(domain, "o@host", "attendant", "10");
        set_cell(cobjs, call, "from", str_format("<sip:%S@example.com>", from), false, false);
        set_cell(cobjs, call, "ia", str_from_int(target), false, false);
        set_cell(cobjs, call, "i1", str_format("%d 40 0", target), false, false);
        if (via_attendant) set_cell(cobjs, call, "iu", str_from_int(auto_attendant), false, false);
        if (from_internal)
            set_cell(legs, get_primary_leg(call), "ext", str_from_int(internal), false, false);
        if (*call_state) set_cell(cobjs, call, "state", str(call_state), false, false);
        return call;
    }
    // The target in a call of its own, so that it counts as busy.
    void target_talks() {
        int32_t other = make_call(domain, "busy@host", "attendant", "30");
        set_cell(legs, get_primary_leg(other), "ext", str_from_int(target), false, false);
    }
    template <class F>
    void run(int32_t call, F method) {
        attendant_handler h(call, 0);
        method(h);
    }
    // What became of the call: where it went ("mailbox", "forward"), the
    // rejection of the caller's leg ("486", "480"), or the attendant state.
    std::string outcome(int32_t call) {
        std::string type = cell(cobjs, call, "type");
        if (type == "mailbox") return "mailbox";
        if (type == "extcall") return "forward";
        for (const std::string& line : posted_lines()) {
            if (line.rfind("SetDialogState 10 486", 0) == 0) return "486";
            if (line.rfind("SetDialogState 10 480", 0) == 0) return "480";
        }
        return cell(cobjs, call, "is");
    }
};

TEST_F(AttendantOffers, AddressBookTypeOwnEntriesFirst) {
    std::string own = std::to_string(target);
    std::string dom = std::to_string(domain);
    add_book_entry(own.c_str(), dom.c_str(), "+111", "", "black");
    add_book_entry(own.c_str(), dom.c_str(), "", "+222", "white");
    add_book_entry("", dom.c_str(), "+111", "", "white");
    add_book_entry("", dom.c_str(), "+333", "", "black");
    add_book_entry("", dom.c_str(), "", "+444", "white");
    add_book_entry(std::to_string(internal).c_str(), dom.c_str(), "+555", "", "black");
    int other_domain = make_domain("other.com");
    add_book_entry("", std::to_string(other_domain).c_str(), "+666", "", "black");
    struct row {
        int account;
        const char* number;
        int domain;
        const char* type;
    };
    const row rows[] = {
        {target, "+111", 0, "black"},         // own number entry before the domain's
        {target, "+222", 0, "white"},         // own mobile entry
        {target, "+333", 0, "black"},         // the domain's entry
        {target, "+444", 0, "white"},         // the domain's mobile entry
        {target, "+555", 0, ""},              // another account's book
        {target, "+666", 0, ""},              // another domain's book
        {target, "", 0, ""},                  // no number
        {0, "+333", domain, "black"},         // no account: the domain given
        {0, "+111", domain, "white"},         // only the domain's book
        {0, "+666", other_domain, "black"},
        {0, "+333", other_domain, ""},
    };
    for (const row& r : rows)
        EXPECT_EQ(text_of(get_adrbook_type(r.account, str(r.number), r.domain)), r.type)
            << r.account << " " << r.number;
}

TEST_F(AttendantOffers, CampOnByBookCellPhoneAndCaller) {
    std::string own = std::to_string(target);
    std::string dom = std::to_string(domain);
    add_book_entry(own.c_str(), dom.c_str(), "+4930111", "", "black");
    add_book_entry(own.c_str(), dom.c_str(), "+4930222", "", "white");
    int32_t cell_row = new_row(cells, false);
    set_cell(cells, cell_row, "number", str("+4930333"), false, false);
    set_cell(cells, cell_row, "user", str_from_int(internal), false, false);
    struct row {
        const char* domain_setting;  // the domain's camp_enabled
        const char* system_setting;  // the setting camp_enabled
        const char* from;
        bool internal;
        bool allowed;
        const char* log;
    };
    const row rows[] = {
        {"", "true", "+4930222", false, true, "Caller +4930222 is on the white list, allowing camp on"},
        {"", "true", "+4930111", true, false, "Caller +4930111 is on the black list, not allowing camp on"},
        {"", "true", "+4930333", false, true, "Caller +4930333 is known cell phone, allowing camp on"},
        {"", "true", "+4930444", false, false, ""},  // outside, unknown
        {"", "true", "41", true, true, ""},           // internal caller
        {"", "false", "41", true, false, ""},         // switched off for the system
        {"false", "true", "+4930222", false, false, ""},
        {"true", "false", "41", true, true, ""},      // the domain's word wins
        {"", "true", "", true, false, ""},            // no caller number
    };
    for (const row& r : rows) {
        set_cell(domains, domain, "camp_enabled", str(r.domain_setting), false, false);
        set_setting("camp_enabled", r.system_setting);
        restart_log_capture();
        int32_t call = offer_call(r.from, r.internal, false, "");
        EXPECT_EQ(may_camp_on(call, get_primary_leg(call), domain, target), r.allowed)
            << r.from << " " << r.domain_setting << " " << r.system_setting;
        if (*r.log) {
            EXPECT_TRUE(log_has(r.log)) << r.log;
        }
        end_call(call);
    }
}

TEST_F(AttendantOffers, BusyTreatment) {
    struct row {
        const char* name;
        const char* bob;
        const char* cfb;
        const char* cfb_times;
        bool talks;        // the target has a call (camp-on possible)
        bool internal;     // the caller is an extension
        const char* mb_enable;
        bool via_attendant;
        const char* call_state;
        const char* outcome;
        bool missed;
    };
    const row rows[] = {
        {"busy on busy, unanswered", "true", "+4930555", open_hours, true, true, "", false, "", "486", false},
        {"busy on busy, auto attendant", "true", "+4930555", open_hours, true, true, "", true, "", "busy", false},
        {"forward inside hours", "", "+4930555", open_hours, true, true, "", false, "", "forward", false},
        {"forward outside hours: camp-on", "", "+4930555", closed_hours, true, true, "", false, "", "ask_cb", false},
        {"forward to the caller itself", "", "41", open_hours, true, true, "", false, "", "ask_cb", false},
        {"forward to the target itself", "", "40", open_hours, true, true, "", false, "", "ask_cb", false},
        {"camp-on for an internal caller", "", "", "", true, true, "", false, "", "ask_cb", false},
        {"no camp-on when not in a call", "", "", "", false, true, "", false, "", "mailbox", true},
        {"outside caller: mailbox", "", "", "", true, false, "", false, "", "mailbox", true},
        {"no mailbox, unanswered", "", "", "", true, false, "false", false, "", "486", true},
        {"fax mailbox only, unanswered", "", "", "", true, false, "fax", false, "", "486", true},
        {"no mailbox, answered", "", "", "", true, false, "false", false, "connected", "busy", true},
        {"no mailbox, auto attendant", "", "", "", true, false, "false", true, "", "busy", true},
    };
    target_talks();
    int32_t busy_leg = find_row(legs, str("id"), str("30"));
    for (const row& r : rows) {
        set_extension(target, "bob", r.bob);
        set_extension(target, "cfb", r.cfb);
        set_extension(target, "cfb_times", r.cfb_times);
        set_extension(target, "mb_enable", r.mb_enable);
        set_cell(legs, busy_leg, "ext", r.talks ? str_from_int(target) : str(), false, false);
        missed_notices().clear();
        int32_t call = offer_call(r.internal ? "41" : "+4930999", r.internal, r.via_attendant,
                                  r.call_state);
        store.posted.clear();
        run(call, [](attendant_handler& h) { h.on_extension_busy(); });
        EXPECT_EQ(outcome(call), r.outcome) << r.name;
        // The primary leg's timers went first.
        ASSERT_FALSE(posted_lines().empty()) << r.name;
        EXPECT_EQ(posted_lines()[0], "ClearDialogTimeout 10") << r.name;
        EXPECT_EQ(missed_notices().size(), r.missed ? 1u : 0u) << r.name;
        EXPECT_EQ(cell(cobjs, call, "tr"), r.missed ? "missed" : "") << r.name;
        if (std::string(r.outcome) == "ask_cb") {
            EXPECT_EQ(cell(cobjs, call, "state"), "connected") << r.name;
        }
        end_call(call);
    }
    EXPECT_TRUE(log_has("Attendant: Busy on busy"));
    EXPECT_TRUE(log_has("Attendant: No mailbox on busy, disconnecting"));
}

TEST_F(AttendantOffers, UnavailableTreatment) {
    struct row {
        const char* name;
        const char* cfa;
        const char* cfa_times;
        bool talks;
        bool internal;
        const char* mb_enable;
        const char* call_state;
        const char* outcome;
        bool missed;
    };
    const row rows[] = {
        {"forward inside hours", "+4930555", open_hours, false, false, "", "", "forward", false},
        {"forward outside hours: mailbox", "+4930555", closed_hours, false, false, "", "", "mailbox", false},
        {"camp-on offers", "", "", true, true, "", "", "ask_cb2", false},
        {"fax mailbox counts", "", "", false, false, "fax", "", "mailbox", false},
        {"no mailbox, unanswered", "", "", false, false, "false", "", "480", true},
        {"no mailbox, answered", "", "", false, false, "false", "onhold", "busy", true},
    };
    target_talks();
    int32_t busy_leg = find_row(legs, str("id"), str("30"));
    for (const row& r : rows) {
        set_extension(target, "cfa", r.cfa);
        set_extension(target, "cfa_times", r.cfa_times);
        set_extension(target, "mb_enable", r.mb_enable);
        set_cell(legs, busy_leg, "ext", r.talks ? str_from_int(target) : str(), false, false);
        missed_notices().clear();
        int32_t call = offer_call(r.internal ? "41" : "+4930999", r.internal, false, r.call_state);
        store.posted.clear();
        run(call, [](attendant_handler& h) { h.on_extension_unavailable(); });
        EXPECT_EQ(outcome(call), r.outcome) << r.name;
        EXPECT_EQ(missed_notices().size(), r.missed ? 1u : 0u) << r.name;
        end_call(call);
    }
    EXPECT_TRUE(log_has("Busy: Not accepting this call"));
}

TEST_F(AttendantOffers, AnonymousCallerIsBlockedUnlessForwardedOnBusy) {
    struct row {
        const char* cfb;
        const char* cfb_times;
        const char* outcome;
    };
    const row rows[] = {
        {"", "", "blocked"},
        {"+4930555", closed_hours, "blocked"},
        {"+4930555", open_hours, "forward"},
    };
    for (const row& r : rows) {
        set_extension(target, "cfb", r.cfb);
        set_extension(target, "cfb_times", r.cfb_times);
        missed_notices().clear();
        int32_t call = offer_call("anonymous", false, false, "");
        store.posted.clear();
        run(call, [](attendant_handler& h) { h.reject_anonymous(); });
        EXPECT_EQ(outcome(call), r.outcome) << r.cfb << " " << r.cfb_times;
        EXPECT_EQ(missed_notices(),
                  std::vector<std::string>{std::to_string(target) + " " + std::to_string(call)});
        EXPECT_EQ(cell(cobjs, call, "tr"), "missed");
        end_call(call);
    }
}

TEST_F(AttendantOffers, MissedCallNeedsATarget) {
    int32_t call = offer_call("+4930999", false, false, "");
    set_cell(cobjs, call, "i1", str("0  0"), false, false);
    run(call, [](attendant_handler& h) { h.record_missed_call(); });
    EXPECT_TRUE(missed_notices().empty());
    EXPECT_EQ(cell(cobjs, call, "tr"), "");
    // Without a mail service nothing is sent, but the mark is kept.
    attendant_offer_hooks = {};
    int32_t second = offer_call("+4930998", false, false, "");
    run(second, [](attendant_handler& h) { h.record_missed_call(); });
    EXPECT_EQ(cell(cobjs, second, "tr"), "missed");
}

TEST_F(AttendantOffers, CallBackListHoldsEachNumberOnce) {
    struct row {
        const char* before;
        const char* caller;
        const char* after;
    };
    const row rows[] = {
        {"", "+4930999", "+4930999"},
        {"+4930999", "+4930999", "+4930999"},
        {"41 +4930999", "+4930999", "41 +4930999"},
        {"41", "+4930999", "41 +4930999"},
        {"+49309990", "+4930999", "+49309990 +4930999"},  // a longer number is another
        {"41", "", "41"},                                 // no caller number
        {"41", "a%20b", "41"},                            // a blank would split the entry
    };
    for (const row& r : rows) {
        set_extension(target, "callback", r.before);
        int32_t call = offer_call(r.caller, false, false, "connected");
        run(call, [](attendant_handler& h) { h.add_callback(); });
        EXPECT_EQ(cell(extensions, get_extension_id(target), "callback"), r.after) << r.before;
        EXPECT_EQ(cell(cobjs, call, "is"), "callback_added");
        end_call(call);
    }
}

TEST_F(AttendantOffers, StopRingingAndHangupBusy) {
    int32_t call = offer_call("+4930999", false, false, "");
    add_leg(call, "11");
    add_leg(call, "12");
    store.posted.clear();
    run(call, [](attendant_handler& h) { h.stop_ringing(); });
    EXPECT_EQ(posted_lines(), std::vector<std::string>({"ClearDialogTimeout 10",
                                                        "SetDialogState 11 486 Busy Here",
                                                        "SetDialogState 12 486 Busy Here"}));
    store.posted.clear();
    run(call, [](attendant_handler& h) { h.hangup_busy(); });
    EXPECT_EQ(posted_lines(), std::vector<std::string>({"SetDialogState 10 486 Busy Here"}));
    end_call(call);
}

TEST_F(AttendantOffers, FailedTransferReturnsToTheOrigin) {
    set_extension(target, "mb_enable", "false");
    set_extension(internal, "mb_enable", "false");
    struct row {
        const char* origin;
        bool returned;
    };
    const row rows[] = {
        {"41", true},   // the transferring extension takes the call back
        {"60", false},  // an auto attendant cannot take it back
        {"99", false},  // no such account
    };
    for (const row& r : rows) {
        int32_t call = offer_call("+4930999", false, false, "");
        set_cell(cobjs, call, "i5", str(r.origin), false, false);
        int32_t ringing = add_leg(call, "11");
        store.posted.clear();
        missed_notices().clear();
        run(call, [](attendant_handler& h) { h.end_in_state(str("busy"), 486, str("Busy Here")); });
        EXPECT_EQ(cell(legs, ringing, "state"), "terminated") << r.origin;
        if (r.returned) {
            // The origin, unregistered and without a mailbox, is unavailable
            // in its turn: its own treatment, no second return.
            EXPECT_EQ(cell(cobjs, call, "i5"), "");
            EXPECT_EQ(outcome(call), "480");
            EXPECT_EQ(missed_notices(), std::vector<std::string>{std::to_string(internal) + " " +
                                                                  std::to_string(call)});
        } else {
            // Nobody takes it back: the unanswered caller is rejected.
            EXPECT_EQ(outcome(call), "486") << r.origin;
        }
        end_call(call);
    }
}

}  // namespace services_attendant_offers
}  // namespace
