// Account addresses, names, display names, caller numbers and endpoint ids.
#include "accounts/account_names.h"

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/domain_log_levels.h"
#include "accounts/registrations.h"
#include "base/log.h"
#include "base/random.h"
#include "base/text_utils.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

int primary_alias(int account_id) {
    return str_to_int(get(users, account_id, "alias"));
}

str typed_cell(int account_id, const char* table_name, const char* column) {
    int row = str_to_int(get(users, account_id, "id"));
    for (const table_entry& e : table_catalogue)
        if (e.name && str_equals_cstr(str(e.name), table_name)) return get(*e.object, row, column);
    return str_empty;
}

// The caller-number list of an extension's agent group, else the account's
// own, else (for the plain number) the domain's.
str group_ani(int account_id) {
    if (!is_extension(account_id)) return str_empty;
    int group = str_to_int(get(users, account_id, "acdani"));
    return is_acd(group) ? get(users, group, "ani") : str_empty;
}

// An entry of a caller-number list: plain when nothing follows its first
// ":", else the number for calls over the trunk named before the ":".
struct ani_entry {
    bool plain;
    str trunk;
    str number;
};

ani_entry read_ani_entry(const str& entry) {
    int colon = str_find(entry, str(":"));
    if (colon < 0 || colon == str_length(entry) - 1)
        return {true, str_empty, colon < 0 ? entry : str_left(entry, colon)};
    return {false, str_left(entry, colon), str_from(entry, colon + 1)};
}

}  // namespace

str get_account_address(int account_id) {
    int alias = primary_alias(account_id);
    return get(user_alias, alias, "name") + str("@") +
           get_domain_name(str_to_int(get(user_alias, alias, "domain")));
}

str get_account_uri(int account_id, int alias_id) {
    int alias = alias_id == 0 ? primary_alias(account_id) : alias_id;
    uri u(str("sip"), get(user_alias, alias, "name"),
          get_domain_name(str_to_int(get(user_alias, alias, "domain"))), str_empty);
    return uri_print(u);
}

str make_domain_sip_uri(int domain_id, const str& user) {
    return str_format("<sip:%s@%s>", user, get_domain_name(domain_id));
}

str get_account_name_addr(int account_id, const str& given) {
    int domain_id = get_account_domain(account_id);
    if (!str_is_empty(given) && str_equals_cstr(get(domains, domain_id, "canon"), "false"))
        return given;
    sip_address a(uri(get_account_uri(account_id, 0)));
    sip_address_set_display(a, get_account_display_name(account_id));
    return sip_address_get_text(a);
}

str get_account_display_name(int account_id) {
    str type = get(users, account_id, "type");
    if (str_equals_cstr(type, "extensions")) {
        int row = get_extension_id(account_id);
        str format = get(domains, get_account_domain(account_id), "display_format");
        str first = get(extensions, row, "first_name");
        str last = get(extensions, row, "display_name");
        str a = first, b = last, between(" ");
        if (str_equals_cstr(format, "l_space_f")) {
            a = last;
            b = first;
        } else if (str_equals_cstr(format, "f_comma_l")) {
            between = str(", ");
        } else if (str_equals_cstr(format, "l_comma_f")) {
            a = last;
            b = first;
            between = str(", ");
        }
        str out = a;
        if (!str_is_empty(a) && !str_is_empty(b)) str_append(out, between);
        str_append(out, b);
        return str_is_empty(out) ? get_account_user(account_id) : out;
    }
    static const char* const display_types[] = {"srvflags", "hoots",      "hunts",
                                                "ivrnodes", "attendants", "acds"};
    for (const char* t : display_types)
        if (str_equals_cstr(type, t)) return typed_cell(account_id, t, "display");
    if (str_equals_cstr(type, "conferences") || str_equals_cstr(type, "orbits"))
        return typed_cell(account_id, str_equals_cstr(type, "orbits") ? "orbits" : "conferences",
                          "name");
    if (str_equals_cstr(type, "colines"))
        return get(trunks, str_to_int(typed_cell(account_id, "colines", "trunk")), "name");
    return str_empty;
}

str get_account_alias_display(int account_id, bool first_only) {
    str primary = get_account_user(account_id);
    str_list list;
    for (int32_t alias : select_rows(user_alias, str("user"), str_from_int(account_id))) {
        str display = get(user_alias, alias, "display");
        if (str_equals(get(user_alias, alias, "name"), primary))
            list.push_front(display);
        else
            list.push_back(display);
    }
    if (first_only && !list.empty()) return list.front();
    return join_list(list);
}

str get_account_ani(int account_id) {
    str list = group_ani(account_id);
    int domain_id = get_account_domain(account_id);
    if (str_is_empty(list)) list = get(users, account_id, "ani");
    if (str_is_empty(list)) list = get(domains, domain_id, "ani");
    for (const str& text : split_to_list(list, ' ')) {
        ani_entry entry = read_ani_entry(text);
        if (entry.plain) return hooks.normalize_phone_number(domain_id, entry.number);
    }
    return str_empty;
}

str generate_epid() {
    for (;;) {
        str epid;
        for (int i = 0; i < 10; i++)
            str_append_char(epid, (unsigned char)('0' + random_range(0, 10)));
        if (find_row(users, str("epid"), epid) == 0) return epid;
    }
}

str get_account_epid(int account_id, int trunk_id, bool emergency) {
    int domain_id = get_account_domain(account_id);
    if (emergency) {
        if (str_equals_cstr(get(trunks, trunk_id, "use_epid"), "true")) {
            str epid = get(users, account_id, "epid");
            if (str_is_empty(epid)) {
                epid = generate_epid();
                set_cell(users, account_id, "epid", epid, true, false);
                str text =
                    str_format("Generated EPID %s for user %s", epid, get_account_user(account_id));
                log_with_domain(LOG_GENERAL, 5, domain_id, text);
            }
            return epid;
        }
        if (is_extension(account_id)) {
            str eani = get(extensions, get_extension_id(account_id), "eani");
            if (!str_is_empty(eani)) return hooks.normalize_phone_number(domain_id, eani);
        }
        str domain_ani = get(domains, domain_id, "e911_ani");
        if (!str_is_empty(domain_ani)) return hooks.normalize_phone_number(domain_id, domain_ani);
    }
    str list = group_ani(account_id);
    if (str_is_empty(list)) list = get(users, account_id, "ani");
    str prefix = get(trunks, trunk_id, "prefix");
    str user = get_account_user(account_id);
    if (str_is_empty(list) && !str_is_empty(prefix) && !str_is_empty(user)) list = prefix + user;
    if (str_is_empty(list)) list = get(domains, domain_id, "ani");
    if (str_is_empty(list)) list = get(trunks, trunk_id, "remote_party");
    str trunk_name = trunk_id == 0 ? str_empty : get(trunks, trunk_id, "name");
    str first_plain;
    bool have_plain = false;
    for (const str& text : split_to_list(list, ' ')) {
        ani_entry entry = read_ani_entry(text);
        if (!entry.plain) {
            if (!str_is_empty(trunk_name) && str_equals_nocase(entry.trunk, trunk_name))
                return hooks.normalize_phone_number(domain_id, entry.number);
        } else if (!have_plain) {
            first_plain = hooks.normalize_phone_number(domain_id, entry.number);
            have_plain = true;
        }
    }
    return first_plain;
}

void clear_account_registrations(int account_id) {
    delete_registrations_where(str("tuser"), str_from_int(account_id));
}
