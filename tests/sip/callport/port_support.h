// Helpers of the call-port dialog tests: incoming ports fed with parsed SIP
// requests, the server-bound messages through the real dispatcher, the
// responses recorded in place of the transport, the messages to the control
// half read back as one line each, and the media side (listeners, DTLS
// keys, clean-up of media) replaced by recorders that note each call as one
// line, in the order of everything that happened.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/time_values.h"
#include "base/xml.h"
#include "link/control_queue.h"
#include "link/server_dispatch.h"
#include "sip/callport/call_port.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/callport/dialog_control_soap.h"
#include "sip/callport/dialog_setup_soap.h"
#include "sip/callport/port_incoming.h"
#include "sip/callport/port_life.h"
#include "sip/callport/port_routes.h"
#include "sip/digest_auth.h"
#include "sip/transaction/cseq_store.h"
#include "tests/link/posted_bodies.h"
#include "tests/sip/sent_packets.h"

inline std::vector<std::string> port_events;

inline std::string port_text(const str& v) {
    return std::string(str_data(v), size_t(str_length(v)));
}

// A message the dialog posted to the control half, as one line: the
// element and the children a test looks at ("erase" for DialogEND, the
// end of the port).
inline std::string message_line(const str& envelope) {
    xml_node root(envelope, 0);
    xml_node body(xml_content(root), 0);
    xml_node message(xml_content(body), 0);
    std::string element = port_text(strip_xml_prefix(message.name));
    std::vector<std::pair<std::string, std::string>> children;
    str rest = xml_content(message), name, inner;
    while (take_child_element(rest, name, inner))
        children.emplace_back(port_text(name), port_text(xml_unescape(inner)));
    auto child = [&](const char* wanted) {
        for (const auto& [n, value] : children)
            if (n == wanted) return value;
        return std::string();
    };
    if (element == "GetDialogPolicy")
        return element + " " + child("Call-ID") + " from=" + child("From") + " to=" + child("To") +
               " uri=" + child("URI") + " trunk=" + child("Trunk");
    if (element == "GetDialogState")
        return element + " " + child("Call-ID") + " sip-id=" + child("SIP-ID") +
               " privacy=" + (child("Privacy") == "true" ? "true" : "false") +
               " alert=" + child("Alert-Info");
    if (element == "DialogHangup") return element + " " + child("Reason");
    if (element == "DialogHold" || element == "DialogRec") return element + " " + child("State");
    if (element == "DialogRefer") return element + " " + child("ReferTo") + " " + child("CSeq");
    if (element == "CMC") return element + " " + child("Cmc");
    if (element == "UpdateCID") return element + " " + child("Old") + " " + child("New");
    if (element == "DialogDTMF") return element + " " + child("DTMF");
    if (element == "DialogEND") return "erase " + child("Call-ID");
    if (element == "DialogResponse")
        return element + " " + child("Code") + " " + child("Method") + " " + child("State") + " [" +
               child("Redirect") + "] " + child("Explanation") + " " + child("HasSdp");
    std::string line = element;
    for (const auto& [n, value] : children)
        line += " " + n + "=" + value;
    return line;
}

// The messages posted since the last look, noted in order; the CSeq and
// DTLS bookkeeping of a port's start and end is left out.
inline void note_posted() {
    str text;
    while (take_control_message(text)) {
        std::string line = message_line(text);
        if (line.rfind("CSeqSet ", 0) == 0 || line.rfind("CSeqDelete ", 0) == 0 ||
            (line.rfind("DtlsInput ", 0) == 0 && line.find("dtlsclean") != std::string::npos))
            continue;
        port_events.push_back(line);
    }
}

inline void note(const std::string& line) {
    note_posted();
    port_events.push_back(line);
}

// The events noted since the last call, the messages posted meanwhile
// among them.
inline std::vector<std::string> take_events() {
    note_posted();
    std::vector<std::string> out;
    out.swap(port_events);
    return out;
}

// The responses sent since the last call, as "status CSeq-method"; the
// requests stay for take_requests_sent.
inline std::vector<std::string> take_responses() {
    std::vector<std::string> out;
    std::vector<sip_message> requests;
    for (sip_message& m : sent_packets) {
        if (m.request)
            requests.push_back(m);
        else
            out.push_back(std::to_string(m.status) + " " + port_text(m.cseq_method));
    }
    sent_packets.swap(requests);
    return out;
}

// The methods of the requests sent since the last call; the responses stay.
inline std::vector<std::string> take_requests_sent() {
    std::vector<std::string> out;
    std::vector<sip_message> responses;
    for (sip_message& m : sent_packets) {
        if (m.request)
            out.push_back(port_text(m.method));
        else
            responses.push_back(m);
    }
    sent_packets.swap(responses);
    return out;
}

inline void free_port(int number) {
    call_port& port = get_call_port(number);
    if (is_port_free(port)) return;
    unlist_call_port(port.call_id, number);
    port = call_port();
}

// The codec side, as small as a dialog needs: PCMU on its static payload
// type and telephone-event, PCMU preferred, and a payload map of the tests'
// own behind the ports' opaque handle.
struct test_payload_map {
    std::map<int, int> codec_of, type_of;
};
inline test_payload_map& test_map(payload_map& map) {
    return reinterpret_cast<test_payload_map&>(map);
}
inline int find_or_none(const std::map<int, int>& m, int key) {
    auto it = m.find(key);
    return it == m.end() ? -1 : it->second;
}
inline str test_codec_name(int codec) {
    return str(codec == 0 ? "PCMU/8000" : codec == 101 ? "telephone-event/8000" : "");
}
inline int test_codec_by_name(const str& name) {
    if (str_equals_nocase_cstr(name, "PCMU/8000")) return 0;
    if (str_equals_nocase_cstr(name, "telephone-event/8000")) return 101;
    return -1;
}

inline void install_port_recorders() {
    call_port_hooks = {};
    call_port_hooks.codec_name = test_codec_name;
    call_port_hooks.codec_by_name = test_codec_by_name;
    call_port_hooks.codec_by_item = [](const str& item) {
        if (str_is_number(item)) return str_to_int(item) == 0 ? 0 : -1;
        return test_codec_by_name(item);
    };
    call_port_hooks.default_codec_preference = [](std::vector<int>& out) { out = {0}; };
    call_port_hooks.default_codec_of = [](int payload_type) { return payload_type == 0 ? 0 : -1; };
    call_port_hooks.default_payload_type = [](int codec) { return codec == 0 ? 0 : -1; };
    media_object<payload_map>::ops = {
        [](const void* source) -> void* {
            if (source) return new test_payload_map(*static_cast<const test_payload_map*>(source));
            return new test_payload_map();
        },
        [](void* map) { delete static_cast<test_payload_map*>(map); },
        [](void* map) { *static_cast<test_payload_map*>(map) = test_payload_map(); }};
    call_port_hooks.payload_type_of = [](payload_map& map, int codec) {
        return find_or_none(test_map(map).type_of, codec);
    };
    call_port_hooks.codec_of_payload_type = [](payload_map& map, int payload_type) {
        return find_or_none(test_map(map).codec_of, payload_type);
    };
    call_port_hooks.bind_payload_type = [](payload_map& map, int payload_type, int codec) {
        test_map(map).codec_of[payload_type] = codec;
        test_map(map).type_of[codec] = payload_type;
    };
    call_port_hooks.append_codec_order = [](payload_map&, int) {};
    call_port_hooks.add_listener_port = [](call_port&, int n) { note("add " + std::to_string(n)); };
    call_port_hooks.remove_listener_port = [](call_port&, int n) {
        note("sub " + std::to_string(n));
    };
    call_port_hooks.start_capture = [](call_port&, const str& file) {
        note("capture " + port_text(file));
    };
    call_port_hooks.apply_dtls_keys = [](call_port&, const str& material, const str& profile,
                                         const str& mki, const str& end) {
        note("keys " + port_text(material) + " " + port_text(profile) + " " + port_text(mki) + " " +
             port_text(end));
    };
}

// The handlers of the dialog messages, registered as the server half's
// wiring registers them.
inline void set_dialog_handlers() {
    set_srv_soap_handler("StartDialog", soap_start_dialog_set);
    set_srv_soap_handler("SetDialogPolicy", soap_dialog_policy_set);
    set_srv_soap_handler("SetCodecs", soap_set_codecs);
    set_srv_soap_handler("SetDialogCredentials", soap_set_dialog_credentials);
    set_srv_soap_handler("SetDialogCID", soap_dialog_cid_set);
    set_srv_soap_handler("CSeqLoad", soap_cseq_load);
    set_srv_soap_handler("SetListener", soap_set_listener);
    set_srv_soap_handler("Invite", soap_wrtc_invite_received);
    set_srv_soap_handler("DtlsOutput", soap_wrtc_dtls_output);
    set_srv_soap_handler("SetDialogState", soap_dialog_state_set);
    set_srv_soap_handler("SetDialogTimeout", soap_dialog_timeout_set);
    set_srv_soap_handler("ClearDialogTimeout", soap_dialog_timeout_clear);
    set_srv_soap_handler("SendReinvite", soap_send_reinvite);
    set_srv_soap_handler("SendNotifyTalk", soap_send_notify_talk);
    set_srv_soap_handler("SendRefer", soap_send_refer);
    set_srv_soap_handler("ReferResponse", soap_refer_response);
    set_srv_soap_handler("DeleteCallPort", soap_delete_callport);
    set_srv_soap_handler("Reset", soap_reset);
    set_srv_soap_handler("SetPcap", soap_set_pcap);
    set_srv_soap_handler("MoveIVR", soap_move_ivr);
    set_srv_soap_handler("SendAOC", soap_send_aoc);
}

// Connects the handlers and the recorders; every port, CSeq entry and
// control-bound message is gone before and after each test.
struct port_test_state {
    sent_packet_recorder recorder;

    port_test_state() {
        build_call_ports();
        set_dialog_handlers();
        srv_link_hooks.call_port_of_call_id = first_port_of_call_id;
        install_port_recorders();
        reset();
    }
    ~port_test_state() {
        reset();
        call_port_hooks = {};
        media_object<payload_map>::ops = {};
        srv_link_hooks.call_port_of_call_id = nullptr;
    }
    void reset() {
        // Every record as a fresh process has it, free ones too: a port set
        // up by hand gets no setup_call_port, and so would find what an
        // earlier test's call left in its record (an incoming flag, a trunk's
        // media settings).
        for (int n = 0; n < call_port_count; n++) {
            free_port(n);
            get_call_port(n) = call_port();
        }
        clear_call_id_map();
        cseq_store.clear();
        drain();
        port_events.clear();
        sent_packets.clear();
    }
};

// Dispatches one server-bound message body, as the drain does.
inline void dispatch_message(const std::string& body) {
    srv_dispatch_soap(
        str(("<env:Envelope><env:Body>" + body + "</env:Body></env:Envelope>").c_str()));
}

const char* const caller_tag = "alice-1";
const char* const port_tag = "pbx-1";

// A request of the caller's dialog; headers and body are added as given.
inline sip_message caller_request(const std::string& method, int cseq,
                                  const std::string& headers = "", const std::string& body = "",
                                  const std::string& call_id = "call-1@192.0.2.10") {
    std::string text = method +
                       " sip:100@pbx.example SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK-" +
                       method + std::to_string(cseq) +
                       "\r\n"
                       "Max-Forwards: 70\r\n"
                       "From: \"Alice\" <sip:alice@192.0.2.10>;tag=" +
                       caller_tag +
                       "\r\n"
                       "To: <sip:100@pbx.example>\r\n"
                       "Call-ID: " +
                       call_id + "\r\nCSeq: " + std::to_string(cseq) + " " + method +
                       "\r\n"
                       "Contact: <sip:alice@192.0.2.10:5060>\r\n" +
                       headers;
    if (!body.empty()) text += "Content-Type: application/sdp\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    sip_message m;
    transport_code udp;
    transport_set(udp, 1);
    sip_message_parse_received(m, str(text.c_str()), udp);
    adr_port_init(m.source, parse_ip_adr(str("192.0.2.10")), 5060);
    return m;
}

// The caller's INVITE answering the 401's challenge with a password.
inline sip_message answered_invite(int cseq, const sip_message& challenge, const char* password,
                                   const std::string& body = "",
                                   const std::string& call_id = "call-1@192.0.2.10") {
    std::vector<str> values =
        sip_message_get_header_list(challenge, "WWW-Authenticate", "", false, ',');
    str value = answer_challenge_header("Authorization", str(call_id.c_str()), values,
                                        str("pbx.example"), str("INVITE"),
                                        str("sip:100@pbx.example"), str("alice"), str(password), -1);
    return caller_request("INVITE", cseq, "Authorization: " + port_text(value) + "\r\n", body,
                          call_id);
}

// Gives the request to its port as request dispatch does: trying_sent
// cleared, the port's tag as the request's To tag.
inline void deliver(int number, sip_message request) {
    call_port& port = get_call_port(number);
    port.trying_sent = 0;
    if (str_is_empty(sip_address_get_tag(request.to)))
        sip_address_set_tag(request.to, sip_address_get_tag(port.from));
    handle_port_request(port, request);
}

// A port made for the caller's INVITE, as request dispatch makes one, and
// the INVITE given to it.
inline int incoming_port(const sip_message& invite, const char* trunk = "") {
    sip_message copy = invite;
    int number = allocate_call_port(copy.call_id, str(port_tag));
    call_port& port = get_call_port(number);
    setup_call_port(port, copy.call_id);
    port.from = copy.to;
    sip_address_set_tag(port.from, str(port_tag));
    port.to = copy.from;
    learn_route_set(port, copy);
    port.incoming = 1;
    port.trunk_name = str(trunk);
    deliver(number, copy);
    return number;
}

// SetDialogPolicy of a call bound to its trunk: nothing is challenged.
inline void admit_by_trunk(int number) {
    dispatch_message("<sns:SetDialogPolicy><CallID>" + std::to_string(number) +
                     "</CallID><Found>true</Found><Trunk>true</Trunk></sns:SetDialogPolicy>");
}

// SetDialogState as the dialog control handler applies it.
inline void set_state(int number, int code, const char* reason) {
    call_port& port = get_call_port(number);
    port.dialog_active = 1;
    set_state_code(port, code, str(reason));
}
