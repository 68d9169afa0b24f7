// Row files and the index file of persistent tables: one file per row named
// "<id>.xml" (XML "row" element or binary "TLVB" form), "index.txt" holding
// the next row id, and the cipher of encrypted columns. Callers hold
// ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"

struct table;

// The largest row file read or written (8 MiB): a larger file in a table's
// folder is skipped with a log line rather than read whole, and a row that
// would need a larger file is not saved.
const int32_t max_row_file_size = 8 * 1024 * 1024;

void load_table(table& t, const str& name);
void reset_table(table& t, const str& name);
// The row ids of the table's directory in listing order. Also raises next_id
// above the largest of them, so that a stale index file never hands out the
// id of a stored row.
std::vector<int32_t> list_row_ids(table& t);
void read_index_file(table& t);
void write_index_file(table& t);
void read_row(table& t, int32_t id);
// Writes a dirty row (or deletes the file of a missing one); a row whose
// write failed stays dirty. Returns false when a write failed.
bool write_row(table& t, int32_t id, bool notify);

str init_cell_cipher(const table& t);
str encrypt_cell(table& t, const str& value);
str decrypt_cell(table& t, const str& stored);
void release_cell_cipher(table& t);

// The two file forms of a row, for the tests and the tools.
str compose_row_file(table& t, int32_t id);
void parse_row_file(table& t, int32_t id, const str& content);
