// Registration of every table at start-up, the background reading of the
// large tables, and the look-up of tables by name.
#pragma once

#include <cstdint>
#include <deque>

#include "base/str.h"

struct table;

struct delayed_table_entry {
    table* object;
    std::deque<int32_t> ids;  // row ids still to read, in listing order
};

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
// button watches); set at start-up.
extern void (*tables_cleared_hook)();
