// Writers of the dialog messages. Values that reach SIP header lines go
// through append_header; the leg side effects of SetDialogState go through
// the call control's set_leg_state.
#include "link/control/writers_dialog.h"

#include <ctime>

#include "base/log.h"
#include "base/time_text.h"
#include "link/common/message_text.h"
#include "link/control/ctrl_dispatch.h"
#include "link/control/ctrl_hooks.h"
#include "link/control/ctrl_post.h"
#include "link/control/writers_media.h"
#include "names/media_names.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

void post(const char* element, const str& children) {
    ctrl_post_soap(message_element(element, children));
}

bool is_port_number(const str& text) {
    if (!str_is_number(text) || str_length(text) > 3) return false;
    int n = str_to_int(text);
    return n >= 0 && n <= 511;
}

}  // namespace

void ctrl_post_start_dialog(const start_dialog_values& v) {
    str c;
    append_child(c, "CallID", v.call_id);
    append_number(c, "Domain", v.domain);
    append_opt(c, "Trunk", v.trunk);
    append_opt(c, "Registration", v.registration);
    if (is_port_number(v.other_side)) append_child(c, "OtherSide", v.other_side);
    append_true_only(c, "Secure", v.secure);
    append_header_opt(c, "Username", v.username);
    append_opt(c, "Password", v.password);
    append_header(c, "URI", v.uri);
    append_header(c, "From", v.from);
    append_header(c, "To", v.to);
    append_header(c, "OutboundProxy", v.outbound_proxy);
    append_header_opt(c, "PPI", v.ppi);
    append_header_opt(c, "PAI", v.pai);
    append_header_opt(c, "RPI", v.rpi);
    append_header_opt(c, "Privacy", v.privacy);
    append_header_opt(c, "PCV", v.pcv);
    append_header_opt(c, "AlertInfo", v.alert_info);
    append_header_opt(c, "Picture", v.picture);
    append_header_opt(c, "Diversion", v.diversion);
    append_true_only(c, "AcceptRedirect", v.accept_redirect);
    append_true_only(c, "Disa", v.disa);
    append_opt(c, "Codec", v.codec);
    append_flag(c, "CodecLock", v.codec_lock);
    append_opt(c, "DtmfMode", v.dtmf_mode);
    append_header_opt(c, "UserHdr", v.user_header);
    post("StartDialog", c);
}

void ctrl_post_start_dialog_paging(int domain, const str& call_id, const str& destination,
                                   const str& display, const str& codec) {
    str c;
    append_child(c, "CallID", call_id);
    append_child(c, "MediaDestination", str("ip:") + destination);
    append_header(c, "To", str_is_empty(display) ? str("PA") : display);
    append_opt(c, "Codec", codec);
    append_number(c, "Domain", domain);
    append_number(c, "Duration", ctrl_max_call_duration(domain));
    post("StartDialog", c);
}

void ctrl_post_set_dialog_policy(bool found, bool trunk, int domain, const str& call_id,
                                 const str& trusted, const str& realm, const str& username,
                                 const str& password) {
    str c;
    append_child(c, "CallID", call_id);
    append_flag(c, "Found", found);
    if (found) {
        append_child(c, "Trusted", trusted);
        append_header(c, "Realm", realm);
        append_header(c, "Username", username);
        append_child(c, "Password", password);
        append_flag(c, "Trunk", trunk);
        append_number(c, "Domain", domain);
        append_number(c, "Duration", ctrl_max_call_duration(domain));
    }
    post("SetDialogPolicy", c);
}

void ctrl_post_set_dialog_state(int32_t leg, const str& call_id, const str& prompt_list,
                                bool play_loop, bool play_alert, bool cache,
                                const str& conf_dest, int state_code, const str& state_reason,
                                const str& picture, bool moderator) {
    int32_t call = 0;
    int domain = 0;
    bool capture = false;
    if (leg) {
        if (state_code >= 200 && state_code <= 299 && str_is_empty(get(legs, leg, "connect")))
            set_cell(legs, leg, "connect", time_ms_format(time_ms_now()), true, false);
        if (state_code >= 101 && state_code <= 199) {
            bool inbound = str_equals_cstr(get(legs, leg, "inbound"), "true");
            ctrl_set_leg_state(leg, str(inbound ? "ringback" : "alerting"));
        } else if (state_code >= 200 && state_code <= 299) {
            str state = get(legs, leg, "state");
            if (str_is_empty(state) || str_equals_cstr(state, "alerting") ||
                str_equals_cstr(state, "ringback"))
                ctrl_set_leg_state(leg, str("connected"));
        }
        call = str_to_int(get(legs, leg, "ref"));
        if (call) domain = str_to_int(get(cobjs, call, "domain"));
        str trunk = get(legs, leg, "trunk");
        capture = state_code <= 299 &&
                  (!str_is_empty(get(legs, leg, "ext")) ||
                   (!str_is_empty(trunk) &&
                    str_equals_cstr(get(trunks, str_to_int(trunk), "pcap"), "true")));
    }
    str id = call_id;
    if (str_is_empty(id) && leg) id = leg_dialog_id(leg);
    str c;
    append_child(c, "CallID", id);
    append_number(c, "Duration", ctrl_max_call_duration(domain));
    append_child(c, "PlayFile", allowed_play_list(expand_audio_files(call, prompt_list)));
    append_flag(c, "PlayLoop", play_loop);
    append_flag(c, "PlayAlert", play_alert);
    append_opt(c, "ConfDest", conf_dest);
    append_flag(c, "Cache", cache);
    append_number(c, "StateCode", state_code);
    if (state_code == 180 || state_code == 183) append_flag(c, "Ring180", state_code == 180);
    append_header(c, "StateReason", state_reason);
    append_header_opt(c, "Picture", picture);
    append_true_only(c, "Pcap", capture);
    append_flag(c, "Moderator", moderator);
    post("SetDialogState", c);
}

void ctrl_post_set_dialog_timeout(const str& call_id, const str& expires_ms, const str& arg1,
                                  const str& arg2, bool sticky) {
    if (sticky) log_format(LOG_MEDIA, 8, "Sticky timeout %s (%s)", arg1, call_id);
    str c;
    append_child(c, "CallID", call_id);
    append_child(c, "Arg1", arg1);
    append_child(c, "Arg2", arg2);
    append_true_only(c, "Sticky", sticky);
    append_opt(c, "Expires", expires_ms);
    post("SetDialogTimeout", c);
}

void ctrl_post_clear_dialog_timeout(const str& call_id) {
    str c;
    append_child(c, "CallID", call_id);
    post("ClearDialogTimeout", c);
}

void ctrl_post_set_codecs(const str& call_id, const str& codecs, bool codec_lock,
                          const str& dtmf_mode) {
    str c;
    append_child(c, "CallID", call_id);
    append_child(c, "Codec", codecs);
    append_flag(c, "CodecLock", codec_lock);
    append_child(c, "DtmfMode", dtmf_mode);
    post("SetCodecs", c);
}

void ctrl_post_set_dialog_credentials(const str& call_id, const str& username,
                                      const str& password) {
    str c;
    append_child(c, "CallID", call_id);
    append_header(c, "Username", username);
    append_child(c, "Password", password);
    post("SetDialogCredentials", c);
}

str pcap_file_name(const str& call_id, int64_t seconds) {
    time_t t = time_t(seconds);
    tm local;
    localtime_r(&t, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    // Neither a folder step nor a way out of the capture folder.
    str id;
    for (int i = 0; i < str_length(call_id); i++) {
        unsigned char b = str_char_at(call_id, i);
        if (b == '/' || b == '\\') continue;
        if (b == '.' && i + 1 < str_length(call_id) && str_char_at(call_id, i + 1) == '.') {
            i++;
            continue;
        }
        str_append_char(id, b);
    }
    str name("pcap/");
    str_append_cstr(name, stamp);
    str_append_char(name, '-');
    str_append(name, id);
    str_append_cstr(name, ".pcap");
    return name;
}

void ctrl_post_set_pcap(const str& call_id, bool on) {
    str c;
    append_child(c, "CallID", call_id);
    append_child(c, "Pcap",
                 on ? pcap_file_name(call_id, int64_t(time_ms_to_seconds(time_ms_now())))
                    : str_empty);
    post("SetPcap", c);
}

void ctrl_post_set_dialog_cid(const str& call_id, const str& caller_id) {
    str c;
    append_child(c, "CallID", call_id);
    append_header(c, "CallerId", caller_id);
    post("SetDialogCID", c);
}

void ctrl_post_send_reinvite(const str& call_id) {
    str c;
    append_child(c, "CallID", call_id);
    post("SendReinvite", c);
}

void ctrl_post_refer_response(const str& call_id, unsigned cseq, int code,
                              const str& explanation) {
    str c;
    append_child(c, "CallID", call_id);
    append_unsigned(c, "CSeq", cseq);
    append_number(c, "Code", code);
    append_header(c, "Explanation", explanation);
    post("ReferResponse", c);
}

bool ctrl_post_move_ivr(const str& from, const str& to) {
    if (!is_port_number(from) || !is_port_number(to)) {
        log_format(LOG_SOAP, 4, "MoveIVR: %s or %s is no call port", from, to);
        return false;
    }
    str c;
    append_child(c, "From", from);
    append_child(c, "To", to);
    post("MoveIVR", c);
    return true;
}

void ctrl_post_send_notify_talk(const str& call_id, const str& event) {
    str c;
    append_child(c, "CallID", call_id);
    append_header(c, "Event", event);
    post("SendNotifyTalk", c);
}

void ctrl_post_send_aoc(const str& call_id, const str& body) {
    str c;
    append_child(c, "CallID", call_id);
    append_child(c, "AOC", body);
    post("SendAOC", c);
}

void ctrl_post_delete_call_port(int index) {
    str c;
    append_number(c, "Index", index);
    post("DeleteCallPort", c);
}
