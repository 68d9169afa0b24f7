// The page of the newest call records that rest/system/cdr answers
// (positions 0 to 100, with the extension and trunk legs of each call) at
// 1,000 and at 1,000,000 rows of cdr: the walk starts at the newest row and
// stops after the page, so both should take about as long. Locks are live,
// as in the running daemon.
#include <benchmark/benchmark.h>

#include "base/format.h"
#include "base/mutex.h"
#include "net/run_locks.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/rest/rest_system_lists.h"

namespace {

const bool threads_started = (single_threaded = false, true);

void add_catalogue_columns(table& t) {
    for (const catalogue_column& c : catalogue_columns(*find_catalogue_entry(t)))
        add_column(t, c.name, c.indexed, false);
}

// n calls, each with a call record, an extension leg and a trunk leg; only
// in memory.
void fill_call_records(int n) {
    for (table* t : {&cdr, &cdre, &cdrt}) {
        drop_all_rows(*t);
        add_catalogue_columns(*t);
    }
    for (int32_t id = 1; id <= n; id++) {
        str call = str_format("call-%d@pbx.test", id);
        set_cell(cdr, id, "i", call, false, false);
        set_cell(cdr, id, "d", str("1"), false, false);
        set_cell(cdr, id, "f", str_format("\"Caller %d\" <sip:%d@pbx.test>", id, id), false, false);
        set_cell(cdr, id, "t", str("<sip:40@pbx.test>"), false, false);
        set_cell(cdr, id, "t0", str("1766150000"), false, false);
        set_cell(cdr, id, "t1", str("1766150003"), false, false);
        set_cell(cdr, id, "t2", str("1766150063"), false, false);
        set_cell(cdre, id, "cid", call, false, false);
        set_cell(cdre, id, "u", str_from_int(1 + id % 50), false, false);
        set_cell(cdrt, id, "cid", call, false, false);
        set_cell(cdrt, id, "i", str_from_int(1 + id % 3), false, false);
    }
}

void BM_cdr_page(benchmark::State& state) {
    (void)threads_started;
    fill_call_records(int(state.range(0)));
    mutex_guard hold(ctrl_run_mutex, "BM_cdr_page", 1);
    const str range("0-100");
    for (auto _ : state)
        benchmark::DoNotOptimize(cdr_page(range));
    state.SetLabel(str_length(cdr_page(range)) > 1000 ? "101 rows" : "short page");
}
BENCHMARK(BM_cdr_page)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace
