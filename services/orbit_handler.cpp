// Park orbits: parking a held call's other party, retrieving it, the
// parked call's music and reminder, and the caller connected to an orbit.
#include "services/orbit_handler.h"

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "base/text_utils.h"
#include "base/time_text.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/call_routing.h"
#include "calls/call_segments.h"
#include "calls/transfer.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "services/attendant_handler.h"
#include "services/attendant_redirect.h"
#include "services/starcode_permissions.h"
#include "store/audio_catalogue.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

const char* const slot_columns[4] = {"is", "if", "i1", "i8"};
const char* const reminder_timer = "park_reminder";
const int retry_ms = 20000;

str id_text(int id) {
    return str_from_int(id);
}

str orbit_list(int account) {
    return str_trim(get_account_setting(account, str("orbits")), str(" \t\r\n"));
}

}  // namespace

int32_t parked_call(int orbit) {
    return orbit ? find_row(cobjs, str("iu"), id_text(orbit)) : 0;
}

int32_t find_held_leg(int account, int32_t skip_leg) {
    int32_t found = 0;
    time_ms best = 0;
    for (int32_t leg : select_rows(legs, str("ext"), id_text(account))) {
        if (leg == skip_leg) continue;
        time_ms held = time_ms_parse(get(cobjs, str_to_int(get(legs, leg, "ref")), "hs"));
        if (best == 0 || held > best) {
            found = leg;
            best = held;
        }
    }
    return found;
}

int32_t find_connected_leg(int account) {
    for (int32_t leg : select_rows(legs, str("ext"), id_text(account)))
        if (str_equals_cstr(get(legs, leg, "state"), "connected")) return leg;
    return -1;
}

int park_on_orbit(int account, int32_t skip_leg, const str& name) {
    int domain = get_account_domain(account);
    str user = get_account_user(account);
    int32_t held = find_held_leg(account, skip_leg);
    if (!held) {
        call_log(domain, LOG_APP, 5, "Could not find call of user %s that should be parked", user);
        return 0;
    }
    int orbit = 0;
    if (!str_is_empty(name)) {
        orbit = find_account(domain, name);
        if (!is_orbit(orbit)) return 0;
        if (parked_call(orbit)) {
            call_log(domain, LOG_APP, 8, "There is already a parked call in the orbit %s", name);
            return 0;
        }
        call_log(domain, LOG_APP, 8, "Parking call on orbit %s", name);
    } else {
        str list = orbit_list(account);
        if (str_is_empty(list)) return 0;
        for (const str& entry : split_to_list(list, ' ')) {
            int candidate = find_account(domain, entry);
            if (is_orbit(candidate) && !parked_call(candidate)) {
                orbit = candidate;
                break;
            }
        }
        if (!orbit) {
            call_log(domain, LOG_APP, 5,
                     "The call of user %s cannot be parked as there was no free orbit available "
                     "in %s",
                     user, list);
            return 0;
        }
    }
    int32_t call = str_to_int(get(legs, held, "ref"));
    int32_t other = find_other_leg(call, held);
    if (!other) {
        call_log(domain, LOG_APP, 5, "Could not find call of user %s that should be parked", user);
        return 0;
    }
    park_call(account, call, other, held, orbit, false);
    update_presence(orbit, 0);
    return orbit;
}

int32_t park_call(int account, int32_t call, int32_t parked_leg, int32_t parker_leg, int orbit,
                  bool keep_other_legs) {
    set_cell(cobjs, call, "ia", id_text(account), true, true);
    set_cell(cobjs, call, "leg", id_text(parked_leg), true, true);
    set_cell(cobjs, call, "iu", id_text(orbit), true, true);
    {
        orbit_handler h(call, parked_leg);
        h.park(keep_other_legs);
    }
    set_call_handler(call, orbit, str("orbit"), 0);
    ctrl_post_clear_rtp_dest(get(legs, parker_leg, "id"));
    ctrl_post_clear_rtp_dest(get(legs, parked_leg, "id"));
    return call;
}

void park_at_own_extension(int account, int32_t call, int32_t other, int32_t leg) {
    park_call(account, call, other, leg, account, true);
}

int32_t pickup_from_orbit(int account, int32_t, const str& name) {
    int domain = get_account_domain(account);
    if (!str_is_empty(name)) {
        int target = find_account(domain, name);
        if (is_orbit(target)) return parked_call(target);
        // Taking a caller out of an IVR node is reaching the node's calls.
        if (is_ivrnode(target) && has_permission(target, account, str("pcall"), true))
            return parked_call(target);
        return 0;
    }
    str list = orbit_list(account);
    if (!str_is_empty(list)) {
        for (const str& entry : split_to_list(list, ' ')) {
            int orbit = find_account(domain, entry);
            if (!is_orbit(orbit)) continue;
            if (int32_t call = parked_call(orbit)) return call;
        }
        return 0;
    }
    int32_t call = find_row(cobjs, str("domain"), id_text(domain), str("type"), str("orbit"));
    if (!call || is_extension(str_to_int(get(cobjs, call, "iu")))) return 0;
    return call;
}

orbit_handler::orbit_handler(int32_t call, int32_t leg_id) : cobj(call), leg(leg_id) {
    if (leg == 0) leg = str_to_int(get(cobjs, cobj, "leg"));
    callid = get(legs, leg, "id");
    orbit = str_to_int(get(cobjs, cobj, "iu"));
    parker = str_to_int(get(cobjs, cobj, "ia"));
    domain = orbit ? get_account_domain(orbit) : str_to_int(get(cobjs, cobj, "domain"));
    str* fields[4] = {&word, &prompts, &keys, &before};
    for (int i = 0; i < 4; i++) {
        *fields[i] = get(cobjs, cobj, slot_columns[i]);
        loaded[i] = *fields[i];
    }
}

orbit_handler::~orbit_handler() {
    if (cobj == 0 || !call_object_exists(cobj)) return;
    const str* fields[4] = {&word, &prompts, &keys, &before};
    bool changed = false;
    for (int i = 0; i < 4; i++) {
        if (str_equals(*fields[i], loaded[i])) continue;
        set_cell(cobjs, cobj, slot_columns[i], *fields[i], false, true);
        changed = true;
    }
    if (changed) write_row(cobjs, cobj, false);
}

str orbit_handler::column(const char* name) {
    if (!is_orbit(orbit)) return str();
    return get(orbits, str_to_int(get(users, orbit, "id")), name);
}

str orbit_handler::get_moh_source() {
    int32_t moh = str_to_int(column("moh"));
    if (moh > 0 && row_exists(mohs, moh)) {
        str owner = get(mohs, moh, "domain");
        if (str_is_empty(owner) || str_to_int(owner) == domain)
            return format_moh_source(get(mohs, moh, "type"), get(mohs, moh, "file"));
    }
    return ::get_moh_source(domain);
}

void orbit_handler::start_music_and_reminder() {
    ctrl_post_set_moh_file(callid, get_moh_source(), 65536, 4);
    if (!is_extension(parker)) return;
    str reminder = column("reminder");
    if (str_is_empty(reminder)) reminder = get(domains, domain, "park_reminder");
    if (str_is_empty(reminder) || str_equals_cstr(reminder, "false")) return;
    int seconds = str_to_int(reminder);
    if (seconds <= 0) seconds = 60;
    ctrl_post_set_dialog_timeout(callid, id_text(seconds * 1000), str(reminder_timer), str(),
                                 false);
}

void orbit_handler::park(bool keep_other_legs) {
    set_call_segment(cobj, str());
    if (!keep_other_legs) disconnect_other_legs(cobj, leg, 486, str("Busy Here"));
    ctrl_post_clear_dialog_timeout(callid);
    set_call_segment(cobj, str("dw"));
    before = get(cobjs, cobj, "type");
    ctrl_post_set_dialog_state(leg, callid, str(), false, false, false, str(), 200, str("Ok"),
                               str(), false);
    set_call_state(cobj, str("connected"));
    start_music_and_reminder();
}

void orbit_handler::on_new_call() {
    set_call_segment(cobj, str());
    disconnect_other_legs(cobj, leg, 486, str("Busy Here"));
    ctrl_post_clear_dialog_timeout(callid);
    set_call_segment(cobj, str("dw"));
    ctrl_post_set_dialog_state(leg, callid, str(), false, false, false, str(), 200, str("Ok"),
                               str(), false);
    set_call_state(cobj, str("connected"));
    if (!str_is_empty(get(legs, leg, "ext"))) {
        int32_t waiting = 0;
        for (int32_t c : select_rows(cobjs, str("iu"), id_text(orbit)))
            if (c != cobj) {
                waiting = c;
                break;
            }
        if (waiting) {
            int32_t parked = str_to_int(get(cobjs, waiting, "leg"));
            transfer_leg_to_call(cobj, parked, leg);
            set_leg_state(parked, str("connected"));
            cobj = 0;
            return;
        }
        ctrl_post_set_playfile(callid, str("$a/code_pickup_failed.wav"), true, false, str());
        return;
    }
    start_music_and_reminder();
}

void orbit_handler::on_timeout(const str& name) {
    if (!str_equals_cstr(name, reminder_timer)) return;
    int target = parker;
    bool can_ring = false;
    // An orbit that is gone sends its call back to the parker.
    str destination = is_orbit(orbit) ? column("destination") : str();
    if (str_is_empty(destination)) {
        can_ring = is_extension(target) && is_extension_available(target);
    } else {
        int b = find_account(domain, destination);
        if (is_extension(b)) {
            can_ring = is_extension_available(b);
            target = b;
        } else if (b) {
            int32_t call = cobj;
            cobj = 0;
            route_call_to_destination(parker, get_account_dial_plan(parker), call,
                                      hooks.normalize_phone_number
                                          ? hooks.normalize_phone_number(domain, destination)
                                          : destination);
            return;
        }
    }
    if (can_ring) {
        call_log(domain, LOG_APP, 5, "Park reminder");
        int32_t call = cobj;
        cobj = 0;
        set_call_handler(call, 0, str("attendant"), 0);
        attendant_handler a(call, 0);
        a.on_new_call(target, false, 0);
        return;
    }
    call_log(domain, LOG_APP, 5, "Park reminder failed, retry in 20 seconds");
    ctrl_post_set_dialog_timeout(callid, id_text(retry_ms), str(reminder_timer), id_text(orbit),
                                 false);
}

void orbit_handler::on_dtmf(const str& key) {
    if (str_length(key) != 1) {
        call_log(domain, LOG_APP, 0, "Received unknown DTMF %s", key);
        return;
    }
    // A caller waiting for long cannot grow the slot without end.
    if (str_length(keys) < 256) str_append(keys, key);
}

namespace {

void on_new_call(int32_t call, const new_call_request&) {
    orbit_handler h(call, 0);
    h.on_new_call();
}

void on_dtmf(int32_t call, int32_t, const str& key) {
    orbit_handler h(call, 0);
    h.on_dtmf(key);
}

void on_timeout(int32_t call, int32_t, const str& arg1, const str&) {
    orbit_handler h(call, 0);
    h.on_timeout(arg1);
}

str moh_source(int32_t call, int32_t, int) {
    orbit_handler h(call, 0);
    return h.get_moh_source();
}

}  // namespace

const call_handler_methods orbit_call_methods = {
    nullptr, nullptr, nullptr, nullptr, on_new_call,
};

const call_event_methods orbit_event_methods = {
    nullptr, nullptr, on_dtmf, nullptr, on_timeout, nullptr, moh_source,
};
