// Helpers of the tests of a call port's responses and own requests: the
// real response, request and route-set code with the media side's
// recorders of port_support.h and more, settings for one test, the log read
// back, and messages printed as they would go on the wire.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "link/srv_registry.h"
#include "sip/callport/port_invite.h"
#include "sip/callport/port_responses.h"
#include "sip/callport/port_routes.h"
#include "sip/sip_message_print.h"
#include "sip/sip_transport.h"
#include "sip/transaction/pending_packet.h"
#include "support/log_capture.h"
#include "tests/link/element_record.h"
#include "tests/sip/callport/port_support.h"

// The ring tones the stand-in table knows, by name.
inline std::vector<std::pair<std::string, std::vector<ringtone_vendor_entry>>> test_ringtones;

// The value of the first header of that name, "" when none.
inline std::string header_of(const sip_message& m, const char* name) {
    return port_text(sip_message_get_header(m, name));
}

// The names of the message's headers in order.
inline std::vector<std::string> header_names(const sip_message& m) {
    std::vector<std::string> out;
    for (const header_pair& h : m.headers)
        out.push_back(port_text(h.name));
    return out;
}

// Every message sent since the last call, requests and responses.
inline std::vector<sip_message> take_sent() {
    std::vector<sip_message> out;
    out.swap(sent_packets);
    return out;
}

// The message as printed for a UDP peer at 192.0.2.10:5060.
inline std::string wire_text(sip_message& m) {
    adr_port peer;
    adr_port_init(peer, parse_ip_adr(str("192.0.2.10")), 5060);
    transport_code udp;
    transport_set(udp, 1);
    return port_text(sip_message_print(m, peer, udp, 4000));
}

// A server-half setting for one test.
struct setting_override {
    std::string name, saved;
    setting_override(const char* n, const char* value) : name(n) {
        saved = port_text(srv_read_registry(srv_setting_index(n)));
        write(value);
    }
    ~setting_override() { write(saved.c_str()); }
    void write(const char* value) {
        soap_setting(element_record(
            str_format("<Name>%m</Name><Value>%m</Value>", str(name.c_str()), str(value))));
    }
};

// The recorders of the media side, logging of SIP and MEDIA read back from
// the memory log.
struct response_test_state : port_test_state {
    bool saved_logging = logging_active;
    int saved_sip = get_log_level(LOG_SIP);
    int saved_media = get_log_level(LOG_MEDIA);

    // Kept process-wide once read: every test here logs route sets.
    setting_override routing{"log_sip_routing", "true"};

    response_test_state() {
        call_port_hooks.media_timer_expired = [](int number) {
            note("media timer " + std::to_string(number));
        };
        call_port_hooks.start_capture = [](call_port& port, const str& file) {
            port.capture.file = file;
            note("capture " + port_text(file));
        };
        call_port_hooks.send_rtcp_bye = [](call_port&, const str& reason) {
            note("rtcp bye " + port_text(reason));
        };
        call_port_hooks.ringtone_entries = [](const str& tone,
                                              std::vector<ringtone_vendor_entry>& out) {
            for (auto& t : test_ringtones)
                if (t.first == port_text(tone)) {
                    out = t.second;
                    return true;
                }
            return false;
        };
        call_port_hooks.stop_capture = [](call_port& port) {
            str_clear(port.capture.file);
            note("stop capture");
        };
        call_port_hooks.set_rtp_timeout = [](call_port&, int seconds) {
            note("rtp timeout " + std::to_string(seconds));
        };
        logging_active = true;
        set_log_level(LOG_SIP, str("9"));
        set_log_level(LOG_MEDIA, str("9"));
        set_log_max_entries(-1);
        restart_log_capture();
    }
    ~response_test_state() {
        for (int n = 0; n < call_port_count; n++) {
            clear(get_call_port(n).ring_timer);
            clear(get_call_port(n).rtp_timer);
        }
        test_ringtones.clear();
        set_log_level(LOG_SIP, str_from_int(saved_sip));
        set_log_level(LOG_MEDIA, str_from_int(saved_media));
        logging_active = saved_logging;
    }
};

// The route sets written to the log since the last look, one "routes" and
// the remote tag each.
inline std::vector<std::string> take_route_logs() {
    std::vector<std::string> out;
    for (const std::string& line : captured_log_lines()) {
        size_t at = line.find(": Route Set");
        if (at == std::string::npos) continue;
        size_t tag = line.find("(tag=", at);
        out.push_back("routes " + (tag == std::string::npos
                                       ? std::string()
                                       : line.substr(tag + 5, line.find(')', tag) - tag - 5)));
    }
    restart_log_capture();
    return out;
}

// Whether a captured log line contains the text.
inline bool logged(const std::string& text) {
    for (const std::string& line : captured_log_lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// An incoming call whose INVITE (with the extra headers) the port holds,
// admitted, with the state code given through the real dialog code.
inline int called_port(const std::string& headers = "", const char* trunk = "") {
    const char* offer =
        "v=0\r\no=alice 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
        "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    int number = incoming_port(caller_request("INVITE", 1, headers, offer), trunk);
    call_port& port = get_call_port(number);
    port.policy_set = 1;
    port.dialog_active = 1;
    sip_message invite = caller_request("INVITE", 1, headers, offer);
    sip_address_set_tag(invite.to, str(port_tag));
    invite.authenticated = true;
    port.received_invite = invite;
    read_peer_capabilities(port, invite);
    process_port_sdp(port, invite);
    uri_set(port.local_contact, str("sip:192.0.2.1:5060"));
    take_events();
    take_sent();
    return number;
}
