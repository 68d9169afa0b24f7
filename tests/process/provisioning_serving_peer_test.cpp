// Provisioning served to real peers by the running daemon: the SIP
// plug-and-play answer to sipp before and after an administrator stores
// another description, a tar bundle read by tar, the blocks of a TFTP
// transfer as tshark sees them, a "?" extension lent to a phone that the
// DHCP listener saw, and the provisioning trust of an address that logged in.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/free_ports.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_provisioning_serving_peer {

using namespace daemon_fixture;

bool has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// md5 of "adminpw".
const char* const admin_digest = "70e76a15da00e6301ade718cc9416f79";

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Extension 201 on the phone 0004F2AABBCC (password macpw), further
// settings and rows as the test needs them.
struct serving_daemon : sip_daemon {
    int tftp;
    explicit serving_daemon(const std::string& settings,
                            const std::vector<extension_columns>& extension_rows,
                            const std::vector<std::pair<std::string, std::string>>& rows = {},
                            int tftp_port = free_loopback_port())
        : sip_daemon("<log_event_tftp>9</log_event_tftp><pw_pass>" + std::string(admin_digest) +
                         "</pw_pass><ip_tftp_port>127.0.0.1:" + std::to_string(tftp_port) +
                         "</ip_tftp_port>" + settings,
                     extension_rows, "", rows),
          tftp(tftp_port) {}

    std::string in_dir(const std::string& command) const {
        return run_command("cd " + dir.path + " && " + command + " 2>&1");
    }
    std::string fetch(const std::string& file, const std::string& options = "",
                      const std::string& source = "127.0.0.1") const {
        return run_command("curl -s -i --max-time 20 --interface " + source + " " + options +
                           " 'http://127.0.0.1:" + std::to_string(http) + "/prov/" + file + "' 2>&1");
    }
    // Stores the text as the system's pnp.xml, as an administrator does.
    std::string store_description(const std::string& text) const {
        std::string file = dir.path + "/pnp-" + std::to_string(free_loopback_port()) + ".json";
        write_text(file, json_string(text));
        return run_command("curl -s --max-time 30 -u admin:adminpw -X PUT --data-binary @" + file +
                           " http://127.0.0.1:" + std::to_string(http) +
                           "/rest/system/pagetemplate/pnp.xml 2>&1");
    }
    // A plug-and-play SUBSCRIBE for the vendor: sipp's code and its trace.
    std::pair<int, std::string> subscribe(const std::string& vendor) const {
        int port = free_loopback_port();
        std::string trace;
        int code = run_sipp("subscribe_ua_profile.xml", port, "-key vendor " + vendor,
                            trace_path("ua-" + vendor, port), trace);
        return {code, trace};
    }
};

std::string without(std::string text, const std::string& piece) {
    size_t at = text.find(piece);
    if (at != std::string::npos) text.erase(at, piece.size());
    return text;
}

TEST(provisioning_serving_peer, ua_profile_answers_follow_the_stored_description) {
    serving_daemon d("", {"<password>sip-201-secret</password><mac>0004F2AABBCC</mac>"},
                     {{"macs/1.xml", "<row><adr>0004F2AABBCC</adr><user>1</user><pass>macpw</pass></row>"}});
    ASSERT_TRUE(d.ready) << d.log();

    // A vendor of the description: 200, then the NOTIFY with the location.
    auto [code, trace] = d.subscribe("generic");
    EXPECT_EQ(code, 0) << trace;
    EXPECT_TRUE(has(trace, "SIP/2.0 200")) << trace;
    EXPECT_TRUE(has(trace, "NOTIFY sip:phone@127.0.0.1")) << trace;
    EXPECT_TRUE(has(trace, "Content-Type: application/url")) << trace;
    EXPECT_TRUE(has(trace, "/prov/cfg-0004f2aabbcc.xml")) << trace;
    // Any other vendor is refused.
    std::tie(code, trace) = d.subscribe("acme");
    EXPECT_EQ(code, 0) << trace;
    EXPECT_TRUE(has(trace, "SIP/2.0 404 Unsupported User-Agent")) << trace;
    EXPECT_FALSE(has(trace, "NOTIFY")) << trace;

    std::string built_in = read_all(checkout_html() + "/pnp.xml");
    std::string no_vendor = without(built_in, "<pnp-vendor>generic</pnp-vendor>");
    ASSERT_NE(no_vendor, built_in);
    // A text cut short is refused: the definitions in force stay.
    std::string cut = without(no_vendor, "</plug-and-play>");
    EXPECT_EQ(d.store_description(cut), "{}");
    EXPECT_TRUE(d.log_has("pnp.xml not read: it ends before its root element \"plug-and-play\" is closed"))
        << d.log();
    std::tie(code, trace) = d.subscribe("generic");
    EXPECT_TRUE(has(trace, "SIP/2.0 200")) << trace;
    // The whole text without the vendor: refused at once.
    EXPECT_EQ(d.store_description(no_vendor), "{}");
    EXPECT_TRUE(d.log_has("pnp.xml was stored: reading it again")) << d.log();
    std::tie(code, trace) = d.subscribe("generic");
    EXPECT_EQ(code, 0) << trace;
    EXPECT_TRUE(has(trace, "SIP/2.0 404 Unsupported User-Agent")) << trace;
    // The files are served as before.
    EXPECT_TRUE(has(d.fetch("cfg-0004f2aabbcc.xml", "-u 0004F2AABBCC:macpw"), "sip-201-secret"));
}

TEST(provisioning_serving_peer, tar_bundle_is_dated_and_repeatable) {
    serving_daemon d("", {"<password>sip-201-secret</password><mac>0004F2AABBCC</mac>"},
                     {{"macs/1.xml", "<row><adr>0004F2AABBCC</adr><user>1</user><pass>macpw</pass></row>"},
                      {"images/1.xml",
                       "<row><domain></domain><user></user><category>background</category>"
                       "<resolution>320x240</resolution><content>background image bytes</content>"
                       "<mime>image/png</mime></row>"}});
    ASSERT_TRUE(d.ready) << d.log();
    std::string url = "'http://127.0.0.1:" + std::to_string(d.http) + "/prov/img-0004f2aabbcc.tar'";
    std::string out = d.in_dir("for n in 1 2; do curl -s --max-time 20 -u 0004F2AABBCC:macpw -D head$n "
                               "-o image$n.tar " + url + "; done; cmp image1.tar image2.tar && echo same");
    EXPECT_EQ(out, "same") << d.log();
    EXPECT_TRUE(has(read_all(d.dir.path + "/head1"), "Content-Type: application/tar"));
    std::string listing = d.in_dir("TZ=UTC tar -tvf image1.tar");
    EXPECT_EQ(occurrences(listing, "\n"), 0) << listing;  // one entry
    EXPECT_TRUE(has(listing, "2009-12-22 00:00 generic_image.tar")) << listing;
    EXPECT_EQ(d.in_dir("tar -xOf image1.tar"), "background image bytes");
}

// tshark writing every UDP packet to the port (and to two probe ports, one
// showing that it has started, one that it has caught up): destination
// port, TFTP opcode and block, UDP length. The start probes are sent until
// one shows, so some may still be on their way when it does: the end has a
// port of its own, whose line comes only after what was sent before it.
struct tftp_capture {
    work_dir files;
    int port;
    int probe_port = free_loopback_port();
    int end_port = free_loopback_port();
    std::string output = files.path + "/packets.txt";
    std::unique_ptr<background_command> tshark;
    explicit tftp_capture(int client_port) : port(client_port) {
        tshark = std::make_unique<background_command>(
            "exec tshark -i lo -n -l -d udp.port==" + std::to_string(port) + ",tftp -f 'udp and (dst port " +
            std::to_string(port) + " or dst port " + std::to_string(probe_port) +
            " or dst port " + std::to_string(end_port) + ")' -T fields -e udp.dstport -e tftp.opcode -e tftp.block -e udp.length > " + output +
            " 2>/dev/null");
    }
    bool probe(bool end = false) {
        int target = end ? end_port : probe_port;
        return eventually([&] {
            send_loopback_probe(target);
            poll(nullptr, 0, 50);
            return occurrences("\n" + read_all(output), "\n" + std::to_string(target) + "\t") > 0;
        });
    }
    std::string lines_to_port() const {
        std::string all = read_all(output), out, start = std::to_string(port) + "\t";
        size_t at = 0;
        while (at < all.size()) {
            size_t end = all.find('\n', at);
            if (end == std::string::npos) end = all.size();
            if (all.compare(at, start.size(), start) == 0) out += all.substr(at, end - at) + "\n";
            at = end + 1;
        }
        return out;
    }
};

TEST(provisioning_serving_peer, tftp_blocks_on_the_wire) {
    serving_daemon d("", {"<password>sip-201-secret</password>"}, {{"tftp/fixed.bin", std::string(1024, 'x')}});
    ASSERT_TRUE(d.ready) << d.log();
    int client = free_loopback_port();
    tftp_capture capture(client);
    ASSERT_TRUE(capture.probe());
    EXPECT_EQ(d.in_dir("curl -s --max-time 20 --local-port " + std::to_string(client) + " tftp://127.0.0.1:" +
                       std::to_string(d.tftp) + "/fixed.bin -o got.bin && cmp got.bin tftp/fixed.bin && echo same"),
              "same");
    ASSERT_TRUE(capture.probe(true));
    // Blocks 1 and 2 with 512 bytes each (UDP length 8 + 4 + 512), block 3 empty.
    std::string p = std::to_string(client);
    EXPECT_EQ(capture.lines_to_port(), p + "\t3\t1\t524\n" + p + "\t3\t2\t524\n" + p + "\t3\t3\t12\n");
}

const char* dhcp_request =
    "import socket, struct, sys\n"
    "mac = bytes.fromhex('0004f2a1b2c3')\n"
    "packet = struct.pack('!BBBBIHH4s4s4s4s16s64s128s4s', 1, 1, 6, 0, 0x1234, 0, 0x8000,\n"
    "    bytes(4), bytes(4), bytes(4), bytes(4), mac + bytes(10), bytes(64), bytes(128),\n"
    "    bytes([99, 130, 83, 99]))\n"
    "packet += bytes([53, 1, 3, 50, 4, 127, 0, 0, 7, 51, 4, 0, 0, 14, 16, 255])\n"
    "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
    "s.sendto(packet, ('127.0.0.1', int(sys.argv[1])))\n";

TEST(provisioning_serving_peer, registered_question_mark_extension_is_lent_to_a_dhcp_phone) {
    // The listener takes the DHCP server port, 67, whatever the setting's number.
    serving_daemon d("<ip_dhcp_monitor>67</ip_dhcp_monitor><blacklist_attempts>100000</blacklist_attempts>",
                     {"<password>pw-201</password><mac>?</mac>"},
                     {{"webpages/1.xml",
                       "<row><name>scan.xml</name><domain></domain><user></user><content>"
                       "&lt;scan-settings&gt;&lt;scan mac=\"0004F2\"&gt;Generic&lt;/scan&gt;"
                       "&lt;/scan-settings&gt;</content></row>"}});
    ASSERT_TRUE(d.ready) << d.log();
    int port = free_loopback_port();
    std::string trace;
    d.run_sipp("register_answered.xml", port,
               "-key user 201 -au 201 -ap pw-201 -key domain example.com -key expires 600 "
               "-key contact '<sip:201@127.0.0.1:" + std::to_string(port) + ">'",
               d.trace_path("register", port), trace);
    ASSERT_TRUE(has(trace, "SIP/2.0 200")) << trace;

    // Before the DHCP listener saw the phone, nothing is lent to it.
    EXPECT_TRUE(has(d.fetch("cfg-0004f2a1b2c3.xml", "-H 'Host: example.com'", "127.0.0.7"), "HTTP/1.1 401"));
    write_text(d.dir.path + "/dhcp.py", dhcp_request);
    d.in_dir("python3 dhcp.py 67");
    ASSERT_TRUE(eventually([&] { return d.log_has("Device 00:04:F2:A1:B2:C3 from Generic is on address 127.0.0.7"); }))
        << d.log();
    // Seen at its address: the registered "?" extension of the domain the
    // phone asks, for this request only.
    std::string answer;
    EXPECT_TRUE(eventually([&] {
        answer = d.fetch("cfg-0004f2a1b2c3.xml", "-H 'Host: example.com'", "127.0.0.7");
        return has(answer, "HTTP/1.1 200");
    })) << answer;
    EXPECT_TRUE(has(answer, "<password>pw-201</password>")) << answer;
    EXPECT_TRUE(d.log_has("Bound (temporarily) 0004F2A1B2C3 to 1")) << d.log();
    EXPECT_EQ(d.rows("macs", "0004F2A1B2C3"), 0u);
    EXPECT_TRUE(has(read_all(d.dir.path + "/extensions/1.xml"), "<mac>?</mac>"));
    // The same MAC from another address gets nothing.
    EXPECT_TRUE(has(d.fetch("cfg-0004f2a1b2c3.xml", "-H 'Host: example.com'", "127.0.0.8"), "HTTP/1.1 401"));
}

TEST(provisioning_serving_peer, a_login_trusts_the_address_for_provisioning_only) {
    serving_daemon d("<blacklist_attempts>3</blacklist_attempts><blacklist_period>60000</blacklist_period>",
                     {"<password>sip-201-secret</password><mac>0004F2AABBCC</mac>"},
                     {{"macs/1.xml", "<row><adr>0004F2AABBCC</adr><user>1</user><pass>macpw</pass></row>"}});
    ASSERT_TRUE(d.ready) << d.log();
    const std::string from = "127.0.0.5";  // loopback's own address is trusted anyway
    // Asking without credentials, as phones do first, counts until it logged in.
    EXPECT_TRUE(has(d.fetch("cfg-0004f2aabbcc.xml", "", from), "HTTP/1.1 401"));
    for (int i = 0; i < 2; i++)
        EXPECT_TRUE(has(d.fetch("cfg-0004f2aabbcc.xml", "-u 0004F2AABBCC:macpw", from), "sip-201-secret"));
    // One timed row, for the provisioning services.
    std::vector<std::pair<std::string, std::string>> rows;
    ASSERT_TRUE(eventually([&] {
        rows = rows_holding(d.dir.path + "/accesslist", "prov");
        return rows.size() == 1;
    })) << rows.size();
    EXPECT_TRUE(has(rows[0].second, "<adr>127.0.0.5:0</adr>")) << rows[0].second;
    EXPECT_TRUE(has(rows[0].second, "<type>true</type>")) << rows[0].second;
    EXPECT_TRUE(has(rows[0].second, "<expires>")) << rows[0].second;
    // Now its challenges are no failures...
    auto three = [&](const std::string& credentials, const std::string& name) {
        return d.in_dir("for n in 1 2 3; do curl -s -i --max-time 20 --interface " + from + " " + credentials +
                        " 'http://127.0.0.1:" + std::to_string(d.http) + "/prov/cfg-0004f2aabbcc.xml' > " +
                        name + "-$n & done; wait; cat " + name + "-*");
    };
    std::string challenges = three("", "challenge");
    EXPECT_EQ(occurrences(challenges, "HTTP/1.1 401"), 3) << challenges;
    EXPECT_TRUE(has(d.fetch("cfg-0004f2aabbcc.xml", "-u 0004F2AABBCC:macpw", from), "sip-201-secret"));
    // ...but wrong passwords count as anyone's, and the address is refused.
    std::string refusals = three("-u 0004F2AABBCC:wrong", "wrong");
    EXPECT_EQ(occurrences(refusals, "400 Check Authorization"), 3) << refusals;
    std::string answer = d.fetch("cfg-0004f2aabbcc.xml", "-u 0004F2AABBCC:macpw", from);
    EXPECT_FALSE(has(answer, "sip-201-secret")) << answer;
}

}  // namespace process_provisioning_serving_peer
}  // namespace

namespace {
namespace process_provisioning_serving_peer {

// The HTTPS port asks every client for a certificate and takes the MAC
// from one only when it verifies against the store's client authorities;
// a client without one is served as before.
TEST(provisioning_serving_peer, client_certificates_name_a_mac_only_when_verified) {
    work_dir keys;
    std::string made = run_command(
        "cd " + keys.path +
        " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Lab Phones CA' "
        "-keyout lab.key -out lab.pem 2>&1"
        " && openssl req -newkey rsa:2048 -nodes -subj '/CN=0004F2AABBCC' -keyout phone.key -out phone.csr 2>&1"
        " && openssl x509 -req -days 2 -in phone.csr -CA lab.pem -CAkey lab.key -CAcreateserial "
        "-out phone.pem 2>&1"
        " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=0004F2AABBCC' "
        "-keyout self.key -out self.pem 2>&1 && echo made");
    ASSERT_TRUE(has(made, "made")) << made;
    int https = free_port();
    serving_daemon d("<log_event_tls>9</log_event_tls><ip_https_port>127.0.0.1:" + std::to_string(https) +
                         "</ip_https_port>",
                     {"<password>sip-201-secret</password><mac>0004F2AABBCC</mac>"},
                     {{"macs/1.xml", "<row><adr>0004F2AABBCC</adr><user>1</user><pass>macpw</pass></row>"},
                      {"certificates/1.xml", "<row><subject>Lab Phones CA</subject><type>client</type><public>" +
                                                 read_all(keys.path + "/lab.pem") + "</public></row>"}});
    ASSERT_TRUE(d.ready) << d.log();
    ASSERT_TRUE(eventually([&] { return connection_is_held(AF_INET, https); })) << d.log();
    auto fetch = [&](const std::string& certificate) {
        std::string options = certificate.empty() ? "" : " --cert " + keys.path + "/" + certificate +
                                                              ".pem --key " + keys.path + "/" + certificate + ".key";
        return run_command("curl -s -i -k --max-time 20 -H 'Host: example.com'" + options + " 'https://127.0.0.1:" +
                           std::to_string(https) + "/prov/cfg-0004f2aabbcc.xml' 2>&1");
    };
    std::string answer = fetch("phone");
    EXPECT_TRUE(has(answer, "HTTP/1.1 200")) << answer << d.log();
    EXPECT_TRUE(has(answer, "sip-201-secret")) << answer;
    EXPECT_TRUE(d.log_has("User 201@example.com authenticated by client certificate")) << d.log();
    // The same name on a certificate no authority issued names nobody.
    answer = fetch("self");
    EXPECT_TRUE(has(answer, "HTTP/1.1 401")) << answer;
    EXPECT_FALSE(has(answer, "sip-201-secret")) << answer;
    // No certificate: asked for, not required.
    answer = fetch("");
    EXPECT_TRUE(has(answer, "HTTP/1.1 401")) << answer;
    EXPECT_TRUE(has(run_command("curl -s -k --max-time 20 -u 0004F2AABBCC:macpw 'https://127.0.0.1:" +
                                std::to_string(https) + "/prov/cfg-0004f2aabbcc.xml'"),
                    "sip-201-secret"));
}

}  // namespace process_provisioning_serving_peer
}  // namespace
