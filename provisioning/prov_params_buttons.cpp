// Provisioning parameters of the phone's buttons, the entries of an
// address-book loop, images, the certificate a phone must trust, file hashes
// and the date stamp.
#include <ctime>

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/encoding.h"
#include "base/escape.h"
#include "base/files.h"
#include "base/text_utils.h"
#include "base/format.h"
#include "base/time_values.h"
#include "base/timezone.h"
#include "calls/buttons/button_lists.h"
#include "crypto/certificate.h"
#include "crypto/certificate_store.h"
#include "crypto/md5.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/pnp_evaluate.h"
#include "provisioning/pnp_parameters.h"
#include "provisioning/prov_render.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// The key types a phone shows as "button N".
const char* const numbered_types[] = {
    "shared", "extension", "long", "flag",     "park",     "record", "dnd",  "login", "intercom",
    "speed",  "redirect",  "blf",  "blf1",     "blf2",     "queue",  "mwi",  "cell",
};

// Produces the text of template parameters about phone buttons, address-book entries, images,
// certificates, file hashes and the date. The two append functions at the end are the entry
// points: each returns false for a name it does not handle, leaving the output as it was, and true
// once the name is its own, even if the text is empty. Button parameters find their row through
// the current account's button list and the phone model. Values from the tables are escaped for
// the file's encoding, while generated or template text is marked raw and written unchanged.
bool is_numbered_type(const str& type) {
    for (const char* t : numbered_types)
        if (str_equals_cstr(type, t)) return true;
    return false;
}

bool is_blf_type(const str& type) {
    return str_equals_cstr(type, "blf") || str_equals_cstr(type, "blf1") ||
           str_equals_cstr(type, "blf2");
}

// Gives the row of the button with this number in the list chosen for the account and model, or 0
// when there is no list, no number or no such button. A request without a model searches with an
// empty one.
int32_t button_row(const pnp_context& c, const str& number) {
    auto model = c.values->find(str("model"));
    int list = find_button_list(pnp_account(c), model == c.values->end() ? str() : model->second);
    if (list <= 0 || str_is_empty(number)) return 0;
    return find_row(buttons, str("profile"), str_from_int(list), str("number"), number);
}

// The display name of the monitored account, when it still exists.
str monitored_name(int32_t row) {
    int account = str_to_int(get(buttons, row, "user"));
    if (account <= 0 || !row_exists(users, account)) return str();
    return get_account_display_name(account);
}

// Tries the button's own label, then the name of the monitored account, then the bare parameter,
// so a button whose account was deleted still shows something.
str blf_label(int32_t row) {
    str label = get(buttons, row, "label");
    if (!str_is_empty(label)) return label;
    str name = monitored_name(row);
    return str_is_empty(name) ? get(buttons, row, "parameter") : name;
}

// TEXT of the first KEY=TEXT field (from index first on) whose KEY equals
// the key, form-decoded; false when none does. A field without "=" is a
// KEY with an empty TEXT.
bool choose_pair(const std::vector<str>& arguments, size_t first, const str& key, str& value) {
    // The first match wins, so a repeated KEY further on has no effect. The KEY is compared as
    // written; only the TEXT is decoded.
    for (size_t i = first; i < arguments.size(); i++) {
        str_vector pair = split_to_vector(arguments[i], '=');
        if (pair.empty() || !str_equals(pair[0], key)) continue;
        value = pair.size() > 1 ? url_decode_form(pair[1]) : str();
        return true;
    }
    return false;
}

// The value of a button parameter; false for a name that is none.
bool button_value(const pnp_context& c, const str& name, const std::vector<str>& arguments,
                  str& value, bool& raw) {
    bool known = name_is(name, "button") || name_is(name, "enum_button") || name_is(name, "blf") ||
                 name_is(name, "blf-label") || name_is(name, "blf-prefix") ||
                 name_is(name, "blf-type") || name_is(name, "button-label") ||
                 name_is(name, "button-param") || name_is(name, "yealink-button-type") ||
                 name_is(name, "speed-label") || name_is(name, "speed-number");
    // Tested before any table is read, so names of other families cost no button lookup.
    if (!known) return false;
    int32_t row = button_row(c, pnp_argument(arguments, 0));
    str type = row == 0 ? str() : get(buttons, row, "type");
    str parameter = row == 0 ? str() : get(buttons, row, "parameter");
    str label = row == 0 ? str() : get(buttons, row, "label");
    // Handled ahead of the test for a missing row because it has a default to offer. Arguments are
    // the number, the default and then the pairs: with 3, 0, blf=a and speed=b, a speed button 3
    // gives b, while a park button or no button 3 gives 0.
    if (name_is(name, "enum_button")) {
        raw = true;
        if (row == 0 || !choose_pair(arguments, 2, type, value))
            value = url_decode_form(pnp_argument(arguments, 1));
        return true;
    }
    // A button that is not configured gives empty text, yet the name counts as handled.
    if (row == 0) return true;
    if (name_is(name, "button")) {
        // Fixed words need no escaping; only the last branch, which adds the stored parameter,
        // switches it on again. Button 5 of type park becomes "button 5", private becomes "line",
        // and type prefix with parameter 9 becomes "prefix 9".
        raw = true;
        if (is_numbered_type(type)) value = str("button ") + pnp_argument(arguments, 0);
        else if (str_equals_cstr(type, "none")) value = str();
        else if (str_equals_cstr(type, "private")) value = str("line");
        else if (str_is_empty(parameter)) value = type;
        else {
            raw = false;
            value = type + str(" ") + parameter;
        }
    } else if (name_is(name, "button-param")) {
        value = parameter;
    } else if (name_is(name, "button-label")) {
        // Without a label, a blf type goes on to the monitored account's name, while other types
        // show their parameter.
        if (!str_is_empty(label)) value = label;
        else value = is_blf_type(type) ? blf_label(row) : parameter;
    } else if (name_is(name, "yealink-button-type")) {
        // A type outside this chain leaves the value empty.
        if (is_blf_type(type)) value = str("16");
        else if (str_equals_cstr(type, "speed")) value = str("13");
        else if (str_equals_cstr(type, "park")) value = str("10");
        else if (str_equals_cstr(type, "prefix")) value = str("40");
    } else if (name_is(name, "speed-label") || name_is(name, "speed-number")) {
        // The number is the parameter; the label falls back to it when empty. Buttons of another
        // type give empty text for both names.
        if (str_equals_cstr(type, "speed"))
            value = name_is(name, "speed-label") && !str_is_empty(label) ? label : parameter;
    } else if (is_blf_type(type)) {
        // These names give text only for the blf types. For blf-type the template supplies both
        // answers: the third argument if the monitored user is an extension, the second if not, so
        // 4 a b gives b for an extension and a otherwise.
        if (name_is(name, "blf")) value = parameter;
        else if (name_is(name, "blf-label")) value = blf_label(row);
        else if (name_is(name, "blf-prefix")) value = get(buttons, row, "prefix");
        else if (name_is(name, "blf-type"))
            value = is_extension(str_to_int(get(buttons, row, "user"))) ? pnp_argument(arguments, 2)
                                                                         : pnp_argument(arguments, 1);
    }
    return true;
}

// A cell of an address-book entry. Every entry of a loop asks for the
// same few columns, and a column keeps its index once the table has it:
// each is looked up by name once (under ctrl_run_mutex, as every read).
str address_book_cell(int32_t row, const char* column, int& index) {
    // The caller keeps the index in a static that starts at -1. A column the table lacks stays
    // negative, gives empty text and is looked up again next time.
    if (index < 0) index = column_index(adrbook, column);
    return index < 0 ? str() : row_cell_str(get_row_record(adrbook, row), index);
}

bool address_book_value(const pnp_context& c, const str& name, str& value) {
    // Outside an address-book loop current_id is not taken for an address-book row, so these names
    // count as unknown.
    if (!c.address_book_entry) return false;
    static int first_column = -1, name_column = -1, number_column = -1, speed_column = -1;
    int32_t row = c.current_id;
    if (name_is(name, "adrbook-first-name")) value = address_book_cell(row, "first", first_column);
    else if (name_is(name, "adrbook-last-name")) value = address_book_cell(row, "name", name_column);
    else if (name_is(name, "adrbook-name")) {
        str first = address_book_cell(row, "first", first_column);
        str last = address_book_cell(row, "name", name_column);
        // The space is added only between two parts that are both present, so an entry with just
        // one name has no stray blank.
        value = first + str(!str_is_empty(first) && !str_is_empty(last) ? " " : "") + last;
    } else if (name_is(name, "adrbook-number")) {
        value = address_book_cell(row, "number", number_column);
    } else if (name_is(name, "adrbook-speed")) {
        str speed = address_book_cell(row, "speed", speed_column);
        // The first character of the stored value is dropped: "x12" gives "12". An empty cell is
        // skipped.
        if (!str_is_empty(speed)) value = str_from(speed, 1);
    }
    else return false;
    return true;
}

// The issuing authority's certificate of the domain's own, in Base64 on one
// line; logged and empty when the store lacks either.
str issuer_certificate(const pnp_context& c) {
    // Without an account the lookup runs with an empty domain name.
    int account = pnp_account(c);
    str domain = account != 0 ? get_domain_name(get_account_domain(account)) : str();
    certificate own;
    // A domain without a certificate of its own gets the default one.
    get_certificate(own, str("domain"), domain);
    if (own.chain.empty()) {
        pnp_log(c, 5, str("No certificate found for provisioning"));
        return str();
    }
    std::vector<str> names = get_common_names(own.issuer, str());
    if (names.empty()) {
        pnp_log(c, 5, str("Certificate for provisioning has no issuer"));
        return str();
    }
    const str& issuer = names.front();
    certificate authority;
    // Fetched only when the store has a certificate under the issuer's name; otherwise the chain
    // stays empty and the case is logged below.
    if (has_certificate(str("server"), issuer)) get_certificate(authority, str("server"), issuer);
    if (authority.chain.empty()) {
        pnp_log(c, 5, str_format("Certificate for %s not found on this server", issuer));
        return str();
    }
    // Only the first certificate of the authority's chain is sent. The 0 asks for no line breaks.
    return base64_encode(authority.chain.front(), 0);
}

// The MD5 covers the generated content, not the template, so it changes with the account's
// settings as well as with the file. A name without a definition gives empty text.
str file_hash(const pnp_context& c, const str& file) {
    auto found = pnp_definitions.find(file);
    if (found == pnp_definitions.end()) return str();
    const pnp_definition& d = found->second;
    int account = pnp_account(c);
    int domain = account != 0 ? get_account_domain(account) : 0;
    str content;
    if (str_equals_cstr(d.encoding, "tar")) {
        // The archive is built with an empty values map, so nothing from the current request
        // enters the hash.
        pnp_request_values none;
        content = make_pnp_tar(domain, account, file, d, none);
    } else {
        str modified;
        str text = web_file_lookup ? web_file_lookup(file, modified, account, domain) : str();
        // A failed evaluation gives no hash at all rather than one of partial content.
        if (!pnp_evaluate_file(c, text, file, d.encoding, content)) return str();
    }
    return md5_hex(content);
}

// {image NAME base64}: img/NAME in Base64 lines of 72 characters.
str image_text(const pnp_context& c, const str& name, const str& encoding) {
    if (!str_equals_cstr(encoding, "base64")) return str();
    // The name comes from a template; it stays inside img/.
    if (!is_safe_file_name(name) || str_contains_char(name, '\\')) return str();
    int account = pnp_account(c);
    int domain = account != 0 ? get_account_domain(account) : 0;
    str modified;
    str bytes = web_file_lookup ? web_file_lookup(str("img/") + name, modified, account, domain)
                                : str();
    // 18 groups of four characters make the 72 of a line, which hold 54 bytes of the image.
    return base64_encode(bytes, 18);
}

}  // namespace

str pnp_button_type(const pnp_context& c, const str& number) {
    int32_t row = button_row(c, number);
    return row == 0 ? str() : get(buttons, row, "type");
}

// The minutes are fixed at 00, so the stamp stays the same for a whole hour. Day 5, month 3, year
// 2024 and hour 14 give 0503241400, in the system's time zone.
str pnp_date_stamp(uint32_t seconds) {
    local_time t = get_localtime3(seconds, get_system_timezone());
    return str_from_int(t.day, 2) + str_from_int(t.month, 2) + str_from_int(t.year % 100, 2) +
           str_from_int(t.hour, 2) + str("00");
}

// Needs an account, since the button list hangs on it; without one the name is left to other
// handlers.
bool append_button_parameter(pnp_context& c, const str& name, const std::vector<str>& arguments,
                             str& output) {
    if (pnp_account(c) == 0) return false;
    str value;
    bool raw = false;
    if (!button_value(c, name, arguments, value, raw)) return false;
    str_append(output, raw ? value : pnp_escape_value(value, c.encoding));
    return true;
}

// Address-book text is the only kind escaped here. The others are Base64, hexadecimal or digits
// and go out as they are.
bool append_file_parameter(pnp_context& c, const str& name, const std::vector<str>& arguments,
                           str& output) {
    str value;
    if (address_book_value(c, name, value)) {
        str_append(output, pnp_escape_value(value, c.encoding));
    } else if (name_is(name, "image")) {
        str_append(output, image_text(c, pnp_argument(arguments, 0), pnp_argument(arguments, 1)));
    } else if (name_is(name, "certificate")) {
        str_append(output, issuer_certificate(c));
    } else if (name_is(name, "filehash")) {
        str_append(output, file_hash(c, pnp_argument(arguments, 0)));
    } else if (name_is(name, "ddmmyyhhmm")) {
        str_append(output, pnp_date_stamp(uint32_t(time_ms_to_seconds(time_ms_now()))));
    } else {
        return false;
    }
    return true;
}
