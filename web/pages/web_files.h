// The web file loader: a file by name from the modified copies of the
// webpages table (user, domain, system), the html directory (with one folder
// per domain when http_content is "all"), or the built-in file store read at
// start-up from korvane.dat. Caller holds ctrl_run_mutex.
#pragma once

#include <map>

#include "base/str.h"

extern std::map<str, str, str_less_fn> builtin_file_store;

// The folder of the html files, with its trailing separator.
str get_html_directory();
// Sets the folder (a separator is added when it has none).
void set_web_html_directory(const str& folder);
// A web file by name for the web file lookup of the layers below (the
// e-mail templates): as get_file for no account and no domain.
str lookup_for_load_text_file(const str& name, str& modified, int user, int domain);

// A web file as the loader finds it: its content and modification text
// (empty when the source has none or nothing has the file) and size. A disk
// file of at least stream_from bytes (0: never) comes open in fd instead,
// for the caller to send and close.
struct web_file {
    str content;
    str modified;
    int fd = -1;
    int64_t size = 0;
};
web_file find_web_file(const str& name, int domain_id, int account_id, int64_t stream_from);

// The content and its modification text (empty when the source has none or
// nothing has the file). Ids are 0 for none.
str get_file2(const str& name, str& modified, int domain_id, int account_id);
// The content without a leading UTF-8 byte-order mark.
str strip_byte_order_mark(const str& content);
// The same without a leading UTF-8 byte-order mark.
str get_file(const str& name, str& modified, int domain_id, int account_id);
// What the level would see without its own modified copy.
str get_default_file(const str& name, int domain_id);
// Deletes the modified copy of exactly the level named: the account's when
// both ids are given, the domain's with a domain alone, else the system's.
void delete_file(const str& name, int domain_id, int account_id);
// Reads the built-in store from the file; false (and "Could not read
// dictionary" logged) when it is missing or not ours. Runs before the web
// ports open.
bool load_builtin_files(const str& path);
// The built-in store as a file: "KRMQ", then records of a name length byte,
// the name, a 3-byte big-endian content length and the content, every byte
// after the magic scrambled by its offset.
str pack_builtin_files(const std::map<str, str, str_less_fn>& files);

// A digest of a built-in file's content, taken when the store was read; 0
// when the content is not the built-in file of that name.
uint64_t builtin_file_digest(const str& name, const str& content);

str get_help_link(const str& page_key, const str& language, bool with_base);
str get_help_base(const str& language);
