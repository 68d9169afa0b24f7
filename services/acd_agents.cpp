// Agent groups: the groups of a domain, the logged-in lists, agent login and
// logout with their rules, and the login records with their pruning.
#include "services/acd_agents.h"

#include <algorithm>

#include "accounts/account_lookup.h"
#include "base/format.h"
#include "base/pattern.h"
#include "base/time_text.h"
#include "calls/call_log.h"
#include "calls/presence_state.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

// Keeps group membership as blank-separated text in the `agents` column of the group's settings
// row, and answers who is logged in by splitting that text and resolving its names each time it is
// asked. Login and logout drop the domain's cached statistics, test the rules and only then touch
// `acdani`, the login records and the list, so a refusal leaves those as they were. The variants
// for all groups run the single-group functions over the groups of the agent's domain. The
// midnight logout first tries the ordinary rules and then clears by force whatever they kept.
std::map<int, acd_stats_entry> acd_stats_cache;

namespace {

const char* const name_blanks = " \t\r\n";

// Joins with one blank and no blank at either end, so a list that is stored again loses the tabs,
// line ends and double blanks it was typed with.
str join_names(const std::vector<str>& names) {
    str out;
    for (const str& n : names) out = str_is_empty(out) ? n : out + str(" ") + n;
    return out;
}

// The jump setting is a list of patterns split like the agents list, and one match is enough. An
// empty list matches nobody.
bool matches_jump(const str& user, const str& jump) {
    for (const str& p : split_agent_names(jump))
        if (pattern_match(user, p)) return true;
    return false;
}

void set_acdani(int agent, const str& value) {
    set_cell(users, agent, "acdani", value, false, true);
    write_row(users, agent, true);
}

// The agent's domain must be the group's; a group of another tenant never
// takes it in.
bool same_domain(int agent, int group) {
    int domain = get_account_domain(agent);
    if (domain == get_account_domain(group)) return true;
    call_log(domain, LOG_APP, 5, "Agent %s is not an account of the domain of ACD %s",
             get_account_user(agent), get_account_user(group));
    return false;
}

}  // namespace

// The set yields ascending ids without duplicates, and that order decides which group
// find_logged_in_acd returns first.
std::vector<int> acd_groups_of_domain(int domain) {
    std::set<int> found =
        select_active_accounts2(str("domain"), str_from_int(domain), str("type"), str("acds"));
    return std::vector<int>(found.begin(), found.end());
}

// The account type is tested first because the `id` of a user row is taken as an `acds` row number
// only for an agent group.
int32_t acd_settings_row(int group) {
    return is_acd(group) ? str_to_int(get(users, group, "id")) : 0;
}

str acd_setting(int group, const char* column) {
    int32_t row = acd_settings_row(group);
    return row ? get(acds, row, column) : str();
}

// The first inner loop skips blanks and the second runs to the end of the name. Trailing blanks
// leave start equal to i, so no empty name is added: " 41\t 42 " gives "41" and "42".
std::vector<str> split_agent_names(const str& list) {
    std::vector<str> out;
    const char* p = str_data(list);
    int n = str_length(list);
    for (int i = 0; i < n;) {
        while (i < n && char_in_set((unsigned char)p[i], str(name_blanks))) i++;
        int start = i;
        while (i < n && !char_in_set((unsigned char)p[i], str(name_blanks))) i++;
        if (i > start) out.push_back(str_substr(list, start, i - start));
    }
    return out;
}

int resolve_agent_name(int domain, const str& name) {
    int account = find_account(domain, name);
    if (account && get_account_domain(account) == domain) return account;
    int at = str_find(name, str("@"));
    // Reached when the name has no usable account. The line is logged if an account was found in
    // another domain, or if the part after "@" names something other than this domain. A plain
    // unknown name returns 0 silently.
    if (account || (at >= 0 && find_domain(str_from(name, at + 1)) != domain)) {
        call_log(domain, LOG_APP, 5, "Agent %s is not an account of domain %s, skipped", name,
                 get_domain_name(domain));
    }
    return 0;
}

bool is_agent_logged_in(int agent, int group) {
    int domain = get_account_domain(agent);
    // Agent 0 has to be turned away here: a name that does not resolve also yields 0 and would
    // otherwise count as a match in the loop below.
    if (!agent || domain != get_account_domain(group)) return false;
    // Compares resolved accounts and not texts, so an agent is found under whichever spelling of
    // the name the list holds, as long as it resolves to the same account.
    for (const str& name : split_agent_names(acd_setting(group, "agents")))
        if (resolve_agent_name(domain, name) == agent) return true;
    return false;
}

int find_logged_in_acd(int agent) {
    if (!agent) return 0;
    for (int group : acd_groups_of_domain(get_account_domain(agent)))
        if (is_agent_logged_in(agent, group)) return group;
    return 0;
}

str get_logged_in_acd_name(int agent) {
    std::vector<str> names;
    if (!agent) return str();
    for (int group : acd_groups_of_domain(get_account_domain(agent)))
        if (is_agent_logged_in(agent, group)) names.push_back(get_account_user(group));
    return join_names(names);
}

void clear_acd_stats_cache(int domain) {
    acd_stats_cache.erase(domain);
}

// True means the agent is in the list afterwards, also when it was there before. The tests run
// from the one-group limit to the jump setting, and the first that fails logs its reason and ends
// the attempt.
bool agent_login(int agent, int group) {
    int domain = get_account_domain(agent);
    clear_acd_stats_cache(domain);
    if (!agent || !same_domain(agent, group)) return false;
    str user = get_account_user(agent), group_user = get_account_user(group);
    if (str_to_int(get_account_setting(agent, str("num_acds"))) == 1) {
        int other = find_logged_in_acd(agent);
        // Being in this same group does not break the limit, so a repeated login passes on to the
        // code for an agent already listed.
        if (other && other != group) {
            call_log(domain, LOG_APP, 5,
                     "Agent %s is allowed to login to only 1 ACD & already logged into ACD %s",
                     user, get_account_user(other));
            return false;
        }
    }
    // A group without a settings row reads as an empty setting, so it is refused here as well and
    // the list is not reached.
    str jump = acd_setting(group, "jump");
    if (split_agent_names(jump).empty()) {
        call_log(domain, LOG_APP, 8, "Users are not allowed to jump in or out of %s", group_user);
        return false;
    }
    if (!matches_jump(user, jump)) {
        call_log(domain, LOG_APP, 8, "Agent %s is not part of jump in-out setting of %s", user,
                 group_user);
        return false;
    }
    bool already = false;
    std::vector<str> rest;
    for (const str& name : split_agent_names(acd_setting(group, "agents"))) {
        if (resolve_agent_name(domain, name) == agent) {
            already = true;
            // Leaving early makes `rest` incomplete, which does no harm because the `already` path
            // returns before the list is written.
            break;
        }
        rest.push_back(name);
    }
    // Done for a repeated login too: `acdani` moves to this group and a fresh record is added,
    // although the list stays as it is.
    set_acdani(agent, str_from_int(group));
    record_agent_login(agent, group, str("login"), true);
    if (already) return true;
    // Only the exact word "false" puts the agent last; an empty cell or other text puts it first.
    // With "41 42" in the list, agent 43 gives "41 42 43" for "false" and "43 41 42" otherwise.
    if (str_equals_cstr(acd_setting(group, "ipos"), "false"))
        rest.push_back(user);
    else
        rest.insert(rest.begin(), user);
    str list = join_names(rest);
    int32_t row = acd_settings_row(group);
    if (row) set_cell(acds, row, "agents", list, true, true);
    call_log(domain, LOG_APP, 8, "Agents %s are in the ACD %s", list, group_user);
    // Comes after the list is stored, so that whoever reads the membership in response finds the
    // new one.
    notify_account_state(agent, str("login"));
    call_log(domain, LOG_APP, 8, "Agent %s is logged into %s", user, group_user);
    return true;
}

// True only when the agent was in the list and has been taken out. Everything that can refuse the
// logout is tested before the first cell is changed.
bool agent_logout(int agent, int group) {
    int domain = get_account_domain(agent);
    clear_acd_stats_cache(domain);
    if (!agent || !same_domain(agent, group)) return false;
    str user = get_account_user(agent), group_user = get_account_user(group);
    str jump = acd_setting(group, "jump");
    if (split_agent_names(jump).empty()) {
        call_log(domain, LOG_APP, 8, "Users are not allowed to jump in or out of %s", group_user);
        return false;
    }
    if (!matches_jump(user, jump)) {
        call_log(domain, LOG_APP, 6,
                 "Agent %s is not part of jump in-out setting of %s, ignore logout operation",
                 user, group_user);
        return false;
    }
    bool found = false;
    int staff = 0;
    std::vector<str> rest;
    for (const str& name : split_agent_names(acd_setting(group, "agents"))) {
        int account = resolve_agent_name(domain, name);
        if (account == agent) {
            found = true;
            // The loop goes on after a match, so an agent listed twice is removed completely.
            continue;
        }
        rest.push_back(name);
        // A name that is no account stays in the list but staffs nothing.
        if (account)
            staff++;
        else
            call_log(domain, LOG_APP, 5, "Name %s in the agents of %s is no account", name,
                     group_user);
    }
    if (!found) {
        call_log(domain, LOG_APP, 6, "Agent %s is not logged out of %s (was not logged in)", user,
                 group_user);
        return false;
    }
    int minimum = str_to_int(acd_setting(group, "minstaff"));
    // The count is what would remain after the logout. With the list "41 42 old", a minimum of 2
    // and no account behind "old", the logout of 42 leaves a staff of 1 and is refused.
    if (staff < minimum) {
        call_log(domain, LOG_APP, 6,
                 "Agent %s attempted to to log out from %s, but the minimum number of %d agents "
                 "in the queue does not allow that",
                 user, group_user, minimum);
        return false;
    }
    set_acdani(agent, str());
    record_agent_login(agent, group, str("login"), false);
    str list = join_names(rest);
    int32_t row = acd_settings_row(group);
    if (row) set_cell(acds, row, "agents", list, true, true);
    if (rest.empty())
        call_log(domain, LOG_APP, 8, "No agents will be in the ACD %s", group_user);
    else
        call_log(domain, LOG_APP, 8, "Agents %s are in the ACD %s", list, group_user);
    notify_account_state(agent, str("login"));
    call_log(domain, LOG_APP, 8, "Agent %s is logged out of %s", user, group_user);
    return true;
}

// True when at least one group took the agent in or already had it; refusals by other groups do
// not change that.
bool agent_login_all(int agent) {
    if (!agent) return false;
    int domain = get_account_domain(agent);
    if (str_to_int(get_account_setting(agent, str("num_acds"))) == 1) {
        int other = find_logged_in_acd(agent);
        // With the limit of one group, membership anywhere stops the whole attempt. If there is
        // none, the loop below logs into the first group that accepts, and agent_login then
        // refuses the remaining ones by its own limit test.
        if (other) {
            call_log(domain, LOG_APP, 5,
                     "Agent %s is allowed to login to only one ACD and already logged into ACD %s",
                     get_account_user(agent), get_account_user(other));
            return false;
        }
    }
    bool any = false;
    for (int group : acd_groups_of_domain(domain))
        if (agent_login(agent, group)) any = true;
    return any;
}

bool agent_logout_all(int agent) {
    if (!agent) return false;
    bool any = false;
    for (int group : acd_groups_of_domain(get_account_domain(agent)))
        if (agent_logout(agent, group)) any = true;
    return any;
}

void logout_group_at_midnight(int group) {
    int domain = get_account_domain(group);
    // Walks a copy of the names, since agent_logout_all rewrites the column during the loop. The
    // membership test skips an agent that an earlier duplicate of its name has already logged out.
    for (const str& name : split_agent_names(acd_setting(group, "agents"))) {
        int agent = resolve_agent_name(domain, name);
        if (agent && is_agent_logged_in(agent, group)) agent_logout_all(agent);
    }
    int32_t row = acd_settings_row(group);
    // Read again to see whom the rules kept. With the list "41 42" and a minimum of 1, 41 may
    // leave but 42 may not, so "42" is still here and is cleared below without asking the rules.
    std::vector<str> left = split_agent_names(acd_setting(group, "agents"));
    if (row && !left.empty()) {
        for (const str& name : left) {
            int agent = resolve_agent_name(domain, name);
            if (!agent) continue;
            // `acdani` may point to another group the agent logged into later, so it is cleared
            // only when it names this one.
            if (str_to_int(get(users, agent, "acdani")) == group) set_acdani(agent, str());
            record_agent_login(agent, group, str("login"), false);
        }
        set_cell(acds, row, "agents", str(), true, true);
    }
    call_log(domain, LOG_APP, 8, "All agents have been logged out from ACD %s",
             get_account_user(group));
}

void record_agent_login(int agent, int group, const str& reason, bool available) {
    record_agent_login_at(agent, group, reason, available, time_ms_now());
}

void record_agent_login_at(int agent, int group, const str& reason, bool available,
                           time_ms now) {
    int32_t row = new_row(login, true);
    // Without a new row nothing is recorded or pruned. The caller is not told, and the login or
    // logout itself still goes through.
    if (row <= 0) return;
    set_cell(login, row, "e", str_from_int(agent), false, false);
    set_cell(login, row, "g", str_from_int(group), false, false);
    set_cell(login, row, "a", str(available ? "true" : "false"), false, false);
    set_cell(login, row, "r", reason, false, false);
    set_cell(login, row, "t", time_ms_format(now), true, true);
    // Newest first: every record of the window stays, and of the older
    // ones the first met per reason.
    int64_t window_start = int64_t(now) - agent_login_keep_ms;
    row_id_set rows = select_rows(login, str("e"), str_from_int(agent), str("g"),
                                  str_from_int(group));
    std::vector<str> kept_reasons;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (int64_t(time_ms_parse(get(login, *it, "t"))) > window_start) continue;
        str r = get(login, *it, "r");
        // Only the reason is compared, not whether the agent was available. Older records with the
        // reasons login, login, dnd, met in that order, leave the first login and the dnd.
        if (std::find(kept_reasons.begin(), kept_reasons.end(), r) == kept_reasons.end())
            kept_reasons.push_back(r);
        else
            delete_row(login, *it);
    }
}

void record_agent_login_all(int agent, const str& reason, bool available) {
    if (!agent) return;
    // Covers the groups of the agent's domain whether or not the agent is logged into them.
    for (int group : acd_groups_of_domain(get_account_domain(agent)))
        record_agent_login(agent, group, reason, available);
}
