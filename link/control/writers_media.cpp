// Writers of the media messages and the prompt list expansion.
#include "link/control/writers_media.h"

#include "base/log.h"
#include "link/common/message_text.h"
#include "link/control/ctrl_dispatch.h"
#include "link/control/ctrl_hooks.h"
#include "link/control/ctrl_post.h"
#include "names/media_names.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

bool starts_with(const str& s, const char* prefix) {
    str p(prefix);
    return str_length(s) >= str_length(p) && str_equals(str_left(s, str_length(p)), p);
}

int call_domain(int32_t call) {
    return call ? str_to_int(get(cobjs, call, "domain")) : 0;
}

// The call object of a dialog identifier's leg, 0 when none.
int32_t call_of(const str& call_id) {
    int32_t leg = find_leg_by_dialog_id(call_id);
    return leg ? str_to_int(get(legs, leg, "ref")) : 0;
}

void post(const char* element, const str& children) {
    ctrl_post_soap(message_element(element, children));
}

// True (and logged) for a file the server half must not be asked to touch.
bool file_refused(const str& name, const char* kind, const char* action) {
    if (media_name_allowed(name)) return false;
    log_format(LOG_MEDIA, 3, "%S %s is outside the media folders, not %S", kind, name, action);
    return true;
}

}  // namespace

str expand_audio_files(int32_t call, const str& prompt_list) {
    if (str_find(prompt_list, str("$")) < 0) return prompt_list;
    str out, language, tones;
    str rest = prompt_list;
    bool first = true;
    while (true) {
        int blank = str_find(rest, str(" "));
        str item = blank < 0 ? rest : str_left(rest, blank);
        if (!first) str_append_char(out, ' ');
        first = false;
        if (starts_with(item, "$a/")) {
            if (str_is_empty(language)) language = ctrl_call_language(call);
            str_append_cstr(out, "audio_");
            str_append(out, language);
            str_append_char(out, '/');
            str_append(out, str_from(item, 3));
        } else if (starts_with(item, "$t/")) {
            if (str_is_empty(tones)) tones = ctrl_tone_language(call_domain(call));
            str_append_cstr(out, "audio_");
            str_append(out, tones);
            str_append_char(out, '/');
            str_append(out, str_from(item, 3));
        } else if (starts_with(item, "$m/")) {
            str_append_cstr(out, "audio_moh/");
            str_append(out, str_from(item, 3));
        } else {
            str_append(out, item);
        }
        if (blank < 0) break;
        rest = str_from(rest, blank + 1);
    }
    return out;
}

str map_moh_source(int32_t call, const str& source) {
    if (str_is_empty(source) || starts_with(source, "rtp:")) return source;
    if (starts_with(source, "file:")) {
        str name = str_from(source, 5);
        if (str_find(name, str("/")) >= 0) return allowed_play_list(name);
        return allowed_play_list(expand_audio_files(call, str("$m/") + name));
    }
    if (str_equals_cstr(source, "moh.wav")) return expand_audio_files(call, str("$m/moh.wav"));
    log_format(LOG_APP, 5, "Music source %s has no meaning for the call ports", source);
    return source;
}

void ctrl_post_set_listener(const str& call_id, const str& add, const str& sub) {
    str c;
    append_child(c, "CallID", call_id);
    append_opt(c, "Add", add);
    append_opt(c, "Sub", sub);
    post("SetListener", c);
}

void ctrl_post_change_rtp_dest(const str& a, const str& b) {
    str c;
    append_child(c, "CallID", a);
    append_child(c, "Add", b);
    post("ChangeRTPDest", c);
}

void ctrl_post_clear_rtp_dest(const str& call_id) {
    str c;
    append_child(c, "CallID", call_id);
    post("ClearRTPDest", c);
}

void ctrl_post_connect_calls(const str& a, const str& b) {
    str c;
    append_child(c, "CallID", a);
    append_child(c, "CallID", b);
    post("ConnectCalls", c);
}

void ctrl_post_set_playfile(const str& call_id, const str& prompt_list, bool cache, bool loop,
                            const str& speed) {
    str c;
    append_child(c, "CallID", call_id);
    append_flag(c, "PlayLoop", loop);
    append_flag(c, "Cache", cache);
    append_child(c, "PlayFile", allowed_play_list(expand_audio_files(call_of(call_id), prompt_list)));
    append_opt(c, "Speed", speed);
    append_flag(c, "PlayAlert", true);
    post("SetPlayfile", c);
}

void ctrl_post_set_playfile_list(const std::vector<str>& call_ids, const str& prompt_list,
                                 bool cache, bool loop, bool alert) {
    str files = allowed_play_list(
        expand_audio_files(call_ids.empty() ? 0 : call_of(call_ids[0]), prompt_list));
    log_format(LOG_APP, 8, "Play %s, caching %s", files, str(cache ? "true" : "false"));
    str c;
    for (const str& id : call_ids)
        append_child(c, "CallID", id);
    append_flag(c, "PlayLoop", loop);
    append_flag(c, "Cache", cache);
    append_child(c, "PlayFile", files);
    append_flag(c, "PlayAlert", alert);
    post("SetPlayfile", c);
}

void ctrl_post_set_playback_speed(const str& call_id, int speed) {
    str c;
    append_child(c, "CallID", call_id);
    append_number(c, "Speed", speed);
    post("SetPlaybackSpeed", c);
}

bool ctrl_post_set_recording(const str& call_id, const str& id, const str& record_file,
                             bool compress, bool append, const str& play_file) {
    if (file_refused(record_file, "Recording file", "recorded")) return false;
    str c;
    append_child(c, "CallID", call_id);
    append_child(c, "ID", id);
    append_flag(c, "RecordCompress", compress);
    append_child(c, "RecordFile", record_file);
    int limit = str_to_int(ctrl_read_registry(find_setting(str("max_rec_duration"))));
    if (!str_is_empty(record_file) && limit > 0) append_number(c, "Duration", limit);
    append_flag(c, "Append", append);
    append_opt(c, "PlayFile",
               allowed_play_list(expand_audio_files(call_of(call_id), play_file)));
    post("SetRecording", c);
    return true;
}

void ctrl_post_set_mute_recording(const str& call_id, bool mute) {
    str c;
    append_child(c, "CallID", call_id);
    append_flag(c, "Mute", mute);
    post("SetMuteRecording", c);
}

bool ctrl_post_change_record_filename(const str& call_id, const str& id, const str& file) {
    if (file_refused(file, "Recording file", "renamed")) return false;
    str c;
    append_child(c, "CallID", call_id);
    append_child(c, "ID", id);
    append_child(c, "RecordFile", file);
    post("ChangeRecordFilename", c);
    return true;
}

void ctrl_post_set_moh_file(const str& call_id, const str& source, int destination, int delta) {
    str c;
    append_child(c, "CallID", call_id);
    append_child(c, "MOHFile", map_moh_source(call_of(call_id), source));
    append_number(c, "MOHDestination", destination);
    append_number(c, "MOHDelta", delta);
    post("SetMohFile", c);
}

void ctrl_post_fax_detection(const str& call_id, bool on) {
    str c;
    append_child(c, "CallID", call_id);
    append_flag(c, "Fax", on);
    post("FaxDetection", c);
}

bool ctrl_post_start_t38(const str& call_id, const str& record_file) {
    if (file_refused(record_file, "Fax file", "received")) return false;
    str c;
    append_child(c, "CallID", call_id);
    append_child(c, "RecordFile", record_file);
    post("StartT38", c);
    return true;
}

void ctrl_post_call_mute(const str& call_id, bool mute) {
    str c;
    append_child(c, "CallID", call_id);
    append_flag(c, "Mute", mute);
    post("CallMute", c);
}

void ctrl_post_conf_mute(const str& conference, bool mute) {
    str c;
    append_child(c, "Conference", conference);
    append_flag(c, "Mute", mute);
    post("ConfMute", c);
}

void ctrl_post_play_conference_annoucement(const str& call_id, const str& conference,
                                           const str& prompt_list) {
    str c;
    append_child(c, "Name", allowed_play_list(expand_audio_files(call_of(call_id), prompt_list)));
    append_child(c, "Conference", conference);
    post("PlayConferenceAnnoucement", c);
}

bool ctrl_post_delete_file(const str& name, bool cache) {
    if (str_is_empty(name) || file_refused(name, "File", "deleted")) return false;
    str c;
    append_child(c, "Name", name);
    append_flag(c, "Cache", cache);
    post("DeleteFile", c);
    return true;
}
