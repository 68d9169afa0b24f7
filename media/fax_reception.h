// Fax reception over T.38: the receiver every call port holds, the switch of
// a call port from RTP to T.38 (our offer or the peer's), the receiving T.30
// terminal (CSI/DIS, DCS, training, CFR, pages, MCF) and the end of a
// reception. Everything here runs under srv_run_mutex.
#pragma once

#include <cstdint>
#include <map>

#include "base/str.h"
#include "base/time_values.h"
#include "media/fax_pages.h"
#include "net/ip_address.h"

struct call_port;
struct media_object_ops;
struct sdp;

enum {
    fax_no_port = 512,
    // HDLC octets held without a frame end; the rest up to the frame end is
    // dropped.
    fax_max_hdlc_octets = 256,
    // IFP messages we send are at most this long, their length octet included.
    fax_max_sent_ifp = 16,
    // The largest UDPTL packet we send: sequence number, primary, choice,
    // count and three secondaries.
    fax_max_sent_packet = 2 + fax_max_sent_ifp + 2 + 3 * fax_max_sent_ifp,
};

// One IFP message kept for redundancy, with its length octet.
struct fax_sent_ifp {
    int seq = -1;  // -1: slot unused
    int length = 0;
    uint8_t bytes[fax_max_sent_ifp] = {};
};

// One item of the send schedule: an HDLC octet (length 1), a frame-end
// field (00 and the field octet) or the no-signal indicator (01 00).
struct fax_schedule_item {
    int length = 0;
    uint8_t bytes[2] = {};
};

struct fax_receiver {
    // T.30 state: 0 start_wait, 1 send_dis, 2 wait_dcs, 3 wait_training,
    // 4 send_cfr, 5 receive_page, 6 wait_post_page, 7 send_mcf, 8 send_crp,
    // 9 failed.
    int state = 0;
    int crp_return_state = 0;  // the state a CRP returns to
    int state_ticks = 0;
    int port = fax_no_port;
    str local_id;  // sent in CSI; not empty while the receiver is active
    str remote_id;
    str file_name;
    str hdlc_buffer;
    bool hdlc_overflow = false;  // past fax_max_hdlc_octets until the frame end
    // Packets went missing since the last IFP that was not HDLC data: the
    // frame being gathered may lack octets, and is dropped at its end.
    bool hdlc_gap = false;
    // A frame of the sender's current transmission was dropped that way.
    bool bad_frame = false;
    time_ns deadline = 0;        // end of the wait for DCS; 0 unset
    int retries = 0;
    // Time of the tick being played (the deadline counts from it).
    time_ns tick_time = 0;

    // Packet layer.
    int send_seq = 0;
    int expected_seq = 0;  // modulo 65536
    // The last IFPs sent, for redundancy: redundancy_depth + 1 slots.
    fax_sent_ifp sent_ifps[4];
    int redundancy_depth = 3;
    str out_packet;                             // the packet the tick hands to the call port
    std::map<int, fax_schedule_item> schedule;  // by offset in microseconds
    int schedule_clock = 0;
    bool preamble_pending = false;
    int preamble_ticks = 0;
    // The peer was latched from a packet's source since the last offer or
    // answer; until then one source may be.
    bool peer_latched = false;
    // The document went to the audio thread (at EOP or at an early end).
    bool document_written = false;

    // Pages and the document (media/fax_pages.h).
    fax_pages pages;
};

// The call port switches to fax reception into the file; the re-INVITE
// with our T.38 offer goes out. While the receiver is active only the
// identity and file name change. A name that is absolute, holds "..", lies
// outside "recordings/" or resolves outside it is refused with a log line
// and a generated name is used instead.
void start_fax_reception(call_port& port, const str& file_name);
// Our T.38 offer in the port's local SDP, with a fresh session version.
void offer_t38(call_port& port);
// The peer's T.38 offer: reception into a fresh "recordings/fax-%d.pdf" and
// the 200 "Ok" answer; no offer of ours crosses the peer's. True.
bool accept_t38_offer(call_port& port, const sdp& offer);
// A later SDP (the answer to our offer, or a new one) for an active receiver.
void update_t38_peer(call_port& port, const sdp& description);
void restart_fax_reception(fax_receiver& r);
// One datagram of the port's T.38 sockets from the RTP thread.
void receive_t38_packet(call_port& port, const uint8_t* data, int length, const adr_port& source,
                        time_ns arrival);
// One 20-ms tick at `now`: the UDPTL packet to send (empty: none). The text
// stays the receiver's; the caller sends it before the next tick.
const str& next_fax_packet(fax_receiver& r, time_ns now);
// The call port's sending tick while its receiver is active: the packet to
// the T.38 peer on every usable T.38 socket (captured when capture is on);
// a failed receiver with nothing to send hangs up the call.
void send_fax_batch(call_port& port, time_ns now);

inline bool fax_is_active(const fax_receiver& r) {
    return !str_is_empty(r.local_id);
}
inline bool fax_has_failed(const fax_receiver& r) {
    return r.state == 9;
}

void reset_fax_receiver(fax_receiver& r);
void set_fax_state(fax_receiver& r, int state);

// HDLC octets from a received field; frame_end for every field type but
// plain HDLC data, transmission_end for the sig-end types. A frame gathered
// across lost packets is dropped whole; when it was a post-page command the
// sender is asked to repeat it (CRP).
void take_hdlc_data(fax_receiver& r, const uint8_t* octets, int length, bool frame_end,
                    bool transmission_end = false);
// Packets were lost before the next IFP.
void note_lost_fax_packets(fax_receiver& r);
// An IFP other than HDLC data arrived (an indicator, page data): a frame
// still open across a gap is dropped.
void take_non_hdlc_ifp(fax_receiver& r);
void take_dcs(fax_receiver& r, const uint8_t* octets, int length);
void take_tsi(fax_receiver& r, const uint8_t* octets, int length);
// Bit 0 becomes bit 7 and so on.
uint8_t reverse_bits(uint8_t byte);

// The next generated fax file name in "recordings/", one whose file does not
// exist yet.
str next_fax_file_name();
// Whether the receiver may write a fax into that file: a relative name
// under "recordings/" without ".." that does not resolve elsewhere.
bool fax_file_allowed(const str& name);

// Log lines of the receiver: "Port %d: " and the text, to the system log
// and to the log of the port's domain.
void fax_log(const fax_receiver& r, int level, const str& text);
bool fax_log_enabled(const fax_receiver& r, int level);

// The receiver a call port holds: made (a copy of the source when given),
// dropped and reset.
extern const media_object_ops fax_receiver_ops;
// Whether the port's receiver is active.
bool port_fax_running(call_port& port);
