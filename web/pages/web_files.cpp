// The web file loader and the built-in file store.
#include "web/pages/web_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "accounts/account_upkeep.h"
#include "base/date_format.h"
#include "base/files.h"
#include "base/framing.h"
#include "base/mutex.h"
#include "net/run_locks.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/server/account_facts.h"
#include "web/server/http_connection.h"
#include "web/server/web_log.h"

std::map<str, str, str_less_fn> builtin_file_store;

namespace {

str html_folder = "html/";

// Every byte of korvane.dat after the magic is XORed with the entry of its
// file offset modulo 100.
const unsigned char scramble_table[100] = {
    0x5f, 0xd1, 0x4d, 0x77, 0xb9, 0xbe, 0x24, 0xc1, 0x80, 0x7d, 0x28, 0xde, 0xb9, 0x03, 0xb6,
    0x35, 0xed, 0x59, 0xc6, 0xf4, 0x1d, 0x84, 0x5d, 0xd4, 0x4b, 0x08, 0x14, 0xf0, 0xd8, 0xdd,
    0xc1, 0xdc, 0x1c, 0x57, 0xb3, 0x10, 0xa9, 0x84, 0x82, 0xcb, 0xb6, 0x04, 0xb5, 0x44, 0xfa,
    0xef, 0xb6, 0x1a, 0xfb, 0x03, 0x57, 0x09, 0xee, 0x68, 0x85, 0x61, 0xa7, 0x94, 0x6c, 0xf3,
    0x9e, 0x0d, 0x1b, 0x8c, 0x9e, 0x3a, 0xda, 0x5d, 0xb5, 0x69, 0xec, 0xe0, 0x23, 0xf0, 0x14,
    0xc7, 0xaf, 0xb3, 0x41, 0x81, 0x9b, 0x93, 0xcc, 0xc4, 0xe0, 0xaa, 0x64, 0x8f, 0xdc, 0x08,
    0x7e, 0x53, 0xc1, 0x59, 0x01, 0x31, 0x69, 0x77, 0xb2, 0x96,
};

const char* const builtin_magic = "KRMQ";

// "Jan  5 2016 11:14:56 GMT" with a comma after the month.
str builtin_modified() {
    return str("Jan,  5 2016 11:14:56 GMT");
}

str strip_bom(const str& content) {
    if (str_length(content) >= 3 && str_char_at(content, 0) == 0xEF &&
        str_char_at(content, 1) == 0xBB && str_char_at(content, 2) == 0xBF)
        return str_from(content, 3);
    return content;
}

str id_text(int id) {
    return str_from_int(id);
}

int32_t user_copy(const str& name, int account_id) {
    return find_row(webpages, str("name"), name, str("user"), id_text(account_id));
}

int32_t domain_copy(const str& name, int domain_id) {
    return find_row(webpages, str("name"), name, str("domain"), id_text(domain_id), str("user"),
                    str_empty);
}

// A system copy has neither a domain nor a user.
int32_t system_copy(const str& name) {
    return find_row(webpages, str("name"), name, str("domain"), str_empty, str("user"), str_empty);
}

// The folder opened (a path descriptor) for the opens beneath it; -1 when
// it cannot be opened. Checked again against its path once a second, so a
// folder replaced or renamed while the system runs is followed.
time_ns folder_checked = 0;

int folder_descriptor(const str& folder) {
    static str opened;
    static int fd = -1;
    time_ns& checked = folder_checked;
    time_ns now = time_ns_now();
    if (fd >= 0 && str_equals(opened, folder) && now - checked < time_ns_from_seconds(1))
        return fd;
    checked = now;
    str path = to_unix_path(folder) + str_nul;
    struct stat named, held;
    if (fd >= 0 && str_equals(opened, folder) && stat(c_str(path), &named) == 0 &&
        fstat(fd, &held) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        return fd;
    if (fd >= 0) close(fd);
    fd = open(c_str(path), O_PATH | O_DIRECTORY | O_CLOEXEC);
    opened = folder;
    return fd;
}

// The file of that name opened for reading when it stays beneath the folder
// with its links resolved (openat2 with RESOLVE_BENEATH, one system call);
// -1 when it does not or is missing, -2 when the kernel lacks openat2.
int open_beneath(int folder_fd, const str& name) {
    if (folder_fd < 0) return -2;
    open_how how = {};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    str path = to_unix_path(name) + str_nul;
    long fd = syscall(SYS_openat2, folder_fd, c_str(path), &how, sizeof how);
    if (fd < 0) return errno == ENOSYS || errno == EPERM ? -2 : -1;
    return int(fd);
}

// A file below the folder, only when the file, its links resolved, stays
// inside the folder: open (when stream_from is 0 or the file is smaller)
// read whole, else left open in fd. Empty files count as missing.
struct disk_file {
    str content;
    int64_t mtime = 0;
    int64_t size = 0;
    int fd = -1;
};

disk_file read_in_folder(const str& folder, const str& name, int64_t stream_from) {
    disk_file f;
    int fd = open_beneath(folder_descriptor(folder), name);
    if (fd == -2) {
        str path = folder + name;
        if (!is_inside_folder(folder, path)) return f;
        str unix_path = to_unix_path(path) + str_nul;
        fd = open(c_str(unix_path), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    }
    if (fd < 0) return f;
    struct stat st;
    bool examined = fstat(fd, &st) == 0;
    bool streamed = examined && stream_from > 0 && st.st_size >= stream_from;
    if (!examined || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        (!streamed && st.st_size > 0x3fffffff)) {
        close(fd);
        return f;
    }
    f.mtime = int64_t(st.st_mtime);
    f.size = int64_t(st.st_size);
    if (streamed) {
        f.fd = fd;
        return f;
    }
    str content((const char*)nullptr, int(f.size));
    char* out = str_data_writable(content);
    int64_t got = 0;
    while (got < f.size) {
        ssize_t n = read(fd, out + got, size_t(f.size - got));
        if (n <= 0) break;
        got += n;
    }
    close(fd);
    f.content = str_left(content, int(got));
    return f;
}

// The disk steps of the lookup; logs only when asked.
disk_file from_disk(const str& name, int domain_id, bool logged, int64_t stream_from) {
    if (!is_safe_file_name(name)) return disk_file();
    str mode = web_setting("http_content");
    if (domain_id != 0 && str_equals_cstr(mode, "all")) {
        str domain_name = get_domain_name(domain_id);
        if (is_safe_file_name(domain_name)) {
            str folder = html_folder + domain_name + str_slash;
            str path = folder + name;
            disk_file f;
            if (is_inside_folder(folder, path)) f.content = read_file(path, true);
            if (!str_is_empty(f.content)) {
                if (logged)
                    web_log(domain_id, LOG_WEBSERVER, 9,
                            "Load file %s from the html domain directory", name);
                f.mtime = file_mtime(path);
                f.size = str_length(f.content);
                return f;
            }
        }
    }
    if (str_equals_cstr(mode, "none")) return disk_file();
    disk_file f = read_in_folder(html_folder, name, stream_from);
    if (f.size == 0) return f;
    if (logged) web_log(domain_id, LOG_WEBSERVER, 9, "Load file %s from the html directory", name);
    return f;
}

// The modification text of a disk file; the last one is kept, as most
// requests ask for the same few files.
str disk_modified(int64_t mtime) {
    static int64_t last = -1;
    static str text;
    if (mtime != last) {
        text = format_gmt_date(uint32_t(mtime));
        last = mtime;
    }
    return text;
}

}  // namespace

str lookup_for_load_text_file(const str& name, str& modified, int, int) {
    return get_file(name, modified, 0, 0);
}

str get_html_directory() {
    return html_folder;
}

void set_web_html_directory(const str& folder) {
    html_folder = folder;
    folder_checked = 0;
    int n = str_length(folder);
    unsigned char last = n > 0 ? str_char_at(folder, n - 1) : 0;
    if (last != '/' && last != '\\')
        str_append(html_folder, str_contains_char(folder, '\\') ? str_backslash : str_slash);
}

web_file find_web_file(const str& name, int domain_id, int account_id, int64_t stream_from) {
    mutex_must_own(ctrl_run_mutex, "get_file2", 1);
    web_file f;
    int32_t row = 0;
    if (domain_id != 0 && account_id != 0 && (row = user_copy(name, account_id)) != 0) {
        web_log(domain_id, LOG_WEBSERVER, 9, "Load modified file %s for user %s", name,
                get_account_user(account_id));
    } else if (domain_id != 0 && (row = domain_copy(name, domain_id)) != 0) {
        web_log(domain_id, LOG_WEBSERVER, 9, "Load modified file %s from domain", name);
    } else if ((row = system_copy(name)) != 0) {
        web_log(domain_id, LOG_WEBSERVER, 9, "Load modified file %s", name);
    }
    if (row != 0) {
        f.modified = get(webpages, row, "timestamp");
        f.content = get(webpages, row, "content");
        f.size = str_length(f.content);
        return f;
    }
    disk_file d = from_disk(name, domain_id, true, stream_from);
    if (d.size > 0) {
        f.content = d.content;
        f.modified = disk_modified(d.mtime);
        f.fd = d.fd;
        f.size = d.size;
        return f;
    }
    auto it = builtin_file_store.find(name);
    if (it != builtin_file_store.end()) {
        f.modified = builtin_modified();
        f.content = it->second;
        f.size = str_length(f.content);
        return f;
    }
    web_log(domain_id, LOG_WEBSERVER, 5, "Web Server: File %s not found", name);
    return f;
}

str get_file2(const str& name, str& modified, int domain_id, int account_id) {
    web_file f = find_web_file(name, domain_id, account_id, 0);
    modified = f.modified;
    return f.content;
}

str strip_byte_order_mark(const str& content) {
    return strip_bom(content);
}

str get_file(const str& name, str& modified, int domain_id, int account_id) {
    return strip_bom(get_file2(name, modified, domain_id, account_id));
}

str get_default_file(const str& name, int domain_id) {
    if (domain_id != 0) {
        int32_t row = domain_copy(name, domain_id);
        if (row == 0) row = system_copy(name);
        if (row != 0) return get(webpages, row, "content");
    }
    disk_file d = from_disk(name, domain_id, false, 0);
    if (d.size > 0) return d.content;
    auto it = builtin_file_store.find(name);
    if (it != builtin_file_store.end()) return strip_bom(it->second);
    web_log(domain_id, LOG_WEBSERVER, 5, "Web Server: File %s not found", name);
    return str_empty;
}

void delete_file(const str& name, int domain_id, int account_id) {
    mutex_must_own(ctrl_run_mutex, "delete_file", 1);
    int32_t row;
    if (domain_id != 0 && account_id != 0)
        row = user_copy(name, account_id);
    else if (domain_id != 0)
        row = domain_copy(name, domain_id);
    else
        row = system_copy(name);
    if (row != 0) delete_row(webpages, row);
}

bool load_builtin_files(const str& path) {
    str data = read_file(path);
    if (str_length(data) < 4 || !str_equals_cstr(str_left(data, 4), builtin_magic)) {
        log_format(LOG_WEBSERVER, 1, "Could not read dictionary");
        return false;
    }
    int n = str_length(data);
    // A record that runs past the end reads zero bytes (before unscrambling)
    // for what is missing, and ends the walk.
    auto byte_at = [&](int offset) -> unsigned char {
        unsigned char raw = offset < n ? str_char_at(data, offset) : 0;
        return (unsigned char)(raw ^ scramble_table[offset % 100]);
    };
    int offset = 4;
    while (offset < n) {
        int name_length = byte_at(offset++);
        str name;
        for (int i = 0; i < name_length; i++)
            str_append_char(name, byte_at(offset++));
        int length = byte_at(offset) << 16 | byte_at(offset + 1) << 8 | byte_at(offset + 2);
        offset += 3;
        // Only what the file holds is read; a length past its end is cut.
        int available = n - offset < 0 ? 0 : n - offset;
        int take = length < available ? length : available;
        str content((const char*)nullptr, take);
        char* out = str_data_writable(content);
        for (int i = 0; i < take; i++)
            out[i] = char(byte_at(offset + i));
        builtin_file_store[name] = content;
        offset += length;
    }
    return true;
}

str pack_builtin_files(const std::map<str, str, str_less_fn>& files) {
    str plain(builtin_magic);
    for (auto& file : files) {
        int name_length = str_length(file.first) > 255 ? 255 : str_length(file.first);
        int length = str_length(file.second);
        if (length > 0xFFFFFF) continue;
        str_append_char(plain, (unsigned char)name_length);
        str_append(plain, str_left(file.first, name_length));
        str_append_char(plain, (unsigned char)(length >> 16));
        str_append_char(plain, (unsigned char)(length >> 8));
        str_append_char(plain, (unsigned char)length);
        str_append(plain, file.second);
    }
    char* p = str_data_writable(plain);
    for (int i = 4; i < str_length(plain); i++)
        p[i] = char((unsigned char)p[i] ^ scramble_table[i % 100]);
    return plain;
}

uint64_t builtin_file_digest(const str& name, const str& content) {
    static std::map<str, std::pair<str, uint64_t>, str_less_fn> digests;
    auto it = builtin_file_store.find(name);
    if (it == builtin_file_store.end() || str_length(it->second) != str_length(content) ||
        (str_data(it->second) != str_data(content) && !str_equals(it->second, content)))
        return 0;
    auto& known = digests[name];
    if (!str_is_empty(known.first) && str_data(known.first) == str_data(it->second))
        return known.second;
    uint64_t digest = 14695981039346656037ULL;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(str_data(it->second));
    for (int i = 0; i < str_length(it->second); i++)
        digest = (digest ^ p[i]) * 1099511628211ULL;
    known = {it->second, digest | 1};
    return known.second;
}

str get_help_link(const str& page_key, const str& language, bool with_base) {
    static std::map<str, str, str_less_fn> help_links;
    static str default_help_path;
    auto it = help_links.find(str_lower(page_key));
    if (!with_base) return it == help_links.end() ? str() : it->second;
    if (it != help_links.end()) return get_help_base(language) + it->second;
    if (str_is_empty(default_help_path)) return str_empty;
    return get_help_base(language) + default_help_path;
}

str get_help_base(const str&) {
    return read_setting("app_help");
}
