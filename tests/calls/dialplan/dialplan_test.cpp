// Dial plans: pattern and replacement translation, evaluation over trunks,
// extensions, the loopback and refusals with retries after a failover, the
// customer-id demand, and the failover decision with its notice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/call_routing.h"
#include "calls/dialplan/dialplan.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"
#include "tests/calls/dialplan/dialplan_fixture.h"

namespace {
namespace calls_dialplan_dialplan {

// Checks how a dial plan turns a dialled number into a target. Two table tests translate typed
// patterns and replacements into expressions and rules, and the Dialplan fixture then evaluates
// plans stored as memory rows. Its members create a domain, a caller, a plan and two trunks, a
// test adds entries, and evaluate() reports a status plus trunk, target and preference. That
// preference, handed back as start_after, lets the next evaluation go on behind the entry just
// tried. Hooks and log levels set in the constructor make notices and log lines visible to the
// checks.
TEST(DialplanRules, PatternTranslation) {
    // A star leaves the typed prefix outside the capture group, so "9*" captures what follows the
    // 9, while a pattern without a star captures the whole number. Runs of x become a counted
    // digit class: "1xxx" gives 1[0-9]{3}. Bars and line breaks both separate alternatives, and
    // empty alternatives drop out. Text that fits none of these forms, such as "1xx*", comes back
    // unchanged as a raw expression.
    struct {
        const char* pattern;
        const char* regex;
    } cases[] = {
        {"*", "^(\\+?[0-9]*)@.*"},
        {"9*", "^9([0-9]*)@.*"},
        {"+49*", "^\\+49([0-9]*)@.*"},
        {"+*", "^\\+([0-9]*)@.*"},
        {"+4930123", "^(\\+4930123)@.*"},
        {"911", "^(911)@.*"},
        {"1xxx", "^(1[0-9]{3})@.*"},
        {"9x", "^(9[0-9])@.*"},
        {"9X", "^(9[0-9])@.*"},
        {"911|112", "^(911|112)@.*"},
        {"||911||112", "^(911|112)@.*"},
        {"911\r\n112", "^(911|112)@.*"},
        {"[2-9]xxxxxx", "^([2-9][0-9]{6})@.*"},
        {"[2-9]xx", "^([2-9][0-9]{2})@.*"},
        {"[2-9", "^()@.*"},
        {"1xx*", "1xx*"},
        {"+1xxx", "+1xxx"},
        {"^9(.*)@.*", "^9(.*)@.*"},
        {"|", "|"},
        {"", "^()@.*"},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(make_dialplan_regex(str(c.pattern))), c.regex) << c.pattern;
}

TEST(DialplanRules, ReplacementTranslation) {
    // In the results \1 is the captured part of the number and \r the host of the trunk. A plain
    // number or a prefix with a star is wrapped into a sip address, with a leading plus escaped;
    // anything else, such as "+49x", passes through untouched.
    struct {
        const char* replacement;
        const char* result;
    } cases[] = {
        {"", "sip:\\1@\\r;user=phone"},
        {"0*", "sip:0\\1@\\r;user=phone"},
        {"*", "sip:\\1@\\r;user=phone"},
        {"+49*", "sip:\\+49\\1@\\r;user=phone"},
        {"+4930123", "sip:\\+4930123@\\r;user=phone"},
        {"112", "sip:112@\\r;user=phone"},
        {"sip:\\1@\\r", "sip:\\1@\\r"},
        {"+49x", "+49x"},
        {"\\1", "\\1"},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(make_dialplan_replacement(str(c.replacement))), c.result) << c.replacement;
    // Replacements of "-" and "+" entries stay as typed; an empty one matches
    // whatever the pattern matches.
    EXPECT_EQ(text_of(make_dialplan_rule(str("9*"), str(), str("3"))),
              "!^9([0-9]*)@.*!sip:\\1@\\r;user=phone!i");
    // The empty replacement of a "-" entry becomes a bare star instead of the default sip address
    // that the numeric trunk above receives.
    EXPECT_EQ(text_of(make_dialplan_rule(str("9*"), str(), str("-"))), "!^9([0-9]*)@.*!*!i");
    EXPECT_EQ(text_of(make_dialplan_rule(str("8xxx"), str("\\1"), str("+"))),
              "!^(8[0-9]{3})@.*!\\1!i");
    // A "*" entry has its replacement translated just like that of a numeric trunk id.
    EXPECT_EQ(text_of(make_dialplan_rule(str("*"), str("*"), str("*"))),
              "!^(\\+?[0-9]*)@.*!sip:\\1@\\r;user=phone!i");
}

// The list is a function-local static, so the hook can reach it without capturing anything. It
// outlives a single test and therefore has to be cleared before use.
std::vector<std::string>& notices() {
    static std::vector<std::string> sent;
    return sent;
}

// Members are initialised in the order of their declaration and before the constructor body runs.
// The store must come first, then the domain, because the caller, the plan and the trunks are
// created from it. Moving domain below them would hand them an unset id.
struct Dialplan : testing::Test {
    Dialplan() {
        notices().clear();
        // Each notice is kept as "domain|subject|body"; the second and the last argument are
        // dropped.
        call_routing_hooks.notify_admins = [](int in_domain, int, const str& subject,
                                              const str& body, const str&) {
            notices().push_back(std::to_string(in_domain) + "|" + text_of(subject) + "|" + text_of(body));
        };
        set_log_level(LOG_APP, str("9"));
        set_log_level(LOG_TRUNK, str("9"));
        // This is the value that \x expands to in a replacement.
        set_cell(users, caller, "param1", str("P1"), false, false);
        // Translation returns the entry name itself, so expected notices contain names such as
        // trunk_fail_subj1 and do not depend on a language.
        hooks.translate = [](const str&, const str& entry, const str&) { return entry; };
    }
    // Resets the routing hooks so that the recording function does not stay installed after the
    // test.
    ~Dialplan() { call_routing_hooks = {}; }

    // The registrar is the host that \r yields in a target. The type "gateway" matters as well: a
    // trunk of type "register" is skipped when its status shows no registration.
    int add_trunk(const char* name, const char* registrar) {
        int trunk = make_trunk(domain, name);
        set_cell(trunks, trunk, "type", str("gateway"), false, false);
        set_cell(trunks, trunk, "reg_registrar", str(registrar), false, false);
        return trunk;
    }
    int32_t add_entry(int preference, const char* pattern, const std::string& trunk,
                      const char* replacement) {
        return add_dialplan_entry(plan, preference, pattern, trunk, replacement);
    }
    // start_after is exclusive: entries up to and including that preference are passed over. The 0
    // before it means that the call holds no CO-line.
    int evaluate(const char* number, int start_after, dialplan_result& out) {
        return dialplan_evaluate(plan, domain, caller, str(number), 0, start_after, out);
    }

    call_store store;
    int domain = make_domain("example.com");
    int caller = make_account(domain, "40", "extensions");
    // The lambda reads domain through this, which works because domain is declared, and so
    // initialised, earlier.
    int plan = [this] {
        int32_t row = new_row(dial_plan, false);
        set_cell(dial_plan, row, "name", str("Outside"), false, false);
        set_cell(dial_plan, row, "domain", str_from_int(domain), false, false);
        return row;
    }();
    int trunk3 = add_trunk("carrier-a", "a.example.net");
    int trunk4 = add_trunk("carrier-b", "b.example.net");
};

TEST_F(Dialplan, WorkedExampleAndRetry) {
    add_entry(10, "911", std::to_string(trunk3), "");
    add_entry(20, "9*", std::to_string(trunk3), "");
    add_entry(30, "9*", std::to_string(trunk4), "0*");
    dialplan_result out;
    // For 90301234 the entry "911" does not match. The first "9*" strips the 9, leaving 0301234,
    // and its empty replacement builds the default sip address on the host of trunk3.
    ASSERT_EQ(evaluate("90301234", dialplan_first_attempt, out), dialplan_routed);
    EXPECT_EQ(out.trunk, trunk3);
    EXPECT_EQ(text_of(out.target), "sip:0301234@a.example.net;user=phone");
    EXPECT_EQ(out.preference, 20);
    EXPECT_FALSE(out.loopback);
    EXPECT_TRUE(
        log_has("Dialplan: Evaluating !^9([0-9]*)@.*!sip:\\1@\\r;user=phone!i against "
                "90301234@example.com"));
    EXPECT_TRUE(
        log_has("Dialplan \"Outside\": Match 90301234@example.com to "
                "sip:0301234@a.example.net;user=phone on trunk carrier-a"));

    dialplan_result retry;
    // Starting after preference 20 leaves the entry at 30. It captures the same 0301234, and "0*"
    // puts a further 0 in front, giving 00301234 on the second trunk.
    ASSERT_EQ(evaluate("90301234", out.preference, retry), dialplan_routed);
    EXPECT_EQ(retry.trunk, trunk4);
    EXPECT_EQ(text_of(retry.target), "sip:00301234@b.example.net;user=phone");
    EXPECT_EQ(retry.preference, 30);

    // Nothing above the highest preference.
    dialplan_result last;
    EXPECT_EQ(evaluate("90301234", 30, last), dialplan_no_match);
    // A result without a match still carries the start value, here 30.
    EXPECT_EQ(last.preference, 30);
}

TEST_F(Dialplan, CatchAllKeepsThePlusAndCaptures) {
    int32_t entry = add_entry(5, "*", std::to_string(trunk3), "");
    dialplan_result out;
    ASSERT_EQ(evaluate("0301234", dialplan_first_attempt, out), dialplan_routed);
    EXPECT_EQ(text_of(out.target), "sip:0301234@a.example.net;user=phone");
    // The plus belongs to the capture group of the "*" pattern, so it reaches the target; without
    // it an international number would turn into a national one.
    ASSERT_EQ(evaluate("+4930123", dialplan_first_attempt, out), dialplan_routed);
    EXPECT_EQ(text_of(out.target), "sip:+4930123@a.example.net;user=phone");
    // The account's parameters and the outbound proxy of a trunk without a
    // registrar.
    set_cell(dial_plan_entry, entry, "replacement", str("sip:\\x\\1@\\r"), false, false);
    set_cell(trunks, trunk3, "reg_registrar", str(), false, false);
    set_cell(trunks, trunk3, "outbound_proxy", str("proxy.example.net"), false, false);
    ASSERT_EQ(evaluate("0301234", dialplan_first_attempt, out), dialplan_routed);
    // The parts are P1 from \x, 0301234 from \1 and the proxy host from \r. No ;user=phone
    // follows, as a replacement typed as a full sip address is taken as it is.
    EXPECT_EQ(text_of(out.target), "sip:P10301234@proxy.example.net");
}

// Every entry matches 9123, and each puts a different digit in front, so the first digit of the
// target tells which entry was chosen. The 6 in 6123 shows that those at 10 to 50 were passed
// over.
TEST_F(Dialplan, SkippedEntries) {
    int32_t disabled = add_entry(10, "9*", std::to_string(trunk3), "1*");
    set_cell(dial_plan_entry, disabled, "dis", str("true"), false, false);
    int flag = make_account(domain, "77", "srvflags");
    int32_t flagged = add_entry(20, "9*", std::to_string(trunk3), "2*");
    set_cell(dial_plan_entry, flagged, "sf", str_from_int(flag), false, false);
    // The hook reports the service flag as "true", which takes the flagged entry at 20 out of the
    // evaluation.
    hooks.get_service_flag_state = [](int) { return str("true"); };
    // A trunk value that is neither a number nor one of the special signs also leads to the next
    // entry.
    add_entry(30, "9*", "word", "3*");
    int off = add_trunk("off", "off.example.net");
    set_cell(trunks, off, "dis", str("true"), false, false);
    add_entry(40, "9*", std::to_string(off), "4*");
    int unregistered = add_trunk("unregistered", "u.example.net");
    set_cell(trunks, unregistered, "type", str("register"), false, false);
    set_cell(trunks, unregistered, "status", str("403"), false, false);
    add_entry(50, "9*", std::to_string(unregistered), "5*");
    // Two entries of one preference: the lower row first, the other never.
    add_entry(60, "9*", std::to_string(trunk3), "6*");
    add_entry(60, "9*", std::to_string(trunk4), "7*");

    dialplan_result out;
    ASSERT_EQ(evaluate("9123", dialplan_first_attempt, out), dialplan_routed);
    EXPECT_EQ(text_of(out.target), "sip:6123@a.example.net;user=phone");
    EXPECT_EQ(out.preference, 60);
    EXPECT_TRUE(log_has("The trunk off is disabled. Skipping it..."));
    EXPECT_TRUE(
        log_has("The registration type trunk unregistered is not registered. Skipping it..."));
    // Starting after 60 excludes both entries of that preference, so the second one is not reached
    // on a retry either.
    EXPECT_EQ(evaluate("9123", 60, out), dialplan_no_match);
    // Retries skip the disabled and flagged entries too.
    EXPECT_EQ(evaluate("9123", 5, out), dialplan_routed);
    EXPECT_EQ(out.preference, 60);
}

TEST_F(Dialplan, RefusalsExtensionsAndLoopback) {
    add_entry(10, "0900*", "-", "");
    // The pattern has a single capture group, so \5 expands to nothing. The entry then counts as
    // not matching and 55123 goes on to the catch-all at 50.
    add_entry(20, "55*", "-", "\\5");
    add_entry(30, "8xxx", "+", "\\1");
    // The "+" entry looks its result up among the accounts of the caller's domain. The row is what
    // counts here; its id is not needed.
    int local = make_account(domain, "8123", "extensions");
    (void)local;
    int other = make_domain("other.example.org");
    int remote = make_account(other, "+4930123", "extensions");
    // The loopback entry strips +49 and its replacement puts it back, so the lookup sees the full
    // +4930123, the name of the account in the other domain.
    add_entry(40, "+49*", "*", "+49*");
    add_entry(50, "*", std::to_string(trunk3), "");

    dialplan_result out;
    EXPECT_EQ(evaluate("0900123", dialplan_first_attempt, out), dialplan_refused);
    EXPECT_EQ(out.trunk, 0);
    EXPECT_TRUE(log_has("Dialplan Outside: 0900123@example.com is not allowed"));
    // A replacement that expands to nothing never refuses.
    EXPECT_EQ(evaluate("55123", dialplan_first_attempt, out), dialplan_routed);
    EXPECT_EQ(out.trunk, trunk3);

    EXPECT_EQ(evaluate("8123", dialplan_first_attempt, out), dialplan_extension);
    EXPECT_EQ(text_of(out.target), "8123");
    // The number 8999 matches the "+" entry but has no account, so the evaluation logs this and
    // falls through to trunk3.
    EXPECT_EQ(evaluate("8999", dialplan_first_attempt, out), dialplan_routed);
    EXPECT_TRUE(log_has("Dialplan \"Outside\": 8999 is not a known user in domain example.com"));

    ASSERT_EQ(evaluate("+4930123", dialplan_first_attempt, out), dialplan_routed);
    EXPECT_TRUE(out.loopback);
    EXPECT_EQ(out.trunk, 0);
    EXPECT_EQ(out.preference, 40);
    // The host comes from the domain of the account found, not from a trunk, which is why the
    // trunk is 0.
    EXPECT_EQ(text_of(out.target), "sip:+4930123@other.example.org;user=phone");
    // A disabled account does not count as found, so the same number now reaches the catch-all and
    // leaves over trunk3.
    set_cell(users, remote, "disabled", str("true"), false, false);
    ASSERT_EQ(evaluate("+4930123", dialplan_first_attempt, out), dialplan_routed);
    EXPECT_FALSE(out.loopback);
    EXPECT_EQ(out.trunk, trunk3);
    EXPECT_TRUE(log_has("not found in the local system for the Try Loopback"));
}

TEST_F(Dialplan, RawExpressionsAndNoPlan) {
    // A raw expression is searched anywhere in the subject.
    add_entry(10, "example\\.com$", std::to_string(trunk3), "sip:x@\\r");
    add_entry(20, "", std::to_string(trunk4), "");
    dialplan_result out;
    ASSERT_EQ(evaluate("777", dialplan_first_attempt, out), dialplan_routed);
    EXPECT_EQ(text_of(out.target), "sip:x@a.example.net");
    EXPECT_TRUE(
        log_has("Dialplan \"Outside\": pattern example\\.com$ is no number pattern, used "
                "as a regular expression"));
    EXPECT_EQ(evaluate("777", 10, out), dialplan_no_match);

    // No plan has the id 9999. The result equals that of a plan without a matching entry, and the
    // log line tells them apart; it names the user unless the caller is 0.
    EXPECT_EQ(dialplan_evaluate(9999, domain, caller, str("777"), 0, dialplan_first_attempt, out),
              dialplan_no_match);
    EXPECT_TRUE(log_has("No dial plan for user 40 available"));
    EXPECT_EQ(dialplan_evaluate(9999, domain, 0, str("777"), 0, dialplan_first_attempt, out),
              dialplan_no_match);
    EXPECT_TRUE(log_has("No dial plan available"));
}

// Entries that cannot match are turned down before their rule is built:
// the outcome is always the rule's own.
TEST_F(Dialplan, EvaluationAgreesWithTheRules) {
    // The patterns mix alternatives, digit classes, raw expressions, an unclosed bracket, a bar
    // inside brackets and a leading line break. With 14 numbers, the empty one included, this
    // makes 168 comparisons.
    const char* patterns[] = {"911|112",   "[2-9]xx", "1xxx|[3]x", "9X*", "+49*",    "49",
                              "^9(.*)@.*", "x9",      "[1|2]5",    "1[",  "\r\n911", "*"};
    const char* numbers[] = {"911", "112", "2123", "1234", "35", "9123", "+4930",
                             "49",  "490", "19",   "25",   "15", "1",    ""};
    // The plan holds this one entry, whose pattern is rewritten in each round, so a routed result
    // can come from no other entry.
    int32_t entry = add_entry(10, "", std::to_string(trunk3), "");
    for (const char* pattern : patterns) {
        set_cell(dial_plan_entry, entry, "pattern", str(pattern), false, false);
        str rule = make_dialplan_rule(str(pattern), str(), str_from_int(trunk3));
        for (const char* number : numbers) {
            regex_escape_table captures;
            fill_trunk_captures(captures, trunk3, caller);
            // The reference result applies the rule directly to number@domain with the same
            // captures. An empty string means no match, which the evaluation must report as
            // anything but routed.
            str expected = regex_replace(str(number) + str("@example.com"), rule, captures);
            dialplan_result out;
            int status = evaluate(number, dialplan_first_attempt, out);
            EXPECT_EQ(status == dialplan_routed, !str_is_empty(expected))
                << pattern << " " << number;
            if (status == dialplan_routed) {
                EXPECT_EQ(text_of(out.target), text_of(expected)) << pattern;
            }
        }
    }
}

// The call holds a line of trunk4, so the earlier entry on trunk3 is skipped although its pattern
// matches. In the target, \c gives the line's account name L1 and \1 the 123 left of 9123.
TEST_F(Dialplan, ColineOfTheCall) {
    add_entry(10, "9*", std::to_string(trunk3), "\\c");
    add_entry(20, "9*", std::to_string(trunk4), "sip:\\c\\1@\\r");
    int32_t line = new_row(colines, false);
    set_cell(colines, line, "trunk", str_from_int(trunk4), false, false);
    int line_account = make_account(domain, "L1", "extensions");
    // The account stands for the line through its type "colines" and an id equal to the row of the
    // line; this is how the name L1 is found.
    set_cell(users, line_account, "type", str("colines"), false, false);
    set_cell(users, line_account, "id", str_from_int(line), false, false);

    dialplan_result out;
    ASSERT_EQ(
        dialplan_evaluate(plan, domain, caller, str("9123"), line, dialplan_first_attempt, out),
        dialplan_routed);
    EXPECT_EQ(out.trunk, trunk4);
    EXPECT_EQ(text_of(out.coline), "L1");
    EXPECT_EQ(text_of(out.target), "sip:L1123@b.example.net");
    EXPECT_TRUE(
        log_has("Skipping pattern match because CO-line is not available for trunk carrier-a"));
    // A line that any leg holds, even "0", is not free.
    set_cell(colines, line, "leg", str("0"), false, false);
    EXPECT_EQ(
        dialplan_evaluate(plan, domain, caller, str("9123"), line, dialplan_first_attempt, out),
        dialplan_no_match);
}

TEST_F(Dialplan, CustomerIdDemand) {
    set_cell(users, caller, "dial_plan", str_from_int(plan), false, false);
    int32_t pin = add_entry(10, "900*", std::to_string(trunk3), "");
    set_cell(dial_plan_entry, pin, "cmc", str("p"), false, false);
    int32_t customer = add_entry(20, "9*", "-", "");
    set_cell(dial_plan_entry, customer, "cmc", str("c"), false, false);
    // The plan is taken from the caller's own dial_plan cell. 9001 fits both entries and gets the
    // mark of the lower preference, 91 fits just the second, and 81 fits none and yields an empty
    // string.
    EXPECT_EQ(text_of(dialplan_entry_cmc(caller, str("9001"), 0)), "p");
    EXPECT_EQ(text_of(dialplan_entry_cmc(caller, str("91"), 0)), "c");
    EXPECT_EQ(text_of(dialplan_entry_cmc(caller, str("81"), 0)), "");
    // A CO-line of another trunk rules out the trunk entries.
    int32_t line = new_row(colines, false);
    set_cell(colines, line, "trunk", str_from_int(trunk4), false, false);
    // The entry at 10 drops out because its trunk is not the line's. The "-" entry names no trunk,
    // so it stays and supplies "c".
    EXPECT_EQ(text_of(dialplan_entry_cmc(caller, str("9001"), line)), "c");
    // Without a plan of its own the domain's default applies.
    set_cell(users, caller, "dial_plan", str("9999"), false, false);
    set_cell(domains, domain, "default_dialplan", str_from_int(plan), false, false);
    EXPECT_EQ(text_of(dialplan_entry_cmc(caller, str("9001"), 0)), "p");
    set_cell(domains, domain, "default_dialplan", str(), false, false);
    EXPECT_EQ(text_of(dialplan_entry_cmc(caller, str("9001"), 0)), "");
}

// The group's own plan wins over the domain's default: with 12 on the domain and 5 on the group
// the result is 5. With no group and no default it is 0.
TEST_F(Dialplan, AgentGroupPlans) {
    int group = make_account(domain, "600", "acds");
    EXPECT_EQ(get_acd_dial_plan(caller, 0, domain), 0);
    set_cell(domains, domain, "default_dialplan", str("12"), false, false);
    EXPECT_EQ(get_acd_dial_plan(caller, group, domain), 12);
    EXPECT_TRUE(log_has("Agent 40 on ACD 600 trying to use domain default dialplan"));
    set_cell(users, group, "dial_plan", str("5"), false, false);
    EXPECT_EQ(get_acd_dial_plan(caller, group, domain), 5);
    EXPECT_TRUE(log_has("Agent 40 using ACD 600 dialplan"));
}

TEST_F(Dialplan, FailoverByModeAndCode) {
    // The mode only_5xx also counts 408, and except_busy leaves out 486. An empty or unknown mode
    // counts no code at all.
    struct {
        const char* mode;
        int code;
        bool counts;
    } cases[] = {
        {"always", 486, true},      {"always", 404, true},
        {"only_5xx", 503, true},    {"only_5xx", 500, true},
        {"only_5xx", 408, true},    {"only_5xx", 404, false},
        {"only_5xx", 486, false},   {"except_busy", 486, false},
        {"except_busy", 404, true}, {"except_busy", 503, true},
        {"", 503, false},           {"sometimes", 503, false},
    };
    for (auto& c : cases) {
        // Clearing in each round makes the expected count exactly one notice when the failure
        // counts and none otherwise.
        notices().clear();
        set_cell(trunks, trunk3, "failover", str(c.mode), false, false);
        EXPECT_EQ(trunk_failover(trunk3, c.code, str("0301234")), c.counts) << c.mode << c.code;
        EXPECT_EQ(notices().size(), c.counts ? 1u : 0u) << c.mode << c.code;
    }
    notices().clear();
    set_cell(trunks, trunk3, "failover", str("always"), false, false);
    trunk_failover(trunk3, 503, str("0301234"));
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0], std::to_string(domain) +
                                "|trunk_fail_subj1 carrier-a@example.com trunk_fail_subj2 503|"
                                "trunk_fail_body1 0301234 trunk_fail_body2\r\n");
}

}  // namespace calls_dialplan_dialplan
}  // namespace
