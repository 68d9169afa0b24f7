// The TFTP server of the running daemon against tftp-hpa, curl, atftp and a
// python3 client: fixed and rendered files, errors for missing, refused and
// malformed requests, retransmission to a silent client, and uploads.
#include <gtest/gtest.h>

#include <string>

#include "support/free_ports.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_tftp_server_peer {

using namespace daemon_fixture;

bool file_exists_at(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

bool has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

struct tftp_daemon : sip_daemon {
    int tftp;
    explicit tftp_daemon(const std::string& settings, int port = free_loopback_port())
        : sip_daemon("<ip_tftp_port>127.0.0.1:" + std::to_string(port) + "</ip_tftp_port>" + settings,
                     {"<password>sip-201-secret</password><mac>0004F2AABBCC</mac>"}, "",
                     {{"macs/1.xml", "<row><adr>0004F2AABBCC</adr><user>1</user><pass>macpw</pass></row>"},
                      {"tftp/fixed.bin", std::string(1024, 'x')},
                      {"tftp/old.txt", "old"}}),
          tftp(port) {}
    std::string in_dir(const std::string& command) const {
        return run_command("cd " + dir.path + " && " + command + " 2>&1");
    }
    std::string hpa(const std::string& command) const {
        return in_dir("timeout 30 tftp 127.0.0.1 " + std::to_string(tftp) + " -m binary -c " + command);
    }
    std::string python(const std::string& script) const {
        return in_dir("timeout 30 python3 -c '" + script + "'");
    }
};

// A python3 client's socket: sends the packet, prints what comes back.
std::string client(int port, const std::string& packet, const std::string& after = "") {
    return "import socket,time\n"
           "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
           "s.settimeout(6)\n"
           "s.sendto(" + packet + ",(\"127.0.0.1\"," + std::to_string(port) + "))\n" + after;
}

TEST(tftp_server_peer, reads_errors_and_a_silent_client) {
    tftp_daemon d("");
    ASSERT_TRUE(d.ready) << d.log();

    // A fixed 1,024-byte file: three blocks, the last empty.
    EXPECT_EQ(d.in_dir("curl -s --max-time 20 tftp://127.0.0.1:" + std::to_string(d.tftp) +
                       "/fixed.bin -o curl.bin && cmp curl.bin tftp/fixed.bin && echo same"),
              "same");
    // atftp asking for larger blocks gets the file in 512-byte blocks all the same.
    EXPECT_TRUE(has(d.in_dir("timeout 30 atftp --option \"blksize 1428\" -g -r fixed.bin -l atftp.bin "
                             "127.0.0.1 " + std::to_string(d.tftp) +
                             "; cmp atftp.bin tftp/fixed.bin && echo same"),
                    "same"));
    // A rendered anonymous file equals what HTTP gives.
    d.hpa("get generic-common.txt common.txt");
    std::string http = run_command("curl -s --max-time 20 http://127.0.0.1:" + std::to_string(d.http) +
                                   "/prov/generic-common.txt");
    EXPECT_EQ(read_all(d.dir.path + "/common.txt"), http + "\n");
    EXPECT_TRUE(has(http, "common settings")) << http;

    // Missing files, files that need a login, protocols switched off.
    EXPECT_TRUE(has(d.hpa("get missing.txt m.txt"), "Error code 1")) << d.log();
    EXPECT_TRUE(has(d.hpa("get ../pbx.xml p.xml"), "Error code 1"));
    EXPECT_TRUE(has(d.hpa("get cfg-0004f2aabbcc.xml c.xml"), "Error code 2"));
    EXPECT_TRUE(has(d.hpa("get log-0004f2aabbcc.txt l.txt"), "Error code 2"));

    // Malformed packets get ERROR 4 and leave nothing behind.
    for (const char* packet : {"b\"\\x00\"", "b\"\\x00\\x09abc\\x00octet\\x00\"",
                               "b\"\\x00\\x01fixed.bin\"", "b\"\\x00\\x01fixed.bin\\x00octet\""}) {
        std::string out = d.python(client(d.tftp, packet, "print(s.recvfrom(600)[0][:4])\n"));
        EXPECT_TRUE(has(out, "\\x00\\x05\\x00\\x04")) << packet << out;
    }

    // A client that never acknowledges sees block 1 four times, a second apart.
    std::string out = d.python(client(
        d.tftp, "b\"\\x00\\x01fixed.bin\\x00octet\\x00\"",
        "t=[]\n"
        "try:\n"
        "  while True:\n"
        "    p=s.recvfrom(600)[0]\n"
        "    t.append((time.time(),p[:4]))\n"
        "except socket.timeout: pass\n"
        "print(len(t),set(x[1] for x in t),all(0.7<t[i+1][0]-t[i][0]<1.5 for i in range(len(t)-1)))\n"));
    EXPECT_EQ(out, "4 {b'\\x00\\x03\\x00\\x01'} True") << out;
}

TEST(tftp_server_peer, uploads) {
    for (bool allowed : {false, true}) {
        tftp_daemon d(allowed ? "<tftp_write>true</tftp_write>" : "<tftp_write>false</tftp_write>");
        ASSERT_TRUE(d.ready) << d.log();
        write_text(d.dir.path + "/up.txt", "uploaded text\n");
        d.hpa("put up.txt new.txt");
        EXPECT_EQ(read_all(d.dir.path + "/tftp/new.txt"), allowed ? "uploaded text\n" : "") << allowed;
        if (!allowed) continue;
        // Never over an existing file, never outside the folder.
        EXPECT_TRUE(has(d.hpa("put up.txt old.txt"), "Error code 6"));
        EXPECT_EQ(read_all(d.dir.path + "/tftp/old.txt"), "old");
        EXPECT_TRUE(has(d.hpa("put up.txt ../escape.txt"), "Error code 2"));
        EXPECT_FALSE(file_exists_at(d.dir.path + "/escape.txt"));
        // A DATA block over 512 bytes ends the upload with ERROR 4.
        std::string out = d.python(client(
            d.tftp, "b\"\\x00\\x02big.txt\\x00octet\\x00\"",
            "a,peer=s.recvfrom(600)\n"
            "s.sendto(b\"\\x00\\x03\\x00\\x01\"+b\"y\"*513,peer)\n"
            "print(s.recvfrom(600)[0][:4])\n"));
        EXPECT_TRUE(has(out, "\\x00\\x05\\x00\\x04")) << out;
        EXPECT_FALSE(file_exists_at(d.dir.path + "/tftp/big.txt"));
    }
}

}  // namespace process_tftp_server_peer
}  // namespace
