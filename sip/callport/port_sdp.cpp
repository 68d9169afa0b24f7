// Offer and answer of a call port's audio, and the relay of descriptions
// that carry more than audio.
#include "sip/callport/port_sdp.h"

#include <cstring>
#include <set>

#include "base/encoding.h"
#include "base/format.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/text_utils.h"
#include "link/dialog_messages.h"
#include "link/srv_registry.h"
#include "net/run_locks.h"
#include "net/udp.h"
#include "sip/address_placeholders.h"
#include "sip/callport/call_port.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/callport/port_invite.h"
#include "sip/callport/port_life.h"
#include "sip/callport/port_requests.h"
#include "sip/callport/port_responses.h"
#include "sip/callport/port_shared.h"

namespace {

enum { relay_socket_attempts = 10, key_groups_per_line = 18, aes_cm_128_key_bytes = 30 };

const str blanks(" \t\r\n");

str setting(const char* name) {
    return srv_read_registry(srv_setting_index(name));
}

bool starts_with(const str& s, const char* prefix) {
    int n = int(strlen(prefix));
    return str_length(s) >= n && memcmp(str_data(s), prefix, n) == 0;
}

// The whole text is decimal digits, at most `digits` of them.
bool is_decimal(const str& s, int digits) {
    int n = str_length(s);
    if (n == 0 || n > digits) return false;
    for (int i = 0; i < n; i++)
        if (str_char_at(s, i) < '0' || str_char_at(s, i) > '9') return false;
    return true;
}

// The blank-separated field n (runs of blanks count as one).
str blank_field(const str& s, int n) {
    return str_field(s, n, ' ');
}

// The number before an optional "/count" of a media port text; -1 when it
// is none.
int media_port_number(const str& text) {
    str number = str_field(text, 0, '/');
    return is_decimal(number, 5) && str_to_int(number) <= 65535 ? str_to_int(number) : -1;
}

// The codec side through the port's hooks; a port without a payload map
// (no codec side) binds nothing.
int telephone_event() {
    return call_port_hooks.codec_by_name
               ? call_port_hooks.codec_by_name(str("telephone-event/8000"))
               : -1;
}
int g729() {
    return call_port_hooks.codec_by_name ? call_port_hooks.codec_by_name(str("G729/8000")) : -1;
}
str codec_name(int codec) {
    return call_port_hooks.codec_name ? call_port_hooks.codec_name(codec) : str();
}
int pt_of(call_port& port, int codec) {
    payload_map* map = port.payload_types.get();
    return map && call_port_hooks.payload_type_of ? call_port_hooks.payload_type_of(*map, codec)
                                                  : -1;
}
int codec_of(call_port& port, int payload_type) {
    payload_map* map = port.payload_types.get();
    return map && call_port_hooks.codec_of_payload_type
               ? call_port_hooks.codec_of_payload_type(*map, payload_type)
               : -1;
}
void bind(call_port& port, int payload_type, int codec) {
    payload_map* map = port.payload_types.get();
    if (map && call_port_hooks.bind_payload_type)
        call_port_hooks.bind_payload_type(*map, payload_type, codec);
}
void append_order(call_port& port, int codec) {
    payload_map* map = port.payload_types.get();
    if (map && call_port_hooks.append_codec_order) call_port_hooks.append_codec_order(*map, codec);
}
int default_codec_of(int payload_type) {
    return call_port_hooks.default_codec_of ? call_port_hooks.default_codec_of(payload_type) : -1;
}
int default_payload_type(int codec) {
    return call_port_hooks.default_payload_type ? call_port_hooks.default_payload_type(codec) : -1;
}

// The port's far end has answered or offered (sdp_state neither 0 nor 3)
// and listed no payload type for the codec.
bool far_end_lacks(call_port& port, int codec) {
    return port.sdp_state != 0 && port.sdp_state != 3 && pt_of(port, codec) < 0;
}

// The attribute name of "a=name:value" compared without case; the value is
// what follows the first colon.
bool attribute_is(const str& line, const char* name, str& value) {
    if (!starts_with(line, "a=")) return false;
    int colon = str_find(line, str(":"));
    int end = colon < 0 ? str_length(line) : colon;
    if (!str_equals_nocase_cstr(str_substr(line, 2, end - 2), name)) return false;
    value = colon < 0 ? str() : str_from(line, colon + 1);
    return true;
}

str crypto_line(const call_port& port) {
    return str_format("a=crypto:%d %s inline:%s", port.srtp_tag, port.srtp_suite,
                      base64_encode(port.srtp_local_key, key_groups_per_line));
}

void defuse_sdp(sdp& s) {
    str* fields[] = {&s.origin_user, &s.session_id,   &s.session_version, &s.origin_address,
                     &s.timing,      &s.session_name, &s.bandwidth,       &s.connection_address};
    for (str* f : fields)
        defuse_placeholders(*f);
    for (str& a : s.attributes)
        defuse_placeholders(a);
    for (sdp_media& m : s.media) {
        defuse_placeholders(m.media_type);
        defuse_placeholders(m.port);
        defuse_placeholders(m.profile);
        defuse_placeholders(m.direction);
        for (str& f : m.formats)
            defuse_placeholders(f);
        for (str& l : m.lines)
            defuse_placeholders(l);
    }
}

// Opens a relay socket on a random port of the range, bound to the
// any-address of the family.
void open_relay_socket(UDP& socket, const call_port& owner, bool ipv6) {
    if (udp_is_open(socket)) return;
    for (int attempt = 0; attempt < relay_socket_attempts; attempt++) {
        unsigned p = random_rtp_port(owner.rtp_port_begin, owner.rtp_port_end);
        if (open_udp(socket, int(p), ipv6 ? ip_any6 : ip_any4, false)) {
            set_udp_tos(socket, owner.tos);
            return;
        }
    }
}

// Algorithm of the relay on the receiving port a.
void relay_sdp(call_port& a, const sdp& remote) {
    a.held_sdp = remote;
    a.sdp_relay_state = a.sdp_relay_state == 2 ? 3 : 2;
    for (sdp_media& m : a.held_sdp.media) {
        int kind = media_kind(m);
        if (media_port_number(m.port) <= 0 || (kind != 1 && kind != 2)) continue;
        adr_port address;
        address.ip = parse_ip_adr(a.held_sdp.connection_address);
        address.port = media_port_number(m.port);
        get_media_address(address, m.lines);
        bool ipv6 = str_length(address.ip) == 16;
        extra_media_entry& own = a.extra_media[kind];
        if (adr_port_is_empty(own.address) && !str_is_empty(address.ip)) {
            own.address = address;
            port_log(
                a, LOG_MEDIA, 8,
                str_format("Setting destination to %s for passthrough", print_adr_port(address)));
        }
        open_relay_socket(own.socket, a, ipv6);
        if (udp_is_open(own.socket) && !str_is_empty(address.ip))
            set_destination(own.socket, own.address);
        for (int b : a.send_to) {
            if (!is_port_number(b)) continue;
            extra_media_entry& theirs = get_call_port(b).extra_media[kind];
            open_relay_socket(theirs.socket, a, ipv6);
            m.port = str_from_int(udp_is_open(theirs.socket) ? get_udp_port(theirs.socket) : 0);
        }
    }
    make_sdp_template(a.held_sdp);
    for (int b : a.send_to) {
        if (!is_port_number(b)) continue;
        call_port& other = get_call_port(b);
        other.sdp_relay_state = a.sdp_relay_state;
        update_codecs(other);
    }
}

// One usable SDES crypto line of the media: suite, tag, key and MKI length
// are taken and the port's SRTP parameters set; false when the line is not
// usable (unknown suite, a suite without authentication tag, a key of the
// wrong length, a malformed tag or MKI).
bool take_crypto_line(call_port& port, const sdp_media& media, const str& value) {
    str tag = blank_field(value, 0);
    str suite = blank_field(value, 1);
    str params = blank_field(value, 2);
    int tag_length;
    if (str_equals_cstr(suite, "AES_CM_128_HMAC_SHA1_32"))
        tag_length = 4;
    else if (str_equals_cstr(suite, "AES_CM_128_HMAC_SHA1_80"))
        tag_length = 10;
    else
        return false;  // the "_0" suite has no authentication tag: refused like an unknown one
    if (!is_decimal(tag, 9) || !starts_with(params, "inline:")) return false;
    str key_params = str_from(params, 7);
    str key = base64_decode(str_field(key_params, 0, '|'));
    if (str_length(key) != aes_cm_128_key_bytes) return false;
    str mki = str_field(key_params, 2, '|');
    int mki_length = 0;
    if (!str_is_empty(mki)) {
        str length = str_field(mki, 1, ':');
        if (!is_decimal(str_field(mki, 0, ':'), 9) || !is_decimal(length, 3) ||
            str_to_int(length) < 1 || str_to_int(length) > 128)
            return false;
        mki_length = str_to_int(length);
    }
    port.srtp_suite = suite;
    port.media_profile = media.profile;
    port.srtp_tag = str_to_int(tag);
    if (str_differs(key, port.srtp_remote_key)) {
        port.srtp_remote_key = key;
        apply_remote_srtp_key(port);
    }
    port.srtp_out.tag_length = tag_length;
    port.srtp_in.tag_length = tag_length;
    port.srtp_in.mki_length = mki_length;
    return true;
}

bool is_audio_profile(const str& profile) {
    return str_equals_cstr(profile, "RTP/AVP") || str_equals_cstr(profile, "RTP/SAVP") ||
           str_equals_cstr(profile, "RTP/SAVPF") || str_equals_cstr(profile, "UDP/TLS/RTP/SAVPF");
}

// The numeric formats of the media from 0 to 95 bound through the static
// table.
void bind_static_formats(call_port& port, const sdp_media& media, bool log) {
    for (const str& f : media.formats) {
        if (!is_decimal(f, 2)) continue;
        int pt = str_to_int(f);
        int codec = default_codec_of(pt);
        if (pt > 95 || codec < 0) continue;
        bind(port, pt, codec);
        if (log)
            port_log(port, LOG_MEDIA, 8,
                     str_format("Added predefined codec %d (mapped to %d)", codec, pt));
    }
}

// An "a=rtpmap:" value binds its payload type to the named codec unless the
// codec has a payload type already.
void bind_rtpmap(call_port& port, const str& value, bool log) {
    str pt_text = blank_field(value, 0);
    if (!is_decimal(pt_text, 3) || str_to_int(pt_text) > 127 || !call_port_hooks.codec_by_name)
        return;
    int codec = call_port_hooks.codec_by_name(blank_field(value, 1));
    if (codec < 0 || pt_of(port, codec) >= 0) return;
    int pt = str_to_int(pt_text);
    bind(port, pt, codec);
    if (log)
        port_log(port, LOG_MEDIA, 8, str_format("Added rtpmap codec %d (mapped to %d)", codec, pt));
}

void take_ptime(call_port& port, const str& value) {
    str text = str_trim(value, blanks);
    port.remote_ptime = text;
    port.ptime = is_decimal(text, 4) ? str_to_int(text) : 0;
    if (port.ptime < 1 || port.ptime % 10 != 0) {
        port_log(port, LOG_MEDIA, 4, str_format("Cannot process ptime %s", value));
        port.ptime = str_to_int(setting("packet_size"));
        str_clear(port.remote_ptime);
    } else {
        port_log(port, LOG_MEDIA, 7, str_format("Set packet length to %d", port.ptime));
    }
}

// "a=rtcp:" port [IN IP4|IP6 address]; the port 0 or none when the value
// gives none.
void take_rtcp(const str& value, int& rtcp_port, ip_adr& rtcp_address) {
    str text = str_trim(value, blanks);
    str port_text = blank_field(text, 0);
    rtcp_port =
        is_decimal(port_text, 5) && str_to_int(port_text) <= 65535 ? str_to_int(port_text) : 0;
    str_clear(rtcp_address);
    if (str_equals_nocase_cstr(blank_field(text, 1), "IN") &&
        (str_equals_nocase_cstr(blank_field(text, 2), "IP4") ||
         str_equals_nocase_cstr(blank_field(text, 2), "IP6")))
        rtcp_address = parse_ip_adr(blank_field(text, 3));
}

void send_sdp_request(call_port& port, const char* method) {
    bool relaying = port.sdp_relay_state != 0;
    sdp body = relaying ? build_relay_sdp(port) : port.local_sdp;
    ::send_sdp_request(port, method, body, port.secure_rtp != 0);
}

void answer_invite(call_port& port) {
    if (port.sdp_relay_state == 0) {
        send_invite_response(port, port.state_code, port.state_reason, &port.local_sdp,
                             port.secure_rtp != 0);
    } else {
        sdp body = build_relay_sdp(port);
        send_invite_response(port, port.state_code, port.state_reason, &body, port.secure_rtp != 0);
    }
}

}  // namespace

void set_codec_preference(call_port& port, const str& codecs, bool lock, const str& dtmf_mode) {
    if (str_is_empty(str_trim(codecs, blanks))) {
        port.preferred_codecs.clear();
        if (call_port_hooks.default_codec_preference)
            call_port_hooks.default_codec_preference(port.preferred_codecs);
        port_log(port, LOG_MEDIA, 7,
                 str_format("Set codec preference count %d", int(port.preferred_codecs.size())));
    } else {
        port.preferred_codecs.clear();
        str rest = str_trim(codecs, blanks);
        while (!str_is_empty(rest)) {
            str item = str_field_set(rest, 0, blanks);
            rest = str_trim(str_rest_set(rest, 1, blanks), blanks);
            int codec = call_port_hooks.codec_by_item ? call_port_hooks.codec_by_item(item) : -1;
            if (codec >= 0) port.preferred_codecs.push_back(codec);
        }
        int te = telephone_event();
        if (te >= 0) port.preferred_codecs.push_back(te);
        port_log(port, LOG_MEDIA, 7,
                 str_format("Set codecs to %s preference count %d", codecs,
                            int(port.preferred_codecs.size())));
    }
    port.codec_locked = lock ? 1 : 0;
    port.dtmf_mode = dtmf_mode;
}

void build_codec_list(call_port& port) {
    port.codecs.clear();
    std::set<int> taken;
    int te = telephone_event();
    bool te_found = false;
    auto take = [&](int codec) {
        if (taken.count(codec)) return;
        taken.insert(codec);
        if (codec == te) {
            te_found = true;
            return;
        }
        port.codecs.push_back(codec);
        port_log(port, LOG_MEDIA, 9,
                 str_format("Adding codec %s to available list", codec_name(codec)));
    };
    if (is_port_number(port.other_port)) {
        call_port& other = get_call_port(port.other_port);
        if (other.sdp_state != 0 && other.sdp_state != 3)
            for (int codec : port.preferred_codecs)
                if (pt_of(other, codec) >= 0) take(codec);
    }
    for (int codec : port.preferred_codecs) {
        if (far_end_lacks(port, codec)) {
            port_log(port, LOG_MEDIA, 9,
                     str_format("Connected device does not support codec %s", codec_name(codec)));
            continue;
        }
        take(codec);
    }
    if (te_found && !port.codecs.empty()) port.codecs.push_back(te);
    int size = int(port.preferred_codecs.size());
    if (port.codecs.empty())
        port_log(
            port, LOG_MEDIA, 3,
            str_format("Update codecs preference size %d, available codecs list is empty", size));
    else
        port_log(port, LOG_MEDIA, 9,
                 str_format("Update codecs preference size %d, available codecs size %d", size,
                            int(port.codecs.size())));
}

void build_local_media(call_port& port) {
    int te = telephone_event();
    int g729_codec = g729();
    // The direction that answers the far end's: the last audio media with
    // sendonly, recvonly or inactive decides.
    const char* direction = "sendrecv";
    for (const sdp_media& m : port.remote_sdp.media) {
        if (!str_equals_cstr(m.media_type, "audio")) continue;
        if (str_equals_cstr(m.direction, "a=sendonly"))
            direction = "recvonly";
        else if (str_equals_cstr(m.direction, "a=recvonly"))
            direction = "sendonly";
        else if (str_equals_cstr(m.direction, "a=inactive"))
            direction = "inactive";
    }
    for (sdp_media& m : port.local_sdp.media) {
        if (!str_equals_cstr(m.media_type, "audio")) continue;
        m.formats.clear();
        m.lines.clear();
        if (!str_is_empty(port.srtp_local_key)) {
            m.lines.push_back(crypto_line(port));
            m.profile = port.media_profile;
        }
        for (int codec : port.codecs) {
            int pt = pt_of(port, codec);
            if (pt < 0) pt = default_payload_type(codec);
            str name = codec_name(codec);
            if (pt < 0 || str_is_empty(name)) continue;
            // A payload type the far end rebound to another codec is written
            // once, for the codec listed first.
            bool written = false;
            for (const str& f : m.formats)
                written = written || str_to_int(f) == pt;
            if (written) continue;
            m.lines.push_back(str_format("a=rtpmap:%d %s", pt, name));
            m.formats.push_back(str_from_int(pt));
            if (codec == te) m.lines.push_back(str_format("a=fmtp:%d 0-16", pt));
            if (codec == g729_codec) m.lines.push_back(str_format("a=fmtp:%d annexb=no", pt));
        }
        str packet_size = setting("packet_size");
        if (!str_is_empty(port.remote_ptime))
            m.lines.push_back(str_format("a=ptime:%s", port.remote_ptime));
        else if (str_equals_cstr(setting("always_send_ptime"), "true") &&
                 !str_is_empty(packet_size))
            m.lines.push_back(str_format("a=ptime:%s", packet_size));
        if (port.rtcp_xr) {
            struct {
                char flag;
                const char* item;
            } items[] = {{port.xr_loss_rle, "pkt-loss-rle"},
                         {port.xr_dup_rle, "pkt-dup-rle"},
                         {port.xr_rcpt_times, "pkt-rcpt-times"},
                         {port.xr_rcvr_rtt, "rcvr-rtt=all"},
                         {port.xr_stat_summary, "stat-summary=loss,dup,jitt"},
                         {port.xr_voip_metrics, "voip-metrics"}};
            str line;
            for (const auto& i : items) {
                if (!i.flag) continue;
                str_append_cstr(line, str_is_empty(line) ? "a=rtcp-xr:" : " ");
                str_append_cstr(line, i.item);
            }
            if (!str_is_empty(line)) m.lines.push_back(line);
        }
        m.direction = str_format("a=%s", str(direction));
        m.lines.push_back(m.direction);
    }
}

void refresh_crypto_attribute(call_port& port) {
    for (sdp_media& m : port.local_sdp.media) {
        if (!str_equals_cstr(m.media_type, "audio")) continue;
        for (str& l : m.lines)
            if (starts_with(l, "a=crypto:")) {
                l = crypto_line(port);
                break;
            }
    }
}

bool process_remote_sdp(call_port& port, const sdp& remote, bool allow_crypto) {
    if (!sdp_well_formed(remote)) {
        port_log(port, LOG_MEDIA, 4, str("Malformed SDP"));
        return false;
    }
    open_rtp_source_window(port);
    if ((port.sdp_state == 1 || port.sdp_state == 2) &&
        str_equals(sdp_print(remote, false), sdp_print(port.remote_sdp, false))) {
        port_log(port, LOG_MEDIA, 8, str("Ignore double SDP"));
        return true;
    }
    port.sdp_state = port.sdp_state == 3 ? 2 : 1;

    if (call_port_hooks.fax_running && call_port_hooks.fax_running(port)) {
        if (call_port_hooks.update_t38_peer) call_port_hooks.update_t38_peer(port, remote);
        return true;
    }

    bool search_audio = str_equals_cstr(setting("search_audio"), "true");
    bool has_audio = false, has_other = false, t38_offered = false;
    for (const sdp_media& m : remote.media) {
        if (str_equals_cstr(m.media_type, "audio"))
            has_audio = true;
        else
            has_other = true;
        if (str_equals_cstr(m.media_type, "image") && str_equals_cstr(m.profile, "udptl"))
            t38_offered = true;
    }
    bool counts_as_audio = search_audio ? has_audio : !has_other;

    if (port.invite_sent && t38_offered && port.send_to.empty()) {
        if (call_port_hooks.accept_t38_offer) call_port_hooks.accept_t38_offer(port, remote);
        srv_post_dialog_dtmf(port.number, 'G');
        return true;
    }
    if (!port.send_to.empty() && (!counts_as_audio || port.sdp_relay_state == 2)) {
        relay_sdp(port, remote);
        return true;
    }

    port.remote_sdp = remote;
    port.payload_types.reset();
    port.sdp_media_address.ip = parse_ip_adr(remote.connection_address);
    int rtcp_port = 0;
    ip_adr rtcp_address;

    for (const sdp_media& m : remote.media) {
        if (!str_equals_cstr(m.media_type, "audio") || !is_audio_profile(m.profile)) continue;
        if (allow_crypto) {
            str value;
            for (const str& l : m.lines)
                if (attribute_is(l, "crypto", value) && take_crypto_line(port, m, value)) break;
        }
        if (str_is_empty(port.srtp_remote_key)) str_clear(port.srtp_local_key);
        port.sdp_media_address.port = media_port_number(m.port) < 0 ? 0 : media_port_number(m.port);
        bind_static_formats(port, m, true);
        for (const str& l : m.lines) {
            str value;
            if (starts_with(l, "c=")) {
                ip_adr address = parse_ip_adr(blank_field(str_from(l, 2), 2));
                port.sdp_media_address.ip = address;
            } else if (attribute_is(l, "rtpmap", value)) {
                bind_rtpmap(port, value, true);
            } else if (attribute_is(l, "ptime", value)) {
                take_ptime(port, value);
            } else if (attribute_is(l, "rtcp-xr", value)) {
                if (call_port_hooks.take_rtcp_xr)
                    call_port_hooks.take_rtcp_xr(port, str_trim(value, blanks));
            } else if (attribute_is(l, "rtcp", value)) {
                take_rtcp(value, rtcp_port, rtcp_address);
            }
        }
        std::vector<int> order;
        for (const str& f : m.formats) {
            if (!is_decimal(f, 3)) continue;
            int codec = codec_of(port, str_to_int(f));
            if (codec < 0) continue;
            bool listed = false;
            for (int c : order)
                listed = listed || c == codec;
            if (listed) continue;
            order.push_back(codec);
            append_order(port, codec);
        }
        int te = telephone_event();
        if (str_equals_cstr(port.dtmf_mode, "false"))
            port.use_inband_dtmf = 0;
        else if (str_equals_cstr(port.dtmf_mode, "true"))
            port.use_inband_dtmf = 1;
        else
            port.use_inband_dtmf = te < 0 || pt_of(port, te) < 0 ? 1 : 0;
        if (port.sdp_state == 2 && !order.empty()) {
            set_send_codec(port, order[0]);
            port_log(port, LOG_MEDIA, 6,
                     str_format("Choose codec %s in answer", codec_name(order[0])));
        }
        break;
    }

    if (str_equals(port.sdp_media_address.ip, ip_any4) && port.sdp_state == 1 && !port.webrtc)
        sdp_set_audio_direction(port.remote_sdp, str("sendonly"));

    adr_port destination;
    destination.port = rtcp_port > 0 ? rtcp_port : port.sdp_media_address.port + 1;
    destination.ip = str_is_empty(rtcp_address) ? port.sdp_media_address.ip : rtcp_address;
    if (port.sdp_media_address.port <= 0 && rtcp_port <= 0) destination.port = 0;
    port.rtcp_destination = destination;
    if (call_port_hooks.update_rtp_destination) call_port_hooks.update_rtp_destination(port);
    return true;
}

void choose_answer_codec(call_port& port) {
    for (const sdp_media& m : port.local_sdp.media) {
        if (!str_equals_cstr(m.media_type, "audio") || m.formats.empty()) continue;
        int codec = is_decimal(m.formats[0], 3) ? codec_of(port, str_to_int(m.formats[0])) : -1;
        set_send_codec(port, codec);
        port_log(port, LOG_MEDIA, 6, str_format("Choose codec %s", codec_name(codec)));
        port.payload_types.reset();
        bind_static_formats(port, m, false);
        str value;
        for (const str& l : m.lines)
            if (attribute_is(l, "rtpmap", value)) bind_rtpmap(port, value, false);
    }
}

void update_codecs(call_port& port) {
    if (port.state_code < 101) return;
    if (port.state_code >= 300) {
        if (log_enabled(LOG_SIP, 8))
            log_add_message(LOG_SIP, 8, 0,
                            str_format("Update: Don't update codecs because call is in state %d",
                                       port.state_code),
                            str_empty);
        return;
    }
    if (port.state_code >= 180 && port.state_code <= 199 && port.ring_180) {
        send_invite_response(port, 180, str("Ringing"), nullptr, false);
        return;
    }
    bool relaying = port.sdp_relay_state != 0;
    if (!relaying && port.codecs.empty()) return;
    bool provisional = port.state_code <= 199;
    bool pending = !sip_message_is_empty(port.received_invite);
    switch (port.sdp_state) {
        case 0:
        case 2:
        case 3:
            port.sdp_state = 3;
            break;
        case 1:
            port.sdp_state = provisional ? 4 : 5;
            break;
        case 4:
            if (!provisional) {
                port.sdp_state = 5;
                if (pending) {
                    answer_invite(port);
                    return;
                }
            }
            break;
        default:
            break;
    }
    if (!relaying && (port.sdp_state == 4 || port.sdp_state == 5)) choose_answer_codec(port);
    if (pending) {
        answer_invite(port);
        return;
    }
    if (port.supports_update) {
        send_sdp_request(port, "UPDATE");
    } else if (port.state_code >= 200) {
        port.invite_sent = 1;
        send_sdp_request(port, "INVITE");
    }
}

void update_media(call_port& port) {
    if (port.codecs.empty()) build_codec_list(port);
    if (port.codecs.empty()) return;
    if (port.local_sdp.media.empty() || port.local_sdp.media[0].formats.empty())
        build_local_media(port);
    update_codecs(port);
}

sdp build_relay_sdp(call_port& port) {
    sdp result;
    if (port.send_to.empty()) {
        sdp_clear(result);
        return result;
    }
    port.local_sdp.session_version = str_increment(port.local_sdp.session_version);
    int first = *port.send_to.begin();
    if (!is_port_number(first)) {
        sdp_clear(result);
        return result;
    }
    sdp& held = get_call_port(first).held_sdp;
    held.session_id = port.local_sdp.session_id;
    held.session_version = port.local_sdp.session_version;
    held.origin_user = str("-");
    held.session_name = str("-");
    make_sdp_template(held);
    result = held;
    return result;
}

int media_kind(const sdp_media& media) {
    if (str_equals_cstr(media.media_type, "image") && str_equals_cstr(media.profile, "udptl"))
        return 1;
    if (str_equals_cstr(media.media_type, "video") &&
        (str_equals_cstr(media.profile, "RTP/AVP") || str_equals_cstr(media.profile, "RTP/SAVP")))
        return 2;
    return 0;
}

void get_media_address(adr_port& address, const std::vector<str>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (starts_with(*it, "c=")) {
            address.ip = parse_ip_adr(blank_field(str_from(*it, 2), 2));
            return;
        }
}

const char* sdp_kind_of(const call_port& port) {
    if (port.sdp_state == 4 || port.sdp_state == 5) return "answer";
    if (port.sdp_state == 3) return "offer";
    return "";
}

void defuse_placeholders(str& text) {
    text = defuse_address_placeholders(text);
}

void make_sdp_template(sdp& description) {
    defuse_sdp(description);
    description.origin_address = str("{x-pre-adrs}");
    description.connection_address = str("{x-pre-adrs}");
    for (sdp_media& m : description.media) {
        if (str_equals_cstr(m.media_type, "audio")) m.port = str("{x-pre-lport}");
        for (str& l : m.lines)
            if (starts_with(l, "c")) l = str("c=IN {x-pre-ipv} {x-pre-adrs}");
    }
}

int bind_default_payload(call_port& port, int payload_type) {
    int codec = default_codec_of(payload_type);
    if (codec >= 0) bind(port, payload_type, codec);
    return codec;
}
