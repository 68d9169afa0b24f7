// The queue order, agent availability, the stages and the selection
// algorithms of the agent groups. A decision reads the rows once through
// their indexes: the legs of an agent by `ext`, the calls of a group by `iu`,
// and the higher-priority groups' waiting calls and logged-in agents once
// per decision, not once per agent.
#include "services/acd_selection.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <unordered_map>

#include "accounts/account_lookup.h"
#include "accounts/caller_display.h"
#include "base/format.h"
#include "base/time_text.h"
#include "calls/call_log.h"
#include "calls/call_presence.h"
#include "calls/feature_events.h"
#include "calls/registration_list.h"
#include "calls/ringing.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "services/acd_agents.h"
#include "services/acd_call_record.h"
#include "services/attendant_shared.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

bool is(const str& text, const char* word) {
    return str_equals_cstr(text, word);
}

// A number setting: empty gives the default silently, text without a
// leading number gives it with a line in the group's log.
int number_setting(int32_t row, const char* column, const str& text, int fallback) {
    str trimmed = str_trim(text, str(" \t"));
    if (str_is_empty(trimmed)) return fallback;
    unsigned char c = (unsigned char)str_data(trimmed)[0];
    // Only the start of the text is tested: a digit, or a sign with a digit after it. So "12/3"
    // goes on to str_to_int, while "-" or "x5" gives the fallback and a log line.
    bool numeric = (c >= '0' && c <= '9') ||
                   ((c == '-' || c == '+') && str_length(trimmed) > 1 &&
                    str_data(trimmed)[1] >= '0' && str_data(trimmed)[1] <= '9');
    if (numeric) return str_to_int(trimmed);
    // The group is needed only to name it and to pick the domain of the log line; if none is
    // found, the row number stands in for the name.
    int group = row ? find_row(users, str("id"), str_from_int(row), str("type"), str("acds")) : 0;
    int domain = group ? get_account_domain(group) : 0;
    call_log(domain, LOG_APP, 4, "ACD %s: %s \"%s\" is not a number, using %d",
             group ? get_account_user(group) : str_from_int(row), str(column), text, fallback);
    return fallback;
}

int number_setting(int32_t row, const char* column, int fallback) {
    return number_setting(row, column, get(acds, row, column), fallback);
}

int column_of(const table& t, const char* name) {
    return column_index(t, name);
}

// The group an `acds` row belongs to.
int group_of_row(int32_t row) {
    // A group's account and its acds row share one number, so the lookup only has to confirm that
    // the account with this id has type "acds".
    return row ? find_row(users, str("id"), str_from_int(row), str("type"), str("acds")) : 0;
}

bool has_registration(int account) {
    return !get_valid_registrations(account, str()).empty();
}

// What one decision has learnt of the group and its neighbours.
struct decision {
    // The call may change while the rest is reused: find_next_waiting_call sets it anew for each
    // call it tests, and only in_call depends on it.
    int32_t call = 0;
    int32_t row = 0;
    int group = 0;
    time_ns now = 0;
    int domain = 0;
    bool multicall = false;
    // A lower number ranks higher, and 0 takes no part in the comparison.
    int priority = 0;
    // The agents logged into a higher-priority group that has callers
    // waiting, ascending; filled on first use.
    bool blocked_known = false;
    std::vector<int> blocked;

    // A time of 0 reads the clock once here, so that the wrap-up of every agent in the decision is
    // measured against the same moment. A group of 0 is derived from the row.
    decision(int32_t c, int32_t r, int g, time_ns t)
        : call(c), row(r), group(g), now(t ? t : time_ns_now()) {
        if (!group) group = group_of_row(r);
        domain = group ? get_account_domain(group) : 0;
        multicall = is(get(acds, r, "multicall"), "true");
        priority = acd_priority(r);
    }

    const std::vector<int>& blocked_agents() {
        if (blocked_known) return blocked;
        // Set before the work and kept apart from the list, so that an empty result is remembered
        // too and the neighbouring groups are not walked again for the next agent.
        blocked_known = true;
        if (priority == 0 || domain == 0) return blocked;
        for (int other : acd_groups_of_domain(domain)) {
            int32_t other_row = acd_settings_row(other);
            if (other_row == row) continue;
            int q = acd_priority(other_row);
            // With priority 5, groups of priority 1 to 4 can block an agent; one of 5 or 0 cannot.
            // The queue is looked at last because it means walking the group's calls.
            if (q == 0 || q >= priority || !has_waiting_callers(other)) continue;
            for (const str& name : split_agent_names(get(acds, other_row, "agents"))) {
                int a = resolve_agent_name(domain, name);
                if (a) blocked.push_back(a);
            }
        }
        // later_checks searches this list with binary_search, which needs it sorted. An agent
        // logged into several such groups would otherwise appear more than once.
        std::sort(blocked.begin(), blocked.end());
        blocked.erase(std::unique(blocked.begin(), blocked.end()), blocked.end());
        return blocked;
    }
};

// The checks before wrap-up, but for the agent being in this very call:
// null when they pass, else the failed check's line (placeholder: the
// name); on_legs tells that the agent has legs that may include the call's.
const char* base_check(decision& d, int agent, bool& on_legs) {
    on_legs = false;
    if (is_dnd_blocked(agent, 0)) return "Extension %s is on DND";
    // Missing registrations rule an agent out only when cell_acd is exactly "false"; with other
    // values the agent passes here and ring_agents applies the cell phone rules.
    if (!has_registration(resolve_hot_desk_account(agent)) &&
        is(get_account_setting(agent, str("cell_acd")), "false"))
        return "Agent %s has no registrations and no cell phone inclusion";
    // The column position is looked up on the first call and kept, so it must not change while the
    // process runs.
    static const int ext_column = column_of(legs, "ext");
    row_id_span own = index_rows(legs, ext_column, str_from_int(agent));
    if (own.count > 0) {
        // One leg is enough to refuse the agent unless the group's multicall is "true"; even then
        // the agent's own cw setting of "false" refuses.
        if (!d.multicall) return "Extension %s has another call";
        if (is(get_account_setting(agent, str("cw")), "false"))
            return "Extension %s has call waiting disabled";
        // Lets available() skip the walk of in_call for an agent without legs.
        on_legs = true;
    }
    return nullptr;
}

const char* later_checks(decision& d, int agent, int wrap_up) {
    str avail = get_account_setting(agent, str("avail"));
    if (!str_is_empty(avail)) {
        int64_t ms = time_ns_diff_ms(d.now, time_ns_from_hex(avail));
        // Rounds to the nearest second. With a wrap_up of 5, 4499 ms count as 4 seconds and keep
        // the agent out, while 4500 ms count as 5 and let the agent in. An empty avail means no
        // wrap-up to wait for.
        int64_t seconds = (ms + 500) / 1000;
        if (seconds < wrap_up) return "Extension %s is in wrap-up time";
    }
    if (d.priority != 0) {
        const std::vector<int>& b = d.blocked_agents();
        if (std::binary_search(b.begin(), b.end(), agent))
            return "Free agent %s is not selected because a higher priority ACD has calls "
                   "waiting for it";
    }
    return nullptr;
}

bool in_call(int agent, int32_t call) {
    static const int ext_column = column_of(legs, "ext");
    for (int32_t leg : index_rows(legs, ext_column, str_from_int(agent)))
        if (str_to_int(get(legs, leg, "ref")) == call) return true;
    return false;
}

// The first failed check decides and gives the only log line, written to the agent's domain. Each
// check returns a format with exactly one placeholder, filled with the name; a new check has to
// keep to that.
bool available(decision& d, const str& name, int agent, int wrap_up) {
    bool on_legs = false;
    const char* failed = base_check(d, agent, on_legs);
    if (!failed && on_legs && in_call(agent, d.call)) failed = "Extension %s is already in the call";
    if (!failed) failed = later_checks(d, agent, wrap_up);
    if (!failed) return true;
    int agent_domain = get_account_domain(agent);
    if (call_log_enabled(agent_domain, LOG_APP, 8)) call_log(agent_domain, LOG_APP, 8, failed, name);
    return false;
}

str candidate_text(int32_t row, bool escalation) {
    str text = get(acds, row, "agents");
    str extra = escalation ? get(acds, row, "escagents") : str();
    // "10 11" and "12" give "10 11 12". The separator is added only when both lists have text.
    if (!str_is_empty(extra)) text = str_is_empty(text) ? extra : text + str(" ") + extra;
    return text;
}

acd_agent_set available_agents(decision& d, int32_t call, bool escalation) {
    acd_agent_set out;
    int wrap_up = acd_wrap_up_seconds(d.row);
    str group_user = get_account_user(d.group);
    d.call = call;
    for (const str& name : split_agent_names(candidate_text(d.row, escalation))) {
        int account = resolve_agent_name(d.domain, name);
        if (!is_extension(account)) {
            call_log(d.domain, LOG_APP, 5, "Call %d: [ACD %s] Account %s is not an extension",
                     call, group_user, name);
            continue;
        }
        if (available(d, name, account, wrap_up)) out.push_back(account);
    }
    // acd_agent_set promises ascending, distinct ids, and select_agents relies on it for its
    // binary_search. An account listed twice is checked twice but returned once.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The calls of the group in a queue state, ascending.
std::vector<int32_t> calls_in_state(int group, const char* word) {
    static const int iu_column = column_of(cobjs, "iu");
    std::vector<int32_t> out;
    // Nothing is sorted here, so the ascending order is the one index_rows delivers.
    for (int32_t call : index_rows(cobjs, iu_column, str_from_int(group)))
        if (is(get(cobjs, call, "is"), word)) out.push_back(call);
    return out;
}

}  // namespace

int acd_wrap_up_seconds(int32_t row) {
    int w = number_setting(row, "recover_time", 5);
    // A setting of "0" gives 5 as well, so wrap-up cannot be switched off this way.
    return w < 1 ? 5 : w;
}

int acd_stage_delay(int32_t row) {
    int d = number_setting(row, "delay", 5);
    return d < 1 ? 5 : d;
}

int acd_speed_limit(int32_t row) {
    // "3/10" is cut to "3" before the number is read, and select_agents then offers the call to at
    // most three agents per stage.
    str text = str_field(get(acds, row, "speed_limit"), 0, '/');
    int n = number_setting(row, "speed_limit", text, 1);
    return n < 1 ? 1 : n;
}

int acd_escalation_seconds(int32_t row) {
    // Not clamped, unlike the other settings; next_stage_at compares the waiting time with it
    // directly.
    return number_setting(row, "esctime", 0);
}

int acd_priority(int32_t row) {
    int p = number_setting(row, "prio", 0);
    return p < 0 ? 0 : p;
}

// "40 10" gives 10, "40" gives half of it, 20, and "1" gives 15 because its half rounds down to 0.
int acd_first_announcement_seconds(int32_t row) {
    std::vector<str> fields = split_agent_names(get(acds, row, "gap_time"));
    int second = fields.size() > 1 ? number_setting(row, "gap_time", fields[1], 0) : 0;
    if (second > 0) return second;
    int half = fields.empty() ? 0 : number_setting(row, "gap_time", fields[0], 0) / 2;
    return half > 0 ? half : 15;
}

int acd_announcement_gap_seconds(int32_t row) {
    std::vector<str> fields = split_agent_names(get(acds, row, "gap_time"));
    int gap = fields.empty() ? 0 : number_setting(row, "gap_time", fields[0], 0);
    return gap < 1 ? 30 : gap;
}

bool is_agent_available(int32_t call, int32_t group_row, const str& name, int agent, int wrap_up,
                        bool, time_ns now) {
    // Builds a fresh decision per call, so the walk over higher-priority groups is not shared
    // between agents; get_available_agents shares it for a whole group.
    decision d(call, group_row, 0, now);
    return available(d, name, agent, wrap_up);
}

acd_agent_set get_available_agents(int32_t call, int group, int domain, bool escalation,
                                   time_ns now) {
    int32_t row = acd_settings_row(group);
    if (!row) return {};
    decision d(call, row, group, now);
    // Replaces the domain found by the constructor before anything has used it; from here on it
    // decides how names resolve and which neighbouring groups are compared.
    d.domain = domain;
    return available_agents(d, call, escalation);
}

bool has_waiting_callers(int group) {
    static const int iu_column = column_of(cobjs, "iu");
    int domain = get_account_domain(group);
    for (int32_t call : index_rows(cobjs, iu_column, str_from_int(group))) {
        str word = get(cobjs, call, "is");
        // Calls that are ringing or connected do not count, so a higher-priority group stops
        // blocking its agents once its calls have moved on from these three states.
        if (!is(word, "waiting") && !is(word, "next") && !is(word, "init")) continue;
        if (!str_is_empty(format_caller_display(get(cobjs, call, "from"), domain, str())))
            return true;
    }
    return false;
}

// Among the waiting calls the one that entered first wins. Under the "same" policy, a call whose
// address book entry names an available agent of this group goes ahead of longer waiting ones.
int32_t find_next_waiting_call(int group, int32_t pass_over, time_ns now) {
    for (const char* busy : {"next", "ringing"}) {
        std::vector<int32_t> offered = calls_in_state(group, busy);
        if (!offered.empty() && offered.front() != pass_over) return 0;
    }
    int32_t row = acd_settings_row(group);
    bool same = row && is(get(acds, row, "policy"), "same");
    int domain = get_account_domain(group);
    decision d(0, row, group, now);
    d.domain = domain;
    // The group's logged-in extensions, for the "same" policy: resolved once.
    bool members_known = false;
    std::unordered_map<int, str> members;
    int wrap_up = row ? acd_wrap_up_seconds(row) : 5;
    // Both maps are ordered by entry time, so begin() is the call that has waited longest.
    std::map<time_ms, int32_t> waiting, preferred;
    for (int32_t call : calls_in_state(group, "waiting")) {
        if (call == pass_over) continue;
        time_ms entered = time_ms_parse(get(cobjs, call, "i7"));
        waiting[entered] = call;
        if (!same) continue;
        int32_t entry = str_to_int(get(cobjs, call, "i4"));
        if (entry <= 0) continue;
        str agent_name = get(adrbook, entry, "agent");
        if (str_is_empty(agent_name)) continue;
        int agent = resolve_agent_name(domain, agent_name);
        if (!is_extension(agent)) continue;
        // The names are resolved when the first call with a usable agent turns up, so a queue
        // without one costs no lookups.
        if (!members_known) {
            members_known = true;
            for (const str& name : split_agent_names(get(acds, row, "agents"))) {
                int a = resolve_agent_name(domain, name);
                if (is_extension(a)) members.emplace(a, name);
            }
        }
        auto m = members.find(agent);
        if (m == members.end()) continue;
        // Needed before available(): under multicall, in_call compares the agent's legs with this
        // call.
        d.call = call;
        if (available(d, m->second, agent, wrap_up)) preferred[entered] = call;
    }
    // If one call entered at 10:00 and another at 10:02 whose own agent is available, the later
    // one is served first.
    if (!preferred.empty()) return preferred.begin()->second;
    if (!waiting.empty()) return waiting.begin()->second;
    return 0;
}

// The algorithm only decides which agents make the cut of n; the result is sorted by id again, so
// its order says nothing about preference. Candidates must come in ascending order for the
// searches below.
acd_agent_set select_agents(const acd_handler& h, int32_t row, const acd_agent_set& candidates,
                            acd_random_source draw) {
    size_t n = size_t(acd_speed_limit(row));
    str algorithm = get(acds, row, "algorithm");
    std::vector<int> order;
    if (is(algorithm, "idle")) {
        // record_agent_usage appends at the end, so the front of usage is the agent whose last
        // entry is oldest. Ids that are no candidates now, and repeated ones, are dropped.
        std::vector<int> used;
        for (const str& id : split_agent_names(get(acds, row, "usage"))) {
            int a = str_to_int(id);
            if (a >= 1 && std::binary_search(candidates.begin(), candidates.end(), a) &&
                std::find(used.begin(), used.end(), a) == used.end())
                used.push_back(a);
        }
        std::vector<int> fresh;
        for (int a : candidates)
            if (std::find(used.begin(), used.end(), a) == used.end()) fresh.push_back(a);
        // Never connected first, the highest id foremost.
        order.assign(fresh.rbegin(), fresh.rend());
        // With usage "12 11" and candidates 11, 12, 13 and 14 the order is 14, 13, 12, 11; a limit
        // of 3 then takes 12, 13 and 14.
        order.insert(order.end(), used.begin(), used.end());
    } else if (is(algorithm, "list")) {
        // Escalation agents are always appended to the list here; before escalation the candidate
        // test below keeps out those who are not candidates yet.
        str text = get(acds, row, "all_agents"), extra = get(acds, row, "escagents");
        if (!str_is_empty(extra)) text = str_is_empty(text) ? extra : text + str(" ") + extra;
        for (const str& name : split_agent_names(text)) {
            // Stops before the next name is resolved, so unknown names behind the last agent
            // needed are neither looked up nor logged.
            if (order.size() >= n) break;
            int a = find_account(h.domain, name);
            if (a && get_account_domain(a) != h.domain) a = 0;
            if (!a) {
                call_log(h.domain, LOG_APP, 3, "User %s not found", name);
                continue;
            }
            if (std::binary_search(candidates.begin(), candidates.end(), a) &&
                std::find(order.begin(), order.end(), a) == order.end())
                order.push_back(a);
        }
    } else {
        if (!draw) draw = std::rand;
        std::map<int, int> by_key;
        for (int a : candidates) {
            // A key already taken is drawn again, since it would overwrite another candidate in
            // the map. A draw function must therefore yield at least as many different values as
            // there are candidates, or this loop does not end.
            int key = draw();
            while (by_key.count(key)) key = draw();
            by_key[key] = a;
        }
        for (auto& k : by_key) order.push_back(k.second);
    }
    if (order.size() > n) order.resize(n);
    std::sort(order.begin(), order.end());
    return order;
}

// Usage "12 11 13" becomes "12 13 11" for agent 11. Taking the old entry out first keeps an agent
// from being listed twice, and the "idle" algorithm reads the order from front to back.
void record_agent_usage(const acd_handler&, int32_t row, int agent) {
    if (!row) return;
    str out;
    for (const str& id : split_agent_names(get(acds, row, "usage"))) {
        if (str_to_int(id) == agent) continue;
        out = str_is_empty(out) ? id : out + str(" ") + id;
    }
    str self = str_from_int(agent);
    out = str_is_empty(out) ? self : out + str(" ") + self;
    set_cell(acds, row, "usage", out, true, true);
}

str format_account_names(const acd_agent_set& agents) {
    acd_agent_set sorted = agents;
    std::sort(sorted.begin(), sorted.end());
    str out;
    for (int a : sorted) {
        str user = get_account_user(a);
        out = str_is_empty(out) ? user : out + str(", ") + user;
    }
    return out;
}

bool acd_handler::next_stage() {
    // Two clocks are passed: wall time is compared with the entry time of the call, monotonic time
    // with the end of each agent's last call in the wrap-up check.
    return next_stage_at(time_ms_now(), time_ns_now());
}

// Runs one stage: checks the call limit, picks and rings agents, settles the queue state and arms
// the timer for the next stage. False comes back only when the limit put the stage off.
bool acd_handler::next_stage_at(time_ms wall, time_ns mono) {
    int32_t row = acd_settings_row(group);
    int64_t waited = (int64_t(wall) - int64_t(entry_time)) / 1000;
    // Whole seconds are compared strictly: with esctime 0, a call that has waited 999 ms counts as
    // 0 and gets no escalation agents, while at 1000 ms it does.
    bool escalation = waited > acd_escalation_seconds(row);
    int delay = acd_stage_delay(row);
    str maxcall = str_trim(get(acds, row, "maxcall"), str(" \t"));
    // An empty maxcall means no limit, whereas text that is not a number gives a limit of 0.
    if (!str_is_empty(maxcall)) {
        int limit = number_setting(row, "maxcall", maxcall, 0);
        static const int iu_column = column_of(cobjs, "iu");
        int connected = 0;
        for (int32_t call : index_rows(cobjs, iu_column, str_from_int(group)))
            if (is(get(cobjs, call, "state"), "connected")) connected++;
        if (connected > limit) {
            log(7, str_format("Maximum calls %d reached", limit));
            // Offered again after the stage delay, so no call waits without
            // a timer.
            ctrl_post_set_dialog_timeout(callid, str_from_int(delay * 1000), str("reoffer"),
                                         str(), false);
            return false;
        }
    }
    acd_agent_set candidates = get_available_agents(cobj, group, domain, escalation, mono);
    bool rang = false;
    if (!candidates.empty()) {
        acd_agent_set selected = select_agents(*this, row, candidates);
        log(7, str_format("Next stage in %s has %d agents available, %s selected", group_name(),
                          int(candidates.size()), format_account_names(selected)));
        int rung = ring_agents(selected);
        // A call that is already ringing keeps its state, timers and ringback when a later stage
        // rings further agents.
        if (rung > 0 && (is(state, "waiting") || is(state, "next"))) {
            arm_ringing_timers();
            set_state(str("ringing"));
            // The same test as in arm_ringing_timers, so the ringback file starts exactly when the
            // "mute" and "prompt" timers have been cancelled.
            if (!is(column("ringback"), "false")) {
                ctrl_post_set_moh_file(callid, str(), 0, -512);
                answer_and_play(get_account_ringback_file(group), true);
            }
            update_presence(group, 0);
            rang = true;
        }
    } else {
        log(7, str_format("Next stage in %s has no agents available", group_name()));
    }
    // A call that rang nobody becomes "next", which makes find_next_waiting_call hold back the
    // group's other calls. Presence is updated only on a real change of state, not at every stage.
    if (!rang && !is(state, "ringing") && !is(state, "next")) {
        set_state(str("next"));
        update_presence(group, 0);
    }
    // Armed whether or not somebody rang; without it a call with no free agent would not be tried
    // again by its own timer.
    ctrl_post_set_dialog_timeout(callid, str_from_int(delay * 1000), str("next_stage"), str(),
                                 false);
    return true;
}

// Works on the legs that still refer to this call, so it has to run before they are removed. The
// caller's own leg is passed over, as are legs without an existing account in ext.
void acd_handler::logout_unanswering_agents() {
    if (is(column("logout"), "false")) return;
    for (int32_t l : select_rows(legs, str("ref"), str_from_int(cobj))) {
        if (l == leg) continue;
        int a = str_to_int(get(legs, l, "ext"));
        if (a <= 0 || !row_exists(users, a)) continue;
        if (agent_logout_all(a))
            log(5, str_format("Logout agent %s who did not answer the call", get_account_user(a)));
        else
            log(5, str_format("Could not logout agent %s. Check agent group settings",
                              get_account_user(a)));
    }
}

namespace {

// The walk shared by the two entry tests: false at the first extension for
// which `stops` holds.
template <class F>
bool every_agent(const acd_handler& h, bool with_escalation, F stops) {
    // Entries that are not extensions are logged and do not influence the result. A list without
    // any extension ends in true, so both entry tests hold for an empty group.
    int32_t row = acd_settings_row(h.group);
    for (const str& name : split_agent_names(candidate_text(row, with_escalation))) {
        int a = resolve_agent_name(h.domain, name);
        if (!is_extension(a)) {
            h.log(5, str_format("Account %s is not an extension", name));
            continue;
        }
        if (stops(a)) return false;
    }
    return true;
}

}  // namespace

bool acd_handler::all_agents_unregistered(bool with_escalation) {
    // The test is turned round: the walk stops at the first agent that has a registration, and
    // only a walk to the end means that all are unregistered.
    return every_agent(*this, with_escalation, [](int a) { return has_registration(a); });
}

bool acd_handler::all_agents_on_dnd(bool with_escalation) {
    return every_agent(*this, with_escalation, [](int a) { return !is_dnd_blocked(a, 0); });
}

int reoffer_acd_calls() {
    static const int type_column = column_of(cobjs, "type");
    // The calls are collected before any stage runs, because next_stage changes the very state
    // they are selected by.
    std::vector<std::pair<str, int32_t>> found;
    for (const char* word : {"ringing", "next"})
        for (int32_t call : index_rows(cobjs, type_column, str("acd")))
            if (is(get(cobjs, call, "is"), word))
                found.push_back({get(cobjs, call, "priority"), call});
    // Priority decides first. The sort is stable, so among equal priorities the ringing calls stay
    // ahead of the next ones, as collected above.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return str_less(a.first, b.first); });
    for (auto& f : found) {
        // A stage run for an earlier call may have removed this one in the meantime.
        if (!row_exists(cobjs, f.second)) continue;
        acd_handler h(f.second, 0);
        h.next_stage();
    }
    // Sweeps again after 5 seconds while there were calls to offer, otherwise after 10.
    return found.empty() ? 10 : 5;
}
