// Provisioning parameters of addresses, ports, URLs and the outbound proxy,
// the time zone, paging groups, languages and the account's presence list.
#include <cstring>
#include <iterator>

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/languages.h"
#include "base/escape.h"
#include "base/format.h"
#include "base/text_utils.h"
#include "provisioning/pnp_evaluate.h"
#include "provisioning/pnp_parameters.h"
#include "provisioning/prov_addresses.h"
#include "provisioning/prov_timezone.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Produces the text of template parameters about hosts, ports, URLs, the outbound proxy, time
// zone, paging groups, languages and presence. append_network_parameter is the entry point: it
// asks address_value first, which also works without an account, and turns to
// account_network_value only if the name was not taken and there is an account. The device's
// address, read from the request values under "ip", decides which listener or proxy is named. Each
// value is escaped for the file's encoding unless its branch marks it raw.
str device_address(const pnp_context& c) {
    auto found = c.values->find(str("ip"));
    return found == c.values->end() ? str() : found->second;
}

// Port 0 means that no listener serves the device and becomes empty text, so a template never
// shows a 0.
str listener_port_text(const str& transport, const ip_adr& device) {
    adr_port a = get_sip_listener(transport, device);
    return a.port > 0 ? str_from_int(a.port) : str();
}

str pnp_parms_value(const str& name) {
    int32_t row = find_row(pnp_parms, str("name"), name);
    return row == 0 ? str() : get(pnp_parms, row, "value");
}

bool begins_with(const str& text, const char* prefix) {
    int n = int(strlen(prefix));
    return str_length(text) >= n && str_equals_bytes_nocase(str_left(text, n), prefix, n);
}

// Device-side values of every device, with or without an account.
bool address_value(const pnp_context& c, const str& name, const std::vector<str>& arguments,
                   const str& rest, str& value, bool& raw) {
    // Taken only for a name of this family: most names asked are others.
    auto device = [&c]() -> ip_adr { return device_address(c); };
    // May run with account 0, as this family is also served to devices without an account.
    auto domain = [&c] { return get_account_domain(pnp_account(c)); };
    if (name_is(name, "ip-adr")) {
        value = get_provisioning_host(domain(), device());
    } else if (name_is(name, "sip-udp-port")) {
        value = listener_port_text(str("udp"), device());
    } else if (name_is(name, "sip-tcp-port")) {
        value = listener_port_text(str("tcp"), device());
    } else if (name_is(name, "sip-tls-port")) {
        value = listener_port_text(str("tls"), device());
    } else if (name_is(name, "sip-port")) {
        // The template names the transport in either case; a word other than tls or tcp is
        // answered with the UDP port.
        value = listener_port_text(str_lower(pnp_argument(arguments, 0)), device());
    } else if (name_is(name, "http-port") || name_is(name, "https-port")) {
        value = get_listener_port(false, name_is(name, "https-port"), device());
    } else if (name_is(name, "ldap-port") || name_is(name, "ldaps-port")) {
        value = get_listener_port(true, name_is(name, "ldaps-port"), device());
    } else if (name_is(name, "http-url") || name_is(name, "https-url")) {
        bool tls = name_is(name, "https-url");
        // Without an argument the path is "prov". A single "/" stands for the root and is emptied,
        // because the format below already writes the slash after the port.
        str path = arguments.empty() ? str("prov") : arguments[0];
        if (str_equals_cstr(path, "/")) path = str();
        value = str_format("%s://%s:%s/%s", str(tls ? "https" : "http"),
                           get_provisioning_host(domain(), device()),
                           get_listener_port(false, tls, device()), path);
    } else if (name_is(name, "http-resource")) {
        // The first argument names a pnp_parms row. A value that is already a full URL is used
        // unchanged, other text is put behind this system's host and the prefix, and a missing or
        // empty value gives empty text.
        str resource = pnp_parms_value(pnp_argument(arguments, 0));
        str prefix = arguments.size() > 1 ? arguments[1] : str("prov");
        if (begins_with(resource, "http://") || begins_with(resource, "https://")) {
            value = resource;
        } else if (!str_is_empty(resource)) {
            str host = get_provisioning_host(domain(), device());
            str port = get_listener_port(false, false, device());
            // 80 is the default port of http and is left out of the URL; other ports are written
            // after the host.
            value = str_equals_cstr(port, "80")
                        ? str_format("http://%s/%s/%s", host, prefix, resource)
                        : str_format("http://%s:%s/%s/%s", host, port, prefix, resource);
        }
    } else if (name_is(name, "tz")) {
        raw = true;
        // A device without an account has an empty zone, and get_parameter still answers the
        // request with that.
        str zone = c.accounts->empty() ? str() : get_account_timezone(pnp_account(c));
        value = get_parameter(zone, rest, device());
    } else if (name_is(name, "emergency-numbers")) {
        raw = true;
        // Without a domain the value stays empty, but the name counts as handled.
        if (domain() > 0) value = get_domain_setting(domain(), str("e911"));
    } else {
        return false;
    }
    return true;
}

// "sip:host[:port][;transport=t]" of the proxy entry for the device's
// network, else of the system's own listener of the transport the
// parameter (a pnp_parms row) names.
str outbound_proxy(int domain, const ip_adr& device, const str& parm) {
    str host, port, transport;
    // An entry for the device's network wins over everything the parameter row says. Host proxy,
    // port 5061 and transport tls give "sip:proxy:5061;transport=tls"; an empty port or transport
    // is left out together with its separator.
    if (find_provisioning_proxy(domain, device, host, port, transport)) {
        // An IPv6 proxy keeps its brackets in the URI.
        str out = str("sip:") + (str_contains_char(host, ':') ? str("[") + host + str("]") : host);
        if (!str_is_empty(port)) out = out + str(":") + port;
        if (!str_is_empty(transport)) out = out + str(";transport=") + transport;
        return out;
    }
    str t = str_lower(pnp_parms_value(parm));
    // The URI carries no port and no transport here, which leaves the phone to find both through
    // DNS.
    if (str_equals_cstr(t, "dns")) return str("sip:") + get_domain_name(domain);
    // A missing row or another word means choosing by the settings: TLS if it has a listening
    // port, else TCP, else UDP.
    if (!str_equals_cstr(t, "tls") && !str_equals_cstr(t, "tcp") && !str_equals_cstr(t, "udp")) {
        if (!str_is_empty(read_setting("ip_sip_tls_port"))) t = str("tls");
        else if (!str_is_empty(read_setting("ip_sip_tcp_port"))) t = str("tcp");
        else t = str("udp");
    }
    adr_port listener = get_sip_listener(t, device);
    // Without a listener for the device's address there is nothing to point at, so the text is
    // empty rather than a URI with port 0.
    if (listener.port == 0) return str();
    // The replacement list names addresses without ports.
    str a = replace_sip_address(print_ip_adr(listener.ip, true)) + str(":") +
            str_from_int(listener.port);
    // The domain's name takes the place of the address, whatever the replacement list made of it;
    // the listener's port is kept.
    if (str_equals_cstr(read_setting("provision_domain_name"), "true"))
        a = get_domain_name(domain) + str(":") + str_from_int(listener.port);
    return str_format("sip:%s;transport=%s", a, t);
}

// Extension and domain columns that hold secrets never reach a template.
bool is_secret_column(const table& t, const str& column) {
    return is_encrypted(t, column) || str_equals_cstr(column, "prov_pass") ||
           str_equals_cstr(column, "prov_pin") || str_equals_cstr(column, "pnp_open") ||
           str_equals_cstr(column, "web_recover");
}

// {enum WHO COLUMN DEFAULT KEY=TEXT ...}: the TEXT whose KEY is the
// account's or domain's value of the column, else DEFAULT.
bool enum_value(int account, const std::vector<str>& arguments, str& value) {
    // The table word and the column may be written in either case. With extension, lang_web, 0,
    // en=1 and de=2, an account whose language is de gives 2 and one with fr gives 0.
    str who = str_lower(pnp_argument(arguments, 0));
    str column = str_lower(pnp_argument(arguments, 1));
    int domain = get_account_domain(account);
    // Stays empty when the column is secret, so the answer is then DEFAULT or the TEXT of a pair
    // with an empty KEY, and does not depend on the stored value.
    str v;
    if (str_equals_cstr(who, "extension")) {
        // Languages are asked through their own functions instead of being read as plain columns.
        if (str_equals_cstr(column, "lang_web")) v = get_account_web_language(account);
        else if (str_equals_cstr(column, "lang_audio")) v = get_account_audio_language(account, domain);
        else if (!is_secret_column(extensions, column)) v = get_account_setting(account, column);
    } else if (str_equals_cstr(who, "domain")) {
        if (str_equals_cstr(column, "lang_web")) v = get_domain_web_language(domain);
        else if (str_equals_cstr(column, "lang_audio")) v = get_domain_audio_language(domain);
        else if (str_equals_cstr(column, "lang_tones")) v = get_domain_tone_language(domain);
        else if (!is_secret_column(domains, column)) v = get_domain_setting(domain, column);
    } else {
        // Any word other than extension or domain leaves the whole parameter unhandled.
        return false;
    }
    // KEY=TEXT; a pair without "=" is a KEY with an empty TEXT.
    for (size_t i = 3; i < arguments.size(); i++) {
        // Pairs start at index 3, behind the table word, the column and the default. The KEY is
        // decoded before comparing, so it may contain an encoded blank or "=". The first match
        // ends the search.
        str_vector pair = split_to_vector(arguments[i], '=');
        if (!pair.empty() && str_equals(url_decode_form(pair[0]), v)) {
            value = pair.size() > 1 ? url_decode_form(pair[1]) : str();
            return true;
        }
    }
    value = pnp_argument(arguments, 2);
    return true;
}

// Values of the current account (the caller checked there is one).
bool account_network_value(const pnp_context& c, int account, const str& name,
                           const std::vector<str>& arguments, str& value, bool& raw) {
    // Lambdas put off both lookups until a branch needs them, since many names here use neither.
    auto device = [&c]() -> ip_adr { return device_address(c); };
    auto domain = [account] { return get_account_domain(account); };
    str host, port, transport;
    if (name_is(name, "outbound-ip")) {
        // The search runs before host is read, so the first branch sees the entry's host. Without
        // an entry the phone is sent to the same host it is provisioned from.
        value = find_provisioning_proxy(domain(), device(), host, port, transport)
                    ? host
                    : get_provisioning_host(domain(), device());
    } else if (name_is(name, "outbound-port")) {
        // If an entry matches but has no port, the text stays empty; the listener's own port is
        // not put in its place, as it belongs to another host.
        value = find_provisioning_proxy(domain(), device(), host, port, transport)
                    ? port
                    : listener_port_text(str_lower(pnp_argument(arguments, 0)), device());
    } else if (name_is(name, "outbound-transport") ||
               name_is(name, "outbound-TRANSPORT")) {
        if (!find_provisioning_proxy(domain(), device(), host, port, transport))
            value = str_lower(pnp_argument(arguments, 0));
        else value = name_is(name, "outbound-TRANSPORT") ? str_upper(transport) : transport;
    } else if (name_is(name, "outbound-proxy")) {
        // The argument is the name of a pnp_parms row that holds the transport, not the transport
        // itself.
        value = outbound_proxy(domain(), device(), pnp_argument(arguments, 0));
    } else if (name_is(name, "presence")) {
        raw = true;
        int n = str_to_int(pnp_argument(arguments, 0));
        str_list entries = split_to_list(get_account_setting(account, str("presence")), ' ');
        // Numbering starts at 1. With "41 42 43" stored, 2 gives the SIP address of 42 at the
        // account's domain. 0, text that is no number or a position past the end gives empty text,
        // and the test keeps the iterator inside the list.
        if (n >= 1 && size_t(n) <= entries.size()) {
            str entry = *std::next(entries.begin(), n - 1);
            value = str("sip:") + entry + str("@") + get_domain_name(domain());
        }
    } else if (name_is(name, "language")) {
        value = get_account_web_language(account);
    } else if (name_is(name, "lng")) {
        str argument = pnp_argument(arguments, 0);
        // The argument is FILE#ENTRY: "a#b" asks for entry b of file a. Without "#" the whole
        // argument is the entry and the file is empty.
        int hash = str_find(argument, str("#"));
        str file = hash < 0 ? str() : str_left(argument, hash);
        str entry = hash < 0 ? argument : str_from(argument, hash + 1);
        value = hooks.translate(file, entry, get_account_web_language(account));
    } else if (name_is(name, "enum")) {
        return enum_value(account, arguments, value);
    } else if (name_is(name, "multicast-adr") || name_is(name, "multicast-port") ||
               name_is(name, "multicast-adrport") ||
               name_is(name, "multicast-size") || name_is(name, "multicast-name")) {
        raw = true;
        // The order matters: a name's position is the kind number get_multicast_parameter expects,
        // so multicast-size at index 3 asks for the packet size. A new name must keep both sides
        // in step.
        static const char* const kinds[] = {"multicast-adr", "multicast-port", "multicast-adrport",
                                            "multicast-size", "multicast-name"};
        int kind = 0;
        while (!str_equals_cstr(name, kinds[kind]))
            kind++;
        value = get_multicast_parameter(account, str_to_int(pnp_argument(arguments, 0)), kind);
    } else {
        return false;
    }
    return true;
}

}  // namespace

// False means that neither group took the name, and the output is then unchanged, so the caller
// can try another handler.
bool append_network_parameter(pnp_context& c, const str& name, const std::vector<str>& arguments,
                              const str& rest, str& output) {
    str value;
    bool raw = false;
    if (!address_value(c, name, arguments, rest, value, raw)) {
        int account = pnp_account(c);
        if (account == 0 || !account_network_value(c, account, name, arguments, value, raw))
            return false;
    }
    // Raw values are the time zone, emergency numbers, presence and paging texts; the rest pass
    // through the escaping for the file's encoding.
    str_append(output, raw ? value : pnp_escape_value(value, c.encoding));
    return true;
}
