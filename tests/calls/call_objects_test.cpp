// Call objects and legs: the call and leg states, statistics samples,
// Call-IDs, hanging up, connecting and cancelling, the removal of legs with
// account availability and CO-lines, and the end of a call object with its
// call detail record and the counters.
#include <gtest/gtest.h>

#include <string>

#include "accounts/account_lookup.h"
#include "base/time_text.h"
#include "calls/call_figures.h"
#include "calls/call_objects.h"
#include "calls/records/call_object_records.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_call_objects {

// gtest builds this fixture anew for each TEST_F. Members are constructed in the order they are
// declared and destroyed in reverse, so the domain row is made after the store exists; swapping
// the two lines would run make_domain before call_store's constructor.
struct CallObjects : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
};

TEST_F(CallObjects, CallStateStampsTimesOnce) {
    int32_t call = new_row(cobjs, false);
    set_cell(cobjs, call, "domain", str_from_int(domain), false, false);
    set_call_state(call, str("idle"));
    std::string t0 = cell(cobjs, call, "t0");
    EXPECT_FALSE(t0.empty());
    EXPECT_EQ(cell(cobjs, call, "ss"), t0);
    EXPECT_EQ(cell(cobjs, call, "t1"), "");
    set_call_state(call, str("alerting"));
    set_call_state(call, str("connected"));
    std::string t1 = cell(cobjs, call, "t1");
    EXPECT_FALSE(t1.empty());
    // A marker no present clock reading would give. Comparing with the earlier stamp could miss a
    // second stamping within the same clock tick; if the repeated "connected" stamped the cell
    // again, the marker would be gone.
    set_cell(cobjs, call, "t1", str("5.5"), false, false);
    set_call_state(call, str("connected"));
    EXPECT_EQ(cell(cobjs, call, "t1"), "5.5");
    EXPECT_EQ(cell(cobjs, call, "t0"), t0);
    EXPECT_EQ(cell(cobjs, call, "state"), "connected");

    // The same state again: no line, but an empty segment start is filled.
    restart_log_capture();
    set_log_level(LOG_APP, str("9"));
    set_cell(cobjs, call, "ss", str(), false, false);
    set_call_state(call, str("connected"));
    EXPECT_FALSE(log_has("Call state for call object"));
    EXPECT_FALSE(cell(cobjs, call, "ss").empty());
    // A real change of state does log at this level, which shows that the line missing above was
    // left out for the repeated state and not because of the log level.
    set_call_state(call, str("idle"));
    EXPECT_TRUE(log_has("Call state for call object " + std::to_string(call) + ": idle"));
}

TEST_F(CallObjects, NewLegColumnsAndStatistics) {
    int32_t call = make_call(domain, "abc@host", "", "12");
    int32_t leg = get_primary_leg(call);
    EXPECT_EQ(cell(legs, leg, "id"), "12");
    EXPECT_EQ(cell(legs, leg, "cid"), "abc@host");
    EXPECT_EQ(cell(legs, leg, "ref"), std::to_string(call));
    EXPECT_EQ(cell(legs, leg, "inbound"), "true");
    EXPECT_EQ(cell(legs, leg, "sec"), "");
    EXPECT_NE(time_ms_parse(get(legs, leg, "start")), 0u);
    // The sample taken under key 0 for the first leg reads "0 0 0". With this cell set, the second
    // leg's sample finds the first leg on that trunk and reads "0 1 1".
    set_cell(legs, leg, "trunk", str("0"), false, false);

    int32_t secure = new_leg(false, str(), str("out@host"), str("a"), str("b"), call, 0, true);
    EXPECT_EQ(cell(legs, secure, "sec"), "true");
    EXPECT_EQ(cell(legs, secure, "inbound"), "false");
    // Whole system: call objects and legs, the new leg counted; the trunk
    // key counts legs already on that trunk, the new one not yet.
    EXPECT_EQ(stats_samples(), std::vector<std::string>({" 1 1", "0 0 0", " 1 2", "0 1 1"}));
}

TEST_F(CallObjects, HangingUpLegsAndCalls) {
    int32_t call = make_call(domain, "c1@host", "", "10");
    int32_t primary = get_primary_leg(call);
    int32_t b = add_leg(call, "11");
    int32_t c = add_leg(call, "12");
    posted_messages::bodies().clear();
    hangup_leg(call, b, 1487, str("Request Terminated"));
    hangup_leg(call, b, 486, str("Busy Here"));  // already terminated: nothing posted
    EXPECT_EQ(posted_lines(),
              std::vector<std::string>({"SetDialogState 11 1487 Request Terminated"}));
    EXPECT_EQ(cell(legs, b, "state"), "terminated");
    // "terminated" is final: a late "connected" leaves the state as it is. Otherwise the leg would
    // count as live again, and hanging up the call below would post a second final state for port
    // 11.
    set_leg_state(b, str("connected"));
    EXPECT_EQ(cell(legs, b, "state"), "terminated");

    posted_messages::bodies().clear();
    hangup_call(call, 486, str("Busy Here"));
    EXPECT_EQ(posted_lines(), std::vector<std::string>({"SetDialogState 10 486 Busy Here",
                                                        "SetDialogState 12 486 Busy Here"}));
    // Hanging up marks the legs but leaves their rows in place, and this call object stays while
    // it has legs. It is remove_leg, taking the last one, that ends a call object.
    EXPECT_TRUE(call_object_exists(call));
    EXPECT_EQ(cell(legs, primary, "state"), "terminated");
    EXPECT_EQ(cell(legs, c, "state"), "terminated");

    // A call object without legs ends at once, with its record.
    int32_t empty = new_row(cobjs, false);
    set_cell(cobjs, empty, "id", str("lonely@host"), false, false);
    set_cell(cobjs, empty, "t0", time_ms_format(time_ms_now()), false, false);
    hangup_call(empty, 486, str("Busy Here"));
    EXPECT_FALSE(call_object_exists(empty));
    EXPECT_NE(find_row(cdr, str("i"), str("lonely@host")), 0);
}

TEST_F(CallObjects, DisconnectAndFindOtherLegs) {
    int32_t call = make_call(domain, "c2@host", "", "20");
    int32_t b = add_leg(call, "21");
    int32_t c = add_leg(call, "22");
    int32_t d = add_leg(call, "23");
    // With 0 the search passes over the primary leg and gives the first other one, b. With a leg
    // given, that leg is passed over instead, so for b the primary leg is the first match.
    EXPECT_EQ(find_other_leg(call, 0), b);
    EXPECT_EQ(find_other_leg(call, b), get_primary_leg(call));
    posted_messages::bodies().clear();
    disconnect_other_legs(call, c, 486, str("Busy Here"));
    EXPECT_EQ(posted_lines(), std::vector<std::string>({"SetDialogState 21 486 Busy Here",
                                                        "SetDialogState 23 486 Busy Here"}));
    // b is terminated by now and no longer a candidate, so the same question that gave b before
    // gives c, the leg that was spared.
    EXPECT_EQ(find_other_leg(call, 0), c);
    EXPECT_EQ(find_other_leg(call, c), get_primary_leg(call));
    (void)d;
}

TEST_F(CallObjects, CancellingTheOtherLegsWhenOneAnswers) {
    int caller = make_account(domain, "201", "extensions");
    // make_account returns a row of users, and the id column of that row holds the row in the
    // table of the account's type. A direct write to extensions needs that second number, while
    // get_account_setting below takes the first.
    set_cell(extensions, str_to_int(get(users, caller, "id")), "call_return", str("555"), true,
             false);
    int32_t call = make_call(domain, "c3@host", "attendant", "30");
    int32_t primary = get_primary_leg(call);
    set_cell(legs, primary, "ext", str_from_int(caller), false, false);
    add_leg(call, "31");
    int32_t answering = add_leg(call, "32");
    add_leg(call, "33");
    posted_messages::bodies().clear();
    // The order of the posts is compared in full: the timeout on port 30 is cleared, the losing
    // legs 31 and 33 are ended, SetMohFile goes to both remaining ports, both get 200, and
    // ConnectCalls comes last, when the two sides are answered.
    cancel_other_legs(call, primary, str("30"), answering, str("32"));
    EXPECT_EQ(posted_lines(),
              std::vector<std::string>({"ClearDialogTimeout 30",
                                        "SetDialogState 31 1487 Request Terminated",
                                        "SetDialogState 33 1487 Request Terminated",
                                        "SetMohFile 32 -512", "SetMohFile 30 -512",
                                        "SetDialogState 32 200 Ok", "SetDialogState 30 200 Ok",
                                        "ConnectCalls 32 30"}));
    EXPECT_EQ(text_of(get_account_setting(caller, str("call_return"))), "");
    EXPECT_EQ(cell(legs, answering, "state"), "connected");
    EXPECT_FALSE(cell(legs, answering, "connect").empty());
}

TEST_F(CallObjects, RemovingLegsSetsAvailabilityAndFreesCoLines) {
    int account = make_account(domain, "201", "extensions");
    struct {
        const char* to;
        bool inbound, answered;
        const char* avail;  // "set", "" (cleared) or "kept"
    } cases[] = {
        {"<sip:202@example.com>", true, true, "set"},
        {"<sip:*72@example.com>", true, true, ""},
        {"<sip:*72@example.com>", false, true, "set"},
        {"<sip:202@example.com>", true, false, "kept"},
    };
    // The outcome depends on the leg. Without a connect stamp the setting is kept. With one, an
    // inbound leg to *72 clears it and the other answered legs set it to a time; an outbound leg
    // to *72 is among those, so the number alone does not decide.
    for (auto& c : cases) {
        set_cell(extensions, str_to_int(get(users, account, "id")), "avail", str("kept"), true,
                 false);
        int32_t call = make_call(domain, "r@host", "", "40");
        int32_t leg = new_leg(c.inbound, str("41"), str("r2@host"), str("a"), str(c.to), call, 0,
                              false);
        set_cell(legs, leg, "ext", str_from_int(account), false, false);
        if (c.answered) set_cell(legs, leg, "connect", str("1.0"), false, false);
        remove_leg(call, leg, str(), str("report"));
        EXPECT_FALSE(leg_exists(leg));
        std::string avail = text_of(get_account_setting(account, str("avail")));
        if (std::string(c.avail) == "set")
            EXPECT_NE(time_ns_from_hex(str(avail.c_str())), 0) << c.to << avail;
        else
            EXPECT_EQ(avail, c.avail) << c.to;
        // The extension's leg record: only for a leg that connected.
        int32_t record = last_where(cdre, str("u"), str_from_int(account));
        // In the unanswered last round nothing new is written, so this is still the record of the
        // third round, and the checks below hold for it too.
        ASSERT_NE(record, 0);
        EXPECT_EQ(cell(cdre, record, "c"), "1.0");
        EXPECT_FALSE(cell(cdre, record, "e").empty());
        EXPECT_EQ(cell(cdre, record, "i"), "r@host") << c.to;
        int records = count(cdre, str("u"), str_from_int(account));
        // Records add up over the rounds: the index gives how many came before, plus one if this
        // leg was answered. That makes 1, 2 and 3 for the answered rounds, and 3 + 0 = 3 for the
        // last.
        EXPECT_EQ(records, int(&c - cases) + (c.answered ? 1 : 0)) << c.to;
        remove_leg(call, get_primary_leg(call), str(), str());
    }

    // A CO-line held by a trunk leg is freed; a loop-back leg frees none.
    int32_t call = make_call(domain, "co@host", "", "50");
    int32_t trunk_leg = add_leg(call, "51");
    set_cell(legs, trunk_leg, "trunk", str("3"), false, false);
    int32_t loop_leg = add_leg(call, "52");
    set_cell(legs, loop_leg, "trunk", str("lo"), false, false);
    int32_t line = new_row(colines, false);
    set_cell(colines, line, "leg", str_from_int(trunk_leg), false, false);
    int32_t other_line = new_row(colines, false);
    // This line does point at the loop-back leg, so the check that it stays held tests the "lo"
    // rule itself and not a missing match.
    set_cell(colines, other_line, "leg", str_from_int(loop_leg), false, false);
    remove_leg(call, loop_leg, str(), str());
    EXPECT_EQ(cell(colines, other_line, "leg"), std::to_string(loop_leg));
    remove_leg(call, trunk_leg, str(), str("vq report"));
    EXPECT_EQ(cell(colines, line, "leg"), "");
}

TEST_F(CallObjects, EndOfACallObjectWritesOneRecordAndCounts) {
    struct {
        const char* state;
        int64_t answered_ms_before;  // 0: never answered
        uint64_t talk, answered, unanswered;
    } cases[] = {
        {"connected", 2400, 2, 1, 0},
        {"connected", 2500, 3, 1, 0},
        {"connected", 0, 0, 1, 0},
        {"alerting", 0, 0, 0, 1},
        {"idle", 0, 0, 0, 1},
    };
    int n = 0;
    // Talk time is rounded to the nearest second: 2400 ms gives 2 and 2500 ms gives 3. The few
    // milliseconds the test itself takes are added to it, and 2400 leaves almost 100 of them
    // before the result would turn to 3.
    for (auto& c : cases) {
        uint64_t talk = call_talk_seconds(), answered = calls_connected(),
                 unanswered = calls_unconnected();
        std::string key = "end" + std::to_string(n++) + "@host";
        int32_t call = make_call(domain, key.c_str(), "", "60");
        // The state is written straight into the cell because set_call_state would stamp t1 along
        // with "connected". The third case needs that state without t1: it counts as answered with
        // 0 seconds of talk, since the counting goes by the state.
        set_cell(cobjs, call, "state", str(c.state), false, false);
        if (c.answered_ms_before)
            set_cell(cobjs, call, "t1",
                     time_ms_format(time_ms_now() - time_ms(c.answered_ms_before)), false, false);
        remove_leg(call, get_primary_leg(call), str(), str());
        EXPECT_FALSE(call_object_exists(call));
        int32_t record = find_row(cdr, str("i"), str(key.c_str()));
        ASSERT_NE(record, 0) << key;
        EXPECT_EQ(cell(cdr, record, "d"), std::to_string(domain));
        EXPECT_EQ(cell(cdr, record, "f"), "\"Alice\" <sip:201@example.com>");
        EXPECT_EQ(cell(cdr, record, "t"), "<sip:202@example.com>");
        EXPECT_FALSE(cell(cdr, record, "t0").empty());
        EXPECT_FALSE(cell(cdr, record, "t2").empty());
        EXPECT_EQ(call_talk_seconds() - talk, c.talk) << key;
        EXPECT_EQ(calls_connected() - answered, c.answered) << key;
        EXPECT_EQ(calls_unconnected() - unanswered, c.unanswered) << key;
    }
}

TEST_F(CallObjects, NoSecondRecordUnderAnExistingKey) {
    int32_t first = make_call(domain, "same@host", "", "70");
    remove_leg(first, get_primary_leg(first), str(), str());
    int32_t second = make_call(domain, "same@host", "", "71");
    // The different To tells the two calls apart in the record: the one that stays under the key
    // still shows the first call's callee, 202.
    set_cell(cobjs, second, "to", str("<sip:other@example.com>"), false, false);
    set_log_level(LOG_GENERAL, str("1"));
    restart_log_capture();
    remove_leg(second, get_primary_leg(second), str(), str());
    EXPECT_FALSE(call_object_exists(second));
    EXPECT_EQ(count(cdr, str("i"), str("same@host")), 1);
    EXPECT_EQ(cell(cdr, find_row(cdr, str("i"), str("same@host")), "t"), "<sip:202@example.com>");
    EXPECT_TRUE(log_has("Call-ID same@host already used before"));

    // The joined key of a transfer wins over the Call-ID; no key, no record.
    int32_t joined = make_call(domain, "own@host", "", "72");
    set_cell(cobjs, joined, "cdrid", str("joined@host"), false, false);
    remove_leg(joined, get_primary_leg(joined), str(), str());
    EXPECT_NE(find_row(cdr, str("i"), str("joined@host")), 0);
    EXPECT_EQ(find_row(cdr, str("i"), str("own@host")), 0);
    int before = table_size(cdr);
    int32_t keyless = make_call(domain, "", "", "73");
    remove_leg(keyless, get_primary_leg(keyless), str(), str());
    EXPECT_EQ(table_size(cdr), before);
}

TEST_F(CallObjects, OldRecordsArePurgedTenAtATime) {
    set_setting("max_cdr_num", "5");
    set_setting("cdr_keep", "7d");
    for (int i = 0; i < 20; i++) {
        int32_t row = new_row(cdr, false);
        set_cell(cdr, row, "t0", time_ms_format(time_ms_now()), true, false);
    }
    // One pass removes ten records at most and stops at the limit: 20 become 10, then the second
    // pass has to remove just 5 to reach max_cdr_num.
    prune_cdrs(time_ms_now());
    EXPECT_EQ(table_size(cdr), 10);
    prune_cdrs(time_ms_now());
    EXPECT_EQ(table_size(cdr), 5);
    // With the limit raised to 100 the count no longer asks for a removal, so the record that goes
    // next goes for its age: its start lies far outside the seven days of cdr_keep.
    set_setting("max_cdr_num", "100");
    int32_t oldest = first(cdr);
    set_cell(cdr, oldest, "t0", str("1000.0"), true, false);
    prune_cdrs(time_ms_now());
    EXPECT_EQ(table_size(cdr), 4);
    EXPECT_FALSE(row_exists(cdr, oldest));
}

TEST_F(CallObjects, LookUps) {
    set_setting("max_call_duration", "7200");
    int other = make_domain("other.com");
    set_cell(domains, other, "max_call_duration", str("60"), true, false);
    // The domain's own figure wins when one is set, as 60 does for the second domain. An empty
    // text, "0" and a domain without a row (999) fall back to the system setting of 7200.
    struct {
        int domain;
        const char* column;
        int seconds;
    } durations[] = {{domain, "", 7200}, {domain, "0", 7200}, {other, "60", 60}, {999, "", 7200}};
    for (auto& d : durations) {
        if (row_exists(domains, d.domain) && d.domain != other)
            set_cell(domains, d.domain, "max_call_duration", str(d.column), true, false);
        EXPECT_EQ(get_max_call_duration(d.domain), d.seconds) << d.domain << d.column;
    }

    for (const char* s : {"connected", "holding", "onhold"})
        EXPECT_TRUE(is_active_leg_state(str(s))) << s;
    for (const char* s : {"", "alerting", "ringback", "terminated"})
        EXPECT_FALSE(is_active_leg_state(str(s))) << s;

    int32_t a = make_call(domain, "shared@host", "", "80");
    int32_t b = make_call(other, "shared@host", "", "81");
    set_cell(cobjs, b, "priority", str("911"), false, false);
    EXPECT_EQ(find_leg_by_sip_call_id(other, str("shared@host")), get_primary_leg(b));
    EXPECT_EQ(find_leg_by_sip_call_id(domain, str("shared@host")), get_primary_leg(a));
    EXPECT_EQ(find_leg_by_sip_call_id(domain, str("none@host")), 0);
    EXPECT_TRUE(is_emergency_call(b));
    EXPECT_FALSE(is_emergency_call(a));
    EXPECT_EQ(get_call_domain(b), other);
    EXPECT_EQ(get_call_domain(0), 0);
}

}  // namespace calls_call_objects
}  // namespace
