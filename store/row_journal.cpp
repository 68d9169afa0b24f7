// The byte format of the row journal: header, records, their checksum.
#include "store/row_journal.h"

#include <cstring>

namespace {

const char magic[8] = {'K', 'V', 'J', 'R', 'N', 'L', '0', '1'};
const uint32_t header_bytes = 40;
const uint32_t longest_folder = 1024;
const uint32_t longest_name = 255;

uint64_t rotate(uint64_t v, int n) {
    return (v << n) | (v >> (64 - n));
}

// A 64-bit checksum eight bytes at a time: any change of the bytes, a cut
// or a stale tail changes it but by chance.
uint64_t mix(uint64_t h, const char* p, size_t n) {
    const uint64_t k1 = 0x9E3779B97F4A7C15ull, k2 = 0xBF58476D1CE4E5B9ull;
    h ^= n * k1;
    while (n >= 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        h = rotate(h ^ (w * k2), 29) * k1;
        p += 8;
        n -= 8;
    }
    uint64_t w = 0;
    memcpy(&w, p, n);
    return rotate(h ^ (w * k2), 29) * k1;
}

uint64_t finish(uint64_t h) {
    h ^= h >> 31;
    h *= 0x94D049BB133111EBull;
    return h ^ (h >> 29);
}

template <class T>
T take(const char* at) {
    T v;
    memcpy(&v, at, sizeof v);
    return v;
}

template <class T>
void put(char* at, T v) {
    memcpy(at, &v, sizeof v);
}

bool is_plain_part(const char* p, uint32_t n) {
    if (n == 0 || (n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return false;
    return memchr(p, 0, n) == nullptr;
}

uint64_t record_checksum(const char* at, uint32_t length) {
    uint64_t h = mix(0, at, 32);
    return finish(mix(h, at + header_bytes, length - header_bytes));
}

}  // namespace

void put_journal_header(char* at, const journal_header& h) {
    memset(at, 0, header_bytes);
    memcpy(at, magic, sizeof magic);
    put<uint32_t>(at + 8, h.half_size);
    put<uint64_t>(at + 16, h.epoch);
    put<uint64_t>(at + 24, h.applied);
    put<uint64_t>(at + 32, finish(mix(0, at, 32)));
}

bool get_journal_header(const char* at, journal_header& h) {
    if (memcmp(at, magic, sizeof magic) != 0) return false;
    if (take<uint64_t>(at + 32) != finish(mix(0, at, 32))) return false;
    h.half_size = take<uint32_t>(at + 8);
    h.epoch = take<uint64_t>(at + 16);
    h.applied = take<uint64_t>(at + 24);
    return h.half_size > 0 && h.half_size % 8 == 0;
}

size_t journal_record_size(uint32_t folder_length, uint32_t name_length, uint32_t data_length) {
    size_t n = size_t(header_bytes) + folder_length + name_length + data_length;
    return (n + 7) & ~size_t(7);
}

void put_journal_record(char* at, const journal_record& r) {
    uint32_t length = header_bytes + r.folder_length + r.name_length + r.data_length;
    memset(at, 0, header_bytes);
    put<uint32_t>(at, length);
    at[4] = char(r.kind);
    put<uint16_t>(at + 6, uint16_t(r.folder_length));
    put<uint32_t>(at + 8, r.data_length);
    put<uint16_t>(at + 12, uint16_t(r.name_length));
    put<uint64_t>(at + 16, r.epoch);
    put<uint64_t>(at + 24, r.number);
    char* p = at + header_bytes;
    memcpy(p, r.folder, r.folder_length);
    memcpy(p + r.folder_length, r.name, r.name_length);
    if (r.data_length) memcpy(p + r.folder_length + r.name_length, r.data, r.data_length);
    memset(at + length, 0,
           journal_record_size(r.folder_length, r.name_length, r.data_length) - length);
    put<uint64_t>(at + 32, record_checksum(at, length));
}

bool get_journal_record(const char* at, size_t left, uint64_t epoch, uint64_t number,
                        journal_record& out, size_t& size) {
    if (left < header_bytes) return false;
    uint32_t length = take<uint32_t>(at);
    uint32_t folder_length = take<uint16_t>(at + 6);
    uint32_t data_length = take<uint32_t>(at + 8);
    uint32_t name_length = take<uint16_t>(at + 12);
    unsigned char kind = (unsigned char)at[4];
    if (length < header_bytes || length > left ||
        uint64_t(length) != uint64_t(header_bytes) + folder_length + name_length + data_length)
        return false;
    if (kind != journal_write && !(kind == journal_removal && data_length == 0)) return false;
    if (take<uint64_t>(at + 16) != epoch) return false;
    uint64_t n = take<uint64_t>(at + 24);
    if (n == 0 || (number != 0 && n != number)) return false;
    if (take<uint64_t>(at + 32) != record_checksum(at, length)) return false;
    const char* p = at + header_bytes;
    if (!is_journal_path(p, folder_length, p + folder_length, name_length)) return false;
    out.kind = journal_kind(kind);
    out.epoch = epoch;
    out.number = n;
    out.folder = p;
    out.folder_length = folder_length;
    out.name = p + folder_length;
    out.name_length = name_length;
    out.data = p + folder_length + name_length;
    out.data_length = data_length;
    size = journal_record_size(folder_length, name_length, data_length);
    if (size > left) size = left;
    return true;
}

bool is_journal_path(const char* folder, uint32_t folder_length, const char* name,
                     uint32_t name_length) {
    if (folder_length > longest_folder || name_length > longest_name) return false;
    if (!is_plain_part(name, name_length) || memchr(name, '/', name_length)) return false;
    if (folder_length == 0) return false;
    uint32_t begin = 0;
    for (uint32_t i = 0; i <= folder_length; i++) {
        if (i < folder_length && folder[i] != '/') continue;
        if (!is_plain_part(folder + begin, i - begin)) return false;
        begin = i + 1;
    }
    return true;
}
