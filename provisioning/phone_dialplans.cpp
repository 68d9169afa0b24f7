// Reading the phone dial-plan description, the plan look-up and the plan
// select list.
#include "provisioning/phone_dialplans.h"

#include <algorithm>

#include "base/escape.h"
#include "base/format.h"
#include "base/log.h"
#include "base/xml.h"

std::map<str, phone_dialplan, str_less_fn> phone_dialplans;
str default_phone_dialplan;

namespace {

int plans_read = 0;

}  // namespace

void load_dialplans_xml(const str& text) {
    xml_node root(text, 1);
    if (!str_equals_cstr(xml_node_name(root), "dialplans")) {
        log_format(LOG_PROV, 2,
                   "Dial-plan description not read: its root element is \"%s\", not "
                   "\"dialplans\"; the plans in force stay",
                   str_left(xml_node_name(root), 64));
        return;
    }
    std::map<str, phone_dialplan, str_less_fn> plans;
    str rest = xml_content(root);
    while (!str_is_empty(rest)) {
        xml_node element(xml_take_element(rest), 0);
        if (!str_equals_cstr(xml_node_name(element), "plan")) continue;
        str name = str_lower(xml_attribute(element, str("name")));
        if (str_is_empty(name)) continue;
        phone_dialplan& plan = plans[name];
        plan.entries.clear();
        plan.order = plans_read++;
        str style = xml_attribute(element, str("style"));
        if (str_equals_nocase_cstr(style, "nanpa")) plan.style = 1;
        if (str_equals_nocase_cstr(style, "row")) plan.style = 2;
        str children = xml_content(element);
        while (!str_is_empty(children)) {
            xml_node child(xml_take_element(children), 0);
            if (!str_equals_cstr(xml_node_name(child), "vendor")) continue;
            plan.entries.emplace_back(xml_attribute(child, str("pattern")), xml_text(child));
        }
    }
    phone_dialplans.swap(plans);
    default_phone_dialplan = xml_attribute(root, str("default"));
}

str get_dialplan(const str& name, const str& vendor) {
    auto plan = phone_dialplans.find(name);
    if (plan == phone_dialplans.end()) plan = phone_dialplans.find(default_phone_dialplan);
    if (plan == phone_dialplans.end()) return str();
    for (const auto& [pattern, text] : plan->second.entries) {
        if (!str_equals_nocase(pattern, vendor)) continue;
        log_format(LOG_GENERAL, 8, "get_dialplan: Vendor %s, plan name %s, string %s", vendor, name,
                   text);
        return text;
    }
    log_format(LOG_PROV, 7, "Could not find a dial plan for vendor %s", vendor);
    return str();
}

str dialplan_select(const str& field, const str& current, const str& empty_key,
                    const str& language, select_label_fn label) {
    str id = escape_attribute(str_field(field, 1, ':'));
    str out = str_format("<select id=\"%s\" name=\"%s\" class=\"cCombo\">", id, id);
    if (!str_is_empty(empty_key))
        str_append(out, str_format("<option value=\"\">%s</option>\r\n",
                                   escape_attribute(label(empty_key, language))));
    std::vector<std::pair<int, str>> order;
    for (const auto& [name, plan] : phone_dialplans)
        order.emplace_back(plan.order, name);
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [number, name] : order) {
        str shown = label(name, language);
        if (str_is_empty(shown)) shown = name;
        str_append(out, str_format("<option value=\"%s\"%S>%s</option>\r\n", escape_attribute(name),
                                   str_equals(name, current) ? " selected=\"selected\"" : "",
                                   escape_attribute(shown)));
    }
    str_append(out, str("</select>"));
    return out;
}
