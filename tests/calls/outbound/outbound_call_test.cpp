// Outbound call start: trunk legs with their StartDialog and leg columns,
// withheld callers and the trunk's prefix, the domain's trunk-call limit,
// rates and credit, CO-lines with failover and seizure time-out, the
// loopback and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/time_text.h"
#include "base/time_values.h"
#include "calls/call_routing.h"
#include "calls/dialplan/dialplan.h"
#include "calls/outbound/colines.h"
#include "calls/outbound/outbound_call.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"
#include "tests/calls/dialplan/dialplan_fixture.h"

namespace {
namespace calls_outbound_outbound_call {

// A test makes a call with call_from_caller, hands it to start, then reads the outcome from the
// new leg's row and from the StartDialog message that was posted. The members are built in
// declaration order before the constructor body runs, so the body can fill in the rows of a
// domain, a caller and two trunks that already exist.
struct Outbound : testing::Test {
    Outbound() {
        // A single rate on a trunk is enough to refuse numbers that match none of its rates, so a
        // rate left in the table would change the outcome of tests that expect a plain start.
        drop_all_rows(rates);
        set_log_level(LOG_APP, str("5"));
        set_log_level(LOG_GENERAL, str("7"));
        set_cell(domains, domain, "country_code", str("49"), false, false);
        set_cell(domains, domain, "area_code", str("30"), false, false);
        // The trunks are set alike apart from the registrar, so the host in the dialog's URI tells
        // which of them took a call. The request-URI template passes the rewritten destination on
        // as it is.
        for (int t : {trunk3, trunk4}) {
            set_cell(trunks, t, "type", str("gateway"), false, false);
            set_cell(trunks, t, "domain", str_from_int(domain), false, false);
            set_cell(trunks, t, "hru", str("{request-uri}"), false, false);
            set_cell(trunks, t, "failover", str("always"), false, false);
        }
        set_cell(trunks, trunk3, "reg_registrar", str("a.example.net"), false, false);
        set_cell(trunks, trunk4, "reg_registrar", str("b.example.net"), false, false);
        plan = new_row(dial_plan, false);
        set_cell(dial_plan, plan, "name", str("Outside"), false, false);
        // A "-" in place of the trunk forbids the number. The two "9*" entries offer 90301234 to
        // trunk3 first and to trunk4 next: the empty replacement sends what the star matched,
        // 0301234, while "0*" sends 00301234. A "*" as the trunk means the loopback, where 812345
        // becomes +4912345.
        entry(10, "911", "-", "");
        entry(20, "9*", std::to_string(trunk3), "");
        entry(30, "9*", std::to_string(trunk4), "0*");
        entry(40, "8*", "*", "+49*");
    }
    // The destructor body runs before the members are destroyed, so the store still stands while
    // the rates are dropped.
    ~Outbound() { drop_all_rows(rates); }
    void entry(int preference, const char* pattern, const std::string& trunk,
               const char* replacement) {
        add_dialplan_entry(plan, preference, pattern, trunk, replacement);
    }
    // The port goes into the call's id and names the caller's side, which comes back as OtherSide
    // in the dialog and as CallID in the timer message. Calls that exist side by side in a test
    // therefore take different ports. The To address stays the same whatever number is later
    // passed to start.
    int32_t call_from_caller(const char* port = "10") {
        int32_t call = make_call(domain, (std::string("c") + port + "@host").c_str(), "", port);
        set_cell(cobjs, call, "from", str("\"Ann\" <sip:40@example.com>"), false, false);
        set_cell(cobjs, call, "to", str("<sip:90301234@example.com>"), false, false);
        set_cell(cobjs, call, "dialplan", str_from_int(plan), false, false);
        set_cell(legs, get_primary_leg(call), "ext", str_from_int(caller), false, false);
        return call;
    }
    // Clearing the posted messages first means that the checks after a start see that start's
    // messages and none from earlier ones. The value of after is the preference of the entry
    // already tried: with 20 the search goes on at entry 30.
    int start(int32_t call, const char* number, int32_t& leg, int after = dialplan_first_attempt) {
        store.posted.clear();
        return start_outbound_call(leg, call, get_primary_leg(call), caller, str(number), after,
                                   false);
    }
    // Takes the newest StartDialog. The text "(none)" keeps a start that posted no dialog apart
    // from a dialog whose element is empty.
    static std::string dialog(const char* element) {
        auto m = posted_messages::of("StartDialog");
        return m.empty() ? "(none)" : text_of(posted_messages::child(m.back(), element));
    }
    // A line is a colines row plus an account that points to it. The account is made as an
    // extension and then turned into a line: its type is changed and its id is overwritten with
    // the colines row, so both cells have to be set after make_account.
    int32_t add_coline(int trunk, const char* name, const char* type) {
        int32_t row = new_row(colines, false);
        set_cell(colines, row, "trunk", str_from_int(trunk), false, false);
        set_cell(colines, row, "type", str(type), false, false);
        int account = make_account(domain, name, "extensions");
        set_cell(users, account, "type", str("colines"), false, false);
        set_cell(users, account, "id", str_from_int(row), false, false);
        return row;
    }

    // Must stay the first member: the initialisers below create rows, and they run in the order of
    // declaration.
    call_store store;
    int domain = make_domain("example.com");
    int caller = make_account(domain, "40", "extensions");
    int trunk3 = make_trunk(domain, "carrier-a");
    int trunk4 = make_trunk(domain, "carrier-b");
    int plan = 0;
};

// Follows one number through the plan: first attempt, retry, end of the entries, and then a new
// start with the trunk's optional settings.
TEST_F(Outbound, TrunkLegAndItsDialog) {
    int32_t call = call_from_caller();
    int32_t leg = 0;
    ASSERT_EQ(start(call, "90301234", leg), outbound_started);
    ASSERT_NE(leg, 0);
    EXPECT_EQ(cell(legs, leg, "trunk"), std::to_string(trunk3));
    // This is the preference of the entry that took the call, the same value that a retry passes
    // as after.
    EXPECT_EQ(cell(legs, leg, "prio"), "20");
    EXPECT_EQ(cell(legs, leg, "number"), "90301234");
    EXPECT_EQ(cell(legs, leg, "cu"), std::to_string(caller));
    EXPECT_EQ(cell(legs, leg, "cl"), "40");
    EXPECT_EQ(cell(legs, leg, "inbound"), "false");
    EXPECT_EQ(cell(legs, leg, "cp"), "");
    EXPECT_EQ(dialog("Trunk"), std::to_string(trunk3));
    EXPECT_EQ(dialog("URI"), "<sip:0301234@a.example.net;user=phone>");
    EXPECT_EQ(dialog("OtherSide"), "10");

    // The retry after a failed attempt continues with the next entry.
    int32_t retry = 0;
    ASSERT_EQ(start(call, "90301234", retry, 20), outbound_started);
    EXPECT_EQ(dialog("URI"), "<sip:00301234@b.example.net;user=phone>");
    EXPECT_EQ(cell(legs, retry, "prio"), "30");
    int32_t none = 0;
    // After entry 30 only "8*" is left, which does not match 90301234. The leg variable keeps its
    // 0, so a caller can tell that no leg was made.
    EXPECT_EQ(start(call, "90301234", none, 30), outbound_nothing_to_call);
    EXPECT_EQ(none, 0);

    // The trunk's request time-out on the caller's leg, and its capture.
    set_cell(trunks, trunk3, "request_timeout", str("5"), false, false);
    set_cell(trunks, trunk3, "pcap", str("true"), false, false);
    ASSERT_EQ(start(call, "90301234", leg), outbound_started);
    auto timers = posted_messages::of("SetDialogTimeout");
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(text_of(posted_messages::child(timers[0], "CallID")), "10");
    // The trunk's setting is in seconds and the message in milliseconds: 5 becomes 5000.
    EXPECT_EQ(text_of(posted_messages::child(timers[0], "Expires")), "5000");
    EXPECT_EQ(text_of(posted_messages::child(timers[0], "Arg1")), "request-timeout");
    EXPECT_EQ(posted_messages::of("SetPcap").size(), 1u);
}

TEST_F(Outbound, LocalExtensionWithoutRegistration) {
    // The "+" sends the number to an extension of the domain instead of a trunk. The C++ literal
    // "\\1" stores the two characters \1 as the replacement.
    entry(50, "7xx", "+", "\\1");
    make_account(domain, "701", "extensions");
    int32_t call = call_from_caller();
    int32_t leg = 0;
    EXPECT_EQ(start(call, "701", leg), outbound_unavailable);
    EXPECT_TRUE(
        log_has("Could not start call to extension 701 because there is no registration "
                "or the extension is busy"));
    // 799 fits the pattern too but has no account, so the result differs from that of 701, which
    // exists but cannot be reached.
    EXPECT_EQ(start(call, "799", leg), outbound_nothing_to_call);
}

TEST_F(Outbound, WithheldCallerAndTheTrunkPrefix) {
    set_cell(trunks, trunk3, "bcp", str("*67"), false, false);
    set_cell(trunks, trunk3, "hf", str("{from}"), false, false);
    int32_t call = call_from_caller();
    // Despite how it reads, "true" in this column means that the caller is withheld.
    set_cell(cobjs, call, "clip", str("true"), false, false);
    int32_t leg = 0;
    ASSERT_EQ(start(call, "90301234", leg), outbound_started);
    // The prefix goes in front of the rewritten number, not the dialled one: *67 and 0301234 give
    // *670301234.
    EXPECT_EQ(dialog("URI"), "<sip:*670301234@a.example.net;user=phone>");
    EXPECT_EQ(dialog("From"), "\"Anonymous\" <sip:anonymous@anonymous.invalid>");
    // An emergency call gets no prefix.
    set_cell(cobjs, call, "priority", str("911"), false, false);
    // The caller is still withheld here. The call counts as an emergency through its priority
    // column, as the dialled number is the same as before.
    ASSERT_EQ(start(call, "90301234", leg), outbound_started);
    EXPECT_EQ(dialog("URI"), "<sip:0301234@a.example.net;user=phone>");
}

TEST_F(Outbound, RefusalsAndTheDomainLimit) {
    int32_t call = call_from_caller();
    int32_t leg = 0;
    EXPECT_EQ(start(call, "911", leg), outbound_refused);
    EXPECT_TRUE(log_has("is forbidden"));
    set_cell(extensions, str_to_int(get(users, caller, "id")), "euse", str("mailbox"), false,
             false);
    EXPECT_EQ(start(call, "90301234", leg), outbound_refused);
    EXPECT_TRUE(log_has("Extension 40 has no permission for outbound calls"));
    // The permission has to be cleared again, or the starts below would be refused for this reason
    // and not by the limit.
    set_cell(extensions, str_to_int(get(users, caller, "id")), "euse", str(), false, false);

    // The refused starts above do not count towards the limit: two calls still start, and the
    // third finds 2 of 2 in use.
    set_cell(domains, domain, "max_trunk_calls", str("2"), false, false);
    ASSERT_EQ(start(call, "90301234", leg), outbound_started);
    int32_t other = call_from_caller("20");
    ASSERT_EQ(start(other, "90301234", leg), outbound_started);
    int32_t third = call_from_caller("30");
    EXPECT_EQ(start(third, "90301234", leg), outbound_refused);
    EXPECT_TRUE(
        log_has("Domain example.com has already 2 trunk calls, rejecting additional "
                "outbound call because of maximum 2"));
    // A limit without digits refuses every start, the loopback too.
    set_cell(domains, domain, "max_trunk_calls", str("none"), false, false);
    EXPECT_EQ(start(third, "8123", leg), outbound_refused);
    // 777 matches no entry of the plan, yet the answer is a refusal and not
    // outbound_nothing_to_call, so the limit is decided before the plan is searched.
    EXPECT_EQ(start(third, "777", leg), outbound_refused);
}

TEST_F(Outbound, RatesAndCredit) {
    int32_t call = call_from_caller();
    int32_t leg = 0;
    int32_t rate = new_row(rates, false);
    set_cell(rates, rate, "trunk", str_from_int(trunk3), false, false);
    set_cell(rates, rate, "prefix", str("+44"), false, false);
    set_cell(rates, rate, "price", str("0.10"), false, false);
    // Rates, none for the number: refused whatever the credit.
    EXPECT_EQ(start(call, "90301234", leg), outbound_no_rate);
    EXPECT_TRUE(
        log_has("No rate found for destination sip:0301234@a.example.net;user=phone on "
                "trunk carrier-a"));
    set_cell(rates, rate, "prefix", str("+49"), false, false);
    set_cell(rates, rate, "upfront", str("0.50"), false, false);
    set_cell(rates, rate, "name", str("Germany"), false, false);
    set_cell(trunks, trunk3, "cur", str("EUR"), false, false);
    // The call needs the upfront amount plus one price: 0.50 + 0.10 = 0.60. A credit of 0.59 is
    // one cent short, and exactly 0.60 is enough.
    set_cell(users, caller, "credit", str("0.59"), false, false);
    EXPECT_EQ(start(call, "90301234", leg), outbound_no_credit);
    EXPECT_TRUE(log_has("Extension 40 has not enough credit for destination"));
    set_cell(users, caller, "credit", str("0.60"), false, false);
    ASSERT_EQ(start(call, "90301234", leg), outbound_started);
    EXPECT_EQ(cell(legs, leg, "cp"), "0.10 EUR");
    EXPECT_EQ(cell(legs, leg, "cd"), "60");
    EXPECT_EQ(cell(legs, leg, "cc"), "0.50");
    EXPECT_EQ(cell(legs, leg, "cn"), "0.50");
    EXPECT_EQ(cell(legs, leg, "rate"), "Germany");
    // The expected number is made from the dialled digits with their leading 9, not from the
    // rewritten ones: 49, 30 and 90301234 give +493090301234.
    EXPECT_EQ(cell(legs, leg, "cr"), "+493090301234");
}

// A call that comes in over the trunk is priced by the trunk's incoming
// rates: the outgoing ones never charge the called account.
TEST_F(Outbound, IncomingCallsTakeTheIncomingRates) {
    auto add_rate = [&](const char* prefix, const char* dir, const char* price) {
        int32_t rate = new_row(rates, false);
        set_cell(rates, rate, "trunk", str_from_int(trunk3), false, false);
        set_cell(rates, rate, "prefix", str(prefix), false, false);
        set_cell(rates, rate, "dir", str(dir), false, false);
        set_cell(rates, rate, "price", str(price), false, false);
    };
    add_rate("+49", "", "0.10");
    str upfront, period, price, name;
    // With just an outgoing rate on the trunk, an incoming check ends in 2, leaves the period
    // empty and logs no missing rate. A rate that is found gives 0.
    EXPECT_EQ(check_call_rate(domain, caller, trunk3, false, str("+4930555"), str("+4930555"),
                              upfront, period, price, name),
              2);
    EXPECT_EQ(text_of(period), "");
    EXPECT_FALSE(log_has("No rate found for destination +4930555"));
    add_rate("+4930", "i", "0.01");
    struct {
        bool outgoing;
        const char* price;
    } cases[] = {{false, "0.01"}, {true, "0.10"}};
    // Both prefixes fit +4930555. The outgoing check still gets 0.10 from the shorter +49, because
    // the direction rules out the longer +4930 before its length could matter.
    for (auto& c : cases) {
        EXPECT_EQ(check_call_rate(domain, caller, trunk3, c.outgoing, str("+4930555"),
                                  str("+4930555"), upfront, period, price, name),
                  0);
        EXPECT_EQ(text_of(price), c.price) << c.outgoing;
    }
}

TEST_F(Outbound, ColinesFailoverAndSeizures) {
    set_setting("seize_timeout", "60");
    // L1 is added first and is free, but its type "i" keeps outgoing calls off it, so the call
    // below has to land on L2.
    int32_t incoming_only = add_coline(trunk3, "L1", "i");
    int32_t line = add_coline(trunk3, "L2", "");
    int32_t call = call_from_caller();
    int32_t leg = 0;
    ASSERT_EQ(start(call, "90301234", leg), outbound_started);
    EXPECT_EQ(cell(colines, line, "leg"), std::to_string(leg));
    EXPECT_EQ(cell(colines, incoming_only, "leg"), "");
    // All lines busy: the next entry takes the call.
    int32_t second = call_from_caller("20");
    // L2 holds the first call's leg and L1 is not for outgoing calls, so trunk3 has no line to
    // give. Trunk4 has no CO-lines at this point and takes the call without one.
    ASSERT_EQ(start(second, "90301234", leg), outbound_started);
    EXPECT_EQ(cell(legs, leg, "trunk"), std::to_string(trunk4));

    // A line seized 61 seconds ago has timed out; 59 seconds have not.
    set_cell(colines, line, "leg", str(), false, false);
    int other = make_account(domain, "41", "extensions");
    set_cell(colines, line, "user", str_from_int(other), false, false);
    // The two ages used here, 59 and 61 seconds, lie on either side of the 60 second setting. The
    // LL suffix is needed because the product in nanoseconds does not fit a 32-bit int.
    set_cell(colines, line, "ts", time_ns_to_hex(get_time_ns() - 59 * 1000000000LL), false, false);
    int32_t chosen = 0;
    uri request;
    sip_address to;
    // The "i" names the type to pass over: L1 is free and still not offered, while L2 is held by
    // account 41.
    EXPECT_FALSE(allocate_coline(trunk3, str("i"), chosen, caller, request, to));
    // The holder itself gets its line, but only on the line's own trunk.
    EXPECT_TRUE(allocate_coline(trunk3, str("i"), chosen, other, request, to));
    EXPECT_EQ(chosen, line);
    int32_t elsewhere = add_coline(trunk4, "M1", "");
    EXPECT_TRUE(allocate_coline(trunk4, str("i"), chosen, other, request, to));
    EXPECT_EQ(chosen, elsewhere);
    set_cell(colines, line, "ts", time_ns_to_hex(get_time_ns() - 61 * 1000000000LL), false, false);
    // The sweep empties the user cell of the timed-out line, after which account 40 can have the
    // line that it was denied above.
    expire_seized_colines();
    EXPECT_EQ(cell(colines, line, "user"), "");
    EXPECT_TRUE(allocate_coline(trunk3, str("i"), chosen, caller, request, to));
    EXPECT_EQ(chosen, line);
}

TEST_F(Outbound, LoopbackLeg) {
    int other = make_domain("other.example.org");
    // The account's name equals the rewritten number, and that is how the call finds its way into
    // the other domain: the URI below carries other.example.org as its host.
    make_account(other, "+4912345", "extensions");
    int32_t call = call_from_caller();
    int32_t leg = 0;
    ASSERT_EQ(start(call, "812345", leg), outbound_started);
    EXPECT_EQ(cell(legs, leg, "trunk"), "lo");
    EXPECT_EQ(cell(legs, leg, "cr"), "812345");
    EXPECT_EQ(dialog("OutboundProxy"), "sip:loopback");
    EXPECT_EQ(dialog("URI"), "<sip:+4912345@other.example.org;user=phone>");
    // The loopback has no trunk row, so the dialog carries 0 while the leg is marked "lo".
    EXPECT_EQ(dialog("Trunk"), "0");
    EXPECT_NE(dialog("PAI"), "");
    // A withheld caller stays withheld on the way back in.
    set_cell(cobjs, call, "clip", str("true"), false, false);
    ASSERT_EQ(start(call, "812345", leg), outbound_started);
    EXPECT_EQ(dialog("From"), "\"Anonymous\" <sip:anonymous@anonymous.invalid>");
    // Making From anonymous is not enough. PAI would still name the caller, so it has to be empty
    // as well.
    EXPECT_EQ(dialog("PAI"), "");
    EXPECT_EQ(dialog("Privacy"), "id");
}

TEST(OutboundDestination, AsUri) {
    call_store store;
    int domain = make_domain("example.com");
    uri u;
    // A destination with its own host keeps it. A bare 200 gets the name of the domain,
    // example.com.
    uri_from_destination(u, str("200@pbx.example.net"), domain);
    EXPECT_EQ(text_of(uri_print(u)), "sip:200@pbx.example.net");
    uri v;
    uri_from_destination(v, str("200"), domain);
    EXPECT_EQ(text_of(uri_print(v)), "sip:200@example.com");
}

}  // namespace calls_outbound_outbound_call
}  // namespace
