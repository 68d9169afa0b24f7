// Dial-plan rules, their evaluation for an outbound call, and the failover
// decision with its notice to the administrators.
#include "calls/dialplan/dialplan.h"

#include <algorithm>
#include <vector>

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/languages.h"
#include "base/text_utils.h"
#include "calls/call_log.h"
#include "calls/call_routing.h"
#include "calls/number_forms.h"
#include "calls/outbound/colines.h"
#include "calls/outbound/outbound_call.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Turns dial-plan entries into regular-expression rules and walks them by preference to decide
// where a dialled number goes. The evaluation sorts a plan's enabled entries, drops those whose
// pattern text already rules out a match, and runs the rest as substitutions over the subject
// number@domain, where a non-empty result means a match. The entry's trunk cell then selects
// refusal, extension, loopback or a real trunk. After a failed attempt trunk_failover says whether
// to go on, and a further evaluation can resume behind the preference the previous one reported.
// The `cmc` lookup shares the sorting, the filtering and the rules, so a change to those affects
// both.
bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Whether the characters from..to (exclusive) are all decimal digits;
// an empty range counts.
bool digits_only(const str& s, int from, int to) {
    for (int i = from; i < to; i++)
        if (!is_digit(str_char_at(s, i))) return false;
    return true;
}

bool ends_with_star(const str& s) {
    return str_length(s) > 0 && str_char_at(s, str_length(s) - 1) == '*';
}

// One alternative of a pattern in "x" and bracket notation, translated;
// false when a character outside that notation turns up.
bool translate_alternative(const str& pattern, int from, int to, str& out) {
    // The loop header has no step: each branch moves i past what it consumed, and a new branch
    // must do the same or the loop never ends.
    for (int i = from; i < to;) {
        unsigned char c = str_char_at(pattern, i);
        if (is_digit(c)) {
            str_append_char(out, c);
            i++;
        } else if (c == 'x' || c == 'X') {
            int n = 0;
            while (i < to && (str_char_at(pattern, i) == 'x' || str_char_at(pattern, i) == 'X')) {
                n++;
                i++;
            }
            // A run of x becomes one counted class: "1xxx" gives "1[0-9]{3}", while a single x
            // gives a plain "[0-9]".
            out = out + (n == 1 ? str("[0-9]") : str_format("[0-9]{%d}", n));
        } else if (c == '[') {
            int close = i + 1;
            while (close < to && str_char_at(pattern, close) != ']')
                close++;
            // An unterminated bracket drops the rest of the alternative.
            if (close >= to) return true;
            // The bracket is copied with both its ends, so its contents reach the expression as
            // typed; an x or digit inside it is not translated.
            out = out + str_substr(pattern, i, close + 1 - i);
            i = close + 1;
        } else {
            return false;
        }
    }
    return true;
}

// Splits the pattern at "|" and line ends, skipping empty pieces, and joins the translations
// inside one capture group: "1xx|2xx" gives "^(1[0-9]{2}|2[0-9]{2})@.*". Capture 1 is therefore
// the whole number, whichever alternative matched.
str translate_alternatives(const str& pattern) {
    int len = str_length(pattern);
    str joined;
    int alternatives = 0;
    for (int i = 0; i < len;) {
        unsigned char c = str_char_at(pattern, i);
        if (c == '|' || c == '\r' || c == '\n') {
            i++;
            continue;
        }
        int end = i;
        while (end < len && str_char_at(pattern, end) != '|' && str_char_at(pattern, end) != '\r' &&
               str_char_at(pattern, end) != '\n')
            end++;
        str part;
        // One foreign character makes the entire pattern a raw expression, including alternatives
        // already translated; a mix of both notations is not attempted.
        if (!translate_alternative(pattern, i, end, part)) return pattern;
        if (alternatives++) str_append_char(joined, '|');
        joined = joined + part;
        i = end;
    }
    // Nothing but separators was found; without this the rule would become "^()@.*".
    if (!alternatives) return pattern;
    return str("^(") + joined + str(")@.*");
}

// A subject that the entry's rule cannot match, told from the pattern text
// alone: the number forms need the subject to start with their leading
// digits (of one of the alternatives). Anything else, raw expressions
// included, is left to the rule.
bool cannot_match(const str& pattern, const str& subject) {
    int len = str_length(pattern);
    if (len == 0 || (len == 1 && str_char_at(pattern, 0) == '*')) return false;
    // A leading plus is left out of the digit test but stays in the comparison below, so "+49*"
    // needs a subject that starts with "+49".
    int first = str_char_at(pattern, 0) == '+' ? 1 : 0;
    bool prefix = ends_with_star(pattern);
    int digits_end = prefix ? len - 1 : len;
    if (digits_only(pattern, first, digits_end)) {
        // An exact number also needs room for the "@" behind it: "112" needs at least 4
        // characters, "9*" only 1.
        if (str_length(subject) < digits_end + (prefix ? 0 : 1)) return true;
        for (int i = 0; i < digits_end; i++)
            if (str_char_at(subject, i) != str_char_at(pattern, i)) return true;
        // With "112" the subject "1123@..." passes the digit comparison but has "3" at position 3
        // where "@" must be, so it is ruled out. A prefix accepts whatever follows.
        return !prefix && str_char_at(subject, digits_end) != '@';
    }
    // Alternatives in "x" and bracket notation.
    bool any = false, possible = false;
    for (int i = 0; i < len;) {
        unsigned char c = str_char_at(pattern, i);
        if (c == '|' || c == '\r' || c == '\n') {
            i++;
            continue;
        }
        any = true;
        int start = i;
        while (i < len && is_digit(str_char_at(pattern, i)))
            i++;
        int lead = i - start;
        bool leads = str_length(subject) >= lead;
        for (int k = 0; leads && k < lead; k++)
            leads = str_char_at(subject, k) == str_char_at(pattern, start + k);
        // One alternative whose leading digits fit is enough to keep the entry: for "12x|3xx" and
        // a subject starting "345", the first fails and the second fits. An alternative starting
        // with x or a bracket has no leading digits and so always fits.
        possible = possible || leads;
        while (i < len) {
            c = str_char_at(pattern, i);
            if (c == '|' || c == '\r' || c == '\n') break;
            if (c == '[') {
                // A separator ends the bracket here too, because translate_alternatives splits at
                // separators before it looks at brackets.
                while (i < len && str_char_at(pattern, i) != ']' &&
                       str_char_at(pattern, i) != '|' && str_char_at(pattern, i) != '\r' &&
                       str_char_at(pattern, i) != '\n')
                    i++;
                if (i < len && str_char_at(pattern, i) == ']') i++;
                continue;
            }
            // Such a character makes translate_alternatives use the pattern as a raw expression,
            // where leading digits prove nothing, so the verdicts on earlier alternatives are
            // discarded as well.
            if (!is_digit(c) && c != 'x' && c != 'X') return false;
            i++;
        }
    }
    return any && !possible;
}

// Supplies the host that the replacement's "\r" stands for; a trunk without a registrar of its own
// uses its outbound proxy.
str trunk_registrar(int trunk) {
    str registrar = get(trunks, trunk, "reg_registrar");
    return str_is_empty(registrar) ? get(trunks, trunk, "outbound_proxy") : registrar;
}

void fill_account_params(regex_escape_table& captures, int account) {
    captures['x'] = get(users, account, "param1");
    captures['y'] = get(users, account, "param2");
    captures['z'] = get(users, account, "param3");
}

// Callers skip an entry while its flag is "true". An empty or zero flag, or a system without the
// hook, counts as not set, so the entry stays active.
bool service_flag_is_set(const str& flag) {
    int id = str_to_int(flag);
    return id && hooks.get_service_flag_state &&
           str_equals_cstr(hooks.get_service_flag_state(id), "true");
}

struct plan_entry {
    int32_t row;
    int preference;
};

// The entries' columns, found once for a pass over a plan rather than by
// name for every cell of every entry.
struct entry_columns {
    int dis = column_index(dial_plan_entry, "dis");
    int preference = column_index(dial_plan_entry, "preference");
    int sf = column_index(dial_plan_entry, "sf");
    int pattern = column_index(dial_plan_entry, "pattern");
    int trunk = column_index(dial_plan_entry, "trunk");
    int cmc = column_index(dial_plan_entry, "cmc");
};

str entry_cell(int32_t row, int column) {
    // A column the table does not have reads as empty rather than being used as an index.
    return column < 0 ? str() : row_cell_str(get_row_record(dial_plan_entry, row), column);
}

// The plan's enabled entries by preference, equal ones in row order.
std::vector<plan_entry> plan_entries(int plan) {
    entry_columns c;
    std::vector<plan_entry> entries;
    for (int32_t row : select_rows(dial_plan_entry, str("id"), str_from_int(plan))) {
        if (str_equals_cstr(entry_cell(row, c.dis), "true")) continue;
        entries.push_back({row, str_to_int(entry_cell(row, c.preference))});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const plan_entry& a, const plan_entry& b) {
        // The row number breaks ties, so the order of equal preferences does not depend on the
        // order in which select_rows delivers them.
        return a.preference != b.preference ? a.preference < b.preference : a.row < b.row;
    });
    return entries;
}

// Reads its cells by name, which costs more than entry_cell; the passes over a plan call it only
// after cheaper tests have dropped most of the work, or for the trace.
str entry_rule(int32_t row) {
    return make_dialplan_rule(get(dial_plan_entry, row, "pattern"),
                              get(dial_plan_entry, row, "replacement"),
                              get(dial_plan_entry, row, "trunk"));
}

// The name of the CO-line the call would use on the trunk: the seized one,
// else the one allocation would choose.
str coline_name(int trunk, int32_t coline, int account) {
    int32_t line = coline;
    if (!line) {
        // No line is seized, so allocation is asked for its choice; destination and to exist only
        // to satisfy the call and are dropped.
        uri destination;
        sip_address to;
        int32_t chosen = 0;
        allocate_coline(trunk, str("i"), chosen, account, destination, to);
        line = chosen;
    }
    if (!line) return str();
    int line_account =
        first_where(users, str("type"), str("colines"), str("id"), str_from_int(line));
    return line_account ? get_account_user(line_account) : str();
}

// A loopback entry's result: the account anywhere in the system whose name
// is the number; 0 when there is none or it is disabled.
int loopback_account(int domain, const str& result, str& global) {
    uri u(result);
    // global is set before the lookup and so holds the converted number even when 0 is returned.
    global = to_global_number(domain, uri_user(u));
    int32_t alias = first_where(user_alias, str("name"), global);
    int target = alias ? str_to_int(get(user_alias, alias, "user")) : 0;
    if (!target || !row_exists(users, target) ||
        str_equals_cstr(get(users, target, "disabled"), "true"))
        return 0;
    return target;
}

// What an evaluation reads of a trunk, once per trunk: entries of one
// trunk see the same state, and the CO-line is chosen once.
struct trunk_facts {
    int id;
    str name;
    bool disabled;
    bool unregistered;
    bool line_free;
    str registrar;
    str coline;
};

const trunk_facts& facts_of(std::vector<trunk_facts>& seen, int trunk, int32_t coline,
                            int account) {
    // A short linear search is enough for the trunks of one plan. The returned reference points
    // into the vector and is valid only until a later call adds another trunk, so callers must not
    // keep it across entries.
    for (const trunk_facts& t : seen)
        if (t.id == trunk) return t;
    trunk_facts t;
    t.id = trunk;
    t.name = get(trunks, trunk, "name");
    t.disabled = str_equals_cstr(get(trunks, trunk, "dis"), "true");
    // Only trunks of type "register" depend on the status; for other types a status other than 200
    // does not matter.
    t.unregistered = str_equals_cstr(get(trunks, trunk, "type"), "register") &&
                     str_to_int(get(trunks, trunk, "status")) != 200;
    t.line_free = !coline || coline_is_free_on_trunk(trunk, coline);
    // The registrar and the CO-line stay empty for an unusable trunk; dialplan_evaluate skips such
    // a trunk before it reads them.
    if (!t.disabled && !t.unregistered && t.line_free) {
        t.registrar = trunk_registrar(trunk);
        t.coline = coline_name(trunk, coline, account);
    }
    seen.push_back(t);
    return seen.back();
}

}  // namespace

// What capture 1 holds depends on the form: for a prefix only the digits after it, for an exact
// number or alternatives the whole number. With "9*" and the replacement "0*", 9123 has capture 1
// "123" and goes out as 0123.
str make_dialplan_regex(const str& pattern) {
    int len = str_length(pattern);
    // The lone star must be caught before the prefix form, which would also accept it but would
    // not let through a number with a leading plus.
    if (len == 1 && str_char_at(pattern, 0) == '*') return str("^(\\+?[0-9]*)@.*");
    bool plus = len > 0 && str_char_at(pattern, 0) == '+';
    int first = plus ? 1 : 0;
    // The plus is escaped: it would be a quantifier.
    str escape = plus ? str("\\") : str();
    if (ends_with_star(pattern) && digits_only(pattern, first, len - 1))
        return str("^") + escape + str_left(pattern, len - 1) + str("([0-9]*)@.*");
    if (digits_only(pattern, first, len)) return str("^(") + escape + pattern + str(")@.*");
    return translate_alternatives(pattern);
}

// Builds the SIP address to dial, with "\1" for the captured digits and "\r" for the registrar
// filled in at evaluation. An empty replacement passes capture 1 on, so with the pattern "9*" the
// 9 is stripped.
str make_dialplan_replacement(const str& replacement) {
    int len = str_length(replacement);
    if (len == 0) return str("sip:\\1@\\r;user=phone");
    bool plus = str_char_at(replacement, 0) == '+';
    int first = plus ? 1 : 0;
    // An escaped plus stands for itself: no capture has that letter.
    str escape = plus ? str("\\") : str();
    // A lone "*" also lands here, since the empty range before it counts as digits; it gives the
    // same text as an empty replacement.
    if (ends_with_star(replacement) && digits_only(replacement, first, len - 1))
        return str("sip:") + escape + str_left(replacement, len - 1) + str("\\1@\\r;user=phone");
    if (digits_only(replacement, first, len))
        return str("sip:") + escape + replacement + str("@\\r;user=phone");
    return replacement;
}

str make_dialplan_rule(const str& pattern, const str& replacement, const str& trunk) {
    // Only trunk numbers and the loopback need a SIP address. For "+" the replacement must yield a
    // user name, so it is left as typed.
    bool translated = str_is_number(trunk) || str_equals_cstr(trunk, "*");
    str target = translated ? make_dialplan_replacement(replacement) : replacement;
    // An empty replacement would substitute to nothing, which the evaluation reads as no match;
    // with "*" a "-" entry that has only a pattern still refuses.
    if (str_is_empty(target)) target = str("*");
    return str_format("!%s!%s!i", make_dialplan_regex(pattern), target);
}

void fill_trunk_captures(regex_escape_table& captures, int trunk, int account) {
    captures['r'] = trunk_registrar(trunk);
    captures['a'] = get_account_epid(account, trunk, false);
    captures['c'] = str();
    fill_account_params(captures, account);
}

// Returns at the first entry that decides the call; an entry that matches but cannot be used
// (unknown extension, number not found for the loopback, unusable trunk) is passed over for the
// next one. Only the trunk, preference and loopback outputs are reset at the start, so the target
// and CO-line of a reused result object keep their old values until an entry sets them.
int dialplan_evaluate(int plan, int domain, int account, const str& number, int32_t coline,
                      int start_after, dialplan_result& out) {
    out.trunk = 0;
    out.preference = start_after;
    out.loopback = false;
    if (plan <= 0 || !row_exists(dial_plan, plan)) {
        if (account)
            call_log(domain, LOG_APP, 5, "No dial plan for user %s available",
                     get_account_user(account));
        else
            call_log(domain, LOG_APP, 5, "No dial plan available");
        return dialplan_no_match;
    }
    str name = get(dial_plan, plan, "name");
    str domain_name = get_domain_name(domain);
    // The rules end in "@.*", so the subject needs the "@" and domain even though only the number
    // is compared.
    str subject = number + str("@") + domain_name;
    bool traced = call_log_enabled(domain, LOG_APP, 9);
    // Shared by all entries: each branch below sets all six letters before it substitutes, so no
    // value from an earlier entry's trunk gets through. A new branch must do the same.
    regex_escape_table captures;
    std::vector<trunk_facts> seen;
    entry_columns c;
    for (const plan_entry& e : plan_entries(plan)) {
        // Entries that share a preference are not tried one after the other across attempts: after
        // a failure at preference 10, a second entry with 10 is skipped and the next candidate has
        // at least 11.
        if (e.preference <= start_after) continue;
        if (service_flag_is_set(entry_cell(e.row, c.sf))) continue;
        str pattern = entry_cell(e.row, c.pattern);
        str kind = entry_cell(e.row, c.trunk);
        // The rule text is built only for an entry that can match, or for
        // the trace.
        bool hopeless = cannot_match(pattern, subject);
        str rule;
        if (!hopeless || traced) rule = entry_rule(e.row);
        if (traced)
            call_log(domain, LOG_APP, 9, "Dialplan: Evaluating %s against %s", rule, subject);
        if (!hopeless && call_log_enabled(domain, LOG_APP, 7) &&
            make_dialplan_regex(pattern) == pattern)
            call_log(domain, LOG_APP, 7,
                     "Dialplan \"%s\": pattern %s is no number pattern, used as a regular "
                     "expression",
                     name, pattern);
        out.trunk = str_to_int(kind);
        // Only a cell of exactly one character can be a special kind; anything else is read as a
        // trunk number.
        unsigned char special = str_length(kind) == 1 ? str_char_at(kind, 0) : 0;

        if (special == '-' || special == '+') {
            if (hopeless) continue;
            fill_trunk_captures(captures, 0, account);
            str result = regex_replace(subject, rule, captures);
            if (str_is_empty(result)) continue;
            if (special == '-') {
                call_log(domain, LOG_APP, 5, "Dialplan %s: %s is not allowed", name, subject);
                out.trunk = 0;
                return dialplan_refused;
            }
            call_log(domain, LOG_APP, 5, "Dialplan \"%s\": %s goes to extension", name, result);
            // The substituted text must name an account of the caller's domain; otherwise the
            // entry counts as unmatched and the walk goes on.
            if (find_account(domain, result)) {
                out.target = result;
                return dialplan_extension;
            }
            call_log(domain, LOG_APP, 5, "Dialplan \"%s\": %s is not a known user in domain %s",
                     name, result, domain_name);
            continue;
        }
        if (special == '*') {
            if (hopeless) continue;
            captures['r'] = str("localhost");
            captures['a'] = str();
            captures['c'] = str();
            fill_account_params(captures, account);
            str result = regex_replace(subject, rule, captures);
            if (str_is_empty(result)) continue;
            str global;
            int target = loopback_account(domain, result, global);
            if (!target) {
                call_log(domain, LOG_APP, 8,
                         "Dialplan \"%s\": %s not found in the local system for the Try Loopback",
                         name, subject);
                continue;
            }
            // The address carries the domain of the account found, which may differ from the
            // caller's domain.
            out.target = str_format("sip:%s@%s;user=phone", global,
                                    get_domain_name(get_account_domain(target)));
            out.preference = e.preference;
            out.loopback = true;
            call_log(domain, LOG_APP, 5, "Dialplan \"%s\": Match %s to %s on Try Loopback trunk",
                     name, subject, out.target);
            return dialplan_routed;
        }
        int trunk = out.trunk;
        // A cell that is neither a special kind nor a non-zero number names no trunk, so the entry
        // is skipped.
        if (!trunk) continue;
        const trunk_facts& t = facts_of(seen, trunk, coline, account);
        if (t.disabled) {
            call_log(domain, LOG_TRUNK, 6, "The trunk %s is disabled. Skipping it...", t.name);
            continue;
        }
        if (t.unregistered) {
            call_log(domain, LOG_TRUNK, 6,
                     "The registration type trunk %s is not registered. Skipping it...", t.name);
            continue;
        }
        if (!t.line_free) {
            call_log(domain, LOG_APP, 7,
                     "Skipping pattern match because CO-line is not available for trunk %s",
                     t.name);
            continue;
        }
        // Set before the match is tested, so when nothing matches the result holds the CO-line of
        // the last usable trunk examined.
        out.coline = t.coline;
        if (hopeless) continue;
        captures['r'] = t.registrar;
        captures['a'] = get_account_epid(account, trunk, false);
        captures['c'] = out.coline;
        fill_account_params(captures, account);
        str result = regex_replace(subject, rule, captures);
        if (str_is_empty(result)) continue;
        out.target = result;
        // This is the value to pass as start_after when the attempt fails and the next entry is
        // wanted.
        out.preference = e.preference;
        call_log(domain, LOG_APP, 5, "Dialplan \"%s\": Match %s to %s on trunk %s", name, subject,
                 result, t.name);
        return dialplan_routed;
    }
    return dialplan_no_match;
}

str dialplan_entry_cmc(int account, const str& number, int32_t coline) {
    int domain = get_account_domain(account);
    str dialable = format_number_dialable(domain, number);
    int plan = 0;
    // The group's plan replaces the agent's own only when the account has `use_acd_dp` set to
    // "true" and the hook finds a group it is logged in to.
    int group = account && call_routing_hooks.find_logged_in_acd &&
                        str_equals_cstr(get_account_setting(account, str("use_acd_dp")), "true")
                    ? call_routing_hooks.find_logged_in_acd(account)
                    : 0;
    if (group) {
        plan = get_acd_dial_plan(account, group, domain);
    } else {
        plan = str_to_int(get(users, account, "dial_plan"));
        // A plan number whose row is gone is treated like no plan, so the domain's default takes
        // over.
        if (!row_exists(dial_plan, plan) && row_exists(domains, domain))
            plan = str_to_int(get(domains, domain, "default_dialplan"));
    }
    if (plan <= 0 || !row_exists(dial_plan, plan)) return str();
    std::vector<plan_entry> entries = plan_entries(plan);
    entry_columns c;
    // The first entry that matches gives the code: a plan without any code
    // gives none, whichever matches, and needs no matching.
    bool has_code = false;
    for (const plan_entry& e : entries)
        if (!str_is_empty(entry_cell(e.row, c.cmc))) has_code = true;
    if (!has_code) return str();
    int line_trunk = coline ? str_to_int(get(colines, coline, "trunk")) : 0;
    str subject = dialable + str("@") + get_domain_name(domain);
    for (const plan_entry& e : entries) {
        str kind = entry_cell(e.row, c.trunk);
        int trunk = str_to_int(kind);
        // With a seized line, entries of other numbered trunks cannot carry the call and must not
        // decide the code. The special kinds "-", "+" and "*" are still considered.
        if (line_trunk && str_is_number(kind) && trunk && trunk != line_trunk) continue;
        if (service_flag_is_set(entry_cell(e.row, c.sf))) continue;
        if (cannot_match(entry_cell(e.row, c.pattern), subject)) continue;
        // The code of this entry is returned even when it is empty: a later match that has one
        // does not count. No captures are filled, since only whether the result is empty matters.
        if (!str_is_empty(regex_substitute(subject, entry_rule(e.row))))
            return get(dial_plan_entry, e.row, "cmc");
    }
    return str();
}

int get_acd_dial_plan(int agent, int group, int domain) {
    if (!group) return 0;
    str own = get(users, group, "dial_plan");
    // Only an empty cell falls back to the domain's default. The number is returned without a
    // check that the plan exists, which dialplan_entry_cmc makes afterwards.
    if (str_is_empty(own)) {
        call_log(domain, LOG_APP, 5, "Agent %s on ACD %s trying to use domain default dialplan",
                 get_account_user(agent), get_account_user(group));
        int plan = str_to_int(get(domains, domain, "default_dialplan"));
        if (!plan)
            call_log(domain, LOG_APP, 5, "Domain %s does not have dialplan set",
                     get_domain_name(domain));
        return plan;
    }
    call_log(domain, LOG_APP, 5, "Agent %s using ACD %s dialplan", get_account_user(agent),
             get_account_user(group));
    return str_to_int(own);
}

// With "only_5xx", 503 and 408 count and 404 does not; codes of 600 and above count too. With
// "except_busy" everything but 486 counts. An empty or unknown mode leaves the result false, so
// the call ends there and nobody is notified.
bool trunk_failover(int trunk, int code, const str& number) {
    str mode = get(trunks, trunk, "failover");
    bool counts = false;
    if (str_equals_cstr(mode, "always"))
        counts = true;
    else if (str_equals_cstr(mode, "only_5xx"))
        counts = code >= 500 || code == 408;
    else if (str_equals_cstr(mode, "except_busy"))
        counts = code != 486;
    if (counts) notify_trunk_failure(trunk, code, number);
    return counts;
}

void notify_trunk_failure(int trunk, int code, const str& number) {
    if (!call_routing_hooks.notify_admins) return;
    int domain = str_to_int(get(trunks, trunk, "domain"));
    str language = get_domain_web_language(domain);
    auto text = [&](const char* entry) {
        // Without a translation hook the entry's key itself appears in the message.
        return hooks.translate ? hooks.translate(str(), str(entry), language) : str(entry);
    };
    str subject = str_format("%s %s@%s %s %d", text("trunk_fail_subj1"), get(trunks, trunk, "name"),
                             get_domain_name(domain), text("trunk_fail_subj2"), code);
    str body = wrap_lines(
        str_format("%s %s %s", text("trunk_fail_body1"), number, text("trunk_fail_body2")), 72);
    // Looked up on the first notice that gets this far and kept for the life of the process.
    static const int setting = find_setting(str("email_trunk_failover"));
    call_routing_hooks.notify_admins(domain, setting, subject, body, str());
}
