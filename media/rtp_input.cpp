// RTP input: sorting a datagram, the RTP path, the in-order decoder, STUN
// and ICE answers, DTLS-SRTP keys and the RTP thread's descriptors.
#include "media/rtp_input.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/encoding.h"
#include "base/format.h"
#include "base/log.h"
#include "base/random.h"
#include "base/timer.h"
#include "link/dialog_messages.h"
#include "media/codec_registry.h"
#include "media/fax_reception.h"
#include "media/inband_dtmf.h"
#include "media/media_timers.h"
#include "media/music_on_hold.h"
#include "media/packet_capture.h"
#include "media/payload_conversion.h"
#include "media/port_groups.h"
#include "media/port_links.h"
#include "media/progress_tones.h"
#include "media/rtcp.h"
#include "media/rtcp_stats.h"
#include "media/rtp_bytes.h"
#include "media/rtp_destination.h"
#include "media/rtp_send.h"
#include "media/srtp.h"
#include "net/socket_options.h"
#include "net/udp.h"
#include "sip/callport/call_port.h"
#include "sip/callport/port_life.h"
#include "sip/callport/port_requests.h"
#include "sip/callport/port_shared.h"
#include "sip/stun.h"

namespace {

// Turns the datagrams waiting on the ports' sockets into statistics, key reports, decoded audio
// and relayed frames. collect_media_descriptors notes which port and socket own a descriptor;
// media_descriptor_ready looks that up, reads, and hands the bytes by socket kind to RTCP, T.38,
// passthrough or, after the ICE test, rtp_input, which sorts them by first byte. rtp_path checks
// and decrypts a packet, adopts its stream, then passes it through decode_in_order, key detection
// and the ports in send_to. The working buffers are shared by all ports, so one packet must be
// finished before the next begins.
const int samples_per_frame = 80;
const int queue_depth = 4;
const int reorder_reach = 16;
const time_ns foreign_quiet_time = 100 * 1000 * 1000LL;  // 100 ms
const int foreign_log_every = 99;
const uint32_t stun_cookie = 0x2112A442;
const int stun_binding_request = 0x0001;
const int stun_binding_success = 0x0101;
const int stun_username = 0x0006;
const int stun_mapped_address = 0x0001;
const int stun_xor_mapped_address = 0x0020;
const int stun_ice_controlled = 0x8029;
const int stun_use_candidate = 0x0025;
// Bounds the reads from one descriptor per wake, so that a flooded socket cannot keep the thread
// from the others; whatever is left keeps the descriptor readable for the next poll.
const int drained_per_wake = 64;
const int frame_bytes_linear = 160;
const int max_event_tone_bytes = 5119;                  // 10 ms of 16-bit audio
const time_ns busy_hang_up_delay = 10 * 1000 * 1000LL;  // 10 ms
const int decoded_capacity = 8192;                      // samples

// Linear audio of the packet being handled.
int16_t decoded_audio[decoded_capacity];
// The decoded audio handed on, reused so that handing it on allocates
// nothing while no other holder keeps it.
str decoded_text;
str frame_text;
// The RFC 4733 payload built from an in-band key for trunk ports.
uint8_t inband_payload[4];
// The packet being handled with its SRTP payload decrypted.
uint8_t clear_packet[65536];
// The rollover steps tried on an SRTP packet, in order; 255 stands for the
// counter 0.
const int rollover_steps[] = {0, 1, -1, 2, 3, 255};

bool same_address(const adr_port& a, const adr_port& b) {
    return a.port == b.port && str_equals(a.ip, b.ip);
}

void drop(call_port& port) {
    port.dropped_datagrams++;
}

bool is_event_codec(call_port& port, int codec, int payload_type) {
    // The second test catches events whose payload type the port's map does not name, where codec
    // is -1. A telephone_event_pt of ~0u means that no event type is known, and must not be
    // compared.
    if (codec >= 0 && codec == codec_telephone_event) return true;
    return port.telephone_event_pt != ~0u && unsigned(payload_type) == port.telephone_event_pt;
}

int codec_of(call_port& port, int payload_type) {
    payload_map* map = port.payload_types.get();
    return map ? payload_map_get_codec(*map, payload_type) : -1;
}

// Offers a received datagram to the port's capture when one runs.
void capture_received(call_port& port, const uint8_t* data, int length, const adr_port& source,
                      time_ns arrival) {
    if (str_is_empty(port.capture.file)) return;
    capture_packet(port.capture, str(data, length), source, port.local_rtp_address, arrival);
}

// Arrival in 1/8000 s, the unit of the RTCP statistics.
uint32_t arrival_units(time_ns arrival) {
    // One unit is 125000 ns, so 20 ms become 160, the same step an 8000-Hz RTP timestamp makes.
    // The 32-bit result wraps after about 6.2 days, so only differences between two arrivals mean
    // anything.
    return uint32_t(arrival / 125000);
}

// The RFC 4733 code of a key the detector found; -1 for none.
int event_code(char key) {
    // '7' gives 7, '#' gives 11 and 'C' gives 14. The 'F' used for fax detection falls through to
    // -1, which is why detect_inband_keys handles it before asking for a code.
    if (key >= '0' && key <= '9') return key - '0';
    if (key == '*') return 10;
    if (key == '#') return 11;
    if (key >= 'A' && key <= 'D') return 12 + (key - 'A');
    return -1;
}

bool relays_trunk_dtmf(call_port& port) {
    for (int t : port.send_to) {
        if (!is_port_number(t)) continue;
        call_port& target = get_call_port(t);
        if (!is_port_free(target) && target.trunk_dtmf) return true;
    }
    return false;
}

// Keys found in the received audio: reported and relayed; and, for trunk
// ports in send_to, the packet replaced by the RFC 4733 event of the
// stable key. Returns whether the payload was replaced.
bool detect_inband_keys(call_port& port, int decoded, const uint8_t*& payload, int& payload_length,
                        int& codec, uint32_t& timestamp) {
    dtmf_detector_feed_samples(port.inband_detector, decoded_audio, decoded);
    str keys = take_detected_digits(port.inband_detector);
    for (int i = 0; i < str_length(keys); i++) {
        char key = str_char_at(keys, i);
        if (key == 'F' && port.fax_detection) {
            report_dtmf_digit(port, uint8_t('F'));
        } else if (port.use_inband_dtmf) {
            int code = event_code(key);
            if (code < 0) continue;
            if (port.report_dtmf) report_dtmf_digit(port, uint8_t(code));
            relay_info_dtmf(port, code);
        }
    }
    // Reporting is finished here; the rest matters only when a trunk port is among the receivers.
    // Wherever false is returned the reference arguments are still untouched, so the packet
    // travels on as the audio it came as.
    if (!relays_trunk_dtmf(port)) return false;
    int code = event_code(dtmf_stable_key(port.inband_detector));
    // Counts whole 10-ms frames as 80 samples each: 160 decoded samples are 320 bytes, hence two
    // frames and 160. A rest shorter than a frame is not counted.
    int samples = decoded * 2 / frame_bytes_linear * 80;
    uint8_t flags = 0x0A;
    // No key is heard now. If one was running, a last event goes out with the end bit (0x80), the
    // start timestamp and the full length: a key held over three 160-sample packets from timestamp
    // 8000 gives durations 160, 320 and 480, all stamped 8000, then this packet with 480 again.
    // Clearing the duration lets the next packet without a key return false and pass as audio.
    if (code < 0) {
        if (port.inband_event_duration <= 0) return false;
        code = int(port.inband_event);
        flags = 0x8A;
        timestamp = port.inband_event_timestamp;
        samples = port.inband_event_duration;
        port.inband_event_duration = 0;
        port.inband_event = ~0u;
    } else if (unsigned(code) == port.inband_event) {
        // Further packets of a key repeat the first one's timestamp with a grown duration; that is
        // how an RFC 4733 receiver knows one long press from several short ones.
        port.inband_event_duration += samples;
        samples = port.inband_event_duration;
        timestamp = port.inband_event_timestamp;
    } else {
        if (port.inband_event != ~0u) flags = 0x8A;
        port.inband_event = unsigned(code);
        port.inband_event_duration = samples;
        port.inband_event_timestamp = timestamp;
    }
    inband_payload[0] = uint8_t(code);
    inband_payload[1] = flags;
    put_be16(inband_payload + 2, unsigned(samples) & 0xffff);
    payload = inband_payload;
    payload_length = 4;
    codec = codec_telephone_event;
    return true;
}

// The decoded audio handed to the busy-tone detector, the ring of the
// recorders and listeners, and the port's group.
void use_decoded_audio(call_port& port, int decoded, bool event, const uint8_t* payload,
                       int payload_length) {
    int bytes = decoded * 2;
    // Once the tone is found the detector is fed no more, so the hang-up timer is set once and not
    // again by every later packet.
    if (port.analog_trunk && !port.busy_detector.busy && bytes > 0) {
        str_set_bytes(decoded_text, decoded_audio, bytes);
        tone_detector_feed(port.busy_detector, decoded_text);
        if (port.busy_detector.busy) {
            port.rtp_timeout = 0;
            callback(port.rtp_timer, sip_timer_scheduler, busy_hang_up_delay,
                     callback_argument(media_timer_expired, port.number));
        }
    }
    auto* audio = reinterpret_cast<const uint8_t*>(decoded_audio);
    // Only whole frames of 160 bytes (80 samples, 10 ms) are handed on, here and to the group
    // below; a shorter rest at the end is left out.
    if (!port.recorders.empty() || !port.listeners.empty())
        for (int at = 0; at + frame_bytes_linear <= bytes; at += frame_bytes_linear) {
            str_set_bytes(frame_text, audio + at, frame_bytes_linear);
            linear_ring_push(port, frame_text);
        }
    // A muted port, or an ordinary member of a moderated group, has still fed its recorders and
    // listeners above but adds nothing to the group.
    if (port.group_id == 0 || port.muted) return;
    port_group* group = find_port_group(port.group_id);
    if (!group || (group->moderated && !port.moderator)) return;
    // The tone decoded from a received event is kept out of the group; of an event's packets only
    // the one with the end bit has an effect there, resetting the member.
    if (!event) {
        for (int at = 0; at + frame_bytes_linear <= bytes; at += frame_bytes_linear) {
            str_set_bytes(frame_text, audio + at, frame_bytes_linear);
            port_group_push_frame(*group, port.number, frame_text);
        }
    } else if (payload_length >= 2 && (payload[1] & 0x80)) {
        port_group_reset_member(*group, port.number);
    }
}

void count_srtp_error(call_port& port) {
    // Logging at 10, 100 and 1000 shows that the trouble lasts without letting a stream with the
    // wrong key fill the log.
    port.srtp_errors++;
    if (port.srtp_errors == 10 || port.srtp_errors == 100 || port.srtp_errors == 1000)
        port_log(port, LOG_MEDIA, 4,
                 str_format("Dropped %d SRTP packets with wrong MAC", int(port.srtp_errors)));
}

// An entry of the decoder's queue copied into another slot; the slot keeps
// its block, so shifting the queue allocates nothing.
void copy_entry(rtp_queue_entry& to, const rtp_queue_entry& from) {
    to.sequence = from.sequence;
    to.codec = from.codec;
    str_set_bytes(to.payload, str_data(from.payload), str_length(from.payload));
}

// Bytes of one 10-ms frame of a codec the jitter buffers take; 0 for any
// other codec.
int frame_bytes(int codec) {
    if (codec <= 0) return 0;
    if (codec == codec_pcmu || codec == codec_pcma || codec == codec_g722) return 80;
    if (codec == codec_g726_32) return 40;
    if (codec == codec_g729) return 10;
    return 0;
}

// The coded payload cut into 10-ms frames in target's buffer of `source`.
void queue_frames(call_port& target, int source, int codec, const uint8_t* payload, int length,
                  uint32_t timestamp) {
    if (codec == codec_gsm) {
        // 65-byte blocks carry 40 ms, 33-byte frames 20 ms; empty frames fill
        // the other 10-ms slots.
        int block = length % 65 == 0 ? 65 : 33;
        // A 66-byte payload is no multiple of 65, so it is two 33-byte frames stamped t and t +
        // 160, each followed by one empty slot 80 later. A 130-byte payload is two 65-byte blocks
        // at t and t + 320, each followed by three empty slots.
        int slots = block == 65 ? 4 : 2;
        for (int at = 0; at + block <= length; at += block) {
            jitter_buffer_insert(target, source, 0, codec, timestamp, payload + at, block);
            for (int k = 1; k < slots; k++)
                jitter_buffer_insert(target, source, 0, codec,
                                     timestamp + uint32_t(k * samples_per_frame), payload, 0);
            timestamp += uint32_t(slots * samples_per_frame);
        }
        return;
    }
    int step = frame_bytes(codec);
    // A step of 0 must leave here, since the loop below would never advance. Otherwise the step
    // paces the timestamps: 160 bytes of G.711 at timestamp 8000 become two 80-byte frames stamped
    // 8000 and 8080.
    if (step == 0) return;
    for (int at = 0; at + step <= length; at += step) {
        jitter_buffer_insert(target, source, 0, codec, timestamp, payload + at, step);
        timestamp += uint32_t(samples_per_frame);
    }
}

void relay_to_send_to(call_port& port, int codec, const uint8_t* payload, int length, bool marker,
                      uint32_t timestamp, bool event, time_ns arrival) {
    for (int t : port.send_to) {
        if (!is_port_number(t)) continue;
        call_port& target = get_call_port(t);
        if (is_port_free(target)) continue;
        if (target.pass_through &&
            relay_to_pass_through(target, port, codec, payload, length, marker, timestamp,
                                  port.highest_seq, arrival))
            return;
        // An event needs its full 4 bytes. The packet with the end bit clears the indexes of the
        // target's buffer for this source, if there is one. The others add an event frame keyed by
        // the timestamp, which stays the same for all packets of one press; codes above 15 are
        // ignored.
        if (event) {
            if (length < 4) continue;
            if (payload[1] & 0x80) {
                if (jitter_buffer* b = find_jitter_buffer(target, port.number, 0))
                    clear_jitter_indexes(*b);
            } else if (payload[0] <= 15) {
                uint8_t key[4];
                put_be32(key, timestamp);
                put_event_frame(target, port.number, 0, timestamp, str(key, 4), payload[0]);
            }
            continue;
        }
        queue_frames(target, port.number, codec, payload, length, timestamp);
    }
}

// The RTP path of a datagram of at least 12 bytes whose version is 2.
void rtp_path(call_port& port, const uint8_t* data, int length, const adr_port& source,
              time_ns arrival) {
    int payload_type = data[1] & 0x7f;
    bool marker = (data[1] & 0x80) != 0;
    int codec = codec_of(port, payload_type);
    // Each contributing source adds 4 bytes. A first byte of 0x92 has two of them and an
    // extension: 12 + 8 = 20, and an extension of 3 words makes it 20 + 4 * (1 + 3) = 36. The
    // extension's length word is read only when it lies inside the datagram, and the finished
    // header is measured against the length once more, so payload_length cannot start below 0.
    int header = 12 + 4 * (data[0] & 0x0f);
    if (data[0] & 0x10) {
        if (header + 4 > length) return drop(port);
        header += 4 * (1 + int(get_be16(data + header + 2)));
    }
    if (header > length) return drop(port);
    const uint8_t* ssrc = data + 8;

    // The SSRC: decided now, adopted only once the packet has passed its
    // checks.
    bool known = str_length(port.remote_ssrc) == 4;
    bool same_ssrc = known && memcmp(str_data(port.remote_ssrc), ssrc, 4) == 0;
    bool from_source = same_address(source, port.rtp_source);
    enum { keep, adopt_first, adopt_new } action = keep;
    // With no SSRC stored the first one is adopted. A changed SSRC from the known source is
    // accepted at once, since a far end may restart its stream in mid-call. From another address,
    // once media has flowed, it has to pass the two tests below.
    if (!known) {
        action = adopt_first;
    } else if (!same_ssrc) {
        if (from_source) {
            port_log(port, LOG_MEDIA, 5, str("Tuning to new SSRC"));
            action = adopt_new;
        } else if (port.last_rtp_time != 0) {
            // Another sender needs both 100 ms without media and permission from the learning
            // window; with either test alone a second stream could take over a running call.
            if (arrival - port.last_rtp_time < foreign_quiet_time ||
                !may_learn_rtp_source(port, source, arrival)) {
                // The count must pass 99, so packets 1 to 100 are only counted and the 101st is
                // logged and starts the count again. The reset happens with logging off too.
                if (port.foreign_ssrc_count > foreign_log_every) {
                    if (log_enabled(LOG_MEDIA, 5) ||
                        (port.log_domain && log_enabled_domain(LOG_MEDIA, 5, int(port.log_domain))))
                        port_log(port, LOG_MEDIA, 5,
                                 str_format("Ignoring media from %s (0x%h)", print_adr_port(source),
                                            str(ssrc, 4)));
                    port.foreign_ssrc_count = 0;
                } else {
                    port.foreign_ssrc_count++;
                }
                capture_received(port, data, length, source, arrival);
                return drop(port);
            }
            if (log_enabled(LOG_MEDIA, 5))
                port_log(port, LOG_MEDIA, 5,
                         str_format("Tuning to new SSRC from %s", print_adr_port(source)));
            action = adopt_new;
        }
    }

    // A new stream counts its sequence afresh from 0x8000.
    int previous_seq = action == adopt_new ? 0x8000 : port.highest_seq;
    int payload_length = length - header;
    uint16_t sequence = uint16_t(get_be16(data + 2));
    // The high half is borrowed from the previous extended number, and a result more than half the
    // range lower is taken as a wrap. After 0x1FFFE, sequence 3 first gives 0x10003; that is below
    // 0x17FFE, so it becomes 0x20003. From the starting value 0x8000 the limit is 0, so the first
    // number of a new stream stays as it is.
    int extended = (previous_seq & ~0xffff) | sequence;
    if (extended < previous_seq - 0x8000) extended += 0x10000;
    if (!str_is_empty(port.srtp_remote_key)) {
        // A stream about to be adopted gets its receive context keyed first.
        if (action != keep) apply_remote_srtp_key(port);
        srtp_context& in = port.srtp_in;
        if (in.tag_length > 0) {
            int mki = in.mki_length < 0 ? 0 : in.mki_length;
            bool matched = false;
            // A shorter payload cannot hold the tag and MKI; without this test the tag would be
            // read out of the header and the reduced payload length would fall below 0.
            if (payload_length >= in.tag_length + mki) {
                const uint8_t* tag = data + length - in.tag_length;
                // Only the low 16 bits of the SRTP index travel in the packet, so the rollover
                // counter has to be guessed; the first step whose tag matches ends the search.
                for (int step : rollover_steps)
                    if (srtp_check_rtp_tag(in, tag, data, length - in.tag_length, step)) {
                        matched = true;
                        break;
                    }
            }
            if (!matched) {
                // A packet without a matching tag is captured as it came and counted, and leaves
                // before the sequence number, SSRC, source and statistics are updated.
                capture_received(port, data, length, source, arrival);
                count_srtp_error(port);
                return drop(port);
            }
            // After a match the context's rollover counter replaces the estimate made above, so
            // that highest_seq and the SRTP context speak of the same index.
            extended = int(in.roc << 16) | sequence;
            payload_length -= in.tag_length + mki;
        }
        srtp_set_rtp_index(in, sequence);
        // SRTP leaves the header unencrypted, so it is copied as it is and only the payload is
        // transformed. From here data and ssrc point into clear_packet, and all later steps read
        // the decrypted copy.
        memcpy(clear_packet, data, size_t(header));
        srtp_unprotect_rtp(clear_packet + header, in, data + header, payload_length, sequence,
                           get_be32(ssrc));
        data = clear_packet;
        ssrc = data + 8;
    }
    port.highest_seq = extended;
    // With SRTP the capture gets the decrypted packet without tag and MKI, hence the computed
    // length; without SRTP the sum equals the received length.
    capture_received(port, data, header + payload_length, source, arrival);

    bool ssrc_changed = false;
    if (action != keep) {
        str_set_bytes(port.remote_ssrc, ssrc, 4);
        if (action == adopt_new) {
            ssrc_changed = true;
            port.foreign_ssrc_count = 0;
        }
    }

    // The source is learned only at this point, so a packet whose tag did not match never moves
    // the media.
    if (!from_source && may_learn_rtp_source(port, source, arrival)) {
        port.rtp_source = source;
        update_destination_after_sdp(port);
    }
    port.packets_received++;
    port.octets_received += unsigned(length);
    port.media_started = 1;
    port.receive_codec = codec;
    uint32_t timestamp = get_be32(data + 4);
    // The statistics are updated before the repeat test below, so that they see duplicates as
    // well.
    update_jitter(port.rtcp, timestamp, arrival_units(arrival));
    update_sequence(port.rtcp, sequence);
    if (port.rtcp.xr_enabled)
        record_packet(port.rtcp, port.highest_seq, timestamp, arrival_units(arrival));
    port.last_rtp_time = arrival;
    // Stops a repeat of the packet just before it. An older packet that comes again goes on from
    // here, and decode_in_order looks for it among the numbers it has decoded or queued.
    if (port.highest_seq == previous_seq) return;

    const uint8_t* payload = data + header;
    // With no event type negotiated, a 4-byte payload that begins with a code from 0 to 11 is
    // taken for an RFC 4733 event and its payload type is remembered. From then on use_inband_dtmf
    // alone no longer has the audio decoded and searched for keys.
    if (port.telephone_event_pt == ~0u && payload_length == 4 && payload[0] <= 11) {
        port_log(port, LOG_MEDIA, 7, str_format("Received RFC4733 DTMF on codec %d", payload_type));
        port.telephone_event_pt = unsigned(payload_type);
    }
    bool event = is_event_codec(port, codec, payload_type);
    if (event && codec < 0) codec = codec_telephone_event;

    // Relaying needs only the coded payload, so the packet is decoded just for those who listen to
    // samples: the tone and key detectors, recorders, listeners and the group.
    bool wants_audio = port.fax_detection ||
                       (port.use_inband_dtmf && port.telephone_event_pt == ~0u) ||
                       port.analog_trunk || !port.recorders.empty() || !port.listeners.empty() ||
                       port.group_id != 0;
    int decoded = 0;
    if (wants_audio)
        decoded = decode_in_order(port, port.highest_seq, codec, payload, payload_length,
                                  ssrc_changed, decoded_audio, decoded_capacity);

    // All packets of one press carry the same timestamp, so a changed timestamp marks a new key;
    // the updates and repeats that follow are not reported again.
    if (event && payload_length >= 4 && timestamp != port.last_event_timestamp &&
        unsigned(payload_type) == port.telephone_event_pt) {
        if (port.report_dtmf) report_dtmf_digit(port, payload[0]);
        port.last_event_timestamp = timestamp;
        relay_info_dtmf(port, payload[0]);
    }

    if (wants_audio) {
        // detect_inband_keys may swap payload, codec and timestamp for an event meant for the
        // receivers in send_to. The recorders and the group must still be told what really
        // arrived, so the received values are set aside first.
        bool received_event = event;
        const uint8_t* received_payload = payload;
        int received_length = payload_length;
        if (decoded > 0 &&
            (port.fax_detection || (port.use_inband_dtmf && port.telephone_event_pt == ~0u))) {
            if (detect_inband_keys(port, decoded, payload, payload_length, codec, timestamp))
                event = true;
        }
        use_decoded_audio(port, decoded, received_event, received_payload, received_length);
    }

    relay_to_send_to(port, codec, payload, payload_length, marker, timestamp, event, arrival);
}

// Passes the datagram unchanged to the ports in send_to while watching the key agreement go by.
// Confirm2 or Conf2ACK sets zrtp_confirmed, after which rtp_input sends the RTP packets here too,
// because the two ends now encrypt between themselves and the payload cannot be decoded. GoClear
// or ClearACK ends that.
void zrtp_path(call_port& port, const uint8_t* data, int length, const adr_port& source,
               time_ns arrival) {
    // ZRTP never moves the media: only the learned source is relayed.
    if (!adr_port_is_empty(port.rtp_source) && !same_address(source, port.rtp_source))
        return drop(port);
    port.last_rtp_time = arrival;
    // The ZRTP header is 12 bytes with its magic word at byte 4. The message begins with 2 bytes
    // of preamble and 2 of length, so its 8-character type lies at bytes 16 to 23 and 24 bytes
    // must be present.
    if (data[0] == 16 && length >= 24 && memcmp(data + 4, "ZRTP", 4) == 0) {
        const char* type = reinterpret_cast<const char*>(data + 16);
        if (memcmp(type, "Conf2ACK", 8) == 0 || memcmp(type, "Confirm2", 8) == 0) {
            // With SRTP keys of our own the packets stay checked.
            if (str_is_empty(port.srtp_remote_key)) port.zrtp_confirmed = 1;
        } else if (memcmp(type, "GoClear ", 8) == 0 || memcmp(type, "ClearACK", 8) == 0) {
            port.zrtp_confirmed = 0;
        }
    }
    for (int t : port.send_to) {
        if (!is_port_number(t)) continue;
        call_port& target = get_call_port(t);
        if (is_port_free(target)) continue;
        // Bytes 8 to 11 hold the SSRC in ZRTP and RTP headers alike, so this serves both kinds of
        // packet; the 12-byte minimum in rtp_input makes the read valid.
        str_set_bytes(target.ssrc, data + 8, 4);
        relay_packet(target, data, length, arrival);
    }
}

// The RTP thread's view of the media sockets: which port and socket owns
// a descriptor.
enum socket_kind {
    rtp_ipv4,
    rtp_ipv6,
    rtcp_ipv4,
    rtcp_ipv6,
    t38_ipv4,
    t38_ipv6,
    relay_image,
    relay_video,
    socket_kinds
};
// The passed-through streams by their key in the port's extra_media.
const int image_stream = 1;
const int video_stream = 2;
// With eight kinds, the IPv4 RTCP socket of port 5 is stored as 5 * 8 + 2 = 42, and 42 / 8 and 42
// % 8 give both parts back. Nothing clears an entry when its socket closes, so a reader has to
// compare the descriptor with the port's present socket.
std::vector<int> descriptor_owner;  // port number * socket_kinds + kind; -1 none
std::vector<int> polled_ports;
uint8_t receive_buffer[65536];
adr_port receive_source;

void own_descriptor(int fd, int value) {
    if (fd < 0) return;
    // The 64 spare entries save a reallocation for each slightly higher descriptor; new entries
    // start as -1, owned by no port.
    if (size_t(fd) >= descriptor_owner.size()) descriptor_owner.resize(size_t(fd) + 64, -1);
    descriptor_owner[size_t(fd)] = value;
}

void add_socket(std::vector<pollfd>& out, const UDP& socket, int owner) {
    int fd = udp_socket(socket);
    if (fd < 0) return;
    own_descriptor(fd, owner);
    out.push_back(pollfd{fd, POLLIN, 0});
}

}  // namespace

// Appends to out without emptying it. Owners are written while the descriptors are listed, so this
// has to run before media_descriptor_ready is given any of them; a descriptor never listed here is
// not recognised as a port's.
void collect_media_descriptors(std::vector<pollfd>& out) {
    listed_ports(polled_ports);
    for (int number : polled_ports) {
        if (!is_port_number(number)) continue;
        call_port& port = get_call_port(number);
        if (is_port_free(port)) continue;
        add_socket(out, port.rtp_socket, number * socket_kinds + rtp_ipv4);
        add_socket(out, port.rtp_socket6, number * socket_kinds + rtp_ipv6);
        add_socket(out, port.rtcp_socket, number * socket_kinds + rtcp_ipv4);
        add_socket(out, port.rtcp_socket6, number * socket_kinds + rtcp_ipv6);
        add_socket(out, port.t38_socket, number * socket_kinds + t38_ipv4);
        add_socket(out, port.t38_socket6, number * socket_kinds + t38_ipv6);
        for (auto& [stream, entry] : port.extra_media)
            if (stream == image_stream || stream == video_stream)
                add_socket(out, entry.socket,
                           number * socket_kinds + (stream == image_stream ? relay_image : relay_video));
    }
    collect_music_descriptors(out);
}

namespace {

const UDP& socket_of(const call_port& port, int kind) {
    // Stands in for a stream the port does not have. It is static because the function returns a
    // reference, which must outlive the call.
    static const UDP none;
    switch (kind) {
        case relay_image:
        case relay_video: {
            auto at = port.extra_media.find(kind == relay_image ? image_stream : video_stream);
            return at == port.extra_media.end() ? none : at->second.socket;
        }
        case rtp_ipv6:
            return port.rtp_socket6;
        case rtcp_ipv4:
            return port.rtcp_socket;
        case rtcp_ipv6:
            return port.rtcp_socket6;
        case t38_ipv4:
            return port.t38_socket;
        case t38_ipv6:
            return port.t38_socket6;
        default:
            return port.rtp_socket;
    }
}

// The source of a received datagram, written into the engine's own record
// (its address keeps its block).
bool read_source(const sockaddr_storage& from, adr_port& out) {
    if (from.ss_family == AF_INET) {
        auto& a = reinterpret_cast<const sockaddr_in&>(from);
        str_set_bytes(out.ip, &a.sin_addr, 4);
        out.port = ntohs(a.sin_port);
        return true;
    }
    if (from.ss_family == AF_INET6) {
        auto& a = reinterpret_cast<const sockaddr_in6&>(from);
        str_set_bytes(out.ip, &a.sin6_addr, 16);
        out.port = ntohs(a.sin6_port);
        return true;
    }
    return false;
}

// A datagram of a passed-through stream (video, or an image stream the
// port does not terminate): it follows a moved source and goes unchanged
// to the same stream of every port the port sends to.
void relay_passthrough(call_port& port, int stream, const uint8_t* data, int length,
                       const adr_port& source, time_ns arrival) {
    auto own = port.extra_media.find(stream);
    if (own == port.extra_media.end()) return;
    port.last_other_media_time = arrival;
    port.packets_received++;
    track_video_source(own->second, source);
    for (int t : port.send_to) {
        if (!is_port_number(t)) continue;
        call_port& target = get_call_port(t);
        if (is_port_free(target)) continue;
        auto theirs = target.extra_media.find(stream);
        if (theirs == target.extra_media.end() || !udp_is_open(theirs->second.socket) ||
            adr_port_is_empty(theirs->second.address))
            continue;
        // Only what was really sent counts: after a failed send the target's packet count and last
        // media time stay as they were.
        if (!udp_sendto(theirs->second.socket, data, length)) continue;
        target.packets_sent++;
        target.last_other_media_time = arrival;
    }
}

// Each call takes one queued error and fails when none is left, which ends the loop. The contents
// are thrown away; the aim is only to empty the queue.
void drain_error_queue(int fd) {
    for (int i = 0; i < drained_per_wake; i++) {
        msghdr message{};
        char control[512];
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return;
    }
}

// Reads what waits on a port's socket; false when the descriptor is no
// port's socket now.
bool port_descriptor_ready(const pollfd& entry, time_ns arrival) {
    if (entry.fd < 0 || size_t(entry.fd) >= descriptor_owner.size()) return false;
    int owner = descriptor_owner[size_t(entry.fd)];
    if (owner < 0) return false;
    int number = owner / socket_kinds;
    int kind = owner % socket_kinds;
    bool rtcp = kind == rtcp_ipv4 || kind == rtcp_ipv6;
    // The port and its socket are checked again for each datagram, because handling one can free
    // the port or close this very socket, as update_rtp_destination does on a change of family. A
    // mismatch in the first round returns false, so that music on hold is offered the descriptor;
    // later it returns true, since datagrams have already been handled.
    for (int i = 0; i < drained_per_wake; i++) {
        call_port& port = get_call_port(number);
        if (is_port_free(port)) return i > 0;
        if (udp_socket(socket_of(port, kind)) != entry.fd) return i > 0;
        sockaddr_storage from;
        socklen_t from_length = sizeof from;
        ssize_t n = recvfrom(entry.fd, receive_buffer, sizeof receive_buffer, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n < 0) {
            // A peer's ICMP error waits in the error queue; read it, or the
            // descriptor stays ready.
            if (errno != EAGAIN && errno != EWOULDBLOCK) drain_error_queue(entry.fd);
            return true;
        }
        if (!read_source(from, receive_source)) continue;
        if (rtcp) {
            rtcp_input(port, receive_buffer, int(n), receive_source, arrival);
            continue;
        }
        if (kind == t38_ipv4 || kind == t38_ipv6) {
            receive_t38_packet(port, receive_buffer, int(n), receive_source, arrival);
            continue;
        }
        if (kind == relay_image || kind == relay_video) {
            relay_passthrough(port, kind == relay_image ? image_stream : video_stream,
                              receive_buffer, int(n), receive_source, arrival);
            continue;
        }
        // ICE checks are tried first, and what is refused there goes on. A browser leg carries
        // RTCP on the RTP port; it must be split off before rtp_input, where its version bits
        // would make it pass for RTP.
        if (answer_ice_check(port, receive_buffer, int(n), receive_source, arrival)) continue;
        if (port.webrtc && is_multiplexed_rtcp(receive_buffer, int(n))) {
            multiplexed_rtcp_input(port, receive_buffer, int(n), receive_source, arrival);
            continue;
        }
        rtp_input(port, receive_buffer, int(n), receive_source, arrival);
    }
    return true;
}

}  // namespace

void media_descriptor_ready(const pollfd& entry, time_ns arrival) {
    if (!port_descriptor_ready(entry, arrival)) music_descriptor_ready(entry, arrival);
}

namespace {

// Names the address in the send itself and leaves the socket's stored destination alone, because a
// check is answered to where it came from even when media goes elsewhere. A failed send is neither
// retried nor reported.
void send_to_address(call_port& port, const adr_port& to, const str& data) {
    const UDP& socket = str_length(to.ip) == 16 ? port.rtp_socket6 : port.rtp_socket;
    int fd = udp_socket(socket);
    if (fd < 0 || str_is_empty(data)) return;
    sockaddr_storage address;
    int address_length = make_sockaddr(to, address);
    sendto(fd, str_data(data), size_t(str_length(data)), MSG_DONTWAIT,
           reinterpret_cast<sockaddr*>(&address), socklen_t(address_length));
}

// Our ICE tie-breaker, fixed for the process.
const str& tie_breaker() {
    static const str value = random_bytes(8);
    return value;
}

bool is_address_family(const adr_port& a, int bytes) {
    return str_length(a.ip) == bytes;
}

}  // namespace

// Tells whether source may become the port's learned source at this moment. A source_window_end of
// 0 is a closed window, while the exact end time still counts as open. Once ICE has confirmed an
// address only that one passes; before that, the source needs the same address length as the
// signalled one, so an IPv6 source is refused after an IPv4 address was signalled.
bool may_learn_rtp_source(const call_port& port, const adr_port& source, time_ns now) {
    if (!adr_port_is_set(source)) return false;
    if (port.source_window_end == 0 || now > port.source_window_end) return false;
    if (!adr_port_is_empty(port.ice_confirmed_address))
        return same_address(source, port.ice_confirmed_address);
    // Only from the family the far end signalled (an unspecified address
    // too names its family); with nothing signalled no source is learned.
    const ip_adr& signalled = port.sdp_media_address.ip;
    if (str_is_empty(signalled)) return false;
    return str_length(source.ip) == str_length(signalled);
}

void rtp_input(call_port& port, const uint8_t* data, int length, const adr_port& source,
               time_ns arrival) {
    if (length <= 0) return;
    // Filled in from the first datagram when nothing has set it before, ahead of the captures
    // below, which record it as the receiving address.
    if (adr_port_is_empty(port.local_rtp_address)) set_local_media_addresses(port, source);
    // Twelve bytes are the fixed RTP header. The paths below rely on this minimum when they read
    // up to byte 11 without measuring again.
    if (length < 12) {
        capture_received(port, data, length, source, arrival);
        return drop(port);
    }
    uint8_t first = data[0];
    // The first byte tells the protocols apart: 0 and 1 are STUN, 16 is ZRTP, 20 to 23 DTLS and
    // 128 to 191 RTP. Their order matters for confirmed ZRTP, which has to be tested before RTP so
    // that its encrypted packets are relayed and not decoded. Of the STUN messages, only those
    // that answer_ice_check did not consume arrive here from the sockets.
    if (first <= 1) {
        port.last_rtp_time = arrival;
        capture_received(port, data, length, source, arrival);
        answer_stun_binding(port, data, length, source, arrival);
        return;
    }
    if (first >= 20 && first <= 23) {
        // Records of the DTLS handshake reach the control half only from the
        // address the port's ICE check confirmed.
        if (adr_port_is_empty(port.ice_confirmed_address) ||
            !same_address(source, port.ice_confirmed_address))
            return drop(port);
        srv_post_dtls_input(str(data, length), port.call_id, str("dtlsinput"));
        return;
    }
    if (first == 16 || (port.zrtp_confirmed && str_is_empty(port.srtp_remote_key))) {
        zrtp_path(port, data, length, source, arrival);
        return;
    }
    if ((first & 0xc0) == 0x80) {
        rtp_path(port, data, length, source, arrival);
        return;
    }
    // A datagram of no known kind is not relayed, but it still counts as a sign of life in
    // last_rtp_time.
    port.last_rtp_time = arrival;
    capture_received(port, data, length, source, arrival);
}

// Writes a plain STUN success into out, which must have room for 44 bytes: 20 of header, 8 ahead
// of the address and up to 16 of address. Returns the length, 32 for an IPv4 source, or 0 when the
// message is not a binding request or the source has neither address size.
int build_stun_binding_answer(const uint8_t* data, int length, const adr_port& source,
                              uint8_t* out) {
    if (length < 20 || get_be16(data) != unsigned(stun_binding_request)) return 0;
    int address_bytes = is_address_family(source, 16) ? 16 : 4;
    if (!is_address_family(source, address_bytes)) return 0;
    put_be16(out, stun_binding_success);
    // STUN lengths leave out the header they stand in: for IPv4 the message length is 8 + 4 = 12,
    // and the attribute's own length below is 4 + 4 = 8.
    put_be16(out + 2, unsigned(8 + address_bytes));
    put_be32(out + 4, stun_cookie);
    // Bytes 8 to 19 are the transaction id, which must come back unchanged for the sender to match
    // the answer to its request.
    memcpy(out + 8, data + 8, 12);
    put_be16(out + 20, stun_mapped_address);
    put_be16(out + 22, unsigned(4 + address_bytes));
    out[24] = 0;
    out[25] = address_bytes == 16 ? 2 : 1;
    put_be16(out + 26, unsigned(source.port) & 0xffff);
    memcpy(out + 28, str_data(source.ip), size_t(address_bytes));
    return 28 + address_bytes;
}

void answer_stun_binding(call_port& port, const uint8_t* data, int length, const adr_port& source,
                         time_ns arrival) {
    uint8_t answer[44];
    int n = build_stun_binding_answer(data, length, source, answer);
    if (n > 0) relay_packet(port, answer, n, arrival);
}

// Returns an empty string unless the request passes all its tests: local credentials present, well
// formed, the right user name, integrity and fingerprint. answer_ice_check takes an empty result
// as the sign to drop the datagram.
str build_ice_answer(const call_port& port, const str& request, const adr_port& source) {
    if (str_is_empty(port.ice_local_ufrag) || str_is_empty(port.ice_local_pwd)) return str();
    stun_message check(request, true);
    if (!check.well_formed || check.type != stun_binding_request) return str();
    str user = stun_get_attribute(check, stun_username);
    str prefix = port.ice_local_ufrag;
    str_append_char(prefix, ':');
    // USERNAME holds the receiver's fragment, a colon and the sender's fragment. With a local
    // fragment of "abcd", "abcd:wxyz" passes; "abcd:" does not, as something has to follow the
    // colon.
    if (str_length(user) <= str_length(prefix) ||
        !str_equals(str_left(user, str_length(prefix)), prefix))
        return str();
    if (!stun_check_integrity(check, port.ice_local_pwd) || !stun_check_fingerprint(check))
        return str();
    int address_bytes = str_length(source.ip);
    if (address_bytes != 4 && address_bytes != 16) return str();

    // XOR-MAPPED-ADDRESS: the port with the cookie's high half, the address
    // with the cookie and, for IPv6, the transaction id.
    uint8_t mask[16];
    put_be32(mask, stun_cookie);
    memcpy(mask + 4, str_data(check.transaction_id),
           size_t(str_length(check.transaction_id) < 12 ? str_length(check.transaction_id) : 12));
    uint8_t address[16];
    for (int i = 0; i < address_bytes; i++)
        address[i] = uint8_t(str_char_at(source.ip, i) ^ mask[i]);
    // Port 5000 is 0x1388; with the cookie's high half 0x2112 it becomes 0x329A. The receiver
    // applies the same mask to get it back.
    int mapped_port = (source.port ^ int(stun_cookie >> 16)) & 0xffff;

    stun_message answer(stun_binding_success, check.transaction_id, true);
    stun_set_attribute(
        answer, stun_xor_mapped_address,
        stun_address_value(address_bytes == 16 ? 2 : 1, str(address, address_bytes), mapped_port));
    stun_set_attribute(answer, stun_username, user);
    stun_set_attribute(answer, stun_ice_controlled, tie_breaker());
    // The answer is signed with the password the request was checked against, as STUN short-term
    // credentials require. The fingerprint is requested last because it also covers the integrity
    // attribute.
    stun_set_integrity_key(answer, port.ice_local_pwd);
    stun_request_fingerprint(answer);
    return stun_message_encode(answer);
}

// Returns true when the datagram is used up. False lets the caller go on to rtp_input, as for a
// request without USERNAME, which is then answered there as plain STUN. A request that has a user
// name but fails its tests is dropped and returns true, so that it does not get that plain answer.
bool answer_ice_check(call_port& port, const uint8_t* data, int length, const adr_port& source,
                      time_ns arrival) {
    if (str_is_empty(port.ice_local_ufrag) || length < 20 || data[0] > 1) return false;
    if (get_be32(data + 4) != stun_cookie) return false;
    int type = int(get_be16(data));
    str bytes(data, length);
    if (type == stun_binding_success) {
        // The answer to the port's own check.
        stun_message answer(bytes, true);
        if (!answer.well_formed) return false;
        if (!str_is_empty(port.ice_remote_pwd) &&
            !stun_check_integrity(answer, port.ice_remote_pwd))
            return false;
        port.ice_confirmed_address = source;
        port.last_rtp_time = arrival;
        // Successful answers can arrive repeatedly during a call; the flag has the handshake
        // started by the first one only.
        if (!port.dtls_started) {
            port.dtls_started = 1;
            srv_post_dtls_input(str(), port.call_id, str("dtlsstart"));
        }
        return true;
    }
    if (type != stun_binding_request) return false;
    stun_message check(bytes, true);
    if (str_is_empty(stun_get_attribute(check, stun_username))) return false;
    str answer = build_ice_answer(port, bytes, source);
    if (str_is_empty(answer)) {
        drop(port);
        return true;
    }
    port.last_rtp_time = arrival;
    // A browser checks every pair it has; as the lite side we follow the
    // first that passes until the controlling side nominates one
    // (USE-CANDIDATE), then that one.
    bool nominated = !str_is_empty(stun_get_attribute(check, stun_use_candidate));
    if (!same_address(source, port.ice_confirmed_address) &&
        (nominated || adr_port_is_empty(port.ice_confirmed_address))) {
        // A later pair without nomination is answered below but moves nothing. The address has to
        // be stored before the destination is chosen, because update_rtp_destination looks at the
        // confirmed address first and would otherwise keep the old one.
        port.ice_confirmed_address = source;
        open_rtp_source_window(port);
        // Media and DTLS follow the address the browser proved; the one in
        // its session description may be a placeholder.
        update_rtp_destination(port);
    }
    send_to_address(port, source, answer);
    // An ICE-lite agent sends no checks of its own: the first check that
    // passed starts the handshake. Where the browser is the DTLS client the
    // control half has prepared the server role and takes this as a no-op.
    if (port.webrtc && !port.dtls_started) {
        port.dtls_started = 1;
        srv_post_dtls_input(str(), port.call_id, str("dtlsstart"));
    }
    return true;
}

// In RTCP the second byte is the packet type, 200 for a sender report. In RTP the same byte is
// marker and payload type, so a marked packet of type 72 would read as 200 too; that is why
// payload types 64 to 95 are to be avoided where both share a port.
bool is_multiplexed_rtcp(const uint8_t* data, int length) {
    return length >= 8 && (data[0] & 0xc0) == 0x80 && data[1] >= 192 && data[1] <= 223;
}

void multiplexed_rtcp_input(call_port& port, uint8_t* data, int length, const adr_port& source,
                            time_ns arrival) {
    if (adr_port_is_empty(port.ice_confirmed_address) ||
        !same_address(source, port.ice_confirmed_address))
        return drop(port);
    rtcp_input(port, data, length, source, arrival);
}

void apply_dtls_keys(call_port& port, const str& material, const str& profile, const str& mki,
                     const str& connection_end) {
    if (str_length(material) < 60) {
        port_log(port, LOG_MEDIA, 3, str("Exported DTLS keys too short, not applied"));
        return;
    }
    // The 60 bytes are client key, server key, client salt and server salt, with 16-byte keys and
    // 14-byte salts. The client's pair is therefore bytes 0 to 15 and 32 to 45, the server's 16 to
    // 31 and 46 to 59; each is joined into one key-and-salt string.
    str client = str_left(material, 16) + str_substr(material, 32, 14);
    str server = str_substr(material, 16, 16) + str_substr(material, 46, 14);
    bool client_end = str_equals_cstr(connection_end, "client");
    // Each end encrypts with its own pair: as the DTLS client we send with the client's and
    // receive with the server's, and the other way round as the server.
    port.srtp_local_key = client_end ? client : server;
    port.srtp_remote_key = client_end ? server : client;
    apply_local_srtp_key(port);
    apply_remote_srtp_key(port);
    // Profile 1 has an 80-bit tag, 10 bytes on the wire; any other value is handled as the 32-bit
    // one with 4 bytes. The tag lengths are written after both keys have been applied, so the
    // negotiated profile has the last word.
    bool long_tag = bytes_to_uint(profile) == 1;
    port.srtp_suite = str(long_tag ? "AES_CM_128_HMAC_SHA1_80" : "AES_CM_128_HMAC_SHA1_32");
    port.srtp_tag = long_tag ? 2 : 1;
    port.srtp_in.tag_length = long_tag ? 10 : 4;
    port.srtp_out.tag_length = long_tag ? 10 : 4;
    // The text is the MKI's value and its length in bytes around a colon: "1:4" is the value 1 in
    // 4 bytes. rtp_path then takes those 4 bytes off the payload together with the tag.
    if (!str_is_empty(mki)) {
        port.srtp_in.mki_value = str_to_unsigned(str_field(mki, 0, ':'));
        port.srtp_in.mki_length = str_to_int(str_field(mki, 1, ':'));
    }
}

// Takes up to count entries from the head of the queue, appends their samples to out after the
// first used ones and returns the new total. An entry leaves the queue and enters recent_seq even
// when nothing could be decoded from it, so an unknown codec cannot block those behind it.
int decode_queued(call_port& port, int count, int16_t* out, int capacity, int used) {
    codec_state* state = port.decoder.get();
    for (int k = 0; k < count && port.rtp_queue_count > 0; k++) {
        rtp_queue_entry& head = port.rtp_queue[0];
        int codec = int(head.codec);
        if (is_decodable_codec(codec) && state) {
            used += decode_to_linear(*state, codec,
                                     reinterpret_cast<const uint8_t*>(str_data(head.payload)),
                                     str_length(head.payload), true, out + used, capacity - used);
            // Audio ends a running event tone, so the next event begins its tone from the first
            // sample.
            port.receive_tone_samples = 0;
            port.receive_tone = dtmf_tone();
        } else if (codec == codec_telephone_event && port.telephone_event_pt != ~0u &&
                   str_length(head.payload) >= 4) {
            // A received event heard as its tone, up to about 320 ms.
            auto* event = reinterpret_cast<const uint8_t*>(str_data(head.payload));
            int duration = int(get_be16(event + 2));
            // An event's duration counts from the start of the press, so only the part not yet
            // played is added: with 160 samples played, a duration of 400 adds three frames of 80.
            // The byte limit lets out grow to 2560 samples here, 320 ms at 8000 Hz, however long a
            // duration the packet claims.
            while (port.receive_tone_samples < duration && used * 2 <= max_event_tone_bytes &&
                   used + samples_per_frame <= capacity) {
                dtmf_tone_frame(out + used, port.receive_tone, event[0]);
                used += samples_per_frame;
                port.receive_tone_samples += samples_per_frame;
            }
        }
        // Keeps the numbers of the last four packets taken from the queue, oldest first, for
        // decode_in_order to recognise late copies by.
        if (port.recent_seq_count == queue_depth) {
            for (int i = 1; i < queue_depth; i++)
                port.recent_seq[i - 1] = port.recent_seq[i];
            port.recent_seq_count--;
        }
        port.recent_seq[port.recent_seq_count++] = head.sequence;
        // The shift comes after the last use of head, which refers to slot 0 and would then
        // already show the next packet.
        for (unsigned i = 1; i < port.rtp_queue_count; i++)
            copy_entry(port.rtp_queue[i - 1], port.rtp_queue[i]);
        port.rtp_queue_count--;
    }
    return used;
}

// Holds packets back so that late ones can still find a place, and returns the samples written to
// out, 0 when nothing was due. The first packet of a stream is decoded at once, as recent_seq is
// empty. Packets 2 to 5 then fill the queue; packet 6 finds it full, so 2 is decoded and 6 stored,
// and from there each new packet releases one.
int decode_in_order(call_port& port, int sequence, int codec, const uint8_t* payload, int length,
                    bool ssrc_changed, int16_t* out, int capacity) {
    int used = 0;
    // The old stream's packets are played out before the new stream's are queued, and its numbers
    // are forgotten, because the new stream may use the same ones.
    if (ssrc_changed) {
        used = decode_queued(port, int(port.rtp_queue_count), out, capacity, used);
        port.recent_seq_count = 0;
    } else if (port.rtp_queue_count > 0) {
        // A number more than 16 away from the head is treated as a break, and waiting for the gap
        // would gain nothing: with 100 at the head, 117 empties the queue while 116 does not.
        int distance = sequence - port.rtp_queue[0].sequence;
        if (distance > reorder_reach || distance < -reorder_reach)
            used = decode_queued(port, int(port.rtp_queue_count), out, capacity, used);
    }
    // A copy of a packet already decoded or still waiting is left out. Both exits return used and
    // not 0, since the queue may just have been emptied into out.
    for (int i = 0; i < port.recent_seq_count; i++)
        if (port.recent_seq[i] == sequence) return used;
    for (unsigned i = 0; i < port.rtp_queue_count; i++)
        if (port.rtp_queue[i].sequence == sequence) return used;
    // Room is made before the insertion, because the shift below writes one slot past the present
    // last entry.
    if (port.rtp_queue_count == queue_depth) used = decode_queued(port, 1, out, capacity, used);
    unsigned at = port.rtp_queue_count;
    for (unsigned i = 1; i < port.rtp_queue_count; i++)
        if (port.rtp_queue[i].sequence > sequence) {
            at = i;
            break;
        }
    // Moves from the back to the front, so that no entry is overwritten before it has been copied
    // on.
    for (unsigned i = port.rtp_queue_count; i > at; i--)
        copy_entry(port.rtp_queue[i], port.rtp_queue[i - 1]);
    rtp_queue_entry& entry = port.rtp_queue[at];
    entry.sequence = sequence;
    entry.codec = uint32_t(codec);
    str_set_bytes(entry.payload, payload, length);
    port.rtp_queue_count++;
    if (port.recent_seq_count == 0) used = decode_queued(port, 1, out, capacity, used);
    return used;
}
