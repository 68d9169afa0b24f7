// Received numbers in global form by the trunk's number style, and the
// destination of a trunk call by the trunk's destination rules.
#include "calls/destination_lookup.h"

#include <cstring>

#include "accounts/account_create.h"
#include "base/log.h"
#include "base/regex_rule.h"
#include "base/text_utils.h"
#include "calls/call_log.h"
#include "calls/number_forms.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

bool begins_with(const str& text, const char* prefix) {
    int n = int(strlen(prefix));
    return str_length(text) >= n && str_equals_cstr(str_left(text, n), prefix);
}

str trunk_column(int trunk_id, const char* column) {
    return get(trunks, trunk_id, str(column));
}

bool trunk_flag(int trunk_id, const char* column) {
    return str_equals_cstr(trunk_column(trunk_id, column), "true");
}

// The digits of a number written with the usual separators (".", "-",
// blanks and parentheses); false when anything else stands in it.
bool collect_digits(const str& number, str& digits) {
    for (int i = 0, n = str_length(number); i < n; i++) {
        unsigned char c = str_char_at(number, i);
        if (c >= '0' && c <= '9')
            str_append_char(digits, c);
        else if (c != '.' && c != '-' && c != ' ' && c != '(' && c != ')')
            return false;
    }
    return true;
}

// The number by a North American trunk: 011 for abroad, ten digits with an
// optional leading 1, seven with the domain's area code.
str nanpa_global(const str& digits, const str& area_code) {
    int n = str_length(digits);
    if (begins_with(digits, "011")) return str("+") + str_from(digits, 3);
    if (n == 10 || n == 11) return str("+1") + str_right(digits, 10);
    if (n == 7 && begins_with(digits, "555")) return str("+1") + digits;
    if (n == 7 && str_length(area_code) == 3) return str("+1") + area_code + digits;
    return str();
}

// The number by a trunk of another country: 00 for abroad, 0 for a
// national number, else a local number of the domain's area.
str national_global(const str& digits, const str& country_code, const str& area_code) {
    if (begins_with(digits, "00")) return str("+") + str_from(digits, 2);
    if (str_is_empty(country_code)) return str();
    if (begins_with(digits, "0")) return str("+") + country_code + str_from(digits, 1);
    if (str_equals_cstr(area_code, "-")) return str("+") + country_code + digits;
    // The area code may be stored with its trunk prefix ("030"); the global
    // form has none.
    str area = str_char_at(area_code, 0) == '0' ? str_from(area_code, 1) : area_code;
    if (str_is_empty(area)) return str();
    return str("+") + country_code + area + digits;
}

// One entry of a trunk's destination rules: "<d>pattern<d>replacement<d>
// flags<d>fallback", or a plain destination.
struct destination_rule {
    bool is_rule = false;
    str pattern;
    str flags;
    str fallback;
};

destination_rule parse_entry(const str& entry) {
    destination_rule rule;
    regex_rule_parts parts = regex_split_rule(entry);
    rule.pattern = parts.pattern;
    rule.flags = str_lower(parts.flags);
    int fallback_start = 4 + str_length(parts.pattern) + str_length(parts.replacement) +
                         str_length(parts.flags);
    if (fallback_start <= str_length(entry)) {
        str rest = str_from(entry, fallback_start);
        int end = str_find(rest, str_left(entry, 1));
        rule.fallback = end < 0 ? rest : str_left(rest, end);
    }
    rule.is_rule = !is_valid_user_name(entry) && str_length(entry) > 3 &&
                   !str_is_empty(parts.pattern) && !str_is_empty(parts.replacement);
    return rule;
}

bool has_flag(const destination_rule& rule, char flag) {
    return str_contains_char(rule.flags, (unsigned char)flag);
}

// Applies a number rule to the source text in the dialable form of the
// domain; the result in global form.
str apply_number_rule(int trunk_id, int domain_id, const str& entry, const str& pattern,
                      const str& source) {
    str dialable = format_number_dialable(domain_id, normalize_call_number(trunk_id, source));
    call_log(domain_id, LOG_TRUNK, 8, "Trying to match number %s with ERE %s", dialable, pattern);
    return to_global_number(domain_id, regex_substitute(dialable, entry));
}

// The alias of the name in the domain, else, on a trunk for every domain,
// the alias of its global form anywhere.
account_match find_alias(int trunk_id, int domain_id, const str& name) {
    account_match match = find_account_alias(domain_id, name);
    if (!match.account && trunk_flag(trunk_id, "global"))
        match = find_account_alias_any_domain(to_global_number(domain_id, name));
    return match;
}

}  // namespace

str normalize_call_number(int trunk_id, const str& number) {
    if (str_char_at(number, 0) == '+') return number;
    str digits;
    if (!collect_digits(number, digits) || str_length(digits) <= 5) return number;
    str style = trunk_column(trunk_id, "glob");
    int domain_id = str_to_int(trunk_column(trunk_id, "domain"));
    str country_code = get_domain_setting(domain_id, str("country_code"));
    str area_code = get_domain_setting(domain_id, str("area_code"));
    str global;
    if (str_equals_cstr(style, "nanpa") || str_equals_cstr(style, "nanpa2"))
        global = nanpa_global(digits, area_code);
    else if (str_equals_cstr(style, "row") || str_equals_cstr(style, "row2"))
        global = national_global(digits, country_code, area_code);
    else if (str_equals_cstr(style, "plus"))
        return number;
    else if (str_equals_cstr(style, "noplus"))
        global = str("+") + digits;
    else
        global = to_global_number(domain_id, digits);
    // A number that no rule converts keeps its separators.
    return str_char_at(global, 0) == '+' ? global : number;
}

void find_call_destination(int trunk_id, uri& dialled, sip_address& to, sip_address& from,
                           int& domain_id, account_match& match, str& destination) {
    domain_id = 0;
    match = account_match();
    str_clear(destination);
    int trunk_domain = str_to_int(trunk_column(trunk_id, "domain"));
    str rules = trunk_column(trunk_id, "dial_extension");
    if (str_is_empty(rules)) rules = str("!(.*)!\\1!u!");

    for (const str& entry : split_to_list(rules, ' ')) {
        destination_rule rule = parse_entry(entry);
        str source, candidate;
        if (!rule.is_rule) {
            source = candidate = entry;
        } else if (has_flag(rule, 't') || has_flag(rule, 'f')) {
            sip_address& address = has_flag(rule, 't') ? to : from;
            if (has_flag(rule, 'n'))
                source = sip_address_display(address);
            else if (has_flag(rule, 'd'))
                source = uri_host(sip_address_uri(address));
            else
                source = uri_user(sip_address_uri(address));
            candidate = apply_number_rule(trunk_id, trunk_domain, entry, rule.pattern, source);
        } else if (has_flag(rule, 'c')) {
            int calls = count(legs, str("trunk"), str_from_int(trunk_id));
            candidate = regex_substitute(str_from_int(calls), entry);
        } else {
            source = uri_user(dialled);
            candidate = apply_number_rule(trunk_id, trunk_domain, entry, rule.pattern, source);
        }

        account_match found;
        if (!str_is_empty(candidate)) {
            call_log(trunk_domain, LOG_TRUNK, 8, "Send call to extension ERE returned %s", candidate);
            if (trunk_flag(trunk_id, "use_epid")) {
                call_log(trunk_domain, LOG_TRUNK, 8, "Looking for EPID %s", source);
                found.account = find_row(users, str("epid"), source);
                if (found.account) found.alias = str_to_int(get(users, found.account, str("alias")));
            }
            if (!found.account) found = find_alias(trunk_id, trunk_domain, candidate);
        }
        if (!found.account && !str_is_empty(rule.fallback)) {
            found = find_alias(trunk_id, trunk_domain, rule.fallback);
            if (found.account) candidate = get(user_alias, found.alias, str("name"));
        }
        if (found.account) {
            destination = candidate;
            match = found;
            domain_id = get_account_domain(found.account);
            return;
        }
        if (trunk_flag(trunk_id, "interoffice") && !str_is_empty(candidate)) {
            destination = candidate;
            domain_id = trunk_domain;
            return;
        }
        call_log(trunk_domain, LOG_TRUNK, 8, "User %s not found in domain %s", candidate,
                 get_domain_name(trunk_domain));
    }
}
