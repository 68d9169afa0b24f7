// What send_packet sends, recorded in place of the SIP transport while a
// recorder lives.
#pragma once

#include <vector>

#include "sip/sip_message.h"
#include "sip/sip_transport.h"
#include "sip/transaction/pending_packet.h"

inline std::vector<sip_message> sent_packets;

inline void record_sent_packet(sip_message& m) {
    sent_packets.push_back(m);
}

// Sends through record_sent_packet, from an empty record, until it goes.
// The transactions start and end empty too, so a request one test received
// is no repetition in the next.
struct sent_packet_recorder {
    sent_packet_recorder() {
        sent_packets.clear();
        clear_pending_packets();
        packet_sender = record_sent_packet;
    }
    ~sent_packet_recorder() {
        packet_sender = nullptr;
        sent_packets.clear();
        clear_pending_packets();
    }
};
