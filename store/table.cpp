// The table store: columns, cells, rows and pages with their used-slot links,
// and the per-column value indexes.
#include "store/table.h"

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/log.h"
#include "base/mutex.h"
#include "net/run_locks.h"
#include "store/row_files.h"

const table_row empty_row;

// The column names hashed to their indexes: get and set_cell name their
// column on every call, and a hash of the name is cheaper than a binary
// search of the sorted names. The keys are private copies of the names.
struct column_lookup {
    struct name_hash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>()(name);
        }
    };
    std::unordered_map<std::string, int, name_hash, std::equal_to<>> indexes;
};

table::table(bool is_persistent)
    : cipher(nullptr),
      next_id(1),
      saved_next_id(0),
      lookup(new column_lookup),
      persistent(is_persistent),
      auto_create(true),
      tlvb(false),
      change_callback(nullptr) {}

table::~table() {
    drop_all_rows(*this);
    for (value_index* index : value_indexes)
        delete index;
    release_cell_cipher(*this);
    delete lookup;
}

// ---- columns ----

namespace {

// Byte order of column names, the order str_less gives.
int compare_bytes(const char* a, int alen, const char* b, int blen) {
    int n = alen < blen ? alen : blen;
    int r = n > 0 ? memcmp(a, b, size_t(n)) : 0;
    if (r != 0) return r;
    return alen - blen;
}

// Position of the first column whose name is not below the given one.
size_t column_lower_bound(const table& t, const char* data, int length) {
    size_t low = 0, high = t.columns.size();
    while (low < high) {
        size_t mid = (low + high) / 2;
        const str& name = t.columns[mid].name;
        if (compare_bytes(str_data(name), str_length(name), data, length) < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

int find_column(const table& t, const char* data, int length) {
    auto it = t.lookup->indexes.find(std::string_view(data, size_t(length)));
    return it == t.lookup->indexes.end() ? -1 : it->second;
}

int find_column(const table& t, const str& name) {
    if (str_is_empty(name)) return -1;
    return find_column(t, str_data(name), str_length(name));
}

void build_value_index(table& t, int column) {
    if (!t.value_indexes[size_t(column)]) t.value_indexes[size_t(column)] = new value_index;
    value_index& index = *t.value_indexes[size_t(column)];
    index.clear();
    for (auto& [number, page] : t.pages) {
        for (int s = page->first_used; s <= page->last_used; s = page->next_used[s]) {
            index[page->slots[s]->values[size_t(column)]].insert(page->base_id + s);
        }
    }
}

}  // namespace

void add_column(table& t, const str& name, bool indexed, bool encrypted) {
    if (str_is_empty(name)) return;
    int index = find_column(t, name);
    if (index >= 0) {
        if (t.encrypted_columns.size() <= size_t(index))
            t.encrypted_columns.resize(size_t(index) + 1, false);
        t.encrypted_columns[size_t(index)] = encrypted;
        bool has_index = t.value_indexes[size_t(index)] != nullptr;
        if (indexed == has_index) return;
        if (!indexed) {
            delete t.value_indexes[size_t(index)];
            t.value_indexes[size_t(index)] = nullptr;
            return;
        }
    } else {
        index = int(t.value_indexes.size());
        size_t at = column_lower_bound(t, str_data(name), str_length(name));
        t.columns.insert(t.columns.begin() + long(at), column_entry{name, index});
        t.lookup->indexes.emplace(std::string(str_data(name), size_t(str_length(name))), index);
        t.encrypted_columns.resize(size_t(index) + 1, false);
        t.encrypted_columns[size_t(index)] = encrypted;
        t.value_indexes.push_back(nullptr);
        for (auto& [number, page] : t.pages) {
            for (int s = page->first_used; s <= page->last_used; s = page->next_used[s])
                page->slots[s]->values.push_back(str());
        }
        if (!indexed) return;
    }
    build_value_index(t, index);
}

int column_index(const table& t, const str& name) {
    return find_column(t, name);
}

int column_index(const table& t, const char* name) {
    if (!name || !*name) return -1;
    return find_column(t, name, int(strlen(name)));
}

bool is_encrypted(const table& t, const str& name) {
    mutex_must_own(ctrl_run_mutex, "is_encrypted", 1);
    int column = find_column(t, name);
    if (column < 0 || size_t(column) >= t.encrypted_columns.size()) return false;
    return t.encrypted_columns[size_t(column)];
}

std::vector<str> column_names(const table& t) {
    std::vector<str> names;
    names.reserve(t.columns.size());
    for (const column_entry& c : t.columns)
        names.push_back(c.name);
    return names;
}

int column_count(const table& t) {
    return int(t.value_indexes.size());
}

// ---- pages and slots ----

table_page* find_page(const table& t, int32_t id) {
    if (id <= 0) return nullptr;
    auto it = t.pages.find(id / table_page_size);
    return it == t.pages.end() ? nullptr : it->second;
}

namespace {

table_row* find_row_record(const table& t, int32_t id) {
    table_page* page = find_page(t, id);
    return page ? page->slots[id % table_page_size] : nullptr;
}

table_page* new_page(int32_t number) {
    table_page* page = new table_page;
    memset(page->slots, 0, sizeof page->slots);
    page->used_count = 0;
    page->base_id = number * table_page_size;
    page->first_used = table_page_size;
    page->last_used = 0;
    return page;
}

void insert_slot(table_page& p, int s) {
    p.used_count++;
    if (p.used_count == 1) {
        p.first_used = p.last_used = int16_t(s);
        p.next_used[s] = int16_t(s + 1);
        p.prev_used[s] = int16_t(s - 1);
    } else if (s > p.last_used) {
        int last = p.last_used;
        for (int i = last; i < s; i++)
            p.next_used[i] = int16_t(s);
        for (int i = last + 1; i <= s; i++)
            p.prev_used[i] = int16_t(last);
        p.last_used = int16_t(s);
        p.next_used[s] = int16_t(s + 1);
    } else if (s < p.first_used) {
        int first = p.first_used;
        for (int i = s; i < first; i++)
            p.next_used[i] = int16_t(first);
        for (int i = s + 1; i <= first; i++)
            p.prev_used[i] = int16_t(s);
        p.first_used = int16_t(s);
        p.prev_used[s] = int16_t(s - 1);
    } else {
        int prev = p.prev_used[s], next = p.next_used[s];
        for (int i = prev; i < s; i++)
            p.next_used[i] = int16_t(s);
        for (int i = s + 1; i <= next; i++)
            p.prev_used[i] = int16_t(s);
    }
}

void remove_slot(table_page& p, int s) {
    p.used_count--;
    if (p.used_count == 0) {
        p.first_used = table_page_size;
        p.last_used = 0;
    } else if (s == p.first_used) {
        p.first_used = p.next_used[s];
    } else if (s == p.last_used) {
        p.last_used = p.prev_used[s];
    } else {
        int prev = p.prev_used[s], next = p.next_used[s];
        for (int i = s + 1; i <= next; i++)
            p.prev_used[i] = int16_t(prev);
        for (int i = prev; i < s; i++)
            p.next_used[i] = int16_t(next);
    }
}

void add_to_all_indexes(table& t, const table_row& row, int32_t id) {
    for (size_t c = 0; c < t.value_indexes.size(); c++)
        if (t.value_indexes[c]) (*t.value_indexes[c])[row.values[c]].insert(id);
}

void log_missing_row(const table& t, int32_t id) {
    if (log_enabled(LOG_GENERAL, 2))
        log_add_message(LOG_GENERAL, 2, 0,
                        str_format("Writing to row %d which does not exist in table %s, "
                                   "ignoring request",
                                   id, t.name),
                        str_empty);
}

void log_id_out_of_range(const table& t, int32_t id) {
    log_format(LOG_GENERAL, 2, "Table %s: row id %d is out of range, ignoring request", t.name, id);
}

void set_cell_at(table& t, int32_t id, int column, const str& value, bool write, bool notify) {
    if (id <= 0 || column < 0) return;
    table_row* row = find_row_record(t, id);
    if (!row && t.auto_create && t.persistent && id <= max_row_id) {
        // A stored row not read yet (its table waits for the background
        // reading) is read before it changes: written now with this one
        // cell, its file would lose the others.
        read_row(t, id);
        row = find_row_record(t, id);
    }
    if (row) {
        // The same value again changes nothing: the row stays as clean as it
        // was and the id is already under that value in the column's index.
        str& cell = row->values[size_t(column)];
        if (!str_equals(cell, value)) {
            row->dirty = true;
            value_index* index = t.value_indexes[size_t(column)];
            if (index) {
                auto it = index->find(cell);
                if (it != index->end()) {
                    it->second.erase(id);
                    if (it->second.empty()) index->erase(it);
                }
                (*index)[value].insert(id);
            }
            cell = value;
        }
    } else {
        if (!t.auto_create) {
            log_missing_row(t, id);
            return;
        }
        if (id > max_row_id) {
            log_id_out_of_range(t, id);
            return;
        }
        if (id >= t.next_id) {
            t.next_id = id + 1;
            write_index_file(t);
        }
        row = make_row_record(t, id);
        if (!str_is_empty(value)) row->dirty = true;
        row->values[size_t(column)] = value;
        add_to_all_indexes(t, *row, id);
    }
    if (write) write_row(t, id, notify);
}

}  // namespace

table_row* make_row_record(table& t, int32_t id) {
    if (id <= 0 || id > max_row_id) return nullptr;
    int32_t number = id / table_page_size;
    int s = id % table_page_size;
    auto it = t.pages.find(number);
    if (it == t.pages.end()) it = t.pages.emplace(number, new_page(number)).first;
    table_page& page = *it->second;
    if (!page.slots[s]) {
        table_row* row = new table_row;
        row->values.resize(t.value_indexes.size());
        page.slots[s] = row;
        insert_slot(page, s);
    }
    return page.slots[s];
}

void index_add(table& t, int column, const str& value, int32_t id) {
    value_index* index = t.value_indexes[size_t(column)];
    if (index) (*index)[value].insert(id);
}

void index_remove(table& t, int column, const str& value, int32_t id) {
    value_index* index = t.value_indexes[size_t(column)];
    if (!index) return;
    auto it = index->find(value);
    if (it == index->end()) return;
    it->second.erase(id);
    if (it->second.empty()) index->erase(it);
}

// ---- cells ----

str get(const table& t, int32_t id, const str& column) {
    mutex_must_own(ctrl_run_mutex, "get", 1);
    const table_row* row = find_row_record(t, id);
    if (!row) return str();
    int c = find_column(t, column);
    return c < 0 ? str() : row->values[size_t(c)];
}

str get(const table& t, int32_t id, const char* column) {
    mutex_must_own(ctrl_run_mutex, "get", 1);
    const table_row* row = find_row_record(t, id);
    if (!row) return str();
    int c = column_index(t, column);
    return c < 0 ? str() : row->values[size_t(c)];
}

void get_row(const table& t, int32_t id, cell_map& out) {
    out.clear();
    const table_row* row = find_row_record(t, id);
    if (!row) return;
    for (const column_entry& c : t.columns)
        out[c.name] = row->values[size_t(c.index)];
}

void set_cell(table& t, int32_t id, const str& column, const str& value, bool write, bool notify) {
    set_cell_at(t, id, find_column(t, column), value, write, notify);
}

void set_cell(table& t, int32_t id, const char* column, const str& value, bool write, bool notify) {
    set_cell_at(t, id, column_index(t, column), value, write, notify);
}

void set_row(table& t, int32_t id, const cell_map& cells) {
    for (auto& [name, value] : cells) {
        int c = find_column(t, name);
        if (c >= 0) set_cell_at(t, id, c, value, false, false);
    }
}

// ---- rows ----

namespace {

// The lowest id that holds no row; 0 when every id is taken.
int32_t lowest_free_id(const table& t) {
    int32_t expected = 0;  // page number
    for (auto& [number, page] : t.pages) {
        if (number != expected) break;
        int64_t end = int64_t(page->base_id) + table_page_size;
        if (end > int64_t(max_row_id) + 1) end = int64_t(max_row_id) + 1;
        int from = number == 0 ? 1 : 0;
        if (page->used_count < end - page->base_id - from) {
            for (int s = from; page->base_id + s < end; s++)
                if (!page->slots[s]) return page->base_id + s;
        }
        expected++;
    }
    int64_t id = expected == 0 ? 1 : int64_t(expected) * table_page_size;
    return id <= max_row_id ? int32_t(id) : 0;
}

}  // namespace

int32_t new_row(table& t, bool persist) {
    int32_t id;
    do {
        if (t.next_id < 1 || t.next_id > max_row_id) {
            // A row at the end of the id space (an id from outside) would
            // end new rows for good: go on with the lowest free id.
            int32_t free_id = lowest_free_id(t);
            if (!free_id) {
                log_format(LOG_GENERAL, 1, "Table %s: no free row id left", t.name);
                return 0;
            }
            log_format(LOG_GENERAL, 2, "Table %s: row ids run out at the end, going on from %d",
                       t.name, free_id);
            t.next_id = free_id;
        }
        id = t.next_id++;
    } while (row_exists(t, id));
    table_row* row = make_row_record(t, id);
    if (persist) row->dirty = true;
    write_index_file(t);
    for (value_index* index : t.value_indexes)
        if (index) (*index)[str()].insert(id);
    if (persist) write_row(t, id, true);
    return id;
}

void clear_row(table& t, int32_t id) {
    for (const column_entry& c : t.columns)
        set_cell_at(t, id, c.index, str(), false, false);
    write_row(t, id, true);
}

void delete_row(table& t, int32_t id) {
    table_page* page = find_page(t, id);
    int s = id % table_page_size;
    table_row* row = page ? page->slots[s] : nullptr;
    if (!row) {
        // A row the background reading has not reached yet lives only in its
        // file: remove that, or the reading brings the row back.
        if (id > 0 && id <= max_row_id) write_row(t, id, false);
        return;
    }
    for (size_t c = 0; c < t.value_indexes.size(); c++)
        if (t.value_indexes[c]) index_remove(t, int(c), row->values[c], id);
    delete row;
    page->slots[s] = nullptr;
    remove_slot(*page, s);
    if (page->used_count == 0) {
        t.pages.erase(id / table_page_size);
        delete page;
    }
    write_row(t, id, true);
    write_index_file(t);
}

void delete_all_rows(table& t) {
    for (auto& [number, page] : t.pages) {
        for (int s = page->first_used; s <= page->last_used;) {
            int next = page->next_used[s];
            delete page->slots[s];
            page->slots[s] = nullptr;
            write_row(t, page->base_id + s, true);
            s = next;
        }
        delete page;
    }
    t.pages.clear();
    for (value_index* index : t.value_indexes)
        if (index) index->clear();
    t.next_id = 1;
    write_index_file(t);
}

void drop_all_rows(table& t) {
    for (auto& [number, page] : t.pages) {
        if (page->used_count > 0)
            for (int s = page->first_used; s <= page->last_used; s = page->next_used[s])
                delete page->slots[s];
        delete page;
    }
    t.pages.clear();
    for (value_index* index : t.value_indexes)
        if (index) index->clear();
}

bool row_exists(const table& t, int32_t id) {
    return find_row_record(t, id) != nullptr;
}

const table_row& get_row_record(const table& t, int32_t id) {
    const table_row* row = find_row_record(t, id);
    return row ? *row : empty_row;
}

int count_rows(const table& t) {
    int n = 0;
    for (auto& [number, page] : t.pages)
        n += page->used_count;
    return n;
}

int table_size(const table& t) {
    return count_rows(t);
}

void set_change_callback(table& t, table_change_callback callback) {
    t.change_callback = callback;
}

void disable_auto_create(table& t) {
    t.auto_create = false;
}

void set_tlvb(table& t) {
    t.tlvb = true;
}

void set_table_persistent(table& t, bool persistent) {
    t.persistent = persistent;
}
