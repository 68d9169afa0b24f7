// Search of the directory: admission, filters, the four passes over the
// tables and the answer of one entry per display name.
#include "provisioning/ldap_search.h"

#include <map>
#include <set>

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

const str blanks(" \t\r\n");

bool is_name(const str& a, const char* x, const char* y) {
    return str_equals_cstr(a, x) || (y && str_equals_cstr(a, y));
}

str joined_name(const str& first, const str& family) {
    str both = first;
    str_append(both, str(" "));
    str_append(both, family);
    return str_trim(both, blanks);
}

int32_t extension_row(const directory_entry& e) {
    return get_extension_id(e.id);
}

str mobile_of(int32_t account) {
    int32_t row = first_where(cells, str("user"), str_from_int(account));
    return row == 0 ? str() : get(cells, row, "number");
}

const table& entry_table(const directory_entry& e) {
    return e.kind == 1 ? adrbook : synced_contacts;
}

// The entry's value of an attribute as filters see it.
str filter_value(const ldap_connection& c, const str& a, const directory_entry& e) {
    if (e.kind == 0) {
        int32_t row = extension_row(e);
        if (is_name(a, "surname", "sn")) return get(extensions, row, "display_name");
        if (is_name(a, "givenName", "gn")) return get(extensions, row, "first_name");
        if (is_name(a, "commonName", "cn"))
            return joined_name(get(extensions, row, "first_name"), get(extensions, row, "display_name"));
        if (is_name(a, "telephoneNumber", nullptr)) return get_account_user(e.id);
        if (is_name(a, "mobile", "mobileTelephoneNumber")) return mobile_of(e.id);
        if (is_name(a, "company", nullptr)) return get(domains, c.domain_id, "display");
        return str();
    }
    const table& t = entry_table(e);
    if (is_name(a, "surname", "sn")) return get(t, e.id, "name");
    if (is_name(a, "givenName", "gn")) return get(t, e.id, "first");
    if (is_name(a, "commonName", "cn")) return joined_name(get(t, e.id, "first"), get(t, e.id, "name"));
    bool phone = is_name(a, "telephoneNumber", nullptr);
    if (!phone && !is_name(a, "mobile", "mobileTelephoneNumber")) return str();
    str number = get(t, e.id, phone ? "number" : "mobile");
    return e.kind == 1 ? format_number_dialable(c.domain_id, number) : number;
}

str display_name_of(const directory_entry& e) {
    if (e.kind == 0) return get_account_display_name(e.id);
    const table& t = entry_table(e);
    return joined_name(get(t, e.id, "first"), get(t, e.id, "name"));
}

// The entry's value of a requested attribute.
str answer_value(const ldap_connection& c, const str& a, const directory_entry& e, const str& display) {
    if (is_name(a, "commonName", "cn")) return display;
    if (e.kind == 0 && is_name(a, "mobile", "mobileTelephoneNumber"))
        return format_number_dialable(c.domain_id, mobile_of(e.id));
    if (e.kind == 2 && is_name(a, "mobile", "mobileTelephoneNumber"))
        return format_number_dialable(c.domain_id, get(synced_contacts, e.id, "mobile"));
    return filter_value(c, a, e);
}

bool is_requestable(const str& a) {
    static const char* const names[] = {"cn", "sn", "gn", "mobile", "commonName", "surname",
                                        "givenName", "telephoneNumber", "mobileTelephoneNumber"};
    for (const char* n : names)
        if (str_equals_cstr(a, n)) return true;
    return false;
}

struct search_result {
    str object_name;
    std::map<str, std::set<str, str_less_fn>, str_less_fn> attributes;
};

void send_done(ldap_connection& c, int64_t message_id, int code) {
    if (c.send) c.send(c.connection, ldap_message(message_id, 0x65, ldap_result_body(code, str_empty)));
}

// The walk over the four sources, bounded by the size limit and by 100 ms
// over all of them together.
struct candidate_walk {
    ldap_connection& c;
    const ldap_filter& filter;
    uint64_t limit;
    std::vector<directory_entry> found;
    time_ns started = time_ns_now();
    int rows = 0;
    bool out_of_time = false;

    candidate_walk(ldap_connection& connection, const ldap_filter& f, uint64_t most)
        : c(connection), filter(f), limit(most) {}
    bool go_on() {
        if (out_of_time || found.size() >= limit) return false;
        if (++rows % 100 == 0 && time_ns_diff_ms(time_ns_now(), started) >= 100) out_of_time = true;
        return !out_of_time;
    }
    void offer(int kind, int32_t id) {
        directory_entry e{kind, id};
        if (ldap_filter_match(c, filter, e)) found.push_back(e);
    }
};

}  // namespace

bool ldap_compare_value(ldap_comparison comparison, const str& entry_value, const str& assertion) {
    // Lower-cased byte by byte in place: this runs for every row of a search.
    const unsigned char* v = reinterpret_cast<const unsigned char*>(str_data(entry_value));
    const unsigned char* a = reinterpret_cast<const unsigned char*>(str_data(assertion));
    int nv = str_length(entry_value), na = str_length(assertion);
    auto lower = [](unsigned char b) { return b >= 'A' && b <= 'Z' ? (unsigned char)(b + 32) : b; };
    auto same_at = [&](int at) {
        for (int i = 0; i < na; i++)
            if (lower(v[at + i]) != lower(a[i])) return false;
        return true;
    };
    // Negative, zero or positive as the entry value sorts before, with or
    // after the assertion.
    auto order = [&] {
        int n = nv < na ? nv : na;
        for (int i = 0; i < n; i++)
            if (lower(v[i]) != lower(a[i])) return lower(v[i]) < lower(a[i]) ? -1 : 1;
        return nv < na ? -1 : nv > na ? 1 : 0;
    };
    switch (comparison) {
    case cmp_starts:
        return nv >= na && same_at(0);
    case cmp_contains:
        if (nv == 0) return false;
        for (int at = 0; at + na <= nv; at++)
            if (same_at(at)) return true;
        return false;
    case cmp_ends:
        return nv >= na && same_at(nv - na);
    case cmp_equal:
        return nv == na && same_at(0);
    case cmp_ge:
        return order() >= 0;
    case cmp_le:
        return order() <= 0;
    case cmp_present:
        return nv > 0;
    }
    return false;
}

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
        if (depth >= ldap_filter_depth) return false;
        out.kind = choice;
        while (!str_is_empty(rest)) {
            if (!ber_take(rest, inner_tag, inner)) return false;
            out.inner.emplace_back();
            if (!ldap_read_filter(inner_tag, inner, out.inner.back(), depth + 1)) return false;
        }
        return choice != 2 || out.inner.size() == 1;
    }
    case 3:
    case 5:
    case 6:
        if (!ber_take(rest, inner_tag, out.attribute) || !ber_take(rest, inner_tag, out.assertion)) return false;
        out.kind = 3;
        out.comparison = choice == 3 ? cmp_equal : choice == 5 ? cmp_ge : cmp_le;
        return true;
    case 4: {
        str parts;
        if (!ber_take(rest, inner_tag, out.attribute) || !ber_take(rest, inner_tag, parts)) return false;
        // Only the first component counts.
        if (!ber_take(parts, inner_tag, out.assertion)) return false;
        int part = inner_tag & 0x1f;
        if (part > 2) {
            log_format(LOG_LDAP, 3, "LDAP substring request %d", part);
            return true;  // never matches
        }
        if (str_is_empty(out.assertion)) return true;
        out.kind = 3;
        out.comparison = part == 0 ? cmp_starts : part == 1 ? cmp_contains : cmp_ends;
        return true;
    }
    case 7:
        out.kind = 3;
        out.comparison = cmp_present;
        out.attribute = value;
        return true;
    default:
        log_format(LOG_LDAP, 3, "Received LDAP request type %d", choice);
        return true;
    }
}

bool ldap_attribute_match(const ldap_connection& c, ldap_comparison comparison, const str& attribute,
                          const str& assertion, const directory_entry& e) {
    str v = filter_value(c, attribute, e);
    if (str_is_empty(v) && comparison != cmp_present) {
        // An attribute without a value matches nothing (company beside
        // extensions, unknown names).
        bool known = e.kind == 0 ? is_requestable(attribute) || str_equals_cstr(attribute, "company")
                                 : is_requestable(attribute);
        if (!known) return false;
    }
    return ldap_compare_value(comparison, v, assertion);
}

bool ldap_filter_match(const ldap_connection& c, const ldap_filter& f, const directory_entry& e) {
    switch (f.kind) {
    case 0:
        for (const ldap_filter& i : f.inner)
            if (!ldap_filter_match(c, i, e)) return false;
        return true;
    case 1:
        for (const ldap_filter& i : f.inner)
            if (ldap_filter_match(c, i, e)) return true;
        return false;
    case 2:
        return !ldap_filter_match(c, f.inner[0], e);
    case 3:
        return ldap_attribute_match(c, f.comparison, f.attribute, f.assertion, e);
    default:
        return false;
    }
}

void ldap_search(ldap_connection& c, int64_t message_id, const str& request) {
    if (c.account_id == 0 || !is_extension(c.account_id)) {
        ldap_log(c.domain_id, 2, str_format("LDAP request coming from a non-extension user id %d", c.account_id));
        send_done(c, message_id, ldap_insufficient_access);
        return;
    }
    str rest = request, element, size, filter_value_bytes, attributes;
    unsigned char tag = 0, filter_tag = 0;
    bool read = ber_take(rest, tag, element) && ber_take(rest, tag, element) && ber_take(rest, tag, element) &&
                ber_take(rest, tag, size) && ber_take(rest, tag, element) && ber_take(rest, tag, element) &&
                ber_take(rest, filter_tag, filter_value_bytes) && ber_take(rest, tag, attributes);
    ldap_filter filter;
    if (!read || !ldap_read_filter(filter_tag, filter_value_bytes, filter)) {
        send_done(c, message_id, ldap_protocol_error);
        return;
    }
    std::vector<str> requested;
    while (!str_is_empty(attributes)) {
        str name;
        if (!ber_take(attributes, tag, name)) {
            send_done(c, message_id, ldap_protocol_error);
            return;
        }
        if (is_requestable(name)) requested.push_back(name);
    }
    int setting = str_to_int(read_setting("ldap_size_limit"));
    uint64_t limit = setting < 0 ? 0 : uint64_t(setting);
    uint64_t asked = ber_unsigned(size);
    if (asked != 0 && asked < limit) limit = asked;

    candidate_walk walk(c, filter, limit);
    str account = str_from_int(c.account_id), domain = str_from_int(c.domain_id);
    static const str domain_column("domain"), user_column("user");
    if (str_differs(get(extensions, get_extension_id(c.account_id), "include_local"), str("false"))) {
        for (int32_t row = first_where(users, domain_column, domain); row && walk.go_on();
             row = next_where_same(users, row, domain_column))
            if (is_extension(row) && str_differs(get(users, row, "disabled"), str("true")) &&
                str_differs(get(users, row, "visible"), str("false")))
                walk.offer(0, row);
    }
    for (int32_t row = first_where(adrbook, user_column, account); row && walk.go_on();
         row = next_where_same(adrbook, row, user_column))
        walk.offer(1, row);
    for (int32_t row = first_where(adrbook, domain_column, domain, user_column, str_empty); row && walk.go_on();
         row = next_where_same(adrbook, row, domain_column, user_column))
        walk.offer(1, row);
    for (int32_t row = first_where(synced_contacts, user_column, account); row && walk.go_on();
         row = next_where_same(synced_contacts, row, user_column))
        walk.offer(2, row);

    std::map<str, search_result, str_less_fn> results;
    for (const directory_entry& e : walk.found) {
        str display = display_name_of(e);
        if (str_is_empty(display)) continue;
        search_result& r = results[str_lower(display)];
        r.object_name = display;
        for (const str& name : requested) {
            str v = answer_value(c, name, e, display);
            if (!str_is_empty(v)) r.attributes[name].insert(v);
        }
    }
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
        if (c.send) c.send(c.connection, ldap_message(message_id, 0x64, entry));
    }
    send_done(c, message_id, ldap_success);
}
