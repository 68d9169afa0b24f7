// The table store: tables of rows whose cells are strings, kept in pages of
// 1024 rows, with per-column value indexes. Persistent tables write one file
// per row (row_files.h). Callers hold ctrl_run_mutex; tables have no lock.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "base/str.h"

struct aes_context;
struct column_lookup;

// Row ids are positive; 0 names no row. The id space ends at max_row_id so
// that next_id never overflows; ids above it are refused.
const int32_t max_row_id = 0x7FFFFFFE;
const int table_page_size = 1024;

struct table_row {
    bool dirty = false;
    std::vector<str> values;  // one cell per column, in column-index order
};

typedef std::set<int32_t> row_id_set;
typedef std::map<str, row_id_set, str_less_fn> value_index;
typedef std::map<str, str, str_less_fn> cell_map;

// For every slot s from first_used to last_used, next_used[s] is the next
// used slot above s (above last_used when none) and prev_used[s] the next
// used slot below s (below first_used when none).
struct table_page {
    table_row* slots[table_page_size];
    int16_t used_count;
    int32_t base_id;
    int16_t first_used;  // table_page_size when empty
    int16_t last_used;   // 0 when empty
    int16_t next_used[table_page_size];
    int16_t prev_used[table_page_size];
};

typedef void (*table_change_callback)(const str& table_name, int32_t row_id);

struct column_entry {
    str name;
    int index;
};

struct table {
    explicit table(bool persistent);
    ~table();
    table(const table&) = delete;
    table& operator=(const table&) = delete;

    aes_context* cipher;  // made on the first enciphered cell
    str name;             // also the directory of the row files; empty: no files
    int32_t next_id;
    int32_t saved_next_id;
    std::vector<column_entry> columns;  // sorted by name (str_less order)
    column_lookup* lookup;              // column name to index, by hash
    std::vector<bool> encrypted_columns;
    std::map<int32_t, table_page*> pages;
    bool persistent;
    bool auto_create;
    bool tlvb;
    table_change_callback change_callback;
    std::vector<value_index*> value_indexes;  // by column index; null: not indexed
};

extern const table_row empty_row;

void add_column(table& t, const str& name, bool indexed, bool encrypted);
int column_index(const table& t, const str& name);
int column_index(const table& t, const char* name);
bool is_encrypted(const table& t, const str& name);
std::vector<str> column_names(const table& t);
int column_count(const table& t);

str get(const table& t, int32_t id, const str& column);
str get(const table& t, int32_t id, const char* column);
void get_row(const table& t, int32_t id, cell_map& out);
void set_cell(table& t, int32_t id, const str& column, const str& value, bool write, bool notify);
void set_cell(table& t, int32_t id, const char* column, const str& value, bool write, bool notify);
void set_row(table& t, int32_t id, const cell_map& cells);
int32_t new_row(table& t, bool persist);
void clear_row(table& t, int32_t id);
void delete_row(table& t, int32_t id);
void delete_all_rows(table& t);
bool row_exists(const table& t, int32_t id);
const table_row& get_row_record(const table& t, int32_t id);
table_row* make_row_record(table& t, int32_t id);  // null for an id outside 1..max_row_id
int count_rows(const table& t);
int table_size(const table& t);
void set_change_callback(table& t, table_change_callback callback);

// Flag setters used by the registration and the registry.
void disable_auto_create(table& t);
void set_tlvb(table& t);
void set_table_persistent(table& t, bool persistent);

// Pages and indexes, shared with the queries and the row files.
table_page* find_page(const table& t, int32_t id);
void index_add(table& t, int column, const str& value, int32_t id);
void index_remove(table& t, int column, const str& value, int32_t id);
void drop_all_rows(table& t);  // frees every row and empties the indexes; touches no file
