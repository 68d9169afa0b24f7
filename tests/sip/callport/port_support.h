// Helpers of the call-port dialog tests: incoming ports fed with parsed SIP
// requests, the server-bound messages through the real dispatcher, the
// responses recorded in place of the transport, and the neighbours of the
// dialog (messages to the control half, offer/answer, clean-up) replaced by
// recorders that note each call as one line.
#pragma once

#include <string>
#include <vector>

#include "base/format.h"
#include "base/time_values.h"
#include "link/server_dispatch.h"
#include "sip/callport/call_port.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/callport/dialog_setup_soap.h"
#include "sip/callport/port_incoming.h"
#include "sip/callport/port_neighbours.h"
#include "sip/digest_auth.h"
#include "sip/transaction/cseq_store.h"
#include "tests/link/posted_bodies.h"
#include "tests/sip/sent_packets.h"

inline std::vector<std::string> port_events;

inline std::string port_text(const str& v) {
    return std::string(str_data(v), size_t(str_length(v)));
}

inline void note(const std::string& line) {
    port_events.push_back(line);
}

// The events noted since the last call.
inline std::vector<std::string> take_events() {
    std::vector<std::string> out;
    out.swap(port_events);
    return out;
}

// The responses sent since the last call, as "status CSeq-method".
inline std::vector<std::string> take_responses() {
    std::vector<std::string> out;
    for (const sip_message& m : sent_packets)
        if (!m.request) out.push_back(std::to_string(m.status) + " " + port_text(m.cseq_method));
    sent_packets.clear();
    return out;
}

inline void free_port(int number) {
    call_port& port = get_call_port(number);
    if (is_port_free(port)) return;
    unlist_call_port(port.call_id, number);
    port = call_port();
}

// A response on the port's open INVITE, as the responses module sends it.
inline void respond_to_invite(call_port& port, int code, const str& reason) {
    if (sip_message_is_empty(port.received_invite)) return;
    sip_message response(code, reason, port.received_invite);
    send_packet(response);
}

inline void install_port_recorders() {
    port_neighbours = {};
    call_port_hooks = {};
    port_neighbours.setup_call_port = [](call_port& port, const str& call_id) {
        port.call_id = call_id;
        note("setup");
    };
    port_neighbours.erase_call_port = [](int number) {
        note("erase " + std::to_string(number));
        free_port(number);
    };
    port_neighbours.report_dtmf_digit = [](call_port&, unsigned char event) {
        note("DialogDTMF " + std::to_string(event));
    };
    port_neighbours.relay_info_dtmf = [](call_port&, int event) {
        note("relay " + std::to_string(event));
    };
    port_neighbours.post_get_dialog_policy = [](int port, const dialog_request_fields& v) {
        note("GetDialogPolicy " + std::to_string(port) + " from=" + port_text(v.from) + " to=" +
             port_text(v.to) + " uri=" + port_text(v.uri) + " trunk=" + port_text(v.trunk));
    };
    port_neighbours.post_get_dialog_state = [](int port, const dialog_request_fields& v) {
        note("GetDialogState " + std::to_string(port) + " sip-id=" + port_text(v.sip_id) +
             " privacy=" + (v.privacy ? "true" : "false") + " alert=" + port_text(v.alert_info));
    };
    port_neighbours.post_dialog_hangup = [](int, const str& reason, const str&) {
        note("DialogHangup " + port_text(reason));
    };
    port_neighbours.post_dialog_hold = [](int, const str& state) {
        note("DialogHold " + port_text(state));
    };
    port_neighbours.post_dialog_refer = [](int, const str& refer_to, const str&, const str&,
                                           uint32_t cseq) {
        note("DialogRefer " + port_text(refer_to) + " " + std::to_string(cseq));
    };
    port_neighbours.post_dialog_rec = [](int, const str& state) {
        note("DialogRec " + port_text(state));
    };
    port_neighbours.post_cmc = [](int, const str& cmc) { note("CMC " + port_text(cmc)); };
    port_neighbours.post_update_cid = [](const str& old_id, const str& fresh) {
        note("UpdateCID " + port_text(old_id) + " " + port_text(fresh));
    };
    // The provisional response of the state, from a codec list of one.
    port_neighbours.update_media = [](call_port& port) {
        port.codecs = {0};
        note("update_media");
        if (port.incoming) respond_to_invite(port, port.state_code, port.state_reason);
    };
    port_neighbours.answer_call = [](call_port& port) {
        port.codecs = {0};
        port.connect_time = time_ns_now();
        note("answer_call");
        respond_to_invite(port, 200, str("Ok"));
    };
    port_neighbours.send_invite = [](call_port&) { note("send_invite"); };
    port_neighbours.send_port_bye = [](call_port&, const str&) { note("send_port_bye"); };
    port_neighbours.send_cid = [](call_port&, const str& cid) { note("cid " + port_text(cid)); };
    port_neighbours.set_initial_route = [](call_port&, std::vector<sip_address>& route,
                                           const str& proxy, const str& registration) {
        note("route " + std::to_string(route.size()) + " proxy=" + port_text(proxy) +
             " registration=" + port_text(registration));
    };
    port_neighbours.set_codec_preference = [](call_port&, const str& codecs, bool lock,
                                              const str& dtmf_mode) {
        note("codecs " + port_text(codecs) + (lock ? " locked " : " free ") + port_text(dtmf_mode));
    };
    port_neighbours.bind_default_payload = [](call_port&, int payload_type) {
        note("payload " + std::to_string(payload_type));
        return 7;
    };
    port_neighbours.add_listener_port = [](call_port&, int n) { note("add " + std::to_string(n)); };
    port_neighbours.remove_listener_port = [](call_port&, int n) {
        note("sub " + std::to_string(n));
    };
    port_neighbours.apply_dtls_keys = [](call_port&, const str& material, const str& profile,
                                         const str& mki, const str& end) {
        note("keys " + port_text(material) + " " + port_text(profile) + " " + port_text(mki) + " " +
             port_text(end));
    };
    port_neighbours.set_capture_file = [](call_port&, const str& file) {
        note("pcap " + port_text(file));
    };
    call_port_hooks.forced_cleanup = [](call_port&, const str& reason) {
        note("cleanup " + port_text(reason));
    };
}

// Connects the handlers and the recorders; every port, CSeq entry and
// control-bound message is gone before and after each test.
struct port_test_state {
    sent_packet_recorder recorder;

    port_test_state() {
        build_call_ports();
        connect_dialog_setup();
        install_port_recorders();
        reset();
    }
    ~port_test_state() {
        reset();
        port_neighbours = {};
        call_port_hooks = {};
    }
    void reset() {
        for (int n = 0; n < call_port_count; n++)
            free_port(n);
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
    port.call_id = copy.call_id;
    port.incoming = 1;
    port.from = copy.to;
    sip_address_set_tag(port.from, str(port_tag));
    port.to = copy.from;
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
