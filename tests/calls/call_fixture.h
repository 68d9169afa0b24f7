// A scratch store with the account and call tables, call control given the
// link's entries as the control half's wiring gives them, the control
// half's messages caught at the link's seam, and helpers that build call
// objects and legs.
#pragma once

#include <string>
#include <vector>

#include "accounts/languages.h"
#include "base/xml.h"
#include "calls/call_admission.h"
#include "calls/call_events.h"
#include "calls/call_handler.h"
#include "calls/call_neighbours.h"
#include "calls/call_objects.h"
#include "calls/call_recording.h"
#include "calls/call_setup_incoming.h"
#include "calls/calls_setup.h"
#include "calls/dialog_events.h"
#include "calls/instant_messages.h"
#include "calls/registrar_decisions.h"
#include "calls/ringing.h"
#include "calls/transfer.h"
#include "link/control/ctrl_hooks.h"
#include "store/row_query.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "tests/accounts/account_fixture.h"

// The load samples call control recorded: "key calls legs".
inline std::vector<std::string>& stats_samples() {
    static std::vector<std::string> samples;
    return samples;
}
inline void record_stats_sample(const str& key, time_ms, int calls, int leg_count) {
    stats_samples().push_back(text_of(key) + " " + std::to_string(calls) + " " +
                              std::to_string(leg_count));
}

// The link's entries that call control answers, as the control half's
// wiring fills them.
inline void wire_link_to_calls() {
    ctrl_link_hook_table& h = ctrl_link_hooks;
    h.registration_request = registration_request;
    h.registration_request_update = registration_request_update;
    h.get_register_policy = get_register_policy;
    h.expire_registration = expire_registration;
    h.find_message_account = find_message_account;
    h.send_instant_message = relay_instant_message;
    h.on_message_receipt = on_message_receipt;
    h.authorize_incoming_call = authorize_incoming_call;
    h.handle_incoming_call = handle_incoming_call;
    h.handle_dialog_response = handle_dialog_response;
    h.handle_dialog_hangup = handle_dialog_hangup;
    h.handle_dialog_refer = handle_dialog_refer;
    h.handle_dialog_record = handle_dialog_record;
    h.set_call_cmc = set_call_cmc;
    h.handle_dialog_hold = handle_dialog_hold;
    h.handle_dialog_timeout = handle_dialog_timeout;
    h.handle_dialog_dtmf = on_dialog_dtmf;
    h.hangup_call = hangup_call;
    h.handle_dialog_eof = handle_dialog_eof;
    h.handle_rtp_send_codec = handle_rtp_send_codec;
    h.set_leg_state = set_leg_state;
    h.get_max_call_duration = get_max_call_duration;
    h.get_call_language = get_call_language;
    h.get_domain_tone_language = get_domain_tone_language;
}

struct call_store : account_store {
    call_store() {
        register_large_tables();
        while (!large_tables_loaded())
            read_tables_delayed();
        for (table* t : {&cobjs, &legs, &cdr, &cdre, &colines})
            drop_all_rows(*t);
        ctrl_link_hooks = {};
        call_neighbours = {};
        clear_call_handlers();
        stats_samples().clear();
        wire_link_to_calls();
        call_neighbours.record_call_stats = record_stats_sample;
        logging_active = true;
        set_log_max_entries(-1);
        restart_log_capture();
    }
    ~call_store() {
        for (int c = 0; c < LOG_CATEGORIES; c++)
            set_log_level(c, str("0"));
        set_log_max_entries(0);
        logging_active = false;
        ctrl_link_hooks = {};
        call_neighbours = {};
        clear_call_handlers();
    }
};

// A call object of the domain with its Call-ID and handler type, and its
// primary leg: inbound, dialog id `port`.
inline int32_t make_call(int domain, const char* call_id, const char* type, const char* port) {
    int32_t call = new_row(cobjs, false);
    set_cell(cobjs, call, "id", str(call_id), false, false);
    set_cell(cobjs, call, "domain", str_from_int(domain), false, false);
    set_cell(cobjs, call, "from", str("\"Alice\" <sip:201@example.com>"), false, false);
    set_cell(cobjs, call, "to", str("<sip:202@example.com>"), false, false);
    set_cell(cobjs, call, "type", str(type), false, false);
    int32_t leg = new_leg(true, str(port), str(call_id), str("<sip:201@example.com>"),
                          str("<sip:202@example.com>"), call, 0, false);
    set_cell(cobjs, call, "leg", str_from_int(leg), false, false);
    set_call_state(call, str("idle"));
    return call;
}

// A REGISTER binding of the account that does not expire.
inline int32_t add_phone_binding(int account, const char* contact, const str& call_id) {
    int32_t r = new_row(registrations, false);
    set_cell(registrations, r, "tuser", str_from_int(account), false, false);
    set_cell(registrations, r, "fuser", str_from_int(account), false, false);
    set_cell(registrations, r, "contact", str(contact), false, false);
    set_cell(registrations, r, "callid", call_id, true, false);
    return r;
}

// An outbound leg of the call that already has its port.
inline int32_t add_leg(int32_t call, const char* port) {
    return new_leg(false, str(port), get(cobjs, call, "id") + str("-out"),
                   str("<sip:201@example.com>"), str("<sip:202@example.com>"), call, 0, false);
}

// The call hung up and its legs removed, as the server half's reports of
// the ended dialogs would remove them.
inline void end_call(int32_t call) {
    hangup_call(call, 486, str("Busy Here"));
    for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call)))
        remove_leg(call, leg, str(), str());
}

// The word of an entry of a call handed to a class, for expected texts.
inline const char* entry_word(new_call_entry e) {
    switch (e) {
        case new_call_entry::plain:
            return "plain";
        case new_call_entry::intercom:
            return "intercom";
        case new_call_entry::cell_phone:
            return "cell_phone";
        case new_call_entry::diverted:
            return "diverted";
        case new_call_entry::dial:
            return "dial";
        case new_call_entry::mwi:
            return "mwi";
    }
    return "";
}

// The control half's messages in posting order, each as its element name
// and the children asked for, blank-separated ("SetDialogState 12 200 Ok").
inline std::vector<std::string> posted_lines() {
    std::vector<std::string> out;
    for (const str& body : posted_messages::bodies()) {
        xml_node node(body, 0);
        str name = strip_xml_prefix(node.name);
        std::string line = text_of(name);
        const char* wanted[] = {"CallID", "StateCode", "StateReason", "MOHFile", "MOHDelta",
                                "Add",    "Sub",       "Arg1",        "Expires", "PlayFile"};
        str rest = node.content, child, inner;
        std::vector<std::pair<std::string, std::string>> children;
        while (take_child_element(rest, child, inner))
            children.emplace_back(text_of(child), text_of(xml_unescape(inner)));
        if (name == "ConnectCalls") {
            for (auto& [n, v] : children)
                line += " " + v;
        } else {
            for (const char* w : wanted)
                for (auto& [n, v] : children)
                    if (n == w && !v.empty()) line += " " + v;
        }
        out.push_back(line);
    }
    return out;
}

// The columns of every row of both call tables, to see that nothing changed.
inline std::string call_rows() {
    std::string out;
    for (table* t : {&cobjs, &legs})
        for (int32_t row : select_all_rows(*t)) {
            out += std::to_string(row) + ":";
            for (const str& column : column_names(*t))
                out += text_of(get(*t, row, column)) + "|";
            out += "\n";
        }
    return out;
}

inline bool log_has(const std::string& needle) {
    for (const std::string& line : captured_log_lines())
        if (line.find(needle) != std::string::npos) return true;
    return false;
}
