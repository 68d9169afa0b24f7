// The check over the hook tables of both halves.
#include "process/hook_tables.h"

#include <cstring>

#include "link/server_dispatch.h"

namespace {

typedef void (*any_slot)();

any_slot slot_of(const void* table, size_t i) {
    any_slot slot;
    memcpy(&slot, static_cast<const char*>(table) + i * sizeof slot, sizeof slot);
    return slot;
}

bool slot_is_empty(const hook_table& t, size_t i) {
    any_slot slot = slot_of(t.address, i);
    return slot == nullptr || (t.unset && slot == slot_of(t.unset, i));
}

const void* slot_address(const hook_table& t, size_t i) {
    return static_cast<const char*>(t.address) + i * sizeof(any_slot);
}

const left_empty* listed_slot(const std::vector<left_empty>& empty, const void* slot) {
    for (const left_empty& e : empty)
        if (e.slot == slot) return &e;
    return nullptr;
}

bool is_listed_message(const std::vector<left_empty>& empty, const char* element) {
    for (const left_empty& e : empty)
        if (e.message && strcmp(e.message, element) == 0) return true;
    return false;
}

bool is_unhandled(const std::vector<const char*>& unhandled, const char* element) {
    for (const char* u : unhandled)
        if (strcmp(u, element) == 0) return true;
    return false;
}

}  // namespace

std::vector<hook_finding> find_unset_slots(const std::vector<hook_table>& tables,
                                           const std::vector<left_empty>& empty,
                                           const std::vector<const char*>& unhandled) {
    std::vector<hook_finding> out;
    std::vector<const left_empty*> seen;
    for (const hook_table& t : tables) {
        for (size_t i = 0; i < t.slots; i++) {
            const left_empty* listed = listed_slot(empty, slot_address(t, i));
            if (listed) seen.push_back(listed);
            if (slot_is_empty(t, i) && !listed)
                out.push_back({t.name, int(i), nullptr, false, nullptr});
            if (!slot_is_empty(t, i) && listed)
                out.push_back({t.name, int(i), nullptr, true, listed->reason});
        }
    }
    for (const char* element : unhandled)
        if (!is_listed_message(empty, element))
            out.push_back({nullptr, -1, element, false, nullptr});
    for (const left_empty& e : empty) {
        if (e.message && !is_unhandled(unhandled, e.message))
            out.push_back({nullptr, -1, e.message, true, e.reason});
        bool in_a_table = false;
        for (const left_empty* s : seen)
            if (s == &e) in_a_table = true;
        if (e.slot && !in_a_table) out.push_back({nullptr, -1, nullptr, true, e.reason});
    }
    return out;
}

std::vector<hook_finding> unset_hook_slots() {
    std::vector<hook_table> tables;
    std::vector<left_empty> empty;
    server_hook_tables(tables, empty);
    control_hook_tables(tables, empty);
    return find_unset_slots(tables, empty, srv_elements_without_handler());
}
