// Feeds arbitrary bytes to the receive pipeline as a UDP and as a TCP
// message, and as a browser's text handed over in Invite: nothing crashes, and whatever is answered is one response to the
// message's own Call-ID and CSeq, never a request (a new INVITE takes a call
// port, which answers 100 Trying).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/escape.h"
#include "sip/callport/dialog_setup_soap.h"
#include "sip/sip_message.h"
#include "sip/sip_transport.h"
#include "sip/transport/sip_receive.h"
#include "tests/link/element_record.h"

namespace {

std::vector<sip_message> answers;

void record(sip_message& m) {
    answers.push_back(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    packet_sender = record;
    str bytes(data, int(size));
    adr_port source;
    adr_port_init(source, parse_ip_adr(str("192.0.2.1")), 5060);
    for (const char* transport : {"udp", "tcp", "wrtc"}) {
        answers.clear();
        if (str_equals_cstr(str(transport), "wrtc"))
            soap_wrtc_invite_received(element_record(xml_escape(bytes)));
        else
            handle_sip_packet(str("192.0.2.1:5060"), bytes, source, str(transport), false);
        if (answers.size() > 1) abort();
        if (answers.empty()) continue;
        sip_message& answer = answers.front();
        sip_message request{bytes};
        if (answer.request || answer.status < 100 || answer.status > 699) abort();
        if (!str_equals(answer.call_id, request.call_id) || answer.cseq != request.cseq) abort();
    }
    packet_sender = nullptr;
    return 0;
}
