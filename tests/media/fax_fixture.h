// Call ports receiving faxes: the fax receiver connected, the port's SIP
// requests, answers and hang-ups recorded, a private working folder, and
// UDPTL packets built and taken apart by hand.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/fax_reception.h"
#include "media/udptl.h"
#include "net/udp.h"
#include "sip/callport/call_port.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/sdp.h"
#include "tests/media/audio_support.h"
#include "tests/media/port_media_fixture.h"

struct fax_port_record {
    std::vector<std::string> requests;   // "INVITE" with the SDP
    std::vector<std::string> responses;  // "200 Ok" with the SDP
    std::vector<std::string> hangups;    // the reasons of forced_cleanup
};
inline fax_port_record& fax_record() {
    static fax_port_record record;
    return record;
}

class fax_port_test : public port_media_test {
  protected:
    void SetUp() override {
        port_media_test::SetUp();
        connect_fax_reception();
        fax_record() = fax_port_record();
        call_port_hooks.send_sdp_request = [](call_port&, const char* method, const sdp& body,
                                              bool) {
            fax_record().requests.push_back(std::string(method) + "\n" +
                                            text_of(sdp_print(body, false)));
        };
        call_port_hooks.send_invite_response = [](call_port&, int code, const str& reason,
                                                  const sdp* body, bool) {
            fax_record().responses.push_back(std::to_string(code) + " " + text_of(reason) + "\n" +
                                             (body ? text_of(sdp_print(*body, false)) : ""));
        };
        call_port_hooks.forced_cleanup = [](call_port&, const str& reason) {
            fax_record().hangups.push_back(text_of(reason));
        };
        char here[4096];
        saved_folder = getcwd(here, sizeof here) ? here : "/";
        EXPECT_EQ(chdir(folder.path.c_str()), 0);
    }
    void TearDown() override {
        port_media_test::TearDown();
        EXPECT_EQ(chdir(saved_folder.c_str()), 0);
    }

    // A port in use with an IPv4 RTP socket on loopback and a From of that
    // display name.
    call_port& fax_port(const char* call_id, const char* from = "\"Fax Desk\" <sip:40@pbx.test>") {
        call_port& port = new_port(call_id);
        sip_address_set(port.from, str(from));
        open_udp(port.rtp_socket, 0, parse_ip_adr(str("127.0.0.1")), false);
        return port;
    }

    temp_folder folder;
    std::string saved_folder;
};

// A UDPTL packet: sequence number, primary and the secondaries (most recent
// first), each with a one-octet length.
inline std::string udptl_bytes(int seq, const std::string& primary,
                               const std::vector<std::string>& secondaries) {
    std::string out;
    out += char(seq >> 8);
    out += char(seq & 0xff);
    // Lengths from 128 on take the two-octet form.
    auto length = [&](size_t n) {
        if (n >= 128) out += char(0x80 | (n >> 8));
        out += char(n & 0xff);
    };
    length(primary.size());
    out += primary;
    out += '\0';
    out += char(secondaries.size());
    for (const std::string& s : secondaries) {
        length(s.size());
        out += s;
    }
    return out;
}

// An IFP carrying one HDLC octet (hdlc-data, no frame end).
inline std::string hdlc_octet_ifp(uint8_t octet) {
    return std::string("\xc0\x01\x80\x00\x00", 5) + char(octet);
}

// An IFP carrying a whole HDLC frame ending with hdlc-fcs-OK-sig-end.
inline std::string hdlc_frame_ifp(const std::string& frame) {
    std::string out("\xc0\x02\x80\x00", 4);
    out += char(frame.size() - 1);
    out += frame;
    out += '\x40';
    return out;
}
