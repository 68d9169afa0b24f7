// The RTP destination of a call port, the window in which the far end's
// source may move it, and the video relay destinations.
#include "media/rtp_destination.h"

#include "base/log.h"
#include "net/interfaces.h"
#include "media/rtp_input.h"
#include "net/udp.h"
#include "sip/callport/call_port.h"
#include "sip/callport/port_life.h"

namespace {

// Keeps a port's media destination in step with what is known about the far end.
// update_rtp_destination picks one address from the ICE-confirmed, learned and signalled ones,
// closes the sockets of the family it does not need and stores the choice in port.rtp_destination;
// the next call compares against that, so an unchanged choice leaves the sockets alone. Relayed
// streams are handled apart: track_video_source decides from the stream's last packet time whether
// a new sender takes over, and set_video_destination records the address and points the socket at
// it.
const time_ns video_takeover = time_ns(100) * 1000000;

}  // namespace

bool update_rtp_destination(call_port& port) {
    const adr_port* candidate = nullptr;
    if (!adr_port_is_empty(port.ice_confirmed_address))
        candidate = &port.ice_confirmed_address;
    else if (port.webrtc)
        // A browser's session description names a placeholder (often
        // 0.0.0.0 port 9): its media waits for an ICE check that passes.
        return false;
    else if (port.symmetric_rtp && adr_port_is_set(port.rtp_source)) {
        // A learned source already in use passes without asking the window, so media keeps going
        // to it after the window has closed; only a change needs permission. With no destination
        // yet and no permission, the choice falls through to the SDP address.
        if (adr_port_equals(port.rtp_source, port.rtp_destination) ||
            may_learn_rtp_source(port, port.rtp_source, time_ns_now()))
            candidate = &port.rtp_source;
        else if (adr_port_is_set(port.rtp_destination))
            // A source outside the window keeps the destination where it is.
            return true;
    }
    if (!candidate && adr_port_is_set(port.sdp_media_address)) candidate = &port.sdp_media_address;
    if (!candidate) return false;
    if (adr_port_equals(*candidate, port.rtp_destination)) return true;

    // A multicast port ends with all four sockets closed and neither family flag set, yet its
    // destination is still recorded below and the call returns true.
    if (port.multicast_media) {
        port.ipv4_media = 0;
        port.ipv6_media = 0;
        close_udp(port.rtp_socket);
        close_udp(port.rtcp_socket);
        close_udp(port.rtp_socket6);
        close_udp(port.rtcp_socket6);
    } else {
        set_local_media_addresses(port, *candidate);
        if (str_length(candidate->ip) == 16) {
            port.ipv4_media = 0;
            port.ipv6_media = 1;
            set_destination(port.rtp_socket6, *candidate);
            close_udp(port.rtp_socket);
            close_udp(port.rtcp_socket);
        } else {
            port.ipv4_media = 1;
            port.ipv6_media = 0;
            set_destination(port.rtp_socket, *candidate);
            close_udp(port.rtp_socket6);
            close_udp(port.rtcp_socket6);
        }
    }
    port.rtp_destination = *candidate;
    if (log_enabled(LOG_MEDIA, 6) ||
        (port.log_domain > 0 && log_enabled_domain(LOG_MEDIA, 6, int(port.log_domain)))) {
        str where = print_adr_port(port.rtp_destination);
        if (port.send_codec == -1)
            port_log(port, LOG_MEDIA, 6, str_format("Sending RTP to %s, codec not set yet", where));
        else
            port_log(port, LOG_MEDIA, 6,
                     str_format("Sending RTP to %s, codec %s", where, send_codec_name(port)));
    }
    return true;
}

void set_local_media_addresses(call_port& port, const adr_port& destination) {
    bool ipv6 = str_length(destination.ip) == 16;
    ip_adr local = get_ip_adr(destination.ip);
    adr_port_init(port.local_rtp_address, local,
                  get_udp_port(ipv6 ? port.rtp_socket6 : port.rtp_socket));
    adr_port_init(port.local_rtcp_address, local,
                  get_udp_port(ipv6 ? port.rtcp_socket6 : port.rtcp_socket));
}

void track_video_source(extra_media_entry& stream, const adr_port& source) {
    time_ns now = time_ns_now();
    // A time of 0 means that no packet has come yet, so the first sender is taken at once.
    if (!adr_port_equals(source, stream.address) &&
        (stream.time == 0 || now - stream.time > video_takeover)) {
        log_format(LOG_MEDIA, 5, "Changing destination for passthrough");
        set_video_destination(stream, source, true);
    }
    stream.time = now;
}

void set_video_destination(extra_media_entry& stream, const adr_port& address, bool force) {
    // An address whose port is 0 counts as none, so an unforced call may still fill it in.
    if (!force && !str_is_empty(stream.address.ip) && stream.address.port != 0) return;
    if (log_enabled(LOG_MEDIA, 8))
        log_format(LOG_MEDIA, 8, "Setting destination to %s for passthrough",
                   print_adr_port(address));
    stream.address = address;
    set_destination(stream.socket, address);
}
