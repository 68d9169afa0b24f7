// Stored pages: the recorded page, the static page, the queue of page
// messages and their replay to the members, the web's hoot requests and
// stop, the failure notice, and the group's stored file on the web pages.
#include "services/hoot_pages.h"

#include <set>

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/files.h"
#include "base/text_utils.h"
#include "calls/call_admission.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/call_routing.h"
#include "calls/call_segments.h"
#include "calls/feature_events.h"
#include "calls/registration_list.h"
#include "calls/ringing.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "names/call_ids.h"
#include "services/attendant_routing.h"
#include "services/hoot_handler.h"
#include "services/voicemail_store.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

const char* const member_answer_ms = "3000";
// The tries of a page message, kept in its `when` column.
const int page_tries = 2;

bool is(const str& text, const char* word) {
    return str_equals_cstr(text, word);
}

str text_of(int number) {
    return str_from_int(number);
}

// The group's running replay: its lowest call object without a caller.
int32_t running_replay(int group) {
    for (int32_t call : select_rows(cobjs, str("iu"), text_of(group)))
        if (str_is_empty(get(cobjs, call, "leg"))) return call;
    return 0;
}

int32_t next_queued_page(int group) {
    str owner = text_of(group);
    int32_t row = find_row(messages, str("user"), owner, str("type"), str("page"), str("new"),
                           str("to_be_played"));
    if (row) return row;
    return find_row(messages, str("user"), owner, str("type"), str("page"), str("new"),
                    str("permanent"));
}

bool is_extension_text(const str& text) {
    int n = str_length(text);
    if (n < 1 || n > 5) return false;
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(text, i);
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

bool is_digits(const str& text) {
    int n = str_length(text);
    if (n < 1 || n > 9) return false;
    for (int i = 0; i < n; i++)
        if (str_char_at(text, i) < '0' || str_char_at(text, i) > '9') return false;
    return true;
}

str intercom_tone() {
    return attendant_routing_hooks.intercom_ringtone ? attendant_routing_hooks.intercom_ringtone()
                                                     : str();
}

str group_perm(int group) {
    int32_t row = str_to_int(get(users, group, "id"));
    str perm = get(hoots, row, "perm");
    if (str_is_empty(perm) && !is(get(hoots, row, "mode"), "multicast"))
        perm = get(hoots, row, "ext");
    return perm;
}

}  // namespace

int count_queued_pages(int group) {
    int n = 0;
    for (int32_t row :
         select_rows(messages, str("user"), text_of(group), str("type"), str("page"))) {
        str state = get(messages, row, "new");
        if (!is(state, "marked_for_delete")) n++;
    }
    return n;
}

bool hoot_request_file(int domain, const str& text, str& stored_path, str& extension) {
    stored_path = str();
    extension = str();
    if (is_digits(text)) {
        int32_t row = str_to_int(text);
        if (!row_exists(audiofiles, row)) return false;
        int owner = str_to_int(get(audiofiles, row, "domain"));
        str path = get(audiofiles, row, "name");
        if ((owner != 0 && owner != domain) || !file_exists(path)) return false;
        stored_path = path;
        return true;
    }
    if (!is_extension_text(text)) return false;
    extension = text;
    return true;
}

// --- Record mode and static mode ---

void hoot_handler::record_page() {
    if (count_queued_pages(group) >= max_queued_pages) {
        call_log(domain, LOG_APP, 4, "Paging %s: %d pages are waiting, recording refused",
                 group_name(), max_queued_pages);
        hangup_call(cobj, 486, str("Busy Here"));
        return;
    }
    int32_t page = create_message(cobj, group, str("page"), str("wav"));
    str file = get(messages, page, "filename");
    if (!ctrl_post_set_recording(callid, str("page"), file, false, false, str())) {
        call_log(domain, LOG_APP, 3, "Paging %s: Cannot record to %s", group_name(), file);
        erase_message(page);
        hangup_call(cobj, 486, str("Busy Here"));
        return;
    }
    arm_max_duration();
}

void hoot_handler::static_members_ready() {
    set_call_segment(cobj, str("dt"));
    set_call_state(cobj, str("connected"));
    arm_max_duration();
    str file = column("wavfile");
    if (str_is_empty(file) || !file_exists(file)) {
        if (str_is_empty(file))
            call_log(domain, LOG_APP, 5,
                     "Paging: no static file associated with the paging group %s",
                     get_account_address(group));
        else
            call_log(domain, LOG_APP, 5, "Paging: static file %s of the paging group %s not found",
                     file, get_account_address(group));
        hangup_call(cobj, 480, str("Temporarily Unavailable"));
        return;
    }
    replay = framed(file);
    page_members("ps1", 0);
}

// --- Replays ---

void hoot_handler::start_stored_page(int32_t page) {
    message = page;
    int tries = str_to_int(get(messages, page, "when"));
    str file = get(messages, page, "filename");
    if (tries >= page_tries) {
        call_log(domain, LOG_APP, 5, "Paging: Page %d was tried %d times", page, tries);
        report_page_failure(domain, page);
        message = 0;
        hangup_call(cobj, 486, str("Busy Here"));
        return;
    }
    if (!file_exists(file)) {
        call_log(domain, LOG_APP, 5, "Paging: File %s of page %d not found", file, page);
        erase_message(page);
        message = 0;
        hangup_call(cobj, 486, str("Busy Here"));
        return;
    }
    set_cell(messages, page, "when", str_from_int(tries + 1), true, false);
    replay = framed(file);
    page_members("2r", page);
}

void hoot_handler::page_members(const char* word, int32_t page) {
    message = page;
    if (is(column("mode"), "multicast")) {
        if (str_is_empty(column("ip"))) {
            call_log(domain, LOG_APP, 5, "Paging %s: No multicast address", group_name());
            report_page_failure(domain, message);
            message = 0;
            hangup_call(cobj, 503, str("Service Unavailable"));
            return;
        }
        answered = start_multicast_leg();
        ctrl_post_set_playfile_list({answered}, replay, true, false, true);
        set_call_state(cobj, str("connected"));
        enter_state(word);
        return;
    }
    bool playback = !is(column("playback"), "false");
    int own = str_to_int(get(legs, leg, "ext"));
    std::set<int> members;
    if (playback && own) members.insert(own);
    str names = column("ext");
    for (int k = 0;; k++) {
        str name = str_field(names, k, ' ');
        if (str_is_empty(name)) break;
        int account = find_account(domain, name);
        if (!playback && account != 0 && account == own) continue;
        if (account && is_extension(account) && !get_valid_registrations(account, str()).empty())
            members.insert(account);
        else
            call_log(domain, LOG_APP, 5, "Paging: Extension %s cannot be paged", name);
    }
    if (members.empty()) {
        report_page_failure(domain, message);
        message = 0;
        call_log(domain, LOG_APP, 5, "Paging: No registered destinations at this moment");
        set_call_state(cobj, str("idle"));
        hangup_call(cobj, 404, str("Not Found"));
        return;
    }
    if (!check_call_limits(domain, int(members.size()), false)) {
        report_page_failure(domain, message);
        message = 0;
        call_log(domain, LOG_APP, 5, "Paging: Paging would cause too many active calls");
        state = str("n");
        hangup_call(cobj, 503, str("Service Unavailable"));
        return;
    }
    state = str(word);
    str group_address = get(cobjs, cobj, "to");
    str tone = intercom_tone();
    for (int member : members) {
        if (!can_take_call(member, true, true)) continue;
        row_id_set phones = get_valid_registrations(resolve_hot_desk_account(member), str());
        if (phones.empty()) continue;
        row_id_set rung;
        ring_registrations(rung, phones, cobj, leg, group_address, group_address, member, false,
                           tone, str());
        outstanding += int(rung.size());
        str user = get_account_user(member);
        for (int32_t made : rung)
            ctrl_post_set_dialog_timeout(get(legs, made, "cid"), str(member_answer_ms), str(), user,
                                         false);
    }
    if (outstanding == 0) {
        report_page_failure(domain, message);
        message = 0;
        hangup_call(cobj, 486, str("Busy Here"));
    }
}

void hoot_handler::stored_members_ready() {
    set_call_segment(cobj, str("dt"));
    set_call_state(cobj, str("connected"));
    if (str_is_empty(answered)) {
        report_page_failure(domain, message);
        message = 0;
        call_log(domain, LOG_APP, 5, "Paging: No device available for message playback");
        hangup_call(cobj, 503, str("Service Unavailable"));
        return;
    }
    ctrl_post_set_playfile_list(answered_ids(), replay, true, false, true);
}

// --- The queue ---

void play_pending_page(int group, int32_t disregard) {
    if (!is_hoot(group)) return;
    int32_t running = running_replay(group);
    if (running && running != disregard) return;
    for (int32_t row : select_rows(messages, str("user"), text_of(group), str("type"), str("page"),
                                   str("new"), str("marked_for_delete")))
        erase_message(row);
    int32_t page = next_queued_page(group);
    if (!page) return;
    int domain = get_account_domain(group);
    int32_t call = new_row(cobjs, false);
    if (!call) return;
    set_cell(cobjs, call, "id", make_call_id(), false, false);
    set_cell(cobjs, call, "domain", text_of(domain), false, false);
    set_cell(cobjs, call, "from", get(messages, page, "from"), false, false);
    set_cell(cobjs, call, "to", get(messages, page, "to"), true, false);
    set_call_handler(call, group, str("hoot"), 0);
    set_call_state(call, str("idle"));
    hoot_handler h(call, 0);
    h.start_stored_page(page);
}

void stop_paging(int group, int32_t message) {
    int domain = get_account_domain(group);
    call_log(domain, LOG_APP, 4, "Web interface requested to stop this paging");
    if (str_to_int(get(messages, message, "user")) != group) return;
    int32_t running = running_replay(group);
    if (!running) return;
    set_cell(messages, message, "new", str("marked_for_delete"), true, false);
    hangup_call(running, 486, str("Busy Here"));
}

void handle_hoot_request(int account, int domain, const str& group_name, const str& file) {
    str requester = get_account_user(account);
    call_log(domain, LOG_APP, 5, "Hoot %s: Request received from %s to play %s", group_name,
             requester, file);
    int group = find_account(domain, group_name);
    if (!group || !is_hoot(group)) {
        call_log(domain, LOG_APP, 5, "Hoot: %s Not a paging account", group_name);
        return;
    }
    if (get_account_domain(group) != domain || get_account_domain(account) != domain) {
        call_log(domain, LOG_APP, 4, "Hoot %s: Request from another domain refused", group_name);
        return;
    }
    if (!may_page(group_perm(group), account, domain, str())) {
        call_log(domain, LOG_APP, 4, "Hoot %s: %s may not page this group", group_name, requester);
        return;
    }
    str stored, extension;
    if (!hoot_request_file(domain, file, stored, extension)) {
        call_log(domain, LOG_APP, 4, "Hoot %s: File %s refused", group_name, file);
        return;
    }
    if (count_queued_pages(group) >= max_queued_pages) {
        call_log(domain, LOG_APP, 4, "Hoot %s: %d pages are waiting, request refused", group_name,
                 max_queued_pages);
        return;
    }
    int32_t call = new_row(cobjs, false);
    if (!call) return;
    set_cell(cobjs, call, "id", make_call_id(), false, false);
    set_cell(cobjs, call, "domain", text_of(domain), false, false);
    set_cell(cobjs, call, "from", get_account_uri(account, 0), false, false);
    set_cell(cobjs, call, "to", get_account_uri(group, 0), true, false);
    set_call_handler(call, group, str("hoot"), 0);
    set_call_state(call, str("idle"));
    int32_t page = str_is_empty(stored)
                       ? create_message(call, group, str("page"), extension)
                       : add_message(group, str("page"), stored, get_account_uri(account, 0),
                                     get_account_uri(group, 0), str());
    // "permanent": the replay's end never deletes the file.
    set_cell(messages, page, "new", str("permanent"), true, false);
    play_pending_page(group, call);
    hangup_call(call, 486, str("Busy Here"));
}

void report_page_failure(int domain, int32_t message) {
    bool page = message != 0 && row_exists(messages, message);
    if (page && str_to_int(get(messages, message, "when")) < page_tries) {
        call_log(domain, LOG_APP, 5, "Paging: Page %d could not be played, trying once more",
                 message);
        return;
    }
    str from = page ? get(messages, message, "from") : str();
    str to = page ? get(messages, message, "to") : str();
    if (call_routing_hooks.notify_admins) {
        static const int setting = find_setting(str("email_page_failure"));
        call_routing_hooks.notify_admins(
            domain, setting, str("Page playback failed"),
            wrap_lines(
                str_format("The system could not play back the message from %s to %s.", from, to),
                72),
            str());
    }
    if (page) erase_message(message);
}

// --- The group's stored file on the web pages ---

str hoot_wav_file(int account) {
    return str_format("recordings/pag%d.wav", account);
}

str hoot_wav_path(int account, const str& name) {
    return is_hoot(account) && is(name, "wavfile") ? hoot_wav_file(account) : str();
}

str hoot_wav_if_exists(int account, const str& name, const str&) {
    str path = hoot_wav_path(account, name);
    return !str_is_empty(path) && file_exists(path) ? path : str();
}

str hoot_wav_html(int account, const str& name, const str& page) {
    if (str_is_empty(hoot_wav_if_exists(account, name, page))) return str();
    return str_format(
        "<a href=\"playback.wav?file=%m\" target=\"_blank\"><img src=\"img/speaker.png\"/></a>"
        "<a href=\"%m?deletewav=true&amp;file=%m\" onclick=\"return confirm_delete();\">"
        "<img src=\"img/delete.gif\" /></a>",
        name, page, name);
}

void delete_hoot_wav(int account, const str& name) {
    str path = hoot_wav_path(account, name);
    if (str_is_empty(path)) return;
    remove_file(path);
    ctrl_post_delete_file(path, true);
    int32_t row = str_to_int(get(users, account, "id"));
    if (row) set_cell(hoots, row, "wavfile", str(), true, false);
}
