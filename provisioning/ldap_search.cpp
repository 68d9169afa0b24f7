// Search of the directory: admission, filters, the four passes over the
// tables and the answer of one entry per display name.
#include "provisioning/ldap_search.h"

#include <map>
#include <set>
#include <string>

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/log.h"
#include "base/time_values.h"
#include "calls/number_forms.h"
#include "provisioning/ldap_ber.h"
#include "provisioning/ldap_server.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Answers directory searches by decoding the request into a filter tree, testing rows of users,
// adrbook and synced_contacts against it and encoding what matched. ldap_search drives it: the
// walks share one candidate_walk, which collects only kinds and ids; a second pass reads those
// rows again, merges them by display name and writes the entries. A search_context lives for one
// search and holds column indexes and scratch buffers, so what filter_value hands out is a view
// that the next value may overwrite. A filter must have passed ldap_read_filter before
// filter_match walks it.
bool is_blank(char b) {
    return b == ' ' || b == '\t' || b == '\r' || b == '\n';
}

// A view of the string's bytes without a copy, so s has to outlive it.
cell_bytes bytes_of(const str& s) {
    return cell_bytes{str_data(s), str_length(s)};
}

// A cell by column index; a column the table lacks reads as empty.
cell_bytes cell_at(const table_row& row, int column) {
    return column < 0 ? cell_bytes{nullptr, 0} : row_cell(row, column);
}

// A missing column equals only the empty value: were there no disabled column, no row would count
// as disabled.
bool cell_is(const table_row& row, int column, const str& value) {
    return column < 0 ? str_is_empty(value) : cell_equals(row, column, value);
}

str text_of(cell_bytes b) {
    return b.length ? str(b.data, b.length) : str();
}

// The columns a search reads, looked up once per search, and the buffers the
// values of the row being looked at are made in: a filter on names reads the
// cells in place and copies nothing; numbers and user names are made first.
struct search_context {
    // Held by reference, so the connection must outlive the context.
    const ldap_connection& c;
    int type = column_index(users, "type");
    int extension_id = column_index(users, "id");
    int disabled = column_index(users, "disabled");
    int visible = column_index(users, "visible");
    int first_name = column_index(extensions, "first_name");
    int family_name = column_index(extensions, "display_name");
    // adrbook, then synced_contacts.
    int first[2] = {column_index(adrbook, "first"), column_index(synced_contacts, "first")};
    int family[2] = {column_index(adrbook, "name"), column_index(synced_contacts, "name")};
    int number[2] = {column_index(adrbook, "number"), column_index(synced_contacts, "number")};
    int mobile[2] = {column_index(adrbook, "mobile"), column_index(synced_contacts, "mobile")};
    const str extension_type{"extensions"};
    str company;
    bool has_company = false;
    std::string joined;  // the cn of the row looked at
    str computed;        // a value made rather than read: user name, dialable form

    explicit search_context(const ldap_connection& connection) : c(connection) {}
    // Reads the domain's display text at the first comparison on company and keeps it. The flag,
    // rather than a test for empty text, lets an empty name be remembered too.
    const str& company_name() {
        if (!has_company) company = get(domains, c.domain_id, "display");
        has_company = true;
        return company;
    }
};

// A row looked at: its entry, its row and, for an extension, its
// extensions row.
struct looked_row {
    const directory_entry& e;
    const table_row& row;
    const table_row& extension;
};

// A users row of type extensions leads on to its extensions row by the number in its id cell; any
// other users row is looked up with id 0. Contacts get empty_row.
looked_row look_at(const search_context& s, const directory_entry& e, const table_row& row) {
    if (e.kind != 0) return looked_row{e, row, empty_row};
    bool is_extension = cell_is(row, s.type, s.extension_type);
    int32_t id = is_extension ? str_to_int(text_of(cell_at(row, s.extension_id))) : 0;
    return looked_row{e, row, get_row_record(extensions, id)};
}

const table& entry_table(const directory_entry& e) {
    return e.kind == 1 ? adrbook : e.kind == 2 ? synced_contacts : users;
}

// The first name, a blank and the family name, trimmed of blanks, tabs, CR
// and LF at both ends; in the context's buffer.
cell_bytes joined_name(search_context& s, cell_bytes first, cell_bytes family) {
    // The blank goes in even when one part is missing and is trimmed afterwards: no first name and
    // "Berg" give " Berg", then "Berg". Two empty parts give length 0.
    s.joined.clear();
    if (first.length) s.joined.append(first.data, size_t(first.length));
    s.joined.push_back(' ');
    if (family.length) s.joined.append(family.data, size_t(family.length));
    size_t from = 0, to = s.joined.size();
    while (from < to && is_blank(s.joined[from]))
        from++;
    while (to > from && is_blank(s.joined[to - 1]))
        to--;
    return cell_bytes{s.joined.data() + from, int(to - from)};
}

// Takes the first cells row that names the account; further rows of the same user do not count.
// Empty when there is none.
str mobile_of(int32_t account) {
    int32_t row = first_where(cells, str("user"), str_from_int(account));
    return row == 0 ? str() : get(cells, row, "number");
}

// The string is kept in the context because the returned view points into it; the next computed
// value replaces it.
cell_bytes computed(search_context& s, const str& value) {
    s.computed = value;
    return bytes_of(s.computed);
}

// The row's value of an attribute as filters see it, valid until the next
// value is read; false when the entry's kind has no such attribute.
bool filter_value(search_context& s, ldap_attribute a, const looked_row& r, cell_bytes& out) {
    if (r.e.kind == 0) {
        switch (a) {
            case attr_surname:
                out = cell_at(r.extension, s.family_name);
                return true;
            case attr_given_name:
                out = cell_at(r.extension, s.first_name);
                return true;
            case attr_common_name:
                out = joined_name(s, cell_at(r.extension, s.first_name),
                                  cell_at(r.extension, s.family_name));
                return true;
            case attr_telephone:
                out = computed(s, get_account_user(r.e.id));
                return true;
            case attr_mobile:
                out = computed(s, mobile_of(r.e.id));
                return true;
            case attr_company:
                out = bytes_of(s.company_name());
                return true;
            case attr_none:
                return false;
        }
        return false;
    }
    // Kinds 1 and 2 use slots 0 and 1 of the context's column pairs.
    int k = r.e.kind == 1 ? 0 : 1;
    switch (a) {
        case attr_surname:
            out = cell_at(r.row, s.family[k]);
            return true;
        case attr_given_name:
            out = cell_at(r.row, s.first[k]);
            return true;
        case attr_common_name:
            out = joined_name(s, cell_at(r.row, s.first[k]), cell_at(r.row, s.family[k]));
            return true;
        case attr_telephone:
        case attr_mobile: {
            cell_bytes stored = cell_at(r.row, a == attr_telephone ? s.number[k] : s.mobile[k]);
            // Numbers of the address books are compared in the domain's dialable form; those of
            // synchronised contacts are compared as stored.
            out = r.e.kind == 1
                      ? computed(s, format_number_dialable(s.c.domain_id, text_of(stored)))
                      : stored;
            return true;
        }
        case attr_company:
        case attr_none:
            return false;
    }
    return false;
}

// Negative, zero or positive as the value sorts before, with or after the
// assertion, both lower-cased.
int order_of(const unsigned char* v, int nv, const unsigned char* a, int na) {
    // Only A to Z are folded; the bytes of letters outside ASCII compare as they are.
    auto lower = [](unsigned char b) { return b >= 'A' && b <= 'Z' ? (unsigned char)(b + 32) : b; };
    int n = nv < na ? nv : na;
    for (int i = 0; i < n; i++)
        if (lower(v[i]) != lower(a[i])) return lower(v[i]) < lower(a[i]) ? -1 : 1;
    // When the common part is equal the shorter one sorts first: "ann" comes before "Anna".
    return nv < na ? -1 : nv > na ? 1 : 0;
}

// Lower-cased byte by byte in place: this runs for every row of a search.
bool compare_bytes(ldap_comparison comparison, cell_bytes value, const str& assertion) {
    const unsigned char* v = reinterpret_cast<const unsigned char*>(value.data);
    const unsigned char* a = reinterpret_cast<const unsigned char*>(str_data(assertion));
    int nv = value.length, na = str_length(assertion);
    // Compares exactly na bytes from position at, so at + na must not pass nv. Each case below
    // that uses it checks the length first.
    auto same_at = [&](int at) { return order_of(v + at, na, a, na) == 0; };
    switch (comparison) {
        case cmp_starts:
            return nv >= na && same_at(0);
        case cmp_contains:
            // An empty value contains nothing, not even an empty assertion, which the loop would
            // match at position 0.
            if (nv == 0) return false;
            // With a value of 5 bytes and an assertion of 3, positions 0 to 2 are tried; an
            // assertion longer than the value tries none.
            for (int at = 0; at + na <= nv; at++)
                if (same_at(at)) return true;
            return false;
        case cmp_ends:
            return nv >= na && same_at(nv - na);
        case cmp_equal:
            return nv == na && same_at(0);
        case cmp_ge:
            return order_of(v, nv, a, na) >= 0;
        case cmp_le:
            return order_of(v, nv, a, na) <= 0;
        case cmp_present:
            return nv > 0;
    }
    return false;
}

// False for an attribute the entry's kind lacks, whatever the comparison, so a contact never
// satisfies a comparison on company.
bool attribute_match(search_context& s, ldap_comparison comparison, ldap_attribute a,
                     const str& assertion, const looked_row& r) {
    cell_bytes value{nullptr, 0};
    return filter_value(s, a, r, value) && compare_bytes(comparison, value, assertion);
}

// Evaluates the tree from the top and stops at the first inner result that decides it. An and
// without inner filters is true, an or without any is false, and a not turns the false of an
// unknown attribute into true. The recursion goes no deeper than ldap_read_filter let the tree
// grow.
bool filter_match(search_context& s, const ldap_filter& f, const looked_row& r) {
    switch (f.kind) {
        case 0:
            for (const ldap_filter& i : f.inner)
                if (!filter_match(s, i, r)) return false;
            return true;
        case 1:
            for (const ldap_filter& i : f.inner)
                if (filter_match(s, i, r)) return true;
            return false;
        case 2:
            // inner[0] exists because ldap_read_filter accepts a not only with exactly one inner
            // filter.
            return !filter_match(s, f.inner[0], r);
        case 3:
            return attribute_match(s, f.comparison, f.named, f.assertion, r);
        default:
            return false;
    }
}

// This name decides under which entry a row is gathered; a row whose name is empty stays out of
// the answer.
str display_name_of(search_context& s, const looked_row& r) {
    if (r.e.kind == 0) return get_account_display_name(r.e.id);
    int k = r.e.kind == 1 ? 0 : 1;
    return text_of(joined_name(s, cell_at(r.row, s.first[k]), cell_at(r.row, s.family[k])));
}

// The entry's value of a requested attribute.
str answer_value(search_context& s, ldap_attribute a, const looked_row& r, const str& display) {
    // The cn repeats the entry's own name. For an extension that is the account's display name,
    // while filters on cn compare the joined first and family names.
    if (a == attr_common_name) return display;
    // Mobile numbers of extensions and synchronised contacts are filtered as stored and made
    // dialable only here; those of the address books already come dialable from filter_value.
    if (a == attr_mobile && r.e.kind == 0)
        return format_number_dialable(s.c.domain_id, mobile_of(r.e.id));
    if (a == attr_mobile && r.e.kind == 2)
        return format_number_dialable(s.c.domain_id, text_of(cell_at(r.row, s.mobile[1])));
    cell_bytes value{nullptr, 0};
    return filter_value(s, a, r, value) ? text_of(value) : str();
}

// The spelling is kept so that the answer uses the client's own name: a client that asks for gn
// gets gn, not givenName.
struct requested_attribute {
    str name;  // as the request spelled it
    ldap_attribute named;
};

// One entry of the answer, filled from all found rows with the same display name. The set drops
// equal values, so a number stored in two books is listed once.
struct search_result {
    str object_name;
    std::map<str, std::set<str, str_less_fn>, str_less_fn> attributes;
};

// The message that ends a search, for success and refusal alike, with an empty diagnostic text.
str done_message(int64_t message_id, int code) {
    return ldap_message(message_id, 0x65, ldap_result_body(code, str_empty));
}

void send_done(ldap_connection& c, int64_t message_id, int code) {
    if (c.send) c.send(c.connection, done_message(message_id, code));
}

// The walk over the four sources, bounded by the size limit and by 100 ms
// over all of them together.
struct candidate_walk {
    search_context& s;
    const ldap_filter& filter;
    // Counts matching rows, not entries: two rows that end up under one display name use up two.
    uint64_t limit;
    std::vector<directory_entry> found;
    time_ns started = time_ns_now();
    int rows = 0;
    bool out_of_time = false;

    candidate_walk(search_context& context, const ldap_filter& f, uint64_t most)
        : s(context), filter(f), limit(most) {}
    // Must be asked before each offer, as offer does not check the limit itself. The clock is read
    // only at every hundredth row, so 99 rows never run out of time. Once out_of_time is set it
    // stays set, and later walks stop at the first row they ask about.
    bool go_on() {
        if (out_of_time || found.size() >= limit) return false;
        if (++rows % 100 == 0 && time_ns_diff_ms(time_ns_now(), started) >= 100) out_of_time = true;
        return !out_of_time;
    }
    // Keeps only kind and id; ldap_search reads the row again for its values.
    void offer(int kind, int32_t id, const table_row& row) {
        directory_entry e{kind, id};
        if (filter_match(s, filter, look_at(s, e, row))) found.push_back(e);
    }
};

// Calls take(id, row) for the rows whose cell in the column holds the value,
// in ascending id, until it returns false. Through the column's value index
// when it has one: the search changes none of the tables it walks, so the
// index's list of rows stays as it is while it is walked.
template <class F>
void walk_where(const table& t, const char* column, const str& value, F take) {
    int index = column_index(t, column);
    if (has_value_index(t, index)) {
        for (int32_t id : index_rows(t, index, value)) {
            // An id from the index may have no row in memory; it is skipped and the walk goes on.
            const table_row* row = row_in_memory(t, id);
            if (row && !take(id, *row)) return;
        }
        return;
    }
    const str name(column);
    // Without an index the table is searched from match to match, until id 0 says there are no
    // more.
    for (int32_t id = first_where(t, name, value); id; id = next_where_same(t, id, name))
        if (!take(id, get_row_record(t, id))) return;
}

}  // namespace

ldap_attribute ldap_attribute_of(const str& name) {
    static const struct {
        const char* name;
        ldap_attribute named;
    } names[] = {
        {"surname", attr_surname},
        {"sn", attr_surname},
        {"givenName", attr_given_name},
        {"gn", attr_given_name},
        {"commonName", attr_common_name},
        {"cn", attr_common_name},
        {"telephoneNumber", attr_telephone},
        {"mobile", attr_mobile},
        {"mobileTelephoneNumber", attr_mobile},
        {"company", attr_company},
    };
    for (const auto& n : names)
        if (str_equals_cstr(name, n.name)) return n.named;
    return attr_none;
}

bool ldap_compare_value(ldap_comparison comparison, const str& entry_value, const str& assertion) {
    return compare_bytes(comparison, bytes_of(entry_value), assertion);
}

// Decides by the low five bits of the tag: 0xa0 gives 0 (and), 0xa3 gives 3 (equality), 0x87 gives
// 7 (presence). Returning true while out still has its default kind 4 means a filter that was read
// but never matches, so an unknown choice does not fail the request. False makes ldap_search
// answer with a protocol error.
bool ldap_read_filter(unsigned char tag, const str& value, ldap_filter& out, int depth) {
    int choice = tag & 0x1f;
    out = ldap_filter();
    str rest = value;
    unsigned char inner_tag = 0;
    str inner;
    switch (choice) {
        case 0:
        case 1:
        case 2: {
            // Depth starts at 0, so sixteen nested levels pass and a seventeenth and, or or not
            // fails. This bounds the recursion here and in filter_match.
            if (depth >= ldap_filter_depth) return false;
            out.kind = choice;
            while (!str_is_empty(rest)) {
                if (!ber_take(rest, inner_tag, inner)) return false;
                // The element is added first and then filled in place. Deeper calls grow only its
                // own inner list, so the reference from back() stays valid.
                out.inner.emplace_back();
                if (!ldap_read_filter(inner_tag, inner, out.inner.back(), depth + 1)) return false;
            }
            return choice != 2 || out.inner.size() == 1;
        }
        case 3:
        case 5:
        case 6:
            if (!ber_take(rest, inner_tag, out.attribute) ||
                !ber_take(rest, inner_tag, out.assertion))
                return false;
            out.kind = 3;
            out.comparison = choice == 3 ? cmp_equal : choice == 5 ? cmp_ge : cmp_le;
            out.named = ldap_attribute_of(out.attribute);
            return true;
        case 4: {
            str parts;
            if (!ber_take(rest, inner_tag, out.attribute) || !ber_take(rest, inner_tag, parts))
                return false;
            // Only the first component counts.
            if (!ber_take(parts, inner_tag, out.assertion)) return false;
            int part = inner_tag & 0x1f;
            if (part > 2) {
                log_format(LOG_LDAP, 3, "LDAP substring request %d", part);
                return true;  // never matches
            }
            // An empty part leaves kind 4 and matches nothing; as a starts comparison it would
            // match every value.
            if (str_is_empty(out.assertion)) return true;
            out.kind = 3;
            // 0 is the leading part, 1 a middle one and 2 the trailing one: "an*" becomes starts
            // with "an", "*na" becomes ends with "na".
            out.comparison = part == 0 ? cmp_starts : part == 1 ? cmp_contains : cmp_ends;
            out.named = ldap_attribute_of(out.attribute);
            return true;
        }
        case 7:
            out.kind = 3;
            out.comparison = cmp_present;
            // Presence carries the attribute name directly as its content, with no elements
            // inside.
            out.attribute = value;
            out.named = ldap_attribute_of(out.attribute);
            return true;
        default:
            log_format(LOG_LDAP, 3, "Received LDAP request type %d", choice);
            return true;
    }
}

// Makes a fresh context, and so looks up all columns again, for a single row; ldap_search shares
// one context among its rows.
bool ldap_attribute_match(const ldap_connection& c, ldap_comparison comparison,
                          const str& attribute, const str& assertion, const directory_entry& e) {
    search_context s(c);
    return attribute_match(s, comparison, ldap_attribute_of(attribute), assertion,
                           look_at(s, e, get_row_record(entry_table(e), e.id)));
}

bool ldap_filter_match(const ldap_connection& c, const ldap_filter& f, const directory_entry& e) {
    search_context s(c);
    return filter_match(s, f, look_at(s, e, get_row_record(entry_table(e), e.id)));
}

// Runs one search from the raw request to the done message. Whichever way it ends, by refusal,
// protocol error or success, one done message with the request's id is sent if the connection has
// a send function.
void ldap_search(ldap_connection& c, int64_t message_id, const str& request) {
    if (c.account_id == 0 || !is_extension(c.account_id)) {
        ldap_log(c.domain_id, 2,
                 str_format("LDAP request coming from a non-extension user id %d", c.account_id));
        send_done(c, message_id, ldap_insufficient_access);
        return;
    }
    str rest = request, element, size, filter_value_bytes, attributes;
    unsigned char tag = 0, filter_tag = 0;
    // The elements come in a fixed order: base, scope, alias handling, size limit, time limit,
    // types-only flag, filter, attribute list. Size, filter and attributes are used; the others
    // are read only to get past them.
    bool read = ber_take(rest, tag, element) && ber_take(rest, tag, element) &&
                ber_take(rest, tag, element) && ber_take(rest, tag, size) &&
                ber_take(rest, tag, element) && ber_take(rest, tag, element) &&
                ber_take(rest, filter_tag, filter_value_bytes) && ber_take(rest, tag, attributes);
    ldap_filter filter;
    if (!read || !ldap_read_filter(filter_tag, filter_value_bytes, filter)) {
        send_done(c, message_id, ldap_protocol_error);
        return;
    }
    std::vector<requested_attribute> requested;
    while (!str_is_empty(attributes)) {
        str name;
        if (!ber_take(attributes, tag, name)) {
            send_done(c, message_id, ldap_protocol_error);
            return;
        }
        // Unknown names and company are dropped from the list without an error.
        ldap_attribute named = ldap_attribute_of(name);
        if (named != attr_none && named != attr_company)
            requested.push_back(requested_attribute{name, named});
    }
    // A negative setting counts as 0, which lets no row through. The client can only lower the
    // limit: with 100 set, asking for 20 gives 20, while 500 or 0 gives 100.
    int setting = str_to_int(read_setting("ldap_size_limit"));
    uint64_t limit = setting < 0 ? 0 : uint64_t(setting);
    uint64_t asked = ber_unsigned(size);
    if (asked != 0 && asked < limit) limit = asked;

    search_context s(c);
    candidate_walk walk(s, filter, limit);
    str account = str_from_int(c.account_id), domain = str_from_int(c.domain_id);
    const str true_text("true"), false_text("false");
    // Only the exact text "false" leaves the domain's extensions out; an empty setting keeps them
    // in.
    if (str_differs(get(extensions, get_extension_id(c.account_id), "include_local"), false_text)) {
        walk_where(users, "domain", domain, [&](int32_t id, const table_row& row) {
            // Asked before the tests below, so rows they reject count towards the clock check as
            // well.
            if (!walk.go_on()) return false;
            // Disabled and invisible extensions are left out before the filter is asked, so no
            // filter can bring them up.
            if (cell_is(row, s.type, s.extension_type) && !cell_is(row, s.disabled, true_text) &&
                !cell_is(row, s.visible, false_text))
                walk.offer(0, id, row);
            return true;
        });
    }
    auto take_all = [&](int kind) {
        // kind is captured by value because the parameter is gone by the time the returned
        // function runs; walk is shared, so its limits carry over from source to source.
        return [&walk, kind](int32_t id, const table_row& row) {
            if (!walk.go_on()) return false;
            walk.offer(kind, id, row);
            return true;
        };
    };
    walk_where(adrbook, "user", account, take_all(1));
    // The shared book: the domain's rows that belong to no one.
    const int owner = column_index(adrbook, "user");
    walk_where(adrbook, "domain", domain, [&](int32_t id, const table_row& row) {
        // A row with an owner is either the caller's, which the walk before covered, or another
        // account's, which must not show.
        if (cell_at(row, owner).length != 0) return true;
        if (!walk.go_on()) return false;
        walk.offer(1, id, row);
        return true;
    });
    walk_where(synced_contacts, "user", account, take_all(2));

    std::map<str, search_result, str_less_fn> results;
    for (const directory_entry& e : walk.found) {
        looked_row r = look_at(s, e, get_row_record(entry_table(e), e.id));
        str display = display_name_of(s, r);
        if (str_is_empty(display)) continue;
        // Keyed by the lower-cased name, so "Anna Berg" and "anna berg" become one entry.
        // object_name takes the spelling of the row met last.
        search_result& result = results[str_lower(display)];
        result.object_name = display;
        for (const requested_attribute& a : requested) {
            str v = answer_value(s, a.named, r, display);
            // Empty values are left out, so an attribute without any value does not appear in the
            // entry.
            if (!str_is_empty(v)) result.attributes[a.name].insert(v);
        }
    }
    // The entries leave together with the done message, in as few writes
    // (and TLS records) as their size allows.
    str out;
    // Entries leave in the order of their keys. Each is encoded from the inside: values into a
    // set, name and set into a sequence, those sequences into the list, and the list behind the
    // object name.
    for (const auto& [key, r] : results) {
        str list;
        for (const auto& [name, values] : r.attributes) {
            str set;
            for (const str& v : values)
                str_append(set, ber_write_tlv(0x04, v));
            str attribute = ber_write_tlv(0x04, name);
            str_append(attribute, ber_write_tlv(0x31, set));
            str_append(list, ber_write_tlv(0x30, attribute));
        }
        str entry = ber_write_tlv(0x04, r.object_name);
        str_append(entry, ber_write_tlv(0x30, list));
        str_append(out, ldap_message(message_id, 0x64, entry));
        // Limits how much of a large answer is held at once; the cut always falls between whole
        // entries.
        if (str_length(out) >= 65536) {
            if (c.send) c.send(c.connection, out);
            str_clear(out);
        }
    }
    // Has to follow the last entry, as it tells the client that the search is over. Without
    // entries it is the whole answer.
    str_append(out, done_message(message_id, ldap_success));
    if (c.send) c.send(c.connection, out);
}
