// Select elements of the settings pages that the account data owns: the
// phone button profiles of a domain and the music-on-hold and ringback
// sources a domain may use. Every text is escaped for where it stands.
// Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

// A profile's current value 0 is "Automatic"; a profile without a name is
// offered only while it is the current one, labelled unnamed_label.
str button_profile_select(int domain_id, const str& current, const str& select_id,
                          const str& empty_label, const str& unnamed_label);
// The rows of mohs (ringback: of audiofiles with atype "true") whose domain
// is empty or domain_id, the one whose id is current selected; an empty
// first option while empty_label is not empty, selected for current 0.
str moh_select(int domain_id, int current, const str& select_id, const str& empty_label);
str ringback_select(int domain_id, int current, const str& select_id, const str& select_name,
                    const str& empty_label);
