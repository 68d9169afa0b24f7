// Registration of every table at start-up, the background reading of the
// large tables, and the look-up of tables by name.
#pragma once

#include <cstdint>
#include <deque>

#include "base/str.h"

struct table;

// A table being read in the background; the ids of its rows still to read
// are kept by the table (set_unread_rows), so that a row asked for by id
// before the reading reaches it is read at once.
struct delayed_table_entry {
    table* object;
};

// Rows read per step of the background reading, and the pause after a step
// in which the control half serves its other work.
const int delayed_rows_per_step = 512;
const int delayed_step_pause_ms = 2;

extern std::deque<delayed_table_entry> delayed_table_queue;
extern bool delayed_reading_started;

void register_tables();
void register_large_tables();
void start_delayed_table_read(table& t, const str& name);
void read_tables_delayed();
bool large_tables_loaded();
table& find_table(const str& name);
bool is_table_name(const str& name);
// Empties the tables a configuration restore replaces, then calls
// tables_cleared_hook.
void clear_all_tables();
// What the emptied tables mean above the store (call control forgets its
// button watches); set by the control half's wiring.
extern void (*tables_cleared_hook)();
