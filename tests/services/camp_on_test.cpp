// Camp-on call-backs: the domain's lifetime of a row, expired rows dropped
// on the way to the next one, which side's release starts which row, the
// rows a started call-back removes, and the rows that stay for a later
// try (caller on do-not-disturb or without a phone).
#include "services/camp_on.h"

#include <gtest/gtest.h>

#include <string>

#include "accounts/account_settings.h"
#include "base/time_text.h"
#include "services/caller_handler.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_camp_on {

TEST(CampOnExpiry, lifetime_of_the_domain) {
    const time_ms now = 1797595200000ull;
    auto ago = [&](time_ms ms) { return time_ms_format(now - ms); };
    struct {
        const char* camp_enabled;
        time_ms age_ms;
        bool expired;
    } cases[] = {
        {"600", 599000, false}, {"600", 599999, false}, {"600", 600000, true},
        {" 600", 600000, true}, {"false", 0, true},     {"", 999999999, false},
        {"true", 999999999, false}, {"60s", 999999, false}, {"-1", 0, true},
        {"0", 0, true},         {"-", 999999, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(autocallback_expired(str(c.camp_enabled), ago(c.age_ms), now), c.expired)
            << "'" << c.camp_enabled << "' " << c.age_ms;
}

struct CampOn : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int alice, bob, carol;

    CampOn() {
        drop_all_rows(autocallback);
        register_call_handler("caller", caller_call_methods);
        register_call_event_methods("caller", caller_event_methods);
        alice = extension("201", "sip:alice@127.0.0.1:5070");
        bob = extension("202", "sip:bob@127.0.0.1:5071");
        carol = extension("203", "");
    }
    ~CampOn() {
        for (int32_t call : select_all_rows(cobjs))
            end_call(call);
        drop_all_rows(autocallback);
        clear_call_event_methods();
    }
    int extension(const char* name, const char* contact) {
        int account = make_account(domain, name, "extensions");
        if (*contact) add_phone_binding(account, contact, str(name) + str("-reg"));
        return account;
    }
    // A row as the attendant writes it, age seconds old.
    static int32_t row(int caller, int target, bool active, int age = 0,
                       const char* number = nullptr) {
        int32_t r = new_row(autocallback, false);
        set_cell(autocallback, r, "fuser", caller ? str_from_int(caller) : str(), false, false);
        set_cell(autocallback, r, "tuser", str_from_int(target), false, false);
        set_cell(autocallback, r, "number",
                 str(number ? number : text_of(get_account_user(caller)).c_str()), false, false);
        set_cell(autocallback, r, "active", str(active ? "true" : "false"), false, false);
        set_cell(autocallback, r, "ts", time_ms_format(time_ms_now() - time_ms(age) * 1000), true,
                 false);
        return r;
    }
    // A call leg that keeps the account busy.
    int32_t busy(int account) {
        int32_t call = make_call(domain, (std::to_string(account) + "-busy").c_str(), "attendant",
                                 ("p" + std::to_string(account)).c_str());
        set_cell(legs, str_to_int(get(cobjs, call, "leg")), "ext", str_from_int(account), true,
                 false);
        return call;
    }
    static int32_t camp_call() {
        for (int32_t call : select_all_rows(cobjs))
            if (get(cobjs, call, "is") == "camp") return call;
        return 0;
    }
    static std::string cell_of(int32_t call, const char* column) {
        return text_of(get(cobjs, call, column));
    }
};

// An expired row is deleted and the account's next row is found.
TEST_F(CampOn, expired_rows_are_dropped_on_the_way) {
    set_cell(domains, domain, "camp_enabled", str("600"), true, false);
    int32_t old = row(alice, bob, false, 600);
    int32_t fresh = row(carol, bob, false, 599);
    EXPECT_EQ(find_autocallback(bob, false), fresh);
    EXPECT_FALSE(row_exists(autocallback, old));
    EXPECT_EQ(find_autocallback(carol, true), fresh);
    EXPECT_EQ(find_autocallback(alice, true), 0);
    set_cell(domains, domain, "camp_enabled", str("false"), true, false);
    EXPECT_EQ(find_autocallback(bob, false), 0);
    EXPECT_FALSE(row_exists(autocallback, fresh));
}

// The target becomes free: its caller's phone rings with the target's
// address as caller, and both directions of the pair are gone; another
// caller's row waits for the next check.
TEST_F(CampOn, free_target_rings_the_waiting_caller) {
    int32_t first = row(alice, bob, false);
    int32_t mutual = row(bob, alice, false);
    int32_t second = row(carol, bob, false);
    check_autocallback(bob);
    int32_t call = camp_call();
    ASSERT_NE(call, 0);
    EXPECT_EQ(cell_of(call, "i1"), std::to_string(bob));
    EXPECT_EQ(cell_of(call, "i4"), "201");
    EXPECT_EQ(cell_of(call, "i2"), "30");
    EXPECT_NE(cell_of(call, "to").find("sip:202@example.com"), std::string::npos);
    int32_t leg = find_row(legs, str("ref"), str_from_int(call));
    ASSERT_NE(leg, 0);
    EXPECT_EQ(str_to_int(get(legs, leg, "ext")), alice);
    // A camp-on call shows the call object's own From.
    EXPECT_NE(text_of(get(legs, leg, "from")).find("sip:201@example.com"), std::string::npos);
    EXPECT_FALSE(row_exists(autocallback, first));
    EXPECT_FALSE(row_exists(autocallback, mutual));
    EXPECT_TRUE(row_exists(autocallback, second));
}

// Which side's release starts a row: "true" rows only from the target's
// side, "false" rows from either side once the other one has no call.
TEST_F(CampOn, which_release_starts_a_row) {
    struct {
        bool active;
        bool check_caller;  // alice (the caller) becomes free, else bob
        bool other_busy;    // the other side still has a call
        bool started;
    } cases[] = {
        {true, false, false, true},   {true, true, false, false},  {false, true, false, true},
        {false, false, false, true},  {false, true, true, false},  {false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.active) + std::to_string(c.check_caller) +
                     std::to_string(c.other_busy));
        int32_t r = row(alice, bob, c.active);
        int32_t call = c.other_busy ? busy(c.check_caller ? bob : alice) : 0;
        check_autocallback(c.check_caller ? alice : bob);
        EXPECT_EQ(camp_call() != 0, c.started);
        EXPECT_EQ(row_exists(autocallback, r), !c.started);
        for (int32_t each : select_all_rows(cobjs))
            end_call(each);
        if (call) end_call(call);
        drop_all_rows(autocallback);
    }
}

// A caller on do-not-disturb for the target, or without a phone, keeps the
// row for a later try; an outside caller's row goes before its call does.
TEST_F(CampOn, rows_that_stay_and_outside_callers) {
    set_account_setting(alice, str("dnd"), str("true"));
    int32_t r = row(alice, bob, false);
    check_autocallback(bob);
    EXPECT_EQ(camp_call(), 0);
    EXPECT_TRUE(row_exists(autocallback, r));
    set_account_setting(alice, str("dnd"), str("false"));
    drop_all_rows(autocallback);

    r = row(carol, bob, false);
    check_autocallback(bob);
    EXPECT_EQ(camp_call(), 0);
    EXPECT_TRUE(row_exists(autocallback, r));
    drop_all_rows(autocallback);

    // No trunk takes the number: the call ends at once, the row is gone.
    r = row(0, bob, false, 0, "+4930123456");
    check_autocallback(bob);
    EXPECT_FALSE(row_exists(autocallback, r));
}

}  // namespace services_camp_on
}  // namespace
