// Row files and the index file of persistent tables, and the cipher of the
// cells of encrypted columns.
#include "store/row_files.h"

#include "base/encoding.h"
#include "base/files.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/random.h"
#include "base/xml.h"
#include "base/xml_writer.h"
#include "crypto/aes.h"
#include "net/run_locks.h"
#include "store/settings_catalogue.h"
#include "store/settings_registry.h"
#include "store/table.h"

namespace {

const int cell_iv_length = 16;
const int base64_one_line = 65536;  // groups per line: no line breaks in practice

str row_file_path(const table& t, int32_t id) {
    return str_format("%s/%d.xml", t.name, id);
}

bool has_files(const table& t) {
    return t.persistent && !str_is_empty(t.name);
}

void put_u16(str& out, unsigned v) {
    str_append_char(out, (unsigned char)(v >> 8));
    str_append_char(out, (unsigned char)v);
}

void put_u32(str& out, uint32_t v) {
    str_append_char(out, (unsigned char)(v >> 24));
    str_append_char(out, (unsigned char)(v >> 16));
    str_append_char(out, (unsigned char)(v >> 8));
    str_append_char(out, (unsigned char)v);
}

// The stored form of a cell: enciphered for an encrypted column. Empty when
// the cell is not written at all.
str stored_value(table& t, const column_entry& c, const table_row& row, bool& enciphered) {
    enciphered =
        size_t(c.index) < t.encrypted_columns.size() && t.encrypted_columns[size_t(c.index)];
    const str& cell = row.values[size_t(c.index)];
    return enciphered ? encrypt_cell(t, cell) : cell;
}

str compose_tlvb(table& t, const table_row& row) {
    str out("TLVB");
    for (const column_entry& c : t.columns) {
        bool enciphered;
        str value = stored_value(t, c, row, enciphered);
        if (str_is_empty(value)) continue;
        put_u16(out, unsigned(str_length(c.name) & 0x7FFF) | (enciphered ? 0x8000u : 0));
        str_append(out, c.name);
        put_u32(out, uint32_t(str_length(value)));
        str_append(out, value);
    }
    return out;
}

str compose_xml(table& t, const table_row& row) {
    xml_element root(false);
    root.name = "row";
    for (const column_entry& c : t.columns) {
        bool enciphered;
        str value = stored_value(t, c, row, enciphered);
        if (enciphered) value = base64_encode(value, base64_one_line);
        if (str_is_empty(value)) continue;
        xml_element child(c.name, value);
        if (enciphered) xml_add_attribute(child, "encrypted", "true");
        xml_add_child(root, child);
    }
    return xml_to_text(root, true);
}

void store_cell(table& t, table_row& row, const str& column, const str& value, bool enciphered) {
    int c = column_index(t, column);
    if (c < 0) return;
    row.values[size_t(c)] = enciphered ? decrypt_cell(t, value) : value;
}

uint32_t get_be(const str& s, int at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v = (v << 8) | str_char_at(s, at + i);
    return v;
}

// Each length is taken from what follows it; a length that runs past the end
// takes what remains and ends the walk.
void parse_tlvb(table& t, table_row& row, const str& content) {
    int at = 4, end = str_length(content);
    while (at < end) {
        if (end - at < 2) break;
        unsigned h = get_be(content, at, 2);
        at += 2;
        bool enciphered = (h & 0x8000) != 0;
        int name_length = int(h & 0x7FFF);
        if (name_length > end - at) name_length = end - at;
        str column = str_substr(content, at, name_length);
        at += name_length;
        uint32_t value_length = 0;
        bool cut = false;
        if (end - at < 4) {
            at = end;
            cut = true;
        } else {
            value_length = get_be(content, at, 4);
            at += 4;
        }
        if (value_length > uint32_t(end - at)) {
            value_length = uint32_t(end - at);
            cut = true;
        }
        str value = str_substr(content, at, int(value_length));
        at += int(value_length);
        if (!str_is_empty(column)) store_cell(t, row, column, value, enciphered);
        if (cut) break;
    }
}

void parse_xml(table& t, table_row& row, const str& content) {
    xml_node document(content, 1);
    if (!str_equals_cstr(xml_node_name(document), "row")) return;
    str rest = xml_content(document);
    while (!str_is_empty(rest)) {
        str piece = xml_take_element(rest);
        xml_node element(piece, 0);
        str column = xml_node_name(element);
        if (str_is_empty(column)) continue;
        bool enciphered = str_equals_cstr(xml_attribute(element, "encrypted"), "true");
        str text = xml_text(element);
        store_cell(t, row, column, enciphered ? base64_decode(text) : text, enciphered);
    }
}

bool is_digits(const str& s, int from, int to) {
    if (from >= to) return false;
    for (int i = from; i < to; i++) {
        unsigned char c = str_char_at(s, i);
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The private file of an atomic write that never reached its rename: the
// target's name, a dot and six letters or digits ("5.xml.Ab12Cd",
// "index.txt.Ab12Cd").
bool is_stale_write(const str& name) {
    const int suffix = 7;
    int n = str_length(name);
    if (n <= suffix || str_char_at(name, n - suffix) != '.') return false;
    for (int i = n - suffix + 1; i < n; i++) {
        unsigned char c = str_char_at(name, i);
        bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alnum) return false;
    }
    str target = str_left(name, n - suffix);
    if (str_equals_cstr(target, "index.txt")) return true;
    int length = str_length(target);
    return length > 4 && str_equals_cstr(str_from(target, length - 4), ".xml") &&
           is_digits(target, 0, length - 4);
}

// The content of a row file or index file of the table's folder, read only
// when it is a regular file within the bound; anything else is skipped with a
// log line and reads as missing.
str read_table_file(const table& t, const str& path, int32_t max_size) {
    str content;
    switch (read_regular_file(path, max_size, content)) {
        case regular_read::ok:
        case regular_read::missing:
            break;
        case regular_read::not_regular:
            log_format(LOG_GENERAL, 1, "Table %s: %s is not a regular file, skipped", t.name, path);
            break;
        case regular_read::too_large:
            log_format(LOG_GENERAL, 1, "Table %s: %s is larger than %d bytes, skipped", t.name,
                       path, max_size);
            break;
        case regular_read::failed:
            log_format(LOG_GENERAL, 1, "Table %s: could not read %s", t.name, path);
            break;
    }
    return content;
}

// index.txt holds one decimal number; anything much longer is damaged.
const int32_t max_index_file_size = 64;

}  // namespace

// ---- index file ----

void read_index_file(table& t) {
    str text = read_table_file(t, str_format("%s/index.txt", t.name), max_index_file_size);
    // A damaged index file (no number, negative, beyond the id space) counts
    // as missing; the ids found on disk raise next_id again (list_row_ids).
    // A line end added by hand is no damage.
    int64_t id = 0;
    int n = str_length(text);
    while (n > 0 && str_contains_char(str_whitespace, char(str_char_at(text, n - 1))))
        n--;
    for (int i = 0; i < n && id <= max_row_id; i++) {
        unsigned char c = str_char_at(text, i);
        if (c < '0' || c > '9') {
            id = 0;
            break;
        }
        id = id * 10 + (c - '0');
    }
    t.next_id = id >= 1 && id <= int64_t(max_row_id) + 1 ? int32_t(id) : 1;
}

void write_index_file(table& t) {
    if (!has_files(t) || t.next_id == t.saved_next_id) return;
    if (write_regular_file(str_from_int(t.next_id), str_format("%s/index.txt", t.name)))
        t.saved_next_id = t.next_id;
    else
        log_format(LOG_GENERAL, 1, "Table %s: next row id %d not saved", t.name, t.next_id);
}

// ---- rows ----

str compose_row_file(table& t, int32_t id) {
    const table_row& row = get_row_record(t, id);
    if (&row == &empty_row) return str();
    return t.tlvb ? compose_tlvb(t, row) : compose_xml(t, row);
}

bool write_row(table& t, int32_t id, bool notify) {
    if (id <= 0 || !has_files(t)) return true;
    str path = row_file_path(t, id);
    bool written = true;
    table_page* page = find_page(t, id);
    table_row* row = page ? page->slots[id % table_page_size] : nullptr;
    if (row) {
        if (row->dirty) {
            str content = compose_row_file(t, id);
            if (str_length(content) > max_row_file_size) {
                log_format(LOG_GENERAL, 1, "Table %s: row %d is larger than %d bytes", t.name, id,
                           max_row_file_size);
                written = false;
            } else {
                written = write_regular_file(content, path);
            }
            if (written)
                row->dirty = false;
            else
                log_format(LOG_GENERAL, 1, "Table %s: row %d not saved, kept for the next write",
                           t.name, id);
        }
    } else {
        remove_file(path, true);
    }
    if (notify && t.change_callback) t.change_callback(t.name, id);
    return written;
}

void parse_row_file(table& t, int32_t id, const str& content) {
    bool in_memory = row_exists(t, id);
    table_row* row = make_row_record(t, id);
    if (!row) return;
    // A row already in memory (made while its table waited for the
    // background reading) leaves the indexes under its earlier cells; a row
    // made here is in no index yet.
    if (in_memory)
        for (size_t c = 0; c < t.value_indexes.size(); c++)
            if (t.value_indexes[c]) index_remove(t, int(c), row->values[c], id);
    if (str_length(content) >= 4 && str_equals_cstr(str_left(content, 4), "TLVB"))
        parse_tlvb(t, *row, content);
    else
        parse_xml(t, *row, content);
    for (size_t c = 0; c < t.value_indexes.size(); c++)
        if (t.value_indexes[c]) index_add(t, int(c), row->values[c], id);
}

void read_row(table& t, int32_t id) {
    mutex_must_own(ctrl_run_mutex, "read_row", 1);
    mutex_must_not_own(srv_run_mutex, "read_row", 2);
    if (str_is_empty(t.name) || id <= 0 || id > max_row_id) return;
    str content = read_table_file(t, row_file_path(t, id), max_row_file_size);
    if (str_is_empty(content)) return;
    parse_row_file(t, id, content);
}

std::vector<int32_t> list_row_ids(table& t) {
    std::vector<int32_t> ids;
    std::vector<dir_entry> entries;
    list_directory(entries, t.name);
    int32_t largest = 0;
    bool own_files = has_files(t);
    for (const dir_entry& e : entries) {
        // Writes run under the same lock as this listing, so such a file is
        // left over from an interrupted run. A folder named like a row file is
        // listed: reading it logs and skips it.
        if (own_files && !e.is_dir && is_stale_write(e.name)) {
            remove_file(str_format("%s/%s", t.name, e.name), false);
            continue;
        }
        str part = str_field(e.name, 0, '.');
        if (!str_is_number(part) || str_length(part) > 10) continue;
        if (!str_equals(part + str(".xml"), e.name)) continue;
        int32_t id = str_to_int(part);
        if (id <= 0 || id > max_row_id) continue;
        ids.push_back(id);
        if (id > largest) largest = id;
    }
    if (largest >= t.next_id) {
        t.next_id = largest + 1;
        write_index_file(t);
    }
    return ids;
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
    for (int32_t id : list_row_ids(t))
        read_row(t, id);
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
