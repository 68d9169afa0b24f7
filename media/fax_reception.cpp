// Fax reception over T.38: the switch of a call port to T.38, the receiving
// T.30 terminal and its HDLC frames, the T.38 peer and the sending tick.
#include "media/fax_reception.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/text_utils.h"
#include "media/packet_capture.h"
#include "media/rtp_send.h"
#include "media/udptl.h"
#include "names/media_names.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "net/interfaces.h"
#include "net/run_locks.h"
#include "net/udp.h"
#include "sip/callport/call_port.h"
#include "sip/callport/port_invite.h"
#include "sip/callport/port_responses.h"
#include "sip/sdp.h"

namespace {

// Runs a call port's fax reception as a T.38 peer and receiving T.30 terminal. An offer, ours or
// the peer's, moves the port's RTP sockets to T.38 and fills the receiver. Accepted datagrams go
// through the UDPTL parser, and HDLC fields then reach take_hdlc_data, whose commands move the
// state on with set_fax_state. That function queues the answer frames, and next_fax_packet plays
// them, one packet per 20 ms tick, and makes the timed state changes. Both directions meet in the
// fax_receiver, so callers must hold srv_run_mutex.
const int start_wait_ticks = 30;
// Counted in 20 ms ticks from entering state 0: the no-signal packet goes out after about 400 ms
// and the first DIS follows after about 600 ms.
const int no_signal_tick = 20;
const int fax_packet_time_ms = 20;
const int dcs_wait_seconds = 5;
// Transmissions of CSI and DIS in total, not repeats after the first.
const int dis_tries = 4;
const int identity_length = 20;
const int fax_page_width = 1728;
const char* const recordings_folder = "recordings";

// Numbers the files of faxes from peers' offers.
int fax_file_counter = 0;

// next_fax_packet returns a reference, so its empty result needs an object that outlives the call.
const str& empty_packet() {
    static const str empty;
    return empty;
}

// The identity the receiver sends: the display name of the port's From,
// else its user part.
str local_identity(call_port& port) {
    str display = sip_address_display(port.from);
    if (!str_is_empty(display)) return display;
    return uri_user(sip_address_uri(port.from));
}

// T.30 sends the identity last character first, each character with its bits reversed. For "123"
// the 17 padding spaces go first as 0x04, then '3' as 0xcc, '2' as 0x4c and '1' as 0x8c, 23 octets
// with the three in front.
str csi_frame(const str& identity) {
    str padded = str_left(identity, identity_length);
    while (str_length(padded) < identity_length)
        str_append_char(padded, ' ');
    str frame = str_bytes(0xff, 0xc0, 0x02);
    for (int i = identity_length - 1; i >= 0; i--)
        str_append_char(frame, reverse_bits(str_char_at(padded, i)));
    return frame;
}

str bytes_of(std::initializer_list<uint8_t> octets) {
    str out;
    for (uint8_t o : octets)
        str_append_char(out, o);
    return out;
}

// A media port number of an SDP line ("49170" or "49170/2"); -1 when it is
// none.
int sdp_port_number(const str& text) {
    str number = str_field(text, 0, '/');
    // At most five digits keeps the conversion below from overflowing; 70000 still gets that far
    // and is refused by the range check. Port 0 counts as valid.
    if (str_is_empty(number) || str_length(number) > 5) return -1;
    for (int i = 0; i < str_length(number); i++) {
        unsigned char c = str_char_at(number, i);
        if (c < '0' || c > '9') return -1;
    }
    int value = str_to_int(number);
    return value <= 65535 ? value : -1;
}

// The address of a media-level connection line ("c=IN IP4 192.0.2.1").
bool media_connection_address(const sdp_media& m, ip_adr& out) {
    // When several lines hold an address the last one wins. Without one, out keeps what the caller
    // put there, so a session-level address can serve as the default.
    bool found = false;
    for (const str& l : m.lines)
        if (str_length(l) > 0 && str_char_at(l, 0) == 'c') {
            // Split at spaces, the line gives "c=IN", "IP4" and the address, so field 2 is the one
            // wanted. The line end is trimmed first, or it would stick to the address.
            str text = str_field(str_trim(l, str(" \r\n")), 2, ' ');
            ip_adr address = parse_ip_adr(text);
            if (!str_is_empty(address)) {
                out = address;
                found = true;
            }
        }
    return found;
}

bool is_t38_media(const sdp_media& m) {
    // The format list is not looked at: image over udptl is enough.
    return str_equals_cstr(m.media_type, "image") && str_equals_cstr(m.profile, "udptl");
}

// The port number announced in SDP. With both sockets open it is the IPv4 one. It is meaningful
// only after switch_port_to_t38 has filled the sockets.
int local_t38_port(const call_port& port) {
    if (udp_is_open(port.t38_socket)) return get_udp_port(port.t38_socket);
    return get_udp_port(port.t38_socket6);
}

void point_t38_sockets(call_port& port) {
    const adr_port& peer = port.t38_destination;
    // The address length picks the socket family. With an empty address neither socket is changed.
    if (str_length(peer.ip) == 4)
        set_destination(port.t38_socket, peer);
    else if (str_length(peer.ip) == 16)
        set_destination(port.t38_socket6, peer);
}

// The port's RTP sockets become its T.38 sockets (same local port); RTP
// stops, and the port's tick runs every 20 ms.
void switch_port_to_t38(call_port& port) {
    port.t38_socket = port.rtp_socket;
    port.t38_socket6 = port.rtp_socket6;
    // The RTP handles are emptied so that each socket is held under its T.38 name only. A second
    // run of this function would therefore overwrite the T.38 sockets with empty ones.
    port.rtp_socket = UDP();
    port.rtp_socket6 = UDP();
    port.ptime = fax_packet_time_ms;
    if (!port.send_active) start_sending(port);
}

// A name the receiver may write to, or a generated one.
str confined_file_name(call_port& port, const str& file_name) {
    // A refused name does not stop the reception; only the place of the file changes.
    if (fax_file_allowed(file_name)) return file_name;
    str generated = next_fax_file_name();
    port_log(port, LOG_MEDIA, 3,
             str_format("FAX file %s refused, receiving into %s", file_name, generated));
    return generated;
}

// Starts reception on the port; with `offer` our T.38 offer goes out in a
// re-INVITE.
void begin_reception(call_port& port, const str& file_name, bool offer) {
    fax_receiver* r = port.fax.get();
    if (!r) return;
    str identity = local_identity(port);
    str name = confined_file_name(port, file_name);
    // An active receiver already has its sockets switched and its offer or answer under way, so
    // neither is repeated here.
    if (fax_is_active(*r)) {
        port_log(port, LOG_MEDIA, 6, str_format("Set FAX filename to %s ", name));
        r->local_id = identity;
        r->file_name = name;
        return;
    }
    // The switch comes before the offer, because offer_t38 reads the local port from the T.38
    // sockets.
    switch_port_to_t38(port);
    if (offer) {
        offer_t38(port);
        send_sdp_request(port, "INVITE", port.local_sdp, false);
    }
    r->port = port.number;
    // A non-empty local_id is what marks the receiver as active, so a missing identity becomes a
    // single space.
    r->local_id = str_is_empty(identity) ? str(" ") : identity;
    r->file_name = name;
}

fax_receiver* make_receiver(const void* source) {
    // The source must really be a fax_receiver, as the cast checks nothing. By the copy rules of
    // fax_pages the new receiver starts without line buffers.
    if (source) return new fax_receiver(*static_cast<const fax_receiver*>(source));
    return new fax_receiver();
}

}  // namespace

uint8_t reverse_bits(uint8_t byte) {
    uint8_t out = 0;
    // Bit i moves to bit 7 - i. For 0x31, bits 0, 4 and 5 become 0x80, 0x08 and 0x04, together
    // 0x8c.
    for (int i = 0; i < 8; i++)
        if (byte & (1 << i)) out |= uint8_t(0x80 >> i);
    return out;
}

// Lets callers skip formatting a text nobody logs. Either the system log or the log domain of the
// port is enough.
bool fax_log_enabled(const fax_receiver& r, int level) {
    if (log_enabled(LOG_MEDIA, level)) return true;
    // A receiver not yet tied to a call port holds fax_no_port, which must not reach
    // get_call_port.
    if (r.port < 0 || r.port >= call_port_count) return false;
    unsigned domain = get_call_port(r.port).log_domain;
    return domain > 0 && log_enabled_domain(LOG_MEDIA, level, int(domain));
}

void fax_log(const fax_receiver& r, int level, const str& text) {
    if (r.port >= 0 && r.port < call_port_count) {
        port_log(get_call_port(r.port), LOG_MEDIA, level, text);
        return;
    }
    if (log_enabled(LOG_MEDIA, level)) log_format(LOG_MEDIA, level, "Port %d: %s", r.port, text);
}

str next_fax_file_name() {
    for (int tries = 0; tries < 1000000; tries++) {
        // Wraps to 1 before the int could overflow. The counter moves on even though no file is
        // created here, so two calls in a row give different names while neither file exists yet.
        fax_file_counter = fax_file_counter == INT_MAX ? 1 : fax_file_counter + 1;
        str name = str_format("%s/fax-%d.pdf", str(recordings_folder), fax_file_counter);
        if (!file_exists(name)) return name;
    }
    // Reached only when a million names in a row were taken; the name returned then belongs to an
    // existing file.
    return str_format("%s/fax-%d.pdf", str(recordings_folder), fax_file_counter);
}

bool fax_file_allowed(const str& name) {
    str folder = str(recordings_folder) + str("/");
    // The name must go on after "recordings/"; the folder alone is refused.
    if (str_length(name) <= str_length(folder) ||
        !str_equals(str_left(name, str_length(folder)), folder))
        return false;
    // A zero byte inside the name would end the path early in the C library calls, so the name
    // checked and the file opened could differ.
    if (!media_name_allowed(name) || str_contains_char(name, 0)) return false;
    if (str_char_at(name, str_length(name) - 1) == '/') return false;
    // The deepest folder on the way that exists must resolve inside
    // the recordings folder.
    char base[PATH_MAX];
    if (!realpath(recordings_folder, base)) return true;  // made afresh below
    str dir = name;
    for (;;) {
        // For "recordings/a/b/x.pdf" this tries "recordings/a/b", then "recordings/a", then
        // "recordings", and stops at the first that exists. Folders not made yet cannot be links,
        // so only that one needs resolving.
        int slash = str_find_last(dir, str("/"));
        if (slash <= 0) return true;
        dir = str_left(dir, slash);
        if (file_exists(dir)) break;
    }
    char resolved[PATH_MAX];
    // The terminator is added by hand because realpath needs a C string.
    str path = dir + str_nul;
    if (!realpath(c_str(path), resolved)) return false;
    size_t n = strlen(base);
    // The match must end at a path boundary: with a base of "/srv/recordings", "/srv/recordings/a"
    // passes and "/srv/recordings-old" does not. The character at n is read only after n
    // characters matched, so it lies within the string.
    return strncmp(resolved, base, n) == 0 && (resolved[n] == 0 || resolved[n] == '/');
}

void offer_t38(call_port& port) {
    // SDP offer/answer requires a higher session version whenever the description changes; a peer
    // may ignore an offer that keeps the old one.
    port.local_sdp.session_version = str_increment(port.local_sdp.session_version);
    // The image media replaces the audio media instead of joining it, since both would need the
    // same local port.
    port.local_sdp.media.clear();
    sdp_media m;
    m.media_type = str("image");
    m.port = str_from_int(local_t38_port(port));
    m.profile = str("udptl");
    m.formats.push_back(str("t38"));
    for (const char* line :
         {"a=T38FaxVersion:0", "a=T38MaxBitRate:14400", "a=T38FaxRateManagement:transferredTCF",
          "a=T38FaxUdpEC:t38UDPRedundancy"})
        m.lines.push_back(str(line));
    port.local_sdp.media.push_back(m);
}

void start_fax_reception(call_port& port, const str& file_name) {
    mutex_must_own(srv_run_mutex, "start_fax_reception", 1);
    begin_reception(port, file_name, true);
}

bool accept_t38_offer(call_port& port, const sdp& offer) {
    mutex_must_own(srv_run_mutex, "accept_t38_offer", 1);
    // Answering the offer is all: no offer of ours crosses the peer's.
    begin_reception(port, next_fax_file_name(), false);
    // Without a receiver no answer is sent from here, yet the result is still true.
    fax_receiver* r = port.fax.get();
    if (!r) return true;
    std::vector<sdp_media> answer;
    for (const sdp_media& m : offer.media) {
        if (!is_t38_media(m)) continue;
        int peer_port = sdp_port_number(m.port);
        if (peer_port >= 0) port.t38_destination.port = peer_port;
        media_connection_address(m, port.t38_destination.ip);
        // The answer repeats the peer's own media description and attributes; only the port
        // becomes ours.
        sdp_media copy = m;
        copy.port = str_from_int(local_t38_port(port));
        answer.assign(1, copy);
    }
    port.local_sdp.session_version = str_increment(port.local_sdp.session_version);
    port.local_sdp.media = answer;
    send_invite_response(port, 200, str("Ok"), &port.local_sdp, false);
    point_t38_sockets(port);
    // Opens the way for one new source to be latched, as the peer may send from another address
    // than its SDP names.
    r->peer_latched = false;
    restart_fax_reception(*r);
    return true;
}

void update_t38_peer(call_port& port, const sdp& description) {
    fax_receiver* r = port.fax.get();
    if (!r) return;
    // Cleared first so that nothing of the earlier peer remains. The session-level address is then
    // the default, and a connection line in the T.38 media overrides it.
    clear_adr_port(port.t38_destination);
    port.t38_destination.ip = parse_ip_adr(description.connection_address);
    for (const sdp_media& m : description.media) {
        if (!is_t38_media(m)) continue;
        int peer_port = sdp_port_number(m.port);
        if (peer_port >= 0) port.t38_destination.port = peer_port;
        media_connection_address(m, port.t38_destination.ip);
    }
    point_t38_sockets(port);
    r->peer_latched = false;
    restart_fax_reception(*r);
}

void restart_fax_reception(fax_receiver& r) {
    // A receiver still in its start wait keeps the ticks it has counted, so an early SDP does not
    // prolong the wait. From any other state the terminal begins again and will send DIS anew.
    if (r.state != 0) set_fax_state(r, 0);
}

void receive_t38_packet(call_port& port, const uint8_t* data, int length, const adr_port& source,
                        time_ns arrival) {
    fax_receiver* r = port.fax.get();
    if (!r || length <= 0) return;
    bool ipv6 = str_length(source.ip) == 16;
    // Captured ahead of the checks below, so the capture also shows datagrams that are then
    // dropped.
    if (is_capture_active(port.capture)) {
        if (adr_port_is_empty(port.t38_local_address))
            adr_port_init(port.t38_local_address, get_ip_adr(source.ip),
                          get_udp_port(ipv6 ? port.t38_socket6 : port.t38_socket));
        capture_packet(port.capture, str(data, length), source, port.t38_local_address, arrival);
    }
    // The sockets served RTP until the switch, so late audio packets can still arrive. They are
    // ignored without counting as dropped.
    if (looks_like_rtp(*r, data, length)) return;
    udptl_packet packet;
    if (!parse_udptl_packet(data, length, packet)) {
        port.dropped_datagrams++;
        return;
    }
    if (!adr_port_equals(source, port.t38_destination)) {
        // One source may be latched by the first valid packet shortly after
        // an offer or answer; any other is dropped.
        if (r->peer_latched || port.source_window_end == 0 || arrival > port.source_window_end ||
            source.port == 0 || str_is_empty(source.ip)) {
            port.dropped_datagrams++;
            return;
        }
        if (fax_log_enabled(*r, 6))
            fax_log(*r, 6, str_format("Receiving T.38 from %s", print_adr_port(source)));
        port.t38_destination = source;
        point_t38_sockets(port);
    }
    // A packet from the expected address latches too, which closes the window to other sources
    // until the next offer or answer.
    r->peer_latched = true;
    port.last_rtp_time = arrival;
    read_udptl_ifps(*r, packet);
}

const str& next_fax_packet(fax_receiver& r, time_ns now) {
    // Set before any state change, because entering state 2 counts its deadline from this time.
    r.tick_time = now;
    switch (r.state) {
        case 0:
            // The no-signal packet is built on one tick and cleared on the next; otherwise the
            // same packet would be returned on every tick of the wait.
            if (r.state_ticks == no_signal_tick)
                send_no_signal(r);
            else if (r.state_ticks == no_signal_tick + 1)
                str_set_bytes(r.out_packet, nullptr, 0);
            if (++r.state_ticks >= start_wait_ticks) set_fax_state(r, 1);
            break;
        case 1:
            if (play_fax_schedule(r)) set_fax_state(r, 2);
            break;
        // After CFR the first page follows and after MCF the next one, so both lead to state 5.
        case 4:
        case 7:
            if (play_fax_schedule(r)) set_fax_state(r, 5);
            break;
        case 8:
            if (play_fax_schedule(r)) set_fax_state(r, r.crp_return_state);
            break;
        case 2:
            // A deadline of 0 means that no wait is running; take_dcs sets it so.
            if (r.deadline != 0 && now >= r.deadline) {
                r.retries++;
                // Retries 1 to 3 send CSI and DIS again. The fourth deadline without a DCS ends
                // the attempt, after roughly 20 seconds of waiting.
                if (r.retries >= dis_tries) {
                    fax_log(r, 4, str("Receiving FAX failed"));
                    set_fax_state(r, 9);
                    str_set_bytes(r.out_packet, nullptr, 0);
                    return empty_packet();
                }
                set_fax_state(r, 1);
            }
            break;
        default:
            break;
    }
    return r.out_packet;
}

void send_fax_batch(call_port& port, time_ns now) {
    fax_receiver* r = port.fax.get();
    if (!r) return;
    const str& packet = next_fax_packet(*r, now);
    if (str_is_empty(packet)) {
        // The failed state alone does not hang up; the call ends on a tick that has no packet
        // left. The function returns at once, as the cleanup may reset the receiver.
        if (fax_has_failed(*r)) forced_cleanup(port, str("bye"));
        return;
    }
    if (is_capture_active(port.capture)) {
        bool ipv6 = str_length(port.t38_destination.ip) == 16;
        // The local address is worked out once and kept, and not before the peer is known, because
        // it depends on the peer's address.
        if (adr_port_is_empty(port.t38_local_address) && !adr_port_is_empty(port.t38_destination))
            adr_port_init(port.t38_local_address, get_ip_adr(port.t38_destination.ip),
                          get_udp_port(ipv6 ? port.t38_socket6 : port.t38_socket));
        capture_packet(port.capture, packet, port.t38_local_address, port.t38_destination, now);
    }
    if (udp_is_open(port.t38_socket)) send_udp(port.t38_socket, packet);
    if (udp_is_open(port.t38_socket6)) send_udp(port.t38_socket6, packet);
}

void reset_fax_receiver(fax_receiver& r) {
    // A call that ends after complete pages but before EOP keeps them.
    if (fax_is_active(r)) save_unfinished_fax(r);
    r.state = 0;
    r.state_ticks = 0;
    r.send_seq = 0;
    r.expected_seq = 0;
    r.redundancy_depth = 3;
    r.retries = 0;
    r.deadline = 0;
    r.tick_time = 0;
    str_clear(r.remote_id);
    str_clear(r.local_id);
    str_clear(r.hdlc_buffer);
    r.hdlc_overflow = false;
    r.hdlc_gap = false;
    r.bad_frame = false;
    r.crp_return_state = 0;
    r.schedule.clear();
    // Default slots have sequence number -1, so no message of this call is repeated as redundancy
    // in the next one.
    for (fax_sent_ifp& s : r.sent_ifps)
        s = fax_sent_ifp();
    str_clear(r.out_packet);
    r.preamble_pending = false;
    r.preamble_ticks = 0;
    r.schedule_clock = 0;
    r.peer_latched = false;
    r.document_written = false;
    // The page state, the line buffers and the document so far.
    reset_fax_page(r, true);
}

// Entering a state also does its first work: 1, 4, 7 and 8 queue frames that next_fax_packet plays
// on the following ticks, and 2 starts the wait for DCS. Entering the same state again repeats
// that work, which is how a repeated command gets its answer again.
void set_fax_state(fax_receiver& r, int state) {
    r.state = state;
    r.state_ticks = 0;
    switch (state) {
        case 1: {
            // CSI goes first and DIS last: the control octet 0xc0 announces further frames, 0xc8
            // marks the final one.
            std::vector<str> frames = {csi_frame(r.local_id),
                                       bytes_of({0xff, 0xc8, 0x01, 0x00, 0x76, 0x1e})};
            schedule_hdlc_frames(r, frames);
            break;
        }
        case 2:
            r.deadline = r.tick_time + time_ns_from_seconds(dcs_wait_seconds);
            break;
        case 3:
            // Frames still waiting from an earlier transmission would run
            // into the next frame.
            r.schedule.clear();
            break;
        case 4:
            schedule_hdlc_frame(r, bytes_of({0xff, 0xc8, 0x21}));
            break;
        case 7:
            schedule_hdlc_frame(r, bytes_of({0xff, 0xc8, 0x31}));
            break;
        case 8:
            schedule_hdlc_frame(r, bytes_of({0xff, 0xc8, 0x58}));
            break;
        default:
            break;
    }
}

namespace {

void drop_damaged_frame(fax_receiver& r) {
    fax_log(r, 4, str("Dropping an HDLC frame with lost octets"));
    str_clear(r.hdlc_buffer);
    r.hdlc_gap = false;
    // Remembered beyond this frame, since the answer has to wait until the sender's whole
    // transmission is over.
    r.bad_frame = true;
}

// The end of a transmission of the sender's in which a frame was dropped.
// A post-page command (MPS, EOP) is asked again with CRP; in phase B the
// sender repeats DCS by itself when no answer comes, and gets the time for
// it.
void answer_bad_transmission(fax_receiver& r) {
    r.bad_frame = false;
    if (r.state == 5 || r.state == 6) {
        fax_log(r, 5, str("Asking the sender to repeat its command"));
        // Saved before set_fax_state overwrites the state; next_fax_packet goes back to it once
        // the CRP has been played.
        r.crp_return_state = r.state;
        set_fax_state(r, 8);
    } else if (r.state == 2) {
        r.deadline = r.tick_time + time_ns_from_seconds(dcs_wait_seconds);
    }
}

// A post-page command while the page is still open: the end of its data
// went missing. The page is finished before it is confirmed.
void end_open_page(fax_receiver& r) {
    if (r.state != 5) return;
    if (!r.pages.document_written)
        fax_log(r, 5, str("Page ended by the post-page command, its end of data was lost"));
    // No octets are passed, only the end itself: the page is finished and state 6 entered, as if
    // the end field had arrived.
    end_t4_data(r, nullptr, 0);
}

}  // namespace

void note_lost_fax_packets(fax_receiver& r) {
    // Only noted here. Whether a frame was hurt shows when the next frame ends or when something
    // other than HDLC data arrives.
    r.hdlc_gap = true;
}

void take_non_hdlc_ifp(fax_receiver& r) {
    // With no octets gathered the loss did not touch a frame, so the mark is simply taken back.
    if (!r.hdlc_gap) return;
    if (!str_is_empty(r.hdlc_buffer))
        drop_damaged_frame(r);
    else
        r.hdlc_gap = false;
}

void take_hdlc_data(fax_receiver& r, const uint8_t* octets, int length, bool frame_end,
                    bool transmission_end) {
    // With 250 octets held and 20 arriving, room is 6: six are kept and 14 dropped. The overflow
    // flag limits the log line to one per frame.
    int room = fax_max_hdlc_octets - str_length(r.hdlc_buffer);
    if (length > room) {
        if (!r.hdlc_overflow)
            fax_log(r, 4,
                    str_format("HDLC frame longer than %d octets, rest dropped",
                               int(fax_max_hdlc_octets)));
        r.hdlc_overflow = true;
        length = room < 0 ? 0 : room;
    }
    if (length > 0) str_append_bytes(r.hdlc_buffer, octets, length);
    if (!frame_end) return;
    r.hdlc_overflow = false;
    if (fax_log_enabled(r, 6)) fax_log(r, 6, str_format("HDLC %h", r.hdlc_buffer));
    // Checked before any parsing, because a frame lacking octets could be read as a different
    // command or with wrong values.
    if (r.hdlc_gap) {
        drop_damaged_frame(r);
        if (transmission_end) answer_bad_transmission(r);
        return;
    }
    int at = 0;
    int size = str_length(r.hdlc_buffer);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(str_data(r.hdlc_buffer));
    // Frames begin with the address octet 0xff; anything before it is dropped one octet at a time.
    // This also removes octets left over from the previous frame.
    while (at < size && b[at] != 0xff) {
        fax_log(r, 4, str("Dropping HDLC byte"));
        at++;
    }
    // Frames are interpreted from a copy: their handlers may log and so
    // format texts, and the buffer is rewritten at the end.
    str frames = str_from(r.hdlc_buffer, at);
    str_clear(r.hdlc_buffer);
    int pos = 0;
    size = str_length(frames);
    b = reinterpret_cast<const uint8_t*>(str_data(frames));
    // Address, control and command octet must all be present. One buffer may hold several frames,
    // so the loop goes on after each.
    while (size - pos > 2 && b[pos] == 0xff) {
        uint8_t fcf = b[pos + 2];
        int rest = size - pos - 3;
        int used = 3;
        switch (fcf) {
            // The two values of each command differ only in the top bit, which T.30 senders set
            // once they have received a valid DIS.
            case 0x41:
            case 0xc1:
                take_dcs(r, b + pos + 3, rest < 3 ? rest : 3);
                used = 6;
                break;
            case 0x42:
            case 0xc2:
                take_tsi(r, b + pos + 3, rest < identity_length ? rest : identity_length);
                used = 3 + identity_length;
                break;
            case 0x72:
            case 0xf2:
                // Finishing the page enters state 6, so it has to come before state 7 is set. An
                // MPS repeated when no page is open only gets its MCF again.
                end_open_page(r);
                set_fax_state(r, 7);
                break;
            case 0x74:
            case 0xf4:
                // Nothing in state 7; a repeated EOP (our MCF went missing)
                // is confirmed again, the document written once.
                end_open_page(r);
                write_fax_document(r);
                break;
            default:
                break;
        }
        // A short frame must not push pos past the end: a DCS with two information octets gives
        // size 5, and the step of 6 is cut to 5.
        pos += used < size - pos ? used : size - pos;
    }
    // Octets not understood stay for the next call. From a DCS with four information octets one is
    // left here, and unless it is 0xff the search at the start of the next frame drops it.
    str_set_bytes(r.hdlc_buffer, b + pos, size - pos);
    // The commands above may have settled the matter already: when a TSI was dropped but the DCS
    // after it was good, the state is 3 and nothing is asked for.
    if (transmission_end && r.bad_frame) answer_bad_transmission(r);
}

void take_dcs(fax_receiver& r, const uint8_t* octets, int length) {
    if (length >= 3) {
        r.pages.k_parameter = (octets[1] & 0x01) ? 4 : 0;
        // Set before the allocation, which makes both line buffers page_width bytes long.
        r.pages.page_width = fax_page_width;
        allocate_fax_lines(r);
        // Stops the repeating of DIS, as the sender has answered.
        r.deadline = 0;
    }
    set_fax_state(r, 3);
}

void take_tsi(fax_receiver& r, const uint8_t* octets, int length) {
    str id;
    // The reverse of csi_frame: reading from the end with the bits turned back restores the text,
    // and the padding is trimmed afterwards.
    for (int i = length - 1; i >= 0; i--)
        str_append_char(id, reverse_bits(octets[i]));
    r.remote_id = str_trim(id, str(" \t\r\n"));
    fax_log(r, 5, str_format("Receive FAX from %s", r.remote_id));
}

const media_object_ops fax_receiver_ops = {
    [](const void* source) -> void* { return make_receiver(source); },
    [](void* object) { delete static_cast<fax_receiver*>(object); },
    [](void* object) { reset_fax_receiver(*static_cast<fax_receiver*>(object)); },
};

bool port_fax_running(call_port& port) {
    const fax_receiver* r = port.fax.peek();
    // A port can hold a receiver that is idle, so its existence alone does not count as running.
    return r && fax_is_active(*r);
}
