// The voice-quality report of a call port in RFC 6035's text form, from a
// port set up as at the end of a call.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "media/codec_registry.h"
#include "media/rtcp_stats.h"
#include "media/vq_report.h"
#include "sip/callport/call_port.h"
#include "sip/sip_transport.h"
#include "support/hex.h"
#include "tests/media/rtcp_fixture.h"

namespace {
namespace media_vq_report {

str metrics_block(const voip_metrics& m) {
    unsigned char b[voip_metrics_size];
    write_voip_metrics(m, b);
    return str(b, voip_metrics_size);
}

// Payload maps for the port, as the daemon's codec side makes them.
void use_payload_maps() {
    media_object<payload_map>::ops = {
        [](const void* from) -> void* {
            return from ? new payload_map(*static_cast<const payload_map*>(from))
                        : new payload_map();
        },
        [](void* m) { delete static_cast<payload_map*>(m); },
        [](void* m) { payload_map_clear(*static_cast<payload_map*>(m)); }};
}

std::unique_ptr<call_port> ended_call() {
    init_codecs();
    use_payload_maps();
    auto port = std::make_unique<call_port>();
    port->number = 3;
    port->call_id = str("a84b4c76e66710@pc33.example.com");
    sip_address_set(port->from, str("<sip:100@example.com>;tag=1928301774"));
    sip_address_set(port->to, str("<sip:200@example.com>;tag=a6c85cf"));
    payload_map_set(*port->payload_types.get(), 0, codec_pcmu);
    port->send_codec = codec_pcmu;
    port->send_payload_size = 160;
    port->ptime = 20;
    open_udp(port->rtp_socket, 0, parse_ip_adr(str("127.0.0.1")), false);
    adr_port_init(port->rtp_source, parse_ip_adr(str("127.0.0.1")), 40000);
    port->ssrc = ssrc_of(0x0A1B2C3D);
    port->remote_ssrc = ssrc_of(0xAABBCCDD);
    port->connect_time = time_ns_now() - time_ns_from_seconds(75);
    port->sva = str("RG");
    port->srd = 800;
    port->sdr = str("AN");
    port->user_agent = str("FarPhone/2.0");
    voip_metrics local;
    local.loss_rate = 13;
    local.gap_density = 13;
    local.gap_duration = 4980;
    local.mos_lq = 41;
    local.mos_cq = 39;
    port->local_xr_metrics = metrics_block(local);
    port->rtcp.jitter = 20;  // 2.5 ms
    voip_metrics remote;
    remote.round_trip = 42;
    remote.burst_density = 255;
    remote.burst_duration = 60;
    remote.mos_lq = 127;
    remote.mos_cq = 127;
    remote.rerl = 30;
    remote.rx_config = 0x12;
    remote.jb_nominal = 40;
    remote.jb_maximum = 80;
    remote.jb_abs_maximum = 200;
    port->remote_xr_metrics = metrics_block(remote);
    port->remote_jitter = 160;  // 20 ms in timestamp units
    return port;
}

time_t gmt_seconds(const std::string& text) {
    tm parts{};
    strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return timegm(&parts);
}

TEST(VqReport, WholeReportOfAnEndedCall) {
    auto port = ended_call();
    int local_port = get_udp_port(port->rtp_socket);
    std::string report = text_of(build_vq_session_report(*port));
    size_t start = report.find("Timestamps:START=");
    ASSERT_NE(start, std::string::npos);
    std::string stamp_line = report.substr(start, report.find("\r\n", start) - start);
    ASSERT_EQ(
        stamp_line.size(),
        std::string("Timestamps:START=2026-01-01T00:00:00Z STOP=2026-01-01T00:00:00Z").size());
    time_t begin = gmt_seconds(stamp_line.substr(17, 20));
    time_t end = gmt_seconds(stamp_line.substr(43, 20));
    EXPECT_EQ(end - begin, 75);
    EXPECT_LE(std::abs(end - time(nullptr)), 2);
    std::string ua = text_of(get_user_agent());
    std::string expected =
        "VQSessionReport: CallTerm\r\n"
        "LocalMetrics:\r\n" +
        stamp_line +
        "\r\n"
        "CallID:a84b4c76e66710@pc33.example.com\r\n"
        "FromID:<sip:100@example.com>;tag=1928301774\r\n"
        "ToID:<sip:200@example.com>;tag=a6c85cf\r\n"
        "SessionDesc:PT=0 PD=PCMU SR=8000 FD=20 FO=160 FPP=1 PPS=50 PLC=3\r\n"
        "LocalAddr:IP=127.0.0.1 PORT=" +
        std::to_string(local_port) +
        " SSRC=0x0a1b2c3d\r\n"
        "RemoteAddr:IP=127.0.0.1 PORT=40000 SSRC=0xaabbccdd\r\n"
        "x-UserAgent:" +
        ua +
        "\r\n"
        "x-SIPmetrics:SVA=RG SRD=800\r\n"
        "x-SIPterm:SDC=OK SDR=AN\r\n"
        "PacketLoss:NLR=5.1 JDR=0.0\r\n"
        "BurstGapLoss:BLD=0.0 BD=0 GLD=5.1 GD=4980 GMIN=16\r\n"
        "Delay:RTD=0 ESD=0 IAJ=3\r\n"
        "QualityEst:MOSLQ=4.1 MOSCQ=3.9\r\n"
        "RemoteMetrics:\r\n"
        "JitterBuffer:JBA=1 JBR=2 JBN=40 JBM=80 JBX=200\r\n"
        "PacketLoss:NLR=0.0 JDR=0.0\r\n"
        "BurstGapLoss:BLD=100.0 BD=60 GLD=0.0 GD=0 GMIN=16\r\n"
        "Delay:RTD=42 ESD=0 IAJ=20\r\n"
        "Signal:RERL=30\r\n"
        "x-UserAgent:FarPhone/2.0\r\n";
    EXPECT_EQ(report, expected);
}

TEST(VqReport, SparseCall) {
    // An incoming call that was never answered, saw no media and no report.
    auto port = std::make_unique<call_port>();
    port->call_id = str("x@y");
    port->incoming = 1;
    port->disconnect_cause = str("nomedia");
    port->sdd = 12;
    std::string report = text_of(build_vq_session_report(*port));
    EXPECT_EQ(report,
              "VQSessionReport: CallTerm\r\nLocalMetrics:\r\nCallID:x@y\r\nFromID:\r\nToID:\r\n"
              "x-UserAgent:" +
                  text_of(get_user_agent()) + "\r\nx-SIPterm:SDC=NM SDD=12\r\n");
}

TEST(VqReport, SipTermAndMetricsItems) {
    struct term_case {
        const char* cause;
        int sdd;
        const char* sdr;
        const char* sva;
        int srd;
        unsigned sfc;
        const char* term;
        const char* metrics;
    };
    const term_case cases[] = {
        {"oneway", -1, "", "", -1, ~0u, "SDC=AM", ""},
        {"duration", 350, "OR", "NR", -1, 2, "SDC=CO SDD=350 SDR=OR", "SVA=NR SFC=2"},
        {"bye", 0, "AN", "RG", 0, 0, "SDC=OK SDD=0 SDR=AN", "SVA=RG SRD=0 SFC=0"},
        {"", -1, "", "", 800, ~0u, "SDC=OK", "SRD=800"},
    };
    for (const term_case& c : cases) {
        auto port = std::make_unique<call_port>();
        port->disconnect_cause = str(c.cause);
        port->sdd = c.sdd;
        port->sdr = str(c.sdr);
        port->sva = str(c.sva);
        port->srd = c.srd;
        port->sfc = c.sfc;
        std::string report = text_of(build_vq_session_report(*port));
        EXPECT_NE(report.find(std::string("x-SIPterm:") + c.term + "\r\n"), std::string::npos)
            << c.cause;
        EXPECT_NE(report.find(std::string("x-SIPmetrics:") + c.metrics + "\r\n"), std::string::npos)
            << c.cause;
    }
}

TEST(VqReport, PercentText) {
    const struct {
        int value, divisor;
        const char* text;
    } cases[] = {{13, 255, "5.1"},   {255, 255, "100.0"}, {0, 255, "0.0"}, {1, 255, "0.4"},
                 {128, 255, "50.2"}, {1, 3, "33.3"},      {2, 3, "66.7"}};
    for (const auto& c : cases)
        EXPECT_EQ(text_of(percent_text(c.value, c.divisor)), c.text) << c.value;
}

TEST(VqReport, MetricsLinesOfOneSide) {
    voip_metrics m;  // as the system writes its own: no jitter buffer, RERL 127
    m.mos_lq = 127;
    m.mos_cq = 127;
    EXPECT_EQ(text_of(vq_metrics_text(metrics_block(m), 7)),
              "PacketLoss:NLR=0.0 JDR=0.0\r\nBurstGapLoss:BLD=0.0 BD=0 GLD=0.0 GD=0 GMIN=16\r\n"
              "Delay:RTD=0 ESD=0 IAJ=7\r\n");
    m.mos_lq = 41;  // one of the two unknown still leaves the estimate out
    EXPECT_EQ(text_of(vq_metrics_text(metrics_block(m), 7)).find("QualityEst"), std::string::npos);
    m.mos_cq = 10;
    EXPECT_NE(
        text_of(vq_metrics_text(metrics_block(m), 7)).find("QualityEst:MOSLQ=4.1 MOSCQ=1.0\r\n"),
        std::string::npos);
    EXPECT_EQ(text_of(vq_metrics_text(str(), 7)), "");
    EXPECT_EQ(text_of(vq_metrics_text(str_left(metrics_block(m), 4), 7)), "");
    EXPECT_EQ(text_of(vq_metrics_text(str_left(metrics_block(m), 30), 7)), "");
}

}  // namespace media_vq_report
}  // namespace
