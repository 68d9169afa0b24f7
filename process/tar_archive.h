// Tar archives in memory: the Version 7 header layout with the type flags
// "0" (file) and "5" (directory), written as a list of chunks that share the
// callers' buffers, and read back by the same header rules.
#pragma once

#include <cstdint>
#include <list>
#include <map>

#include "base/str.h"

// Names are kept to what the reader accepts: 1 to 98 characters from "!" to
// DEL, so that every archive written here reads back.
const int tar_max_name = 98;

struct tar_archive {
    tar_archive();

    std::list<str> chunks;
    int64_t size;
    int32_t time;
    int64_t size_limit;  // 0 or less: no limit
    // Entries left out because they would pass the limit; a caller that
    // must deliver everything fails on it. Names that the reader would not
    // take (blanks, bytes above 127, more than 98 characters) are left out
    // with a log line and not counted here.
    int refused;

    void set_size_limit(int64_t limit);
    void set_time(int32_t seconds);
    bool add_directory(const str& path);
    bool add_file(const str& name, const str& content);
    bool add_file_from_disk(const str& path);
    void add_tree(const str& path);
    // Appends the end blocks and hands the chunks to out; out is emptied and
    // false returned when the end blocks do not fit under the limit.
    bool finish(std::list<str>& out);
};

// Octal field of n digits: the value as unsigned 32-bit, zero-padded.
str tar_octal(uint32_t value, int digits);
// The entry name of a header block; empty when it breaks the name rules.
str tar_entry_name(const str& header);
// The value of an octal field (a blank counts as a 0 digit); -1 when invalid.
int64_t tar_parse_octal(const str& text);

// One entry as the reader sees it.
struct tar_entry {
    str name;
    str size_field;  // the 11 bytes of the size field, for the log
    int64_t size = 0;
    unsigned char type = 0;
    str content;  // size bytes after the header, fewer when the data ends
};

enum class tar_step {
    entry,           // one entry taken
    end,             // no data left
    not_tar,         // a block with an empty name that is not all zero bytes
    invalid_length,  // the size field is not octal or is negative
};

// Takes the next entry off the front of data, dropping all-zero blocks on
// the way. The data left starts at the next header.
tar_step tar_next(str& data, tar_entry& entry);

// Reads every regular file of a whole archive into files (name to content).
// Stops at the first entry that is not a non-empty regular file, or at a
// malformed block, with a log line. True when the whole archive was read.
bool read_tar(const str& data, std::map<str, str, str_less_fn>& files);
