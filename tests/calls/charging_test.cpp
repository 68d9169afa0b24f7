// Charging of rated calls: the arithmetic on amounts, credits of accounts
// and domains, and the charge tick driven by answers and its own timer
// reports through the control-bound queue: costs, debits, prompts, advice
// of charge, and calls ended when the credit runs out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/call_objects.h"
#include "calls/billing/amounts.h"
#include "calls/billing/rating.h"
#include "calls/charging.h"
#include "link/dialog_messages.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"
#include "tests/link/link_loop.h"

namespace {
namespace calls_charging {

// Charging is driven the way a running system drives it: answer and tick queue a report from the
// server half, drain it through the control half, and the helpers then read what came back. Two
// results are compared: the messages posted for the caller's port 10 (timers, prompts, advice,
// final state) and the cells written to the leg, account and domain rows. Both event helpers clear
// the posted messages first, so a check sees those of the last event alone. A test sets the
// credit, makes a rated call, answers it and ticks by hand; no real timer runs. Loops end each
// call because the next case reuses the same ports.
struct Charging : testing::Test {
    Charging() {
        // The constructor body runs after the members are initialised, so the store and the rows
        // already exist when levels and settings are applied.
        set_log_level(LOG_BILL, str("8"));
        set_log_level(LOG_APP, str("5"));
        set_setting("aoc_policy", "flat");
    }
    // Members are initialised in the order they are declared: the store has to come before the
    // rows, and the domain before the account and trunk that take its id.
    call_store store;
    int domain = make_domain("example.com");
    int account = make_account(domain, "201", "extensions");
    int trunk = make_trunk(domain, "carrier");
    // cost() and total() read the row of trunk_leg, so a test that makes its call without
    // rated_call must set it.
    int32_t call = 0, primary = 0, trunk_leg = 0;

    // An outbound trunk call of the account, rated as the trunk-call start
    // leaves it: caller on port 10, the trunk leg on port 11.
    void rated_call(const char* upfront, const char* price, const char* period,
                    const char* rate = "Germany") {
        call = make_call(domain, "rated@host", "", "10");
        primary = get_primary_leg(call);
        set_cell(legs, primary, "ext", str_from_int(account), false, false);
        trunk_leg = add_leg(call, "11");
        // The null value of cu stands for the account id, which is filled in by the loop below. cc
        // holds the connect charge before the answer, which is why a refused call can still show a
        // cost.
        const char* columns[][2] = {{"cu", nullptr}, {"cp", price}, {"cd", period},
                                    {"cc", upfront}, {"cn", upfront}, {"rate", rate}};
        set_cell(legs, trunk_leg, "trunk", str_from_int(trunk), false, false);
        for (auto& c : columns)
            set_cell(legs, trunk_leg, c[0], c[1] ? str(c[1]) : str_from_int(account), false,
                     false);
    }
    // Both cells are written on each call. With the default argument the domain's credit is
    // emptied, so no amount from an earlier case pays for a later one.
    void credit(const char* account_credit, const char* domain_credit = "") {
        set_cell(users, account, "credit", str(account_credit), true, false);
        set_cell(domains, domain, "credit", str(domain_credit), true, false);
    }
    void answer() {
        store.posted.clear();
        // Posting only queues the response; the charge happens while the queue is drained on the
        // next line.
        srv_post_dialog_response(11, 200, str("OK"), 1, str("INVITE"), str("sendrecv"), str(),
                                 true);
        drain_control_half();
    }
    void tick(const char* debit) {
        store.posted.clear();
        // The report repeats what the armed timer carried: caller's port, tocrg, and the debit
        // word that timers() shows as Arg2.
        srv_post_dialog_timout_report(10, str("tocrg"), str(debit));
        drain_control_half();
    }
    std::string cost() { return cell(legs, trunk_leg, "cc"); }
    // The credit left and the cost so far.
    std::string total() {
        str sum;
        // Credit left plus cost must stay at the starting credit, for example 9.40 + 0.60 = 10.00.
        // A debit without a matching cost, or the reverse, moves the sum.
        EXPECT_TRUE(add_amounts(sum, get(users, account, "credit"), get(legs, trunk_leg, "cc")));
        return text_of(sum);
    }
    std::string account_credit() { return cell(users, account, "credit"); }
    // "expires arg2 sticky" of each SetDialogTimeout for the caller's port.
    std::vector<std::string> timers() {
        std::vector<std::string> out;
        for (auto& m : posted_messages::of("SetDialogTimeout")) {
            // A timer for another port or of another kind fails here, so the returned texts need
            // not name either.
            EXPECT_EQ(text_of(posted_messages::child(m, "CallID")), "10");
            EXPECT_EQ(text_of(posted_messages::child(m, "Arg1")), "tocrg");
            out.push_back(text_of(posted_messages::child(m, "Expires")) + " " +
                          text_of(posted_messages::child(m, "Arg2")) + " " +
                          text_of(posted_messages::child(m, "Sticky")));
        }
        return out;
    }
    std::vector<std::string> prompts() {
        std::vector<std::string> out;
        for (auto& m : posted_messages::of("SetPlayfile"))
            out.push_back(text_of(posted_messages::child(m, "PlayFile")));
        return out;
    }
    std::vector<std::string> advice() {
        std::vector<std::string> out;
        for (auto& m : posted_messages::of("SendAOC")) {
            str body = posted_messages::child(m, "AOC");
            int at = str_find(body, str("<currency-amount>"));
            int end = str_find(body, str("</currency-amount>"));
            // 17 is the length of the opening tag. A message without both tags gives "?", so it
            // still counts as sent but matches no amount.
            out.push_back(at < 0 || end < 0 ? "?" : text_of(str_substr(body, at + 17, end - at - 17)));
        }
        return out;
    }
    bool hung_up() {
        // Only the caller's leg is looked at, and by prefix, so text after the reason does not
        // matter.
        return has_line_starting(posted_lines(), "SetDialogState 10 486 Busy Here");
    }
    static bool has_line_starting(const std::vector<std::string>& lines, const std::string& s) {
        for (const std::string& l : lines)
            if (l.compare(0, s.size(), s) == 0) return true;
        return false;
    }
};

// An account with its own credit pays, even when the domain has one: 2 - 1.5 leaves 0.5 and the
// domain stays at 0. With both empty there is no limit and nothing is written. Charging does not
// itself refuse: 1.00 - 1.01 is stored as -0.01. A credit that is no amount covers nothing and is
// left unchanged.
TEST_F(Charging, CreditOfTheAccountElseOfItsDomain) {
    struct {
        const char* account_credit;
        const char* domain_credit;
        const char* amount;
        bool covered;
        const char* account_after;
        const char* domain_after;
    } cases[] = {
        {"1.00", "", "1.00", true, "0.00", ""},
        {"1.00", "", "1.01", false, "-0.01", ""},
        {"", "", "1000", true, "", ""},
        {"", "5", "0.50", true, "", "4.50"},
        {"2", "0", "1.5", true, "0.5", "0"},
        {"", "0.10", "0.20", false, "", "-0.10"},
        {"1.0x", "", "0.20", false, "1.0x", ""},
    };
    for (auto& c : cases) {
        credit(c.account_credit, c.domain_credit);
        // The question has to come before the charge, which changes the credit it is asked about:
        // 1.00 covers 1.00, but the 0.00 left afterwards would not.
        EXPECT_EQ(has_credit(account, str(c.amount)), c.covered) << c.amount;
        charge_account(account, str(c.amount));
        EXPECT_EQ(account_credit(), c.account_after) << c.amount;
        EXPECT_EQ(cell(domains, domain, "credit"), c.domain_after) << c.amount;
    }
}

// The cost stored on the leg is always what the credit paid: the connect
// charge and the first period at the answer, one period per later tick.
TEST_F(Charging, OutboundCallDebitsWhatItCosts) {
    struct {
        const char* upfront;
        const char* costs[3];  // after the answer and two ticks
    } cases[] = {
        {"0.50", {"0.60", "0.70", "0.80"}},
        {"", {"0.10", "0.20", "0.30"}},
    };
    for (auto& c : cases) {
        credit("10.00");
        // The price carries a currency, while the costs and credits compared below are bare
        // amounts.
        rated_call(c.upfront, "0.10 EUR", "60");
        answer();
        // The period of 60 seconds becomes 60000 milliseconds.
        EXPECT_EQ(timers(), std::vector<std::string>({"60000 true true"}));
        EXPECT_TRUE(prompts().empty());
        // The advice states the whole cost so far, connect charge included: 0.50 + 0.10 = 0.60.
        EXPECT_EQ(advice(), std::vector<std::string>({c.costs[0]}));
        EXPECT_EQ(cost(), c.costs[0]);
        EXPECT_EQ(total(), "10.00");
        for (int n = 1; n < 3; n++) {
            tick("true");
            EXPECT_EQ(cost(), c.costs[n]);
            EXPECT_EQ(total(), "10.00");
            // Each tick has to arm the next one with the same arguments, or charging would stop
            // after one period.
            EXPECT_EQ(timers(), std::vector<std::string>({"60000 true true"}));
        }
        end_call(call);
    }
}

TEST_F(Charging, InboundCallCountsButNeverDebits) {
    credit("0.25");
    call = make_call(domain, "in@host", "", "10");
    // An inbound call carries its rate on the primary leg, so trunk_leg points there to let cost()
    // read it.
    trunk_leg = primary = get_primary_leg(call);
    const char* columns[][2] = {{"cp", "0.10 EUR"}, {"cd", "30"}, {"rate", "Local"}, {"cn", "0.05"}};
    for (auto& c : columns)
        set_cell(legs, primary, c[0], str(c[1]), false, false);
    set_cell(legs, primary, "cu", str_from_int(account), false, false);
    store.posted.clear();
    // The tick is called directly, not through an answer. The cost becomes 0.10, the price of one
    // period; the 0.05 passed in is not part of it.
    charge_tick(call, primary, str("10"), str("0.05"), true, false);
    EXPECT_EQ(cost(), "0.10");
    EXPECT_EQ(timers(), std::vector<std::string>({"30000 false true"}));
    // The cost may pass the credit (0.30 against 0.25) because nothing is debited and a tick only
    // asks whether the credit covers one more period of 0.10.
    for (const char* expected : {"0.20", "0.30"}) {
        tick("false");
        EXPECT_EQ(cost(), expected);
        EXPECT_EQ(account_credit(), "0.25");
    }
    // The credit no longer covers a period: the call ends, the cost stays.
    credit("0.05");
    tick("false");
    EXPECT_TRUE(hung_up());
    EXPECT_EQ(cost(), "0.30");
    EXPECT_TRUE(timers().empty());
    EXPECT_TRUE(log_has("Disconnect call because account does not have enough money left"));
}

// The answer needs 0.50 + 0.10 = 0.60. A credit of 0.30 fails on the connect charge, 0.55 on the
// first period, and 0.60 pays exactly. A refused call is debited nothing, not even the connect
// charge that 0.55 would cover; its cost of 0.50 is what rated_call stored.
TEST_F(Charging, CallsEndWhenTheCreditRunsOut) {
    struct {
        const char* credit;
        const char* log;
        const char* cost;    // left on the leg
        const char* credit_after;
    } cases[] = {
        {"0.30", "for connect charge", "0.50", "0.30"},
        {"0.55", "enough money left", "0.50", "0.55"},
        {"0.60", nullptr, "0.60", "0.00"},
    };
    for (auto& c : cases) {
        // Without a new capture the refusal logged by the case before would satisfy this one.
        restart_log_capture();
        credit(c.credit);
        rated_call("0.50", "0.10 EUR", "60");
        answer();
        EXPECT_EQ(hung_up(), c.log != nullptr) << c.credit;
        if (c.log) {
            EXPECT_TRUE(log_has(std::string("does not have enough money left") +
                                (std::string(c.log) == "for connect charge" ? " for connect charge"
                                                                           : "")))
                << c.credit;
            EXPECT_TRUE(timers().empty());
        }
        EXPECT_EQ(cost(), c.cost) << c.credit;
        EXPECT_EQ(account_credit(), c.credit_after) << c.credit;
        end_call(call);
    }
    // Without a connect charge the first period must be covered.
    credit("0.05");
    rated_call("", "0.10 EUR", "60");
    answer();
    EXPECT_TRUE(hung_up());
    EXPECT_EQ(cost(), "");
    EXPECT_EQ(account_credit(), "0.05");
}

// With 0.25 the answer leaves 0.15 and the tick 0.05, less than one more period, so the low-credit
// prompt replaces the ordinary one. The word low keeps only that prompt, and never silences both.
TEST_F(Charging, PromptsFollowTheDomainsBeep) {
    struct {
        const char* beep;
        const char* credit;
        std::vector<std::string> later;  // prompts of the tick after the answer
    } cases[] = {
        {"always", "10", {"audio_moh/bi_charge1.wav"}},
        {"always", "0.25", {"audio_moh/bi_charge3.wav"}},
        {"low", "10", {}},
        {"low", "0.25", {"audio_moh/bi_charge3.wav"}},
        {"never", "0.25", {}},
    };
    for (auto& c : cases) {
        set_cell(domains, domain, "charge_beep", str(c.beep), true, false);
        credit(c.credit);
        rated_call("", "0.10", "60");
        answer();
        EXPECT_TRUE(prompts().empty()) << c.beep;
        tick("true");
        EXPECT_EQ(prompts(), c.later) << c.beep << " " << c.credit;
        end_call(call);
    }
}

// Under flat, a rate name with text after the slash gets no advice, while a bare trailing slash
// does not count. The word true ignores the name, and an empty policy still sends. Empty credits
// keep the calls from ending for lack of money.
TEST_F(Charging, AdviceOfChargeByPolicyAndRateName) {
    struct {
        const char* policy;
        const char* rate;
        bool sent;
    } cases[] = {
        {"flat", "Germany", true},       {"flat", "Germany/mobile", false},
        {"flat", "Germany/", true},      {"true", "Germany/mobile", true},
        {"false", "Germany", false},     {"", "Germany", true},
    };
    for (auto& c : cases) {
        set_setting("aoc_policy", c.policy);
        credit("");
        rated_call("", "0.10 USD", "60", c.rate);
        answer();
        EXPECT_EQ(advice().size(), c.sent ? 1u : 0u) << c.policy << " " << c.rate;
        end_call(call);
    }
}

TEST_F(Charging, PeriodsOfZeroOrLessCountAsAMinute) {
    // The value 1 shows that a short positive period is kept as it is, at 1000 milliseconds.
    for (const char* period : {"0", "-5", "abc", "1"}) {
        credit("");
        rated_call("", "0.10", period);
        answer();
        EXPECT_EQ(timers(), std::vector<std::string>(
                                {std::string(std::string(period) == "1" ? "1000" : "60000") +
                                 " true true"}))
            << period;
        end_call(call);
    }
}

TEST_F(Charging, AnswersWithoutChargeColumnsArmNothing) {
    call = make_call(domain, "plain@host", "", "10");
    trunk_leg = add_leg(call, "11");
    answer();
    EXPECT_TRUE(timers().empty());
    EXPECT_TRUE(log_has("No duration for charge"));
    restart_log_capture();
    store.posted.clear();
    charge_tick(call, get_primary_leg(call), str("10"), str(), false, true);
    EXPECT_TRUE(log_has("No duration for charge"));
    int32_t single = make_call(domain, "single@host", "", "20");
    restart_log_capture();
    // This call has only its primary leg, so the tick reports that there is no trunk, where the
    // call above had a second leg and lacked only the duration.
    charge_tick(single, get_primary_leg(single), str("20"), str(), true, true);
    EXPECT_TRUE(log_has("No trunk for charge"));
    EXPECT_TRUE(posted_messages::bodies().empty());
}

}  // namespace calls_charging
}  // namespace
