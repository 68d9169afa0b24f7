// Whole-file reading and writing, directory creation and listing, and small
// status queries. Failures are results plus a GENERAL level-1 log line.
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"

struct dir_entry {
    str name;  // without the directory
    bool is_dir = false;
    int32_t size = 0;
};

// Backslashes become slashes and zero bytes are dropped.
str to_unix_path(const str& path);

// The whole file; empty when it cannot be opened or read.
str read_file(const str& path, bool quiet = false);
// Opens for reading and is not empty.
bool file_exists(const str& path);
int32_t file_size(const str& path);
int64_t file_mtime(const str& path);
bool is_directory(const str& path);
// Creates every folder on the way to the last component (not the last one).
void make_directories(const str& path);
// Replaces the file as a whole: on failure the old file stays as it was.
// A symbolic link at the path is written through: its target is replaced.
bool write_file(const str& data, const str& path);
// As write_file, but never through a link: a symbolic link at the path is
// itself replaced by the new file (logged), whatever it points to.
bool write_regular_file(const str& data, const str& path);

enum class regular_read { ok, missing, not_regular, too_large, failed };
// Reads a file only when the path itself names a regular file of at most
// max_size bytes: a symbolic link, FIFO, device, socket or folder is refused
// without reading from it. The type is checked on the opened descriptor (the
// open never follows a link), so swapping the entry between the check and
// the open changes nothing. out is empty unless the result is ok.
regular_read read_regular_file(const str& path, int32_t max_size, str& out);
bool append_file(const str& data, const str& path);

enum class below_open { opened, refused, failed };
// Opens a file below the working directory for appending, made readable by
// the daemon's user only when new. Every folder on the way is opened without
// following a link and created when missing, so nothing is made or written
// through a link; "..", an empty path and anything but a regular file at the
// end are refused. fd is set only when opened.
below_open open_append_below(const char* path, int& fd);
// Appends data in one write to the file open_append_below opens; false
// (logged) when it is refused or the write fails.
bool append_file_below(const str& data, const str& path);
bool remove_file(const str& path, bool quiet = false);
bool rename_file(const str& from, const str& to);
// Appends one entry per directory entry other than "." and "..".
void list_directory(std::vector<dir_entry>& list, const str& path);
// Whether a file name that came from outside may be used below a folder:
// not empty (after trimming blanks and line ends), no drive or scheme prefix
// (a ':' after the first character that is followed by more than line ends),
// not starting with '/', '\\' or '.', no "..", and no zero byte.
bool is_safe_file_name(const str& name);
// Whether the file at path, its links resolved, lies inside folder (its links
// resolved too). False when either does not exist.
bool is_inside_folder(const str& folder, const str& path);
// A web file by name through the web file lookup; empty while there is none.
// Caller holds ctrl_run_mutex.
str load_text_file(const str& name);
// The web file lookup (get_file of the web files), set by the control half's
// wiring.
extern str (*web_file_lookup)(const str& name, str& modified, int user, int domain);
