// The queued call's record: loading the slots, writing back what changed,
// the call's log line, answering with a prompt and the queue state change.
#include "services/acd_call_record.h"

#include "accounts/account_lookup.h"
#include "base/format.h"
#include "base/time_text.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/call_segments.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "services/acd_agents.h"
#include "store/row_files.h"
#include "store/table.h"
#include "store/table_catalogue.h"

// Mirrors the queue slots of one call object for the length of one event. The constructor reads
// the cells into typed fields and keeps the raw texts in `loaded`; the destructor compares the two
// and writes back the differences. A state change cannot wait for that, so set_state stores it at
// once and updates both copies. The position of a column in this array is its index in `loaded`,
// so the two must change together.
const char* const acd_slot_columns[9] = {"is", "if", "i1", "i2", "i3", "i4", "i5", "i6", "i7"};

acd_handler::acd_handler(int32_t call, int32_t leg_id) : cobj(call), leg(leg_id) {
    if (leg == 0) leg = str_to_int(get(cobjs, cobj, "leg"));
    callid = get(legs, leg, "id");
    group = str_to_int(get(cobjs, cobj, "iu"));
    // A call without a group falls back to the domain stored on the call object, so that logging
    // still has one.
    domain = group ? get_account_domain(group) : str_to_int(get(cobjs, cobj, "domain"));
    for (int i = 0; i < 9; i++) loaded[i] = get(cobjs, cobj, acd_slot_columns[i]);
    state = loaded[0];
    slot_if = loaded[1];
    announcement = loaded[2];
    pending_prompt = loaded[3];
    agent = loaded[4];
    adrbook_entry = str_to_int(loaded[5]);
    outbound_entry = str_to_int(loaded[6]);
    agent_hears_announcement = str_equals_cstr(loaded[7], "true");
    entry_time = time_ms_parse(loaded[8]);
}

acd_handler::~acd_handler() {
    // The call object may have been deleted while the event ran, and then there is no row left to
    // write to.
    if (cobj == 0 || !call_object_exists(cobj)) return;
    bool changed = false;
    auto put = [&](int slot, const str& value) {
        set_cell(cobjs, cobj, acd_slot_columns[slot], value, false, true);
        changed = true;
    };
    const str* texts[5] = {&state, &slot_if, &announcement, &pending_prompt, &agent};
    for (int i = 0; i < 5; i++)
        if (!str_equals(*texts[i], loaded[i])) put(i, *texts[i]);
    if (adrbook_entry != str_to_int(loaded[5])) put(5, str_from_int(adrbook_entry));
    if (outbound_entry != str_to_int(loaded[6])) put(6, str_from_int(outbound_entry));
    // Compared as a truth value: an empty cell already means false and is not rewritten as
    // "false".
    if (agent_hears_announcement != str_equals_cstr(loaded[7], "true"))
        put(7, str(agent_hears_announcement ? "true" : "false"));
    if (entry_time != time_ms_parse(loaded[8])) put(8, time_ms_format(entry_time));
    // One write for all changed slots, and none when the event changed nothing.
    if (changed) write_row(cobjs, cobj, true);
}

str acd_handler::format_log(const str& text) const {
    return str_format("Call %d: [ACD %s] %s", cobj, group_name(), text);
}

void acd_handler::log(int level, const str& text) const {
    if (!call_log_enabled(domain, LOG_APP, level)) return;
    // The text goes in as an argument of "%s", so a percent sign in it is not read as a format.
    call_log(domain, LOG_APP, level, "%s", format_log(text));
}

void acd_handler::answer_and_play(const str& prompts, bool loop) {
    ctrl_post_set_dialog_state(leg, callid, prompts, loop, !loop, false, str(), 200, str("Ok"),
                               str(), false);
}

void acd_handler::set_state(const str& word) {
    // Repeating the current state must not announce it again or start another segment.
    if (str_equals(word, state)) return;
    set_cell(cobjs, cobj, "is", word, false, true);
    push_call_state(domain);
    if (str_equals_cstr(word, "connected") || str_equals_cstr(word, "obc")) {
        ctrl_post_set_moh_file(callid, str(), 0, -512);
        set_call_segment(cobj, str("dt"));
    } else if (str_equals_cstr(word, "ringing")) {
        set_call_segment(cobj, str("dr"));
    } else {
        set_call_segment(cobj, str("dw"));
    }
    state = word;
    // Brings the loaded copy in line, so the destructor does not take the stored state for a
    // pending change.
    loaded[0] = word;
}

str acd_handler::column(const char* name) const {
    return acd_setting(group, name);
}

str acd_handler::group_name() const {
    return get_account_user(group);
}
