// Number forms of the trunks and the identity headers of a trunk INVITE
// expanded from the trunk's templates.
#include "calls/outbound/trunk_headers.h"

#include <set>

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/log.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_routing.h"
#include "calls/number_forms.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "net/ip_address.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// The anonymous From of RFC 3323.
const char* const anonymous_from = "\"Anonymous\" <sip:anonymous@anonymous.invalid>";

bool starts_with(const str& text, const str& prefix) {
    return str_length(prefix) <= str_length(text) && str_left(text, str_length(prefix)) == prefix;
}

bool digits_only(const str& s) {
    for (int i = 0; i < str_length(s); i++)
        if (str_char_at(s, i) < '0' || str_char_at(s, i) > '9') return false;
    return true;
}

str nanpa_form(const str& global, const str& digits, bool keep_one) {
    if (starts_with(global, str("+1"))) return keep_one ? digits : str_from(digits, 1);
    return str("011") + digits;
}

bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

str trim_tag(const str& s) {
    int from = 0, to = str_length(s);
    while (from < to && is_blank(str_char_at(s, from)))
        from++;
    while (to > from && is_blank(str_char_at(s, to - 1)))
        to--;
    return str_substr(s, from, to - from);
}

str lookup(const trunk_header_variables& variables, const str& name, bool& found) {
    auto it = variables.find(name);
    found = it != variables.end();
    return found ? it->second : str();
}

void set(trunk_header_variables& v, const char* name, const str& value) {
    v[str(name)] = value;
}

// The forms of an identity under the names base, base-e164, base-nanpa,
// base-plus and base-row.
void add_number_forms(trunk_header_variables& v, const str& base, int trunk, const str& raw) {
    str glob = get(trunks, trunk, "glob");
    v[base] = format_trunk_number(trunk, glob, raw);
    v[base + str("-e164")] = format_trunk_number(trunk, str("noplus"), raw);
    v[base + str("-nanpa")] = format_trunk_number(trunk, str("nanpa"), raw);
    v[base + str("-plus")] = format_trunk_number(trunk, str("plus"), raw);
    v[base + str("-row")] = format_trunk_number(trunk, str("row"), raw);
}

str name_addr_text(const str& display, const str& uri_text) {
    return str_format("\"%s\" <%s>", escape_quoted_text(display), uri_text);
}

str printed_with_sip_scheme(const str& text) {
    uri u(text);
    if (str_is_empty(uri_scheme(u))) uri_set_scheme(u, str("sip"));
    return uri_print(u);
}

// The account the call goes out for: for an emergency call, the other
// party of an emergency call in which the caller holds a leg.
int account_on_behalf(int account, int domain, bool emergency) {
    if (!emergency || !account) return account;
    for (int32_t leg : select_rows(legs, str("ext"), str_from_int(account))) {
        int32_t call = str_to_int(get(legs, leg, "ref"));
        if (!str_equals_cstr(get(cobjs, call, "priority"), "911")) continue;
        int32_t other = find_other_leg(call, leg);
        if (!other) continue;
        int party = str_to_int(get(legs, other, "ext"));
        if (!party) continue;
        call_log(domain, LOG_APP, 4, "Emergency call on behalf of %s", get_account_user(party));
        return party;
    }
    return account;
}

// A template that asks for the trunk's password gets nothing: the password
// never leaves in a header. Told once per trunk.
void note_password_variable(int trunk) {
    static std::set<int> told;
    for (const char* column :
         {"hru", "hf", "ht", "hpai", "hppi", "hrpi", "hpr", "hcv", "hd", "user_defined_hdr"}) {
        if (str_find(get(trunks, trunk, column), str("trunk-password")) < 0) continue;
        if (told.insert(trunk).second && log_enabled(LOG_TRUNK, 4))
            log_add_message(LOG_TRUNK, 4, 0,
                            str_format("Trunk %s: the trunk password is not put into headers",
                                       get(trunks, trunk, "name")),
                            str_empty);
        return;
    }
}

}  // namespace

str format_trunk_number(int trunk, const str& form, const str& number) {
    if (str_is_empty(number)) return str();
    int domain = str_to_int(get(trunks, trunk, "domain"));
    str global = str_char_at(number, 0) == '+' ? number : to_global_number(domain, number);
    if (str_char_at(global, 0) != '+') return number;
    str digits = str_from(global, 1);
    if (!digits_only(digits)) {
        if (log_enabled(LOG_TRUNK, 5))
            log_add_message(LOG_TRUNK, 5, 0,
                            str_format("Trunk %s: number %s left as it is, its form cannot "
                                       "carry other characters than digits",
                                       get(trunks, trunk, "name"), number),
                            str_empty);
        return number;
    }
    str cc = get(domains, domain, "country_code");
    str ac = get(domains, domain, "area_code");
    bool in_country = !str_is_empty(cc) && starts_with(digits, cc);
    str national = in_country ? str_from(digits, str_length(cc)) : str();
    if (str_equals_cstr(form, "nanpa")) return nanpa_form(global, digits, false);
    if (str_equals_cstr(form, "nanpa2")) return nanpa_form(global, digits, true);
    if (str_equals_cstr(form, "row")) {
        if (!in_country) return str("00") + digits;
        if (!str_is_empty(ac) && starts_with(national, ac))
            return str_from(national, str_length(ac));
        return str("0") + national;
    }
    if (str_equals_cstr(form, "row2")) return str("00") + digits;
    if (str_equals_cstr(form, "plus") || str_equals_cstr(form, "norewrite")) return global;
    if (str_equals_cstr(form, "noplus")) return digits;
    if (str_equals_cstr(cc, "1")) return nanpa_form(global, digits, false);
    return in_country ? str("0") + national : str("00") + digits;
}

str escape_quoted_text(const str& text) {
    str out;
    for (int i = 0; i < str_length(text); i++) {
        unsigned char c = str_char_at(text, i);
        if (c == '"' || c == '\\') str_append_char(out, '\\');
        str_append_char(out, c);
    }
    return out;
}

str expand_trunk_header(const trunk_header_variables& variables, const str& templ) {
    str out;
    int suppressed = 0;
    bool quoted = false;
    int len = str_length(templ);
    for (int i = 0; i < len; i++) {
        unsigned char c = str_char_at(templ, i);
        if (c == '"') {
            quoted = !quoted;
            if (!suppressed) str_append_char(out, c);
            continue;
        }
        if (c != '{') {
            if (!suppressed) str_append_char(out, c);
            continue;
        }
        int close = i + 1;
        while (close < len && str_char_at(templ, close) != '}')
            close++;
        if (close >= len) continue;  // the "{" is dropped
        str content = trim_tag(str_substr(templ, i + 1, close - i - 1));
        i = close;
        str word = str_field(content, 0, ' ');
        bool opens = str_equals_cstr(word, "if") || str_equals_cstr(word, "ifn");
        bool closes = str_equals_cstr(word, "fi") || str_equals_cstr(word, "fin");
        if (opens || closes) {
            bool found;
            str value = lookup(variables, str_field(content, 1, ' '), found);
            if (!found && log_enabled(LOG_TRUNK, 6))
                log_add_message(
                    LOG_TRUNK, 6, 0,
                    str_format("Trunk header replacement variable not found in %s", content),
                    str_empty);
            bool equal = value == str_field(content, 2, ' ');
            bool negated = str_equals_cstr(word, "ifn") || str_equals_cstr(word, "fin");
            if (equal == negated) suppressed += opens ? 1 : -1;
            continue;
        }
        bool found;
        str value = lookup(variables, content, found);
        if (found && !suppressed) out = out + (quoted ? escape_quoted_text(value) : value);
    }
    if (suppressed > 0 && log_enabled(LOG_TRUNK, 4))
        log_add_message(LOG_TRUNK, 4, 0,
                        str_format("Trunk header template has an unclosed condition: %s", templ),
                        str_empty);
    return out;
}

str build_trunk_header_address(int trunk, const trunk_header_variables& variables,
                               const str& default_template, const char* column) {
    str templ = get(trunks, trunk, column);
    if (str_is_empty(templ)) templ = default_template;
    if (str_is_empty(templ)) return str();
    call_log(str_to_int(get(trunks, trunk, "domain")), LOG_TRUNK, 9,
             "Generating %s header using %s", str(column), templ);
    sip_address a(expand_trunk_header(variables, templ));
    ::uri& u = sip_address_uri(a);
    if (str_is_empty(uri_scheme(u))) {
        uri_set_scheme(u, str("sip"));
        sip_address_set_uri(a, u);
    }
    return sip_address_print(a);
}

void add_party_header_variables(const str& prefix, const str& name_addr,
                                trunk_header_variables& variables, int32_t call, int trunk,
                                int account, int domain, bool emergency, bool withheld) {
    (void)call;
    (void)account;
    sip_address a(name_addr);
    str display = sip_address_display(a);
    ::uri& u = sip_address_uri(a);
    str scheme = uri_scheme(u);
    if (str_is_empty(scheme)) scheme = str("sip");
    str user_raw = uri_user(u);
    str host = str_lower(uri_host(u));
    str port = uri_port(u);
    auto name = [&](const char* suffix) { return prefix + str(suffix); };
    variables[name("-display")] = display;
    variables[name("-scheme")] = scheme;
    variables[name("-user-raw")] = user_raw;
    str user = format_trunk_number(trunk, get(trunks, trunk, "glob"), user_raw);
    variables[name("-user")] = user;
    variables[name("-host")] = host;
    variables[name("-hostport")] = str_is_empty(port) ? host : host + str(":") + port;
    variables[name("-uri-raw")] = uri_print(u);
    int party = str_is_empty(user_raw) ? 0 : find_account(domain, user_raw);
    str identity = party ? get_account_epid(party, trunk, emergency) : str();
    str ani_raw = str_is_empty(identity) ? user : identity;
    variables[name("-ani-raw")] = ani_raw;
    add_number_forms(variables, name("-ani"), trunk, ani_raw);
    variables[name("-port")] = str();
    ::uri party_uri(scheme, variables[name("-ani")], host, str());
    uri_set_param(party_uri, str("user"), str("phone"));
    str noclip = name_addr_text(display, uri_print(party_uri));
    variables[name("-uri")] = uri_print(party_uri);
    variables[name("-noclip")] = noclip;
    variables[prefix] = withheld && str_equals_cstr(prefix, "from") ? str(anonymous_from) : noclip;
}

void build_trunk_headers(int trunk, int domain, int account, int32_t call, const str& target,
                         bool withheld, trunk_headers& out) {
    note_password_variable(trunk);
    bool emergency = str_equals_cstr(get(cobjs, call, "priority"), "911");
    int behalf = account_on_behalf(account, domain, emergency);
    int32_t primary = str_to_int(get(cobjs, call, "leg"));
    sip_address caller(get(cobjs, call, "from"));
    str glob = get(trunks, trunk, "glob");

    trunk_header_variables v;
    set(v, "open", str("{"));
    set(v, "close", str("}"));
    set(v, "replacement", target);
    uri request(target);
    str global_number = to_global_number(domain, uri_user(request));
    set(v, "global-uri-number", global_number);
    str local_number = format_trunk_number(trunk, glob, global_number);
    set(v, "local-uri-number", local_number);
    uri_set_user(request, local_number);
    set(v, "request-uri", uri_print(request));
    set(v, "domain", get_domain_name(domain));
    set(v, "domain-display", get(domains, domain, "display"));
    set(v, "ext-user", account ? get_account_user(account) : uri_user(sip_address_uri(caller)));
    set(v, "ext-uri", account ? get_account_uri(account, 0) : uri_print(sip_address_uri(caller)));
    str ani = account ? get_account_epid(behalf, trunk, emergency)
                      : normalize_phone_number(domain, get(trunks, trunk, "remote_party"));
    set(v, "ext-ani-raw", ani);
    v[str("ext-ani")] = format_trunk_number(trunk, glob, ani);
    v[str("ext-ani-e164")] = format_trunk_number(trunk, str("noplus"), ani);
    v[str("ext-ani-nanpa")] = format_trunk_number(trunk, str("nanpa"), ani);
    v[str("ext-ani-plus")] = format_trunk_number(trunk, str("plus"), ani);
    v[str("ext-ani-row")] = format_trunk_number(trunk, str("row"), ani);
    str display = account ? get_account_display_name(account) : sip_address_display(caller);
    set(v, "ext-display", display);
    set(v, "ext", name_addr_text(display, v[str("ext-uri")]));
    str registrar = get(trunks, trunk, "reg_registrar");
    str reg_user = get(trunks, trunk, "reg_user");
    str reg_display = get(trunks, trunk, "reg_display");
    set(v, "trunk-account", get(trunks, trunk, "reg_account"));
    set(v, "trunk-display", reg_display);
    set(v, "trunk-user", reg_user);
    set(v, "trunk-uuid", get(trunks, trunk, "uuid"));
    set(v, "trunk-registrar", registrar);
    set(v, "trunk-outbound-proxy", get(trunks, trunk, "outbound_proxy"));
    set(v, "trunk-ani", get(trunks, trunk, "remote_party"));
    set(v, "trunk-host", get_host_part(registrar));
    set(v, "trunk-port", get_port_part(registrar));
    str trunk_uri = str_is_empty(reg_user) ? registrar : str_format("%s@%s", reg_user, registrar);
    set(v, "trunk-uri", trunk_uri);
    set(v, "trunk",
        str_is_empty(trunk_uri)      ? str()
        : !str_is_empty(reg_display) ? name_addr_text(reg_display, trunk_uri)
                                     : str_format("<%s>", trunk_uri));
    set(v, "icid-value", get(trunks, trunk, "icid"));
    set(v, "ip-address", str("{x-pre-adr}"));
    set(v, "orig-ioi", get_domain_name(domain));
    set(v, "from-trunk", str(str_is_empty(get(legs, primary, "trunk")) ? "false" : "true"));
    set(v, "from-extension", str(str_is_empty(get(legs, primary, "ext")) ? "false" : "true"));
    set(v, "disa", str(str_equals_cstr(get(cobjs, call, "disa"), "true") ? "true" : "false"));
    set(v, "clip", str(withheld ? "true" : "false"));
    set(v, "emergency", str(emergency ? "true" : "false"));
    set(v, "in-reply-to", get(legs, primary, "cid"));
    add_party_header_variables(str("from"), get(cobjs, call, "from"), v, call, trunk, behalf,
                               domain, emergency, withheld);
    add_party_header_variables(str("to"), get(cobjs, call, "to"), v, call, trunk, behalf, domain,
                               emergency, false);

    out.from = build_trunk_header_address(trunk, v, str("\"{from-display}\" <{from-uri}>"), "hf");
    out.to = build_trunk_header_address(trunk, v, str("\"{to-display}\" <{to-uri}>"), "ht");
    out.pai = build_trunk_header_address(trunk, v, str(), "hpai");
    out.ppi = build_trunk_header_address(trunk, v, str(), "hppi");
    out.rpi = build_trunk_header_address(trunk, v, str(), "hrpi");
    out.privacy = expand_trunk_header(v, get(trunks, trunk, "hpr"));
    out.pcv = expand_trunk_header(v, get(trunks, trunk, "hcv"));
    str user_header = get(trunks, trunk, "user_defined_hdr");
    if (!str_is_empty(user_header)) out.user_header = expand_trunk_header(v, user_header);
    str diversion = get(trunks, trunk, "hd");
    if (str_equals_cstr(diversion, "{rfc}"))
        out.diversion = get(cobjs, call, "diversion");
    else if (!str_is_empty(diversion))
        out.diversion = build_trunk_header_address(trunk, v, str(), "hd");
    str request_template = get(trunks, trunk, "hru");
    if (str_is_empty(request_template)) {
        sip_address to(get(cobjs, call, "to"));
        out.request_uri = uri_print(sip_address_uri(to));
    } else {
        out.request_uri = printed_with_sip_scheme(expand_trunk_header(v, request_template));
    }
    str proxy = get(trunks, trunk, "outbound_proxy");
    if (!str_is_empty(proxy)) out.outbound_proxy = printed_with_sip_scheme(proxy);
}
