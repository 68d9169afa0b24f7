// The provisioning description (pnp.xml): which file names exist, which
// template renders each, for which phones, over which protocols and with
// what authentication, and the MAC address a requested name carries.
// Control half, caller holds ctrl_run_mutex (or start-up).
#pragma once

#include <map>
#include <set>

#include "base/str.h"

// One "file" element of the description.
struct pnp_definition {
    str encoding;    // "tar", "xml" (served as text/xml) or anything else (text/plain)
    str category;    // image category and resolution of "tar" files
    str resolution;
    std::map<str, int, str_less_fn> patterns;  // file-name pattern -> MAC position, -1 none
    str vendor;
    str user_agent;  // expression the requester's user agent must match; empty: any
    str pnp_vendor, pnp_model, pnp_version;  // the SIP plug-and-play answer's fields
    str pnp_url, pnp_content_type;
    bool tftp = true, http = true, https = true;
    bool anonymous = false;
    bool log = false;  // the request's body is the content (an upload from the device)
};
typedef std::map<str, pnp_definition, str_less_fn> pnp_definition_map;

// The indexes: definitions by name (matching walks them in this order), the
// patterns marked "prefix" by length, and the "prefix-user-agent" words.
extern pnp_definition_map pnp_definitions;
extern std::multimap<int, str> pnp_prefix_index;
extern std::set<str, str_less_fn> pnp_prefix_user_agents;

// Reads a description. A text whose root is not "plug-and-play" changes
// nothing and is logged; otherwise the three indexes are built anew and
// replace the old ones whole, and the parameters it declares are marked
// active in pnp_parms (an administrator's stored value stays).
void load_pnp_xml(const str& text);

// The definition that serves the requested name over the protocol ("tftp",
// "http", "https") to the user agent, or empty. The first matching pattern
// decides: a definition that does not allow the protocol answers empty. A
// pattern that carries a MAC matches only a name whose MAC there is 12
// hexadecimal digits; mac is that, upper-cased, or empty.
str find_pnp_definition(const str& name, const str& protocol, const str& user_agent,
                        bool& needs_authentication, str& mac, str& capture);

// "#" stands for a hexadecimal digit, "?" for any byte (appended to the
// capture), other bytes for themselves without regard to ASCII case; the
// lengths must be equal.
bool match_file_pattern(const str& name, const str& pattern, str& capture);

// The dispatcher's two readings: a request target that matches a "prefix"
// pattern of its length, and a user agent's first word among the
// "prefix-user-agent" words.
bool is_prov_prefix_path(const str& path);
bool is_pnp_prefix_user_agent(const str& first_word);
