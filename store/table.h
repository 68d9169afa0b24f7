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
struct value_index;
struct unread_rows;

// Row ids are positive; 0 names no row. The id space ends at max_row_id so
// that next_id never overflows; ids above it are refused.
const int32_t max_row_id = 0x7FFFFFFE;
const int table_page_size = 1024;

// A row holds only its cells that are not empty, in one buffer that starts
// with this header: then the directory of the cells in ascending column
// order (columns, offsets, lengths: three arrays of `room` entries each),
// then the bytes of the values. A change may leave holes and free bytes at
// the end; growing past the buffer rebuilds it without them.
struct table_row {
    uint16_t count = 0;  // cells in the directory
    uint16_t room = 0;   // directory entries there is space for
    uint32_t end = 0;    // end of the bytes in use, from the start of the row
    uint32_t size = 0;   // bytes of the buffer
    bool dirty = false;  // changes not yet in the row file
};
typedef std::set<int32_t> row_id_set;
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
    // Counts the changes of rows (cells set to another value, rows made or
    // removed): a reader that kept what it found compares it to know
    // whether the table changed since.
    uint64_t changes;
    // Stored rows not read yet (the background reading of a large table);
    // null when there are none. Asking for such a row by id reads it.
    unread_rows* unread;
};

extern const table_row empty_row;

void add_column(table& t, const str& name, bool indexed, bool encrypted);
int column_index(const table& t, const str& name);
int column_index(const table& t, const char* name);
int column_index_bytes(const table& t, const char* name, int length);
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

// ---- shared with the queries and the row files ----

table_page* find_page(const table& t, int32_t id);
// The row of an id, or null; never reads a row file.
table_row* row_in_memory(const table& t, int32_t id);
void drop_all_rows(table& t);  // frees every row and empties the indexes; touches no file

// The bytes of a row's cell (length 0 for an empty cell); valid until the
// row changes (a change may move the row).
struct cell_bytes {
    const char* data;
    int length;
};
cell_bytes row_cell(const table_row& row, int column);
str row_cell_str(const table_row& row, int column);
bool cell_equals(const table_row& row, int column, const str& value);
// Calls visit(column, bytes) for every cell that is not empty, by column index.
template <class F>
void for_each_cell(const table_row& row, F visit);

// A row's cells as (column, bytes) pairs, gathered by the row file readers
// and turned into a row at once. Later pairs of a column replace earlier ones.
struct cell_source {
    int column;
    const char* data;
    int length;
};
// Replaces the cells of the row (made when missing) by the given ones, with
// the indexes following; dirty stays as it was.
void store_row_cells(table& t, int32_t id, std::vector<cell_source>& cells);

// The rows holding a value in an indexed column, ascending.
struct row_id_span {
    const int32_t* ids;
    int count;
    const int32_t* begin() const { return ids; }
    const int32_t* end() const { return ids + count; }
};
bool has_value_index(const table& t, int column);
row_id_span index_rows(const table& t, int column, const str& value);
int index_value_count(const table& t, int column);

// A row file as the folder listing gave it: its id and entry type (a dirent
// DT_ value, DT_UNKNOWN when not known).
struct listed_row_file {
    int32_t id;
    unsigned char type;
};

// Stored rows the background reading has not reached: listed once (ids
// ascending), then taken one by one, by the reading or by a look-up of
// their id.
void set_unread_rows(table& t, std::vector<listed_row_file> sorted);
int unread_row_count(const table& t);
// Takes the next unread row in ascending id order (0 when none).
int32_t take_unread_row(table& t, unsigned char& type);
// The ids still unread, taken all at once.
std::vector<int32_t> take_all_unread_rows(table& t);

// ---- row layout ----

inline const uint16_t* columns_of(const table_row& r) {
    return reinterpret_cast<const uint16_t*>(&r + 1);
}
inline const uint32_t* offsets_of(const table_row& r) {
    return reinterpret_cast<const uint32_t*>(columns_of(r) + r.room);
}
inline const uint32_t* lengths_of(const table_row& r) {
    return offsets_of(r) + r.room;
}

template <class F>
void for_each_cell(const table_row& row, F visit) {
    const uint16_t* cols = columns_of(row);
    const uint32_t* offs = offsets_of(row);
    const uint32_t* lens = lengths_of(row);
    const char* base = reinterpret_cast<const char*>(&row);
    for (int i = 0; i < row.count; i++)
        visit(int(cols[i]), cell_bytes{base + offs[i], int(lens[i])});
}
