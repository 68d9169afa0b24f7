// Browser phones and web call buttons over the websocket.
#include "web/actions/webrtc_calls.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/json.h"
#include "base/random.h"
#include "base/time_values.h"
#include "crypto/dtls.h"
#include "crypto/md5.h"
#include "crypto/own_certificate.h"
#include "crypto/tls_record.h"
#include "link/control/handlers_wrtc.h"
#include "link/control/writers_wrtc.h"
#include "names/call_ids.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "net/black_white.h"
#include "net/tcp.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/actions/webrtc_events.h"
#include "web/actions/websocket.h"
#include "web/server/account_facts.h"
#include "web/server/http_connection.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"

namespace {

// A plain C string, which the formats below print with %S; str values take %s. Mixing up the two
// breaks the message.
const char* const user_agent = "Ralun WebRTC 1.0";
// A failed token check counts as a failed login of the source; an
// anonymous call as a quarter of one, so a source placing calls in a loop
// is blocked like one guessing passwords.
const int failed_token_weight = 16;
const int anonymous_call_weight = 4;
// Used both to count against a source and to ask whether it is blocked; the two must agree, or
// counted failures would not lead to a block here.
const int service_kind = 3;

// The browser's address as it stands in Via and Contact.
str browser_address(const http_connection& c) {
    return print_ip_adr(tcp_peer(c.tcp).ip, true);
}
str browser_port(const http_connection& c) {
    return str_from_int(tcp_peer(c.tcp).port);
}
// The random part of a Via branch. The messages put "z9hG4bK-" in front, the prefix by which SIP
// marks a branch as unique to its transaction.
str new_branch() {
    return random_token(10);
}

// The request URI towards a party named by a printed From or To (display
// name, angle brackets, tag): its URI alone.
str request_target(const str& party) {
    sip_address a(party);
    sip_address_parse(a);
    return uri_print(a.uri);
}
// ";line=" and the line token, or nothing without one.
str line_parameter(const str& line) {
    return str_is_empty(line) ? str() : str_format(";line=%s", line);
}

void refuse(const http_connection& c, const char* what) {
    web_log(c.domain_id, LOG_WEBSERVER, 4, "WebRTC: Refused %S from %s", what, peer_ip_text(c));
}

// The user part of the account's name-address.
str account_user(int account) {
    sip_address a(get_account_name_addr(account, str_empty));
    sip_address_parse(a);
    return uri_user(a.uri);
}

// The DTLS state of the current call, fresh; as server when it answers.
void reset_dtls(http_connection& c, bool as_server) {
    // The state is found by Call-ID, so without one there is nothing to reset. Callers must
    // therefore call this before they clear or replace the Call-ID.
    if (str_is_empty(c.wrtc_call_id)) return;
    if (!as_server) {
        wrtc_dtls_forget(c.wrtc_call_id);
        return;
    }
    // The connection is cleared first and set up afterwards, as a reset after the setters could
    // undo them.
    tls_connection& t = wrtc_dtls_connection(c.wrtc_call_id);
    tls_reset(t);
    tls_set_log_domain(t, c.domain_id);
    tls_set_certificate_domain(t, str(browser_credentials_name));
    dtls_reset(t, 0);
}

// Returns a reference and no copy, so the message has to outlive its use.
const str& member(const json& message, const char* name) {
    return json_get_string(message, str(name));
}
// "sdp" and "candidate" hold objects with a string member of the same name.
const str& inner_member(const json& message, const char* name) {
    return json_get_string(json_get_object(message, str(name)), str(name));
}

// bw_valid_source answers whether the source is allowed, hence the negation.
bool source_blocked(const http_connection& c) {
    return !bw_valid_source(tcp_peer(c.tcp), service_kind);
}

// What check_call_button learned about a web call; the ids and the domain name are filled in only
// when the token was right.
struct anonymous_trunk {
    int domain = 0;
    int trunk = 0;
    str token;
    str domain_name;
};

// The call button's domain, trunk and token, checked; a failure is counted
// against the source.
bool check_call_button(http_connection& c, const json& message, anonymous_trunk& t) {
    // Comes before the token test, so a blocked source learns nothing about its token and adds no
    // further failures.
    if (source_blocked(c)) {
        refuse(c, "web call from a blocked source");
        return false;
    }
    const str& domain = member(message, "domain");
    const str& trunk = member(message, "trunk");
    t.token = member(message, "line");
    if (!check_trunk_token(domain, trunk, t.token)) {
        authentication_result(time_ns_now(), tcp_peer(c.tcp), failed_token_weight, service_kind,
                              str("web call token"));
        refuse(c, "web call token");
        return false;
    }
    // The ids are taken over only now: check_trunk_token has shown that the trunk exists and
    // belongs to this domain.
    t.domain = str_to_int(domain);
    t.trunk = str_to_int(trunk);
    t.domain_name = get_domain_name(t.domain);
    return true;
}

// Where BYE and INFO of a button call go: the trunk's registration account, or "webrtc" when it
// has none. The INVITE goes to the trunk's destination number instead, so the two targets can
// differ.
str button_target(const anonymous_trunk& t) {
    str account = get(trunks, t.trunk, "reg_account");
    if (str_is_empty(account)) account = str("webrtc");
    return str_format("sip:%s@%s", account, t.domain_name);
}

// Starts a call from a web button, without a login. Destination and shown name come from the
// trunk; the page supplies only the caller's display name and the session description.
void web_sdp_packet(http_connection& c, const json& message) {
    anonymous_trunk t;
    if (!check_call_button(c, message, t)) return;
    // One call at a time per connection.
    if (!str_equals_cstr(c.wrtc_state, "idle")) return;
    const str& sdp = inner_member(message, "sdp");
    if (!is_browser_sdp(sdp)) {
        refuse(c, "session description");
        return;
    }
    // Counted once token, state and description have passed, so a message that starts no call does
    // not add this weight.
    authentication_result(time_ns_now(), tcp_peer(c.tcp), anonymous_call_weight, service_kind,
                          str("web call"));
    // Number and name have fallbacks so that the request is complete for a trunk with neither set:
    // the number becomes "webrtc" and the name that of the trunk.
    str number = get(trunks, t.trunk, "wrtc_dest_number");
    if (str_is_empty(number)) number = str("webrtc");
    str name = get(trunks, t.trunk, "wrtc_dest_name");
    if (str_is_empty(name)) name = get(trunks, t.trunk, "name");
    str display = member(message, "from");
    if (str_is_empty(display)) display = str("Internet Call");
    str target = str_format("sip:%s@%s", number, t.domain_name);
    str from = quote_display_name(display, true) + str_format(" <sip:webrtc@%s>", t.domain_name);
    str to = quote_display_name(name, true) + str_format(" <%s>", target);
    // The state leaves "idle" before the INVITE goes out, so a second request on this connection
    // is turned away. Since wrtc_offered is false, end_webrtc_call knows the browser is the
    // caller.
    c.wrtc_state = str("seized");
    c.wrtc_offered = false;
    note_browser_description(c, sdp);
    // Kept for the time when the connection ends: end_webrtc_call then has no message from which
    // to take trunk and token. send_webrtc_invite does not touch these fields, so they may be set
    // before it.
    c.wrtc_button_target = button_target(t);
    c.wrtc_button_token = t.token;
    send_webrtc_invite(c, sdp, from, target, to, t.token);
}

}  // namespace

// Brings the connection back to having no call. It sends nothing, so a BYE, CANCEL or final
// response has to go out first, as those are built from the fields cleared here.
void reset_webrtc_call(http_connection& c) {
    // Must stay ahead of the clearing of the Call-ID, which is the key to the DTLS state; the
    // other way round that state would be left behind.
    reset_dtls(c, false);
    str_clear(c.wrtc_call_id);
    str_clear(c.wrtc_ice_ufrag);
    str_clear(c.wrtc_ice_pwd);
    str_clear(c.wrtc_from);
    str_clear(c.wrtc_to);
    str_clear(c.wrtc_branch);
    str_clear(c.wrtc_browser_fingerprint);
    str_clear(c.wrtc_mid);
    str_clear(c.wrtc_button_target);
    str_clear(c.wrtc_button_token);
    c.wrtc_offered = false;
    // New calls test for the word "idle", so an empty state would block them.
    c.wrtc_state = str("idle");
}

// Registers the browser as a phone of the account, for 3600 seconds. The message is written in the
// browser's name, with its address in Via and Contact.
void send_webrtc_register(http_connection& c, const str& user, const str& domain_name,
                          const str& from, const str& to) {
    // A new token for each registration. It is part of the Contact here, and later Contacts and
    // requests repeat it, so it must be set before the message is formatted.
    c.wrtc_line = random_token(8);
    // Made of domain and user, such as "3-41", so registering again gives the same Call-ID.
    c.wrtc_reg_call_id = str_format("%d-%s", c.domain_id, user);
    str address = browser_address(c), port = browser_port(c);
    ctrl_post_invite(str_format(
        "REGISTER sip:%s SIP/2.0\r\nVia: SIP/2.0/TLS %s:%s;branch=z9hG4bK-%s;rport;WRTC\r\n"
        "From: %s;tag=%s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: 1 REGISTER\r\nMax-Forwards: 70\r\n"
        "Contact: <sip:%s@%s:%s;transport=tls;line=%s;wrtc=true>\r\nUser-Agent: %S\r\n"
        "Allow-Events: dialog\r\nProxy-Require: buttons-wexoweb\r\nExpires: 3600\r\n"
        "Content-Length: 0\r\n\r\n",
        domain_name, address, port, new_branch(), from, random_token(6), to, c.wrtc_reg_call_id,
        user, address, port, c.wrtc_line, user_agent));
}

// Tells the caller that the browser rings. The parties and the Call-ID must already be in the
// connection from the offered call.
void send_webrtc_ringing(http_connection& c, const str& user) {
    // Stored and not just printed, because send_webrtc_answer repeats this branch: both responses
    // belong to the same INVITE.
    c.wrtc_branch = new_branch();
    // The called side adds its tag to To. The tagged form is kept, so the answer and a later BYE
    // name the same dialog.
    str_append(c.wrtc_to, str_format(";tag=%s", random_token(6)));
    str address = browser_address(c), port = browser_port(c);
    ctrl_post_invite(str_format(
        "SIP/2.0 180 Ringing\r\nVia: SIP/2.0/TLS %s:%s;branch=z9hG4bK-%s;rport;WRTC\r\n"
        "From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: 1 INVITE\r\n"
        "Contact: <sip:%s@%s:%s;transport=tls;line=%s>\r\nRequire: 100rel\r\nRSeq: 1\r\n"
        "Allow: INVITE, ACK, CANCEL, BYE, REFER, OPTIONS, NOTIFY, SUBSCRIBE, PRACK, MESSAGE, "
        "INFO, UPDATE\r\nAllow-Events: talk, hold, refer, call-info\r\nContent-Length: 0\r\n\r\n",
        address, port, c.wrtc_branch, c.wrtc_from, c.wrtc_to, c.wrtc_call_id, user, address, port,
        c.wrtc_line));
}

// Accepts the offered call with the browser's session description. The ICE user fragment and
// password travel in headers of their own, beside the description.
void send_webrtc_answer(http_connection& c, const str& user, const str& sdp) {
    // An answering browser normally leaves the server role in DTLS to this side, so fresh server
    // state is made before the answer goes out. run_webrtc_command drops it again when the
    // description says "a=setup:passive".
    reset_dtls(c, true);
    str address = browser_address(c), port = browser_port(c);
    ctrl_post_invite(str_format(
        "SIP/2.0 200 Ok\r\nVia: SIP/2.0/TLS %s:%s;branch=z9hG4bK-%s;rport;WRTC\r\n"
        "From: %s\r\nTo: %s\r\nCall-ID: %s\r\nLocal-Ice-Ufrag: %s\r\nLocal-Ice-Pwd: %s\r\n"
        "CSeq: 1 INVITE\r\nContact: <sip:%s@%s:%s;transport=tls;line=%s>\r\nUser-Agent: %S\r\n"
        "Allow: INVITE, ACK, CANCEL, BYE, REFER, OPTIONS, NOTIFY, SUBSCRIBE, PRACK, MESSAGE, "
        "INFO, UPDATE\r\nAllow-Events: talk, hold, refer, call-info\r\n"
        "Supported: timer, 100rel, replaces, from-change\r\nContent-Type: application/sdp\r\n"
        "Content-Length: %d\r\n\r\n%s",
        address, port, c.wrtc_branch, c.wrtc_from, c.wrtc_to, c.wrtc_call_id, c.wrtc_ice_ufrag,
        c.wrtc_ice_pwd, user, address, port, c.wrtc_line, user_agent, str_length(sdp), sdp));
}

// Withdraws an INVITE of the browser that has not been answered. The request URI is taken from To,
// which still names the far party as the INVITE did, and the CSeq number is 1 like that of the
// INVITE.
void send_webrtc_cancel(http_connection& c) {
    str address = browser_address(c), port = browser_port(c);
    ctrl_post_invite(
        str_format("CANCEL %s SIP/2.0\r\nVia: SIP/2.0/TLS %s:%s;branch=z9hG4bK-%s;rport;WRTC\r\n"
                   "From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: 1 CANCEL\r\nContact: <sip:%s:%s>\r\n"
                   "Max-Forwards: 70\r\nReason: SIP;cause=200;text=\"Call completed elsewhere\"\r\n"
                   "Content-Length: 0\r\n\r\n",
                   request_target(c.wrtc_to), address, port, new_branch(), c.wrtc_from, c.wrtc_to,
                   c.wrtc_call_id, address, port));
}

// A cancelled call needs two responses: 200 for the CANCEL itself and 487 for the INVITE it ends.
// They share Call-ID and branch, and the method in CSeq tells them apart.
void send_webrtc_cancel_response(http_connection& c) {
    str address = browser_address(c), port = browser_port(c), branch = new_branch();
    ctrl_post_invite(str_format(
        "SIP/2.0 200 Ok\r\nVia: SIP/2.0/TLS %s:%s;branch=z9hG4bK-%s;rport;WRTC\r\n"
        "From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: 1 CANCEL\r\nContact: <sip:%s:%s>\r\n"
        "User-Agent: %S\r\nContent-Length: 0\r\n\r\n",
        address, port, branch, c.wrtc_from, c.wrtc_to, c.wrtc_call_id, address, port,
        user_agent));
    ctrl_post_invite(str_format(
        "SIP/2.0 487 Request Terminated\r\nVia: SIP/2.0/TLS %s:%s;branch=z9hG4bK-%s;rport;WRTC\r\n"
        "From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: 1 INVITE\r\nContact: <sip:%s:%s>\r\n"
        "User-Agent: %S\r\nContent-Length: 0\r\n\r\n",
        address, port, branch, c.wrtc_from, c.wrtc_to, c.wrtc_call_id, address, port,
        user_agent));
}

// The final response to an offered call that the browser declines or leaves unanswered. It reads
// the parties from the connection, so reset_webrtc_call may follow but not precede it.
void send_webrtc_busy(http_connection& c) {
    str address = browser_address(c), port = browser_port(c);
    ctrl_post_invite(str_format(
        "SIP/2.0 486 Busy Here\r\nVia: SIP/2.0/TLS %s:%s;branch=z9hG4bK-%s;rport;WRTC\r\n"
        "From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: 1 INVITE\r\nContact: <sip:%s:%s>\r\n"
        "Content-Length: 0\r\n\r\n",
        address, port, new_branch(), c.wrtc_from, c.wrtc_to, c.wrtc_call_id, address, port));
}

// Sends one key press inside the call. Callers test the key with is_browser_dtmf_key first, as it
// is put into the body as it stands.
void send_webrtc_info(http_connection& c, const str& target, const str& line, const str& key) {
    str address = browser_address(c), port = browser_port(c);
    // Built ahead of the message so that its length can be given: for key "5" the two lines with
    // their line ends make 26 bytes.
    str body = str_format("Signal= %s\r\nDuration= 160\r\n", key);
    ctrl_post_invite(str_format(
        "INFO %s%s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%s;branch=z9hG4bK-%s;rport;WRTC\r\n"
        "From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: 6 INFO\r\nMax-Forwards: 70\r\n"
        "User-Agent: %S\r\nContact: <sip:%s:%s>\r\nContent-Type: application/dtmf-relay\r\n"
        "Content-Length: %d\r\n\r\n%s",
        request_target(target), line_parameter(line), address, port, new_branch(), c.wrtc_from,
        c.wrtc_to, c.wrtc_call_id, user_agent, address, port, str_length(body), body));
}

// Confirms a BYE from the far side; the caller then resets the call, whose parties and Call-ID are
// still needed here.
void send_webrtc_bye_response(http_connection& c) {
    str address = browser_address(c), port = browser_port(c);
    ctrl_post_invite(str_format(
        "SIP/2.0 200 Ok\r\nVia: SIP/2.0/TLS %s:%s;branch=z9hG4bK-%s;rport;WRTC\r\n"
        "From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: 3 BYE\r\nContact: <sip:%s:%s>\r\n"
        "User-Agent: %S\r\nContent-Length: 0\r\n\r\n",
        address, port, new_branch(), c.wrtc_from, c.wrtc_to, c.wrtc_call_id, address, port,
        user_agent));
}

// Ends an answered call from the browser's side. From must name the sender, so for a call the
// browser received the stored parties are swapped: the original To becomes From. With the wrong
// flag the far side could not match the dialog.
void send_webrtc_bye(http_connection& c, const str& target, const str& line, bool caller) {
    str address = browser_address(c), port = browser_port(c);
    const str& from = caller ? c.wrtc_from : c.wrtc_to;
    const str& to = caller ? c.wrtc_to : c.wrtc_from;
    ctrl_post_invite(
        str_format("BYE %s%s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%s;branch=z9hG4bK-%s;rport;WRTC\r\n"
                   "From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: 4 BYE\r\nMax-Forwards: 70\r\n"
                   "User-Agent: %S\r\nContact: <sip:%s:%s>\r\nContent-Length: 0\r\n\r\n",
                   request_target(target), line_parameter(line), address, port, new_branch(), from,
                   to, c.wrtc_call_id, user_agent, address, port));
}

void send_webrtc_invite(http_connection& c, const str& sdp, const str& from, const str& target,
                        const str& to, const str& line) {
    // Runs while the connection still holds the Call-ID of the previous call, so that it is that
    // call's state which is dropped.
    reset_dtls(c, false);
    c.wrtc_call_id = make_call_id();
    // Fresh ICE credentials for each call, kept in the connection and sent in the headers below.
    c.wrtc_ice_ufrag = random_token(16);
    c.wrtc_ice_pwd = random_token(24);
    // The parties as the INVITE names them, until an answer names them
    // anew: a CANCEL before any answer goes to the far party.
    str tag = random_token(6);
    // The same tag goes into the stored From and into the INVITE. Drawing a second one for the
    // message would leave a later CANCEL or BYE with a From that does not match.
    c.wrtc_from = str_format("%s;tag=%s", from, tag);
    c.wrtc_to = to;
    str address = browser_address(c), port = browser_port(c);
    ctrl_post_invite(str_format(
        "INVITE %s%s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%s;branch=z9hG4bK-%s;rport;WRTC\r\n"
        "Call-Type: WRTC\r\nFrom: %s;tag=%s\r\nTo: %s\r\nCall-ID: %s\r\nLocal-Ice-Ufrag: %s\r\n"
        "Local-Ice-Pwd: %s\r\nCSeq: 1 INVITE\r\nMax-Forwards: 70\r\nUser-Agent: %S\r\n"
        "Contact: <sip:%s:%s>\r\nAccept: application/sdp\r\nContent-Type: application/sdp\r\n"
        "Content-Length: %d\r\n\r\n%s",
        target, line_parameter(line), address, port, new_branch(), from, tag, to, c.wrtc_call_id, c.wrtc_ice_ufrag, c.wrtc_ice_pwd, user_agent, address, port,
        str_length(sdp), sdp));
}

// Ends the call in the way its progress asks for, then clears it; with no call it only clears. An
// offered call not yet connected gets 486, the browser's own unanswered call a CANCEL, and a
// connected call a BYE.
void end_webrtc_call(http_connection& c) {
    if (!str_is_empty(c.wrtc_call_id) && !str_equals_cstr(c.wrtc_state, "idle")) {
        bool answered = str_equals_cstr(c.wrtc_state, "connected");
        // From here on the two unanswered cases are told by who called; what remains after them is
        // a connected call. A button call is known by its stored target and always has the browser
        // as caller.
        if (c.wrtc_offered && !answered)
            send_webrtc_busy(c);
        else if (!c.wrtc_offered && !answered)
            send_webrtc_cancel(c);
        else if (!str_is_empty(c.wrtc_button_target))
            send_webrtc_bye(c, c.wrtc_button_target, c.wrtc_button_token, true);
        else
            send_webrtc_bye(c, c.wrtc_to, c.wrtc_line, !c.wrtc_offered);
    }
    // Last, because the messages above read the Call-ID, parties and target that this empties.
    reset_webrtc_call(c);
}

void end_websocket_connection(http_connection& c) {
    if (c.connection_mode != mode_websocket) return;
    // The call is ended before the registration is removed, as its BYE may still need the line
    // token of that registration. Connections in any other mode are left alone.
    end_webrtc_call(c);
    remove_websocket_registration(c);
}

// A trunk's token is the first 8 hex digits of the MD5 of its uuid, so it changes only with the
// uuid. A trunk without a uuid accepts no token, and an empty token is refused before the lookup.
bool check_trunk_token(const str& domain, const str& trunk, const str& token) {
    int id = str_to_int(trunk);
    if (id <= 0 || str_is_empty(token) || !row_exists(trunks, id)) return false;
    // Compared as text, so the page must write the domain id as the table does: "07" does not
    // match "7".
    if (!str_equals(get(trunks, id, "domain"), domain)) return false;
    str uuid = get(trunks, id, "uuid");
    if (str_is_empty(uuid)) return false;
    return secret_matches(str_left(md5_hex(uuid), 8), token);
}

// Accepts 1 to 64 bytes of ASCII letters, digits and "+*#._-". The text becomes the user part of a
// SIP URI, so characters with a meaning there, such as "@" or ";", and line ends must not get in.
bool is_browser_user_part(const str& text) {
    int n = str_length(text);
    if (n == 0 || n > 64) return false;
    const char* d = str_data(text);
    for (int i = 0; i < n; i++) {
        unsigned char b = (unsigned char)d[i];
        bool alnum = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
        if (!alnum && !str_contains_char(str("+*#._-"), b)) return false;
    }
    return true;
}

// One byte only: a digit, "*", "#" or a capital A to D. Small letters are refused, and so is "12",
// because an INFO carries a single key.
bool is_browser_dtmf_key(const str& text) {
    if (str_length(text) != 1) return false;
    unsigned char b = (unsigned char)str_data(text)[0];
    return (b >= '0' && b <= '9') || b == '*' || b == '#' || (b >= 'A' && b <= 'D');
}

// Takes a description that is not empty, has no zero byte and ends its lines with CR LF only: a
// lone LF or a lone CR anywhere refuses it. It checks the form of the text, not whether the lines
// make sense as SDP.
bool is_browser_sdp(const str& sdp) {
    int n = str_length(sdp);
    if (n == 0) return false;
    const char* d = str_data(sdp);
    for (int i = 0; i < n; i++) {
        if (d[i] == 0) return false;
        if (d[i] == '\r' && (i + 1 >= n || d[i + 1] != '\n')) return false;
        if (d[i] == '\n' && (i == 0 || d[i - 1] != '\r')) return false;
    }
    return true;
}

// Compares whole words, case included. A command added to run_webrtc_command needs its word here
// as well to be recognized.
bool is_webrtc_command(const str& action) {
    static const char* const words[] = {
        "sip-register", "sdp-packet", "sip-ringing",     "sdp-200ok", "sip-bye",
        "sip-info",     "ice-candidate", "bye-response", "cancel-response", "sip-busy",
        "web-sdp-packet", "web-endcall", "web-info"};
    for (const char* w : words)
        if (str_equals_cstr(action, w)) return true;
    return false;
}

// Carries out one command of the browser. Each command is checked against the state of the call,
// and one that does not fit is dropped without an answer. The "web-" commands need a button token;
// those after them need an account and a domain.
void run_webrtc_command(http_connection& c, const json& message, const str& action,
                        bool view_access) {
    auto is = [&](const char* word) { return str_equals_cstr(action, word); };
    // Both parts are needed: the state turns "seized" before the INVITE creates the Call-ID, and
    // messages for a call without a Call-ID would belong to nothing.
    bool in_call = !str_is_empty(c.wrtc_call_id) && !str_equals_cstr(c.wrtc_state, "idle");
    // An offered call not yet answered.
    bool offered = in_call && c.wrtc_offered && !str_equals_cstr(c.wrtc_state, "connected");
    if (is("sip-busy")) {
        // The only command that looks at view_access. It is handled before the account test below,
        // so it does not depend on a logged-in account.
        if (!view_access || !offered) return;
        send_webrtc_busy(c);
        reset_webrtc_call(c);
        return;
    }
    // The token is checked anew for each of these commands, so a wrong one counts against the
    // source even when no call is up.
    if (str_find(action, str("web-")) == 0) {
        if (is("web-sdp-packet")) {
            web_sdp_packet(c, message);
            return;
        }
        anonymous_trunk t;
        if (!check_call_button(c, message, t) || !in_call) return;
        if (is("web-endcall")) {
            // The target is worked out from the trunk named in this message. The browser placed
            // the call, hence true for caller.
            send_webrtc_bye(c, button_target(t), t.token, true);
            reset_webrtc_call(c);
        } else if (is_browser_dtmf_key(member(message, "dtmf"))) {
            send_webrtc_info(c, button_target(t), t.token, member(message, "dtmf"));
        }
        return;
    }
    if (!c.account_id || !c.domain_id) return;
    str user = account_user(c.account_id);
    str domain_name = get_domain_name(c.domain_id);
    if (is("sip-register")) {
        // The old registration goes first, because send_webrtc_register overwrites the line token
        // and the registration's Call-ID in the connection.
        remove_websocket_registration(c);
        str name_addr = get_account_name_addr(c.account_id, str_empty);
        send_webrtc_register(c, user, domain_name, name_addr, name_addr);
    } else if (is("sdp-packet")) {
        // One call at a time: a request during a call is dropped, which leaves the running call's
        // fields untouched.
        if (!str_equals_cstr(c.wrtc_state, "idle")) return;
        const str& to = member(message, "to");
        const str& sdp = inner_member(message, "sdp");
        if (!is_browser_user_part(to)) {
            refuse(c, "destination");
            return;
        }
        if (!is_browser_sdp(sdp)) {
            refuse(c, "session description");
            return;
        }
        // Set only after both tests, so a refused request leaves the connection idle and ready for
        // the next one.
        c.wrtc_state = str("seized");
        c.wrtc_offered = false;
        note_browser_description(c, sdp);
        // With the scheme: the server half takes no request URI without one.
        str target = str_format("sip:%s@%s", to, domain_name);
        // From is the account of the connection and not a value of the message, so a page cannot
        // call under another user. A normal call has no line token yet, hence the empty last
        // argument.
        send_webrtc_invite(c, sdp, str_format("<sip:%s@%s>", user, domain_name), target,
                           str_format("<%s>", target), str_empty);
    } else if (is("sip-ringing")) {
        if (!offered) return;
        // Still counts as offered, since only "connected" ends that; the browser can answer or
        // decline after it has rung.
        c.wrtc_state = str("ringback");
        send_webrtc_ringing(c, user);
    } else if (is("sdp-200ok")) {
        const str& sdp = inner_member(message, "sdp");
        // Covers a late or repeated answer: once the call is connected or gone it no longer counts
        // as offered, and no second 200 is sent.
        if (!offered) return;
        if (!is_browser_sdp(sdp)) {
            refuse(c, "session description");
            return;
        }
        // From here on end_webrtc_call ends this call with a BYE and no longer with a busy
        // response.
        c.wrtc_state = str("connected");
        note_browser_description(c, sdp);
        send_webrtc_answer(c, user, sdp);
        // A browser that answers "a=setup:passive" is the DTLS server: the
        // call port's first passing ICE check then starts this side as client.
        if (str_find(sdp, str("a=setup:passive")) >= 0) wrtc_dtls_forget(c.wrtc_call_id);
    } else if (is("sip-bye")) {
        if (!in_call) return;
        // The browser says which side it was. Anything but "true", a missing member included,
        // makes it the called side and swaps From and To.
        send_webrtc_bye(c, c.wrtc_to, c.wrtc_line,
                        str_equals_cstr(member(message, "caller"), "true"));
        reset_webrtc_call(c);
    } else if (is("sip-info")) {
        const str& key = member(message, "dtmf");
        // A missing key is passed over quietly, while a key of the wrong form is logged as
        // refused.
        if (str_is_empty(key) || !in_call) return;
        if (!is_browser_dtmf_key(key)) {
            refuse(c, "DTMF key");
            return;
        }
        send_webrtc_info(c, c.wrtc_to, c.wrtc_line, key);
    } else if (is("bye-response")) {
        if (!in_call) return;
        send_webrtc_bye_response(c);
        reset_webrtc_call(c);
    } else if (is("cancel-response")) {
        // Only an offered call that is not yet answered can be cancelled; after the answer the far
        // side has to end it with a BYE.
        if (!offered) return;
        send_webrtc_cancel_response(c);
        reset_webrtc_call(c);
    }
    // "ice-candidate": the system's side is ICE-lite; the candidate is
    // dropped.
}
