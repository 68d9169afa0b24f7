// Calls to outside numbers through the trunk call handler of the running
// daemon: a registered sipp phone of extension 201 dials 90301234; sipp
// carriers on their own ports stand for trunk 3 (entry 20, "9*" taken
// off) and trunk 4 (entry 30, "0" put before), which check the request
// URI and the identity headers the trunks' templates make, refuse or take
// the call; failover, the far end's refusal and the domain's limit of
// trunk calls reach the caller as the trunks configure them. Over the
// calling card 800 the phone dials in with extension and PIN as RFC 2833
// keys. A carrier that rings without SDP leaves the caller with local
// ringback; a withheld caller goes out behind the trunk's prefix, an
// emergency call never; a trunk whose CO-lines are busy falls over.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"
#include "tests/process/media_capture.h"

namespace {
namespace process_trunk_call_peer {

using namespace daemon_fixture;

const char* const credentials = "-key user 201 -au 201 -ap pw-201-secret";

// A carrier of one trunk: sipp on its own port running a trunk scenario
// in the background.
struct carrier {
    int port = free_loopback_port();
    int media = free_media_ports();
    std::string trace_file;
    std::unique_ptr<background_command> sipp;

    void start(const sip_daemon& d, const std::string& scenario, const std::string& arguments) {
        trace_file = d.trace_path(scenario, port);
        sipp = std::make_unique<background_command>(d.sipp(
            scenario + ".xml", port, "-mp " + std::to_string(media) + " " + arguments, trace_file));
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port); });
    }
    int finish() { return sipp && sipp->ended() ? sipp->code : -1; }
    std::string trace() const { return read_all(trace_file); }
    std::string errors() const { return read_all(trace_file + ".errors"); }
};

// The daemon with extension 201, the plan "Outside" as the domain's plan
// and the trunks 3 and 4 towards the two carriers, failing over on 5xx
// answers only. Trunk rows are read at start, so the daemon is started
// again once they are written.
struct trunk_daemon : sip_daemon {
    carrier trunk3, trunk4;

    // The extension's, trunk 3's and the domain's further columns; trunk
    // 3's replace its header templates when they hold some.
    // More rows go into the working directory as they are: table folder
    // and file, and the row.
    struct options {
        std::string domain_columns, extension_columns, trunk3_columns;
        std::vector<std::pair<std::string, std::string>> rows;
    };
    explicit trunk_daemon(const std::string& domain_columns = "")
        : trunk_daemon(options{domain_columns, "", "", {}}) {}
    explicit trunk_daemon(const options& o)
        : sip_daemon("<save_registration>true</save_registration>",
                     {extension_columns("<password>pw-201-secret</password><mb_pin>4725</mb_pin>" +
                                        o.extension_columns)},
                     "<country_code>49</country_code><area_code>30</area_code>"
                     "<default_dialplan>1</default_dialplan>" +
                         o.domain_columns) {
        if (!ready) return;
        stop_and_wait(child);
        ready = false;
        const std::string headers =
            "<hf>&lt;sip:{from-user}@example.com&gt;</hf>"
            "<hpai>&lt;sip:{from-user}@example.com&gt;</hpai>"
            "<hpr>none</hpr><hd>&lt;sip:{ext-user}@example.com&gt;</hd>";
        for (auto [id, port] : {std::pair{3, trunk3.port}, std::pair{4, trunk4.port}})
            write_text(dir.path + "/trunks/" + std::to_string(id) + ".xml",
                       "<row><name>carrier-" + std::to_string(id) +
                           "</name><domain>1</domain><type>gateway</type>"
                           "<reg_registrar>127.0.0.1:" +
                           std::to_string(port) +
                           "</reg_registrar><hru>{request-uri}</hru><ht>&lt;{request-uri}&gt;</ht>"
                           "<redirect>true</redirect>" +
                           (id == 3 && !o.trunk3_columns.empty() ? o.trunk3_columns : headers) +
                           "<failover>only_5xx</failover></row>");
        // The calling card 800, whose callers name an account and its PIN.
        write_text(dir.path + "/users/2.xml",
                   "<row><alias>2</alias><domain>1</domain><type>callingcards</type>"
                   "<id>1</id></row>");
        write_text(dir.path + "/user_alias/2.xml",
                   "<row><user>2</user><domain>1</domain><name>800</name></row>");
        write_text(dir.path + "/callingcards/1.xml", "<row></row>");
        write_text(dir.path + "/dial_plan/1.xml", "<row><name>Outside</name></row>");
        write_text(dir.path + "/dial_plan_entry/1.xml",
                   "<row><id>1</id><preference>20</preference><pattern>9*</pattern>"
                   "<trunk>3</trunk><replacement></replacement></row>");
        write_text(dir.path + "/dial_plan_entry/2.xml",
                   "<row><id>1</id><preference>30</preference><pattern>9*</pattern>"
                   "<trunk>4</trunk><replacement>0*</replacement></row>");
        // The emergency number goes out over trunk 3 as it is.
        write_text(dir.path + "/dial_plan_entry/3.xml",
                   "<row><id>1</id><preference>10</preference><pattern>911</pattern>"
                   "<trunk>3</trunk><replacement>911</replacement></row>");
        for (const auto& [file, row] : o.rows)
            write_text(dir.path + "/" + file, row);
        run_command("sox -n -r 8000 -c 1 -t ul " + dir.path + "/tone.ul synth 3 sine 440 vol 0.5");
        child = start_foreground(dir);
        ready = child > 0 && eventually([&] { return connection_is_held(AF_INET, http); }) &&
                eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, sip); });
    }

    // Registers the caller's phone from the port; true once its binding is stored.
    std::string register_trace;
    bool register_phone(int port) {
        std::string& trace = register_trace;
        int code = run_sipp("register_refresh.xml", port, credentials, trace_path("register", port),
                            trace);
        return code == 0 && eventually([&] {
                   return rows("registrations", "sip:201@127.0.0.1:" + std::to_string(port)) == 1;
               });
    }
    // Starts the caller's call to the number in the background.
    std::unique_ptr<background_command> start_call(int port, int media,
                                                   const std::string& trace_file,
                                                   const std::string& number = "90301234") {
        return std::make_unique<background_command>(sipp(
            "trunk_caller.xml", port,
            "-s " + number + " " + credentials + " -aa -mp " + std::to_string(media), trace_file));
    }
    // The caller's call to the number, waited for; its trace.
    std::string call(int port, const std::string& number = "90301234", int media = 0) {
        std::string trace_file = trace_path("caller-" + number, port);
        auto caller = start_call(port, media ? media : free_media_ports(), trace_file, number);
        bool ended = caller->ended();
        std::string trace = read_all(trace_file);
        EXPECT_TRUE(ended) << trace << log();
        EXPECT_EQ(caller->code, 0) << trace << log();
        return trace;
    }
};

// The request line of the first INVITE in a trace.
std::string request_line(const std::string& trace) {
    size_t at = trace.find("INVITE sip:");
    return at == std::string::npos ? "(no INVITE)" : trace.substr(at, trace.find('\r', at) - at);
}

// Trunk 3 refuses with 503: the call fails over to trunk 4, whose carrier
// gets the number with the "0" of its entry, rings with early media (the
// caller gets 183 with SDP and the carrier's audio before the answer) and
// answers; the caller talks and hangs up, which ends the carrier's leg.
TEST(trunk_call_peer, failover_on_503_to_the_next_trunk_with_early_media) {
    trunk_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    d.trunk3.start(d, "trunk_uas_unavailable", "");
    d.trunk4.start(d, "trunk_uas_answer", "");
    int port = free_loopback_port();
    ASSERT_TRUE(d.register_phone(port)) << d.register_trace << d.log();
    int media = free_media_ports();
    media_capture capture({media});
    ASSERT_TRUE(capture.probe()) << "tshark did not start";

    std::string trace_file = d.trace_path("caller", port);
    auto caller = d.start_call(port, media, trace_file);
    bool ended = caller->ended();
    std::string trace = read_all(trace_file);
    ASSERT_TRUE(ended) << trace << d.log();
    EXPECT_EQ(caller->code, 0) << trace << d.log();

    EXPECT_EQ(d.trunk3.finish(), 0) << d.trunk3.trace() << d.trunk3.errors() << d.log();
    EXPECT_EQ(
        request_line(d.trunk3.trace()),
        "INVITE sip:0301234@127.0.0.1:" + std::to_string(d.trunk3.port) + ";user=phone SIP/2.0");
    EXPECT_EQ(d.trunk4.finish(), 0) << d.trunk4.trace() << d.trunk4.errors() << d.log();
    EXPECT_EQ(
        request_line(d.trunk4.trace()),
        "INVITE sip:00301234@127.0.0.1:" + std::to_string(d.trunk4.port) + ";user=phone SIP/2.0");
    EXPECT_NE(d.trunk4.trace().find("BYE sip:"), std::string::npos) << d.trunk4.trace();

    size_t early = trace.find("\nSIP/2.0 183 ");
    ASSERT_NE(early, std::string::npos) << trace;
    size_t answer = trace.find("\nSIP/2.0 200 ", early);
    ASSERT_NE(answer, std::string::npos) << trace;
    EXPECT_NE(trace.substr(early, answer - early).find("application/sdp"), std::string::npos)
        << trace;
    // A second of early media and two of the call, 20-ms packets: half is plenty.
    ASSERT_TRUE(capture.probe());
    EXPECT_GE(capture.rtp_packets_to(media), 75) << read_all(capture.output);
}

// A 486 of trunk 3 is no failure the trunk fails over on: the caller gets
// 486 with the carrier's reason and trunk 4 is never asked.
TEST(trunk_call_peer, busy_far_end_reaches_the_caller_without_failover) {
    trunk_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    d.trunk3.start(d, "trunk_uas_busy", "");
    d.trunk4.start(d, "trunk_uas_answer", "");
    int port = free_loopback_port();
    ASSERT_TRUE(d.register_phone(port)) << d.register_trace << d.log();
    std::string trace_file = d.trace_path("caller", port);
    auto caller = d.start_call(port, free_media_ports(), trace_file);
    bool ended = caller->ended();
    std::string trace = read_all(trace_file);
    ASSERT_TRUE(ended) << trace << d.log();
    EXPECT_EQ(caller->code, 0) << trace << d.log();
    EXPECT_NE(trace.find("\nSIP/2.0 486 Line Engaged"), std::string::npos) << trace;
    EXPECT_EQ(d.trunk3.finish(), 0) << d.trunk3.trace() << d.trunk3.errors() << d.log();
    EXPECT_EQ(d.trunk4.trace().find("INVITE sip:"), std::string::npos) << d.trunk4.trace();
}

// With `max_trunk_calls` 1 a second call while the first one talks is
// refused with 403; the first goes on to its end.
TEST(trunk_call_peer, domain_limit_of_trunk_calls_refuses_the_second_call) {
    trunk_daemon d("<max_trunk_calls>1</max_trunk_calls>");
    ASSERT_TRUE(d.ready) << d.log();
    d.trunk3.start(d, "trunk_uas_answer", "");
    int first_port = free_loopback_port(), second_port = free_loopback_port();
    ASSERT_TRUE(d.register_phone(first_port)) << d.log();
    std::string first_trace = d.trace_path("first", first_port);
    auto first = d.start_call(first_port, free_media_ports(), first_trace);
    ASSERT_TRUE(eventually([&] {
        return d.trunk3.trace().find("SIP/2.0 200 OK") != std::string::npos;
    })) << d.trunk3.trace()
        << d.log();

    std::string second_trace = d.trace_path("second", second_port);
    auto second = d.start_call(second_port, free_media_ports(), second_trace);
    ASSERT_TRUE(second->ended());
    EXPECT_EQ(second->code, 0) << read_all(second_trace) << d.log();
    EXPECT_NE(read_all(second_trace).find("\nSIP/2.0 403 "), std::string::npos)
        << read_all(second_trace);

    ASSERT_TRUE(first->ended());
    EXPECT_EQ(first->code, 0) << read_all(first_trace) << d.log();
    EXPECT_EQ(d.trunk3.finish(), 0) << d.trunk3.trace() << d.log();
}

// Dial-in access over the calling card: the phone types extension 201,
// its PIN and the number, which reaches the trunk's carrier.
TEST(trunk_call_peer, dial_in_with_extension_and_pin_reaches_the_trunk) {
    trunk_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    d.trunk3.start(d, "trunk_uas_answer", "");
    int port = free_loopback_port();
    ASSERT_TRUE(d.register_phone(port)) << d.register_trace << d.log();
    std::string trace;
    int code = d.run_sipp(
        "dialin_caller.xml", port,
        std::string("-s 800 ") + credentials + " -mp " + std::to_string(free_media_ports()),
        d.trace_path("dialin", port), trace);
    EXPECT_EQ(code, 0) << trace << d.log();
    EXPECT_EQ(d.trunk3.finish(), 0) << d.trunk3.trace() << d.log();
    EXPECT_EQ(
        request_line(d.trunk3.trace()),
        "INVITE sip:0301234@127.0.0.1:" + std::to_string(d.trunk3.port) + ";user=phone SIP/2.0");
}

// Three wrong PINs end the dial-in call: the phone gets the BYE and the
// log says why; the carrier is never asked.
TEST(trunk_call_peer, three_wrong_pins_end_the_dial_in_call) {
    trunk_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    int port = free_loopback_port();
    ASSERT_TRUE(d.register_phone(port)) << d.register_trace << d.log();
    std::string trace;
    int code = d.run_sipp(
        "dialin_wrong_pins.xml", port,
        std::string("-s 800 ") + credentials + " -mp " + std::to_string(free_media_ports()),
        d.trace_path("dialin", port), trace);
    EXPECT_EQ(code, 0) << trace << d.log();
    EXPECT_TRUE(d.log_has("Extcall: 3 wrong PINs for account 201 from udp:127.0.0.1:" +
                          std::to_string(port)))
        << d.log();
}

// A trunk that rings without early media (180 without SDP): the caller
// hears the exchange's own ringback, a tone, until the trunk gives up. A
// trunk that says nothing leaves the caller with the soft comfort noise.
TEST(trunk_call_peer, ringing_without_sdp_gives_local_ringback) {
    trunk_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    int port = free_loopback_port();
    ASSERT_TRUE(d.register_phone(port)) << d.register_trace << d.log();
    struct {
        const char* scenario;
        bool ringback;
    } cases[] = {{"trunk_uas_ringing", true}, {"trunk_uas_slow_busy", false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        d.trunk3.start(d, c.scenario, "");
        int media = free_media_ports();
        media_capture capture({media});
        ASSERT_TRUE(capture.probe()) << "tshark did not start";
        std::string trace = d.call(port, "90301234", media);
        EXPECT_EQ(d.trunk3.finish(), 0) << d.trunk3.trace() << d.trunk3.errors();
        EXPECT_NE(trace.find("\nSIP/2.0 486 Busy Here"), std::string::npos) << trace;
        size_t early = trace.find("\nSIP/2.0 183 ");
        ASSERT_NE(early, std::string::npos) << trace;
        EXPECT_NE(trace.find("application/sdp", early), std::string::npos) << trace;
        ASSERT_TRUE(capture.probe());
        // A second and a half of 20-ms packets, the tone on all along (its
        // first two seconds are); a few hundred ms go to setting the call up.
        int loud = capture.loud_rtp_packets_to(media);
        if (c.ringback)
            EXPECT_GE(loud, 20) << read_all(capture.output);
        else
            EXPECT_EQ(loud, 0) << read_all(capture.output);
        EXPECT_GE(capture.rtp_packets_to(media), 20) << read_all(capture.output);
    }
}

// An extension that withholds its identity (`block_cid`) over a trunk
// with the prefix "*67" (`bcp`): the number goes out behind the prefix
// with the anonymous From and Privacy "id". An emergency call of the same
// extension gets neither the prefix nor the anonymous From.
TEST(trunk_call_peer, withheld_caller_gets_the_prefix_but_not_on_emergency_calls) {
    trunk_daemon d(trunk_daemon::options{
        "<e911>911</e911>",
        "<block_cid>true</block_cid>",
        "<bcp>*67</bcp><hf>{from}</hf><hpr>{if clip true}id{fi clip true}</hpr>",
        {}});
    ASSERT_TRUE(d.ready) << d.log();
    int port = free_loopback_port();
    ASSERT_TRUE(d.register_phone(port)) << d.register_trace << d.log();

    d.trunk3.start(d, "trunk_uas_withheld", "");
    d.call(port);
    EXPECT_EQ(d.trunk3.finish(), 0) << d.trunk3.trace() << d.trunk3.errors() << d.log();
    EXPECT_EQ(
        request_line(d.trunk3.trace()),
        "INVITE sip:*670301234@127.0.0.1:" + std::to_string(d.trunk3.port) + ";user=phone SIP/2.0");

    d.trunk3.start(d, "trunk_uas_slow_busy", "");
    d.call(port, "911");
    EXPECT_EQ(d.trunk3.finish(), 0) << d.trunk3.trace() << d.trunk3.errors() << d.log();
    std::string invite = d.trunk3.trace();
    EXPECT_EQ(request_line(invite),
              "INVITE sip:911@127.0.0.1:" + std::to_string(d.trunk3.port) + ";user=phone SIP/2.0");
    invite = invite.substr(invite.find("INVITE sip:"));
    invite = invite.substr(0, invite.find("\r\n\r\n"));
    EXPECT_EQ(invite.find("anonymous"), std::string::npos) << invite;
    EXPECT_EQ(invite.find("\nPrivacy: id"), std::string::npos) << invite;
    EXPECT_NE(invite.find("\nFrom: "), std::string::npos) << invite;
}

// Trunk 3 has one CO-line, L1: while the first call holds it, the second call
// finds every line busy and falls over to the next entry, trunk 4.
TEST(trunk_call_peer, trunk_with_all_lines_busy_falls_over) {
    trunk_daemon d(trunk_daemon::options{
        "",
        "",
        "",
        {{"colines/1.xml", "<row><trunk>3</trunk><type></type></row>"},
         {"users/3.xml",
          "<row><alias>3</alias><domain>1</domain><type>colines</type><id>1</id></row>"},
         {"user_alias/3.xml", "<row><user>3</user><domain>1</domain><name>L1</name></row>"}}});
    ASSERT_TRUE(d.ready) << d.log();
    d.trunk3.start(d, "trunk_uas_answer", "");
    d.trunk4.start(d, "trunk_uas_slow_busy", "");
    int first_port = free_loopback_port(), second_port = free_loopback_port();
    ASSERT_TRUE(d.register_phone(first_port)) << d.log();
    std::string first_trace = d.trace_path("first", first_port);
    auto first = d.start_call(first_port, free_media_ports(), first_trace);
    ASSERT_TRUE(eventually([&] {
        return d.trunk3.trace().find("SIP/2.0 200 OK") != std::string::npos;
    })) << d.trunk3.trace()
        << d.log();

    std::string second = d.call(second_port);
    EXPECT_NE(second.find("\nSIP/2.0 486 Busy Here"), std::string::npos) << second;
    EXPECT_EQ(d.trunk4.finish(), 0) << d.trunk4.trace() << d.trunk4.errors() << d.log();
    EXPECT_EQ(
        request_line(d.trunk4.trace()),
        "INVITE sip:00301234@127.0.0.1:" + std::to_string(d.trunk4.port) + ";user=phone SIP/2.0");

    ASSERT_TRUE(first->ended());
    EXPECT_EQ(first->code, 0) << read_all(first_trace) << d.log();
    EXPECT_EQ(d.trunk3.finish(), 0) << d.trunk3.trace() << d.log();
}

}  // namespace process_trunk_call_peer
}  // namespace
