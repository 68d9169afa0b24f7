// Queue decisions of an agent group: a domain with 1,000 logged-in agents in
// five groups of priorities 1 to 5 (each agent in two of them), 200 waiting
// calls (190 in the lowest group, 5 in each of the two highest), some agents
// talking. One decision serves the lowest group: find_next_waiting_call,
// get_available_agents for that call and select_agents ("idle", three per
// stage), with the policy "same" and plain. Beside it, in the same binary, a
// plain scan as the rules read: for every agent it walks all legs and all
// registrations, and every other group's list and calls; under "same" it
// computes the available agents afresh for every waiting call. Both must
// give the same call and agents; the benchmark stops with an error
// otherwise. Run with --benchmark_repetitions=3 for the min and the median.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "accounts/account_lookup.h"
#include "accounts/caller_display.h"
#include "base/format.h"
#include "base/mutex.h"
#include "base/time_text.h"
#include "calls/feature_events.h"
#include "calls/registrar_decisions.h"
#include "services/acd_agents.h"
#include "services/acd_call_record.h"
#include "services/acd_selection.h"
#include "services/attendant_shared.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

namespace {

// Measured as the daemon runs, with the locks live.
const bool threads_started = (single_threaded = false, true);

const int agent_count = 1000;
const int group_count = 5;
const int waiting_in_served = 190;

struct queue_store {
    int domain = 0;
    std::vector<int> agents;
    std::vector<int> groups;
    int served = 0;

    int account(const str& name, const char* type, int32_t typed_row) {
        int32_t a = new_row(users, false);
        int32_t alias = new_row(user_alias, false);
        set_cell(user_alias, alias, "user", str_from_int(a), false, false);
        set_cell(user_alias, alias, "domain", str_from_int(domain), false, false);
        set_cell(user_alias, alias, "name", name, false, false);
        set_cell(users, a, "alias", str_from_int(alias), false, false);
        set_cell(users, a, "type", str(type), false, false);
        set_cell(users, a, "id", str_from_int(typed_row), false, false);
        set_cell(users, a, "domain", str_from_int(domain), false, false);
        return a;
    }
    int32_t call(int group, const char* state, int n) {
        int32_t c = new_row(cobjs, false);
        set_cell(cobjs, c, "iu", str_from_int(group), false, false);
        set_cell(cobjs, c, "type", str("acd"), false, false);
        set_cell(cobjs, c, "is", str(state), false, false);
        set_cell(cobjs, c, "from", str_format("<sip:%d@example.com>", 5000 + n), false, false);
        set_cell(cobjs, c, "i7", time_ms_format(time_ms(1700000000000) + time_ms(n) * 1000),
                 false, false);
        int32_t leg = new_row(legs, false);
        set_cell(legs, leg, "ref", str_from_int(c), false, false);
        set_cell(legs, leg, "id", str_from_int(20000 + n), false, false);
        set_cell(cobjs, c, "leg", str_from_int(leg), false, false);
        return c;
    }

    queue_store() {
        register_tables();
        for (table* t : {&domains, &domain_alias, &users, &user_alias, &extensions, &acds, &cobjs,
                         &legs, &registrations, &adrbook})
            set_table_persistent(*t, false);
        domain = new_row(domains, false);
        set_cell(domains, domain, "name", str("example.com"), false, false);
        int32_t dalias = new_row(domain_alias, false);
        set_cell(domain_alias, dalias, "domain", str_from_int(domain), false, false);
        set_cell(domain_alias, dalias, "name", str("example.com"), false, false);
        for (int i = 0; i < agent_count; i++) {
            int a = account(str_from_int(1000 + i), "extensions", new_row(extensions, false));
            agents.push_back(a);
            int32_t reg = new_row(registrations, false);
            set_cell(registrations, reg, "tuser", str_from_int(a), false, false);
            set_cell(registrations, reg, "contact", str("sip:p@127.0.0.1:5070"), false, false);
        }
        for (int g = 0; g < group_count; g++) {
            int32_t row = new_row(acds, false);
            groups.push_back(account(str_format("q%d", g + 1), "acds", row));
            set_cell(acds, row, "prio", str_from_int(g + 1), false, false);
            set_cell(acds, row, "algorithm", str("idle"), false, false);
            set_cell(acds, row, "speed_limit", str("3"), false, false);
            set_cell(acds, row, "multicall", str("true"), false, false);
            str list, usage;
            for (int i = 0; i < agent_count; i++) {
                if (i % group_count != g && (i + 1) % group_count != g) continue;
                str name = str_from_int(1000 + i);
                list = str_is_empty(list) ? name : list + str(" ") + name;
                if (i % 7 == 0)
                    usage = (str_is_empty(usage) ? str() : usage + str(" ")) +
                            str_from_int(agents[size_t(i)]);
            }
            set_cell(acds, row, "agents", list, false, false);
            set_cell(acds, row, "usage", usage, false, false);
        }
        served = groups.back();
        // Every tenth agent talks on a call of its own.
        for (int i = 0; i < agent_count; i += 10) {
            int32_t c = new_row(cobjs, false);
            int32_t leg = new_row(legs, false);
            set_cell(legs, leg, "ref", str_from_int(c), false, false);
            set_cell(legs, leg, "ext", str_from_int(agents[size_t(i)]), false, false);
            set_cell(cobjs, c, "state", str("connected"), false, false);
        }
        for (int g = 0; g < 2; g++)
            for (int n = 0; n < 5; n++) call(groups[size_t(g)], "waiting", 900 + g * 10 + n);
        // Waiting callers of the served group; every fourth one was served
        // before by an agent that is busy now or blocked by a higher group,
        // the last of them by one who is free.
        for (int n = 0; n < waiting_in_served; n++) {
            int32_t c = call(served, "waiting", n);
            if (n % 4 != 3) continue;
            int32_t entry = new_row(adrbook, false);
            int pick = n == 187 ? 3 : (n % 8 == 3 ? 10 : 4);  // 3: free, 10: talking, 4: blocked
            set_cell(adrbook, entry, "agent", str_from_int(1000 + pick + 20 * (n % 10)), false,
                     false);
            set_cell(cobjs, c, "i4", str_from_int(entry), false, false);
        }
    }
};

queue_store& store() {
    static queue_store s;
    return s;
}

// --- The plain scan, as the rules read ---

bool plain_registered(int account, time_ns now) {
    for (int32_t reg : select_all_rows(registrations))
        if (str_to_int(get(registrations, reg, "tuser")) == account &&
            str_is_empty(get(registrations, reg, "event")) && is_registration_valid(reg, now))
            return true;
    return false;
}

std::set<str> plain_waiting_callers(int group) {
    std::set<str> out;
    int domain = get_account_domain(group);
    for (int32_t c : select_rows(cobjs, str("iu"), str_from_int(group))) {
        str word = get(cobjs, c, "is");
        if (word != "waiting" && word != "next" && word != "init") continue;
        str t = format_caller_display(get(cobjs, c, "from"), domain, str());
        if (!str_is_empty(t)) out.insert(t);
    }
    return out;
}

bool plain_available(int32_t call, int32_t row, int agent, int wrap_up, time_ns now) {
    if (is_dnd_blocked(agent, 0)) return false;
    if (!plain_registered(resolve_hot_desk_account(agent), now) &&
        get_account_setting(agent, str("cell_acd")) == "false")
        return false;
    bool any = false, in_this = false;
    for (int32_t leg : select_all_rows(legs))
        if (str_to_int(get(legs, leg, "ext")) == agent) {
            any = true;
            if (str_to_int(get(legs, leg, "ref")) == call) in_this = true;
        }
    if (any) {
        if (get(acds, row, "multicall") != "true") return false;
        if (get_account_setting(agent, str("cw")) == "false") return false;
        if (in_this) return false;
    }
    str avail = get_account_setting(agent, str("avail"));
    if (!str_is_empty(avail) &&
        (time_ns_diff_ms(now, time_ns_from_hex(avail)) + 500) / 1000 < wrap_up)
        return false;
    int p = str_to_int(get(acds, row, "prio"));
    if (p == 0) return true;
    for (int other : acd_groups_of_domain(get_account_domain(agent))) {
        int32_t other_row = acd_settings_row(other);
        if (other_row == row) continue;
        int q = str_to_int(get(acds, other_row, "prio"));
        if (q == 0 || q >= p) continue;
        if (is_agent_logged_in(agent, other) && !plain_waiting_callers(other).empty())
            return false;
    }
    return true;
}

acd_agent_set plain_available_agents(int32_t call, int group, int domain, time_ns now) {
    int32_t row = acd_settings_row(group);
    acd_agent_set out;
    for (const str& name : split_agent_names(get(acds, row, "agents"))) {
        int a = find_account(domain, name);
        if (!is_extension(a)) continue;
        if (plain_available(call, row, a, acd_wrap_up_seconds(row), now)) out.push_back(a);
    }
    std::sort(out.begin(), out.end());
    return out;
}

int32_t plain_next_waiting_call(int group, time_ns now) {
    for (const char* busy : {"next", "ringing"})
        for (int32_t c : select_all_rows(cobjs))
            if (str_to_int(get(cobjs, c, "iu")) == group && get(cobjs, c, "is") == busy) return 0;
    int32_t row = acd_settings_row(group);
    int domain = get_account_domain(group);
    bool same = get(acds, row, "policy") == "same";
    std::map<time_ms, int32_t> waiting, preferred;
    for (int32_t c : select_all_rows(cobjs)) {
        if (str_to_int(get(cobjs, c, "iu")) != group || get(cobjs, c, "is") != "waiting") continue;
        time_ms t = time_ms_parse(get(cobjs, c, "i7"));
        waiting[t] = c;
        int32_t entry = str_to_int(get(cobjs, c, "i4"));
        if (!same || entry <= 0) continue;
        str name = get(adrbook, entry, "agent");
        if (str_is_empty(name)) continue;
        int a = find_account(domain, name);
        acd_agent_set free = plain_available_agents(c, group, domain, now);
        if (std::binary_search(free.begin(), free.end(), a)) preferred[t] = c;
    }
    if (!preferred.empty()) return preferred.begin()->second;
    return waiting.empty() ? 0 : waiting.begin()->second;
}

struct decision_result {
    int32_t call = 0;
    acd_agent_set agents;
};

decision_result serve(bool plain, time_ns now) {
    queue_store& s = store();
    decision_result r;
    r.call = plain ? plain_next_waiting_call(s.served, now)
                   : find_next_waiting_call(s.served, 0, now);
    if (!r.call) return r;
    acd_agent_set candidates = plain ? plain_available_agents(r.call, s.served, s.domain, now)
                                     : get_available_agents(r.call, s.served, s.domain, false,
                                                            now);
    acd_handler h(r.call, 0);
    r.agents = select_agents(h, acd_settings_row(s.served), candidates);
    return r;
}

void run(benchmark::State& state, bool plain, bool same) {
    queue_store& s = store();
    set_cell(acds, acd_settings_row(s.served), "policy", str(same ? "same" : ""), false, false);
    time_ns now = time_ns_now();
    decision_result fast = serve(false, now), reference = serve(true, now);
    if (fast.call != reference.call || fast.agents != reference.agents || !fast.call ||
        fast.agents.empty()) {
        state.SkipWithError("the decision and the plain scan differ");
        return;
    }
    for (auto _ : state) {
        decision_result r = serve(plain, now);
        benchmark::DoNotOptimize(r.call);
    }
    state.counters["decisions/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_queue_decision(benchmark::State& state) {
    run(state, false, false);
}
void BM_queue_decision_plain_scan(benchmark::State& state) {
    run(state, true, false);
}
void BM_queue_decision_same(benchmark::State& state) {
    run(state, false, true);
}
void BM_queue_decision_same_plain_scan(benchmark::State& state) {
    run(state, true, true);
}

BENCHMARK(BM_queue_decision)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_queue_decision_plain_scan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_queue_decision_same)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_queue_decision_same_plain_scan)->Unit(benchmark::kMicrosecond);

}  // namespace
