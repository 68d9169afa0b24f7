// Speed of the account look-ups on every call's path (by name, by alias, by
// address) at 10,000 accounts in 100 domains, beside the store's indexed
// find_row on the same tables; and the removal of a domain of 1,000
// accounts with its row files, as control-thread time per row written.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "accounts/account_lookup.h"
#include "accounts/domain_removal.h"
#include "base/format.h"
#include "base/mutex.h"
#include "store/row_query.h"
#include "store/row_sync.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

namespace {

// Measured as the daemon runs, with the locks live.
const bool threads_started = (single_threaded = false, true);

const int domain_count = 100;
const int accounts_per_domain = 100;

// Domains d1..d100.example.com, each with accounts named 100..199 and an
// alias "+49301<domain><name>" each; rows in memory only.
void fill_accounts(bool persistent_rows) {
    for (int d = 1; d <= domain_count; d++) {
        int32_t domain = new_row(domains, persistent_rows);
        str name = str_format("d%d.example.com", d);
        set_cell(domains, domain, "name", name, persistent_rows, false);
        int32_t alias = new_row(domain_alias, persistent_rows);
        set_cell(domain_alias, alias, "domain", str_from_int(domain), false, false);
        set_cell(domain_alias, alias, "name", name, persistent_rows, false);
        for (int a = 0; a < accounts_per_domain; a++) {
            int32_t account = new_row(users, false);
            int32_t ext = new_row(extensions, false);
            set_cell(extensions, ext, "first_name", str("Bench"), persistent_rows, false);
            int32_t primary = 0;
            for (int k = 0; k < 2; k++) {
                int32_t row = new_row(user_alias, false);
                if (k == 0) primary = row;
                set_cell(user_alias, row, "user", str_from_int(account), false, false);
                set_cell(user_alias, row, "domain", str_from_int(domain), false, false);
                str user = k == 0 ? str_from_int(100 + a) : str_format("+49301%d%d", d, 100 + a);
                set_cell(user_alias, row, "name", user, persistent_rows, false);
            }
            set_cell(users, account, "alias", str_from_int(primary), false, false);
            set_cell(users, account, "type", str("extensions"), false, false);
            set_cell(users, account, "id", str_from_int(ext), false, false);
            set_cell(users, account, "domain", str_from_int(domain), persistent_rows, false);
        }
    }
}

struct lookup_store {
    lookup_store() {
        register_tables();
        for (table* t : {&domains, &domain_alias, &users, &user_alias, &extensions})
            set_table_persistent(*t, false);
        fill_accounts(false);
    }
};

lookup_store& store() {
    static lookup_store s;
    return s;
}

void BM_find_account(benchmark::State& state) {
    store();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(find_account(1 + i % domain_count, str_from_int(100 + i % 97)));
        i++;
    }
}
BENCHMARK(BM_find_account);

void BM_find_account_alias(benchmark::State& state) {
    store();
    int i = 0;
    for (auto _ : state) {
        int d = 1 + i % domain_count;
        benchmark::DoNotOptimize(
            find_account_alias(d, str_format("+49301%d%d", d, 100 + i % 97)).account);
        i++;
    }
}
BENCHMARK(BM_find_account_alias);

void BM_find_account_by_address(benchmark::State& state) {
    store();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(find_account_by_address(
            str_format("%d@D%d.Example.com", 100 + i % 97, 1 + i % domain_count)));
        i++;
    }
}
BENCHMARK(BM_find_account_by_address);

// The reference: one indexed condition on the same table.
void BM_store_find_row_indexed(benchmark::State& state) {
    store();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(find_row(user_alias, str("user"), str_from_int(1 + i % 10000)));
        i++;
    }
}
BENCHMARK(BM_store_find_row_indexed);

int64_t thread_cpu_ns() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t row_count() {
    int64_t n = 0;
    for (const table_entry& e : table_catalogue)
        n += count_rows(*e.object);
    return n;
}

// A domain of 1,000 accounts (users, two names and an extension row each,
// as row files) removed whole; one iteration per run, on a fresh store.
void BM_delete_domain_1000(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        char name[] = "/tmp/korvane-accounts-bench-XXXXXX";
        std::string dir = mkdtemp(name);
        std::filesystem::path previous = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        register_tables();
        for (table* t : {&domains, &domain_alias, &users, &user_alias, &extensions})
            set_table_persistent(*t, true);
        for (int d = 1; d <= 10; d++) {
            int32_t domain = new_row(domains, true);
            str dname = str_format("d%d.example.com", d);
            set_cell(domains, domain, "name", dname, true, false);
            int32_t alias = new_row(domain_alias, false);
            set_cell(domain_alias, alias, "domain", str_from_int(domain), false, false);
            set_cell(domain_alias, alias, "name", dname, true, false);
            for (int a = 0; a < accounts_per_domain; a++) {
                int32_t account = new_row(users, false);
                int32_t ext = new_row(extensions, false);
                set_cell(extensions, ext, "first_name", str("Bench"), true, false);
                for (int k = 0; k < 2; k++) {
                    int32_t row = new_row(user_alias, false);
                    set_cell(user_alias, row, "user", str_from_int(account), false, false);
                    set_cell(user_alias, row, "domain", str_from_int(domain), false, false);
                    set_cell(user_alias, row, "name", str_from_int(100 * k + a), true, false);
                    if (k == 0) set_cell(users, account, "alias", str_from_int(row), false, false);
                }
                set_cell(users, account, "type", str("extensions"), false, false);
                set_cell(users, account, "id", str_from_int(ext), false, false);
                set_cell(users, account, "domain", str_from_int(domain), true, false);
            }
        }
        // Domain 1 has accounts 1..100; move 900 more into it for 1,000.
        for (int32_t account = 101; account <= 1000; account++) {
            set_cell(users, account, "domain", str("1"), true, false);
            for (int32_t alias : select_rows(user_alias, str("user"), str_from_int(account)))
                set_cell(user_alias, alias, "domain", str("1"), true, false);
        }
        int64_t before = row_count();
        state.ResumeTiming();
        int64_t cpu = thread_cpu_ns();
        delete_domain_data(1);
        cpu = thread_cpu_ns() - cpu;
        state.PauseTiming();
        int64_t removed = before - row_count();
        state.counters["rows_removed"] = double(removed);
        state.counters["cpu_us_per_row"] = double(cpu) / 1000.0 / double(removed);
        // The row writer finishes its files (and the old ones it keeps until
        // then) before the folder goes.
        wait_row_files_durable(row_files_written(), 60000);
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(dir);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_delete_domain_1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
