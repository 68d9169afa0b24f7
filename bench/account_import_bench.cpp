// Speed of the account import from a delimited text of 10,000 lines, beside
// creating the same accounts (names, typed row, first name) with
// create_user in a bare loop, under ctrl_run_mutex with the locks live.
#include <benchmark/benchmark.h>

#include "accounts/account_create.h"
#include "accounts/account_names.h"
#include "accounts/account_settings.h"
#include "accounts/form_session.h"
#include "base/format.h"
#include "base/mutex.h"
#include "net/run_locks.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "web/actions/account_import.h"
#include "web/server/web_sessions.h"

namespace {

const bool threads_started = (single_threaded = false, true);

const int account_count = 10000;

struct import_store {
    import_store() {
        register_tables();
        for (table* t : {&domains, &domain_alias, &users, &user_alias, &extensions, &extlog})
            set_table_persistent(*t, false);
        text = str("alias;type;first_name\r\n");
        for (int i = 0; i < account_count; i++)
            str_append(text, str_format("%d;extensions;Name %d\r\n", 10000 + i, i));
    }
    // An empty domain 1 for the next round.
    void reset() {
        for (table* t : {&domains, &domain_alias, &users, &user_alias, &extensions, &extlog})
            drop_all_rows(*t);
        set_cell(domains, 1, "name", str("bench.example.com"), false, false);
        set_cell(domain_alias, 1, "name", str("bench.example.com"), false, false);
        set_cell(domain_alias, 1, "domain", str("1"), false, false);
    }
    str text;
};

import_store& store() {
    static import_store s;
    return s;
}

void BM_import_accounts_csv(benchmark::State& state) {
    import_store& s = store();
    for (auto _ : state) {
        state.PauseTiming();
        s.reset();
        http_session session;
        session.session_level = level_administrator;
        session.session_variables[str("domain")] = str("1");
        state.ResumeTiming();
        mutex_lock(ctrl_run_mutex, "BM_import_accounts_csv", 1);
        int created = import_accounts_csv(s.text, session);
        mutex_unlock(ctrl_run_mutex, "BM_import_accounts_csv", 2);
        if (created != account_count) state.SkipWithError("not every account was created");
    }
    state.SetItemsProcessed(state.iterations() * account_count);
}

void BM_create_user_loop(benchmark::State& state) {
    import_store& s = store();
    for (auto _ : state) {
        state.PauseTiming();
        s.reset();
        form_session session;
        session.level = 0;
        set_session_variable(session, "domain", str("1"));
        state.ResumeTiming();
        mutex_lock(ctrl_run_mutex, "BM_create_user_loop", 1);
        for (int i = 0; i < account_count; i++) {
            str_list names;
            names.push_back(str_from_int(10000 + i));
            int account = create_user(session, names, str("extensions"));
            int32_t row = new_row(extensions, true);
            set_cell(users, account, "epid", generate_epid(), false, false);
            set_cell(users, account, "id", str_from_int(row), true, true);
            set_account_setting(account, str("first_name"), str_format("Name %d", i));
        }
        mutex_unlock(ctrl_run_mutex, "BM_create_user_loop", 2);
    }
    state.SetItemsProcessed(state.iterations() * account_count);
}

BENCHMARK(BM_import_accounts_csv)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_create_user_loop)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
