// Reading the provisioning description and choosing the definition that
// serves a requested file name.
#include "provisioning/pnp_definitions.h"

#include "base/log.h"
#include "base/regex_rule.h"
#include "base/xml.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

pnp_definition_map pnp_definitions;
std::multimap<int, str> pnp_prefix_index;
std::set<str, str_less_fn> pnp_prefix_user_agents;

namespace {

bool is_hex_digit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned char ascii_upper(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

bool is_true_text(const str& text) {
    return str_equals_cstr(str_lower(text), "true");
}

// "protocol": a comma-separated list of "tftp", "http" and "https"; a list
// without a known word leaves the file unreachable.
void read_protocols(pnp_definition& d, const str& text) {
    d.tftp = d.http = d.https = false;
    int n = str_length(text);
    for (int from = 0; from <= n;) {
        int to = from;
        while (to < n && str_char_at(text, to) != ',')
            to++;
        str word = str_lower(str_trim(str_substr(text, from, to - from), str(" \t\r\n")));
        if (str_equals_cstr(word, "tftp")) d.tftp = true;
        if (str_equals_cstr(word, "http")) d.http = true;
        if (str_equals_cstr(word, "https")) d.https = true;
        from = to + 1;
    }
}

// A parameter keeps its row (and the administrator's value) when it has
// one; a new row needs a label and the vendor of its definition.
void declare_parameter(const xml_node& element, const str& vendor) {
    str name = xml_attribute(element, str("name"));
    if (str_is_empty(name)) return;
    str value, display;
    xml_read_children_text_2(element, str("value"), value, str("display"), display);
    int32_t row = find_row(pnp_parms, str("name"), name);
    if (row == 0) {
        if (str_is_empty(display)) return;
        if (str_is_empty(vendor)) {
            log_format(LOG_GENERAL, 2, "No vendor specified for parameter %s", display);
            return;
        }
        row = new_row(pnp_parms, true);
        set_cell(pnp_parms, row, "name", name, false, false);
        set_cell(pnp_parms, row, "value", value, false, false);
        set_cell(pnp_parms, row, "display", display, false, false);
        set_cell(pnp_parms, row, "vendor", vendor, false, false);
    }
    set_cell(pnp_parms, row, "active", str("true"), true, true);
}

pnp_definition read_file_element(const xml_node& file) {
    pnp_definition d;
    d.encoding = xml_attribute(file, str("encoding"));
    d.resolution = xml_attribute(file, str("resolution"));
    d.category = xml_attribute(file, str("category"));
    str rest = xml_content(file);
    while (!str_is_empty(rest)) {
        xml_node child(xml_take_element(rest), 0);
        str name = str_lower(xml_node_name(child));
        if (str_is_empty(name)) continue;
        str text = xml_text(child);
        if (str_equals_cstr(name, "pattern")) {
            if (str_is_empty(text)) continue;
            str mac = xml_attribute(child, str("mac"));
            d.patterns[text] = str_is_empty(mac) ? -1 : str_to_int(mac);
        } else if (str_equals_cstr(name, "vendor")) {
            d.vendor = text;
        } else if (str_equals_cstr(name, "user-agent")) {
            d.user_agent = text;
        } else if (str_equals_cstr(name, "pnp-vendor")) {
            d.pnp_vendor = text;
        } else if (str_equals_cstr(name, "pnp-model")) {
            d.pnp_model = text;
        } else if (str_equals_cstr(name, "pnp-version")) {
            d.pnp_version = text;
        } else if (str_equals_cstr(name, "pnp-url")) {
            d.pnp_url = text;
        } else if (str_equals_cstr(name, "pnp-content-type")) {
            d.pnp_content_type = text;
        } else if (str_equals_cstr(name, "macpos")) {
            int position = str_to_int(text);
            for (auto& [pattern, mac_position] : d.patterns)
                mac_position = position;
        } else if (str_equals_cstr(name, "log")) {
            d.log = is_true_text(text);
        } else if (str_equals_cstr(name, "anonymous")) {
            d.anonymous = is_true_text(text);
        } else if (str_equals_cstr(name, "protocol")) {
            read_protocols(d, text);
        } else if (str_equals_cstr(name, "parameter")) {
            declare_parameter(child, d.vendor);
        }
    }
    return d;
}

// Whether the file element is marked "prefix" (the last such child wins).
bool is_prefix_file(const xml_node& file) {
    bool prefix = false;
    str rest = xml_content(file);
    while (!str_is_empty(rest)) {
        xml_node child(xml_take_element(rest), 0);
        if (str_equals_cstr(str_lower(xml_node_name(child)), "prefix"))
            prefix = is_true_text(xml_text(child));
    }
    return prefix;
}

}  // namespace

void load_pnp_xml(const str& text) {
    xml_node root(text, 1);
    if (!str_equals_cstr(xml_node_name(root), "plug-and-play")) {
        log_format(LOG_PROV, 2,
                   "Provisioning description not read: its root element is \"%s\", not "
                   "\"plug-and-play\"; the definitions in force stay",
                   str_left(xml_node_name(root), 64));
        return;
    }
    for (int32_t row = first(pnp_parms); row != 0; row = next_row(pnp_parms, row))
        if (str_differs(get(pnp_parms, row, "active"), str("false")))
            set_cell(pnp_parms, row, "active", str("false"), true, true);
    pnp_definition_map definitions;
    std::multimap<int, str> prefix_index;
    std::set<str, str_less_fn> prefix_user_agents;
    str rest = xml_content(root);
    while (!str_is_empty(rest)) {
        xml_node element(xml_take_element(rest), 0);
        str name = str_lower(xml_node_name(element));
        if (str_equals_cstr(name, "prefix-user-agent")) {
            prefix_user_agents.insert(xml_text(element));
        } else if (str_equals_cstr(name, "file")) {
            pnp_definition d = read_file_element(element);
            if (is_prefix_file(element))
                for (const auto& [pattern, position] : d.patterns)
                    prefix_index.emplace(str_length(pattern), pattern);
            definitions[xml_attribute(element, str("name"))] = std::move(d);
        }
    }
    pnp_definitions.swap(definitions);
    pnp_prefix_index.swap(prefix_index);
    pnp_prefix_user_agents.swap(prefix_user_agents);
    log_format(LOG_PROV, 5, "Provisioning description read: %d definitions",
               static_cast<int>(pnp_definitions.size()));
}

bool match_file_pattern(const str& name, const str& pattern, str& capture) {
    str_clear(capture);
    int n = str_length(name);
    if (n != str_length(pattern)) return false;
    for (int i = 0; i < n; i++) {
        unsigned char p = str_char_at(pattern, i), c = str_char_at(name, i);
        if (p == '#') {
            if (!is_hex_digit(c)) return false;
        } else if (p == '?') {
            str_append_char(capture, c);
        } else if (ascii_upper(p) != ascii_upper(c)) {
            return false;
        }
    }
    return true;
}

str find_pnp_definition(const str& name, const str& protocol, const str& user_agent,
                        bool& needs_authentication, str& mac, str& capture) {
    for (const auto& [definition_name, d] : pnp_definitions) {
        for (const auto& [pattern, position] : d.patterns) {
            if (!match_file_pattern(name, pattern, capture)) continue;
            // The expressions ignore case only inside classes: both sides
            // go to lower case first.
            if (!str_is_empty(d.user_agent) &&
                str_is_empty(regex_find(str_lower(user_agent), str_lower(d.user_agent), true)))
                continue;
            str found_mac;
            if (position >= 0) {
                found_mac = str_upper(str_substr(name, position, 12));
                bool is_mac = str_length(found_mac) == 12;
                for (int i = 0; is_mac && i < 12; i++)
                    is_mac = is_hex_digit(str_char_at(found_mac, i));
                if (!is_mac) continue;
            }
            needs_authentication = !d.anonymous;
            mac = found_mac;
            bool allowed = (str_equals_cstr(protocol, "tftp") && d.tftp) ||
                           (str_equals_cstr(protocol, "http") && d.http) ||
                           (str_equals_cstr(protocol, "https") && d.https);
            return allowed ? definition_name : str();
        }
    }
    return str();
}

bool is_prov_prefix_path(const str& path) {
    str capture;
    auto [from, to] = pnp_prefix_index.equal_range(str_length(path));
    for (auto i = from; i != to; ++i)
        if (match_file_pattern(path, i->second, capture)) return true;
    return false;
}

bool is_pnp_prefix_user_agent(const str& first_word) {
    return pnp_prefix_user_agents.count(first_word) != 0;
}
