// Drives the XML reader with arbitrary bytes: a document walk as the settings
// and row-file readers do it, entity decoding, attributes and the framing
// operations.
#include <cstddef>
#include <cstdint>

#include "base/xml.h"

namespace {

// Walks children down to a bounded depth, as real readers do.
void walk(const xml_node& node, int depth) {
    xml_text(node);
    for (const str& item : node.attributes)
        xml_unquote(str_rest(item, 1, '='));
    xml_attribute(node, "id");
    if (depth > 8) return;
    str rest = xml_content(node);
    while (!str_is_empty(rest))
        walk(xml_node(xml_take_element(rest), 0), depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str text(data, int(size));
    walk(xml_node(text, 1), 0);
    str a = text, b = text, c = text;
    while (!str_is_empty(a))
        xml_take_element(a);
    while (!str_is_empty(b) && !str_is_empty(xml_take_element_if_complete(b))) {
    }
    while (!str_is_empty(c))
        xml_take_until_close(c);
    str value, other;
    xml_read_children_text_2(xml_node(text, 0), "value", value, "other", other);
    xml_unescape(text);
    return 0;
}
