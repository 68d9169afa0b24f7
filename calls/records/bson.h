// BSON documents as the call records write them: elements appended to an
// element list, the list wrapped as a document. Integers little-endian;
// names are their bytes and one zero byte.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "base/time_values.h"

void bson_put_int32(str& out, int32_t value);
void bson_put_int64(str& out, int64_t value);
// 8 raw bytes of an IEEE 754 value.
void bson_double(str& out, const str& name, double value);
void bson_string(str& out, const str& name, const str& value);
void bson_subdocument(str& out, const str& name, const str& elements);
// The first 12 bytes of the value, filled up with zero bytes.
void bson_object_id(str& out, const str& name, const str& value);
void bson_bool(str& out, const str& name, bool value);
void bson_datetime(str& out, const str& name, time_ms value);
void bson_int32(str& out, const str& name, int32_t value);
// Total length, the elements, and one zero byte.
void bson_document(str& out, const str& elements);
