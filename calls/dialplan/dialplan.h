// Dial plans: the compact number patterns and replacements turned into
// regular-expression rules, the evaluation that sends a dialled number to a
// trunk, an extension of the domain, the loopback into the system or a
// refusal, the customer-id demand of an entry, and the failover decision
// after a failed trunk attempt. Caller holds ctrl_run_mutex.
#pragma once

#include <climits>
#include <cstdint>

#include "base/regex_rule.h"
#include "base/str.h"

// Status codes of an evaluation.
enum {
    dialplan_routed = 0,     // over a trunk, or through the loopback
    dialplan_no_match = 1,   // no plan, or no entry matched
    dialplan_extension = 5,  // an extension of the domain: the target is its user name
    dialplan_refused = 6,    // refused by a "-" entry
};

// The start-after preference of a first attempt.
const int dialplan_first_attempt = INT_MIN;

// The outputs of an evaluation. The trunk and CO-line name may hold values
// of the last entry examined when nothing matched.
struct dialplan_result {
    int trunk = 0;
    str target;
    int preference = dialplan_first_attempt;
    bool loopback = false;
    str coline;
};

// "9*" gives "^9([0-9]*)@.*", "1xxx" gives "^(1[0-9]{3})@.*"; a pattern
// that is no plain number form is used as a regular expression of its own.
str make_dialplan_regex(const str& pattern);
// "0*" gives "sip:0\1@\r;user=phone", "112" gives "sip:112@\r;user=phone";
// anything that is no plain number form is used unchanged.
str make_dialplan_replacement(const str& replacement);
// The rule "!expression!replacement!i" of an entry with those columns.
str make_dialplan_rule(const str& pattern, const str& replacement, const str& trunk);

// Fills the captures r (registrar), a (calling identity), c (empty) and
// x, y, z (the account's param1 to param3).
void fill_trunk_captures(regex_escape_table& captures, int trunk, int account);

// Evaluates the plan for the number (already dialable) dialled by the
// account (0: none) of the domain. coline: the `colines` row the caller
// seized (0: none). Only entries whose preference is strictly greater than
// start_after are considered.
int dialplan_evaluate(int plan, int domain, int account, const str& number, int32_t coline,
                      int start_after, dialplan_result& out);

// The `cmc` of the first entry of the account's plan that matches the
// number as typed; empty when none matches or there is no plan.
str dialplan_entry_cmc(int account, const str& number, int32_t coline);

// The dial plan of an agent in an agent group (0 for group 0).
int get_acd_dial_plan(int agent, int group, int domain);

// Whether a failed attempt on the trunk lets the caller try the next entry
// (the trunk's `failover`: "always", "only_5xx", "except_busy"); when it
// does, the administrators have been notified.
bool trunk_failover(int trunk, int code, const str& number);
void notify_trunk_failure(int trunk, int code, const str& number);
