// Recording control from the web.
#include "web/actions/recording_control.h"

#include <set>
#include <vector>

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/format.h"
#include "calls/call_recording.h"
#include "link/control/writers_media.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/server/web_log.h"

namespace {

std::vector<str> words(const str& text) {
    std::vector<str> out;
    for (int i = 0;; i++) {
        str w = str_field_set(text, i, str(" "));
        if (str_is_empty(w)) return out;
        out.push_back(w);
    }
}

bool has_word(const str& text, const char* word) {
    for (const str& w : words(text))
        if (str_equals_cstr(w, word)) return true;
    return false;
}

str joined(const std::vector<str>& list) {
    str out;
    for (const str& w : list) {
        if (!str_is_empty(out)) str_append_char(out, ' ');
        str_append(out, w);
    }
    return out;
}

void log_recording(int account, const str& text) {
    web_log(get_account_domain(account), LOG_APP, 5, "%s", text);
}

row_id_set legs_of_call(int32_t leg) {
    return select_rows(legs, str("ref"), get(legs, leg, "ref"));
}

void set_mute(int account, int32_t own, bool mute) {
    for (int32_t leg : legs_of_call(own)) {
        ctrl_post_set_mute_recording(get(legs, leg, "id"), mute);
        std::set<str, str_less_fn> modes;
        for (const str& w : words(get(legs, leg, "rm")))
            modes.insert(w);
        if (mute)
            modes.insert(str("mute"));
        else
            modes.erase(str("mute"));
        set_cell(legs, leg, "rm", joined(std::vector<str>(modes.begin(), modes.end())), false,
                 false);
    }
    log_recording(account,
                  str_format(mute ? "User %s muted recording" : "User %s unmuted recording",
                             get_account_user(account)));
}

// Only the files recorded for the account itself are discarded, each
// stopped on the leg that records it.
void abort_recordings(int account, int32_t own) {
    str me = str_from_int(account);
    for (int32_t leg : legs_of_call(own)) {
        std::vector<str> files = words(get(legs, leg, "rec"));
        std::vector<str> owners = words(get(legs, leg, "recu"));
        std::vector<str> kept_files, kept_owners;
        for (size_t i = 0; i < files.size(); i++) {
            str owner = i < owners.size() ? owners[i] : str_empty;
            if (owner != me) {
                kept_files.push_back(files[i]);
                kept_owners.push_back(owner);
                continue;
            }
            ctrl_post_set_recording(get(legs, leg, "id"), str("tape"), str_empty, false, false,
                                    str_empty);
            log_recording(account, str_format("User %s aborted recording of %s",
                                              get_account_user(account), files[i]));
            ctrl_post_delete_file(files[i], false);
        }
        set_cell(legs, leg, "rec", joined(kept_files), false, false);
        set_cell(legs, leg, "recu", joined(kept_owners), false, false);
    }
}

// The account's first connected leg; 0 when there is none.
int32_t first_connected_leg(int account_id) {
    if (account_id <= 0) return 0;
    for (int32_t leg : select_rows(legs, str("ext"), str_from_int(account_id)))
        if (str_equals_cstr(get(legs, leg, "state"), "connected")) return leg;
    return 0;
}

}  // namespace

void recording_page_state(str_map& variables) {
    int32_t own = first_connected_leg(str_to_int(variables[str("user")]));
    if (own == 0) {
        variables[str("idle")] = str("true");
        return;
    }
    variables[str("idle")] = str("false");
    bool recording = false;
    for (int32_t leg : legs_of_call(own))
        recording = recording || !str_is_empty(get(legs, leg, "rec"));
    str modes = get(legs, own, "rm");
    bool adhoc = has_word(modes, "adhoc");
    variables[str("rec")] = str(recording ? "true" : "false");
    variables[str("adhoc")] = str(adhoc ? "true" : "false");
    variables[str("mute")] =
        recording || adhoc ? str(has_word(modes, "mute") ? "true" : "false") : str_empty;
}

void web_recording_command(int account_id, const str& command) {
    int32_t own = first_connected_leg(account_id);
    if (own == 0) return;
    if (str_equals_cstr(command, "on") || str_equals_cstr(command, "off")) {
        handle_dialog_record(get(legs, own, "id"), command);
        log_recording(account_id, str_format("Turn recording %s, user %s", command,
                                             get_account_name_addr(account_id, str_empty)));
    } else if (str_equals_cstr(command, "abort")) {
        abort_recordings(account_id, own);
    } else if (str_equals_cstr(command, "mute")) {
        set_mute(account_id, own, true);
    } else if (str_equals_cstr(command, "unmute")) {
        set_mute(account_id, own, false);
    }
}
