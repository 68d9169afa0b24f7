// The trunk lists of the administration pages: a domain's trunks with their
// state and actions, and every trunk of the system in short. Texts are
// looked up through the caller's translator (file, entry), already bound to
// the page's language. Caller holds ctrl_run_mutex.
#pragma once

#include <functional>

#include "base/str.h"

typedef std::function<str(const str& file, const str& entry)> trunk_translator;

struct trunk_list_view {
    int domain_id = 0;
    int session_level = 3;
    str page;       // the page being rendered
    str link_page;  // where the name links to, with "?trunk="
    bool links = false;
};

// One row per trunk name of the domain, in name order; of equal names the
// newest trunk.
str render_trunk_list(const trunk_list_view& view, const trunk_translator& translate);
// One short row per trunk name of the system, without links.
str render_all_trunks(const trunk_translator& translate);
// The template once per trunk of the domain in name order: "$1" the id,
// "$2" the name as attribute text.
str format_trunk_link_rows(int domain_id, const str& row_template);
