// Registration of every table at start-up, the background reading of the
// large tables on the control scheduler, and the look-up of tables by name.
#include "store/table_loading.h"

#include <cstring>

#include "base/callback.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/timer.h"
#include "net/run_locks.h"
#include "store/row_files.h"
#include "store/settings_catalogue.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

std::deque<delayed_table_entry> delayed_table_queue;
bool delayed_reading_started = false;
void (*tables_cleared_hook)() = nullptr;

namespace {

timeout delayed_read_timer;

// The tables emptied by a configuration restore, in this order.
table* const cleared_tables[] = {
    &domains,       &domain_alias,
    &users,         &user_alias,
    &extensions,    &login,
    &attendants,    &autocallback,
    &callingcards,  &hunts,
    &hoots,         &srvflags,
    &ivrnodes,      &acds,
    &conferences,   &orbits,
    &schedules,     &wipers,
    &registrations, &regidx,
    &dial_plan,     &dial_plan_entry,
    &cobjs,         &cdr,
    &cdri,          &cdrt,
    &cdre,          &recs,
    &adrbook,       &messages,
    &trunks,        &colines,
    &lamps,         &mohs,
    &button_lists,  &buttons,
    &pnp_parms,     &accesslist,
    &webpages,      &rates,
    &certificates,  &outbounds,
};

// The large tables: their columns are registered by run_server, and they
// are read in the background in this order.
table* const delayed_tables[] = {&cdr, &cdrt, &cdre, &cdri, &recs, &rates, &adrbook, &outbounds};

const table_entry& entry_of(const table& t) {
    return *find_catalogue_entry(t);
}

void register_columns(table& t) {
    const table_entry& e = entry_of(t);
    if (e.tlvb) set_tlvb(t);
    for (const catalogue_column& c : catalogue_columns(e))
        add_column(t, c.name, c.indexed, c.encrypted);
}

bool has_lookup(const table_entry& e, char mark) {
    return strchr(e.lookups, mark) != nullptr;
}

// Whether cobjs and legs keep row files follows their settings at once.
void follow_persistence_setting(const str& name, const str& value) {
    table& t = str_equals_cstr(name, "write_cobjs_to_fs") ? cobjs : legs;
    set_table_persistent(t, str_equals_cstr(value, "true"));
}

bool is_large_table(const table& t) {
    for (table* d : delayed_tables)
        if (d == &t) return true;
    return false;
}

}  // namespace

void register_tables() {
    set_setting_hook("write_cobjs_to_fs", follow_persistence_setting);
    set_setting_hook("write_legs_to_fs", follow_persistence_setting);
    for (const table_entry& e : table_catalogue) {
        table& t = *e.object;
        if (&t == &dummy_table || &t == &synced_contacts || is_large_table(t)) continue;
        if (&t == &cobjs || &t == &legs) {
            disable_auto_create(t);
            int slot = &t == &cobjs ? slot_write_cobjs_to_fs : slot_write_legs_to_fs;
            if (str_equals_cstr(ctrl_read_registry(slot), "true")) set_table_persistent(t, true);
        }
        register_columns(t);
        load_table(t, str(e.name));
        if (&t == &legs) {
            register_columns(synced_contacts);
            register_columns(adrbook);
        }
    }
}

void register_large_tables() {
    table* const column_order[] = {&cdrt, &cdr, &cdre, &cdri, &recs, &rates, &outbounds};
    for (table* t : column_order)
        register_columns(*t);
    for (table* t : delayed_tables)
        start_delayed_table_read(*t, str(entry_of(*t).name));
    read_tables_delayed();
}

void start_delayed_table_read(table& t, const str& name) {
    delayed_table_queue.push_back(delayed_table_entry{&t});
    delayed_reading_started = true;
    reset_table(t, name);
    set_unread_rows(t, list_row_files_sorted(t));
}

void read_tables_delayed() {
    for (;;) {
        mutex_must_own(ctrl_run_mutex, "Delayed table reading", 1);
        if (delayed_table_queue.empty()) {
            log_format(LOG_GENERAL, 3, "Done reading large tables");
            return;
        }
        if (unread_row_count(*delayed_table_queue.front().object) > 0) break;
        delayed_table_queue.pop_front();
    }
    read_unread_rows(*delayed_table_queue.front().object, delayed_rows_per_step);
    delayed_read_timer.callback(ctrl_scheduler,
                                time_ns_now() + time_ns_from_ms(delayed_step_pause_ms),
                                callback_argument(read_tables_delayed));
}

bool large_tables_loaded() {
    mutex_must_own(ctrl_run_mutex, "Check reading tables", 1);
    return delayed_reading_started && delayed_table_queue.empty();
}

table& find_table(const str& name) {
    for (const table_entry& e : table_catalogue)
        if (has_lookup(e, 'F') && str_equals_cstr(name, e.name)) return *e.object;
    log_format(LOG_GENERAL, 0, "Table %s not found", name);
    return dummy_table;
}

bool is_table_name(const str& name) {
    for (const table_entry& e : table_catalogue)
        if (has_lookup(e, 'I') && str_equals_cstr(name, e.name)) return true;
    return false;
}

void clear_all_tables() {
    // Rows still waiting for the background reading go too (delete_all_rows
    // removes their files), so the reading cannot bring them back.
    for (table* t : cleared_tables)
        delete_all_rows(*t);
    if (tables_cleared_hook) tables_cleared_hook();
}
