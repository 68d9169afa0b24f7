// The byte format of the row journal, "rows.journal" in the working
// directory: the row file writes and removals of the control thread, kept
// in the page cache (the file is mapped) until the sync thread has put them
// into the row files. Functions on plain bytes: the sync thread uses them
// and allocates nothing.
//
// Header, at the start of the file (host byte order: the file never leaves
// the machine):
//   0  8 bytes  "KVJRNL01"
//   8  u32      bytes of each half
//  12  u32      0
//  16  u64      epoch: the run that writes the records
//  24  u64      applied: the records up to this number are in their files
//               and durable
//  32  u64      checksum of bytes 0 to 31
// Two halves follow at row_journal_header_size. The control thread appends
// to one while the sync thread applies the other; each is filled from its
// start. A record:
//   0  u32      bytes of the record without padding
//   4  u8       1: the row file's new bytes; 2: its removal
//   5  u8       0
//   6  u16      length of the folder
//   8  u32      length of the bytes (0 for a removal)
//  12  u16      length of the file name
//  14  u16      0
//  16  u64      epoch
//  24  u64      number, counted from 1 in each epoch
//  32  u64      checksum of bytes 0 to 31 and of all that follows
//  40  the folder, the file name, the bytes; zeros up to a multiple of 8
#pragma once

#include <cstddef>
#include <cstdint>

const char row_journal_file[] = "rows.journal";
const uint32_t row_journal_header_size = 4096;
// A record of the largest row file fits in one half.
const uint32_t row_journal_half_size = 16 * 1024 * 1024;
const uint32_t journal_record_header_size = 40;

enum journal_kind : uint8_t { journal_write = 1, journal_removal = 2 };

struct journal_header {
    uint32_t half_size = 0;
    uint64_t epoch = 0;
    uint64_t applied = 0;
};

struct journal_record {
    journal_kind kind = journal_write;
    uint64_t epoch = 0;
    uint64_t number = 0;
    const char* folder = nullptr;
    uint32_t folder_length = 0;
    const char* name = nullptr;
    uint32_t name_length = 0;
    const char* data = nullptr;
    uint32_t data_length = 0;
};

void put_journal_header(char* at, const journal_header& h);
// False when the bytes are no header of this format.
bool get_journal_header(const char* at, journal_header& h);

// The bytes a record takes in a half, padding included.
size_t journal_record_size(uint32_t folder_length, uint32_t name_length, uint32_t data_length);
void put_journal_record(char* at, const journal_record& r);
// The record at `at`, with `left` bytes to the end of its half: false when
// it is cut, damaged, of another epoch, not numbered `number`, or names a
// file outside the working directory. Its pointers point into the half.
bool get_journal_record(const char* at, size_t left, uint64_t epoch, uint64_t number,
                        journal_record& out, size_t& size);

// A folder below the working directory ("t", "a/b": no empty, "." or ".."
// part) and a file name of one part. Only such paths are journaled, so
// that a damaged or planted journal cannot reach a file elsewhere.
bool is_journal_path(const char* folder, uint32_t folder_length, const char* name,
                     uint32_t name_length);
