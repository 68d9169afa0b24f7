// Reading the ring-tone description and the melody select list.
#include "provisioning/ringtones.h"

#include "base/escape.h"
#include "base/format.h"
#include "base/log.h"
#include "base/xml.h"

std::map<str, ringtone, str_less_fn> ringtones;
str intercom_ringtone, internal_ringtone, external_ringtone;

void load_ringtones_xml(const str& text) {
    xml_node root(text, 1);
    if (!str_equals_cstr(xml_node_name(root), "ringtones")) {
        log_format(LOG_PROV, 2,
                   "Ring-tone description not read: its root element is \"%s\", not "
                   "\"ringtones\"; the tones in force stay",
                   str_left(xml_node_name(root), 64));
        return;
    }
    std::map<str, ringtone, str_less_fn> tones;
    str intercom, internal, external;
    str rest = xml_content(root);
    while (!str_is_empty(rest)) {
        xml_node element(xml_take_element(rest), 0);
        if (!str_equals_cstr(xml_node_name(element), "tone")) continue;
        str name = xml_attribute(element, str("name"));
        str type = xml_attribute(element, str("type"));
        ringtone tone;
        str children = xml_content(element);
        while (!str_is_empty(children)) {
            xml_node child(xml_take_element(children), 0);
            if (!str_equals_cstr(xml_node_name(child), "vendor")) continue;
            ringtone_vendor v;
            str kind = str_lower(xml_attribute(child, str("type")));
            v.kind = str_equals_cstr(kind, "answer-mode") ? 2 : str_equals_cstr(kind, "call-info") ? 1 : 0;
            v.ua = xml_attribute(child, str("ua"));
            v.text = xml_text(child);
            tone.vendors.push_back(v);
        }
        if (str_is_empty(name)) continue;
        tone.is_intercom = str_equals_cstr(type, "intercom");
        tones[name] = std::move(tone);
        if (str_equals_cstr(type, "intercom")) intercom = name;
        if (str_equals_cstr(type, "internal")) internal = name;
        if (str_equals_cstr(type, "external")) external = name;
    }
    ringtones.swap(tones);
    intercom_ringtone = intercom;
    internal_ringtone = internal;
    external_ringtone = external;
}

int ringtone_count() {
    return static_cast<int>(ringtones.size());
}

str ringtone_select(const str& field, const str& current, const str& empty_key,
                    const str& language, select_label_fn label) {
    str id = escape_attribute(field);
    str out = str_format("<select id=\"%s\" name=\"%s\" class=\"cCombo\">", id, id);
    if (!str_is_empty(empty_key))
        str_append(out, str_format("<option value=\"\">%s</option>\r\n",
                                   escape_attribute(label(empty_key, language))));
    for (const auto& [name, tone] : ringtones) {
        if (tone.is_intercom) continue;
        str shown = label(name, language);
        if (str_is_empty(shown)) shown = name;
        str_append(out, str_format("<option value=\"%s\"%S>%s</option>\r\n", escape_attribute(name),
                                   str_equals(name, current) ? " selected=\"selected\"" : "",
                                   escape_attribute(shown)));
    }
    str_append(out, str("</select>"));
    return out;
}
