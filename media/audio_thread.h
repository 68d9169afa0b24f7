// The audio job thread: opens, closes, appends to, deletes and renames media
// files on request, so that no other thread waits for the disk. Requests
// go through one first-in, first-out queue; playback reads whole files from
// the WAV cache that the thread fills.
#pragma once

#include <atomic>
#include <vector>

#include "base/str.h"

// Set by "--flash": closed media files stay in the thread's cache.
extern std::atomic<bool> keep_closed_media_files;

// One request to the audio thread.
struct media_request {
    enum : unsigned {
        opening = 0,
        closing = 1,
        appending = 2,
        removing = 3,
        renaming = 4,
        creating = 5
    };
    unsigned kind = opening;
    str name;             // the file (for rename: the current name)
    str data;             // append: the bytes; rename: the new name
    unsigned format = 0;  // append: format tag of the data
    // append: create (or truncate) the file and write a header first;
    // open: keep the file in the cache after its last close.
    bool first_part = false;
    bool last_part = false;   // append: finish the header and report the file
    unsigned total = 0;       // append: data bytes of the series so far
    bool cache_only = false;  // delete: the cache entry only
    str message;              // append, create: returned with FileWritten
    // create: MEDIA log lines (level 4) once the file is written or has
    // failed, to the system log and to the log of this domain (0: none).
    str written_log;
    str failed_log;
    int log_domain = 0;
};

// Posting (any thread; none waits for the audio thread).
void read_open(const str& name, bool keep);
void read_close(const str& name);
void delete_something(const str& name, bool cache_only);
void append_something(const str& message, const str& name, const str& data, unsigned format,
                      bool first, bool last, unsigned total);
// A whole file written once: created only when no file of that name exists
// (an existing file is never truncated or overwritten); then written_log is
// logged and FileWritten posted, or, when the file cannot be created or
// written, what was written of it removed and failed_log logged.
void create_something(const str& message, const str& name, const str& data, const str& written_log,
                      const str& failed_log, int log_domain);
// The rename a recorder posts when it is closed under a new name.
void rename_something(const str& name, const str& new_name);

// The cached bytes of a file; false when the cache has no entry for it.
bool take_cached_file(const str& name, str& contents);

// Status: "WAV cache: %d", and the cached names in ascending order joined
// by ", ".
str get_audio_stat();
str get_cache_filenames();

// Carrying requests out, one at a time, in the audio thread.
void process_open_request(const media_request& r);
void process_close_request(const media_request& r);
void process_append_request(const media_request& r);
void process_delete_request(const media_request& r);
void process_rename_request(const media_request& r);
void process_create_request(const media_request& r);
// Takes the requests waiting in the queue and carries each out in order;
// the number carried out.
int process_media_queue();

// The thread's body; never returns.
[[noreturn]] void audio_func();
