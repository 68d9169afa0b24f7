// The dial plan pages: a domain's plans as linked rows or rows of a
// template, one plan's entries as a form with a row for a new entry, and a
// plan's or a button profile's entries as text for a script string. Caller
// holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

// The texts the entry form shows, already translated.
struct dial_plan_labels {
    str deny;       // trunk sign "-"
    str extension;  // trunk sign "+"
    str loop;       // trunk sign "*"
    str other;      // a trunk value that matches no choice; service flag 0
    str disabled;
    str enabled;
};

// One row per plan name of the domain (of equal names the newest plan), in
// name order, linked to the page with "?dialplan=".
str format_dial_plan_rows(int domain_id, const str& link_page);
// The template once per plan, "$1" the id, "$2" the name as attribute text.
str format_dial_plan_link_rows(int domain_id, const str& row_template);
// The plan's entries by preference, then the new-entry row (preference 100,
// placed as 0); empty for a plan of another domain. The rows of stored
// entries link to the page with "?dialentrydel=".
str format_dial_plan_entry_form(int domain_id, int plan_id, const dial_plan_labels& labels,
                                const str& page);

// "preference;trunk;cmc;pattern;replacement;sf;dis" lines by preference, the
// trunk by its name; escaped for a quoted script string. Empty for a plan of
// another domain.
str export_dial_plan_text(int domain_id, int plan_id);
// "number;type;parameter;label" lines by number, escaped likewise. Empty for
// a profile of another domain.
str export_button_profile_text(int domain_id, int profile_id);
