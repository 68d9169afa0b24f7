// Automatic and ad-hoc recording of legs, recording names from the
// `record_location` template, and client matter codes in recorded names.
#include "calls/call_recording.h"

#include <ctime>
#include <set>
#include <vector>

#include "accounts/account_lookup.h"
#include "accounts/caller_display.h"
#include "base/date_format.h"
#include "base/format.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "link/control/ctrl_dispatch.h"
#include "link/control/writers_media.h"
#include "names/media_names.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

call_recording_hook_table call_recording_hooks = {};

namespace {

// The automatic recorder and the ad-hoc one of a call port.
const char* const tape_recorder = "tape";
const char* const adhoc_recorder = "record";
const char* const cmc_placeholder = "%cmc%";

// The blank-separated items of a cell, in order.
std::vector<str> blank_items(const str& text) {
    std::vector<str> items;
    for (int i = 0;; i++) {
        str item = str_field(text, i, ' ');
        if (str_is_empty(item)) break;
        items.push_back(item);
    }
    return items;
}

template <class C>
str join_blank(const C& items) {
    str out;
    for (const str& item : items) {
        if (!str_is_empty(out)) str_append_char(out, ' ');
        str_append(out, item);
    }
    return out;
}

str setting(const char* name) {
    return ctrl_read_registry(find_setting(str(name)));
}

// "%d-%s-%sT%s:%s:%s" of the clock in UTC.
str utc_now_text() {
    time_t now = time(nullptr);
    struct tm t;
    gmtime_r(&now, &t);
    return str_format("%d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                      t.tm_hour, t.tm_min, t.tm_sec);
}

str without_colons(const str& text) {
    str out;
    for (int i = 0; i < str_length(text); i++)
        if (str_char_at(text, i) != ':') str_append_char(out, str_char_at(text, i));
    return out;
}

// The leg's port as the recorders know it: its dialog id, which names one
// call port alone (a SIP Call-ID may be shared by both legs of a call
// through the system itself).
str recorder_port(int32_t leg) {
    str id = get(legs, leg, "id");
    return str_is_empty(id) ? get(legs, leg, "cid") : id;
}

}  // namespace

str plain_record_name_part(const str& value) {
    str out;
    bool only_dots = true;
    for (int i = 0; i < str_length(value); i++) {
        unsigned char c = str_char_at(value, i);
        if (c == '/' || c == '\\' || c == ' ' || c < 0x20 || c == 0x7f) c = '_';
        if (c != '.') only_dots = false;
        str_append_char(out, c);
    }
    // "." and ".." would name a folder of their own.
    if (only_dots) return str_repeat('_', str_length(out));
    return out;
}

bool is_recording_enabled(int account, const char* account_column, int domain,
                          const char* domain_column) {
    if (account) {
        str type = get(users, account, "type");
        int32_t row = str_to_int(get(users, account, "id"));
        str value;
        if (str_equals_cstr(type, "extensions"))
            value = get(extensions, row, account_column);
        else if (str_equals_cstr(type, "acds"))
            value = get(acds, row, account_column);
        else if (str_equals_cstr(type, "hunts"))
            value = get(hunts, row, account_column);
        if (str_equals_cstr(value, "true")) return true;
        if (str_equals_cstr(value, "false")) return false;
    }
    return str_equals_cstr(get(domains, domain, domain_column), "true");
}

void fill_recording_time(str& time_text, const str& zone) {
    if (str_is_empty(time_text)) time_text = format_local_time(uint32_t(time(nullptr)), zone);
}

str expand_record_location(const str& location, record_location_values& v, bool stored_name) {
    str out;
    int since_escape = 0;  // where the literal text after the last escape begins
    int len = str_length(location);
    for (int i = 0; i < len; i++) {
        unsigned char c = str_char_at(location, i);
        if (c != '$') {
            str_append_char(out, c);
            continue;
        }
        unsigned char e = ++i < len ? str_char_at(location, i) : 0;
        if (e >= 'A' && e <= 'Z') e = (unsigned char)(e - 'A' + 'a');
        switch (e) {
        case '$': str_append_char(out, '$'); break;
        case 'a': str_append(out, get_account_user(v.account)); break;
        case 'o':
        case 'm': str_append(out, get_domain_name(v.domain)); break;
        case 'r': str_append_cstr(out, "recordings"); break;
        case 'i': str_append(out, plain_record_name_part(v.direction)); break;
        case 'p':
            str_append(out, plain_record_name_part(str_equals_cstr(v.direction, "i") ? v.from
                                                                                     : v.to));
            break;
        case 'n': str_append(out, plain_record_name_part(v.from)); break;
        case 'u': str_append(out, plain_record_name_part(v.to)); break;
        case 'k':
            if (stored_name) str_append(out, get(domains, v.domain, "rec_custid"));
            break;
        case 's':
            if (stored_name) str_append(out, get(domains, v.domain, "rec_siteid"));
            break;
        case 'x':
            if (str_is_empty(v.extra))
                out = str_left(out, since_escape);
            else
                str_append(out, plain_record_name_part(v.extra));
            break;
        case 'd':
            fill_recording_time(v.local_time, v.zone);
            for (int f = 0; f < 3; f++)
                str_append(out, str_field(v.local_time, f, ' '));
            break;
        case 't':
            fill_recording_time(v.local_time, v.zone);
            str_append(out, without_colons(str_field(v.local_time, 3, ' ')));
            break;
        case 'g': str_append(out, utc_now_text()); break;
        case 'c':
            if (str_is_empty(v.cmc))
                str_append_cstr(out, cmc_placeholder);
            else
                str_append(out, plain_record_name_part(v.cmc));
            break;
        case 'l': str_append(out, plain_record_name_part(v.sip_call_id)); break;
        default: break;
        }
        since_escape = str_length(out);
    }
    return out;
}

bool add_leg_recording(int32_t leg, int account, const str& file) {
    str files = get(legs, leg, "rec");
    for (const str& item : blank_items(files))
        if (str_equals(item, file)) return false;
    str accounts = get(legs, leg, "recu");
    str account_text = str_from_int(account);
    set_cell(legs, leg, "rec", str_is_empty(files) ? file : files + str(" ") + file, false, false);
    set_cell(legs, leg, "recu",
             str_is_empty(accounts) ? account_text : accounts + str(" ") + account_text, true,
             false);
    return true;
}

str get_recording_announcement(int domain) {
    return str(str_equals_cstr(get(domains, domain, "rec_message"), "true") ? "$a/bi_recording.wav"
                                                                            : "");
}

void start_call_recording(int32_t call, int32_t leg, int account, const str& direction,
                          const str& extra) {
    str location = setting("record_location");
    if (str_is_empty(location)) return;
    bool compress = !str_equals_cstr(setting("record_compress"), "false");
    record_location_values v;
    v.account = account;
    v.domain = get_account_domain(account);
    v.direction = direction;
    v.cmc = get(cobjs, call, "cmc");
    v.sip_call_id = get(legs, leg, "cid");
    v.extra = extra;
    v.from = get_dialable_address(get(cobjs, call, "from"), v.domain);
    v.to = get_dialable_address(get(legs, leg, "to"), v.domain);
    v.zone = is_extension(account) ? get_account_timezone(account) : get_domain_timezone(v.domain);
    str name = expand_record_location(location, v, true);
    str path = expand_record_location(location, v, false);
    // A template that leaves the media folders records nothing, and the leg
    // does not list a file that will never exist.
    if (!media_name_allowed(name) || !media_name_allowed(path)) {
        call_log(v.domain, LOG_APP, 3, "Port %d: Recording file %s is outside the media folders",
                 call, name);
        return;
    }
    if (!add_leg_recording(leg, account, name)) return;
    call_log(v.domain, LOG_APP, 8, "The call %d, leg %d is being recorded at %s", call, leg, name);
    str port = recorder_port(leg);
    if (!ctrl_post_set_recording(port, str(tape_recorder), path, compress, false,
                                 get_recording_announcement(v.domain)))
        return;
    if (str_differs(path, name)) ctrl_post_change_record_filename(port, str(tape_recorder), name);
}

void set_call_cmc(int32_t call, const str& cmc) {
    set_cell(cobjs, call, "cmc", cmc, true, false);
    str plain = plain_record_name_part(cmc);
    str placeholder(cmc_placeholder);
    for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call))) {
        std::vector<str> files = blank_items(get(legs, leg, "rec"));
        bool changed = false;
        for (str& file : files) {
            int at = str_find(file, placeholder);
            if (at < 0) continue;
            file = str_left(file, at) + plain + str_from(file, at + str_length(placeholder));
            ctrl_post_change_record_filename(get(legs, leg, "id"), str(tape_recorder), file);
            changed = true;
        }
        if (changed) set_cell(legs, leg, "rec", join_blank(files), true, false);
    }
}

void handle_dialog_record(const str& dialog, const str& state) {
    int32_t leg = find_leg_by_dialog_id(dialog);
    if (!leg) {
        log_format(LOG_SIP, 1, "Record: Call %s not found", dialog);
        return;
    }
    int32_t call = str_to_int(get(legs, leg, "ref"));
    if (!call_object_exists(call)) {
        log_format(LOG_SIP, 1, "Record: Call %s has no call object", dialog);
        return;
    }
    int domain = get_call_domain(call);
    std::set<str, str_less_fn> modes;
    for (const str& mode : blank_items(get(legs, leg, "rm")))
        modes.insert(mode);
    if (str_equals_cstr(state, "on")) {
        int account = str_to_int(get(legs, leg, "ext"));
        int32_t message = 0;
        if (account && call_recording_hooks.create_message)
            message = call_recording_hooks.create_message(call, account, str("rec"), str("wav"));
        if (account && !message)
            call_log(domain, LOG_APP, 5, "Port %d: No message for the recording of leg %d", call,
                     leg);
        str file = message ? get(messages, message, "filename") : str();
        if (message && ctrl_post_set_recording(dialog, str(adhoc_recorder), file, true, false,
                                               get_recording_announcement(domain))) {
            call_log(domain, LOG_APP, 8, "The call %d, leg %d is being recorded at %s", call, leg,
                     file);
            modes.insert(str("adhoc"));
        }
    } else if (str_equals_cstr(state, "off")) {
        ctrl_post_set_recording(dialog, str(adhoc_recorder), str(), true, false, str());
        call_log(domain, LOG_APP, 8, "The call %d, leg %d recording off", call, leg);
        modes.erase(str("adhoc"));
    }
    set_cell(legs, leg, "rm", join_blank(modes), true, false);
    push_call_state(domain);
}
