// Software update: an update list fetched from a URL names files to fetch
// and files to delete; every file is checked against its hash before it is
// written, and only paths inside the installation are touched.
#pragma once

#include <list>

#include "base/str.h"
#include "net/web_client.h"

struct update_entry {
    str kind;  // "file" or "delete"
    str link;
    str hash;  // SHA-256 (64 hex digits) or MD5 (32)
    str name;
    str rename;
    str type;  // "executable" for programs
};

extern std::list<update_entry> update_queue;
extern int update_total;
extern int update_done;
extern bool update_initiated;
extern bool update_finished;
extern bool update_success;
extern bool update_ok_so_far;

// The platform word of this build in the list's "os" attributes.
extern const char* const update_platform;

// Callers hold ctrl_run_mutex.
void start_software_update(const str& url);
void on_update_list(const str& tag, const str& address, const str& file, int code,
                    const str& body, const http_header_list& headers);
void process_update_queue();
void on_update_file(const str& tag, const str& address, const str& file, int code,
                    const str& body, const http_header_list& headers);
void finish_update_ok();
void finish_update_failed();

// The entries of a list for this platform; false, with entries empty, when
// the list names a path outside the installation, a file without a usable
// hash, or a link that cannot be fetched.
bool parse_update_list(const str& body, std::list<update_entry>& entries, bool& had_file);
