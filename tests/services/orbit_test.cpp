// Park orbits: choosing the orbit, the parked call's music and reminder,
// the reminder's retries, retrieval by name, by the account's orbits and
// from the domain, and the keys of the parked caller.
#include "services/orbit_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "tests/calls/call_fixture.h"

namespace {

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

}  // namespace
