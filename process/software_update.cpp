// Software update. The list: root "update-list" with "file" elements
// (attributes os, condition, link, name, hash, rename, type) and "delete"
// elements (os, name). Deletions run first, then the files are fetched one
// at a time. A file is written beside its target as "<name>.new", made
// executable when it is a program, and renamed over the target, so a failure
// leaves the old file in place.
#include "process/software_update.h"

#include <sys/stat.h>

#include <vector>

#include "base/encoding.h"
#include "base/files.h"
#include "base/text_utils.h"
#include "base/log.h"
#include "base/xml.h"
#include "crypto/md5.h"
#include "crypto/sha256.h"
#include "process/startup.h"
#include "store/audio_catalogue.h"

std::list<update_entry> update_queue;
int update_total = 0;
int update_done = 0;
bool update_initiated = false;
bool update_finished = false;
bool update_success = false;
bool update_ok_so_far = false;

const char* const update_platform = "Debian64";

namespace {

// How long one file of an update may take to arrive.
const int update_file_deadline_ms = 300000;

bool is_hex(const str& s) {
    for (int i = 0; i < str_length(s); i++) {
        unsigned char c = str_char_at(s, i);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

bool is_usable_hash(const str& hash) {
    return (str_length(hash) == 32 || str_length(hash) == 64) && is_hex(hash);
}

str computed_hash(const str& body, const str& expected) {
    if (str_length(expected) == 64) return hex_encode(sha256(body), false);
    return md5_hex(body);
}

// Whether a path names something below the working directory without a
// link on the way. The program's own executable is the one path outside.
bool is_inside_installation(const str& path) {
    if (str_equals(path, program_name)) return true;
    if (!is_safe_file_name(path)) return false;
    str walked;
    for (const str& part : split_to_vector(to_unix_path(path), '/')) {
        if (str_is_empty(part)) continue;
        walked = str_is_empty(walked) ? part : walked + str_slash + part;
        struct stat st;
        str c = walked + str_nul;
        if (lstat(str_data(c), &st) == 0 && S_ISLNK(st.st_mode)) return false;
    }
    return true;
}

bool applies_here(const xml_node& element) {
    str os = xml_unescape(xml_attribute(element, "os"));
    return str_is_empty(os) || str_equals_cstr(os, update_platform);
}

str attribute(const xml_node& element, const char* name) {
    return xml_unescape(xml_attribute(element, name));
}

void refuse_list(const char* why, const str& what) {
    log_format(LOG_WEBCLIENT, 1, "software update error: %S %s, the list is refused", why, what);
}

bool make_executable(const str& path) {
    struct stat st;
    str c = path + str_nul;
    if (lstat(str_data(c), &st) != 0) {
        log_format(LOG_WEBCLIENT, 1,
                   "software update error: Could not check & change the permission for file %s", path);
        return false;
    }
    if (chmod(str_data(c), (st.st_mode & 07777) | 0111) != 0) {
        log_format(LOG_WEBCLIENT, 1, "software update error: Could not change the permission for file %s",
                   path);
        return false;
    }
    log_format(LOG_WEBCLIENT, 5, "Succesfully changed the permission for file %s", path);
    return true;
}

}  // namespace

bool parse_update_list(const str& body, std::list<update_entry>& entries, bool& had_file) {
    entries.clear();
    had_file = false;
    xml_node root(body, 1);
    if (!str_equals_cstr(xml_node_name(root), "update-list")) return true;
    std::list<update_entry> files, deletions;
    str rest = xml_content(root);
    while (!str_is_empty(rest)) {
        xml_node element(xml_take_element(rest), 0);
        str name = xml_node_name(element);
        bool is_file = str_equals_cstr(name, "file");
        if ((!is_file && !str_equals_cstr(name, "delete")) || !applies_here(element)) continue;
        update_entry e;
        e.name = attribute(element, "name");
        if (!is_file) {
            e.kind = str("delete");
            if (!is_inside_installation(e.name)) {
                refuse_list("delete outside the installation:", e.name);
                return false;
            }
            deletions.push_front(e);
            continue;
        }
        str condition = to_unix_path(attribute(element, "condition"));
        if (!str_is_empty(condition) && !is_directory(condition)) continue;
        e.kind = str("file");
        e.link = attribute(element, "link");
        e.hash = attribute(element, "sha256");
        if (str_is_empty(e.hash)) e.hash = attribute(element, "hash");
        e.rename = attribute(element, "rename");
        e.type = attribute(element, "type");
        if (str_equals_cstr(e.name, "korvane") || str_equals_cstr(e.name, "Pelmaro-ctrl"))
            e.name = program_name;
        str scheme, address, path;
        split_url(e.link, scheme, address, path);
        if (!is_inside_installation(e.name) ||
            (!str_is_empty(e.rename) && !is_inside_installation(e.rename))) {
            refuse_list("file outside the installation:", e.name);
            return false;
        }
        if (!is_usable_hash(e.hash)) {
            refuse_list("no SHA-256 or MD5 hash for", e.name);
            return false;
        }
        if (str_is_empty(address)) {
            refuse_list("a link that cannot be fetched:", e.link);
            return false;
        }
        files.push_back(e);
        had_file = true;
    }
    entries.splice(entries.end(), deletions);
    entries.splice(entries.end(), files);
    return true;
}

void start_software_update(const str& url) {
    log_format(LOG_WEBCLIENT, 1, "Performing software upgrade based on %s", url);
    update_total = 0;
    update_done = 0;
    get_url(0, str_empty, url, on_update_list);
}

void finish_update_ok() {
    update_finished = true;
    update_success = true;
}

void finish_update_failed() {
    update_finished = true;
    update_success = false;
}

void on_update_list(const str&, const str&, const str&, int code, const str& body,
                    const http_header_list&) {
    if (code < 200 || code > 299) {
        log_format(LOG_WEBCLIENT, 1, "software update error: received code %d.", code);
        finish_update_failed();
        return;
    }
    if (!update_queue.empty()) {
        log_format(LOG_WEBCLIENT, 1, "There are still %d download links pending, removing them.",
                   int(update_queue.size()));
        update_total = 0;
        update_done = 0;
        update_queue.clear();
    }
    std::list<update_entry> entries;
    bool had_file = false;
    if (!parse_update_list(body, entries, had_file)) {
        finish_update_failed();
        return;
    }
    if (!had_file)
        log_format(LOG_WEBCLIENT, 1, "software update error: your OS %S is not part of swupdate process",
                   update_platform);
    update_total += int(entries.size());
    update_queue.splice(update_queue.end(), entries);
    update_ok_so_far = true;
    process_update_queue();
}

void process_update_queue() {
    while (!update_queue.empty()) {
        update_entry& head = update_queue.front();
        if (str_equals_cstr(head.kind, "file")) {
            log_format(LOG_WEBCLIENT, 3, "Software update: Sending request for file %s", head.link);
            // A file may be large: it gets longer than the usual deadline,
            // and the client's minimum data rate keeps a stalled server from
            // holding it that long.
            get_url(0, head.link, head.link, on_update_file, update_file_deadline_ms);
            return;
        }
        str name = head.name;
        update_queue.pop_front();
        update_done++;
        if (file_exists(name)) {
            log_format(LOG_WEBCLIENT, 3, "Software update: Removing file %s", name);
            remove_file(name);
        }
    }
    scan_audio_languages();
    log_format(LOG_WEBCLIENT, 1,
               "Software update finished. If there were no errors, changes will be completed after "
               "the Pelmaro restart");
    if (update_ok_so_far)
        finish_update_ok();
    else
        finish_update_failed();
}

void on_update_file(const str& tag, const str&, const str&, int code, const str& body,
                    const http_header_list&) {
    auto it = update_queue.begin();
    while (it != update_queue.end() && !str_equals(it->link, tag))
        ++it;
    if (it == update_queue.end()) {
        process_update_queue();
        return;
    }
    update_entry e = *it;
    update_queue.erase(it);
    update_done++;
    if (code < 200 || code > 299 || str_is_empty(e.name)) {
        log_format(LOG_WEBCLIENT, 1, "software update error: Received error code %d for file %s",
                   code, e.link);
        update_ok_so_far = false;
        return process_update_queue();
    }
    str computed = computed_hash(body, e.hash);
    if (!str_equals(computed, str_lower(e.hash))) {
        log_format(LOG_WEBCLIENT, 1,
                   "software update error: %S fingerprint did not match for file %s. Calculated %s, "
                   "Received %s",
                   str_length(e.hash) == 64 ? "SHA-256" : "MD5", e.link, computed, e.hash);
        update_ok_so_far = false;
        return process_update_queue();
    }
    // The paths are checked again: a link may have appeared since the list.
    if (!is_inside_installation(e.name) ||
        (!str_is_empty(e.rename) && !is_inside_installation(e.rename))) {
        log_format(LOG_WEBCLIENT, 1, "software update error: %s is not inside the installation", e.name);
        update_ok_so_far = false;
        return process_update_queue();
    }
    str fresh = e.name + str(".new");
    if (!write_regular_file(body, fresh)) {
        update_ok_so_far = false;
        return process_update_queue();
    }
    if (str_equals_cstr(e.type, "executable") && !make_executable(fresh)) {
        update_ok_so_far = false;
        return process_update_queue();
    }
    if (!str_is_empty(e.rename) && file_exists(e.name)) {
        log_format(LOG_WEBCLIENT, 7, "Renaming %s to %s", e.name, e.rename);
        make_directories(e.rename);
        rename_file(e.name, e.rename);
    }
    log_format(LOG_GENERAL, 7, "Writing file %s with hash %s", e.name, computed);
    if (!rename_file(fresh, e.name)) update_ok_so_far = false;
    process_update_queue();
}
