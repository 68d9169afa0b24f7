/*
 * Turns the state of one call port into the text of its voice-quality report.
 * build_vq_session_report appends the lines in a fixed order: times and identities, the session
 * and its addresses, the SIP figures, then the metrics of the near and the far end, both through
 * vq_metrics_text. The helpers add to one growing string and leave out a line or an item whose
 * data is missing, so a short report is a normal result and no error is signalled.
 */
#include "media/vq_report.h"

#include <ctime>

#include "base/format.h"
#include "media/codec_registry.h"
#include "media/rtcp_stats.h"
#include "net/interfaces.h"
#include "net/udp.h"
#include "sip/callport/call_port.h"
#include "sip/sip_transport.h"

namespace {

str gmt_text(int64_t seconds) {
    time_t t = time_t(seconds);
    tm parts;
    gmtime_r(&t, &parts);
    return str_format("%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                      parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

void join_item(str& out, const str& item) {
    if (!str_is_empty(out)) str_append(out, str_space);
    str_append(out, item);
}

str sip_metrics_text(const call_port& port) {
    str out;
    // An empty text or a negative number leaves its item out; a 0 is still reported.
    if (!str_is_empty(port.sva)) join_item(out, str_format("SVA=%s", port.sva));
    if (port.srd >= 0) join_item(out, str_format("SRD=%d", port.srd));
    if (int(port.sfc) >= 0) join_item(out, str_format("SFC=%d", int(port.sfc)));
    return out;
}

const char* disconnect_code(const str& cause) {
    if (str_equals_cstr(cause, "oneway")) return "AM";
    if (str_equals_cstr(cause, "nomedia")) return "NM";
    if (str_equals_cstr(cause, "duration")) return "CO";
    // Every other cause, an empty one too, is reported as OK.
    return "OK";
}

str sip_termination_text(const call_port& port) {
    // In this formatter %S takes a C string and %s a str, so the two cannot be swapped.
    str out = str_format("SDC=%S", disconnect_code(port.disconnect_cause));
    if (port.sdd >= 0) join_item(out, str_format("SDD=%d", port.sdd));
    if (!str_is_empty(port.sdr)) join_item(out, str_format("SDR=%s", port.sdr));
    return out;
}

void append_session_desc(str& out, call_port& port) {
    if (port.send_codec < 0) return;
    payload_map* map = port.payload_types.get();
    if (!map) return;
    int payload_type = payload_map_get_pt(*map, port.send_codec);
    if (payload_type < 0) return;
    str name = get_codec_name(port.send_codec);
    int slash = str_find(name, str_slash);
    if (slash >= 0) name = str_left(name, slash);
    // Whole packets per second: 20 ms give 50, 30 ms give 33. A ptime of 0 gives 0 instead of a
    // division by zero.
    int per_second = port.ptime > 0 ? 1000 / port.ptime : 0;
    str_append(out,
               str_format("SessionDesc:PT=%d PD=%s SR=8000 FD=%d FO=%d FPP=1 PPS=%d PLC=3\r\n",
                          payload_type, name, port.ptime, int(port.send_payload_size), per_second));
}

void append_addresses(str& out, call_port& port) {
    if (str_is_empty(port.rtp_source.ip)) return;
    // The second socket is asked for its port only when the first is not open.
    int local_port = udp_is_open(port.rtp_socket) ? get_udp_port(port.rtp_socket)
                                                  : get_udp_port(port.rtp_socket6);
    str local = print_ip_adr(get_ip_adr(port.rtp_source.ip), false);
    str_append(out,
               str_format("LocalAddr:IP=%s PORT=%d SSRC=0x%h\r\n", local, local_port, port.ssrc));
    str_append(out, str_format("RemoteAddr:IP=%s PORT=%d SSRC=0x%h\r\n",
                               print_ip_adr(port.rtp_source.ip, false), port.rtp_source.port,
                               port.remote_ssrc));
}

}  // namespace

str percent_text(int value, int divisor) {
    if (divisor <= 0) return str("0.0");
    // 13 of 255 gives (13000 + 127) / 255 = 51 tenths, printed as 5.1. The product is formed in 64
    // bits so that a large value cannot overflow.
    int64_t v = (int64_t(value) * 1000 + divisor / 2) / divisor;
    return str_format("%d.%d", int(v / 10), int(v % 10));
}

str vq_metrics_text(const str& block, int jitter) {
    voip_metrics m;
    if (!read_voip_metrics(reinterpret_cast<const unsigned char*>(str_data(block)),
                           str_length(block), m))
        return str();
    str out;
    // The shift binds before the mask: 0xb5 gives JBA 3 and JBR 5. When these and the three buffer
    // sizes are all 0, the line is left out.
    int jba = m.rx_config >> 4 & 3, jbr = m.rx_config & 15;
    if (jba || jbr || m.jb_nominal || m.jb_maximum || m.jb_abs_maximum)
        str_append(out, str_format("JitterBuffer:JBA=%d JBR=%d JBN=%d JBM=%d JBX=%d\r\n", jba, jbr,
                                   int(m.jb_nominal), int(m.jb_maximum), int(m.jb_abs_maximum)));
    str_append(out, str_format("PacketLoss:NLR=%s JDR=%s\r\n", percent_text(m.loss_rate, 255),
                               percent_text(m.discard_rate, 255)));
    str_append(out, str_format("BurstGapLoss:BLD=%s BD=%d GLD=%s GD=%d GMIN=%d\r\n",
                               percent_text(m.burst_density, 255), int(m.burst_duration),
                               percent_text(m.gap_density, 255), int(m.gap_duration), int(m.gmin)));
    str_append(out, str_format("Delay:RTD=%d ESD=%d IAJ=%d\r\n", int(m.round_trip),
                               int(m.end_system_delay), jitter));
    // 127 is the RFC 3611 mark for an unavailable value; one missing score drops both. Scores are
    // in tenths, so 41 prints as 4.1.
    if (m.mos_lq != 127 && m.mos_cq != 127)
        str_append(out, str_format("QualityEst:MOSLQ=%d.%d MOSCQ=%d.%d\r\n", m.mos_lq / 10,
                                   m.mos_lq % 10, m.mos_cq / 10, m.mos_cq % 10));
    if (m.rerl != 127) str_append(out, str_format("Signal:RERL=%d\r\n", int(m.rerl)));
    return out;
}

str build_vq_session_report(call_port& port) {
    str out("VQSessionReport: CallTerm\r\nLocalMetrics:\r\n");
    if (port.connect_time) {
        int64_t stop = int64_t(time_ms_now() / 1000);
        // connect_time is on the scale of time_ns_now, while gmt_text needs seconds since 1970. So
        // only the elapsed time is taken from it and subtracted from STOP.
        int64_t start = stop - time_ns_to_seconds(time_ns_now() - port.connect_time);
        str_append(out,
                   str_format("Timestamps:START=%s STOP=%s\r\n", gmt_text(start), gmt_text(stop)));
    }
    str_append(out, str_format("CallID:%s\r\n", port.call_id));
    str_append(out, str_format("FromID:%s\r\n", sip_address_get_text(port.from)));
    str_append(out, str_format("ToID:%s\r\n", sip_address_get_text(port.to)));
    append_session_desc(out, port);
    append_addresses(out, port);
    str_append(out, str_format("x-UserAgent:%s\r\n", get_user_agent()));
    if (!port.incoming) str_append(out, str_format("x-SIPmetrics:%s\r\n", sip_metrics_text(port)));
    str_append(out, str_format("x-SIPterm:%s\r\n", sip_termination_text(port)));
    str_append(out, vq_metrics_text(port.local_xr_metrics, jitter_ms(port.rtcp)));
    // The far end reports its jitter in timestamp units of 8000-Hz audio.
    str remote = vq_metrics_text(port.remote_xr_metrics, (port.remote_jitter + 4) / 8);
    // Without a usable block from the far end its heading is dropped too, while the LocalMetrics
    // heading stands in any case.
    if (!str_is_empty(remote)) {
        str_append(out, str("RemoteMetrics:\r\n"));
        str_append(out, remote);
        if (!str_is_empty(port.user_agent))
            str_append(out, str_format("x-UserAgent:%s\r\n", port.user_agent));
    }
    return out;
}
