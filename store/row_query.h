// Row queries: equality conditions on columns (the first condition's value
// index is used when its column has one), counting, selection, deletion and
// the walks over rows in id order. Callers hold ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "store/table.h"

int32_t find_row(const table& t, const str& c1, const str& v1);
int32_t find_row(const table& t, const str& c1, const str& v1, const str& c2, const str& v2);
int32_t find_row(const table& t, const str& c1, const str& v1, const str& c2, const str& v2,
                 const str& c3, const str& v3);
int32_t find_row(const table& t, const str& c1, const str& v1, const str& c2, const str& v2,
                 const str& c3, const str& v3, const str& c4, const str& v4);

int32_t first_where(const table& t, const str& c1, const str& v1);
int32_t first_where(const table& t, const str& c1, const str& v1, const str& c2, const str& v2);
int32_t first_where(const table& t, const str& c1, const str& v1, const str& c2, const str& v2,
                    const str& c3, const str& v3);

int32_t last_where(const table& t, const str& c1, const str& v1);
int32_t last_where(const table& t, const str& c1, const str& v1, const str& c2, const str& v2);
int32_t last_where(const table& t, const str& c1, const str& v1, const str& c2, const str& v2,
                   const str& c3, const str& v3);

row_id_set select_rows(const table& t, const str& c1, const str& v1);
row_id_set select_rows(const table& t, const str& c1, const str& v1, const str& c2, const str& v2);
row_id_set select_rows(const table& t, const str& c1, const str& v1, const str& c2, const str& v2,
                       const str& c3, const str& v3);
row_id_set select_rows_not_equal(const table& t, const str& column, const str& value);
row_id_set select_all_rows(const table& t);

int count(const table& t, const str& c1, const str& v1);
int count(const table& t, const str& c1, const str& v1, const str& c2, const str& v2);

void delete_rows(table& t, const str& c1, const str& v1);
void delete_rows(table& t, const str& c1, const str& v1, const str& c2, const str& v2);
void delete_rows(table& t, const str& c1, const str& v1, const str& c2, const str& v2,
                 const str& c3, const str& v3);
void delete_rows(table& t, const str& c1, const str& v1, const str& c2, const str& v2,
                 const str& c3, const str& v3, const str& c4, const str& v4);

bool has_row_with_prefix(const table& t, const str& c1, const str& v1, const str& c2,
                         const str& prefix);

// Walks in id order. next_row and prev_row also work on an id that is no
// longer a row (the row being visited was deleted): they continue with the
// rows after (before) it, on later (earlier) pages too.
int32_t first(const table& t);
int32_t next_row(const table& t, int32_t id);
int32_t last_row(const table& t);
int32_t prev_row(const table& t, int32_t id);

int32_t next_where_same(const table& t, int32_t id, const str& c1);
int32_t next_where_same(const table& t, int32_t id, const str& c1, const str& c2);
int32_t next_where_same(const table& t, int32_t id, const str& c1, const str& c2, const str& c3);
int32_t prev_where_same(const table& t, int32_t id, const str& c1);
int32_t prev_where_same(const table& t, int32_t id, const str& c1, const str& c2);
int32_t prev_where_same(const table& t, int32_t id, const str& c1, const str& c2, const str& c3);

str table_status(const table& t);
