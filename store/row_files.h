// Row files and the index file of persistent tables: one file per row named
// "<id>.xml" (XML "row" element or binary "TLVB" form), "index.txt" holding
// the mark above the row ids handed out, and the cipher of encrypted columns. Callers hold
// ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"

struct table;
struct listed_row_file;

// The largest row file read or written (8 MiB): a larger file in a table's
// folder is skipped with a log line rather than read whole, and a row that
// would need a larger file is not saved.
const int32_t max_row_file_size = 8 * 1024 * 1024;

// Reads every row file of a persistent table, in ascending id order.
void load_table(table& t, const str& name);
void reset_table(table& t, const str& name);
// The row ids of the table's directory in listing order. Also raises next_id
// above the largest of them, so that a stale index file never hands out the
// id of a stored row, and removes the leftovers of interrupted writes.
std::vector<int32_t> list_row_ids(table& t);
// The same ids ascending, each once, with the entry type the listing gave
// (a dirent DT_ value; DT_UNKNOWN when it is not known).
std::vector<listed_row_file> list_row_files_sorted(table& t);
// Reads up to `most` of the rows the background reading has not reached
// (set_unread_rows), ascending; returns how many it took.
int read_unread_rows(table& t, int most);
// index.txt holds a mark above every row id handed out, not necessarily
// the next one: ids are reserved a block at a time, so that new rows cost
// one write of the file per block, and a restart goes on from the mark and
// never hands out an id again, also of rows that lived in memory only.
const int32_t row_id_block = 64;
void read_index_file(table& t);
// Raises the mark a block above next_id once next_id has reached it.
void write_index_file(table& t);
// Writes next_id itself (delete_all_rows starts the ids again from 1).
void rewind_index_file(table& t);
void read_row(table& t, int32_t id);
// Writes a dirty row (or deletes the file of a missing one), after the index
// file when that does not cover the row's id yet; a row whose write failed
// stays dirty. Returns false when a write failed. The store's readers see
// the new content when it returns; it reaches the file and the disk in the
// background (row_sync.h).
bool write_row(table& t, int32_t id, bool notify);

str init_cell_cipher(const table& t);
str encrypt_cell(table& t, const str& value);
str decrypt_cell(table& t, const str& stored);
void release_cell_cipher(table& t);

// The two file forms of a row, for the tests and the tools. parse_row_file
// reads the form this system writes in one pass and anything else with the
// general XML reader; parse_row_file_general always takes the general one.
str compose_row_file(table& t, int32_t id);
void parse_row_file(table& t, int32_t id, const str& content);
void parse_row_file_general(table& t, int32_t id, const str& content);
