// Speed of one dial-plan evaluation per dialled number for plans of 10, 100
// and 1,000 entries (the match at the last entry, and no match), beside the
// literal way in the same binary: select the entries, rebuild every rule
// text and apply it with regex_substitute, entry by entry.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/mutex.h"
#include "base/regex_rule.h"
#include "calls/dialplan/dialplan.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

namespace {

// Measured as the daemon runs, with the locks live.
const bool threads_started = (single_threaded = false, true);

const int plan_sizes[] = {10, 100, 1000};

struct plan_store {
    int domain = 0;
    int trunk = 0;
    int plans[3] = {};

    plan_store() {
        register_tables();
        for (table* t : {&domains, &trunks, &dial_plan, &dial_plan_entry})
            set_table_persistent(*t, false);
        domain = new_row(domains, false);
        set_cell(domains, domain, "name", str("example.com"), false, false);
        trunk = new_row(trunks, false);
        set_cell(trunks, trunk, "name", str("carrier"), false, false);
        set_cell(trunks, trunk, "type", str("gateway"), false, false);
        set_cell(trunks, trunk, "reg_registrar", str("sip.carrier.net"), false, false);
        for (int p = 0; p < 3; p++)
            plans[p] = fill_plan(plan_sizes[p]);
    }

    // Entries of every kind a plan holds: mostly prefixes ("10042*"), some
    // exact numbers ("10042") and some digit patterns ("51042xxx", which only
    // the expression engine can turn down). The last entry is a prefix.
    int fill_plan(int size) {
        int plan = new_row(dial_plan, false);
        set_cell(dial_plan, plan, "name", str_format("plan%d", size), false, false);
        set_cell(dial_plan, plan, "domain", str_from_int(domain), false, false);
        for (int i = 0; i < size; i++) {
            int32_t row = new_row(dial_plan_entry, false);
            str pattern = i % 10 == 3   ? str_format("%d", 10000 + i)
                          : i % 10 == 7 ? str_format("5%dxxx", 10000 + i)
                                        : str_format("%d*", 10000 + i);
            set_cell(dial_plan_entry, row, "id", str_from_int(plan), false, false);
            set_cell(dial_plan_entry, row, "preference", str_from_int(i * 10), false, false);
            set_cell(dial_plan_entry, row, "pattern", pattern, false, false);
            set_cell(dial_plan_entry, row, "trunk", str_from_int(trunk), false, false);
            set_cell(dial_plan_entry, row, "replacement", str("0*"), false, false);
        }
        return plan;
    }
};

plan_store& store() {
    static plan_store s;
    return s;
}

// The number that only the last entry of a plan of that size matches, or
// one that none matches.
str dialled(int size, bool matches) {
    return matches ? str_format("%d301234", 10000 + size - 1) : str("99999301234");
}

void BM_dialplan_evaluate(benchmark::State& state) {
    plan_store& s = store();
    int index = int(state.range(0));
    bool matches = state.range(1) != 0;
    str number = dialled(plan_sizes[index], matches);
    for (auto _ : state) {
        dialplan_result out;
        int status =
            dialplan_evaluate(s.plans[index], s.domain, 0, number, 0, dialplan_first_attempt, out);
        if ((status == dialplan_routed) != matches) state.SkipWithError("wrong result");
        benchmark::DoNotOptimize(out.target);
    }
    state.SetLabel(std::to_string(plan_sizes[index]) +
                   (matches ? " entries, match last" : " entries, no match"));
}

// The literal steps: every entry's rule text rebuilt and applied.
void BM_dialplan_naive(benchmark::State& state) {
    plan_store& s = store();
    int index = int(state.range(0));
    bool matches = state.range(1) != 0;
    str subject = dialled(plan_sizes[index], matches) + str("@example.com");
    for (auto _ : state) {
        struct entry {
            int32_t row;
            int preference;
        };
        std::vector<entry> entries;
        for (int32_t row : select_rows(dial_plan_entry, str("id"), str_from_int(s.plans[index]))) {
            if (str_equals_cstr(get(dial_plan_entry, row, "dis"), "true")) continue;
            entries.push_back({row, str_to_int(get(dial_plan_entry, row, "preference"))});
        }
        std::stable_sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) {
            return a.preference != b.preference ? a.preference < b.preference : a.row < b.row;
        });
        str result;
        for (const entry& e : entries) {
            str rule = make_dialplan_rule(get(dial_plan_entry, e.row, "pattern"),
                                          get(dial_plan_entry, e.row, "replacement"),
                                          get(dial_plan_entry, e.row, "trunk"));
            result = regex_substitute(subject, rule);
            if (!str_is_empty(result)) break;
        }
        if (str_is_empty(result) == matches) state.SkipWithError("wrong result");
        benchmark::DoNotOptimize(result);
    }
    state.SetLabel(std::to_string(plan_sizes[index]) +
                   (matches ? " entries, match last" : " entries, no match"));
}

void plan_arguments(benchmark::internal::Benchmark* b) {
    for (int index = 0; index < 3; index++)
        for (int matches = 1; matches >= 0; matches--)
            b->Args({index, matches});
}

BENCHMARK(BM_dialplan_evaluate)->Apply(plan_arguments);
BENCHMARK(BM_dialplan_naive)->Apply(plan_arguments);

}  // namespace
