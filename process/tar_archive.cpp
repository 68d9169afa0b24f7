// Tar archives in memory. A header block is 512 bytes: name (100), mode (8),
// owner (8), group (8), size (12), modification time (12), checksum (8),
// type (1), then zeros; octal fields end with a zero byte; the checksum is
// six octal digits, a zero byte and a blank.
#include "process/tar_archive.h"

#include <sys/stat.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "process/system_clock.h"

namespace {

const int block = 512;
const int end_blocks = 1024;

bool over_limit(const tar_archive& a, int64_t adding) {
    return a.size_limit > 0 && a.size + adding > a.size_limit;
}

void refuse_size(tar_archive& a) {
    a.refused++;
    log_format(LOG_WEBSERVER, 5, "tar: Cannot add file because it would exceed the total size");
}

bool name_fits(const str& name) {
    if (str_length(name) <= tar_max_name && !str_is_empty(tar_entry_name(name + str_nul)))
        return true;
    log_format(LOG_WEBSERVER, 1, "tar: Cannot add %s, the name does not fit in a header", name);
    return false;
}

void put_field(char* header, int offset, const str& text) {
    memcpy(header + offset, str_data(text), size_t(str_length(text)));
}

str make_header(const tar_archive& a, const str& name, bool directory, uint32_t length) {
    str header = str_repeat('\0', block);
    char* h = str_data_writable(header);
    put_field(h, 0, name);
    put_field(h, 100, str(directory ? "0040755" : "0100644"));
    put_field(h, 108, tar_octal(500, 7));
    put_field(h, 116, tar_octal(100, 7));
    put_field(h, 124, tar_octal(length, 11));
    put_field(h, 136, tar_octal(uint32_t(a.time), 11));
    memset(h + 148, ' ', 8);
    h[156] = directory ? '5' : '0';
    unsigned sum = 0;
    for (int i = 0; i < block; i++)
        sum += (unsigned char)h[i];
    put_field(h, 148, tar_octal(sum, 6));
    h[154] = 0;
    return header;
}

void append_chunk(tar_archive& a, const str& chunk) {
    a.chunks.push_back(chunk);
    a.size += str_length(chunk);
}

// The identity of a folder, to stop a link that leads back to an ancestor.
std::pair<uint64_t, uint64_t> folder_identity(const str& path) {
    struct stat st;
    str p = path + str_nul;
    if (stat(str_data(p), &st) != 0) return {0, 0};
    return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

void add_tree_below(tar_archive& a, const str& path,
                    std::set<std::pair<uint64_t, uint64_t>>& ancestors) {
    a.add_directory(path);
    auto identity = folder_identity(path);
    if (identity.second != 0 && !ancestors.insert(identity).second) {
        log_format(LOG_GENERAL, 1, "tar: %s leads back to a folder above it, not followed", path);
        return;
    }
    std::vector<dir_entry> entries;
    list_directory(entries, path);
    for (const dir_entry& e : entries) {
        str child = path + str_slash + e.name;
        if (e.is_dir)
            add_tree_below(a, child, ancestors);
        else
            a.add_file_from_disk(child);
    }
    if (identity.second != 0) ancestors.erase(identity);
}

bool all_zero(const str& data, int length) {
    const char* p = str_data(data);
    for (int i = 0; i < length; i++)
        if (p[i] != 0) return false;
    return true;
}

}  // namespace

tar_archive::tar_archive() : size(0), time(unix_time()), size_limit(0), refused(0) {}

void tar_archive::set_size_limit(int64_t limit) {
    size_limit = limit;
}

void tar_archive::set_time(int32_t seconds) {
    time = seconds;
}

bool tar_archive::add_directory(const str& path) {
    str name = path + str_slash;
    if (!name_fits(name)) return false;
    if (over_limit(*this, block)) {
        refuse_size(*this);
        return false;
    }
    append_chunk(*this, make_header(*this, name, true, 0));
    return true;
}

bool tar_archive::add_file(const str& name, const str& content) {
    if (!name_fits(name)) return false;
    int length = str_length(content);
    if (over_limit(*this, int64_t(length) + block)) {
        refuse_size(*this);
        return false;
    }
    append_chunk(*this, make_header(*this, name, false, uint32_t(length)));
    if (length == 0) return true;
    append_chunk(*this, content);
    int padding = (block - length % block) % block;
    if (padding) append_chunk(*this, str_repeat('\0', padding));
    return true;
}

bool tar_archive::add_file_from_disk(const str& path) {
    str content = read_file(path, false);
    if (str_is_empty(content)) return false;
    return add_file(path, content);
}

void tar_archive::add_tree(const str& path) {
    std::set<std::pair<uint64_t, uint64_t>> ancestors;
    add_tree_below(*this, path, ancestors);
}

bool tar_archive::finish(std::list<str>& out) {
    if (over_limit(*this, end_blocks)) {
        out.clear();
        return false;
    }
    append_chunk(*this, str_repeat('\0', end_blocks));
    out.swap(chunks);
    chunks.clear();
    return true;
}

str tar_octal(uint32_t value, int digits) {
    str out = str_repeat('0', digits);
    char* p = str_data_writable(out);
    for (int i = digits - 1; i >= 0 && value; i--) {
        p[i] = char('0' + (value & 7));
        value >>= 3;
    }
    return out;
}

str tar_entry_name(const str& header) {
    int n = str_length(header);
    for (int i = 0; i <= tar_max_name && i < n; i++) {
        unsigned char c = str_char_at(header, i);
        if (c == 0) return str_left(header, i);
        if (c <= 32 || c >= 128) return str();
    }
    return str();
}

int64_t tar_parse_octal(const str& text) {
    int64_t value = 0;
    for (int i = 0; i < str_length(text); i++) {
        unsigned char c = str_char_at(text, i);
        if (c >= '0' && c <= '7')
            value = value * 8 + (c - '0');
        else if (c == ' ')
            value = value * 8;
        else
            return -1;
        if (value > INT32_MAX) return -1;
    }
    return value;
}

tar_step tar_next(str& data, tar_entry& entry) {
    for (;;) {
        if (str_is_empty(data)) return tar_step::end;
        entry.name = tar_entry_name(data);
        if (!str_is_empty(entry.name)) break;
        if (str_length(data) < block || !all_zero(data, block)) return tar_step::not_tar;
        data = str_from(data, block);
    }
    entry.size_field = str_substr(data, 124, 11);
    entry.size = str_length(entry.size_field) == 11 ? tar_parse_octal(entry.size_field) : -1;
    if (entry.size < 0) return tar_step::invalid_length;
    entry.type = str_length(data) > 156 ? str_char_at(data, 156) : 0;
    int available = str_length(data) - block;
    if (available < 0) available = 0;
    int64_t take = entry.size < available ? entry.size : available;
    entry.content = str_substr(data, block, int(take));
    int64_t next = block + (entry.size + block - 1) / block * block;
    data = next >= str_length(data) ? str() : str_from(data, int(next));
    return tar_step::entry;
}

bool read_tar(const str& data, std::map<str, str, str_less_fn>& files) {
    str rest = data;
    tar_entry e;
    for (;;) {
        switch (tar_next(rest, e)) {
            case tar_step::end:
                return true;
            case tar_step::not_tar:
            case tar_step::invalid_length:
                log_format(LOG_GENERAL, 0, "Configuration: This is not a tar file");
                return false;
            case tar_step::entry:
                break;
        }
        if (e.type != '0' || e.size <= 0) {
            log_format(LOG_GENERAL, 0, "Configuration: Cannot read tar file %s", e.name);
            return false;
        }
        if (str_length(e.content) < e.size) {
            log_format(LOG_GENERAL, 0, "Configuration: This is not a tar file");
            return false;
        }
        files[e.name] = e.content;
    }
}
