// What the control half posts to the server half, caught at the link's seam
// instead of the server-bound queue, and read back the way the server half's
// readers read it: children by local name, values unescaped.
#pragma once

#include <utility>
#include <vector>

#include "base/xml.h"
#include "link/control/ctrl_post.h"
#include "link/control/writers_system.h"
#include "link/server_dispatch.h"

struct posted_messages {
    posted_messages() {
        bodies().clear();
        ctrl_post_seam = record;
    }
    ~posted_messages() {
        ctrl_post_seam = nullptr;
        bodies().clear();
    }
    posted_messages(const posted_messages&) = delete;
    posted_messages& operator=(const posted_messages&) = delete;

    static std::vector<str>& bodies() {
        static std::vector<str> list;
        return list;
    }
    static void record(const str& body) {
        bodies().push_back(body);
    }
    void clear() {
        bodies().clear();
    }

    // The children of every posted element of that name, in posting order,
    // unescaped (raw: as written).
    static std::vector<message_elements> of(const char* element, bool raw = false) {
        std::vector<message_elements> out;
        for (const str& body : bodies()) {
            xml_node node(body, 0);
            if (!str_equals_cstr(strip_xml_prefix(node.name), element)) continue;
            message_elements children;
            str rest = node.content, name, inner;
            while (take_child_element(rest, name, inner))
                children.emplace_back(name, raw ? inner : xml_unescape(inner));
            out.push_back(children);
        }
        return out;
    }
    static str child(const message_elements& children, const char* name) {
        for (const auto& [n, value] : children)
            if (str_equals_cstr(n, name)) return value;
        return str();
    }

    // Setting: name and value pairs.
    std::vector<std::pair<str, str>> settings() const {
        std::vector<std::pair<str, str>> out;
        for (const message_elements& e : of("Setting"))
            out.emplace_back(child(e, "Name"), child(e, "Value"));
        return out;
    }
    std::vector<message_elements> setup_trunks() const {
        return of("SetupTrunk");
    }
    // DeleteTrunk: the names.
    std::vector<str> delete_trunks() const {
        std::vector<str> out;
        for (const message_elements& e : of("DeleteTrunk"))
            out.push_back(child(e, "Name"));
        return out;
    }
    // ReplicateDomains: per message, each domain's id and alias names.
    std::vector<std::vector<std::pair<int, std::vector<str>>>> domain_lists() const {
        std::vector<std::vector<std::pair<int, std::vector<str>>>> out;
        for (const message_elements& e : of("ReplicateDomains", true)) {
            std::vector<std::pair<int, std::vector<str>>> list;
            for (const auto& [name, content] : e) {
                if (!str_equals_cstr(name, "Domain")) continue;
                int id = 0;
                std::vector<str> aliases;
                str rest = content, child_name, inner;
                while (take_child_element(rest, child_name, inner)) {
                    if (str_equals_cstr(child_name, "ID")) id = str_to_int(inner);
                    if (str_equals_cstr(child_name, "Alias")) aliases.push_back(xml_unescape(inner));
                }
                list.emplace_back(id, aliases);
            }
            out.push_back(list);
        }
        return out;
    }
};
