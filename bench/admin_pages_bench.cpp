// Speed of the domain table of the system administrator's domain page at
// 100 and 1,000 domains, each with two names and 20 extensions of which
// half are registered: the table should grow with the domains, not faster;
// served as kept, after a domain's name changed, and after an account
// changed.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include "accounts/pages/domain_lists.h"
#include "accounts/registrations.h"
#include "base/format.h"
#include "base/mutex.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "net/run_locks.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

namespace {

// Measured as the daemon runs, with the locks live.
const bool threads_started = (single_threaded = false, true);

const int accounts_per_domain = 20;

void add_alias(int32_t domain, const str& name) {
    int32_t alias = new_row(domain_alias, false);
    set_cell(domain_alias, alias, "domain", str_from_int(domain), false, false);
    set_cell(domain_alias, alias, "name", name, false, false);
}

void fill_domains(int count) {
    for (table* t : {&domains, &domain_alias, &users, &extensions, &registrations})
        drop_all_rows(*t);
    // As the registrar writes the expiry: the monotonic clock in hexadecimal.
    str until = time_ns_to_hex(time_ns(int64_t(time_ns_now()) + int64_t(3600) * 1000000000));
    for (int d = 1; d <= count; d++) {
        int32_t domain = new_row(domains, false);
        str name = str_format("d%d.example.com", d);
        set_cell(domains, domain, "name", name, false, false);
        add_alias(domain, name);
        add_alias(domain, str_format("alias%d.example.net", d));
        for (int a = 0; a < accounts_per_domain; a++) {
            int32_t account = new_row(users, false);
            set_cell(users, account, "type", str("extensions"), false, false);
            set_cell(users, account, "id", str_from_int(new_row(extensions, false)), false, false);
            set_cell(users, account, "domain", str_from_int(domain), false, false);
            if (a % 2) continue;
            int32_t reg = new_row(registrations, false);
            set_cell(registrations, reg, "domain", str_from_int(domain), false, false);
            set_cell(registrations, reg, "tuser", str_from_int(account), false, false);
            set_cell(registrations, reg, "date", until, false, false);
        }
    }
}

// What changes before each rendering: nothing (the kept table is served),
// a domain's name (the rows are made again from the kept counts), or an
// account (everything is counted again).
enum change_kind { no_change, name_change, account_change };

void render_domain_table(benchmark::State& state, change_kind change) {
    // The tables keep their index files in the working directory: a fresh
    // folder, not the caller's.
    static bool registered = [] {
        char name[] = "/tmp/admin_pages_bench.XXXXXX";
        if (!mkdtemp(name) || chdir(name) != 0) return false;
        register_tables();
        register_large_tables();
        return true;
    }();
    (void)registered;
    while (!large_tables_loaded())
        read_tables_delayed();
    fill_domains(int(state.range(0)));
    size_t bytes = 0;
    int round = 0;
    for (auto _ : state) {
        mutex_lock(ctrl_run_mutex, "bench", 1);
        round++;
        if (change == name_change)
            set_cell(domain_alias, first(domain_alias), "name",
                     str_format("d1-%d.example.com", round % 2), false, false);
        else if (change == account_change)
            set_cell(users, first(users), "disabled", str(round % 2 ? "false" : ""), false, false);
        str rows =
            format_domain_table_rows(str("dom_index.htm"), str("reg_domains.htm"), str("Total"));
        mutex_unlock(ctrl_run_mutex, "bench", 2);
        bytes = size_t(str_length(rows));
        benchmark::DoNotOptimize(rows);
    }
    state.counters["bytes"] = double(bytes);
}

void domain_table(benchmark::State& state) {
    render_domain_table(state, no_change);
}
void domain_table_renamed(benchmark::State& state) {
    render_domain_table(state, name_change);
}
void domain_table_recounted(benchmark::State& state) {
    render_domain_table(state, account_change);
}

}  // namespace

BENCHMARK(domain_table)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(domain_table_renamed)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(domain_table_recounted)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
