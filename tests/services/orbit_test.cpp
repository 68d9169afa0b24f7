// Park orbits: choosing the orbit, the parked call's music and reminder,
// the reminder's retries, retrieval by name, by the account's orbits and
// from the domain, and the keys of the parked caller.
#include "services/orbit_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "base/time_text.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_orbit {

struct Orbit : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int parker = make_account(domain, "100", "extensions");
    int orbit1 = make_account(domain, "701", "orbits");
    int orbit2 = make_account(domain, "702", "orbits");

    Orbit() { set_log_level(LOG_APP, str("9")); }
    // A call of the parker (leg on port `port`, the other party on the next
    // port), on hold.
    int32_t held_call(const char* id, const char* port, const char* other_port) {
        int32_t call = make_call(domain, id, "attendant", port);
        int32_t mine = str_to_int(get(cobjs, call, "leg"));
        set_cell(legs, mine, "ext", str_from_int(parker), true, false);
        add_leg(call, other_port);
        set_cell(cobjs, call, "hs", str("1700000000.5"), true, false);
        return call;
    }
    void orbit_set(int orbit, const char* column, const char* value) {
        set_cell(orbits, str_to_int(get(users, orbit, "id")), column, str(value), true, false);
    }
    // Parks and lets the parker's leg go, as its hang-up would.
    int park(const char* name) {
        int32_t held = find_held_leg(parker, 0);
        int orbit = park_on_orbit(parker, 0, str(name));
        if (orbit) remove_leg(str_to_int(get(legs, held, "ref")), held, str(), str());
        return orbit;
    }
    static std::vector<std::string> timers() {
        std::vector<std::string> out;
        for (const std::string& line : posted_lines())
            if (line.rfind("SetDialogTimeout", 0) == 0) out.push_back(line);
        return out;
    }
};

TEST_F(Orbit, parks_on_the_first_free_orbit_and_refuses_an_occupied_one) {
    set_account_setting(parker, str("orbits"), str(" 701 702 "));
    int32_t first = held_call("c1", "10", "11");
    EXPECT_EQ(park(""), orbit1);
    EXPECT_EQ(get(cobjs, first, "type"), "orbit");
    EXPECT_EQ(get(cobjs, first, "i8"), "attendant");
    EXPECT_EQ(str_to_int(get(cobjs, first, "ia")), parker);
    EXPECT_EQ(parked_call(orbit1), first);
    int32_t second = held_call("c2", "20", "21");
    EXPECT_EQ(park_on_orbit(parker, 0, str("701")), 0);
    EXPECT_TRUE(log_has("There is already a parked call in the orbit 701"));
    EXPECT_EQ(get(cobjs, second, "type"), "attendant");
    EXPECT_EQ(park(""), orbit2);
    EXPECT_EQ(parked_call(orbit2), second);
    // Both full: nothing is parked.
    held_call("c3", "30", "31");
    EXPECT_EQ(park(""), 0);
    EXPECT_TRUE(log_has("no free orbit available in 701 702"));
    // A name that is no orbit, and an account without calls.
    EXPECT_EQ(park_on_orbit(parker, 0, str("100")), 0);
    int lonely = make_account(domain, "200", "extensions");
    EXPECT_EQ(park_on_orbit(lonely, 0, str("702")), 0);
    EXPECT_TRUE(log_has("Could not find call of user 200 that should be parked"));
}

TEST_F(Orbit, music_and_the_reminder_time) {
    struct {
        const char* reminder;
        const char* domain_reminder;
        const char* timer;  // "" for none
    } cases[] = {
        {"false", "120", ""},
        {"", "0", "SetDialogTimeout 11 park_reminder 60000"},
        {"5", "", "SetDialogTimeout 11 park_reminder 5000"},
        {"", "", ""},
        {"abc", "", "SetDialogTimeout 11 park_reminder 60000"},
    };
    for (auto& c : cases) {
        orbit_set(orbit1, "reminder", c.reminder);
        set_cell(domains, domain, "park_reminder", str(c.domain_reminder), true, false);
        int32_t call = held_call("c1", "10", "11");
        posted_messages::bodies().clear();
        ASSERT_EQ(park_on_orbit(parker, 0, str("701")), orbit1);
        std::vector<std::string> t = timers();
        std::vector<std::string> want;
        if (*c.timer) want.push_back(c.timer);
        EXPECT_EQ(t, want) << c.reminder << "/" << c.domain_reminder;
        bool music = false;
        for (const std::string& line : posted_lines())
            if (line.rfind("SetMohFile 11", 0) == 0) music = true;
        EXPECT_TRUE(music);
        end_call(call);
    }
}

TEST_F(Orbit, reminder_retries_while_the_parker_cannot_ring) {
    orbit_set(orbit1, "reminder", "5");
    int32_t call = held_call("c1", "10", "11");
    ASSERT_EQ(park_on_orbit(parker, 0, str("701")), orbit1);
    posted_messages::bodies().clear();
    {
        orbit_handler h(call, 0);
        h.on_timeout(str("park_reminder"));
    }
    EXPECT_TRUE(log_has("Park reminder failed, retry in 20 seconds"));
    EXPECT_EQ(timers(), std::vector<std::string>{"SetDialogTimeout 11 park_reminder 20000"});
    // A destination that is another account takes the call.
    int hunt = make_account(domain, "800", "hunts");
    (void)hunt;
    orbit_set(orbit1, "destination", "800");
    {
        orbit_handler h(call, 0);
        h.on_timeout(str("park_reminder"));
        EXPECT_EQ(h.cobj, 0);
    }
}

TEST_F(Orbit, retrieval_and_the_parked_callers_keys) {
    int32_t call = held_call("c1", "10", "11");
    ASSERT_EQ(park_on_orbit(parker, 0, str("702")), orbit2);
    int taker = make_account(domain, "300", "extensions");
    EXPECT_EQ(pickup_from_orbit(taker, 0, str("702")), call);
    EXPECT_EQ(pickup_from_orbit(taker, 0, str("701")), 0);
    EXPECT_EQ(pickup_from_orbit(taker, 0, str()), call);
    set_account_setting(taker, str("orbits"), str("701"));
    EXPECT_EQ(pickup_from_orbit(taker, 0, str()), 0);
    // Another domain's account does not find the orbit.
    int other = make_domain("other.com");
    int stranger = make_account(other, "300", "extensions");
    EXPECT_EQ(pickup_from_orbit(stranger, 0, str("702")), 0);
    EXPECT_EQ(pickup_from_orbit(stranger, 0, str()), 0);
    // A call parked at an extension (a cell phone's "##") is not the
    // domain's to take.
    int32_t own = held_call("c2", "20", "21");
    park_at_own_extension(parker, own, str_to_int(get(cobjs, own, "leg")) + 1,
                          str_to_int(get(cobjs, own, "leg")));
    EXPECT_EQ(get(cobjs, own, "type"), "orbit");
    for (const char* k : {"1", "2", "3"}) {
        orbit_handler h(call, 0);
        h.on_dtmf(str(k));
    }
    EXPECT_EQ(get(cobjs, call, "i1"), "123");
    // An IVR node's waiting call is taken by naming the node.
    int node = make_account(domain, "900", "ivrnodes");
    int32_t waiting = make_call(domain, "c3", "ivrnode", "40");
    set_cell(cobjs, waiting, "iu", str_from_int(node), true, false);
    EXPECT_EQ(pickup_from_orbit(taker, 0, str("900")), waiting);
}

// A call of the type serving the account in the state, started ms ago;
// its primary leg.
int32_t ringing_call(int domain, int account, const char* type, const char* state, int ms_ago,
                     const char* port, bool at_extension) {
    int32_t call = make_call(domain, port, type, port);
    set_cell(cobjs, call, "is", str(state), true, false);
    set_cell(cobjs, call, "iu", str_from_int(account), true, false);
    set_cell(cobjs, call, "ss", time_ms_format(time_ms_now() - time_ms(ms_ago)), true, false);
    if (at_extension) {
        int32_t out = add_leg(call, (std::string(port) + "0").c_str());
        set_cell(legs, out, "ext", str_from_int(account), true, false);
    }
    return str_to_int(get(cobjs, call, "leg"));
}

TEST_F(Orbit, pickup_by_name_and_its_permissions) {
    int picker = make_account(domain, "300", "extensions");
    int ringing = make_account(domain, "201", "extensions");
    int32_t young = ringing_call(domain, ringing, "attendant", "ringing", 500, "50", true);
    EXPECT_EQ(directed_pickup(picker, 0, str("201"), 1), 0);
    EXPECT_TRUE(log_has("because the difference of"));
    int32_t old = ringing_call(domain, ringing, "attendant", "ringing", 5000, "60", true);
    EXPECT_EQ(directed_pickup(picker, 0, str("201"), 1), old);
    (void)young;
    // A dialog list that does not name the picker refuses.
    set_cell(users, ringing, "dialog_subscribe", str("4*"), true, false);
    EXPECT_EQ(directed_pickup(picker, 0, str("201"), 1), 0);
    EXPECT_TRUE(log_has("User 300 has not permission to pick up a call from 201"));
    set_cell(users, ringing, "dialog_subscribe", str("3*"), true, false);
    EXPECT_EQ(directed_pickup(picker, 0, str("201"), 1), old);
    // Another domain's account is never taken, even with an empty list.
    int other = make_domain("other.com");
    int foreign = make_account(other, "400", "extensions");
    EXPECT_FALSE(may_pick_up(foreign, picker));
    EXPECT_TRUE(may_pick_up(0, picker));
    // Hunt groups: unanswered calls only; agent groups: ringing first.
    int hunt = make_account(domain, "800", "hunts");
    ringing_call(domain, hunt, "hunt", "connected", 5000, "70", false);
    EXPECT_EQ(directed_pickup(picker, 0, str("800"), 1), 0);
    int32_t stage = ringing_call(domain, hunt, "hunt", "stage1", 5000, "71", false);
    EXPECT_EQ(directed_pickup(picker, 0, str("800"), 1), stage);
    int acd = make_account(domain, "810", "acds");
    ringing_call(domain, acd, "acd", "next", 5000, "80", false);
    int32_t agent = ringing_call(domain, acd, "acd", "ringing", 5000, "81", false);
    EXPECT_EQ(directed_pickup(picker, 0, str("810"), 1), agent);
    EXPECT_EQ(directed_pickup(picker, 0, str("701"), 1), 0);
    EXPECT_TRUE(log_has("Cannot perform directed pick up for account 701 with type orbits"));
}

TEST_F(Orbit, pickup_without_a_name) {
    int picker = make_account(domain, "300", "extensions");
    int ringing = make_account(domain, "201", "extensions");
    int hunt = make_account(domain, "800", "hunts");
    int32_t at_extension = ringing_call(domain, ringing, "attendant", "ringing", 5000, "50", true);
    int32_t group = ringing_call(domain, hunt, "hunt", "stage1", 5000, "60", false);
    EXPECT_EQ(undirected_pickup(picker, 0), group);
    // The pickup list names whom to take from, in order.
    set_account_setting(picker, str("pickups"), str("701 201"));
    EXPECT_EQ(undirected_pickup(picker, 0), at_extension);
    EXPECT_FALSE(log_has("Cannot perform directed pick up"));
    set_account_setting(picker, str("pickups"), str("701"));
    EXPECT_EQ(undirected_pickup(picker, 0), 0);
    EXPECT_TRUE(log_has("Undirected call pickup failed"));
}

}  // namespace services_orbit
}  // namespace
