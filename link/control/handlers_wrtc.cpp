// Browser legs. A SIP text is classified here (request or response, its
// method, code, Call-ID, addresses and the line it calls) and handed to the
// websocket owner; the DTLS state of each call lives in a table of its own,
// keyed by the call's SIP Call-ID.
#include "link/control/handlers_wrtc.h"

#include <map>
#include <memory>

#include "base/log.h"
#include "base/mutex.h"
#include "base/timer.h"
#include "base/xml.h"
#include "crypto/dtls.h"
#include "crypto/tls_record.h"
#include "link/common/link_message.h"
#include "link/common/message_text.h"
#include "link/control/ctrl_hooks.h"
#include "link/control/writers_wrtc.h"
#include "net/run_locks.h"

namespace {

struct sip_text_facts {
    bool request = false;
    str method, uri, call_id, from, to, cseq_method, body;
    int code = 0;
};

str header_name_of(const str& name) {
    str n = str_lower(str_trim(name, str(" \t")));
    if (str_equals_cstr(n, "i")) return str("call-id");
    if (str_equals_cstr(n, "f")) return str("from");
    if (str_equals_cstr(n, "t")) return str("to");
    return n;
}

// The start line, the headers the browser side needs and the body; false
// when the text is no SIP message.
bool read_sip_text(const str& text, sip_text_facts& f) {
    str rest = text;
    str line = str_trim_right(str_take_line(rest), str("\r"));
    if (str_length(line) > 8 && str_equals(str_left(line, 8), str("SIP/2.0 "))) {
        str code = str_field(str_from(line, 8), 0, ' ');
        if (!str_is_number(code)) return false;
        f.code = str_to_int(code);
    } else {
        f.request = true;
        f.method = str_field(line, 0, ' ');
        f.uri = str_field(line, 1, ' ');
        if (str_is_empty(f.method) || str_is_empty(f.uri)) return false;
    }
    while (!str_is_empty(rest)) {
        line = str_trim_right(str_take_line(rest), str("\r"));
        if (str_is_empty(line)) break;
        int colon = str_find(line, str(":"));
        if (colon <= 0) continue;
        str name = header_name_of(str_left(line, colon));
        str value = str_trim(str_from(line, colon + 1), str(" \t"));
        if (str_equals_cstr(name, "call-id") && str_is_empty(f.call_id)) f.call_id = value;
        if (str_equals_cstr(name, "from") && str_is_empty(f.from)) f.from = value;
        if (str_equals_cstr(name, "to") && str_is_empty(f.to)) f.to = value;
        if (str_equals_cstr(name, "cseq") && str_is_empty(f.cseq_method))
            f.cseq_method = str_upper(str_trim(str_rest(value, 1, ' '), str(" \t")));
    }
    f.body = rest;
    return !str_is_empty(f.call_id);
}

// The "line" parameter of a request URI.
str line_parameter(const str& uri) {
    str lower = str_lower(uri);
    int at = str_find(lower, str(";line="));
    if (at < 0) return str_empty;
    str value = str_from(uri, at + 6);
    for (int i = 0; i < str_length(value); i++) {
        unsigned char c = str_char_at(value, i);
        if (c == ';' || c == '?' || c == '>') return str_left(value, i);
    }
    return value;
}

void sip_message(const str& content) {
    str text = xml_unescape(content);
    sip_text_facts f;
    if (!read_sip_text(text, f)) {
        log_format(LOG_WEBCLIENT, 4, "Browser leg: Cannot read SIP text");
        return;
    }
    wrtc_sip_event e;
    e.call_id = f.call_id;
    e.from = f.from;
    e.to = f.to;
    e.body = f.body;
    e.text = text;
    e.code = f.code;
    if (f.request) {
        if (str_equals_cstr(f.method, "INVITE")) {
            e.kind = wrtc_invite;
            e.line = line_parameter(f.uri);
        } else if (str_equals_cstr(f.method, "BYE")) {
            e.kind = wrtc_bye;
        } else if (str_equals_cstr(f.method, "CANCEL")) {
            e.kind = wrtc_cancel;
        } else {
            log_format(LOG_WEBCLIENT, 6, "Browser leg %s: %s not passed on", f.call_id, f.method);
            return;
        }
    } else if (str_equals_cstr(f.cseq_method, "INVITE") && (f.code == 183 || f.code == 200)) {
        e.kind = wrtc_invite_progress;
    } else if (str_equals_cstr(f.cseq_method, "INVITE") && f.code >= 400) {
        e.kind = wrtc_invite_failed;
    } else if (str_equals_cstr(f.cseq_method, "CANCEL")) {
        e.kind = wrtc_cancel_response;
    } else {
        log_format(LOG_WEBCLIENT, 6, "Browser leg %s: %d to %s not passed on", f.call_id, f.code,
                   f.cseq_method);
        return;
    }
    if (!ctrl_link_hooks.wrtc_sip_message) return ctrl_hook_missing("wrtc_sip_message");
    ctrl_link_hooks.wrtc_sip_message(e);
}

struct dtls_call {
    tls_connection connection;
    str fingerprint;   // the browser's, from its session description
    bool keys_sent = false;
};

std::map<str, std::unique_ptr<dtls_call>, str_less_fn> dtls_calls;

dtls_call& call_state(const str& call_id) {
    std::unique_ptr<dtls_call>& slot = dtls_calls[call_id];
    if (!slot) {
        slot = std::make_unique<dtls_call>();
        tls_reset(slot->connection);
    }
    return *slot;
}

void send_flight(const str& call_id, dtls_call& d) {
    tls_connection& c = d.connection;
    for (const auto& [index, datagram] : dtls_get_flight(c))
        ctrl_post_dtls_output(call_id, str("send"), datagram, str_empty, str_empty, str_empty);
    if (c.srtp_keys_ready) {
        clear(c.retransmit_timer);
        if (d.keys_sent) return;
        d.keys_sent = true;
        if (!dtls_fingerprint_matches(c, d.fingerprint)) {
            log_format(LOG_TLS, 3, "DTLS %s: Certificate does not match the fingerprint, no keys",
                       call_id);
            return;
        }
        ctrl_post_dtls_output(call_id, str("keys"), c.srtp_key_material, c.srtp_profile,
                              format_dtls_mki(c.srtp_mki),
                              str(c.params.client ? "client" : "server"));
        return;
    }
    if (c.retransmit_interval < 60) {
        callback(c.retransmit_timer, ctrl_scheduler, time_ns_from_seconds(c.retransmit_interval),
                 callback_argument(wrtc_dtls_resend, call_id));
        c.retransmit_interval *= 2;
    }
}

}  // namespace

void ctrl_on_sip_request(const link_message& message) {
    sip_message(link_content(message));
}

void ctrl_on_sip_response(const link_message& message) {
    sip_message(link_content(message));
}

void ctrl_on_dtls_input(const link_message& m) {
    str call_id, type, message;
    message_field fields[] = {
        {"Call-Id", &call_id}, {"Message-Type", &type}, {"Message", &message}};
    read_first_children(m, fields);
    if (str_is_empty(call_id)) return;
    if (!ctrl_link_hooks.wrtc_call_facts) return ctrl_hook_missing("wrtc_call_facts");
    str domain, fingerprint;
    int log_domain = 0;
    if (!ctrl_link_hooks.wrtc_call_facts(call_id, domain, log_domain, fingerprint)) {
        wrtc_dtls_forget(call_id);
        return;
    }
    if (str_equals_cstr(type, "dtlsclean")) {
        wrtc_dtls_forget(call_id);
        return;
    }
    bool start = str_equals_cstr(type, "dtlsstart");
    // Records for a call whose handshake never started have no one to go to.
    auto known = dtls_calls.find(call_id);
    if (!start && (known == dtls_calls.end() || !known->second->connection.dtls_started)) return;
    dtls_call& d = call_state(call_id);
    d.fingerprint = fingerprint;
    tls_connection& c = d.connection;
    if (start) {
        if (c.dtls_started) return;
        clear(c.retransmit_timer);
        tls_reset(c);
        tls_set_log_domain(c, log_domain);
        tls_set_certificate_domain(c, domain);
        tls_set_server_name(c, domain);
        dtls_reset(c, 1);
        d.keys_sent = false;
    } else {
        dtls_receive(c, message);
    }
    if (!c.flight_ready) return;
    c.flight_ready = 0;
    c.retransmit_interval = 1;
    send_flight(call_id, d);
}

tls_connection& wrtc_dtls_connection(const str& call_id) {
    dtls_call& d = call_state(call_id);
    d.keys_sent = false;
    return d.connection;
}

void wrtc_dtls_forget(const str& call_id) {
    auto it = dtls_calls.find(call_id);
    if (it == dtls_calls.end()) return;
    clear(it->second->connection.retransmit_timer);
    dtls_calls.erase(it);
}

void wrtc_dtls_resend(const str& call_id) {
    mutex_must_own(ctrl_run_mutex, "wrtc_dtls_resend", 1);
    auto it = dtls_calls.find(call_id);
    if (it == dtls_calls.end()) return;
    send_flight(call_id, *it->second);
}

int wrtc_dtls_calls() {
    return int(dtls_calls.size());
}
