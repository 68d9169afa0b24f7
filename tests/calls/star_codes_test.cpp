// Star-code dispatch: park retrieve (the account's own orbits, a caller in
// its mailbox, an orbit), pick-up directed and undirected, taking over the
// account's trunk call, connecting to a leg by number, the codes of the
// star-code class, and codes whose target is missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "calls/star_codes.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_star_codes {

std::vector<std::string> asked;
int32_t orbit_answer = 0;
int32_t pickup_answer = 0;

const call_handler_methods recorder = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](int32_t call, const new_call_request& r) {
        asked.push_back(text_of(get(cobjs, call, "type")) + " " + text_of(get(cobjs, call, "iu")) + " " +
                        text_of(r.text));
    },
};

struct StarCodes : testing::Test {
    StarCodes() {
        asked.clear();
        orbit_answer = 0;
        pickup_answer = 0;
        star_code_hooks = {};
        star_code_hooks.pickup_from_orbit = [](int a, int32_t l, const str& orbit) {
            asked.push_back("orbit " + std::to_string(a) + " " + std::to_string(l) + " '" +
                            text_of(orbit) + "'");
            return orbit_answer;
        };
        star_code_hooks.directed_pickup = [](int a, int32_t l, const str& target, int flag) {
            asked.push_back("directed " + std::to_string(a) + " " + std::to_string(l) + " " +
                            text_of(target) + " " + std::to_string(flag));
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
    int32_t call = 0;
    int32_t leg = 0;
    int port = 1000;

    // Dials the code on a new call of the account.
    bool dial(const char* code) {
        call = make_call(domain, "me@host", "", std::to_string(++port).c_str());
        leg = get_primary_leg(call);
        posted_messages::bodies().clear();
        return dispatch_star_code(call, leg, account, domain, str(code));
    }
    // Whether the caller's leg joined the target call object and was
    // connected with its leg there, and its own call object ended.
    bool joined(int32_t target, int32_t other) const {
        std::string connect =
            "ConnectCalls " + std::to_string(port) + " " + cell(legs, other, "id");
        bool connected = false;
        for (const std::string& line : posted_lines())
            if (line == connect) connected = true;
        return connected && cell(legs, leg, "ref") == std::to_string(target) &&
               !call_object_exists(call);
    }
    std::string me() const { return std::to_string(account); }
    std::string my_leg() const { return std::to_string(leg); }
};

bool has_line(const std::vector<std::string>& lines, const std::string& wanted) {
    for (const std::string& line : lines)
        if (line == wanted) return true;
    return false;
}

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
    EXPECT_EQ(asked, std::vector<std::string>({"orbit " + me() + " " + my_leg() + " '700'"}));
    EXPECT_TRUE(joined(orbit_answer, first_leg));
    EXPECT_EQ(posted_lines().back(), "SendReinvite 20");
}

TEST_F(StarCodes, RetrieveTheCallerInOnesMailbox) {
    // Nobody in the mailbox: the text goes on (the pick-up code is asked).
    EXPECT_FALSE(dial("*87*"));
    int32_t mailbox = make_call(domain, "vm@host", "mailbox", "30");
    set_cell(cobjs, mailbox, "iu", str_from_int(account), true, false);
    asked.clear();
    EXPECT_TRUE(dial("*87*"));
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(joined(mailbox, get_primary_leg(mailbox)));
    EXPECT_EQ(posted_lines().back(), "SendReinvite 30");
}

TEST_F(StarCodes, PickUp) {
    struct {
        const char* dialled;
        std::string asked;
    } cases[] = {
        {"*8", "undirected " + me() + " "},
        {"*8202", "directed " + me() + " "},
    };
    int ports = 40;
    for (auto& c : cases) {
        int32_t ringing =
            make_call(domain, "ring@host", "attendant", std::to_string(ports++).c_str());
        pickup_answer = get_primary_leg(ringing);
        int32_t other = add_leg(ringing, std::to_string(ports++).c_str());
        asked.clear();
        EXPECT_TRUE(dial(c.dialled)) << c.dialled;
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].rfind(c.asked + my_leg(), 0), 0u) << asked[0];
        EXPECT_TRUE(joined(ringing, pickup_answer)) << c.dialled;
        // The other ringing leg is cancelled as completed elsewhere.
        EXPECT_TRUE(has_line(posted_lines(), "SetDialogState " + cell(legs, other, "id") +
                                                 " 1487 Request Terminated"))
            << c.dialled;
    }
    EXPECT_EQ(asked[0], "directed " + me() + " " + my_leg() + " 202 1");
    // Nothing ringing: not handled.
    pickup_answer = 0;
    EXPECT_FALSE(dial("*8"));
}

TEST_F(StarCodes, TakeOverOwnTrunkCall) {
    int trunk = make_trunk(domain, "carrier");
    auto trunk_call = [&](const char* port_text, bool other_leg) {
        int32_t c = make_call(domain, port_text, "extcall", port_text);
        int32_t l = get_primary_leg(c);
        set_cell(legs, l, "ext", str_from_int(account), false, false);
        set_cell(legs, l, "trunk", str_from_int(trunk), true, false);
        return std::pair<int32_t, int32_t>(c, other_leg ? add_leg(c, "59") : 0);
    };
    // No trunk call: not handled.
    EXPECT_FALSE(dial("*44"));
    trunk_call("50", false);
    auto second = trunk_call("51", true);
    EXPECT_TRUE(dial("*44"));
    EXPECT_TRUE(joined(second.first, second.second));
    // Both trunk legs were hung up, the first in vain.
    std::vector<std::string> lines = posted_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "SetDialogState 50 486 Busy Here");
    EXPECT_EQ(lines[1], "SetDialogState 51 486 Busy Here");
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
        {"*45x" + std::to_string(wanted), false},
        {"*45999", false},
        {"*45", false},
        {"*45" + std::to_string(wanted), true},
    };
    for (auto& c : cases) {
        EXPECT_EQ(dial(c.dialled.c_str()), c.handled) << c.dialled;
        if (c.handled) {
            EXPECT_TRUE(joined(target, wanted));
            EXPECT_EQ(posted_lines()[0], "SetDialogState 62 1487 Request Terminated");
        }
    }
    // The caller's own leg, or another leg of its own call: nothing to join.
    int32_t own = make_call(domain, "own@host", "", "63");
    int32_t own_leg = get_primary_leg(own);
    int32_t own_other = add_leg(own, "64");
    for (int32_t l : {own_leg, own_other})
        EXPECT_FALSE(
            dispatch_star_code(own, own_leg, account, domain, str("*45") + str_from_int(l)));
    EXPECT_TRUE(call_object_exists(own));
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
}

TEST_F(StarCodes, CodesOfTheClass) {
    set_cell(domains, domain, "code_cfr", str("#72"), true, false);
    struct {
        const char* dialled;
        bool is_code;
    } cases[] = {
        {"*78", true}, {"*78123", true}, {"*7", false},  {"#72", true}, {"*87", false},
        {"*8", false}, {"*44", false},   {"*45", false}, {"", false},   {"78", false},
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

}  // namespace calls_star_codes
}  // namespace
