// The table store: columns, cells, rows in their compact form, pages with
// their used-slot links, and the per-column value indexes.
#include "store/table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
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

// A value index: the distinct values of one column in an open-addressing
// hash table. Each group holds the rows whose cell equals one value, in
// ascending order; the value itself is not stored but read from the group's
// first row, which always holds it. A value held by one row costs one group
// and no allocation; a group of several rows keeps their ids in one array.
struct value_index {
    struct group {
        uint32_t hash;
        int32_t count;     // 0: a free slot
        int32_t first;     // the lowest row of the group
        int32_t capacity;  // of ids
        int32_t* ids;      // every row, ascending, when count > 1
    };
    std::vector<group> slots;  // a power of two long, or empty
    int groups = 0;
    int column = 0;
};

// Stored rows the background reading has not read yet, by id.
struct unread_rows {
    std::vector<int32_t> ids;  // ascending
    std::vector<unsigned char> types;
    std::vector<bool> taken;
    size_t next = 0;  // no untaken id below this position
    int left = 0;
};

table::table(bool is_persistent)
    : cipher(nullptr),
      next_id(1),
      saved_next_id(0),
      lookup(new column_lookup),
      persistent(is_persistent),
      auto_create(true),
      tlvb(false),
      change_callback(nullptr),
      changes(0),
      unread(nullptr) {}

namespace {

void free_index(value_index* index);

}  // namespace

table::~table() {
    drop_all_rows(*this);
    for (value_index* index : value_indexes)
        free_index(index);
    release_cell_cipher(*this);
    delete lookup;
    delete unread;
}

// ---- rows in their compact form ----

namespace {

const int directory_entry_bytes = 10;  // column, offset and length of a cell

char* bytes_of(table_row* r) {
    return reinterpret_cast<char*>(r);
}
const char* bytes_of(const table_row* r) {
    return reinterpret_cast<const char*>(r);
}
uint16_t* columns_w(table_row* r) {
    return reinterpret_cast<uint16_t*>(r + 1);
}
uint32_t* offsets_w(table_row* r) {
    return reinterpret_cast<uint32_t*>(columns_w(r) + r->room);
}
uint32_t* lengths_w(table_row* r) {
    return offsets_w(r) + r->room;
}

size_t data_start(int room) {
    return sizeof(table_row) + size_t(room) * directory_entry_bytes;
}

// Room for the directory stays even, so the offsets stay aligned.
int even(int n) {
    return (n + 1) & ~1;
}

table_row* allocate_row(size_t size, int room) {
    void* memory = ::operator new(size);
    table_row* r = new (memory) table_row;
    r->room = uint16_t(room);
    r->size = uint32_t(size);
    r->end = uint32_t(data_start(room));
    return r;
}

void free_row(table_row* r) {
    ::operator delete(r);
}

// The position of a column in the directory, or -(insertion point) - 1.
int find_cell(const table_row& r, int column) {
    const uint16_t* cols = columns_of(r);
    // A row that holds every column up to this one has it at its own index.
    if (column < r.count && cols[column] == column) return column;
    int low = 0, high = r.count;  // the first column not below lies in [low, high]
    while (high - low > 8) {
        int mid = (low + high) / 2;
        if (cols[mid] < column)
            low = mid + 1;
        else
            high = mid;
    }
    int end = high < r.count ? high + 1 : r.count;
    for (; low < end; low++) {
        if (cols[low] == column) return low;
        if (cols[low] > column) break;
    }
    return -low - 1;
}

// A row built from cells sorted by column, without duplicates and without
// empty values, with directory room and free bytes to spare.
table_row* build_row(const cell_source* cells, int n, int spare_room, size_t spare_bytes,
                     bool dirty) {
    size_t live = 0;
    for (int i = 0; i < n; i++)
        live += size_t(cells[i].length);
    int room = even(n + spare_room);
    if (room > 0xFFFF) room = 0xFFFF & ~1;
    table_row* r = allocate_row(data_start(room) + live + spare_bytes, room);
    r->dirty = dirty;
    uint16_t* cols = columns_w(r);
    uint32_t* offs = offsets_w(r);
    uint32_t* lens = lengths_w(r);
    char* base = bytes_of(r);
    for (int i = 0; i < n; i++) {
        cols[i] = uint16_t(cells[i].column);
        offs[i] = r->end;
        lens[i] = uint32_t(cells[i].length);
        memcpy(base + r->end, cells[i].data, size_t(cells[i].length));
        r->end += uint32_t(cells[i].length);
    }
    r->count = uint16_t(n);
    return r;
}

// The row's cells with one change applied (length 0 removes the cell), as
// sources pointing into the row.
void gather_cells(const table_row& r, int column, const char* data, int length,
                  std::vector<cell_source>& out) {
    out.clear();
    bool placed = false;
    for_each_cell(r, [&](int c, cell_bytes b) {
        if (!placed && c >= column) {
            placed = true;
            if (length > 0) out.push_back(cell_source{column, data, length});
            if (c == column) return;
        }
        out.push_back(cell_source{c, b.data, b.length});
    });
    if (!placed && length > 0) out.push_back(cell_source{column, data, length});
}

// Sets one cell of a row (length 0 empties it), whose directory position
// find_cell gave, and returns the row, which has moved when the change did
// not fit into its buffer.
table_row* put_cell_at(table_row* r, int pos, int column, const char* data, int length) {
    uint16_t* cols = columns_w(r);
    uint32_t* offs = offsets_w(r);
    uint32_t* lens = lengths_w(r);
    char* base = bytes_of(r);
    if (pos >= 0) {
        if (length == 0) {
            int after = r->count - pos - 1;
            memmove(cols + pos, cols + pos + 1, size_t(after) * sizeof *cols);
            memmove(offs + pos, offs + pos + 1, size_t(after) * sizeof *offs);
            memmove(lens + pos, lens + pos + 1, size_t(after) * sizeof *lens);
            r->count--;
            return r;
        }
        // The last value of the buffer grows and shrinks where it is, so a
        // cell that keeps changing leaves no holes.
        bool last = offs[pos] + lens[pos] == r->end;
        if (uint32_t(length) <= lens[pos] || (last && offs[pos] + uint32_t(length) <= r->size)) {
            memmove(base + offs[pos], data, size_t(length));
            lens[pos] = uint32_t(length);
            if (last) r->end = offs[pos] + uint32_t(length);
            return r;
        }
        if (r->end + uint32_t(length) <= r->size) {
            memcpy(base + r->end, data, size_t(length));
            offs[pos] = r->end;
            lens[pos] = uint32_t(length);
            r->end += uint32_t(length);
            return r;
        }
    } else {
        if (length == 0) return r;
        int at = -pos - 1;
        if (r->count < r->room && r->end + uint32_t(length) <= r->size) {
            int after = r->count - at;
            memmove(cols + at + 1, cols + at, size_t(after) * sizeof *cols);
            memmove(offs + at + 1, offs + at, size_t(after) * sizeof *offs);
            memmove(lens + at + 1, lens + at, size_t(after) * sizeof *lens);
            cols[at] = uint16_t(column);
            offs[at] = r->end;
            lens[at] = uint32_t(length);
            memcpy(base + r->end, data, size_t(length));
            r->end += uint32_t(length);
            r->count++;
            return r;
        }
    }
    // Rebuilt without holes, with some room to grow: rows that change once
    // tend to change again.
    static std::vector<cell_source> cells;
    gather_cells(*r, column, data, length, cells);
    size_t live = 0;
    for (const cell_source& c : cells)
        live += size_t(c.length);
    table_row* rebuilt =
        build_row(cells.data(), int(cells.size()), 2 + int(cells.size()) / 8, 16 + live / 8, r->dirty);
    free_row(r);
    return rebuilt;
}

table_row* put_cell(table_row* r, int column, const char* data, int length) {
    return put_cell_at(r, find_cell(*r, column), column, data, length);
}

bool bytes_equal(cell_bytes b, const char* data, int length) {
    if (b.length != length) return false;
    // Most cells are a few bytes: a plain loop beats the library call.
    if (length <= 16) {
        for (int i = 0; i < length; i++)
            if (b.data[i] != data[i]) return false;
        return true;
    }
    return memcmp(b.data, data, size_t(length)) == 0;
}

}  // namespace

cell_bytes row_cell(const table_row& row, int column) {
    int pos = find_cell(row, column);
    if (pos < 0) return cell_bytes{nullptr, 0};
    return cell_bytes{bytes_of(&row) + offsets_of(row)[pos], int(lengths_of(row)[pos])};
}

str row_cell_str(const table_row& row, int column) {
    cell_bytes b = row_cell(row, column);
    return b.length ? str(b.data, b.length) : str();
}

bool cell_equals(const table_row& row, int column, const str& value) {
    int n = str_length(value);
    return bytes_equal(row_cell(row, column), n ? str_data(value) : nullptr, n);
}

// ---- value indexes ----

namespace {

uint32_t hash_bytes(const char* data, int length) {
    size_t h = std::hash<std::string_view>()(std::string_view(data ? data : "", size_t(length)));
    return uint32_t(h ^ (uint64_t(h) >> 32));
}

void free_index(value_index* index) {
    if (!index) return;
    for (value_index::group& g : index->slots)
        if (g.count > 1) std::free(g.ids);
    delete index;
}

void clear_index(value_index& index) {
    for (value_index::group& g : index.slots)
        if (g.count > 1) std::free(g.ids);
    index.slots.clear();
    index.groups = 0;
}

// The slot of the value's group, or -1.
long find_group(const table& t, const value_index& index, const char* data, int length,
                uint32_t hash) {
    size_t size = index.slots.size();
    if (size == 0) return -1;
    size_t mask = size - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const value_index::group& g = index.slots[i];
        if (g.count == 0) return -1;
        if (g.hash != hash) continue;
        const table_row* r = row_in_memory(t, g.first);
        if (r && bytes_equal(row_cell(*r, index.column), data, length)) return long(i);
    }
}

void grow_index(value_index& index) {
    size_t size = index.slots.empty() ? 16 : index.slots.size() * 2;
    std::vector<value_index::group> old;
    old.swap(index.slots);
    index.slots.assign(size, value_index::group{0, 0, 0, 0, nullptr});
    size_t mask = size - 1;
    for (const value_index::group& g : old) {
        if (g.count == 0) continue;
        size_t i = g.hash & mask;
        while (index.slots[i].count != 0)
            i = (i + 1) & mask;
        index.slots[i] = g;
    }
}

// Removes a group, moving later groups of the same probe run back into the
// gap (linear probing without tombstones).
void erase_group(value_index& index, size_t i) {
    size_t mask = index.slots.size() - 1;
    index.slots[i].count = 0;
    index.groups--;
    size_t j = i;
    for (;;) {
        j = (j + 1) & mask;
        value_index::group& g = index.slots[j];
        if (g.count == 0) return;
        size_t home = g.hash & mask;
        bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (stays) continue;
        index.slots[i] = g;
        g.count = 0;
        i = j;
    }
}

void group_add(value_index::group& g, int32_t id) {
    if (g.count == 1) {
        if (id == g.first) return;
        int32_t* ids = static_cast<int32_t*>(std::malloc(4 * sizeof(int32_t)));
        if (!ids) std::abort();
        ids[0] = id < g.first ? id : g.first;
        ids[1] = id < g.first ? g.first : id;
        g.ids = ids;
        g.capacity = 4;
        g.count = 2;
        g.first = ids[0];
        return;
    }
    int32_t* end = g.ids + g.count;
    int32_t* at = id > end[-1] ? end : std::lower_bound(g.ids, end, id);
    if (at != end && *at == id) return;
    if (g.count == g.capacity) {
        size_t offset = size_t(at - g.ids);
        int32_t capacity = g.capacity * 2;
        int32_t* ids = static_cast<int32_t*>(std::realloc(g.ids, size_t(capacity) * sizeof *ids));
        if (!ids) std::abort();
        g.ids = ids;
        g.capacity = capacity;
        at = g.ids + offset;
        end = g.ids + g.count;
    }
    memmove(at + 1, at, size_t(end - at) * sizeof *at);
    *at = id;
    g.count++;
    g.first = g.ids[0];
}

// False when the id was the group's only row: the caller drops the group.
bool group_remove(value_index::group& g, int32_t id) {
    if (g.count == 1) return g.first != id;
    int32_t* end = g.ids + g.count;
    int32_t* at = std::lower_bound(g.ids, end, id);
    if (at == end || *at != id) return true;
    memmove(at, at + 1, size_t(end - at - 1) * sizeof *at);
    g.count--;
    g.first = g.ids[0];
    if (g.count == 1) {
        std::free(g.ids);
        g.ids = nullptr;
        g.capacity = 0;
    }
    return true;
}

// The row must already hold the value in the index's column.
void index_insert(const table& t, value_index& index, int32_t id, cell_bytes value) {
    uint32_t hash = hash_bytes(value.data, value.length);
    long at = find_group(t, index, value.data, value.length, hash);
    if (at >= 0) {
        group_add(index.slots[size_t(at)], id);
        return;
    }
    if (size_t(index.groups + 1) * 4 > index.slots.size() * 3) grow_index(index);
    size_t mask = index.slots.size() - 1;
    size_t i = hash & mask;
    while (index.slots[i].count != 0)
        i = (i + 1) & mask;
    index.slots[i] = value_index::group{hash, 1, id, 0, nullptr};
    index.groups++;
}

// The row must still hold the value under which it is indexed.
void index_erase(const table& t, value_index& index, int32_t id, cell_bytes value) {
    uint32_t hash = hash_bytes(value.data, value.length);
    long at = find_group(t, index, value.data, value.length, hash);
    if (at < 0) return;
    if (!group_remove(index.slots[size_t(at)], id)) erase_group(index, size_t(at));
}

void add_to_all_indexes(const table& t, const table_row& row, int32_t id) {
    for (value_index* index : t.value_indexes)
        if (index) index_insert(t, *index, id, row_cell(row, index->column));
}

void remove_from_all_indexes(const table& t, const table_row& row, int32_t id) {
    for (value_index* index : t.value_indexes)
        if (index) index_erase(t, *index, id, row_cell(row, index->column));
}

}  // namespace

bool has_value_index(const table& t, int column) {
    return column >= 0 && size_t(column) < t.value_indexes.size() &&
           t.value_indexes[size_t(column)] != nullptr;
}

row_id_span index_rows(const table& t, int column, const str& value) {
    const value_index& index = *t.value_indexes[size_t(column)];
    int n = str_length(value);
    const char* data = n ? str_data(value) : nullptr;
    long at = find_group(t, index, data, n, hash_bytes(data, n));
    if (at < 0) return row_id_span{nullptr, 0};
    const value_index::group& g = index.slots[size_t(at)];
    return g.count == 1 ? row_id_span{&g.first, 1} : row_id_span{g.ids, g.count};
}

int index_value_count(const table& t, int column) {
    return has_value_index(t, column) ? t.value_indexes[size_t(column)]->groups : 0;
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
    value_index*& index = t.value_indexes[size_t(column)];
    if (!index) index = new value_index;
    clear_index(*index);
    index->column = column;
    for (auto& [number, page] : t.pages)
        for (int s = page->first_used; s <= page->last_used; s = page->next_used[s])
            index_insert(t, *index, page->base_id + s, row_cell(*page->slots[s], column));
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
            free_index(t.value_indexes[size_t(index)]);
            t.value_indexes[size_t(index)] = nullptr;
            return;
        }
    } else {
        // Directory entries hold a column in 16 bits.
        if (t.value_indexes.size() > 0xFFFF) return;
        index = int(t.value_indexes.size());
        size_t at = column_lower_bound(t, str_data(name), str_length(name));
        t.columns.insert(t.columns.begin() + long(at), column_entry{name, index});
        t.lookup->indexes.emplace(std::string(str_data(name), size_t(str_length(name))), index);
        t.encrypted_columns.resize(size_t(index) + 1, false);
        t.encrypted_columns[size_t(index)] = encrypted;
        t.value_indexes.push_back(nullptr);
        // Rows hold no empty cells, so a new column changes no row.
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

int column_index_bytes(const table& t, const char* name, int length) {
    if (length <= 0) return -1;
    return find_column(t, name, length);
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

table_row* row_in_memory(const table& t, int32_t id) {
    table_page* page = find_page(t, id);
    return page ? page->slots[id % table_page_size] : nullptr;
}

namespace {

// A row not in memory is read first when it is one of the stored rows the
// background reading has not reached: whoever asks for a row by its id gets
// it, whether the reading got there or not.
table_row* read_unread_row(const table& ct, int32_t id) {
    table& t = const_cast<table&>(ct);
    unread_rows& u = *t.unread;
    auto it = std::lower_bound(u.ids.begin(), u.ids.end(), id);
    if (it == u.ids.end() || *it != id) return nullptr;
    size_t at = size_t(it - u.ids.begin());
    if (u.taken[at]) return nullptr;
    u.taken[at] = true;
    if (--u.left == 0) {
        delete t.unread;
        t.unread = nullptr;
    }
    read_row(t, id);
    return row_in_memory(t, id);
}

inline table_row* find_row_record(const table& t, int32_t id) {
    table_row* row = row_in_memory(t, id);
    if (row || !t.unread || id <= 0) return row;
    return read_unread_row(t, id);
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

// The slot holding a row's pointer, which a change may replace.
table_row** row_slot(table& t, int32_t id) {
    table_page* page = find_page(t, id);
    return &page->slots[id % table_page_size];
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
    int length = str_length(value);
    const char* data = length ? str_data(value) : nullptr;
    table_page* page = find_page(t, id);
    table_row** slot = page ? &page->slots[id % table_page_size] : nullptr;
    table_row* row = slot ? *slot : nullptr;
    if (!row && t.unread && read_unread_row(t, id)) {
        page = find_page(t, id);
        slot = &page->slots[id % table_page_size];
        row = *slot;
    }
    value_index* index = t.value_indexes[size_t(column)];
    if (row) {
        // The same value again changes nothing: the row stays as clean as it
        // was and the id is already under that value in the column's index.
        int pos = find_cell(*row, column);
        cell_bytes old{nullptr, 0};
        if (pos >= 0)
            old = cell_bytes{bytes_of(row) + offsets_of(*row)[pos], int(lengths_of(*row)[pos])};
        if (!bytes_equal(old, data, length)) {
            t.changes++;
            row->dirty = true;
            if (index) index_erase(t, *index, id, old);
            *slot = put_cell_at(row, pos, column, data, length);
            if (index) index_insert(t, *index, id, cell_bytes{data, length});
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
        row = *row_slot(t, id) = put_cell(row, column, data, length);
        if (length) row->dirty = true;
        add_to_all_indexes(t, *row, id);
    }
    if (write) write_row(t, id, notify);
}

}  // namespace

namespace {

// Puts a made row into the empty slot of its id.
void place_row(table& t, int32_t id, table_row* row) {
    t.changes++;
    int32_t number = id / table_page_size;
    auto it = t.pages.find(number);
    if (it == t.pages.end()) it = t.pages.emplace(number, new_page(number)).first;
    table_page& page = *it->second;
    int s = id % table_page_size;
    page.slots[s] = row;
    insert_slot(page, s);
}

}  // namespace

table_row* make_row_record(table& t, int32_t id) {
    if (id <= 0 || id > max_row_id) return nullptr;
    table_row* row = row_in_memory(t, id);
    if (row) return row;
    row = allocate_row(sizeof(table_row), 0);
    place_row(t, id, row);
    return row;
}

void store_row_cells(table& t, int32_t id, std::vector<cell_source>& cells) {
    if (id <= 0 || id > max_row_id) return;
    bool in_memory = row_in_memory(t, id) != nullptr;
    table_row* row = in_memory ? row_in_memory(t, id) : const_cast<table_row*>(&empty_row);
    // A row already in memory (made while its table waited for the
    // background reading) keeps the cells the file does not name.
    if (in_memory) {
        t.changes++;
        remove_from_all_indexes(t, *row, id);
    }
    // Files list their cells by name, which is nearly column order: an
    // insertion sort (stable, no allocation) puts them in order.
    for (size_t k = 1; k < cells.size(); k++) {
        cell_source moving = cells[k];
        size_t j = k;
        for (; j > 0 && cells[j - 1].column > moving.column; j--)
            cells[j] = cells[j - 1];
        cells[j] = moving;
    }
    // The last of several cells of one column wins; an empty one clears it.
    static std::vector<cell_source> merged;
    merged.clear();
    const int none = 0x10000;
    const uint16_t* old_cols = columns_of(*row);
    size_t i = 0;
    int next_old = 0;
    for (;;) {
        int file_column = i < cells.size() ? cells[i].column : none;
        int kept_column = next_old < row->count ? int(old_cols[next_old]) : none;
        if (file_column == none && kept_column == none) break;
        if (kept_column < file_column) {
            cell_bytes b = row_cell(*row, kept_column);
            merged.push_back(cell_source{kept_column, b.data, b.length});
            next_old++;
            continue;
        }
        size_t last = i;
        while (last + 1 < cells.size() && cells[last + 1].column == file_column)
            last++;
        if (cells[last].length > 0) merged.push_back(cells[last]);
        i = last + 1;
        if (kept_column == file_column) next_old++;
    }
    table_row* built = build_row(merged.data(), int(merged.size()), 0, 0, row->dirty);
    if (in_memory) {
        free_row(row);
        *row_slot(t, id) = built;
    } else {
        place_row(t, id, built);
    }
    add_to_all_indexes(t, *built, id);
}

// ---- cells ----

str get(const table& t, int32_t id, const str& column) {
    mutex_must_own(ctrl_run_mutex, "get", 1);
    const table_row* row = find_row_record(t, id);
    if (!row) return str();
    int c = find_column(t, column);
    return c < 0 ? str() : row_cell_str(*row, c);
}

str get(const table& t, int32_t id, const char* column) {
    mutex_must_own(ctrl_run_mutex, "get", 1);
    const table_row* row = find_row_record(t, id);
    if (!row) return str();
    int c = column_index(t, column);
    return c < 0 ? str() : row_cell_str(*row, c);
}

void get_row(const table& t, int32_t id, cell_map& out) {
    out.clear();
    const table_row* row = find_row_record(t, id);
    if (!row) return;
    for (const column_entry& c : t.columns)
        out[c.name] = row_cell_str(*row, c.index);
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
    // Writes only when the id used up the reserved block.
    write_index_file(t);
    add_to_all_indexes(t, *row, id);
    if (persist) write_row(t, id, true);
    return id;
}

void clear_row(table& t, int32_t id) {
    for (const column_entry& c : t.columns)
        set_cell_at(t, id, c.index, str(), false, false);
    write_row(t, id, true);
}

void delete_row(table& t, int32_t id) {
    table_row* row = find_row_record(t, id);
    if (!row) return;
    t.changes++;
    remove_from_all_indexes(t, *row, id);
    table_page* page = find_page(t, id);
    int s = id % table_page_size;
    free_row(row);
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
    // Stored rows the background reading has not reached go as well: their
    // files are removed, or the reading would bring them back.
    t.changes++;
    for (int32_t id : take_all_unread_rows(t))
        write_row(t, id, true);
    for (auto& [number, page] : t.pages) {
        for (int s = page->first_used; s <= page->last_used;) {
            int next = page->next_used[s];
            free_row(page->slots[s]);
            page->slots[s] = nullptr;
            write_row(t, page->base_id + s, true);
            s = next;
        }
        delete page;
    }
    t.pages.clear();
    for (value_index* index : t.value_indexes)
        if (index) clear_index(*index);
    t.next_id = 1;
    rewind_index_file(t);
}

void drop_all_rows(table& t) {
    t.changes++;
    for (auto& [number, page] : t.pages) {
        if (page->used_count > 0)
            for (int s = page->first_used; s <= page->last_used; s = page->next_used[s])
                free_row(page->slots[s]);
        delete page;
    }
    t.pages.clear();
    for (value_index* index : t.value_indexes)
        if (index) clear_index(*index);
    delete t.unread;
    t.unread = nullptr;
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

// ---- rows not read yet ----

void set_unread_rows(table& t, std::vector<listed_row_file> sorted) {
    delete t.unread;
    t.unread = nullptr;
    if (sorted.empty()) return;
    unread_rows* u = new unread_rows;
    u->ids.reserve(sorted.size());
    u->types.reserve(sorted.size());
    for (const listed_row_file& f : sorted) {
        u->ids.push_back(f.id);
        u->types.push_back(f.type);
    }
    u->taken.assign(u->ids.size(), false);
    u->left = int(u->ids.size());
    t.unread = u;
}

int unread_row_count(const table& t) {
    return t.unread ? t.unread->left : 0;
}

int32_t take_unread_row(table& t, unsigned char& type) {
    if (!t.unread) return 0;
    unread_rows& u = *t.unread;
    while (u.next < u.ids.size() && u.taken[u.next])
        u.next++;
    if (u.next >= u.ids.size()) return 0;
    int32_t id = u.ids[u.next];
    type = u.types[u.next];
    u.taken[u.next] = true;
    if (--u.left == 0) {
        delete t.unread;
        t.unread = nullptr;
    }
    return id;
}

std::vector<int32_t> take_all_unread_rows(table& t) {
    std::vector<int32_t> ids;
    if (!t.unread) return ids;
    for (size_t i = 0; i < t.unread->ids.size(); i++)
        if (!t.unread->taken[i]) ids.push_back(t.unread->ids[i]);
    delete t.unread;
    t.unread = nullptr;
    return ids;
}
