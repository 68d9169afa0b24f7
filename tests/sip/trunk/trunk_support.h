// Helpers of the trunk tests: SetupTrunk and friends through the server
// half's dispatcher, and the control-bound messages they cause.
#pragma once

#include <string>
#include <vector>

#include "base/format.h"
#include "link/control_queue.h"
#include "link/server_dispatch.h"
#include "sip/domains/srv_domains.h"
#include "sip/trunk/srvtrunk.h"
#include "sip/trunk/trunk_soap.h"
#include "sip/transaction/cseq_store.h"
#include "support/hex.h"
#include "tests/sip/sent_packets.h"

// Dispatches one server-bound message body, as the drain of the
// server-bound queue does.
inline void dispatch_body(const std::string& body) {
    srv_dispatch_soap(
        str(("<env:Envelope><env:Body>" + body + "</env:Body></env:Envelope>").c_str()));
}

// The bodies of the control-bound messages posted since the last call,
// without the CSeqSet that numbering each request posts.
inline std::vector<std::string> posted_bodies() {
    std::vector<std::string> out;
    str text;
    while (take_control_message(text)) {
        std::string all = text_of(text);
        size_t start = all.find("<env:Body>");
        size_t end = all.find("</env:Body>");
        if (start == std::string::npos || end == std::string::npos) continue;
        std::string body = all.substr(start + 10, end - start - 10);
        if (body.rfind("<sns:CSeqSet>", 0) == 0) continue;
        out.push_back(body);
    }
    return out;
}

// Connects the handlers, starts from no trunks and no posted messages, and
// leaves none behind.
struct trunk_test_state {
    trunk_test_state() {
        set_srv_soap_handler("SetupTrunk", soap_setup_trunk);
        set_srv_soap_handler("DeleteTrunk", soap_delete_trunk);
        set_srv_soap_handler("ReregisterTrunk", soap_reregister_trunk);
        set_srv_soap_handler("RefreshTrunkRegistration", soap_refresh_trunk_registration);
        set_srv_soap_handler("ReplicateDomains", soap_replicate_domains);
        clear_srvtrunks();
        posted_bodies();
    }
    ~trunk_test_state() {
        clear_srvtrunks();
        posted_bodies();
    }
};

// Records what send_packet sends, each request numbered from the CSeq store
// first as the transactions number it; the store starts and ends empty.
inline void number_and_record(sip_message& m) {
    cseq_number_request(m);
    record_sent_packet(m);
}
struct numbered_packet_recorder : sent_packet_recorder {
    numbered_packet_recorder() {
        cseq_store.clear();
        packet_sender = number_and_record;
    }
    ~numbered_packet_recorder() { cseq_store.clear(); }
};
