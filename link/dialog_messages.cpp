// Dialog, file and browser-leg messages of the server half, each one element
// "sns:" + its name with its children in catalogue order.
#include "link/dialog_messages.h"

#include "base/escape.h"
#include "link/common/message_text.h"
#include "link/server_dispatch.h"

namespace {

void post(const char* element, const str& children) {
    srv_post_soap(message_element(element, children));
}

// The children GetDialogPolicy and GetDialogState share at their start.
str request_head(int port, const dialog_request_values& v, bool state) {
    str out;
    append_number(out, "Call-ID", port);
    if (state) append_child(out, "SIP-ID", v.sip_id);
    append_child(out, "From", v.from);
    append_child(out, "To", v.to);
    append_child(out, "URI", v.uri);
    append_child(out, "Transport", v.transport);
    return out;
}

}  // namespace

void srv_post_get_dialog_policy(int port, const dialog_request_values& v) {
    str out = request_head(port, v, false);
    append_opt(out, "Trunk", v.trunk);
    append_opt(out, "Identity", v.identity);
    append_opt(out, "Id", v.id);
    append_opt(out, "PAI", v.pai);
    append_opt(out, "RPI", v.rpi);
    post("GetDialogPolicy", out);
}

void srv_post_get_dialog_state(int port, const dialog_request_values& v) {
    str out = request_head(port, v, true);
    append_number(out, "Codec", v.codec);
    append_opt(out, "Trunk", v.trunk);
    append_opt(out, "Replaces", v.replaces);
    append_opt(out, "Identity", v.identity);
    append_opt(out, "Id", v.id);
    append_true_only(out, "Privacy", v.privacy);
    append_opt(out, "Alert-Info", v.alert_info);
    append_opt(out, "PAI", v.pai);
    append_opt(out, "RPI", v.rpi);
    append_opt(out, "FromTag", v.from_tag);
    append_opt(out, "ToTag", v.to_tag);
    post("GetDialogState", out);
}

void srv_post_dialog_response(int port, int code, const str& explanation, uint32_t cseq,
                              const str& method, const str& state, const str& redirect,
                              bool has_sdp, const str& from_tag, const str& to_tag) {
    str out;
    append_number(out, "Call-ID", port);
    append_unsigned(out, "CSeq", cseq);
    append_number(out, "Code", code);
    append_child(out, "Method", method);
    append_child(out, "State", state);
    append_child(out, "Redirect", redirect);
    append_child(out, "Explanation", explanation);
    append_flag(out, "HasSdp", has_sdp);
    append_opt(out, "FromTag", from_tag);
    append_opt(out, "ToTag", to_tag);
    post("DialogResponse", out);
}

void srv_post_dialog_hangup(int port, const str& reason, const str& report) {
    str out;
    append_number(out, "Call-ID", port);
    append_child(out, "Reason", reason);
    append_child(out, "Report", report);
    post("DialogHangup", out);
}

void srv_post_dialog_hangup_nomedia(const str& identifier) {
    str out;
    append_child(out, "Call-ID", identifier);
    append_child(out, "Reason", str("nomedia"));
    post("DialogHangup", out);
}

void srv_post_dialog_refer(int port, const str& refer_to, const str& referred_by,
                           const str& user_agent, uint32_t cseq) {
    str out;
    append_unsigned(out, "CSeq", cseq);
    append_number(out, "Call-ID", port);
    append_child(out, "ReferTo", refer_to);
    append_child(out, "ReferredBy", referred_by);
    append_child(out, "UserAgent", user_agent);
    post("DialogRefer", out);
}

namespace {

// A dialog message with one text child after the port number.
void post_port_text(const char* element, int port, const char* name, const str& value) {
    str out;
    append_number(out, "Call-ID", port);
    append_child(out, name, value);
    post(element, out);
}

}  // namespace

void srv_post_dialog_rec(int port, const str& state) {
    post_port_text("DialogRec", port, "State", state);
}

void srv_post_cmc(int port, const str& cmc) {
    post_port_text("CMC", port, "Cmc", cmc);
}

void srv_post_dialog_hold(int port, const str& state) {
    post_port_text("DialogHold", port, "State", state);
}

void srv_post_dialog_timout_report(int port, const str& arg1, const str& arg2) {
    str out;
    append_number(out, "Call-ID", port);
    append_child(out, "Arg1", arg1);
    append_child(out, "Arg2", arg2);
    post("DialogTimoutReport", out);
}

void srv_post_dialog_dtmf(int port, char key) {
    char text[1] = {key};
    post_port_text("DialogDTMF", port, "DTMF", str(text, 1));
}

void srv_post_dialog_end(int port) {
    str out;
    append_number(out, "Call-ID", port);
    post("DialogEND", out);
}

void srv_post_dialog_eof(int port, const str& file) {
    post_port_text("DialogEOF", port, "File", file);
}

void srv_post_rtp_send_codec(int port, const str& codec) {
    post_port_text("RtpSendCodec", port, "Codec", codec);
}

void srv_post_update_cid(const str& old_id, const str& fresh) {
    str out;
    append_child(out, "Old", old_id);
    append_child(out, "New", fresh);
    post("UpdateCID", out);
}

void srv_post_file_written(const str& message, const str& file) {
    str out;
    append_child(out, "Message", message);
    append_child(out, "File", file);
    post("FileWritten", out);
}

void srv_post_sip_request(const str& text) {
    post("SipRequest", xml_escape(text));
}

void srv_post_sip_response(const str& text) {
    post("SipResponse", xml_escape(text));
}

void srv_post_dtls_input(const str& message, const str& call_id, const str& message_type) {
    str out;
    append_child(out, "Call-Id", call_id);
    append_child(out, "Message-Type", message_type);
    append_child(out, "Message", message);
    post("DtlsInput", out);
}
