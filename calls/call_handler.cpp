// The type words of call objects, the methods their classes registered, and
// the slots a handler writes back.
#include "calls/call_handler.h"

#include <cstring>

#include "store/row_files.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// ringing, connected, failure, hang-up: whether the class has the method;
// then whether ringing without a method plays the ringback.
const call_handler_word handler_words[] = {
    {"acd", true, true, true, true, false},
    {"attendant", true, true, true, true, false},
    {"caller", false, true, true, false, false},
    {"conference", false, false, false, true, true},
    {"extcall", true, true, true, true, false},
    {"hoot", true, true, true, true, false},
    {"hunt", true, true, true, true, false},
    {"ivrnode", false, false, false, false, true},
    {"mailbox", false, false, false, true, true},
    {"orbit", false, false, false, true, true},
    {"srvflag", false, false, false, false, true},
    {"starcode", false, false, false, true, true},
};
// Taken from the table, so a new row also sizes the two arrays below, which share its index.
const int handler_word_count = int(sizeof handler_words / sizeof handler_words[0]);

call_handler_methods registered[handler_word_count];
// Kept apart from the methods, since a class may register with every entry unset and still count
// as registered.
bool is_registered[handler_word_count];

// Gives -1 for an unknown word; callers must test for it before indexing.
int word_index(const str& type) {
    for (int i = 0; i < handler_word_count; i++)
        if (str_equals_cstr(type, handler_words[i].type)) return i;
    return -1;
}

}  // namespace

const call_handler_word* find_call_handler_word(const str& type) {
    int i = word_index(type);
    return i < 0 ? nullptr : &handler_words[i];
}

bool register_call_handler(const char* type, const call_handler_methods& methods) {
    int i = word_index(str(type));
    if (i < 0) return false;
    registered[i] = methods;
    is_registered[i] = true;
    return true;
}

// The pointer goes into a fixed array, so clearing empties the entry in place and a held pointer
// then shows unset methods.
const call_handler_methods* find_call_handler(const str& type) {
    int i = word_index(type);
    return i >= 0 && is_registered[i] ? &registered[i] : nullptr;
}

void clear_call_handlers() {
    for (int i = 0; i < handler_word_count; i++) {
        registered[i] = {};
        is_registered[i] = false;
    }
}

// The position of a name here is also its index in the values and in the copies first read.
const char* const call_handler_slots::slot_names[slot_count] = {
    "is", "if", "i1", "i2", "i3", "i4", "i5", "i6", "i7", "i8", "iu", "ia"};

call_handler_slots::call_handler_slots(int32_t call_id) : call(call_id) {
    for (int i = 0; i < slot_count; i++) {
        read[i] = get(cobjs, call, slot_names[i]);
        // The second copy stays untouched, so the destructor can tell which slots the handler
        // changed.
        values[i] = read[i];
    }
}

call_handler_slots::~call_handler_slots() {
    // The handler's own method may have ended the call, and its row must not be written then.
    if (!row_exists(cobjs, call)) return;
    bool wrote = false;
    for (int i = 0; i < slot_count; i++) {
        // A slot the handler left alone is not written, so a value that other code put in that
        // cell meanwhile survives.
        if (str_equals(values[i], read[i])) continue;
        set_cell(cobjs, call, slot_names[i], values[i], false, false);
        wrote = true;
    }
    // All changed cells go out in one row write, and none is made when nothing changed.
    if (wrote) write_row(cobjs, call, false);
}

// Changes made through the pointer are stored when the handler is destroyed; the pointer must not
// outlive it.
str* call_handler_slots::slot(const char* name) {
    for (int i = 0; i < slot_count; i++)
        if (strcmp(name, slot_names[i]) == 0) return &values[i];
    return nullptr;
}

void hand_call_to_handler(int32_t call, const new_call_request& request) {
    const call_handler_methods* m = find_call_handler(get(cobjs, call, "type"));
    if (m && m->on_new_call) m->on_new_call(call, request);
}
