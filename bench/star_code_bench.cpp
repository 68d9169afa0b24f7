// The star-code catalogue's match for a domain with all its codes set, over
// a table of dialled texts (the first and the last row, prefix codes with
// digits after them, misses), beside the plain loop in the same binary that
// reads each code column of the domain row by name and compares it. Both
// must find the same row, column and argument for every text; the
// benchmark stops with an error otherwise. Run with
// --benchmark_repetitions=3 for the min and the median.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/mutex.h"
#include "net/run_locks.h"
#include "services/starcode_handler.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

namespace {

// Measured as the daemon runs, with the locks live.
const bool threads_started = (single_threaded = false, true);

std::string as_text(const str& s) {
    return std::string(str_data(s), size_t(str_length(s)));
}

struct code_store {
    int domain = 0;
    std::vector<str> dialled;

    code_store() {
        register_tables();
        set_table_persistent(domains, false);
        domain = new_row(domains, false);
        set_cell(domains, domain, "name", str("example.com"), false, false);
        // Every code of the catalogue, "*" and three digits; no code is
        // another's prefix.
        int n = 0;
        std::vector<std::string> codes;
        for (int row = 0; row < star_code_row_count(); row++)
            for (int c = 0; c < 2; c++)
                if (const char* column = star_code_column(row, c)) {
                    std::string code = "*" + std::to_string(600 + n++);
                    set_cell(domains, domain, column, str(code.c_str()), false, false);
                    codes.push_back(code);
                }
        const std::string& first = codes.front();
        const std::string& last = codes.back();
        // code_cfae, code_park, code_wakeup with digits after them.
        std::string cfae = as_text(get(domains, domain, "code_cfae"));
        std::string park = as_text(get(domains, domain, "code_park"));
        std::string wakeup = as_text(get(domains, domain, "code_wakeup"));
        for (const std::string& t :
             {first, last, cfae + "201", park + "7001", wakeup + "0730", std::string("*599"),
              std::string("*6999"), std::string("12345"), last + "9", first + "1"})
            dialled.push_back(str(t.c_str()));
    }
};

code_store& store() {
    static code_store s;
    return s;
}

// The plain loop: every row's columns read by name from the domain row.
star_code_match plain_match(int domain, const str& text) {
    star_code_match m;
    if (str_is_empty(text)) return m;
    for (int row = 0; row < star_code_row_count(); row++)
        for (int c = 0; c < 2; c++) {
            const char* column = star_code_column(row, c);
            if (!column) continue;
            str code = get(domains, domain, column);
            int n = str_length(code);
            if (n == 0 || n > str_length(text) || !str_equals(str_left(text, n), code)) continue;
            star_code_kind kind = star_code_match_kind(row);
            bool whole = n == str_length(text);
            if (kind == star_code_kind::whole && !whole) continue;
            m.row = row;
            m.column = c;
            m.whole = whole && kind != star_code_kind::prefix;
            m.argument = n;
            return m;
        }
    return m;
}

bool same_answers() {
    code_store& s = store();
    for (const str& t : s.dialled) {
        star_code_match a = match_star_code(s.domain, t, 0), b = plain_match(s.domain, t);
        if (a.row != b.row || a.column != b.column || a.whole != b.whole ||
            a.argument != b.argument)
            return false;
    }
    return true;
}

void BM_catalogue_match(benchmark::State& state) {
    code_store& s = store();
    if (!same_answers()) {
        state.SkipWithError("the catalogue and the plain loop differ");
        return;
    }
    for (auto _ : state)
        for (const str& t : s.dialled)
            benchmark::DoNotOptimize(match_star_code(s.domain, t, 0));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.dialled.size()));
}
BENCHMARK(BM_catalogue_match);

void BM_plain_loop(benchmark::State& state) {
    code_store& s = store();
    for (auto _ : state)
        for (const str& t : s.dialled)
            benchmark::DoNotOptimize(plain_match(s.domain, t));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.dialled.size()));
}
BENCHMARK(BM_plain_loop);

}  // namespace
