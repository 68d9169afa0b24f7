// Agent groups' membership: login and logout with the jump, one-group,
// minimum-staff and insert-position rules, the lookups, the login records
// with their 25-hour pruning, the agent codes of the star-code catalogue,
// the midnight logout, and the queued call's record written back only
// where it changed.
#include "services/acd_agents.h"

#include "services/starcode_handler.h"
#include "support/hex.h"
#include "tests/services/acd_fixture.h"

namespace {
namespace services_acd_agents {

// The helpers read the tables directly, so the tests check what was stored and not what the
// functions under test report about it.
struct AcdAgents : AcdFixture {
    // The login records of the agent in the group: "a r", oldest first.
    static std::vector<std::string> records(int a, int g) {
        std::vector<std::string> out;
        for (int32_t r : select_rows(login, str("e"), str_from_int(a), str("g"), str_from_int(g)))
            out.push_back(text_of(get(login, r, "a")) + " " + text_of(get(login, r, "r")));
        return out;
    }
    // This returns the cell as text, so an agent who is in no group gives an empty string and not
    // 0.
    static std::string acdani(int a) { return text_of(get(users, a, "acdani")); }
};

// The steps share one group and carry its list of agents forward, so a step that is moved or left
// out changes what the later ones expect.
TEST_F(AcdAgents, LoginAndLogoutFollowTheGroupsRules) {
    int a = agent("201"), b = agent("202"), c = agent("203");
    // The extra blanks are there to be cleaned up: the first login rewrites the list with single
    // blanks between the names.
    int g = group("q", " 201   202 ");
    // Put first unless ipos is "false"; the list comes back single-blanked.
    EXPECT_TRUE(agent_login(c, g));
    EXPECT_EQ(setting(g, "agents"), "203 201 202");
    EXPECT_EQ(acdani(c), std::to_string(g));
    EXPECT_TRUE(log_has("Agent 203 is logged into q"));
    EXPECT_EQ(find_logged_in_acd(c), g);
    EXPECT_TRUE(agent_logout(c, g));
    EXPECT_EQ(acdani(c), "");
    set(g, "ipos", "false");
    EXPECT_TRUE(agent_login(c, g));
    EXPECT_EQ(setting(g, "agents"), "201 202 203");
    // Again: true, a record, but the list stays and nothing is announced.
    restart_log_capture();
    // Logging in twice succeeds without adding the name a second time, yet it still leaves a
    // record. That is why four records are expected below for two real logins, one logout and this
    // repeat.
    EXPECT_TRUE(agent_login(c, g));
    EXPECT_EQ(setting(g, "agents"), "201 202 203");
    EXPECT_FALSE(log_has("Agent 203 is logged into q"));
    EXPECT_EQ(records(c, g), (std::vector<std::string>{"true login", "false login", "true login",
                                                       "true login"}));

    // Minimum staff counts the names that remain.
    set(g, "minstaff", "2");
    // Three agents are in the list. The first logout leaves two, which meets the minimum of 2, and
    // the next would leave one and is refused.
    EXPECT_TRUE(agent_logout(c, g));
    EXPECT_FALSE(agent_logout(a, g));
    EXPECT_TRUE(log_has("Agent 201 attempted to to log out from q, but the minimum number of 2 "
                        "agents in the queue does not allow that"));
    set(g, "minstaff", "1");
    EXPECT_TRUE(agent_logout(a, g));
    EXPECT_EQ(setting(g, "agents"), "202");
    set(g, "minstaff", "x");
    // A minimum that is not a number sets no limit, so even the last agent may leave and the list
    // becomes empty.
    EXPECT_TRUE(agent_logout(b, g));
    EXPECT_EQ(setting(g, "agents"), "");
    EXPECT_TRUE(log_has("No agents will be in the ACD q"));
    // Logging out an agent who is not in the list returns false and has its own message, so it can
    // be told apart from a refusal by the rules.
    EXPECT_FALSE(agent_logout(b, g));
    EXPECT_TRUE(log_has("Agent 202 is not logged out of q (was not logged in)"));

    // Jump: empty refuses both ways, a pattern admits whom it matches.
    set(g, "jump", "");
    EXPECT_FALSE(agent_login(a, g));
    EXPECT_TRUE(log_has("Users are not allowed to jump in or out of q"));
    set(g, "jump", "3* 202");
    // The setting is a list of patterns separated by blanks. 201 matches neither 3* nor 202, while
    // 202 matches the second.
    EXPECT_FALSE(agent_login(a, g));
    EXPECT_TRUE(log_has("Agent 201 is not part of jump in-out setting of q"));
    EXPECT_TRUE(agent_login(b, g));
    set(g, "jump", "3*");
    // The patterns apply to leaving as well: 202 logged in under the wider setting and is now held
    // in the group by the narrower one.
    EXPECT_FALSE(agent_logout(b, g));
    EXPECT_TRUE(log_has("Agent 202 is not part of jump in-out setting of q, ignore logout"));
}

TEST_F(AcdAgents, StaleNamesStaffNothing) {
    int a = agent("201");
    // The name ghost has no account. If 201 left, the list would still hold a name but no real
    // agent, so the minimum of 1 would not be met.
    int g = group("q", "201 ghost");
    set(g, "minstaff", "1");
    EXPECT_FALSE(agent_logout(a, g));
    EXPECT_TRUE(log_has("Name ghost in the agents of q is no account"));
    set(g, "agents", "201 ghost 202");
    agent("202");
    // Now 202 has an account and counts towards the minimum, so 201 may go. The stale name is not
    // counted, but it is not removed from the list either.
    EXPECT_TRUE(agent_logout(a, g));
    EXPECT_EQ(setting(g, "agents"), "ghost 202");
}

TEST_F(AcdAgents, OneGroupOnlyAndAllGroups) {
    int a = agent("201");
    // The third group has an empty jump setting and admits nobody, so a login to all groups has to
    // pass over it and still succeed.
    int first = group("q1"), second = group("q2"), closed = group("q3", "", "");
    EXPECT_TRUE(agent_login_all(a));
    EXPECT_EQ(setting(first, "agents"), "201");
    EXPECT_EQ(setting(second, "agents"), "201");
    EXPECT_EQ(text_of(get_logged_in_acd_name(a)), "q1 q2");
    // An agent can be in several groups, but this cell holds one. It is the group joined last,
    // here the second.
    EXPECT_EQ(acdani(a), std::to_string(second));
    EXPECT_TRUE(agent_logout_all(a));
    // Nothing is left to leave, so the second call returns false.
    EXPECT_FALSE(agent_logout_all(a));
    EXPECT_EQ(find_logged_in_acd(a), 0);

    ext(a, "num_acds", str("1"));
    // One group joined is enough for true, although the limit of 1 keeps the agent out of the
    // second.
    EXPECT_TRUE(agent_login_all(a));
    EXPECT_EQ(setting(first, "agents"), "201");
    EXPECT_EQ(setting(second, "agents"), "");
    EXPECT_TRUE(log_has("Agent 201 is allowed to login to only 1 ACD & already logged into ACD q1"));
    // Being at the limit does not stop a repeated login to the group the agent is already in. It
    // stops only a further group.
    EXPECT_TRUE(agent_login(a, first));
    EXPECT_FALSE(agent_login(a, second));
    // A login to all groups returns true only if it joins a new one. The agent is already in the
    // first, and the limit closes the others.
    EXPECT_FALSE(agent_login_all(a));
    EXPECT_TRUE(log_has(
        "Agent 201 is allowed to login to only one ACD and already logged into ACD q1"));
    (void)closed;

    // A group of another domain takes no agent of this one.
    int other = make_domain("other.com");
    // The jump setting here admits everyone, so the refusal can come only from the domains being
    // different.
    int foreign = make_account(other, "q9", "acds");
    set(foreign, "jump", "*");
    EXPECT_FALSE(agent_login(a, foreign));
    EXPECT_TRUE(log_has("Agent 201 is not an account of the domain of ACD q9"));
    EXPECT_EQ(setting(foreign, "agents"), "");

    // A DND change is recorded in every group of the domain.
    record_agent_login_all(a, str("dnd"), false);
    // The agent is in the first group only, yet the record appears in all three, so it does not
    // depend on membership.
    for (int g : {first, second, closed}) EXPECT_EQ(records(a, g).back(), "false dnd");
}

TEST_F(AcdAgents, PruningKeepsTheWindowAndTheLastOlderRecordPerReason) {
    int a = agent("201");
    int g = group("q");
    // A fixed time keeps the ages exact and independent of the clock of the machine.
    const time_ms now = time_ms(2000000000) * 1000;
    const time_ms hour = 3600 * 1000;
    // The window is 25 hours. The logins 30 and 28 hours old both lie outside it, and only the
    // later one is kept, as the state at the start of the window. The dnd record is older still
    // but is the last one for its reason, so it stays.
    struct {
        int hours_ago;
        const char* reason;
        bool stays;
    } rows[] = {{40, "dnd", true}, {30, "login", false}, {28, "login", true}, {1, "login", true}};
    std::vector<int32_t> ids_made;
    for (auto& r : rows) {
        record_agent_login_at(a, g, str(r.reason), true, now - time_ms(r.hours_ago) * hour);
        ids_made.push_back(last_where(login, str("e"), str_from_int(a)));
    }
    record_agent_login_at(a, g, str("login"), false, now);
    for (size_t i = 0; i < ids_made.size(); i++)
        EXPECT_EQ(row_exists(login, ids_made[i]), rows[i].stays) << rows[i].hours_ago;
    // Three of the four older records survive, and the new one makes four again.
    EXPECT_EQ(records(a, g).size(), 4u);
    int32_t newest = last_where(login, str("e"), str_from_int(a));
    EXPECT_EQ(time_ms_parse(get(login, newest, "t")), now);
}

TEST_F(AcdAgents, AgentCodes) {
    int a = agent("201");
    int first = group("q1"), second = group("q2");
    // Login and logout share one code here, so the same number switches between them according to
    // whether the agent is logged in.
    set_cell(domains, domain, "code_agent_login", str("*64"), false, false);
    set_cell(domains, domain, "code_agent_logout", str("*64"), false, false);
    int32_t call = make_call(domain, "sc", "starcode", "10");
    set_cell(cobjs, call, "iu", str_from_int(a), true, false);
    // Each dial gets a fresh handler on the same call, so nothing is carried from one code to the
    // next except what is in the tables.
    auto dial = [&](const char* code) {
        starcode_handler h(call);
        return text_of(execute_star_code(h, str(code), false));
    };
    // The rows run in order, and each starts from the lists the row before it left. The bare code
    // acts on all groups, a name after it picks one, and a name that matches no group is
    // unavailable and changes nothing.
    struct {
        const char* code;
        const char* result;
        const char* first_list;
        const char* second_list;
    } steps[] = {
        {"*64", "agent_login", "201", "201"}, {"*64", "agent_logout", "", ""},
        {"*64q2", "agent_login", "", "201"},  {"*64q2", "agent_logout", "", ""},
        {"*64nogroup", "unavail", "", ""},
    };
    for (auto& s : steps) {
        EXPECT_EQ(dial(s.code), s.result) << s.code;
        EXPECT_EQ(setting(first, "agents"), s.first_list) << s.code;
        EXPECT_EQ(setting(second, "agents"), s.second_list) << s.code;
    }
    EXPECT_TRUE(log_has("Agent 201@example.com logged in"));
    EXPECT_TRUE(log_has("Agent 201@example.com trying to log in to q2@example.com"));
    // Separate codes; a refusal answers "unavail".
    set_cell(domains, domain, "code_agent_logout", str("*65"), false, false);
    set(second, "jump", "");
    EXPECT_EQ(dial("*64q2"), "unavail");
    EXPECT_TRUE(log_has("Agent 201@example.com could not log into q2@example.com"));
    // The agent is in no group at this point, so the logout code has nothing to do and also
    // answers unavail.
    EXPECT_EQ(dial("*65"), "unavail");
    // The second group still refuses, but the first admits the agent, and one group is enough for
    // the login to succeed.
    EXPECT_EQ(dial("*64"), "agent_login");
    EXPECT_EQ(dial("*65"), "agent_logout");
}

TEST_F(AcdAgents, MidnightLogoutEndsEveryTimeline) {
    int a = agent("201"), b = agent("202");
    int g = group("q", "201 202 ghost");
    set(g, "minstaff", "1");
    set_cell(users, a, "acdani", str_from_int(g), true, false);
    // The minimum of 1 does not hold anyone back here, unlike in an ordinary logout. The stale
    // name is cleared out with the rest of the list.
    logout_group_at_midnight(g);
    EXPECT_EQ(setting(g, "agents"), "");
    EXPECT_EQ(records(a, g), std::vector<std::string>{"false login"});
    // Neither agent has an earlier login record. Being named in the list is enough to get the
    // closing one.
    EXPECT_EQ(records(b, g), std::vector<std::string>{"false login"});
    EXPECT_EQ(acdani(a), "");
    EXPECT_TRUE(log_has("All agents have been logged out from ACD q"));
}

TEST_F(AcdAgents, CallRecordWritesBackOnlyWhatChanged) {
    int g = group("q");
    int32_t call = queued(g, "waiting", 12005);
    // The leading zeros serve as a marker: reading gives 7, and writing that back would leave 7 in
    // the cell instead of 007.
    set_cell(cobjs, call, "i4", str("007"), true, false);
    {
        // The inner block matters, because the handler writes its changes back when it is
        // destroyed, and the cells are read right after that.
        acd_handler h(call, 0);
        EXPECT_EQ(h.group, g);
        EXPECT_EQ(h.entry_time, time_ms(12005));
        EXPECT_EQ(h.adrbook_entry, 7);
        EXPECT_EQ(text_of(h.format_log(str("x"))), "Call " + std::to_string(call) + ": [ACD q] x");
    }
    EXPECT_EQ(text_of(get(cobjs, call, "i4")), "007");
    EXPECT_EQ(text_of(get(cobjs, call, "i6")), "");
    {
        acd_handler h(call, 0);
        h.adrbook_entry = 8;
        h.agent_hears_announcement = true;
        posted_messages::bodies().clear();
        // The call is already waiting, so setting the same state again must post no message.
        h.set_state(str("waiting"));
        EXPECT_TRUE(posted_messages::bodies().empty());
        h.set_state(str("connected"));
        // The state is written at once, while the handler is still alive. The other changed fields
        // follow when it goes.
        EXPECT_EQ(text_of(get(cobjs, call, "is")), "connected");
    }
    EXPECT_EQ(text_of(get(cobjs, call, "i4")), "8");
    EXPECT_EQ(text_of(get(cobjs, call, "i6")), "true");
    EXPECT_EQ(text_of(get(cobjs, call, "i7")), "12.5");
    // A vanished call object is not written again.
    {
        // The changed agent gives the handler something to write back, so the missing row really
        // is what stops it. A write without that check could bring the deleted call back.
        acd_handler h(call, 0);
        h.agent = str("5");
        delete_row(cobjs, call);
    }
    EXPECT_FALSE(row_exists(cobjs, call));
}

}  // namespace services_acd_agents
}  // namespace
