// Speed of the table store: get and set_cell on the widest tables, find_row
// at 100,000 rows with and without a value index, a cell written to its row
// file, a call record row written by the control thread, a burst of 10,000
// row writes until they are durable, new rows kept in memory only, and
// loading 100,000 row files. Locks
// are live, as in the running daemon. The file builds against the store
// before and after the background sync of row files and the row journal,
// so that they can run side by side; with the journal, the writes run both
// through it (as the daemon does) and directly (as without one).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/mutex.h"
#include "net/run_locks.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#if __has_include("store/row_sync.h")
#include "store/row_sync.h"
#define HAS_ROW_SYNC 1
#endif
#if __has_include("store/row_journal.h")
#define HAS_ROW_JOURNAL 1
#endif

namespace {

// Measured as the daemon runs, with the locks live.
const bool threads_started = (single_threaded = false, true);

// A memory table with the columns of a catalogue table and rows 1..n, every
// cell filled.
void fill_like(table& t, const table& model, int rows) {
    const table_entry* e = find_catalogue_entry(model);
    for (const catalogue_column& c : catalogue_columns(*e))
        add_column(t, c.name, c.indexed, false);
    std::vector<str> names = column_names(t);
    for (int32_t id = 1; id <= rows; id++)
        for (const str& name : names)
            set_cell(t, id, name, str_format("v%d", id), false, false);
}

void BM_get(benchmark::State& state, const table* model, const char* column) {
    table t(false);
    fill_like(t, *model, 1000);
    int32_t id = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(get(t, id, column));
        id = id == 1000 ? 1 : id + 1;
    }
}
BENCHMARK_CAPTURE(BM_get, domains_first, &domains, "name");
BENCHMARK_CAPTURE(BM_get, domains_last, &domains, "billing_organization");
BENCHMARK_CAPTURE(BM_get, extensions_mid, &extensions, "mac");

void BM_get_str_column(benchmark::State& state) {
    table t(false);
    fill_like(t, domains, 1000);
    const str column("billing_organization");
    int32_t id = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(get(t, id, column));
        id = id == 1000 ? 1 : id + 1;
    }
}
BENCHMARK(BM_get_str_column);

// Every call changes the cell (the value alternates on each pass over the
// rows); "same" writes the value the cell already holds.
void BM_set_cell(benchmark::State& state, const table* model, const char* column, bool same) {
    table t(false);
    fill_like(t, *model, 1000);
    const str values[2] = {str("alpha"), str("beta")};
    int32_t id = 1;
    int pass = 0;
    for (auto _ : state) {
        set_cell(t, id, column, values[same ? 0 : pass & 1], false, false);
        if (id == 1000) {
            id = 1;
            pass++;
        } else {
            id++;
        }
    }
}
BENCHMARK_CAPTURE(BM_set_cell, domains_plain, &domains, "billing_organization", false);
BENCHMARK_CAPTURE(BM_set_cell, domains_indexed, &domains, "name", false);
BENCHMARK_CAPTURE(BM_set_cell, extensions_indexed, &extensions, "cfr", false);
BENCHMARK_CAPTURE(BM_set_cell, extensions_indexed_same, &extensions, "cfr", true);

// A working directory of its own for the benchmarks that write files.
struct scratch {
    scratch() {
        // TMPDIR picks the file system the row files go to.
        const char* base = getenv("TMPDIR");
        std::string name = std::string(base && *base ? base : "/tmp") + "/korvane-store-bench-XXXXXX";
        path = mkdtemp(name.data());
        previous = std::filesystem::current_path();
        std::filesystem::current_path(path);
    }
    ~scratch() {
#ifdef HAS_ROW_SYNC
        wait_row_files_durable(row_files_written(), 120000);
#endif
        std::filesystem::current_path(previous);
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
    std::filesystem::path previous;
};

// One changed cell written to its row file (a row of the widest table).
void BM_set_cell_written(benchmark::State& state) {
    scratch dir;
    table t(true);
    const table_entry* e = find_catalogue_entry(domains);
    for (const catalogue_column& c : catalogue_columns(*e))
        add_column(t, c.name, c.indexed, false);
    load_table(t, str("domains"));
    for (int32_t id = 1; id <= 100; id++)
        set_cell(t, id, "name", str_format("d%d", id), true, false);
    int n = 0;
    for (auto _ : state) {
        set_cell(t, 1 + n % 100, "display", str_format("x%d", n), true, false);
        n++;
    }
}
BENCHMARK(BM_set_cell_written);

// Writes through the row journal of the working directory while it lives.
struct journal_use {
    bool open = false;
    explicit journal_use(bool wanted, benchmark::State& state) {
#ifdef HAS_ROW_JOURNAL
        open = wanted && open_row_journal();
        if (wanted && !open) state.SkipWithError("no row journal");
#else
        if (wanted) state.SkipWithError("no row journal in this store");
#endif
        state.SetLabel(wanted ? "journal" : "direct");
    }
    ~journal_use() {
#ifdef HAS_ROW_JOURNAL
        if (open) close_row_journal();
#endif
    }
};

// A call record as the control thread writes it at the end of a call: a
// new row of the cdr table, its cells set, then written once, under the
// control lock. Each row is a new file. A fixed number of rows, so that
// both ways write the same files; the time is the control thread's.
void BM_write_call_record(benchmark::State& state) {
    scratch dir;
    journal_use journal(state.range(0) != 0, state);
    table t(true);
    set_tlvb(t);
    const table_entry* e = find_catalogue_entry(cdr);
    for (const catalogue_column& c : catalogue_columns(*e))
        add_column(t, c.name, c.indexed, false);
    load_table(t, str("cdr"));
    const str from("\"Alice Example\" <sip:1001@pbx.example.com>;tag=8d2f6c1a3b");
    const str to("<sip:+4930123456789@pbx.example.com;user=phone>;tag=as5f8e2c41");
    int n = 0;
    rusage before, after;
    getrusage(RUSAGE_THREAD, &before);
    mutex_lock(ctrl_run_mutex, "BM_write_call_record", 1);
    for (auto _ : state) {
        int32_t id = new_row(t, false);
        set_cell(t, id, "i", str_format("a84b4c76e66710%d@192.168.1.20", n), false, false);
        set_cell(t, id, "d", str("16"), false, false);
        set_cell(t, id, "f", from, false, false);
        set_cell(t, id, "t", to, false, false);
        set_cell(t, id, "t0", str_format("20250301T10%04d.123", n % 10000), false, false);
        set_cell(t, id, "t1", str_format("20250301T10%04d.456", n % 10000), false, false);
        set_cell(t, id, "t2", str_format("20250301T11%04d.789", n % 10000), false, false);
        write_row(t, id, true);
        n++;
    }
    mutex_unlock(ctrl_run_mutex, "BM_write_call_record", 1);
    getrusage(RUSAGE_THREAD, &after);
    // Page faults of the control thread: the journal's pages as it fills them.
    state.counters["faults_per_row"] =
        double(after.ru_minflt - before.ru_minflt + after.ru_majflt - before.ru_majflt) /
        double(state.iterations());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_write_call_record)->Arg(0)->Arg(1)->Iterations(20000);

// New rows kept in memory only, as a REGISTER makes them: on a persistent
// table (through the row journal, as the daemon runs) beside a memory table
// in the same run. The persistent table reserves its ids in index.txt a
// block at a time; index_writes_per_row counts what that costs.
void BM_new_memory_row(benchmark::State& state) {
    scratch dir;
    bool persistent = state.range(0) != 0;
    journal_use journal(persistent, state);
    state.SetLabel(persistent ? "persistent, journal" : "memory table");
    table t(persistent);
    const table_entry* e = find_catalogue_entry(registrations);
    for (const catalogue_column& c : catalogue_columns(*e))
        add_column(t, c.name, c.indexed, false);
    load_table(t, str("registrations"));
#ifdef HAS_ROW_SYNC
    uint64_t written = row_files_written();
#endif
    mutex_lock(ctrl_run_mutex, "BM_new_memory_row", 1);
    for (auto _ : state) {
        int32_t id = new_row(t, false);
        set_cell(t, id, "callid", str("a84b4c76e66710@192.168.1.20"), false, false);
    }
    mutex_unlock(ctrl_run_mutex, "BM_new_memory_row", 1);
#ifdef HAS_ROW_SYNC
    state.counters["index_writes_per_row"] =
        double(row_files_written() - written) / double(state.iterations());
#endif
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_new_memory_row)->Arg(0)->Arg(1)->Iterations(100000);

// 10,000 new rows written one after the other (a bulk import, a domain's
// worth of call records): the time the control thread spends, and the time
// until every one of them is durable.
void BM_write_burst(benchmark::State& state) {
    scratch dir;
    journal_use journal(state.range(0) != 0, state);
    const table_entry* e = find_catalogue_entry(cdr);
    int round = 0;
    double burst_ms = 0, durable_ms = 0;
    for (auto _ : state) {
        table t(true);
        set_tlvb(t);
        for (const catalogue_column& c : catalogue_columns(*e))
            add_column(t, c.name, c.indexed, false);
        load_table(t, str_format("cdr%d", round++));
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 10000; i++) {
            int32_t id = new_row(t, false);
            set_cell(t, id, "i", str_format("%d", 500000 + i), false, false);
            set_cell(t, id, "f", str("sip:1001@example.com"), false, false);
            set_cell(t, id, "t", str("sip:+4930123456@example.com"), false, false);
            set_cell(t, id, "d", str("16"), true, false);
        }
        auto returned = std::chrono::steady_clock::now();
#ifdef HAS_ROW_SYNC
        if (!wait_row_files_durable(row_files_written(), 120000)) state.SkipWithError("no sync");
#endif
        auto durable = std::chrono::steady_clock::now();
        burst_ms += std::chrono::duration<double, std::milli>(returned - start).count();
        durable_ms += std::chrono::duration<double, std::milli>(durable - start).count();
    }
    state.counters["burst_ms"] = burst_ms / double(state.iterations());
    state.counters["durable_ms"] = durable_ms / double(state.iterations());
}
BENCHMARK(BM_write_burst)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_find_row(benchmark::State& state) {
    bool indexed = state.range(0) != 0;
    table t(false);
    add_column(t, str("number"), indexed, false);
    add_column(t, str("user"), false, false);
    for (int32_t id = 1; id <= 100000; id++) {
        set_cell(t, id, "number", str_format("%d", 100000 + id), false, false);
        set_cell(t, id, "user", str_format("%d", id % 100), false, false);
    }
    const str column("number");
    std::vector<str> keys;
    for (int i = 0; i < 64; i++)
        keys.push_back(str_format("%d", 100000 + 1 + i * 1553));
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(find_row(t, column, keys[k]));
        k = (k + 1) % keys.size();
    }
    state.SetLabel(indexed ? "indexed" : "scan");
}
BENCHMARK(BM_find_row)->Arg(1)->Arg(0);

// Loading 100,000 row files of a users-like table (XML form).
void BM_load_table(benchmark::State& state) {
    scratch dir;
    const int rows = 100000;
    // The files are composed by the store and written plainly, without the
    // per-file sync of write_file, to keep the set-up short.
    {
        table t(false);
        add_column(t, str("alias"), false, false);
        add_column(t, str("domain"), true, false);
        add_column(t, str("type"), true, false);
        add_column(t, str("id"), true, false);
        std::filesystem::create_directory("users");
        for (int32_t id = 1; id <= rows; id++) {
            set_cell(t, id, "alias", str_format("user%d", id), false, false);
            set_cell(t, id, "domain", str("1"), false, false);
            set_cell(t, id, "type", str("extensions"), false, false);
            set_cell(t, id, "id", str_format("%d", id), false, false);
            str file = compose_row_file(t, id);
            std::ofstream("users/" + std::to_string(id) + ".xml", std::ios::binary)
                .write(str_data(file), str_length(file));
        }
    }
    for (auto _ : state) {
        table t(true);
        const table_entry* e = find_catalogue_entry(users);
        for (const catalogue_column& c : catalogue_columns(*e))
            add_column(t, c.name, c.indexed, false);
        load_table(t, str("users"));
        if (count_rows(t) != rows) state.SkipWithError("rows missing");
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_load_table)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
