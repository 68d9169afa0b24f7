// Star-code dispatch: park retrieve (the account's own orbits, a caller in
// its mailbox, an orbit), pick-up directed and undirected, taking over the
// account's trunk call, connecting to a leg by number, the codes of the
// star-code class, and codes whose target is missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "calls/star_codes.h"
#include "tests/calls/call_fixture.h"

namespace {

std::vector<std::string> asked;
int32_t orbit_answer = 0;
int32_t pickup_answer = 0;

const call_handler_methods recorder = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](int32_t call, const new_call_request& r) {
        asked.push_back(text(get(cobjs, call, "type")) + " " + text(get(cobjs, call, "iu")) +
                        " " + text(r.text));
    },
};

struct StarCodes : testing::Test {
    StarCodes() {
        asked.clear();
        orbit_answer = 0;
        pickup_answer = 0;
        star_code_hooks = {};
        star_code_hooks.transfer_leg_to_call = [](int32_t target, int32_t l, int32_t other) {
            asked.push_back("transfer " + std::to_string(target) + " " + std::to_string(l) +
                            " " + std::to_string(other));
        };
        star_code_hooks.pickup_from_orbit = [](int a, int32_t l, const str& orbit) {
            asked.push_back("orbit " + std::to_string(a) + " " + std::to_string(l) + " '" +
                            text(orbit) + "'");
            return orbit_answer;
        };
        star_code_hooks.directed_pickup = [](int a, int32_t l, const str& target,
                                             int flag) {
            asked.push_back("directed " + std::to_string(a) + " " + std::to_string(l) +
                            " " + text(target) + " " + std::to_string(flag));
            return pickup_answer;
        };
        star_code_hooks.undirected_pickup = [](int a, int32_t l) {
            asked.push_back("undirected " + std::to_string(a) + " " + std::to_string(l));
            return pickup_answer;
        };
        register_call_handler("starcode", recorder);
        for (const char* code : {"code_retrieve *87", "code_pickup *8", "code_c1 *44",
                                 "code_connect *45", "code_dnde *78", "code_park *85"})
            set_cell(domains, domain, str_field(str(code), 0, ' '), str_field(str(code), 1, ' '),
                     true, false);
    }
    ~StarCodes() { star_code_hooks = {}; }

    call_store store;
    int domain = make_domain("example.com");
    int account = make_account(domain, "201", "extensions");
    int32_t call = make_call(domain, "me@host", "", "10");
    int32_t leg = get_primary_leg(call);

    bool dial(const char* code) {
        posted_messages::bodies().clear();
        return dispatch_star_code(call, leg, account, domain, str(code));
    }
    std::string transfer(int32_t target, int32_t other) const {
        return "transfer " + std::to_string(target) + " " + std::to_string(leg) + " " +
               std::to_string(other);
    }
    std::string me() const { return std::to_string(account); }
    std::string my_leg() const { return std::to_string(leg); }
};

TEST_F(StarCodes, RetrieveAloneByOrbitsColumn) {
    set_account_setting(account, str("orbits"), str("*"));
    EXPECT_TRUE(dial("*87"));
    EXPECT_EQ(asked, std::vector<std::string>({"starcode " + me() + " *87"}));

    // Any other orbits: the orbit is asked with an empty text, then the
    // pick-up (its code begins the text too), then nothing.
    set_account_setting(account, str("orbits"), str("700"));
    asked.clear();
    EXPECT_FALSE(dial("*87"));
    EXPECT_EQ(asked, std::vector<std::string>({"orbit " + me() + " " + my_leg() + " ''",
                                               "directed " + me() + " " + my_leg() + " 7 1"}));
}

TEST_F(StarCodes, RetrieveFromOrbitTakesTheLowestLeg) {
    orbit_answer = make_call(domain, "parked@host", "orbit", "20");
    int32_t first_leg = get_primary_leg(orbit_answer);
    add_leg(orbit_answer, "21");
    EXPECT_TRUE(dial("*87700"));
    EXPECT_EQ(asked, std::vector<std::string>({"orbit " + me() + " " + my_leg() + " '700'",
                                               transfer(orbit_answer, first_leg)}));
    EXPECT_EQ(posted_lines(), std::vector<std::string>({"SendReinvite 20"}));
}

TEST_F(StarCodes, RetrieveTheCallerInOnesMailbox) {
    // Nobody in the mailbox: the text goes on (the pick-up code is asked).
    EXPECT_FALSE(dial("*87*"));
    int32_t mailbox = make_call(domain, "vm@host", "mailbox", "30");
    set_cell(cobjs, mailbox, "iu", str_from_int(account), true, false);
    asked.clear();
    EXPECT_TRUE(dial("*87*"));
    EXPECT_EQ(asked, std::vector<std::string>({transfer(mailbox, get_primary_leg(mailbox))}));
    EXPECT_EQ(posted_lines(), std::vector<std::string>({"SendReinvite 30"}));
    EXPECT_EQ(cell(cobjs, call, "type"), "starcode");
    EXPECT_EQ(cell(cobjs, call, "iu"), me());
}

TEST_F(StarCodes, PickUp) {
    int32_t ringing = make_call(domain, "ring@host", "attendant", "40");
    int32_t ringing_leg = get_primary_leg(ringing);
    add_leg(ringing, "41");
    add_leg(ringing, "42");
    pickup_answer = ringing_leg;
    struct {
        const char* dialled;
        std::string asked;
    } cases[] = {
        {"*8", "undirected " + me() + " " + my_leg()},
        {"*8202", "directed " + me() + " " + my_leg() + " 202 1"},
    };
    for (auto& c : cases) {
        asked.clear();
        EXPECT_TRUE(dial(c.dialled)) << c.dialled;
        EXPECT_EQ(asked, std::vector<std::string>({c.asked, transfer(ringing, ringing_leg)}))
            << c.dialled;
    }
    // The first pick-up cancelled the other ringing legs as completed
    // elsewhere.
    set_cell(legs, find_row(legs, str("id"), str("41")), "state", str(), true, false);
    posted_messages::bodies().clear();
    dial("*8");
    EXPECT_EQ(posted_lines(), std::vector<std::string>({"SetDialogState 41 1487 Request Terminated"}));
    // Nothing ringing: not handled.
    pickup_answer = 0;
    EXPECT_FALSE(dial("*8"));
}

TEST_F(StarCodes, TakeOverOwnTrunkCall) {
    int trunk = make_trunk(domain, "carrier");
    auto trunk_call = [&](const char* port, bool other_leg) {
        int32_t c = make_call(domain, port, "extcall", port);
        int32_t l = get_primary_leg(c);
        set_cell(legs, l, "ext", str_from_int(account), false, false);
        set_cell(legs, l, "trunk", str_from_int(trunk), true, false);
        return std::pair<int32_t, int32_t>(c, other_leg ? add_leg(c, "59") : 0);
    };
    // No trunk call: not handled.
    EXPECT_FALSE(dial("*44"));
    auto first = trunk_call("50", false);
    auto second = trunk_call("51", true);
    EXPECT_TRUE(dial("*44"));
    EXPECT_EQ(asked, std::vector<std::string>({transfer(second.first, second.second)}));
    // Both trunk legs were hung up, the first in vain.
    EXPECT_EQ(posted_lines(), std::vector<std::string>({"SetDialogState 50 486 Busy Here",
                                                        "SetDialogState 51 486 Busy Here"}));
    (void)first;
    EXPECT_FALSE(dial("*441"));
}

TEST_F(StarCodes, ConnectToALegOfTheDomain) {
    int32_t target = make_call(domain, "t@host", "attendant", "60");
    int32_t wanted = add_leg(target, "61");
    add_leg(target, "62");
    int other_domain = make_domain("other.com");
    int32_t foreign = make_call(other_domain, "f@host", "attendant", "70");
    struct {
        std::string dialled;
        bool handled;
    } cases[] = {
        {"*45" + std::to_string(get_primary_leg(foreign)), false},
        {"*45" + std::to_string(leg), false},
        {"*45x" + std::to_string(wanted), false},
        {"*45999", false},
        {"*45", false},
        {"*45" + std::to_string(wanted), true},
    };
    for (auto& c : cases) {
        asked.clear();
        EXPECT_EQ(dial(c.dialled.c_str()), c.handled) << c.dialled;
        if (c.handled) {
            EXPECT_EQ(asked, std::vector<std::string>({transfer(target, wanted)}));
            EXPECT_EQ(posted_lines(),
                      std::vector<std::string>({"SetDialogState 62 1487 Request Terminated"}));
        }
    }
}

TEST_F(StarCodes, OtherCodesGoToTheStarCodeClass) {
    int32_t line = new_row(colines, false);
    set_cell(colines, line, "user", str_from_int(account), true, false);
    EXPECT_TRUE(dial("*78"));
    EXPECT_EQ(asked, std::vector<std::string>({"starcode " + me() + " *78"}));
    EXPECT_EQ(cell(colines, line, "user"), "");
    asked.clear();
    EXPECT_FALSE(dial("*5"));
    EXPECT_TRUE(asked.empty());

    // Without the transfer of legs only the class's codes are served.
    star_code_hooks.transfer_leg_to_call = nullptr;
    pickup_answer = get_primary_leg(make_call(domain, "r@host", "attendant", "80"));
    EXPECT_FALSE(dial("*8"));
    EXPECT_TRUE(dial("*85700"));
}

TEST_F(StarCodes, CodesOfTheClass) {
    set_cell(domains, domain, "code_cfr", str("#72"), true, false);
    struct {
        const char* dialled;
        bool is_code;
    } cases[] = {
        {"*78", true},  {"*78123", true}, {"*7", false}, {"#72", true},
        {"*87", false}, {"*8", false},    {"*44", false}, {"*45", false},
        {"", false},    {"78", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(is_star_code(domain, str(c.dialled)), c.is_code) << c.dialled;
}

TEST_F(StarCodes, SameDomain) {
    int32_t mine = add_leg(call, "11");
    int32_t foreign = get_primary_leg(make_call(make_domain("other.com"), "f@host", "", "90"));
    EXPECT_TRUE(legs_in_same_domain(leg, mine));
    EXPECT_FALSE(legs_in_same_domain(leg, foreign));
}

}  // namespace
