// The provisioning template language: brace placeholders filled for the
// requesting device, conditions that switch the output off and on, loops
// over the device's accounts and address-book entries, nested parameters.
// Control half, caller holds ctrl_run_mutex.
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "base/str.h"

// What is known of a provisioning request, by key ("mac", "ip", "filename",
// query arguments ...); shared by every nested evaluation of one request.
typedef std::map<str, str, str_less_fn> pnp_request_values;

// The text rendered from the template for the definition (file name) and
// the device's accounts; empty when the definition is unknown. Nested
// evaluations stop at a depth of 8.
str pnp_evaluate(const str& template_text, const str& file_name, const str& encoding,
                 const std::vector<int>& accounts, pnp_request_values& values, int loop_count);

// The first innermost "{...}" of the text: before it, its inner text
// (trimmed of blanks, tabs, CR and LF) and after it. False (outputs
// untouched) when there is none.
bool find_placeholder(const str& text, str& before, str& inner, str& after);

// XML-escaped when the encoding is "xml", else unchanged.
str pnp_escape_value(const str& value, const str& encoding);

// Each placeholder replaced by the value of its lower-cased inner text;
// names without a value vanish.
str substitute_placeholders(const str& text, const std::map<str, str, str_less_fn>& values);

// One evaluation's state, for the parameter catalogue.
struct pnp_context {
    str file_name;
    str encoding;
    const std::vector<int>* accounts = nullptr;
    int current_id = 0;
    pnp_request_values* values = nullptr;
    int loop_count = 0;
    int depth = 0;
    // Inside an address-book loop body the current id names an `adrbook`
    // row, not an account.
    bool address_book_entry = false;
};

// The current account; 0 without one and inside an address-book body.
inline int pnp_account(const pnp_context& c) {
    return c.address_book_entry ? 0 : c.current_id;
}

// The placeholder name is exactly the word. The parameter families test
// every name they are asked against their words in turn: the length,
// known here for a literal, turns nearly all of them away at once.
template <size_t N>
inline bool name_is(const str& name, const char (&word)[N]) {
    return str_length(name) == int(N - 1) && str_equals_bytes(name, word, int(N - 1));
}

// Argument i of a placeholder, empty when it has fewer.
inline str pnp_argument(const std::vector<str>& arguments, size_t i) {
    return i < arguments.size() ? arguments[i] : str();
}

// Another definition's template rendered for the same device and request
// ({filehash}); false, and logged, beyond the depth limit.
bool pnp_evaluate_file(const pnp_context& outer, const str& text, const str& file_name,
                       const str& encoding, str& output);
// A PROV line to the system log and, when its level admits it, to the log
// of the current account's domain.
void pnp_log(const pnp_context& c, int level, const str& message);
