// The websocket command interpreter.
#include "web/actions/websocket_commands.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/json.h"
#include "calls/call_objects.h"
#include "calls/call_recording.h"
#include "calls/call_segments.h"
#include "calls/state_pushes.h"
#include "calls/transfer.h"
#include "link/control/writers_dialog.h"
#include "services/mailbox_mwi.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/actions/webrtc_calls.h"
#include "web/actions/websocket.h"
#include "web/server/http_connection.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"

namespace {

// Turns one JSON message from a browser into an action on calls, chat or live views.
// process_websocket_command parses the text and bundles connection, parsed message and session
// level in a websocket_request, whose access tests decide whether a branch acts; a refused request
// gets no answer. Call ids in messages are rows of cobjs, and the legs rows whose "ref" names such
// a row tell who takes part. Transfer, hold and clear work on the SIP Call-ID of the primary leg
// instead of the row id. The request holds references, so it must not outlive the connection or
// the parsed body.
struct websocket_request {
    http_connection& c;
    const json& message;
    int level;

    // Members are read as JSON strings only: ids sent as numbers read empty.
    const str& text(const char* name) const { return json_get_string(message, str(name)); }
    int id(const char* name) const { return str_to_int(text(name)); }
    bool has_account() const { return c.account_id && c.domain_id; }
    // A lower level number means more rights, so administrators pass even without an account;
    // other sessions need both an account and a domain.
    bool view_access() const { return level <= level_domain || has_account(); }
    bool party_access(int call) const {
        return is_party_to_call(call, c.account_id, c.domain_id);
    }
    // Wider than party_access: level_admin and below reach any call, level_domain the calls of its
    // own domain, and everyone else only calls in which the account has a leg.
    bool call_access(int call) const {
        return level <= level_admin || is_call_in_domain(level == level_domain, call, c.domain_id) ||
               party_access(call);
    }
    str account_text() const { return str_from_int(c.account_id); }
};

// The SIP Call-ID of the call object's primary leg.
str primary_call_id(int call) {
    return get(legs, str_to_int(get(cobjs, call, "leg")), "cid");
}

// The "talk" event goes to the leg that is not the primary one, addressed by that leg's Call-ID; a
// call with a single leg is left alone.
void accept_call(int call) {
    int32_t other = find_other_leg(call, str_to_int(get(cobjs, call, "leg")));
    if (other) ctrl_post_send_notify_talk(get(legs, other, "cid"), str("talk"));
}

void record_call(const websocket_request& r, int call, const str& word) {
    if (!str_equals_cstr(word, "on") && !str_equals_cstr(word, "off")) return;
    str account = r.account_text();
    // Only the account's own leg is switched, and the first match ends the search, so a second leg
    // of the same account keeps its state.
    for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call)))
        if (str_equals(get(legs, leg, "ext"), account)) {
            handle_dialog_record(get(legs, leg, "id"), word);
            return;
        }
}

// The user logs the call in the account's CRM with a subject and a
// description; the connector takes the direction and the talk time.
void add_to_crm(const websocket_request& r, int call) {
    str own = get_account_name_addr(r.c.account_id, str_empty);
    // The direction rests on an exact text match between the call's "from" and the account's own
    // name and address; any difference counts as inbound.
    bool outbound = str_equals(get(cobjs, call, "from"), own);
    start_crm_call_report(r.account_text(), r.text("sub"), str_from_int(r.c.domain_id),
                          str(outbound ? "Outbound" : "Inbound"), get(cobjs, call, "dt"), str(),
                          false, r.text("des"));
}

void relay_chat(const websocket_request& r) {
    if (!r.has_account()) return;
    const str& source = r.text("src");
    // The source must resolve to the sender's own account, which keeps a user from chatting under
    // another extension's name. Both names are looked up in the connection's domain, so chat does
    // not cross domains.
    if (find_account(r.c.domain_id, source) != r.c.account_id) return;
    int target = find_account(r.c.domain_id, r.text("dest"));
    if (!target) return;
    // The frame's "dest" carries the sender: a message from "40" to "41" reaches 41 with "dest"
    // set to "40", the name to answer to. Every websocket connection of the target account gets
    // it.
    str frame = str_format("{ \"action\": \"chat\", \"dest\":%j, \"message\":%j }", source,
                           r.text("message"));
    for (const websocket_client& w : websocket_clients())
        if (w.account == target) websocket_send_text(w.connection, frame);
}

// A destination that goes into SIP text: no blanks, controls or the
// characters that end or quote an address.
bool is_safe_destination(const websocket_request& r, const str& to) {
    const char* d = str_data(to);
    for (int i = 0; i < str_length(to); i++) {
        // Unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char and be
        // refused as controls.
        unsigned char b = (unsigned char)d[i];
        if (b <= ' ' || b == 0x7f || b == '<' || b == '>' || b == '"' || b == '\\') {
            web_log(r.c.domain_id, LOG_WEBSERVER, 4, "Websocket: Refused destination from %s",
                    peer_ip_text(r.c));
            return false;
        }
    }
    return true;
}

}  // namespace

bool is_call_in_domain(bool domain_admin, int call, int domain_id) {
    return domain_admin && call > 0 && row_exists(cobjs, call) &&
           str_to_int(get(cobjs, call, "domain")) == domain_id;
}

// Zero ids and rows that no longer exist give false, so an id that was missing or not a string in
// the message, read as 0, matches no call. The domain is compared before the legs are searched.
bool is_party_to_call(int call, int account_id, int domain_id) {
    if (!account_id || !domain_id || call <= 0 || !row_exists(cobjs, call)) return false;
    if (str_to_int(get(cobjs, call, "domain")) != domain_id) return false;
    return !select_rows(legs, str("ref"), str_from_int(call), str("ext"), str_from_int(account_id))
                .empty();
}

bool is_null_websocket_message(const str& message) {
    const char* d = str_data(message);
    int n = str_length(message);
    int i = 0;
    for (int field = 0; field < 3; field++) {
        // A run of colons counts as one separator. In {"action":"x","id":null} the fields are
        // {"action", then "x","id", then null}, which is cut to null and gives true. With a blank
        // before null the field has five characters and the message is processed.
        while (i < n && d[i] == ':')
            i++;
        int start = i;
        while (i < n && d[i] != ':')
            i++;
        if (field < 2) continue;
        int end = start;
        while (end < i && d[end] != '\r' && d[end] != '\n' && d[end] != '}')
            end++;
        return end - start == 4 && str_equals_cstr(str(d + start, 4), "null");
    }
    return false;
}

void process_websocket_command(http_connection& c, const str& message) {
    if (is_null_websocket_message(message)) return;
    json body = json_from_text(message);
    // The level is read anew for each message, so a session that has ended since the connection
    // opened drops to level_login.
    websocket_request r{c, body,
                        session_exists(c.session_id) ? get_session(c.session_id).session_level
                                                     : int(level_login)};
    const str& action = r.text("action");
    auto is = [&](const char* word) { return str_equals_cstr(action, word); };
    if (is("get-users")) {
        if (!r.view_access()) return;
        // There is one watch per connection: asking for users replaces an earlier watch on calls,
        // and the reverse.
        c.watch = str("accounts");
        websocket_send(c, websocket_text,
                       build_extension_information(c.account_id, true, true, true, true));
    } else if (is("get-calls")) {
        if (!r.view_access()) return;
        c.watch = str("calls");
        push_call_state(c.domain_id);
    } else if (is("avoid-disconnect")) {
        arm_websocket_ping(c, 10);
    } else if (is("remove-registration")) {
        remove_websocket_registration(c);
        reset_webrtc_call(c);
    } else if (is("add-to-crm")) {
        int call = r.id("id");
        if (r.party_access(call)) add_to_crm(r, call);
    } else if (is("make-call")) {
        if (r.has_account() && is_safe_destination(r, r.text("to")))
            websocket_make_call(r.account_text(), r.text("to"));
    } else if (is("blind-transfer")) {
        int call = r.id("id");
        if (r.party_access(call) && is_safe_destination(r, r.text("to")))
            websocket_blind_transfer(r.account_text(), primary_call_id(call), r.text("from"),
                                     r.text("to"));
    } else if (is("hold-call")) {
        int call = r.id("id");
        if (r.party_access(call)) websocket_toggle_hold(r.account_text(), primary_call_id(call));
    } else if (is("att-transfer")) {
        // Both calls must have a leg of the account. Mind the order of the arguments: the Call-ID
        // of "id2" goes first and that of "id" last.
        int call = r.id("id"), replacing = r.id("id2");
        if (r.party_access(call) && r.party_access(replacing) &&
            is_safe_destination(r, r.text("to")) && is_safe_destination(r, r.text("from")))
            websocket_attended_transfer(r.account_text(), primary_call_id(replacing),
                                        r.text("from"), r.text("to"), primary_call_id(call));
    } else if (is("accept-call")) {
        int call = r.id("id");
        if (r.call_access(call)) accept_call(call);
    } else if (is("clear-call")) {
        int call = r.id("id");
        if (!r.call_access(call)) return;
        websocket_clear_call(primary_call_id(call));
        // "connected" has to be the string "false"; a JSON boolean reads as empty and sends no
        // cancel.
        if (str_equals_cstr(r.text("connected"), "false") && !str_is_empty(c.wrtc_call_id))
            send_webrtc_cancel(c);
    } else if (is("rec-call")) {
        int call = r.id("id");
        if (r.party_access(call)) record_call(r, call, r.text("startstop"));
    } else if (is("chat")) {
        relay_chat(r);
    } else if (is_webrtc_command(action)) {
        run_webrtc_command(c, body, action, r.view_access());
    } else {
        web_log(c.domain_id, LOG_WEBSERVER, 5, "Received unknown action %s", action);
    }
}
