// The hook tables the two wiring files fill, and the check that every slot
// of them is filled but those a wiring file leaves empty by name: a slot
// nobody filled would silently do nothing.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

// Converts to every function pointer and to nothing else.
struct any_function_pointer {
    template <class F>
        requires std::is_function_v<F>
    constexpr operator F*() const {
        return nullptr;
    }
};

template <class T, size_t... I>
constexpr bool is_made_of_slots(std::index_sequence<I...>) {
    return requires { T{((void)I, any_function_pointer{})...}; };
}

// A struct whose members are all function pointers: its size is a whole
// number of them, and that many function pointers initialise every member.
template <class T>
constexpr bool is_hook_table =
    std::is_aggregate_v<T> && std::is_trivially_copyable_v<T> &&
    sizeof(T) % sizeof(void (*)()) == 0 &&
    is_made_of_slots<T>(std::make_index_sequence<sizeof(T) / sizeof(void (*)())>());

// One table a wiring file fills: its name, the header that declares it,
// its slots, and the table of its unset answers where a slot that nobody
// filled holds a function of the lower layer rather than null.
struct hook_table {
    const char* name;
    const char* header;
    const void* address;
    size_t slots;
    const void* unset;
};

template <class T>
constexpr hook_table table_of(const char* name, const char* header, const T& table,
                              const T* unset = nullptr) {
    static_assert(is_hook_table<T>, "a hook table holds function pointers only");
    return {name, header, &table, sizeof(T) / sizeof(void (*)()), unset};
}
// A lone hook of the foundation folders, a table of one slot.
template <class F>
    requires std::is_function_v<F>
constexpr hook_table table_of(const char* name, const char* header, F* const& slot) {
    return {name, header, &slot, 1, nullptr};
}

// A slot that stays empty, or a server-bound message without a handler,
// with the reason: mostly what is not built yet.
struct left_empty {
    const void* slot;
    const char* message;
    const char* reason;
};

template <class F>
constexpr left_empty empty_slot(F* const* slot, const char* reason) {
    static_assert(std::is_function_v<F>, "a hook slot is a function pointer");
    return {slot, nullptr, reason};
}
constexpr left_empty unhandled_message(const char* element, const char* reason) {
    return {nullptr, element, reason};
}

// What the check found: an empty slot (table, slot index) or a message
// without a handler that no list names; or an entry of a list (listed, with
// its reason) whose slot is filled, whose message has a handler, or whose
// slot lies in no table of the wiring: built or misplaced, it leaves the
// list.
struct hook_finding {
    const char* table;    // null for a message or a slot outside the tables
    int slot;             // -1 then
    const char* message;  // the element, for a message
    bool listed;
    const char* reason;   // the list's, for a listed entry
};

// The findings over the tables and lists of both halves, after their
// wiring; empty when every slot is filled or listed. The empty slots come
// first, in table order, then the messages, then the entries of the lists
// that are filled.
std::vector<hook_finding> unset_hook_slots();

// The tables and lists of each half's wiring file.
void server_hook_tables(std::vector<hook_table>& tables, std::vector<left_empty>& empty);
void control_hook_tables(std::vector<hook_table>& tables, std::vector<left_empty>& empty);

// The findings of unset_hook_slots for the given tables, lists and
// messages without a handler.
std::vector<hook_finding> find_unset_slots(const std::vector<hook_table>& tables,
                                           const std::vector<left_empty>& empty,
                                           const std::vector<const char*>& unhandled);
