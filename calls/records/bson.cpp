// The BSON element writers.
#include "calls/records/bson.h"

#include <cstring>

namespace {

void put_name(str& out, unsigned char kind, const str& name) {
    str_append_char(out, kind);
    str_append(out, name);
    str_append_char(out, 0);
}

}  // namespace

void bson_put_int32(str& out, int32_t value) {
    uint32_t v = uint32_t(value);
    for (int i = 0; i < 4; i++)
        str_append_char(out, (unsigned char)(v >> (8 * i)));
}

void bson_put_int64(str& out, int64_t value) {
    uint64_t v = uint64_t(value);
    for (int i = 0; i < 8; i++)
        str_append_char(out, (unsigned char)(v >> (8 * i)));
}

void bson_double(str& out, const str& name, double value) {
    put_name(out, 0x01, name);
    int64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    bson_put_int64(out, bits);
}

void bson_string(str& out, const str& name, const str& value) {
    put_name(out, 0x02, name);
    bson_put_int32(out, str_length(value) + 1);
    str_append(out, value);
    str_append_char(out, 0);
}

void bson_subdocument(str& out, const str& name, const str& elements) {
    put_name(out, 0x03, name);
    bson_document(out, elements);
}

void bson_object_id(str& out, const str& name, const str& value) {
    put_name(out, 0x07, name);
    for (int i = 0; i < 12; i++)
        str_append_char(out, i < str_length(value) ? str_char_at(value, i) : 0);
}

void bson_bool(str& out, const str& name, bool value) {
    put_name(out, 0x08, name);
    str_append_char(out, value ? 1 : 0);
}

void bson_datetime(str& out, const str& name, time_ms value) {
    put_name(out, 0x09, name);
    bson_put_int64(out, int64_t(value));
}

void bson_int32(str& out, const str& name, int32_t value) {
    put_name(out, 0x10, name);
    bson_put_int32(out, value);
}

void bson_document(str& out, const str& elements) {
    bson_put_int32(out, str_length(elements) + 5);
    str_append(out, elements);
    str_append_char(out, 0);
}
