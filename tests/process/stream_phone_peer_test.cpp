// Phones registered over TCP and TLS are called over the connection they
// registered on: baresip, headless (a sine tone as its microphone), takes a
// call from a sipp phone; tshark sees the audio go both ways, and the
// exchange opened no connection of its own towards the phone.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/free_ports.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"
#include "tests/process/media_capture.h"

namespace {
namespace process_stream_phone_peer {

using namespace daemon_fixture;

struct stream_case {
    const char* transport;  // as baresip and our Contact write it
    const char* setting;
};

// baresip as extension 202, registered over the transport to the port,
// answering every call at once. Its SIP trace goes to out.txt.
struct baresip_phone {
    work_dir config;
    int port = free_loopback_port_pair();  // baresip listens on it and the next
    int media = free_media_ports();
    std::unique_ptr<background_command> process;

    baresip_phone(const std::string& transport, int server_port) {
        write_text(config.path + "/config",
                   "poll_method epoll\n"
                   "sip_listen 127.0.0.1:" + std::to_string(port) + "\n"
                   "audio_source ausine,440\n"
                   "ausrc_srate 48000\n"
                   "ausrc_channels 2\n"
                   "audio_player aufile,/dev/null\n"
                   "audio_alert aufile,/dev/null\n"
                   "rtp_ports " + std::to_string(media) + "-" + std::to_string(media + 1) + "\n"
                   "module_path /usr/lib/baresip/modules\n"
                   "module g711.so\n"
                   "module ausine.so\n"
                   "module aufile.so\n"
                   "module srtp.so\n"
                   "module_app account.so\n");
        write_text(config.path + "/accounts",
                   "<sip:202@example.com;transport=" + transport +
                       ">;auth_pass=pw-202-secret;outbound=\"sip:127.0.0.1:" +
                       std::to_string(server_port) + ";transport=" + transport +
                       "\";answermode=auto;regint=600;audio_codecs=PCMU" +
                       (transport == "tls" ? ";mediaenc=srtp-mand" : "") + "\n");
        process = std::make_unique<background_command>("exec baresip -f " + config.path +
                                                       " -s > " + config.path +
                                                       "/out.txt 2>&1 < /dev/null");
    }
    std::string output() const { return read_all(config.path + "/out.txt"); }
};

TEST(stream_phone_peer, phone_on_its_own_connection_takes_a_call_with_audio_both_ways) {
    const stream_case cases[] = {{"tls", "ip_sip_tls_port"}, {"tcp", "ip_sip_tcp_port"}};
    for (const stream_case& c : cases) {
        SCOPED_TRACE(c.transport);
        int stream_port = free_loopback_port();
        std::string listen = "127.0.0.1:" + std::to_string(stream_port);
        sip_daemon d("<save_registration>true</save_registration><" + std::string(c.setting) + ">" +
                         listen + "</" + c.setting + ">",
                     {"<password>pw-201-secret</password>", "<password>pw-202-secret</password>"});
        ASSERT_TRUE(d.ready) << d.log();
        ASSERT_TRUE(eventually([&] {
            return !free_ports_detail::bindable(AF_INET, SOCK_STREAM, stream_port);
        })) << d.log();
        run_command("sox -n -r 8000 -c 1 -t ul " + d.dir.path + "/tone.ul synth 3 sine 440 vol 0.5");

        baresip_phone phone(c.transport, stream_port);
        std::string binding = ";transport=" + std::string(c.transport) + "&gt;";
        ASSERT_TRUE(eventually([&] { return d.rows("registrations", binding) == 1; }))
            << run_command("cat " + d.dir.path + "/registrations/*") << phone.output() << d.log();

        int caller_port = free_loopback_port();
        int caller_media = free_media_ports();
        std::string credentials = "-key user 201 -au 201 -ap pw-201-secret";
        std::string trace;
        ASSERT_EQ(d.run_sipp("register_refresh.xml", caller_port, credentials,
                             d.trace_path("register-201", caller_port), trace),
                  0)
            << trace << d.log();
        media_capture capture({caller_media, phone.media});
        ASSERT_TRUE(capture.probe()) << "tshark did not start";
        int code = d.run_sipp("call_answered.xml", caller_port,
                              "-s 202 " + credentials + " -aa -mp " + std::to_string(caller_media),
                              d.trace_path("call-202", caller_port), trace);
        EXPECT_EQ(code, 0) << trace << phone.output() << d.log();

        ASSERT_TRUE(capture.probe());
        EXPECT_GE(capture.rtp_packets_to(caller_media), 75) << read_all(capture.output);
        EXPECT_GE(capture.rtp_packets_to(phone.media), 75)
            << read_all(capture.output) << phone.output();

        // The INVITE came over the phone's own connection, and our Contact
        // names the listener, not the port a connection of ours leaves from.
        std::string log = d.log();
        EXPECT_EQ(log.find("SIP: Connecting over"), std::string::npos) << log;
        std::string seen = phone.output();
        size_t invite = seen.find("INVITE sip:202-");
        std::string contact = "@" + listen + ";transport=" + c.transport + ">";
        EXPECT_TRUE(invite != std::string::npos && seen.find(contact, invite) != std::string::npos)
            << contact << "\n" << seen;
    }
}

}  // namespace process_stream_phone_peer
}  // namespace
