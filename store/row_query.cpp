// Row queries: conditional searches through a value index or a scan in id
// order, selection, counting, deletion, and the walks over the rows.
#include "store/row_query.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/format.h"
#include "base/mutex.h"
#include "net/run_locks.h"

namespace {

struct condition {
    int column;
    const str* value;
};

// Up to four conditions with their columns resolved; valid is false when a
// column is unknown, and then nothing matches.
struct query {
    condition c[4];
    int n = 0;
    bool valid = true;
    str reference[4];  // the values of the same-value walks

    void add(const table& t, const str& column, const str& value) {
        int index = column_index(t, column);
        if (index < 0) valid = false;
        c[n++] = condition{index, &value};
    }
};

query make_query(const table& t, const str& c1, const str& v1) {
    query q;
    q.add(t, c1, v1);
    return q;
}

query make_query(const table& t, const str& c1, const str& v1, const str& c2, const str& v2) {
    query q = make_query(t, c1, v1);
    q.add(t, c2, v2);
    return q;
}

query make_query(const table& t, const str& c1, const str& v1, const str& c2, const str& v2,
                 const str& c3, const str& v3) {
    query q = make_query(t, c1, v1, c2, v2);
    q.add(t, c3, v3);
    return q;
}

query make_query(const table& t, const str& c1, const str& v1, const str& c2, const str& v2,
                 const str& c3, const str& v3, const str& c4, const str& v4) {
    query q = make_query(t, c1, v1, c2, v2, c3, v3);
    q.add(t, c4, v4);
    return q;
}

const table_row* row_at(const table& t, int32_t id) {
    return row_in_memory(t, id);
}

bool matches_from(const table_row& row, const query& q, int from) {
    for (int i = from; i < q.n; i++)
        if (!cell_equals(row, q.c[i].column, *q.c[i].value)) return false;
    return true;
}

// The rows of the first condition's value when its column is indexed
// (has_index true; no rows when the value is not in it).
row_id_span index_set(const table& t, const query& q, bool& has_index) {
    has_index = has_value_index(t, q.c[0].column);
    if (!has_index) return row_id_span{nullptr, 0};
    return index_rows(t, q.c[0].column, *q.c[0].value);
}

// Calls visit(id) for every match in ascending order until it returns false.
template <class F>
void for_each_match(const table& t, const query& q, F visit) {
    if (!q.valid) return;
    bool has_index;
    row_id_span ids = index_set(t, q, has_index);
    if (has_index) {
        for (int32_t id : ids)
            if (matches_from(*row_at(t, id), q, 1) && !visit(id)) return;
        return;
    }
    for (auto& [number, page] : t.pages)
        for (int s = page->first_used; s <= page->last_used; s = page->next_used[s])
            if (matches_from(*page->slots[s], q, 0) && !visit(page->base_id + s)) return;
}

int32_t first_match(const table& t, const query& q) {
    int32_t found = 0;
    for_each_match(t, q, [&](int32_t id) {
        found = id;
        return false;
    });
    return found;
}

int32_t last_match(const table& t, const query& q) {
    if (!q.valid) return 0;
    bool has_index;
    row_id_span ids = index_set(t, q, has_index);
    if (has_index) {
        for (int i = ids.count - 1; i >= 0; i--)
            if (matches_from(*row_at(t, ids.ids[i]), q, 1)) return ids.ids[i];
        return 0;
    }
    for (auto it = t.pages.rbegin(); it != t.pages.rend(); ++it) {
        const table_page& page = *it->second;
        for (int s = page.last_used; s >= page.first_used; s = page.prev_used[s])
            if (matches_from(*page.slots[s], q, 0)) return page.base_id + s;
    }
    return 0;
}

row_id_set all_matches(const table& t, const query& q) {
    if (q.valid && q.n == 1) {
        bool has_index;
        row_id_span ids = index_set(t, q, has_index);
        if (has_index) {
            row_id_set result;
            for (int32_t id : ids)
                result.insert(result.end(), id);
            return result;
        }
    }
    row_id_set result;
    for_each_match(t, q, [&](int32_t id) {
        result.insert(result.end(), id);
        return true;
    });
    return result;
}

int count_matches(const table& t, const query& q) {
    if (q.valid && q.n == 1) {
        bool has_index;
        row_id_span ids = index_set(t, q, has_index);
        if (has_index) return ids.count;
    }
    int n = 0;
    for_each_match(t, q, [&](int32_t) {
        n++;
        return true;
    });
    return n;
}

// Matches are collected first, then deleted in ascending order, so every
// deleted row has its file removed and its change callback called.
void delete_matches(table& t, const query& q) {
    std::vector<int32_t> ids;
    for_each_match(t, q, [&](int32_t id) {
        ids.push_back(id);
        return true;
    });
    for (int32_t id : ids)
        delete_row(t, id);
}

}  // namespace

int32_t find_row(const table& t, const str& c1, const str& v1) {
    return first_match(t, make_query(t, c1, v1));
}
int32_t find_row(const table& t, const str& c1, const str& v1, const str& c2, const str& v2) {
    return first_match(t, make_query(t, c1, v1, c2, v2));
}
int32_t find_row(const table& t, const str& c1, const str& v1, const str& c2, const str& v2,
                 const str& c3, const str& v3) {
    return first_match(t, make_query(t, c1, v1, c2, v2, c3, v3));
}
int32_t find_row(const table& t, const str& c1, const str& v1, const str& c2, const str& v2,
                 const str& c3, const str& v3, const str& c4, const str& v4) {
    return first_match(t, make_query(t, c1, v1, c2, v2, c3, v3, c4, v4));
}

int32_t first_where(const table& t, const str& c1, const str& v1) {
    return first_match(t, make_query(t, c1, v1));
}
int32_t first_where(const table& t, const str& c1, const str& v1, const str& c2, const str& v2) {
    return first_match(t, make_query(t, c1, v1, c2, v2));
}
int32_t first_where(const table& t, const str& c1, const str& v1, const str& c2, const str& v2,
                    const str& c3, const str& v3) {
    return first_match(t, make_query(t, c1, v1, c2, v2, c3, v3));
}

int32_t last_where(const table& t, const str& c1, const str& v1) {
    return last_match(t, make_query(t, c1, v1));
}
int32_t last_where(const table& t, const str& c1, const str& v1, const str& c2, const str& v2) {
    return last_match(t, make_query(t, c1, v1, c2, v2));
}
int32_t last_where(const table& t, const str& c1, const str& v1, const str& c2, const str& v2,
                   const str& c3, const str& v3) {
    return last_match(t, make_query(t, c1, v1, c2, v2, c3, v3));
}

row_id_set select_rows(const table& t, const str& c1, const str& v1) {
    return all_matches(t, make_query(t, c1, v1));
}
row_id_set select_rows(const table& t, const str& c1, const str& v1, const str& c2, const str& v2) {
    return all_matches(t, make_query(t, c1, v1, c2, v2));
}
row_id_set select_rows(const table& t, const str& c1, const str& v1, const str& c2, const str& v2,
                       const str& c3, const str& v3) {
    return all_matches(t, make_query(t, c1, v1, c2, v2, c3, v3));
}

row_id_set select_rows_not_equal(const table& t, const str& column, const str& value) {
    row_id_set result;
    int c = column_index(t, column);
    if (c < 0) return result;
    for (auto& [number, page] : t.pages)
        for (int s = page->first_used; s <= page->last_used; s = page->next_used[s])
            if (!cell_equals(*page->slots[s], c, value))
                result.insert(result.end(), page->base_id + s);
    return result;
}

row_id_set select_all_rows(const table& t) {
    row_id_set result;
    for (auto& [number, page] : t.pages)
        for (int s = page->first_used; s <= page->last_used; s = page->next_used[s])
            result.insert(result.end(), page->base_id + s);
    return result;
}

int count(const table& t, const str& c1, const str& v1) {
    mutex_must_own(ctrl_run_mutex, "count", 1);
    mutex_must_not_own(srv_run_mutex, "count", 2);
    return count_matches(t, make_query(t, c1, v1));
}
int count(const table& t, const str& c1, const str& v1, const str& c2, const str& v2) {
    mutex_must_own(ctrl_run_mutex, "count", 1);
    return count_matches(t, make_query(t, c1, v1, c2, v2));
}

void delete_rows(table& t, const str& c1, const str& v1) {
    delete_matches(t, make_query(t, c1, v1));
}
void delete_rows(table& t, const str& c1, const str& v1, const str& c2, const str& v2) {
    delete_matches(t, make_query(t, c1, v1, c2, v2));
}
void delete_rows(table& t, const str& c1, const str& v1, const str& c2, const str& v2,
                 const str& c3, const str& v3) {
    delete_matches(t, make_query(t, c1, v1, c2, v2, c3, v3));
}
void delete_rows(table& t, const str& c1, const str& v1, const str& c2, const str& v2,
                 const str& c3, const str& v3, const str& c4, const str& v4) {
    delete_matches(t, make_query(t, c1, v1, c2, v2, c3, v3, c4, v4));
}

bool has_row_with_prefix(const table& t, const str& c1, const str& v1, const str& c2,
                         const str& prefix) {
    query q = make_query(t, c1, v1);
    int column = column_index(t, c2);
    if (column < 0) return false;
    int n = str_length(prefix);
    bool found = false;
    for_each_match(t, q, [&](int32_t id) {
        cell_bytes cell = row_cell(*row_at(t, id), column);
        found = cell.length >= n && (n == 0 || memcmp(cell.data, str_data(prefix), size_t(n)) == 0);
        return !found;
    });
    return found;
}

// ---- walks ----

int32_t first(const table& t) {
    mutex_must_own(ctrl_run_mutex, "first", 1);
    if (t.pages.empty()) return 0;
    const table_page& page = *t.pages.begin()->second;
    return page.base_id + page.first_used;
}

int32_t last_row(const table& t) {
    if (t.pages.empty()) return 0;
    const table_page& page = *t.pages.rbegin()->second;
    return page.base_id + page.last_used;
}

int32_t next_row(const table& t, int32_t id) {
    if (id < 0) return 0;
    int32_t number = id / table_page_size;
    auto it = t.pages.lower_bound(number);
    if (it != t.pages.end() && it->first == number) {
        const table_page& page = *it->second;
        int s = id % table_page_size;
        if (s < page.first_used) return page.base_id + page.first_used;
        if (s <= page.last_used && page.next_used[s] <= page.last_used)
            return page.base_id + page.next_used[s];
        ++it;
    }
    if (it == t.pages.end()) return 0;
    return it->second->base_id + it->second->first_used;
}

int32_t prev_row(const table& t, int32_t id) {
    if (id <= 0) return 0;
    int32_t number = id / table_page_size;
    auto it = t.pages.lower_bound(number);
    if (it != t.pages.end() && it->first == number) {
        const table_page& page = *it->second;
        int s = id % table_page_size;
        if (s > page.last_used) return page.base_id + page.last_used;
        if (s >= page.first_used && page.prev_used[s] >= page.first_used)
            return page.base_id + page.prev_used[s];
    }
    if (it == t.pages.begin()) return 0;
    --it;
    return it->second->base_id + it->second->last_used;
}

namespace {

// The reference query of the same-value walks: the given row's cells in the
// given columns.
// Filled in place: the conditions point at the query's own reference values.
void same_query(const table& t, int32_t id, const str* const* columns, int n, query& q) {
    const table_row* row = row_at(t, id);
    if (!row) q.valid = false;
    for (int i = 0; i < n; i++) {
        int c = column_index(t, *columns[i]);
        if (c < 0) q.valid = false;
        if (q.valid) q.reference[i] = row_cell_str(*row, c);
        q.c[q.n++] = condition{c, &q.reference[i]};
    }
}

int32_t next_same(const table& t, int32_t id, const str* const* columns, int n) {
    query q;
    same_query(t, id, columns, n, q);
    if (!q.valid) return 0;
    bool has_index;
    row_id_span ids = index_set(t, q, has_index);
    if (has_index) {
        for (const int32_t* it = std::upper_bound(ids.begin(), ids.end(), id); it != ids.end();
             ++it)
            if (matches_from(*row_at(t, *it), q, 1)) return *it;
        return 0;
    }
    for (int32_t next = next_row(t, id); next; next = next_row(t, next))
        if (matches_from(*row_at(t, next), q, 0)) return next;
    return 0;
}

int32_t prev_same(const table& t, int32_t id, const str* const* columns, int n) {
    query q;
    same_query(t, id, columns, n, q);
    if (!q.valid) return 0;
    bool has_index;
    row_id_span ids = index_set(t, q, has_index);
    if (has_index) {
        for (const int32_t* it = std::lower_bound(ids.begin(), ids.end(), id); it != ids.begin();) {
            --it;
            if (matches_from(*row_at(t, *it), q, 1)) return *it;
        }
        return 0;
    }
    for (int32_t prev = prev_row(t, id); prev; prev = prev_row(t, prev))
        if (matches_from(*row_at(t, prev), q, 0)) return prev;
    return 0;
}

}  // namespace

int32_t next_where_same(const table& t, int32_t id, const str& c1) {
    const str* columns[] = {&c1};
    return next_same(t, id, columns, 1);
}
int32_t next_where_same(const table& t, int32_t id, const str& c1, const str& c2) {
    const str* columns[] = {&c1, &c2};
    return next_same(t, id, columns, 2);
}
int32_t next_where_same(const table& t, int32_t id, const str& c1, const str& c2, const str& c3) {
    const str* columns[] = {&c1, &c2, &c3};
    return next_same(t, id, columns, 3);
}
int32_t prev_where_same(const table& t, int32_t id, const str& c1) {
    const str* columns[] = {&c1};
    return prev_same(t, id, columns, 1);
}
int32_t prev_where_same(const table& t, int32_t id, const str& c1, const str& c2) {
    const str* columns[] = {&c1, &c2};
    return prev_same(t, id, columns, 2);
}
int32_t prev_where_same(const table& t, int32_t id, const str& c1, const str& c2, const str& c3) {
    const str* columns[] = {&c1, &c2, &c3};
    return prev_same(t, id, columns, 3);
}

str table_status(const table& t) {
    str status = str_format("idx=%d size=%d col=%d", t.next_id, count_rows(t), column_count(t));
    for (int c = 0; c < column_count(t); c++)
        if (has_value_index(t, c)) str_append(status, str_format(" %d", index_value_count(t, c)));
    return status;
}
