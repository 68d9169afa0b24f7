// Agent groups' decisions: which agent may be offered a call (the checks in
// their order), the priority between groups, the queue order with the
// "same" policy, the three selection algorithms, the usage order and the
// queue settings read with their defaults.
#include "services/acd_selection.h"

#include "support/hex.h"
#include "tests/services/acd_fixture.h"

namespace {
namespace services_acd_selection {

// Adds nothing to AcdFixture. It gives these tests a suite name of their own, while the helpers
// they call, such as agent, group, queued and set, are inherited.
struct AcdSelection : AcdFixture {};

// Each row switches on one or more obstacles and names the log line of the check that must answer
// first. The "dnd first" row is also unregistered, without cell phone and busy, yet only the DND
// line may decide, so moving a check up or down shows up here.
TEST_F(AcdSelection, AvailabilityChecksRunInOrder) {
    const time_ns now = time_ns_from_seconds(1000);
    struct {
        const char* what;
        bool dnd, registered, cell_off, busy_elsewhere, in_this_call, multicall, cw_off;
        // Measured against a wrap-up of 5 seconds. A call that ended 3000 ms ago still blocks the
        // agent; 4500 ms rounds to 5 seconds and no longer does.
        int ended_ms_ago;  // -1: no call ended yet
        const char* line;  // empty: available
    } cases[] = {
        {"dnd first", true, false, true, true, false, false, false, -1, "Extension %s is on DND"},
        {"no phone, no cell", false, false, true, true, false, false, false, -1,
         "Agent %s has no registrations and no cell phone inclusion"},
        {"no phone, cell allowed", false, false, false, false, false, false, false, -1, ""},
        {"busy", false, true, false, true, false, false, false, -1, "Extension %s has another call"},
        {"busy, multicall", false, true, false, true, false, true, false, -1, ""},
        {"busy, multicall, no call waiting", false, true, false, true, false, true, true, -1,
         "Extension %s has call waiting disabled"},
        {"ringing for the call, multicall", false, true, false, false, true, true, false, -1,
         "Extension %s is already in the call"},
        {"ringing for the call", false, true, false, false, true, false, false, -1,
         "Extension %s has another call"},
        {"wrap-up", false, true, false, false, false, false, false, 3000,
         "Extension %s is in wrap-up time"},
        {"wrap-up over (rounded)", false, true, false, false, false, false, false, 4500, ""},
    };
    int n = 0;
    for (auto& c : cases) {
        // Rows get the names 300, 301 and so on, each with its own agent and group, so DND, busy
        // calls or settings of one row cannot leak into the next.
        std::string name = std::to_string(300 + n++);
        int a = agent(name.c_str(), c.registered);
        int g = group(("g" + name).c_str(), name.c_str());
        set(g, "multicall", c.multicall ? "true" : "");
        int32_t call = queued(g, "waiting", 1000);
        if (c.dnd) ext(a, "dnd", str("true"));
        if (c.cell_off) ext(a, "cell_acd", str("false"));
        if (c.cw_off) ext(a, "cw", str("false"));
        if (c.busy_elsewhere) busy(a);
        // Here the agent's call is the queued call itself. Without multicall that still counts as
        // another call; with multicall the agent is refused as already in it.
        if (c.in_this_call) busy(a, call);
        if (c.ended_ms_ago >= 0)
            ext(a, "avail", time_ns_to_hex(now - time_ns_from_ms(c.ended_ms_ago)));
        // Drops the lines of earlier rows. Several rows expect the same text apart from the name,
        // and the capture should hold only what this row's two calls write.
        restart_log_capture();
        bool expected = !*c.line;
        // The 5 is the wrap-up time in seconds. It equals the default for a group without
        // recover_time, so the group-wide call below judges the agent by the same limit.
        EXPECT_EQ(is_agent_available(call, row_of(g), str(name.c_str()), a, 5, false, now),
                  expected)
            << c.what;
        EXPECT_EQ(get_available_agents(call, g, domain, false, now),
                  expected ? ids({a}) : ids({}))
            << c.what;
        if (!expected) {
            std::string line = c.line;
            // Every non-empty line in the table must contain %s: without it find returns npos and
            // replace throws.
            line.replace(line.find("%s"), 2, name);
            EXPECT_TRUE(log_has(line)) << c.what;
        }
    }
}

// One agent serves both groups, and the lower number means the higher priority. The low group's
// caller has the smaller entry time, 900 against 1000, which does not help it: priority between
// groups is decided before queue order.
TEST_F(AcdSelection, HigherPriorityGroupWithWaitingCallersKeepsItsAgents) {
    int a = agent("201");
    int high = group("high", "201"), low = group("low", "201");
    set(high, "prio", "1");
    set(low, "prio", "2");
    queued(high, "waiting", 1000);
    int32_t call = queued(low, "waiting", 900);
    EXPECT_EQ(get_available_agents(call, low, domain, false), ids({}));
    EXPECT_TRUE(log_has("Free agent 201 is not selected because a higher priority ACD has calls "
                        "waiting for it"));
    // The higher group's calls do not wait for the lower one.
    EXPECT_EQ(get_available_agents(call, high, domain, false), ids({a}));
    // The agent is held back only if both priorities are set and the other group's number is
    // smaller. 0 against 2 and 1 against empty each have one side without priority, since empty
    // reads as 0; with 3 against 2 the asking group itself ranks first.
    struct {
        const char* high_prio;
        const char* low_prio;
    } ignored[] = {{"0", "2"}, {"1", ""}, {"3", "2"}};
    for (auto& c : ignored) {
        set(high, "prio", c.high_prio);
        set(low, "prio", c.low_prio);
        EXPECT_EQ(get_available_agents(call, low, domain, false), ids({a}))
            << c.high_prio << " " << c.low_prio;
    }
    // A call being rung is no longer waiting.
    set(high, "prio", "1");
    set(low, "prio", "2");
    // The priorities must be back at 1 and 2 before this step, because the last table row left 3
    // and 2, which frees the agent anyway. Now only the change to ringing can explain the result.
    for (int32_t c : select_rows(cobjs, str("iu"), str_from_int(high)))
        set_cell(cobjs, c, "is", str("ringing"), true, false);
    EXPECT_EQ(get_available_agents(call, low, domain, false), ids({a}));
}

TEST_F(AcdSelection, EscalationAgentsAndStaleNames) {
    int a = agent("201"), e = agent("202");
    // The leading, double and trailing spaces must not produce empty names, and an unknown name is
    // logged and skipped while 201 is still found.
    int g = group("q", " 201  ghost ");
    set(g, "escagents", "202");
    int32_t call = queued(g, "waiting", 1000);
    EXPECT_EQ(get_available_agents(call, g, domain, false), ids({a}));
    EXPECT_TRUE(log_has("[ACD q] Account ghost is not an extension"));
    // The last argument adds the escalation agents to the regular ones; it does not replace them.
    EXPECT_EQ(get_available_agents(call, g, domain, true), ids({a, e}));
    // A name of another domain is no agent here.
    int other = make_domain("other.com");
    // 203 exists only in other.com, so the bare name finds nothing in this domain and the full
    // address is refused with its own log line.
    make_account(other, "203", "extensions");
    set(g, "agents", "203 203@other.com");
    EXPECT_EQ(get_available_agents(call, g, domain, false), ids({}));
    EXPECT_TRUE(log_has("Agent 203@other.com is not an account of domain example.com, skipped"));
}

TEST_F(AcdSelection, QueueOrder) {
    int a = agent("201");
    int g = group("q", "201");
    int32_t first = queued(g, "waiting", 5000);
    int32_t later = queued(g, "waiting", 9000);
    int32_t tied = queued(g, "waiting", 5000);
    // Equal entry times: the higher row id is served first.
    EXPECT_EQ(find_next_waiting_call(g, 0), tied);
    // The second argument is a call to pass over. Without tied, the other caller with entry time
    // 5000 is next, still ahead of 9000.
    EXPECT_EQ(find_next_waiting_call(g, tied), first);
    // The policy "same" prefers a caller whose last agent is free.
    set(g, "policy", "same");
    int32_t entry = new_row(adrbook, false);
    set_cell(adrbook, entry, "agent", str("201"), true, false);
    // Links the later caller to the row that names 201. With 201 free, this caller overtakes both
    // callers with the smaller entry time 5000.
    set_cell(cobjs, later, "i4", str_from_int(entry), true, false);
    EXPECT_EQ(find_next_waiting_call(g, 0), later);
    // Once 201 is busy the preference lapses and the normal order returns, so the policy never
    // makes a caller wait for one agent.
    busy(a);
    EXPECT_EQ(find_next_waiting_call(g, 0), tied);
    // Another call being offered stops the queue, unless it is the one
    // passed over.
    set_cell(cobjs, first, "is", str("next"), true, false);
    // 0 means that nobody is to be served now, either because a call is already being offered or,
    // as at the end of this test, because the queue is empty.
    EXPECT_EQ(find_next_waiting_call(g, 0), 0);
    EXPECT_EQ(find_next_waiting_call(g, first), tied);
    set_cell(cobjs, first, "is", str("ringing"), true, false);
    EXPECT_EQ(find_next_waiting_call(g, 0), 0);
    int empty = group("empty");
    EXPECT_EQ(find_next_waiting_call(empty, 0), 0);
}

TEST_F(AcdSelection, SelectionAlgorithms) {
    int g = group("q");
    int32_t call = queued(g, "waiting", 1000);
    acd_handler h(call, 0);
    set(g, "algorithm", "idle");
    set(g, "usage", "7 5");
    struct {
        const char* speed;
        // The usage text lists the least recently used agent first, and agents missing from it
        // rank before those in it. From 5, 7, 9 and 12, a limit of 2 takes 9 and 12, and a limit
        // of 3 adds 7, used longer ago than 5. Results keep the candidates' order. "2/10" counts
        // as 2; empty, 0 and text count as 1.
        std::vector<int> expected;
    } idle[] = {{"2", {9, 12}}, {"3", {7, 9, 12}}, {"2/10", {9, 12}}, {"", {12}}, {"0", {12}},
                {"x", {12}}};
    for (auto& c : idle) {
        set(g, "speed_limit", c.speed);
        EXPECT_EQ(select_agents(h, row_of(g), ids({5, 7, 9, 12})), c.expected) << c.speed;
    }
    EXPECT_TRUE(log_has("ACD q: speed_limit \"x\" is not a number, using 1"));

    int a300 = agent("300"), a301 = agent("301"), a302 = agent("302"), a303 = agent("303");
    set(g, "algorithm", "list");
    set(g, "all_agents", "nobody 300 301 302");
    set(g, "speed_limit", "1");
    // The unknown name at the head of the list takes up no place: with a limit of 1, agent 300 is
    // still chosen.
    EXPECT_EQ(select_agents(h, row_of(g), ids({a300, a302})), ids({a300}));
    EXPECT_TRUE(log_has("User nobody not found"));
    set(g, "speed_limit", "5");
    // 303 is free and the limit of 5 leaves room, but it is left out because neither all_agents
    // nor escagents names it yet.
    EXPECT_EQ(select_agents(h, row_of(g), ids({a300, a302, a303})), ids({a300, a302}));
    set(g, "escagents", "303");
    EXPECT_EQ(select_agents(h, row_of(g), ids({a301, a303})), ids({a301, a303}));

    // Random: keys drawn again when taken; the smallest keys win.
    static std::vector<int> keys;
    // Agent 10 draws 5; 20 draws 5, which is taken, then 3; 30 draws 9 and 40 draws 1. The two
    // smallest keys, 1 and 3, select 40 and 20, returned in candidate order.
    keys = {5, 5, 3, 9, 1};
    set(g, "algorithm", "");
    set(g, "speed_limit", "2");
    acd_random_source draw = [] {
        int k = keys.front();
        keys.erase(keys.begin());
        return k;
    };
    EXPECT_EQ(select_agents(h, row_of(g), ids({10, 20, 30, 40}), draw), ids({20, 40}));
    // Four agents used up five keys, which proves that exactly one key was drawn again.
    EXPECT_TRUE(keys.empty());
}

TEST_F(AcdSelection, UsageOrderAndNames) {
    int a = agent("201"), b = agent("202");
    int g = group("q");
    int32_t call = queued(g, "waiting", 1000);
    acd_handler h(call, 0);
    set(g, "usage", std::to_string(a).append("  ").append(std::to_string(b)).c_str());
    // Recording a use moves the agent to the end of the list, and the double space between the
    // names shrinks to one.
    record_agent_usage(h, row_of(g), a);
    EXPECT_EQ(setting(g, "usage"), std::to_string(b) + " " + std::to_string(a));
    EXPECT_EQ(text_of(format_account_names(ids({b, a}))), "201, 202");
    EXPECT_EQ(text_of(format_account_names(ids({}))), "");
}

TEST_F(AcdSelection, SettingsWithTheirDefaults) {
    int g = group("q");
    struct {
        const char* gap;
        // gap_time holds the gap and then, optionally, the wait before the first announcement.
        // Without the second number the first wait is half the gap: 20 gives 10, and the default
        // 30 gives 15. Zero or text falls back separately for each number, so "x 7" keeps 7 and
        // uses a gap of 30.
        int first, next;
    } gaps[] = {{"", 15, 30}, {"20", 10, 20}, {"20 5", 5, 20}, {"0 0", 15, 30}, {"x 7", 7, 30}};
    for (auto& c : gaps) {
        set(g, "gap_time", c.gap);
        EXPECT_EQ(acd_first_announcement_seconds(row_of(g)), c.first) << c.gap;
        EXPECT_EQ(acd_announcement_gap_seconds(row_of(g)), c.next) << c.gap;
    }
    struct {
        const char *column, *value;
        // The reader under test, called with the group's row. Rows sharing a reader show that
        // empty, negative or non-numeric text yields that setting's default.
        int (*read)(int32_t);
        int expected;
    } values[] = {
        {"recover_time", "", acd_wrap_up_seconds, 5},  {"recover_time", "-2", acd_wrap_up_seconds, 5},
        {"recover_time", "9", acd_wrap_up_seconds, 9}, {"delay", "abc", acd_stage_delay, 5},
        {"delay", "3", acd_stage_delay, 3},            {"esctime", "", acd_escalation_seconds, 0},
        {"esctime", "30", acd_escalation_seconds, 30}, {"esctime", "soon", acd_escalation_seconds, 0},
        {"prio", "", acd_priority, 0},                 {"prio", "2", acd_priority, 2},
    };
    for (auto& c : values) {
        set(g, c.column, c.value);
        EXPECT_EQ(c.read(row_of(g)), c.expected) << c.column << " " << c.value;
    }
    EXPECT_TRUE(log_has("ACD q: esctime \"soon\" is not a number, using 0"));
}

TEST_F(AcdSelection, EntryTestsWalkAgentsAndEscalation) {
    int a = agent("201", false), e = agent("202");
    int g = group("q", "201 ghost");
    set(g, "escagents", "202");
    int32_t call = queued(g, "waiting", 1000);
    acd_handler h(call, 0);
    // The argument says whether escalation agents count too. 201 has no phone, so the regular
    // agents alone pass; 202 is registered and turns the answer to false. The unknown name ghost
    // is skipped and does not spoil the result.
    EXPECT_TRUE(h.all_agents_unregistered(false));
    EXPECT_FALSE(h.all_agents_unregistered(true));
    EXPECT_TRUE(log_has("[ACD q] Account ghost is not an extension"));
    // Being unregistered is not being on DND: 201 counts here only after its dnd is set.
    EXPECT_FALSE(h.all_agents_on_dnd(false));
    ext(a, "dnd", str("true"));
    EXPECT_TRUE(h.all_agents_on_dnd(false));
    EXPECT_FALSE(h.all_agents_on_dnd(true));
    ext(e, "dnd", str("true"));
    EXPECT_TRUE(h.all_agents_on_dnd(true));
}

}  // namespace services_acd_selection
}  // namespace
