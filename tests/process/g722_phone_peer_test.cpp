// G.722 at the level a soft phone uses: baresip as extension 201 speaks
// G.722 only (its g722 module, at 16 kHz), baresip as 202 PCMU only, and
// the exchange carries the call between them, decoding and encoding G.722
// on its 8 kHz media path. Each phone plays a 1 kHz tone at -10 dBm0 and
// dumps what it sends and what it hears (baresip's sndfile module); the
// tone arrives at each end within 1 dB of its level.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/free_ports.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_g722_phone_peer {

using namespace daemon_fixture;

// baresip registered as the extension with one codec, playing the tone file
// and dumping its audio into its folder; with `dial` it calls that number.
struct tone_phone {
    work_dir config;
    int port = free_loopback_port_pair();  // baresip listens on it and the next
    int media = free_media_ports();
    std::unique_ptr<background_command> process;

    // codec_module: the phone's only codec module, g722.so or g711.so.
    tone_phone(const std::string& user, const std::string& password,
               const std::string& codec_module, int rate, int server_port,
               const std::string& dial = "") {
        run_command("sox -n -r " + std::to_string(rate) + " -c 1 -b 16 " + config.path +
                    "/tone.wav synth 20 sine 1000 vol " + tone_volume());
        write_text(config.path + "/config",
                   "poll_method epoll\n"
                   "sip_listen 127.0.0.1:" + std::to_string(port) + "\n"
                   "audio_source aufile," + config.path + "/tone.wav\n"
                   "audio_player aufile,/dev/null\n"
                   "audio_alert aufile,/dev/null\n"
                   "ausrc_srate " + std::to_string(rate) + "\n"
                   "auplay_srate " + std::to_string(rate) + "\n"
                   "ausrc_channels 1\nauplay_channels 1\n"
                   "snd_path " + config.path + "\n"
                   "rtp_ports " + std::to_string(media) + "-" + std::to_string(media + 1) + "\n"
                   "module_path /usr/lib/baresip/modules\n"
                   "module " + codec_module + "\nmodule aufile.so\nmodule sndfile.so\n"
                   "module menu.so\n"
                   "module_app account.so\n");
        write_text(config.path + "/accounts",
                   "<sip:" + user + "@example.com>;auth_pass=" + password +
                       ";outbound=\"sip:127.0.0.1:" + std::to_string(server_port) +
                       "\";answermode=auto;regint=600\n");
        std::string commands = dial.empty() ? "" : " -e '/dial " + dial + "'";
        process = std::make_unique<background_command>("exec baresip -f " + config.path + " -s" +
                                                       commands + " > " + config.path +
                                                       "/out.txt 2>&1 < /dev/null");
    }
    // -10 dBm0: 0 dBm0 is 3.14 dB below a full-scale sine.
    static std::string tone_volume() { return "0.2206"; }
    std::string output() const { return read_all(config.path + "/out.txt"); }
    // Of the phone's dump of what it heard ("dec") or sent ("enc"), 16-bit
    // mono at the rate: "seconds" of audio, or the "level" in dBm0 past the
    // first second. The header may still say 0 frames while the phone runs:
    // the samples are all behind the "data" chunk.
    std::string dump(const char* what, int rate, const char* direction = "dec") const {
        return run_command(
            "/usr/bin/python3 -c \"import glob,math,struct,sys\n"
            "files = sorted(glob.glob(sys.argv[1] + '/dump-*-' + sys.argv[4] + '.wav'))\n"
            "b = open(files[-1], 'rb').read() if files else b''\n"
            "i = b.find(b'data'); d = b[i + 8:] if i >= 0 else b''\n"
            "d = struct.unpack('<%dh' % (len(d) // 2), d[:len(d) // 2 * 2])\n"
            "r = int(sys.argv[2])\n"
            "if sys.argv[3] == 'seconds': print(len(d) // r)\n"
            "else:\n"
            "    d = d[r:]; p = sum(x * x for x in d) / max(len(d), 1)\n"
            "    print('%.2f' % (10 * math.log10(p / (32768 * 10 ** (-6.16 / 20)) ** 2) if p else -99))\" " +
            config.path + " " + std::to_string(rate) + " " + what + " " + direction + " 2>&1");
    }
};

TEST(g722_phone_peer, tone_keeps_its_level_between_g722_and_pcmu_phones) {
    sip_daemon d("<save_registration>true</save_registration>",
                 {"<password>pw-201-secret</password>", "<password>pw-202-secret</password>"});
    ASSERT_TRUE(d.ready) << d.log();
    tone_phone b("202", "pw-202-secret", "g711.so", 8000, d.sip);
    ASSERT_TRUE(eventually([&] { return d.rows("registrations", "202") == 1; }))
        << b.output() << d.log();
    tone_phone a("201", "pw-201-secret", "g722.so", 16000, d.sip, "202");
    // Both phones dump what they hear once the call is up: four seconds of it.
    ASSERT_TRUE(eventually([&] {
        return atoi(a.dump("seconds", 16000).c_str()) >= 4 &&
               atoi(b.dump("seconds", 8000).c_str()) >= 4;
    })) << a.output() << b.output() << d.log();
    // What each phone heard against what the other sent.
    double sent_g722 = atof(a.dump("level", 16000, "enc").c_str());
    double sent_pcmu = atof(b.dump("level", 8000, "enc").c_str());
    double at_g722 = atof(a.dump("level", 16000).c_str());
    double at_pcmu = atof(b.dump("level", 8000).c_str());
    printf("G.722 phone: sent %.2f dBm0, heard %.2f; PCMU phone: sent %.2f, heard %.2f\n",
           sent_g722, at_g722, sent_pcmu, at_pcmu);
    EXPECT_NEAR(sent_g722, -10, 0.5) << a.output();
    EXPECT_NEAR(sent_pcmu, -10, 0.5) << b.output();
    EXPECT_NEAR(at_g722, sent_pcmu, 1.0) << "sent from here as G.722\n" << a.output();
    EXPECT_NEAR(at_pcmu, sent_g722, 1.0) << "sent there as G.722\n" << b.output();
}

}  // namespace process_g722_phone_peer
}  // namespace
