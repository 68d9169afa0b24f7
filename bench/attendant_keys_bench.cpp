// Dial by name: one search of the attendant per key a caller types, over a
// domain of 5,000 extensions with a first and a last name each, beside the
// bare loop in the same binary that converts every name word with
// letters_to_keypad_digits and compares the prefix. The keys are 1 to 4
// digits of a name that exists; a call's search repeats with each key. The
// search keeps an index of the domain's name words while the account tables
// are unchanged; the first search after a change (its own row) reads them
// afresh. Run with --benchmark_repetitions=3 for the min and the median.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "accounts/account_lookup.h"
#include "base/format.h"
#include "base/mutex.h"
#include "net/run_locks.h"
#include "services/attendant_keys.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

namespace {

// Measured as the daemon runs, with the locks live.
const bool threads_started = (single_threaded = false, true);

const int extension_count = 5000;

const char* const first_names[] = {"Mary", "Nancy", "Oliver", "Peter", "Quentin", "Rose",
                                   "Sam",  "Tina",  "Ulrich", "Vera",  "Walter",  "Xenia"};
const char* const last_names[] = {"Smith", "Miller", "Jones", "Brown", "Taylor", "Wilson",
                                  "Moore", "Clark",  "Lewis", "Young", "Walker", "Allen"};

struct name_store {
    int domain = 0;
    int attendant = 0;
    std::vector<std::string> names;  // the bare loop's copy: "First Last"

    name_store() {
        register_tables();
        for (table* t : {&domains, &users, &user_alias, &extensions, &attendants})
            set_table_persistent(*t, false);
        domain = new_row(domains, false);
        set_cell(domains, domain, "name", str("example.com"), false, false);
        attendant = new_row(attendants, false);
        for (int i = 0; i < extension_count; i++) {
            int account = new_row(users, false);
            int alias = new_row(user_alias, false);
            int ext = new_row(extensions, false);
            set_cell(user_alias, alias, "name", str_from_int(1000 + i), false, false);
            set_cell(user_alias, alias, "domain", str_from_int(domain), false, false);
            set_cell(user_alias, alias, "user", str_from_int(account), false, false);
            set_cell(users, account, "alias", str_from_int(alias), false, false);
            set_cell(users, account, "domain", str_from_int(domain), false, false);
            set_cell(users, account, "type", str("extensions"), false, false);
            set_cell(users, account, "id", str_from_int(ext), false, false);
            // Names differ beyond the twelve stems by a suffix letter pair.
            std::string first = std::string(first_names[i % 12]) + char('a' + i / 12 % 26);
            std::string last = std::string(last_names[i / 12 % 12]) + char('a' + i / 144 % 26);
            set_cell(extensions, ext, "first_name", str(first.c_str()), false, false);
            set_cell(extensions, ext, "display_name", str(last.c_str()), false, false);
            names.push_back(first + " " + last);
        }
    }
};

name_store& store() {
    static name_store s;
    return s;
}

double least(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// The keys of "Walker": 9, 92, 925, 9255.
str keys_of(int length) {
    return str_left(str("9255"), length);
}

void BM_find_extensions_by_name(benchmark::State& state) {
    name_store& s = store();
    str keys = keys_of(int(state.range(0)));
    size_t found = 0;
    for (auto _ : state) {
        mutex_lock(ctrl_run_mutex, "bench", 1);
        std::map<int, str> map;
        find_extensions_by_name(s.attendant, s.domain, map, keys);
        found = map.size();
        mutex_unlock(ctrl_run_mutex, "bench", 2);
        benchmark::DoNotOptimize(map);
    }
    state.counters["found"] = double(found);
}
BENCHMARK(BM_find_extensions_by_name)->DenseRange(1, 4)->ComputeStatistics("min", least);

// The first search after an extension's row changed, which reads the
// domain's names afresh: the most a key costs.
void BM_find_extensions_by_name_after_change(benchmark::State& state) {
    name_store& s = store();
    str keys = keys_of(int(state.range(0)));
    int flip = 0;
    for (auto _ : state) {
        mutex_lock(ctrl_run_mutex, "bench", 3);
        set_cell(extensions, 1, "tagline", str_from_int(flip++), false, false);
        std::map<int, str> map;
        find_extensions_by_name(s.attendant, s.domain, map, keys);
        mutex_unlock(ctrl_run_mutex, "bench", 4);
        benchmark::DoNotOptimize(map);
    }
}
BENCHMARK(BM_find_extensions_by_name_after_change)->Arg(4)->ComputeStatistics("min", least);

// The reference: every name's words converted and compared, per key.
void BM_bare_keypad_loop(benchmark::State& state) {
    name_store& s = store();
    str keys = keys_of(int(state.range(0)));
    int n = str_length(keys);
    size_t found = 0;
    for (auto _ : state) {
        std::map<int, str> map;
        for (size_t i = 0; i < s.names.size(); i++) {
            const std::string& name = s.names[i];
            size_t start = 0;
            while (start < name.size()) {
                size_t end = name.find(' ', start);
                if (end == std::string::npos) end = name.size();
                str digits = letters_to_keypad_digits(
                    str(name.c_str() + start, int(end - start)));
                if (str_length(digits) >= n && str_left(digits, n) == keys)
                    map[int(i)] = digits;
                start = end + 1;
            }
        }
        found = map.size();
        benchmark::DoNotOptimize(map);
    }
    state.counters["found"] = double(found);
}
BENCHMARK(BM_bare_keypad_loop)->DenseRange(1, 4)->ComputeStatistics("min", least);

}  // namespace
