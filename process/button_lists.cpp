// Default button lists. "buttons.xml": root "buttons", children "device"
// with a "name" and "key" elements whose children "n", "t", "p" and "l" hold
// number, type, parameter and label.
#include "process/button_lists.h"

#include "base/files.h"
#include "base/xml.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

button_key read_key(const str& content) {
    button_key key;
    str rest = content;
    while (!str_is_empty(rest)) {
        xml_node child(xml_take_element(rest), 0);
        str name = xml_node_name(child);
        if (str_equals_cstr(name, "n")) key.number = xml_text(child);
        if (str_equals_cstr(name, "t")) key.type = xml_text(child);
        if (str_equals_cstr(name, "p")) key.parameter = xml_text(child);
        if (str_equals_cstr(name, "l")) key.label = xml_text(child);
    }
    return key;
}

void read_definitions(button_definitions& definitions) {
    parse_buttons_xml(load_text_file(str("buttons.xml")), definitions);
}

}  // namespace

void parse_buttons_xml(const str& text, button_definitions& out) {
    out.clear();
    xml_node root(text, 1);
    if (!str_equals_cstr(xml_node_name(root), "buttons")) return;
    str rest = xml_content(root);
    while (!str_is_empty(rest)) {
        xml_node device(xml_take_element(rest), 0);
        if (!str_equals_cstr(xml_node_name(device), "device")) continue;
        str name;
        std::vector<button_key> keys;
        str children = xml_content(device);
        while (!str_is_empty(children)) {
            xml_node child(xml_take_element(children), 0);
            str child_name = xml_node_name(child);
            if (str_equals_cstr(child_name, "name")) name = xml_text(child);
            if (str_equals_cstr(child_name, "key")) keys.push_back(read_key(xml_content(child)));
        }
        if (!str_is_empty(name)) out[name] = keys;
    }
}

bool button_list_exists(int domain, const str& name) {
    return find_row(button_lists, str("domain"), str_from_int(domain), str("name"), name) != 0;
}

void add_default_button_lists(int domain, const button_definitions& definitions) {
    for (const auto& [name, keys] : definitions) {
        if (button_list_exists(domain, name)) continue;
        int32_t list = new_row(button_lists, true);
        if (list <= 0) continue;
        set_cell(button_lists, list, "name", name, false, false);
        set_cell(button_lists, list, "domain", str_from_int(domain), false, false);
        write_row(button_lists, list, true);
        for (const button_key& k : keys) {
            int32_t row = new_row(buttons, true);
            if (row <= 0) continue;
            set_cell(buttons, row, "profile", str_from_int(list), false, false);
            set_cell(buttons, row, "number", k.number, false, false);
            set_cell(buttons, row, "type", k.type, false, false);
            set_cell(buttons, row, "label", k.label, false, false);
            set_cell(buttons, row, "parameter", k.parameter, false, false);
            write_row(buttons, row, true);
        }
    }
}

void add_domain_button_lists(int domain) {
    button_definitions definitions;
    read_definitions(definitions);
    add_default_button_lists(domain, definitions);
}

void add_all_button_lists() {
    button_definitions definitions;
    read_definitions(definitions);
    if (definitions.empty()) return;
    for (int32_t d = first(domains); d != 0; d = next_row(domains, d))
        add_default_button_lists(d, definitions);
}
