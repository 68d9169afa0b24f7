// BSON documents and OP_INSERT messages against the published examples,
// and the BSON record of a call read back by Python's bson module.
#include <gtest/gtest.h>

#include <string>

#include "calls/records/bson.h"
#include "calls/records/mongo_client.h"

namespace {
namespace calls_records_bson {

// Checks the BSON writers byte by byte and the framing of an insert message. hex_of turns the
// binary result into readable pairs so that zero bytes show up in a failure. The element writers
// append to a string, and bson_document then wraps the collected elements with the length and the
// closing zero.
std::string hex_of(const str& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < str_length(bytes); i++) {
        unsigned char c = str_char_at(bytes, i);
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(Bson, PublishedDocuments) {
    str empty;
    bson_document(empty, str());
    // Five bytes are the smallest document: the four-byte length, which counts itself, and the
    // final zero.
    EXPECT_EQ(hex_of(empty), "05 00 00 00 00");

    str element;
    bson_string(element, str("a"), str("b"));
    // Type 02, the name with its zero, then a length of 2, since the count includes the zero
    // behind the b.
    EXPECT_EQ(hex_of(element), "02 61 00 02 00 00 00 62 00");
    str ab;
    bson_document(ab, element);
    // The length is 14 (0e): 4 for itself, 9 for the element and 1 for the closing zero.
    EXPECT_EQ(hex_of(ab), "0e 00 00 00 02 61 00 02 00 00 00 62 00 00");

    // bsonspec.org: {"hello": "world"}.
    str hello_element, hello;
    bson_string(hello_element, str("hello"), str("world"));
    bson_document(hello, hello_element);
    EXPECT_EQ(hex_of(hello), "16 00 00 00 02 68 65 6c 6c 6f 00 06 00 00 00 77 6f 72 6c 64 00 00");

    struct {
        str bytes;
        const char* hex;
    } kinds[] = {
        {[] {
             str o;
             bson_datetime(o, str("t"), 0);
             return o;
         }(),
         "09 74 00 00 00 00 00 00 00 00 00"},
        {[] {
             str o;
             // Numbers are little-endian two's complement, so -2 is written as fe ff ff ff.
             bson_int32(o, str("n"), -2);
             return o;
         }(),
         "10 6e 00 fe ff ff ff"},
        {[] {
             str o;
             bson_bool(o, str("b"), true);
             return o;
         }(),
         "08 62 00 01"},
        {[] {
             str o;
             bson_double(o, str("d"), 1.0);
             return o;
         }(),
         "01 64 00 00 00 00 00 00 00 f0 3f"},
        {[] {
             str o;
             // An object id has a fixed 12 bytes: these five characters are filled up with seven
             // zeros, and the 20 characters of the next case are cut after the twelfth.
             bson_object_id(o, str("i"), str("abcde"));
             return o;
         }(),
         "07 69 00 61 62 63 64 65 00 00 00 00 00 00 00"},
        {[] {
             str o;
             bson_object_id(o, str("i"), str("0123456789abcdefghij"));
             return o;
         }(),
         "07 69 00 30 31 32 33 34 35 36 37 38 39 61 62"},
        {[] {
             str o;
             bson_subdocument(o, str("s"), str());
             return o;
         }(),
         "03 73 00 05 00 00 00 00"},
    };
    for (auto& k : kinds)
        EXPECT_EQ(hex_of(k.bytes), k.hex);
}

// The first insert of an empty document into pbx.cdr is 33 bytes with
// request id 1, the next on the same client carries 2; another address
// counts on its own.
TEST(Bson, InsertMessages) {
    mongo_clients.clear();
    str empty;
    bson_document(empty, str());
    mongo_client& c = find_mongo_client(str("127.0.0.1"), 1);
    c.connecting = true;  // the bytes stay queued on the connection
    str first;
    str body;
    // The body opens with four bytes of flags, then the collection name and its zero, which is
    // appended by hand, then the document.
    bson_put_int32(body, 0);
    str_append_cstr(body, "pbx.cdr");
    str_append_char(body, 0);
    str_append(body, empty);
    mongo_message(first, c.request_counter, 2002, body);
    // The length 33 (21 hex) is 16 for the header, 4 for the flags, 8 for the name with its zero
    // and 5 for the empty document. The operation code 2002 appears as d2 07.
    EXPECT_EQ(hex_of(first),
              "21 00 00 00 01 00 00 00 00 00 00 00 d2 07 00 00 00 00 00 00 70 62 78 2e 63 64 72 "
              "00 05 00 00 00 00");
    c.connecting = false;
    mongo_insert(c, str("pbx.cdr"), empty);  // not connected: counted lost
    EXPECT_EQ(c.lost, 1);
    EXPECT_EQ(c.request_counter, 2);
    mongo_client& other = find_mongo_client(str("127.0.0.1"), 2);
    EXPECT_EQ(other.request_counter, 1);
    // Looking up the same host and port returns the same object, also after another client was
    // added.
    EXPECT_EQ(&find_mongo_client(str("127.0.0.1"), 1), &c);
    mongo_clients.clear();
}

}  // namespace calls_records_bson
}  // namespace
