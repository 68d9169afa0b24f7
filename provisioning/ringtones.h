// The ring-tone description (ringtones.xml): per tone, which header value
// makes each maker's phone play it, and the intercom, internal and external
// tones. Control half, caller holds ctrl_run_mutex (or start-up).
#pragma once

#include <map>
#include <vector>

#include "base/str.h"

struct ringtone_vendor {
    str ua;        // expression on the phone's user agent; empty matches every phone
    int kind = 0;  // 0 Alert-Info, 1 Call-Info, 2 Answer-Mode
    str text;      // header value with {from-uri}, {to-uri} and {domain}
};
struct ringtone {
    std::vector<ringtone_vendor> vendors;
    bool is_intercom = false;
};

extern std::map<str, ringtone, str_less_fn> ringtones;
extern str intercom_ringtone, internal_ringtone, external_ringtone;

// Reads a description: the tones and the three special names are built anew
// and replace the old ones whole; a text whose root is not "ringtones"
// changes nothing and is logged.
void load_ringtones_xml(const str& text);
int ringtone_count();

// The select element of the melodies (intercom tones left out), the
// current value selected; label gives a tone's (or the empty option's)
// label, empty for none. No empty option when empty_key is empty.
typedef str (*select_label_fn)(const str& key, const str& language);
str ringtone_select(const str& field, const str& current, const str& empty_key,
                    const str& language, select_label_fn label);
