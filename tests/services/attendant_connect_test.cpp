// The attendant's connection to an account: the checks of an extension in
// their order, the timers of the ringing, the legs rung, and the hand-over
// to the classes of the other account types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_names.h"
#include "accounts/account_settings.h"
#include "services/attendant_redirect.h"
#include "support/hex.h"
#include "tests/services/attendant_connect_fixture.h"

namespace {
namespace services_attendant_connect {

using namespace attendant_connect_test;

// Runs attendant_handler::connect_to_account on a scratch store and reads the outcome from three
// places: the call's row in cobjs, the messages posted, and the entries and diversions recorded by
// the fixture. A test sets the account's columns first, then makes the call, then builds the
// handler, sets its target and connects. Tests that must change the caller's leg or the From do so
// between making the call and building the handler, so they use an inner block instead of
// connect(). In both forms the handler is gone before the row is read.
struct AttendantConnect : AttendantStore {
    int target = extension("202");

    // Connects a new call to the account; the call object.
    int32_t connect(int account, int alias = 0) {
        // new_call() empties the posted messages, so timers() and rung() afterwards speak of this
        // connection alone.
        int32_t call = new_call();
        attendant_handler h(call, 0);
        h.target = account;
        h.alias = alias;
        h.connect_to_account();
        return call;
    }
    // Keeps the order of posting, so the tables below also fix which timer is set first: mailbox
    // comes before extension or cell.
    std::vector<std::string> timers() {
        std::vector<std::string> out;
        // The key timer that every change of state clears is left out.
        for (const std::string& line : posted("SetDialogTimeout"))
            if (line != "SetDialogTimeout 10 press") out.push_back(line);
        return out;
    }
    // One StartDialog is posted for each leg rung; the count runs from the last new_call().
    size_t rung() { return posted_messages::of("StartDialog").size(); }
};

// An hours setting that is never open and one that always is.
const char* const closed = R"({"selected":"specify2","days":["","","","","","",""]})";
const char* const open = R"({"selected":""})";

// Which timers run while the phone rings. Mailbox takes mb_timeout, while extension and noanswer
// take cfn_timeout: with 25 and 15, a forwarding within its hours plus a mailbox gives 25000 and
// 15000. The noanswer timer appears only when neither the mailbox nor the forwarding can take the
// call.
TEST_F(AttendantConnect, TimersOfTheRinging) {
    struct {
        const char* cfn;
        // The hours of cfn; with the closed setting the row behaves as if cfn were empty.
        const char* cfn_times;
        // Empty counts as enabled. Both "false" and "fax" leave the caller without a mailbox
        // timer.
        const char* mb_enable;
        // Seconds until the cell phone is called: "8" gives a timer of 8000, "0" gives a call at
        // once and no timer, and empty gives neither.
        const char* cell_time;
        std::vector<std::string> timers;
    } cases[] = {
        {"203", open, "", "",
         {"SetDialogTimeout 10 mailbox 25000", "SetDialogTimeout 10 extension 15000"}},
        {"", "", "", "", {"SetDialogTimeout 10 mailbox 25000"}},
        {"", "", "false", "", {"SetDialogTimeout 10 noanswer 15000"}},
        {"", "", "fax", "", {"SetDialogTimeout 10 noanswer 15000"}},
        {"203", open, "false", "", {"SetDialogTimeout 10 extension 15000"}},
        // Forwarding outside its hours does not apply.
        {"203", closed, "false", "", {"SetDialogTimeout 10 noanswer 15000"}},
        {"", "", "", "8", {"SetDialogTimeout 10 mailbox 25000", "SetDialogTimeout 10 cell 8000"}},
        {"", "", "false", "0", {"SetDialogTimeout 10 noanswer 15000"}},
    };
    // Without a binding the extension would count as unavailable and the call would leave before
    // any timer is set.
    register_phone(target, "sip:202@192.0.2.1");
    // Settings are in seconds and the posted timers in milliseconds, so 25 is expected back as
    // 25000.
    set_ext(target, "mb_timeout", "25");
    set_ext(target, "cfn_timeout", "15");
    int32_t cell_row = new_row(cells, false);
    set_cell(cells, cell_row, "user", str_from_int(target), false, false);
    set_cell(cells, cell_row, "number", str("+4917012345"), true, false);
    std::vector<std::string> cell_calls;
    // A lambda without captures can reach only statics, so the local list is handed to it through
    // this pointer.
    static std::vector<std::string>* placed = &cell_calls;
    // Stands in for placing the call: it notes the number and whether the cell flag was set, and
    // leaves no leg behind, so the rung count below covers only the registered phone.
    attendant_shared_hooks.start_outbound_call = [](int32_t& leg, int32_t, int32_t, int,
                                                    const str& number, int, bool cell) {
        placed->push_back(text_of(number) + (cell ? " cell" : ""));
        leg = 0;
        return 0;
    };
    // The four settings are written in every round, empty ones included, so no value of the
    // previous case stays in force.
    for (auto& c : cases) {
        set_ext(target, "cfn", c.cfn);
        set_ext(target, "cfn_times", c.cfn_times);
        set_ext(target, "mb_enable", c.mb_enable);
        set_ext(target, "cell_time", c.cell_time);
        cell_calls.clear();
        int32_t call = connect(target);
        EXPECT_EQ(timers(), c.timers) << c.cfn << " " << c.mb_enable << " " << c.cell_time;
        // Forwarding, mailbox and cell phone only add timers; the single registered phone rings in
        // every case.
        EXPECT_EQ(rung(), 1u);
        EXPECT_EQ(text_of(state(call)), "noise");
        EXPECT_EQ(cell(cobjs, call, "state"), "alerting");
        EXPECT_EQ(cell(cobjs, call, "ia"), std::to_string(target));
        // With no delay the cell phone is called at once.
        EXPECT_EQ(cell_calls, std::string(c.cell_time) == "0"
                                  ? std::vector<std::string>({"+4917012345 cell"})
                                  : std::vector<std::string>())
            << c.cell_time;
    }
}

// A forwarding back to the caller is passed over and the next check decides: with cfa "201" the
// phone rings, and with cfd "201" and no phone the call ends in the mailbox as unavailable. In
// "cfa closed+cfd" the first number is skipped for its hours and the missing phone then brings in
// +4930222 with out-of-service.
TEST_F(AttendantConnect, OrderOfTheChecks) {
    // Each case is one extension set up as given; what the call meets
    // first decides.
    struct {
        const char* name;
        const char* dnd;
        const char* cfa;
        const char* cfa_times;
        const char* cfd;
        // False leaves the extension without a binding, which is what opens the way to cfd and to
        // the unavailable treatment.
        bool registered;
        // The type word the call ends with; "attendant" means that it was not handed over and the
        // phone rings.
        const char* expect_type;
        const char* expect_diversion;  // reason of the diversion, "" for none
        // Empty means not compared; it is given only for rows where the call stays with the
        // attendant.
        const char* expect_state;
    } cases[] = {
        // DND comes before forward all: busy treatment (the mailbox).
        {"dnd+cfa", "true", "+4930111", open, "", true, "mailbox", "user-busy", ""},
        {"cfa", "", "+4930111", open, "", true, "extcall", "unconditional", ""},
        {"cfa closed", "", "+4930111", closed, "", true, "attendant", "", "noise"},
        // Forward on unavailable applies at any time.
        {"cfd", "", "", "", "+4930222", false, "extcall", "out-of-service", ""},
        {"cfa closed+cfd", "", "+4930111", closed, "+4930222", false, "extcall",
         "out-of-service", ""},
        {"unavailable", "", "", "", "", false, "mailbox", "unavailable", ""},
        {"cfa to caller", "", "201", open, "", true, "attendant", "", "noise"},
        {"cfd to caller", "", "", "", "201", false, "mailbox", "unavailable", ""},
    };
    // The rows that forward to "201" need this account to exist and to be the caller.
    int caller = extension("201");
    int n = 0;
    for (auto& c : cases) {
        diversions().clear();
        entries().clear();
        // A new extension per case, 600, 601 and so on, so the bindings and settings of earlier
        // rows belong to other accounts.
        int account = extension(std::to_string(600 + n++).c_str());
        set_ext(account, "dnd", c.dnd);
        set_ext(account, "cfa", c.cfa);
        set_ext(account, "cfa_times", c.cfa_times);
        set_ext(account, "cfd", c.cfd);
        if (c.registered) register_phone(account, "sip:x@192.0.2.1");
        int32_t call = new_call();
        // new_call() leaves the caller without an account; this makes the caller extension 201, so
        // that a forwarding to 201 leads back to the caller.
        set_cell(legs, get_primary_leg(call), "ext", str_from_int(caller), true, false);
        {
            attendant_handler h(call, 0);
            h.target = account;
            h.connect_to_account();
        }
        EXPECT_EQ(cell(cobjs, call, "type"), c.expect_type) << c.name;
        std::vector<std::string> expected;
        // The recorded diversion names the account by its id, not by its number such as 600.
        if (*c.expect_diversion) expected.push_back(std::to_string(account) + " " + c.expect_diversion);
        EXPECT_EQ(diversions(), expected) << c.name;
        if (*c.expect_state) {
            EXPECT_EQ(text_of(state(call)), c.expect_state) << c.name;
        }
    }
}

// The forwarding is set so that the two outcomes differ: a refused caller would end in the mailbox
// with user-busy, an admitted one goes on to extcall with unconditional.
TEST_F(AttendantConnect, DndAdmitsTheCallersItsListNames) {
    register_phone(target, "sip:202@192.0.2.1");
    set_ext(target, "dnd", "true");
    set_ext(target, "cfa", "+4930111");
    int boss = extension("201");
    static int admitted = 0;
    // Assigned apart from the declaration because a static's initializer runs only once, while the
    // account id belongs to this run's store.
    admitted = boss;
    // Grants nothing but "disturb", and that only to the one caller, so no other permission can
    // explain the result.
    hooks.has_permission = [](int acting, int, const str& column, bool) {
        return column == "disturb" && acting == admitted;
    };
    int32_t call = new_call();
    set_cell(legs, get_primary_leg(call), "ext", str_from_int(boss), true, false);
    {
        attendant_handler h(call, 0);
        h.target = target;
        h.connect_to_account();
    }
    // Admitted through DND, the caller then meets the forwarding.
    EXPECT_EQ(cell(cobjs, call, "type"), "extcall");
    EXPECT_EQ(diversions(), std::vector<std::string>({std::to_string(target) + " unconditional"}));
}

// An extension that calls itself reaches its mailbox without ringing, unless the domain sets
// mailbox_call to "false"; then its own phone rings like any other.
TEST_F(AttendantConnect, OwnMailbox) {
    register_phone(target, "sip:202@192.0.2.1");
    for (const char* mailbox_call : {"", "true", "false"}) {
        diversions().clear();
        set_cell(domains, domain, "mailbox_call", str(mailbox_call), true, false);
        int32_t call = new_call();
        // Caller and target are the same account, which is the condition under test.
        set_cell(legs, get_primary_leg(call), "ext", str_from_int(target), true, false);
        {
            attendant_handler h(call, 0);
            h.target = target;
            h.connect_to_account();
        }
        // An empty setting counts as on, so only the word "false" turns this off.
        bool own = std::string(mailbox_call) != "false";
        EXPECT_EQ(cell(cobjs, call, "type"), own ? "mailbox" : "attendant") << mailbox_call;
        EXPECT_EQ(rung(), own ? 0u : 1u) << mailbox_call;
        EXPECT_EQ(diversions(), own ? std::vector<std::string>(
                                          {std::to_string(target) + " unconditional"})
                                    : std::vector<std::string>())
            << mailbox_call;
    }
}

// With one line allowed and one call already up, the next call gets the same treatment as DND: the
// mailbox, with reason user-busy, and no leg rung.
TEST_F(AttendantConnect, CallLimit) {
    register_phone(target, "sip:202@192.0.2.1");
    set_ext(target, "lines", "1");
    int32_t busy = new_call();
    // This call is never connected; a leg carrying the extension's account is enough for it to
    // count against the limit.
    set_cell(legs, get_primary_leg(busy), "ext", str_from_int(target), true, false);
    int32_t call = connect(target);
    EXPECT_EQ(cell(cobjs, call, "type"), "mailbox");
    EXPECT_EQ(diversions(), std::vector<std::string>({std::to_string(target) + " user-busy"}));
    EXPECT_EQ(rung(), 0u);
}

// The entry belongs to the target and names 201, the fixture's caller. White rings and logs, black
// blocks and sends a notice, and an entry without a type changes nothing.
TEST_F(AttendantConnect, AddressBookLists) {
    register_phone(target, "sip:202@192.0.2.1");
    static std::vector<std::string> notices;
    // The list is static for the lambda's sake and outlives the test, so it is emptied at the
    // start.
    notices.clear();
    attendant_routing_hooks.email_blacklisted_call = [](int account, int, const str& number) {
        notices.push_back(std::to_string(account) + " " + text_of(number));
    };
    struct {
        const char* type;
        const char* state;
        size_t rung;
        const char* log;
    } cases[] = {
        {"white", "noise", 1, "Caller 201 is on white list"},
        {"black", "blocked", 0, "Caller 201 is on black list"},
        {"", "noise", 1, ""},
    };
    for (auto& c : cases) {
        // Leaves one entry in the book per case, so the type under test alone decides.
        drop_all_rows(adrbook);
        // Without a new capture, the line of an earlier case could satisfy the check.
        restart_log_capture();
        int32_t entry = new_row(adrbook, false);
        set_cell(adrbook, entry, "domain", str_from_int(domain), false, false);
        set_cell(adrbook, entry, "user", str_from_int(target), false, false);
        set_cell(adrbook, entry, "number", str("201"), false, false);
        set_cell(adrbook, entry, "type", str(c.type), true, false);
        int32_t call = connect(target);
        EXPECT_EQ(text_of(state(call)), c.state) << c.type;
        EXPECT_EQ(rung(), c.rung) << c.type;
        if (*c.log) {
            EXPECT_TRUE(log_has(c.log)) << c.type;
        }
    }
    // Compared once after the loop: a notice from the white or the untyped case would show up as
    // an extra line.
    EXPECT_EQ(notices, std::vector<std::string>({std::to_string(target) + " 201"}));
}

// "true" and "reject" block an anonymous caller, "ask" moves the call to ask1 without ringing, and
// "all" does that to a known caller too, but only over a trunk. An address at a foreign host
// counts as anonymous with the user 12, but not with the full number +4930123.
TEST_F(AttendantConnect, AnonymousCallers) {
    register_phone(target, "sip:202@192.0.2.1");
    int trunk = make_trunk(domain, "carrier");
    const char* anonymous = "\"Anonymous\" <sip:anonymous@anonymous.invalid>";
    const char* known = "\"Alice\" <sip:201@example.com>";
    struct {
        const char* policy;
        const char* from;
        bool over_trunk;
        const char* state;
        size_t rung;
        bool call_return;  // the caller is kept for the call-back code
    } cases[] = {
        {"", anonymous, false, "noise", 1, false},
        {"true", anonymous, false, "blocked", 0, false},
        {"reject", anonymous, false, "blocked", 0, false},
        {"ask", anonymous, false, "ask1", 0, false},
        {"true", known, false, "noise", 1, true},
        {"ask", known, false, "noise", 1, true},
        {"all", known, true, "ask1", 0, false},
        {"all", known, false, "noise", 1, true},
        // Not over a trunk, "all" goes on to the anonymous tests.
        {"all", anonymous, false, "noise", 1, false},
        {"reject", "<sip:12@host.example.org>", false, "blocked", 0, false},
        {"reject", "<sip:+4930123@host.example.org>", false, "noise", 1, true},
    };
    for (auto& c : cases) {
        set_ext(target, "anonymous", c.policy);
        int32_t call = new_call();
        // Must come before the handler is built, as it judges the caller by the call's From.
        set_cell(cobjs, call, "from", str(c.from), true, false);
        if (c.over_trunk)
            set_cell(legs, get_primary_leg(call), "trunk", str_from_int(trunk), true, false);
        {
            attendant_handler h(call, 0);
            h.target = target;
            h.connect_to_account();
        }
        EXPECT_EQ(text_of(state(call)), c.state) << c.policy << " " << c.from;
        EXPECT_EQ(rung(), c.rung) << c.policy << " " << c.from;
        // The call-back number is kept for callers that can be called back.
        EXPECT_EQ(!str_is_empty(get_account_setting(target, str("call_return"))), c.call_return)
            << c.policy << " " << c.from;
        // The setting belongs to the account, not the call. Left in place, the number kept for one
        // known caller would make a following case that expects none fail.
        set_account_setting(target, str("call_return"), str());
    }
}

// The target's own phone rings first, then the listed extensions in list order. The double space,
// the hunt group 450, the unknown name and the second 203 add no leg, while both phones of 203
// ring.
TEST_F(AttendantConnect, AlsoRingList) {
    register_phone(target, "sip:202@192.0.2.1");
    int helper = extension("203");
    register_phone(helper, "sip:203@192.0.2.2");
    register_phone(helper, "sip:203@192.0.2.3");
    make_account(domain, "450", "hunts");
    int idle = extension("204");
    // DND on a listed extension does not keep its phone from ringing along; 204 is expected among
    // the legs.
    set_ext(idle, "dnd", "true");
    register_phone(idle, "sip:204@192.0.2.4");
    set_ext(target, "hunt", "203  450 nobody 203 204");
    connect(target);
    std::vector<std::string> uris;
    for (const message_elements& e : posted_messages::of("StartDialog"))
        uris.push_back(text_of(posted_messages::child(e, "URI")));
    EXPECT_EQ(uris, std::vector<std::string>({"sip:202@192.0.2.1", "sip:203@192.0.2.2",
                                              "sip:203@192.0.2.3", "sip:204@192.0.2.4"}));
}

// A call through an alias shows the alias's text and number, "Sales" and 8210, instead of the
// account's first name 210. With alias 0 the account's own name serves as both display name and
// user.
TEST_F(AttendantConnect, ToOfTheRingingLegs) {
    register_phone(target, "sip:202@192.0.2.1");
    int sales = make_account(domain, "210 8210", "extensions");
    register_phone(sales, "sip:210@192.0.2.5");
    int alias = find_account_alias(domain, str("8210")).alias;
    // Zero stands for no alias, so going on with it would test the plain case twice.
    ASSERT_NE(alias, 0);
    set_cell(user_alias, alias, "text", str("Sales"), true, false);
    struct {
        int account;
        int alias;
        const char* to;
    } cases[] = {
        {sales, alias, "\"Sales\" <sip:8210@example.com>"},
        {target, 0, "\"202\" <sip:202@example.com>"},
    };
    for (auto& c : cases) {
        connect(c.account, c.alias);
        auto started = posted_messages::of("StartDialog");
        ASSERT_EQ(started.size(), 1u);
        std::string to = text_of(posted_messages::child(started[0], "To"));
        // Only the beginning is compared, which leaves room for whatever follows the address.
        EXPECT_EQ(to.substr(0, std::string(c.to).size()), c.to) << to;
    }
}

// Connecting the two parties makes their waiting call-backs pointless in both directions; the one
// from a third extension to the same target must stay.
TEST_F(AttendantConnect, CallBacksBetweenThePartiesAreDropped) {
    register_phone(target, "sip:202@192.0.2.1");
    int caller = extension("201");
    int other = extension("205");
    auto add = [](int from, int to) {
        int32_t row = new_row(autocallback, false);
        set_cell(autocallback, row, "fuser", str_from_int(from), false, false);
        set_cell(autocallback, row, "tuser", str_from_int(to), true, false);
        return row;
    };
    int32_t a = add(caller, target), b = add(target, caller), c = add(other, target);
    int32_t call = new_call();
    // The call-backs are matched by account, so the caller's leg needs one.
    set_cell(legs, get_primary_leg(call), "ext", str_from_int(caller), true, false);
    {
        attendant_handler h(call, 0);
        h.target = target;
        h.connect_to_account();
    }
    EXPECT_FALSE(row_exists(autocallback, a));
    EXPECT_FALSE(row_exists(autocallback, b));
    EXPECT_TRUE(row_exists(autocallback, c));
}

// A target of 0 ends in the state not_existing instead of a hand-over. Only the first message is
// fixed here; what follows it is left open.
TEST_F(AttendantConnect, NoTarget) {
    int32_t call = connect(0);
    EXPECT_EQ(text_of(state(call)), "not_existing");
    EXPECT_EQ(posted_lines().front(), "SetMohFile 10 -512");
}

TEST_F(AttendantConnect, OtherTypesTakeTheCall) {
    struct {
        const char* type;
        const char* word;
        // In the order type, entry, account, flag, alias, number, text. The text is empty, hence
        // the blank at the end. Calling cards enter by dial, the other types by plain.
        const char* entry;
    } cases[] = {
        {"callingcards", "extcall", "extcall dial 0 0 0 0 "},
        {"hunts", "hunt", "hunt plain 0 0 0 0 "},
        {"conferences", "conference", "conference plain 0 0 0 0 "},
        {"orbits", "orbit", "orbit plain 0 0 0 0 "},
        {"hoots", "hoot", "hoot plain 0 0 0 0 "},
        {"acds", "acd", "acd plain 0 0 0 0 "},
        {"srvflags", "srvflag", "srvflag plain 0 0 0 0 "},
        {"ivrnodes", "ivrnode", "ivrnode plain 0 0 0 0 "},
    };
    int n = 0;
    for (auto& c : cases) {
        entries().clear();
        int account = make_account(domain, std::to_string(800 + n++).c_str(), c.type);
        int32_t call = new_call();
        // A value the attendant did not write; finding it unchanged at the end shows that the slot
        // was left alone.
        set_cell(cobjs, call, "is", str("say_name"), true, false);
        {
            attendant_handler h(call, 0);
            h.target = account;
            h.connect_to_account();
            // A handler that has handed the call over no longer holds it, and its end must not
            // touch the row.
            EXPECT_EQ(h.call, 0) << c.type;
            // Changed on purpose after the hand-over: if the handler still saved its state when it
            // ends, the slot would read "changed" instead of "say_name".
            h.state = str("changed");
        }
        EXPECT_EQ(cell(cobjs, call, "type"), c.word) << c.type;
        EXPECT_EQ(cell(cobjs, call, "iu"), std::to_string(account)) << c.type;
        EXPECT_EQ(entries(), std::vector<std::string>({c.entry})) << c.type;
        // The canonical domain shows the account as the called party.
        EXPECT_EQ(cell(cobjs, call, "to"), text_of(get_account_name_addr(account, str())));
        // Nothing written back over the other class's slots.
        EXPECT_EQ(cell(cobjs, call, "is"), "say_name") << c.type;
    }
    // Not canonical: the To stays; a type no class serves stays where it was.
    set_cell(domains, domain, "canon", str("false"), true, false);
    int line = make_account(domain, "899", "colines");
    entries().clear();
    int32_t call = new_call();
    {
        attendant_handler h(call, 0);
        h.target = line;
        h.connect_to_account();
        // The handler lets go of the call here too, although no class was entered.
        EXPECT_EQ(h.call, 0);
    }
    EXPECT_EQ(cell(cobjs, call, "type"), "attendant");
    EXPECT_EQ(cell(cobjs, call, "to"), "<sip:202@example.com>");
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(posted_lines(), std::vector<std::string>({"SetMohFile 10 -512"}));
}

// The type word is the same before and after, so the hand-over shows in the account stored in "iu"
// and in the handler having let go of the call.
TEST_F(AttendantConnect, AttendantTargetStartsAfresh) {
    int auto_attendant = make_account(domain, "100", "attendants");
    int32_t call = new_call();
    {
        attendant_handler h(call, 0);
        h.target = auto_attendant;
        h.connect_to_account();
        EXPECT_EQ(h.call, 0);
    }
    EXPECT_EQ(cell(cobjs, call, "type"), "attendant");
    EXPECT_EQ(cell(cobjs, call, "iu"), std::to_string(auto_attendant));
    // The fresh dialogue answered the caller.
    EXPECT_FALSE(text_of(state(call)).empty());
}

}  // namespace services_attendant_connect
}  // namespace
