// Browser legs: the server half's SIP texts turned into websocket pushes.
#include "web/actions/webrtc_events.h"

#include <cstring>
#include <vector>

#include "base/random.h"
#include "crypto/own_certificate.h"
#include "link/control/ctrl_hooks.h"
#include "web/actions/webrtc_calls.h"
#include "web/actions/websocket.h"
#include "web/server/http_connection.h"
#include "web/server/web_log.h"

namespace {

// Splits a description into its lines without their ends: "\r\n" and a bare "\n" give the same
// result, and empty lines are left out. The writers below therefore put back "\r\n" on each line
// themselves.
std::vector<str> sdp_lines(const str& sdp) {
    std::vector<str> out;
    str rest = sdp;
    while (!str_is_empty(rest)) {
        str line = str_trim_right(str_take_line(rest), str("\r"));
        if (!str_is_empty(line)) out.push_back(line);
    }
    return out;
}

bool starts_with(const str& line, const char* prefix) {
    int n = int(strlen(prefix));
    return str_length(line) >= n && str_equals_cstr(str_left(line, n), prefix);
}

// The lines this side writes itself.
bool is_rewritten(const str& line) {
    // These are prefixes, so "a=ice-" covers the credentials as well as "a=ice-lite". A line that
    // passes here although this side adds its own would reach the browser twice, with conflicting
    // values.
    for (const char* p : {"a=group:", "a=ice-",
                          "a=fingerprint:", "a=setup:", "a=mid:", "a=rtcp-mux", "a=candidate:"})
        if (starts_with(line, p)) return true;
    return false;
}

http_connection* connection_of_call(const str& call_id) {
    // An empty id would equal that of a connection whose own id is empty, so it is refused before
    // the search.
    if (str_is_empty(call_id)) return nullptr;
    for (int number : websocket_connections) {
        http_connection* c = find_connection(number);
        if (c && c->connection_mode == mode_websocket && str_equals(c->wrtc_call_id, call_id))
            return c;
    }
    return nullptr;
}

// The first idle connection of the line takes the call. One that is busy or closing is passed
// over, so a second call to the same line goes to another browser of it, if there is one.
http_connection* idle_connection_of_line(const str& line) {
    if (str_is_empty(line)) return nullptr;
    for (int number : websocket_connections) {
        http_connection* c = find_connection(number);
        if (c && c->connection_mode == mode_websocket && !c->close_after_output &&
            str_equals(c->wrtc_line, line) && str_equals_cstr(c->wrtc_state, "idle"))
            return c;
    }
    return nullptr;
}

void push(http_connection& c, const str& text) {
    websocket_send(c, websocket_text, text);
}

void offer_to_browser(const wrtc_sip_event& e) {
    http_connection* c = idle_connection_of_line(e.line);
    if (!c) {
        log_format(LOG_WEBCLIENT, 6, "Browser leg %s: No idle browser of the line", e.call_id);
        return;
    }
    // The state leaves "idle" before anything is sent, which keeps a further invite for the line
    // from choosing this connection. The call id stored here is what leads the later events of the
    // call back to it.
    c->wrtc_state = str("seized");
    c->wrtc_offered = true;
    c->wrtc_call_id = e.call_id;
    c->wrtc_from = e.from;
    c->wrtc_to = e.to;
    // The credentials are kept on the connection as well as sent, so that both sides work with the
    // same pair. They are new for each offer.
    c->wrtc_ice_ufrag = random_token(16);
    c->wrtc_ice_pwd = random_token(24);
    c->wrtc_mid = str("audio");
    // This side makes the offer, and "actpass" leaves the choice of the DTLS role to the browser's
    // answer.
    push(*c, str_format("{\"invitesdp\":%j, \"from\":%j, \"to\":%j }",
                        browser_session_description(e.body, c->wrtc_ice_ufrag, c->wrtc_ice_pwd,
                                                    "actpass", c->wrtc_mid),
                        e.from, e.to));
    push(*c, str_format("{\"candidate\":%j}",
                        browser_candidate(e.body,
                                          "a=candidate:3410491555 1 udp 2113937161 %s "
                                          "%s typ host generation 0\r\n")));
}

}  // namespace

// Copies the description line by line, dropping what is_rewritten names and putting in this side's
// own values. Session-wide lines go in front of the first "m=" line, those of the audio directly
// behind its "m=" line.
str browser_session_description(const str& sdp, const str& ufrag, const str& pwd, const char* setup,
                                const str& mid) {
    std::vector<str> lines = sdp_lines(sdp);
    str out;
    bool session_done = false, audio_seen = false;
    auto add = [&](const str& line) {
        str_append(out, line);
        str_append_cstr(out, "\r\n");
    };
    auto session_lines = [&] {
        add(str_format("a=group:BUNDLE %s", mid));
        add(str("a=ice-lite"));
        add(str_format("a=ice-ufrag:%s", ufrag));
        add(str_format("a=ice-pwd:%s", pwd));
        str fingerprint = browser_certificate_fingerprint();
        if (!str_is_empty(fingerprint)) add(str_format("a=fingerprint:%s", fingerprint));
        session_done = true;
    };
    for (const str& line : lines) {
        if (is_rewritten(line)) continue;
        if (starts_with(line, "m=")) {
            // Attributes behind an "m=" line belong to that medium alone, so the session's must be
            // out before the first one, whatever its kind.
            if (!session_done) session_lines();
            // Only the first audio line gets the mid, the role and the browser's profile; any
            // later "m=" line is copied as it is.
            if (!audio_seen && starts_with(line, "m=audio ")) {
                audio_seen = true;
                // The browser speaks SRTP with feedback over DTLS.
                str m = line;
                // The text searched for is 9 characters long with its two spaces, hence at + 9:
                // "m=audio 4000 RTP/AVP 8 101" becomes "m=audio 4000 UDP/TLS/RTP/SAVPF 8 101". A
                // line with another profile stays unchanged.
                int at = str_find(m, str(" RTP/AVP "));
                if (at >= 0) m = str_left(m, at) + str(" UDP/TLS/RTP/SAVPF ") + str_from(m, at + 9);
                add(m);
                add(str_format("a=mid:%s", mid));
                // %S takes a plain C string, where %s takes a str.
                add(str_format("a=setup:%S", setup));
                add(str("a=rtcp-mux"));
                continue;
            }
        }
        add(line);
    }
    // A description without any "m=" line gets the session lines at its end.
    if (!session_done) session_lines();
    return out;
}

// The format must hold two %s, the address first and then the port. The first matching line of
// each kind counts; what is not found is put in as empty text.
str browser_candidate(const str& sdp, const char* format) {
    str address, port;
    for (const str& line : sdp_lines(sdp)) {
        // Position 9 is behind "c=IN IP4 " or "c=IN IP6 ", both of the same length; the port
        // likewise starts at 8, behind "m=audio ".
        if (starts_with(line, "c=IN IP") && str_is_empty(address))
            address = str_field(str_from(line, 9), 0, ' ');
        if (starts_with(line, "m=audio ") && str_is_empty(port))
            port = str_field(str_from(line, 8), 0, ' ');
    }
    return str_format(format, address, port);
}

void note_browser_description(http_connection& c, const str& sdp) {
    // Both values are reset first, so that nothing of an earlier description survives when the new
    // one lacks the line.
    str_clear(c.wrtc_browser_fingerprint);
    c.wrtc_mid = str("audio");
    for (const str& line : sdp_lines(sdp)) {
        if (starts_with(line, "a=fingerprint:")) {
            str value = str_from(line, 14);
            // Only a SHA-256 fingerprint is kept: "a=fingerprint:sha-256 AB:CD" leaves "AB:CD".
            // Where several lines match, the last one stays.
            if (str_equals_nocase(str_field(value, 0, ' '), str("sha-256")))
                c.wrtc_browser_fingerprint = str_trim(str_rest(value, 1, ' '), str(" \t"));
        } else if (starts_with(line, "a=mid:")) {
            c.wrtc_mid = str_from(line, 6);
        }
    }
}

void on_wrtc_sip_message(const wrtc_sip_event& e) {
    // An invite is matched by its line, as no browser holds its call id yet. All other events are
    // matched by call id and dropped when no connection has it.
    if (e.kind == wrtc_invite) {
        offer_to_browser(e);
        return;
    }
    http_connection* c = connection_of_call(e.call_id);
    if (!c) return;
    switch (e.kind) {
        case wrtc_invite_progress:
            c->wrtc_state = str("connected");
            c->wrtc_from = e.from;
            c->wrtc_to = e.to;
            // Progress without a description still updates the state and the parties, but there is
            // nothing to push.
            if (str_is_empty(e.body)) break;
            // Here the browser made the offer, so this is the answer: "active" means that this
            // side starts the DTLS handshake.
            push(*c, str_format("{\"sdp\":%j}", browser_session_description(
                                                    e.body, c->wrtc_ice_ufrag, c->wrtc_ice_pwd,
                                                    "active", c->wrtc_mid)));
            push(*c, str_format("{\"candidate\":%j}",
                                browser_candidate(e.body,
                                                  "candidate:0 1 UDP 2128609535 %s %s "
                                                  "typ host generation 0\r\n")));
            break;
        case wrtc_invite_failed:
            push(*c, str("{\"bye\":\"true\"}"));
            reset_webrtc_call(*c);
            break;
        case wrtc_bye:
            // Unlike a failed invite, a bye or cancel leaves the call on the connection, so it can
            // still be found by its id afterwards.
            c->wrtc_from = e.from;
            c->wrtc_to = e.to;
            push(*c, str("{\"bye\":\"true\"}"));
            break;
        case wrtc_cancel:
            c->wrtc_from = e.from;
            c->wrtc_to = e.to;
            push(*c, str("{\"cancel\":\"true\"}"));
            break;
        case wrtc_cancel_response:
            push(*c, str("{\"cancelresponse\":\"true\"}"));
            reset_webrtc_call(*c);
            break;
        default:
            break;
    }
}

// When no browser has the call, the result is false and the three outputs are left untouched.
bool wrtc_call_facts(const str& call_id, str& domain, int& log_domain, str& fingerprint) {
    http_connection* c = connection_of_call(call_id);
    if (!c) return false;
    // The certificate presented is the one whose fingerprint the browser got.
    domain = str(browser_credentials_name);
    log_domain = c->domain_id;
    // Empty as long as the browser's description has given no SHA-256 fingerprint.
    fingerprint = c->wrtc_browser_fingerprint;
    return true;
}
