#include "sip/callport/soap_children.h"

#include "base/xml.h"
#include "link/server_dispatch.h"

std::vector<soap_child> read_soap_children(const str& content) {
    std::vector<soap_child> out;
    str rest = content, name, inner;
    while (take_child_element(rest, name, inner))
        out.push_back({name, xml_unescape(inner)});
    return out;
}
