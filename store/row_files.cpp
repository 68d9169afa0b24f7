// Row files and the index file of persistent tables, and the cipher of the
// cells of encrypted columns.
#include "store/row_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <cstring>
#include <string>

#include "base/encoding.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/random.h"
#include "base/xml.h"
#include "crypto/aes.h"
#include "net/run_locks.h"
#include "store/row_sync.h"
#include "store/settings_catalogue.h"
#include "store/settings_registry.h"
#include "store/table.h"

namespace {

const int cell_iv_length = 16;
const int base64_one_line = 65536;  // groups per line: no line breaks in practice
// index.txt holds one decimal number; anything much longer is damaged.
const int32_t max_index_file_size = 64;
const char xml_declaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

bool has_files(const table& t) {
    return t.persistent && !str_is_empty(t.name);
}

// "<id>.xml" into a buffer of at least 16 bytes.
void row_file_name(int32_t id, char* out) {
    snprintf(out, 16, "%d.xml", int(id));
}

// ---- composing ----

void put_u16(std::string& out, unsigned v) {
    out += char((v >> 8) & 0xFF);
    out += char(v & 0xFF);
}

void put_u32(std::string& out, uint32_t v) {
    out += char(v >> 24);
    out += char((v >> 16) & 0xFF);
    out += char((v >> 8) & 0xFF);
    out += char(v & 0xFF);
}

bool enciphered_column(const table& t, int column) {
    return size_t(column) < t.encrypted_columns.size() && t.encrypted_columns[size_t(column)];
}

void compose_tlvb(table& t, const table_row& row, std::string& out) {
    out.assign("TLVB");
    for (const column_entry& c : t.columns) {
        bool enciphered = enciphered_column(t, c.index);
        cell_bytes cell = row_cell(row, c.index);
        str stored;
        if (enciphered) {
            stored = encrypt_cell(t, row_cell_str(row, c.index));
            cell = cell_bytes{str_data(stored), str_length(stored)};
        }
        if (cell.length == 0) continue;
        put_u16(out, unsigned(str_length(c.name) & 0x7FFF) | (enciphered ? 0x8000u : 0));
        out.append(str_data(c.name), size_t(str_length(c.name)));
        put_u32(out, uint32_t(cell.length));
        out.append(cell.data, size_t(cell.length));
    }
}

void append_escaped(std::string& out, const char* p, int n) {
    int run = 0;
    for (int i = 0; i < n; i++) {
        const char* entity = nullptr;
        switch (p[i]) {
            case '\'': entity = "&apos;"; break;
            case '"': entity = "&quot;"; break;
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            default: continue;
        }
        out.append(p + run, size_t(i - run));
        out += entity;
        run = i + 1;
    }
    out.append(p + run, size_t(n - run));
}

// The bytes xml_to_text gives for the row element with one child per cell
// and the declaration in front.
void compose_xml(table& t, const table_row& row, std::string& out) {
    out.assign(xml_declaration);
    out += "<row>";
    size_t empty_size = out.size();
    for (const column_entry& c : t.columns) {
        bool enciphered = enciphered_column(t, c.index);
        cell_bytes cell = row_cell(row, c.index);
        str stored;
        if (enciphered) {
            stored = base64_encode(encrypt_cell(t, row_cell_str(row, c.index)), base64_one_line);
            cell = cell_bytes{str_data(stored), str_length(stored)};
        }
        if (cell.length == 0) continue;
        out += '<';
        out.append(str_data(c.name), size_t(str_length(c.name)));
        if (enciphered) out += " encrypted=\"true\"";
        out += '>';
        append_escaped(out, cell.data, cell.length);
        out += "</";
        out.append(str_data(c.name), size_t(str_length(c.name)));
        out += '>';
    }
    if (out.size() == empty_size) {
        out.resize(empty_size - 1);
        out += "/>";
    } else {
        out += "</row>";
    }
}

void compose(table& t, const table_row& row, std::string& out) {
    if (t.tlvb)
        compose_tlvb(t, row, out);
    else
        compose_xml(t, row, out);
}

// ---- parsing ----

// The cells read from one file, and the values that had to be made anew
// (unescaped or deciphered) to which some of them point.
struct parsed_row {
    std::vector<cell_source> cells;
    std::vector<str> made;

    void clear() {
        cells.clear();
        made.clear();
    }
    void add(int column, const char* data, int length) {
        cells.push_back(cell_source{column, data, length});
    }
    void add_made(int column, const str& value) {
        made.push_back(value);
        const str& kept = made.back();
        cells.push_back(cell_source{column, str_data(kept), str_length(kept)});
    }
};

parsed_row& parse_buffer() {
    static parsed_row* p = new parsed_row;
    return *p;
}

void add_cell(table& t, parsed_row& out, int column, const char* data, int length,
              bool enciphered) {
    if (column < 0) return;
    if (enciphered)
        out.add_made(column, decrypt_cell(t, str(data, length)));
    else
        out.add(column, data, length);
}

uint32_t get_be(const unsigned char* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v = (v << 8) | p[i];
    return v;
}

// Each length is taken from what follows it; a length that runs past the end
// takes what remains and ends the walk.
void parse_tlvb(table& t, const char* data, int end, parsed_row& out) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    int at = 4;
    while (at < end) {
        if (end - at < 2) break;
        unsigned h = get_be(p + at, 2);
        at += 2;
        bool enciphered = (h & 0x8000) != 0;
        int name_length = int(h & 0x7FFF);
        if (name_length > end - at) name_length = end - at;
        int name_at = at;
        at += name_length;
        uint32_t value_length = 0;
        bool cut = false;
        if (end - at < 4) {
            at = end;
            cut = true;
        } else {
            value_length = get_be(p + at, 4);
            at += 4;
        }
        if (value_length > uint32_t(end - at)) {
            value_length = uint32_t(end - at);
            cut = true;
        }
        if (name_length > 0)
            add_cell(t, out, column_index_bytes(t, data + name_at, name_length), data + at,
                     int(value_length), enciphered);
        at += int(value_length);
        if (cut) break;
    }
}

// The general reader: any text the XML reader of the system accepts.
void parse_xml_general(table& t, const str& content, parsed_row& out) {
    xml_node document(content, 1);
    if (!str_equals_cstr(xml_node_name(document), "row")) return;
    str rest = xml_content(document);
    while (!str_is_empty(rest)) {
        str piece = xml_take_element(rest);
        xml_node element(piece, 0);
        str column = xml_node_name(element);
        if (str_is_empty(column)) continue;
        int c = column_index(t, column);
        if (c < 0) continue;
        bool enciphered = str_equals_cstr(xml_attribute(element, "encrypted"), "true");
        str text = xml_text(element);
        out.add_made(c, enciphered ? decrypt_cell(t, base64_decode(text)) : text);
    }
}

bool starts_with(const char* p, int at, int n, const char* text) {
    int k = int(strlen(text));
    return n - at >= k && memcmp(p + at, text, size_t(k)) == 0;
}

// The form this system writes, read in one pass straight from the file's
// bytes: the declaration, "<row>", then children "<name>text</name>",
// "<name encrypted="true">text</name>" or "<name/>", blanks between them,
// text without "<" or ">". Gives up (false) on anything else, which the
// general reader then reads; whatever it accepts it reads exactly as the
// general reader does.
bool parse_xml_plain(table& t, const char* p, int n, parsed_row& out) {
    int i = 0;
    auto skip_blanks = [&] {
        while (i < n && xml_is_blank((unsigned char)p[i]))
            i++;
    };
    skip_blanks();
    if (starts_with(p, i, n, "<?")) {
        int j = i + 2;
        while (j + 1 < n && !(p[j] == '?' && p[j + 1] == '>')) {
            if (p[j] == '<' || p[j] == '>') return false;
            j++;
        }
        if (j + 1 >= n) return false;
        i = j + 2;
        skip_blanks();
    }
    if (starts_with(p, i, n, "<row/>")) return true;
    if (!starts_with(p, i, n, "<row>")) return false;
    i += 5;
    for (;;) {
        skip_blanks();
        if (i + 1 >= n || p[i] != '<') return false;
        if (p[i + 1] == '/') return true;  // the end of the row
        int name = i + 1, j = name;
        while (j < n && xml_is_name_char((unsigned char)p[j]))
            j++;
        int name_length = j - name;
        if (name_length == 0 || j >= n) return false;
        char last = p[j - 1];
        if (last == '-') return false;  // "-" before ">" counts as a closing mark
        int column = column_index_bytes(t, p + name, name_length);
        if (starts_with(p, j, n, "/>")) {
            add_cell(t, out, column, p, 0, false);
            i = j + 2;
            continue;
        }
        bool enciphered = false;
        if (starts_with(p, j, n, " encrypted=\"true\">")) {
            enciphered = true;
            j += 18;
        } else if (p[j] == '>') {
            j++;
        } else {
            return false;
        }
        int text = j;
        while (j < n && p[j] != '<' && p[j] != '>')
            j++;
        if (j + 1 >= n || p[j] != '<' || p[j + 1] != '/') return false;
        int text_length = j - text;
        j += 2;
        if (n - j < name_length + 1 || memcmp(p + j, p + name, size_t(name_length)) != 0 ||
            p[j + name_length] != '>')
            return false;
        i = j + name_length + 1;
        if (column < 0) continue;
        bool escaped = memchr(p + text, '&', size_t(text_length)) != nullptr;
        if (enciphered) {
            str value = str(p + text, text_length);
            if (escaped) value = xml_unescape(value);
            out.add_made(column, decrypt_cell(t, base64_decode(value)));
        } else if (escaped) {
            out.add_made(column, xml_unescape(str(p + text, text_length)));
        } else {
            out.add(column, p + text, text_length);
        }
    }
}

void parse_bytes(table& t, const char* data, int n, parsed_row& out) {
    out.clear();
    if (n >= 4 && memcmp(data, "TLVB", 4) == 0) {
        parse_tlvb(t, data, n, out);
        return;
    }
    if (parse_xml_plain(t, data, n, out)) return;
    out.clear();
    parse_xml_general(t, str(data, n), out);
}

// ---- reading files ----

// The buffer of every file read, kept between reads (control thread only).
std::vector<char>& read_buffer() {
    static std::vector<char>* b = new std::vector<char>;
    return *b;
}

void log_table_file(const table& t, const char* name, const char* what) {
    log_format(LOG_GENERAL, 1, "Table %s: %s/%S %S", t.name, t.name, name, what);
}

void log_too_large(const table& t, const char* name, int32_t max_size) {
    log_format(LOG_GENERAL, 1, "Table %s: %s/%S is larger than %d bytes, skipped", t.name, t.name,
               name, int(max_size));
}

int copy_pending_file(const table& t, const char* name, const char* data, int length,
                      int32_t max_size) {
    if (length > max_size) {
        log_too_large(t, name, max_size);
        return -1;
    }
    std::vector<char>& buffer = read_buffer();
    if (buffer.size() < size_t(length)) buffer.resize(size_t(length));
    memcpy(buffer.data(), data, size_t(length));
    return length;
}

// Reads a file of a table's folder whole into the read buffer: a regular
// file only, never through a link, at most max_size bytes. Anything else is
// skipped with a log line. The type the listing gave (DT_UNKNOWN when none)
// keeps FIFOs and devices from being opened at all; an unknown type is
// looked at first. The open never follows a link and never blocks, and the
// read stops past the bound, so an entry swapped after the listing reads
// as damaged or too large, never as something else. One open, one read and
// one close for a row file. A file whose newest change is still in the row
// journal is read from there. Returns the length, or -1 when the file is
// missing or skipped.
int read_table_file(const table& t, int folder_fd, const char* name, unsigned char type,
                    int32_t max_size) {
    const char* pending_data = nullptr;
    int pending_length = 0;
    switch (find_pending_row_file(t.name, name, pending_data, pending_length)) {
        case pending_row_file::removed:
            return -1;
        case pending_row_file::written:
            return copy_pending_file(t, name, pending_data, pending_length, max_size);
        case pending_row_file::none:
            break;
    }
    if (folder_fd < 0) return -1;
    if (type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) log_table_file(t, name, "could not be read");
            return -1;
        }
        type = S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
    }
    if (type != DT_REG) {
        log_table_file(t, name, "is not a regular file, skipped");
        return -1;
    }
    int fd = openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            log_table_file(t, name, "is not a regular file, skipped");
        else if (errno != ENOENT)
            log_format(LOG_GENERAL, 1, "Table %s: could not read %s/%S", t.name, t.name, name);
        return -1;
    }
    std::vector<char>& buffer = read_buffer();
    if (buffer.size() < 65536) buffer.resize(65536);
    size_t got = 0, limit = size_t(max_size) + 1;
    int error = 0;
    for (;;) {
        if (got == buffer.size()) {
            if (got >= limit) break;
            buffer.resize(std::min(buffer.size() * 2, limit));
        }
        size_t want = buffer.size() - got;
        ssize_t r = read(fd, buffer.data() + got, want);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) error = errno;
        if (r <= 0) break;
        got += size_t(r);
        if (size_t(r) < want) break;  // a regular file reads short only at its end
    }
    close(fd);
    if (error == EISDIR) {
        log_table_file(t, name, "is not a regular file, skipped");
        return -1;
    }
    if (error) {
        log_format(LOG_GENERAL, 1, "Table %s: could not read %s/%S", t.name, t.name, name);
        return -1;
    }
    if (got > size_t(max_size)) {
        log_too_large(t, name, max_size);
        return -1;
    }
    return int(got);
}

// The folder of a table, for reading files relative to it; -1 when missing.
int open_folder(const table& t) {
    std::string path(str_data(t.name), size_t(str_length(t.name)));
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void read_row_at(table& t, int folder_fd, int32_t id, unsigned char type) {
    char name[16];
    row_file_name(id, name);
    int n = read_table_file(t, folder_fd, name, type, max_row_file_size);
    if (n <= 0) return;
    parsed_row& parsed = parse_buffer();
    parse_bytes(t, read_buffer().data(), n, parsed);
    store_row_cells(t, id, parsed.cells);
}

// ---- folder listing ----

bool is_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool all_digits(const char* p, size_t n) {
    if (n == 0) return false;
    for (size_t i = 0; i < n; i++)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}

// The private file of a write that never reached its rename: the target's
// name, a dot and six letters or digits ("5.xml.Ab12Cd", "index.txt.Ab12Cd").
bool is_stale_write(const char* name) {
    const size_t suffix = 7;
    size_t n = strlen(name);
    if (n <= suffix || name[n - suffix] != '.') return false;
    for (size_t i = n - suffix + 1; i < n; i++)
        if (!is_alnum((unsigned char)name[i])) return false;
    size_t length = n - suffix;
    if (length == 9 && memcmp(name, "index.txt", 9) == 0) return true;
    return length > 4 && memcmp(name + length - 4, ".xml", 4) == 0 &&
           all_digits(name, length - 4);
}

// The row id a file name stands for: digits and ".xml", a positive id.
int32_t row_id_of(const char* name) {
    size_t n = strlen(name);
    if (n < 5 || n > 14 || memcmp(name + n - 4, ".xml", 4) != 0) return 0;
    if (!all_digits(name, n - 4)) return 0;
    int64_t id = 0;
    for (size_t i = 0; i + 4 < n; i++)
        id = id * 10 + (name[i] - '0');
    return id > 0 && id <= max_row_id ? int32_t(id) : 0;
}

// The row of a private write file "<id>.xml.XXXXXX" when its target is a
// row file of canonical name, else 0.
int32_t row_id_of_prefix(const char* name) {
    size_t n = strlen(name);
    if (n < 12 || name[0] == '0') return 0;
    char target[16];
    size_t length = n - 7;
    if (length >= sizeof target) return 0;
    memcpy(target, name, length);
    target[length] = 0;
    return row_id_of(target);
}

}  // namespace

// ---- index file ----

void read_index_file(table& t) {
    // A damaged index file (no number, negative, beyond the id space) counts
    // as missing; the ids found on disk raise next_id again (list_row_ids).
    // A line end added by hand is no damage.
    t.next_id = 1;
    t.saved_next_id = 0;
    if (str_is_empty(t.name)) return;
    // A folder not made yet may have its files in the row journal.
    int folder = open_folder(t);
    int n = read_table_file(t, folder, "index.txt", DT_UNKNOWN, max_index_file_size);
    if (folder >= 0) close(folder);
    const char* text = read_buffer().data();
    while (n > 0 && xml_is_blank((unsigned char)text[n - 1]))
        n--;
    int64_t id = 0;
    for (int i = 0; i < n && id <= max_row_id; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c < '0' || c > '9') {
            id = 0;
            break;
        }
        id = id * 10 + (c - '0');
    }
    t.next_id = id >= 1 && id <= int64_t(max_row_id) + 1 ? int32_t(id) : 1;
    if (t.next_id == id) t.saved_next_id = t.next_id;
}

namespace {

void save_index_file(table& t, int32_t mark) {
    str text = str_from_int(mark);
    if (replace_row_file(t.name, str("index.txt"), str_data(text), str_length(text)))
        t.saved_next_id = mark;
    else
        log_format(LOG_GENERAL, 1, "Table %s: next row id %d not saved", t.name, mark);
}

}  // namespace

void write_index_file(table& t) {
    if (!has_files(t) || t.next_id <= t.saved_next_id) return;
    int64_t mark = int64_t(t.next_id) - 1 + row_id_block;
    if (mark > int64_t(max_row_id) + 1) mark = int64_t(max_row_id) + 1;
    save_index_file(t, int32_t(mark));
}

void rewind_index_file(table& t) {
    if (!has_files(t) || t.next_id == t.saved_next_id) return;
    save_index_file(t, t.next_id);
}

// ---- rows ----

str compose_row_file(table& t, int32_t id) {
    const table_row& row = get_row_record(t, id);
    if (&row == &empty_row) return str();
    std::string out;
    compose(t, row, out);
    return str(out.data(), int(out.size()));
}

bool write_row(table& t, int32_t id, bool notify) {
    if (id <= 0 || !has_files(t)) return true;
    char name[16];
    row_file_name(id, name);
    bool written = true;
    table_row* row = row_in_memory(t, id);
    if (row) {
        if (row->dirty) {
            // An index file whose write failed catches up before the first
            // row file it does not cover.
            if (id >= t.saved_next_id) write_index_file(t);
            static std::string* content = new std::string;
            compose(t, *row, *content);
            if (content->size() > size_t(max_row_file_size)) {
                log_format(LOG_GENERAL, 1, "Table %s: row %d is larger than %d bytes", t.name, id,
                           max_row_file_size);
                written = false;
            } else {
                written =
                    replace_row_file(t.name, str(name), content->data(), int(content->size()));
            }
            if (written)
                row->dirty = false;
            else
                log_format(LOG_GENERAL, 1, "Table %s: row %d not saved, kept for the next write",
                           t.name, id);
        }
    } else {
        remove_row_file(t.name, str(name));
    }
    if (notify && t.change_callback) t.change_callback(t.name, id);
    return written;
}

void parse_row_file(table& t, int32_t id, const str& content) {
    if (id <= 0 || id > max_row_id) return;
    parsed_row& parsed = parse_buffer();
    // The content may live in the read buffer of the files: parse a copy.
    str kept = content;
    parse_bytes(t, str_data(kept), str_length(kept), parsed);
    store_row_cells(t, id, parsed.cells);
}

void parse_row_file_general(table& t, int32_t id, const str& content) {
    if (id <= 0 || id > max_row_id) return;
    parsed_row& parsed = parse_buffer();
    parsed.clear();
    if (str_length(content) >= 4 && str_equals_cstr(str_left(content, 4), "TLVB"))
        parse_tlvb(t, str_data(content), str_length(content), parsed);
    else
        parse_xml_general(t, content, parsed);
    store_row_cells(t, id, parsed.cells);
}

void read_row(table& t, int32_t id) {
    mutex_must_own(ctrl_run_mutex, "read_row", 1);
    mutex_must_not_own(srv_run_mutex, "read_row", 2);
    if (str_is_empty(t.name) || id <= 0 || id > max_row_id) return;
    int folder = open_folder(t);
    read_row_at(t, folder, id, DT_UNKNOWN);
    if (folder >= 0) close(folder);
}

int read_unread_rows(table& t, int most) {
    int done = 0;
    int folder = -1;
    for (; done < most; done++) {
        unsigned char type = DT_UNKNOWN;
        int32_t id = take_unread_row(t, type);
        if (!id) break;
        // A row already in memory was read when it was first asked for,
        // and may have changed since: its file is not read over it.
        if (row_in_memory(t, id)) continue;
        if (folder < 0) folder = open_folder(t);
        if (folder < 0) continue;
        read_row_at(t, folder, id, type);
    }
    if (folder >= 0) close(folder);
    return done;
}

namespace {

// The row files of a table's folder with the type the listing gives, in
// listing order: one pass, no look at each entry. Raises next_id above the
// largest id and removes the leftovers of interrupted writes.
// A row file as a write leaves it: not empty, and ending where its form
// ends (a TLVB file with its last entry complete, an XML file with the end
// of its row element). A file cut short by a power cut is not.
bool looks_whole(const char* p, int n) {
    if (n <= 0) return false;
    if (n >= 4 && memcmp(p, "TLVB", 4) == 0) {
        const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
        int at = 4;
        while (at < n) {
            if (n - at < 2) return false;
            at += 2 + int(get_be(u + at, 2) & 0x7FFF);
            if (n - at < 4) return false;
            uint32_t length = get_be(u + at, 4);
            at += 4;
            if (length > uint32_t(n - at)) return false;
            at += int(length);
        }
        return true;
    }
    while (n > 0 && xml_is_blank((unsigned char)p[n - 1]))
        n--;
    return (n >= 6 && memcmp(p + n - 6, "</row>", 6) == 0) ||
           (n >= 6 && memcmp(p + n - 6, "<row/>", 6) == 0);
}

// After a power cut a row's file may be empty or cut short while the file
// it replaced is still there under a private name (replace_row_file): the
// newest whole one of those takes its place again. Otherwise the private
// files are left over from an interrupted run and go.
void settle_replaced_files(table& t, int folder_fd, int32_t id, bool listed,
                           std::vector<std::string>& leftovers) {
    char name[16];
    row_file_name(id, name);
    bool whole = false;
    if (listed) {
        int n = read_table_file(t, folder_fd, name, DT_UNKNOWN, max_row_file_size);
        whole = n < 0 || looks_whole(read_buffer().data(), n);  // skipped: not ours to mend
    }
    const std::string* best = nullptr;
    timespec best_time{};
    if (listed && !whole) {
        for (const std::string& leftover : leftovers) {
            struct stat st;
            if (fstatat(folder_fd, leftover.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            int n = read_table_file(t, folder_fd, leftover.c_str(), DT_UNKNOWN, max_row_file_size);
            if (!looks_whole(read_buffer().data(), n)) continue;
            bool newer = !best || st.st_mtim.tv_sec > best_time.tv_sec ||
                         (st.st_mtim.tv_sec == best_time.tv_sec &&
                          st.st_mtim.tv_nsec > best_time.tv_nsec);
            if (newer) {
                best = &leftover;
                best_time = st.st_mtim;
            }
        }
    }
    if (best && renameat(folder_fd, best->c_str(), folder_fd, name) == 0)
        log_format(LOG_GENERAL, 1, "Table %s: row %d was cut short, its previous file is back",
                   t.name, id);
    for (const std::string& leftover : leftovers)
        if (&leftover != best && unlinkat(folder_fd, leftover.c_str(), 0) != 0 && errno != ENOENT)
            log_format(LOG_GENERAL, 1, "Cannot remove file %s/%S", t.name, leftover.c_str());
}

// The row files of a table's folder with the type the listing gives, in
// listing order: one pass, no look at each entry. Raises next_id above the
// largest id and settles the private files of writes (leftovers of an
// interrupted run, or files a write replaced whose removal waits for the
// sync of the new one).
std::vector<listed_row_file> list_row_files(table& t) {
    std::vector<listed_row_file> files;
    if (str_is_empty(t.name)) return files;
    settle_row_folder(t.name);
    std::string path(str_data(t.name), size_t(str_length(t.name)));
    DIR* dir = opendir(path.c_str());
    if (!dir) return files;
    int32_t largest = 0;
    bool own_files = has_files(t);
    std::map<int32_t, std::vector<std::string>> replaced;
    while (dirent* d = readdir(dir)) {
        // Writes run under the same lock as this listing, and the journal's
        // changes of the folder are in place (settle_row_folder), so no
        // write is under way. A folder named like a row file is listed:
        // reading it logs and skips it.
        if (own_files && d->d_type != DT_DIR && is_stale_write(d->d_name)) {
            int32_t target = row_id_of_prefix(d->d_name);
            if (target) {
                replaced[target].push_back(d->d_name);
            } else if (unlinkat(dirfd(dir), d->d_name, 0) != 0) {
                log_format(LOG_GENERAL, 1, "Cannot remove file %s/%S", t.name, d->d_name);
            }
            continue;
        }
        int32_t id = row_id_of(d->d_name);
        if (!id) continue;
        // The type of a name with leading zeros is not that of the row's
        // canonical file, which is the one read.
        unsigned char type = d->d_name[0] == '0' ? (unsigned char)DT_UNKNOWN : d->d_type;
        files.push_back(listed_row_file{id, type});
        if (id > largest) largest = id;
    }
    if (!replaced.empty()) {
        std::vector<int32_t> listed;
        for (const listed_row_file& f : files)
            listed.push_back(f.id);
        std::sort(listed.begin(), listed.end());
        for (auto& [id, leftovers] : replaced)
            settle_replaced_files(t, dirfd(dir), id,
                                  std::binary_search(listed.begin(), listed.end(), id), leftovers);
    }
    closedir(dir);
    if (largest >= t.next_id) {
        t.next_id = largest + 1;
        write_index_file(t);
    }
    return files;
}

// Ascending, each id once (a name with leading zeros stands for the same
// row; its canonical file is read, of unknown type).
void sort_files(std::vector<listed_row_file>& files) {
    std::sort(files.begin(), files.end(),
              [](const listed_row_file& a, const listed_row_file& b) { return a.id < b.id; });
    size_t kept = 0;
    for (size_t i = 0; i < files.size(); i++) {
        if (kept > 0 && files[kept - 1].id == files[i].id) {
            files[kept - 1].type = DT_UNKNOWN;
            continue;
        }
        files[kept++] = files[i];
    }
    files.resize(kept);
}

}  // namespace

std::vector<int32_t> list_row_ids(table& t) {
    std::vector<int32_t> ids;
    for (const listed_row_file& f : list_row_files(t))
        ids.push_back(f.id);
    return ids;
}

std::vector<listed_row_file> list_row_files_sorted(table& t) {
    std::vector<listed_row_file> files = list_row_files(t);
    sort_files(files);
    return files;
}

void reset_table(table& t, const str& name) {
    drop_all_rows(t);
    t.next_id = 1;
    t.name = name;
    read_index_file(t);
}

void load_table(table& t, const str& name) {
    reset_table(t, name);
    if (!t.persistent) return;
    // In ascending id order: rows then join their pages and index groups at
    // the end, and the listing order of the folder means nothing.
    std::vector<listed_row_file> files = list_row_files_sorted(t);
    if (files.empty()) return;
    int folder = open_folder(t);
    if (folder < 0) return;
    for (const listed_row_file& f : files)
        read_row_at(t, folder, f.id, f.type);
    close(folder);
}

// ---- cell cipher ----

str init_cell_cipher(const table&) {
    str random = ctrl_read_registry(slot_random);
    str material;
    if (str_is_empty(random)) {
        material = random_bytes(cell_iv_length);
        ctrl_write_registry(slot_random, base64_encode(material, base64_one_line), true);
    } else {
        material = base64_decode(random);
    }
    return str_xor(material, get_cell_key_constant());
}

namespace {

aes_context& cell_cipher(table& t) {
    if (!t.cipher) t.cipher = new aes_context;
    return *t.cipher;
}

}  // namespace

str encrypt_cell(table& t, const str& value) {
    str key = init_cell_cipher(t);
    str iv = random_bytes(cell_iv_length);
    aes_context& cipher = cell_cipher(t);
    aes_setup(cipher, 128, 1);
    aes_set_encrypt_key(cipher, key, iv);
    if (str_is_empty(value)) return iv;
    return iv + aes_encrypt(cipher, value);
}

str decrypt_cell(table& t, const str& stored) {
    if (str_length(stored) <= cell_iv_length) return str();
    str key = init_cell_cipher(t);
    aes_context& cipher = cell_cipher(t);
    aes_setup(cipher, 128, 1);
    aes_set_decrypt_key(cipher, key, str_left(stored, cell_iv_length));
    return aes_decrypt(cipher, str_from(stored, cell_iv_length));
}

void release_cell_cipher(table& t) {
    delete t.cipher;
    t.cipher = nullptr;
}
