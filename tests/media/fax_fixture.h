// Call ports receiving faxes: the fax receiver connected, the port's SIP
// requests and answers recorded in place of the transport, a private
// working folder, and UDPTL packets built and taken apart by hand.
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
#include "tests/media/udptl_bytes.h"
#include "tests/sip/sent_packets.h"

struct fax_port_record {
    std::vector<std::string> requests;   // "INVITE" with the SDP
    std::vector<std::string> responses;  // "200 Ok" with the SDP
};

// What the ports sent since the test began.
inline fax_port_record fax_record() {
    fax_port_record record;
    for (const sip_message& m : sent_packets) {
        std::string body = m.sdps.empty() ? "" : text_of(sdp_print(m.sdps.front(), false));
        if (m.request)
            record.requests.push_back(text_of(m.method) + "\n" + body);
        else
            record.responses.push_back(std::to_string(m.status) + " " + text_of(m.reason) + "\n" +
                                       body);
    }
    return record;
}

class fax_port_test : public port_media_test {
  protected:
    void SetUp() override {
        port_media_test::SetUp();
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
        // In a dialog with the far end, whose INVITE is open.
        port.route_sets[str()].hops.emplace_back(str("<sip:fax@192.0.2.9>"));
        port.received_invite =
            sip_message(str("INVITE"), sip_address(str("<sip:fax@192.0.2.9>;tag=f")), port.from,
                        str(call_id), str("INVITE"));
        port.received_invite.via.push_back(str("SIP/2.0/UDP 192.0.2.9;branch=z9hG4bK-fax"));
        return port;
    }

    sent_packet_recorder recorder;
    temp_folder folder;
    std::string saved_folder;
};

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
