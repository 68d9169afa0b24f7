// The phone directory of the running daemon as real LDAP clients see it:
// ldapsearch over plain LDAP, StartTLS and LDAPS with a certificate of a
// test authority, both bind name forms, refused binds and unbound searches,
// python3-ldap3 as an encoder of its own driving filters and size limits,
// and tshark decoding the plain LDAP exchange of both.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <memory>
#include <string>

#include "support/free_ports.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_ldap_directory_peer {

using namespace daemon_fixture;

bool has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// Extensions 201 Tom Smith, 202 Anna Berg, 203 (disabled) and 204 (not
// visible) of example.com; extension 301 Sam Smithers of other.com; Bob
// Smithson in 201's own address book and in the shared one with another
// number; the shared Jane Smit.
struct directory_daemon {
    work_dir keys;
    std::string made;
    int ldap = free_port(), ldaps = free_port();
    std::unique_ptr<sip_daemon> d;

    explicit directory_daemon(const std::string& settings = "") {
        made = run_command(
            "cd " + keys.path +
            " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Directory Test CA' "
            "-keyout ca.key -out ca.pem 2>&1"
            " && openssl genrsa -traditional -out server.key 2048 2>&1"
            " && openssl req -new -key server.key -subj '/CN=127.0.0.1' -out server.csr 2>&1"
            " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.txt"
            " && openssl x509 -req -days 2 -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
            "-extfile san.txt -out server.pem 2>&1 && echo made");
        std::string user = "<row><alias>9</alias><domain>2</domain><type>extensions</type><id>9</id></row>";
        d = std::make_unique<sip_daemon>(
            settings + "<log_event_ldap>9</log_event_ldap><ip_ldap_port>127.0.0.1:" + std::to_string(ldap) +
                "</ip_ldap_port><ip_ldaps_port>127.0.0.1:" + std::to_string(ldaps) + "</ip_ldaps_port>",
            std::vector<extension_columns>{
                {"<web_pass>pw201</web_pass><first_name>Tom</first_name><display_name>Smith</display_name>"},
                {"<web_pass>pw202</web_pass><first_name>Anna</first_name><display_name>Berg</display_name>"},
                {"<first_name>Dis</first_name><display_name>Smithy</display_name>", "<disabled>true</disabled>"},
                {"<first_name>Hid</first_name><display_name>Smithe</display_name>", "<visible>false</visible>"}},
            "",
            std::vector<std::pair<std::string, std::string>>{
                {"domains/2.xml", "<row><name>other.com</name></row>"},
                {"domain_alias/2.xml", "<row><domain>2</domain><name>other.com</name></row>"},
                {"users/9.xml", user},
                {"user_alias/9.xml", "<row><user>9</user><domain>2</domain><name>301</name></row>"},
                {"extensions/9.xml",
                 "<row><web_pass>pw301</web_pass><first_name>Sam</first_name><display_name>Smithers</display_name></row>"},
                {"adrbook/1.xml",
                 "<row><domain>1</domain><user>1</user><first>Bob</first><name>Smithson</name><number>777</number></row>"},
                {"adrbook/2.xml",
                 "<row><domain>1</domain><user></user><first>Bob</first><name>Smithson</name><number>778</number></row>"},
                {"adrbook/3.xml",
                 "<row><domain>1</domain><user></user><first>Jane</first><name>Smit</name><number>779</number></row>"},
                {"certificates/1.xml", "<row><subject>127.0.0.1</subject><type>default</type><public>" +
                                           read_all(keys.path + "/server.pem") + "</public><private>" +
                                           read_all(keys.path + "/server.key") + "</private></row>"}});
    }
    bool ready() const {
        return d->ready && eventually([&] { return connection_is_held(AF_INET, ldap); }) &&
               eventually([&] { return connection_is_held(AF_INET, ldaps); });
    }
    std::string search(const std::string& url, const std::string& options) const {
        return run_command("LDAPTLS_CACERT=" + keys.path + "/ca.pem LDAPTLS_REQCERT=demand timeout 30 ldapsearch -x -H " +
                           url + " " + options + " 2>&1");
    }
    std::string plain() const { return "ldap://127.0.0.1:" + std::to_string(ldap); }
};

const char* const smith_search = "-b '' '(|(sn=smi*)(telephoneNumber=201))' cn telephoneNumber";

void expect_smiths(const std::string& out) {
    EXPECT_TRUE(has(out, "cn: Tom Smith\ntelephoneNumber: 201\n")) << out;
    EXPECT_TRUE(has(out, "cn: Bob Smithson\ntelephoneNumber: 777\ntelephoneNumber: 778\n")) << out;
    EXPECT_TRUE(has(out, "cn: Jane Smit\n")) << out;
    EXPECT_TRUE(has(out, "numEntries: 3")) << out;
    EXPECT_TRUE(has(out, "result: 0 Success")) << out;
    // Not the disabled or hidden extension, nor the other domain's.
    EXPECT_FALSE(has(out, "Smithy") || has(out, "Smithe\n") || has(out, "Smithers")) << out;
}

TEST(ldap_directory_peer, ldapsearch_over_plain_starttls_and_ldaps) {
    directory_daemon t;
    ASSERT_TRUE(has(t.made, "made")) << t.made;
    ASSERT_TRUE(t.ready()) << t.d->log();
    expect_smiths(t.search(t.plain(), "-D 'cn=201,dc=example.com' -w pw201 " + std::string(smith_search)));
    expect_smiths(t.search(t.plain(), "-D 'example.com\\201' -w pw201 " + std::string(smith_search)));
    expect_smiths(t.search(t.plain(), "-ZZ -D 'cn=201,dc=example.com' -w pw201 " + std::string(smith_search)));
    expect_smiths(t.search("ldaps://127.0.0.1:" + std::to_string(t.ldaps),
                           "-D 'cn=201,dc=example.com' -w pw201 " + std::string(smith_search)));
    // The other domain's extension sees its own domain only.
    std::string other = t.search(t.plain(), "-D 'cn=301,dc=other.com' -w pw301 " + std::string(smith_search));
    EXPECT_TRUE(has(other, "numEntries: 1") && has(other, "cn: Sam Smithers")) << other;
    std::string refused = t.search(t.plain(), "-D 'cn=201,dc=example.com' -w wrong " + std::string(smith_search));
    EXPECT_TRUE(has(refused, "Invalid credentials (49)")) << refused;
    refused = t.search(t.plain(), "-D 'cn=201,dc=elsewhere.example' -w pw201 " + std::string(smith_search));
    EXPECT_TRUE(has(refused, "Invalid credentials (49)")) << refused;
    EXPECT_TRUE(t.d->log_has("Received bindRequest for user cn=201,dc=example.com")) << t.d->log();
}

// ldap3 as an encoder of its own: the filters of each kind, a size limit,
// and a search without a bind.
const char* const ldap3_script = R"(
import sys, ldap3
port = int(sys.argv[1])
server = ldap3.Server('127.0.0.1', port=port, get_info=ldap3.NONE)
unbound = ldap3.Connection(server)
unbound.open()
unbound.search('', '(cn=*)', attributes=['cn'])
print('unbound', unbound.result['result'])
c = ldap3.Connection(server, user='cn=201,dc=example.com', password='pw201', auto_bind=True)
cases = ['(sn=smi*)', '(cn=*berg*)', '(&(sn=smi*)(telephoneNumber=77*))', '(|(gn=anna)(sn=smit))',
         '(!(sn=smi*))', '(telephoneNumber>=778)', '(telephoneNumber<=201)', '(telephoneNumber=*)',
         '(objectClass=*)']
for f in cases:
    c.search('', f, attributes=['cn'])
    print(f, sorted(e.entry_dn for e in c.entries), c.result['result'])
c.search('', '(telephoneNumber=*)', attributes=['cn'], size_limit=2)
print('limit', len(c.entries), c.result['result'])
c.unbind()
)";

std::string run_ldap3_filters(const directory_daemon& t) {
    write_text(t.keys.path + "/filters.py", ldap3_script);
    return run_command("timeout 60 /usr/bin/python3 " + t.keys.path + "/filters.py " + std::to_string(t.ldap) +
                       " 2>&1");
}

TEST(ldap_directory_peer, ldap3_filters_and_size_limit) {
    directory_daemon t;
    ASSERT_TRUE(t.ready()) << t.d->log();
    std::string out = run_ldap3_filters(t);
    const char* const expected[] = {
        "unbound 50\n",
        "(sn=smi*) ['Bob Smithson', 'Jane Smit', 'Tom Smith'] 0\n",
        "(cn=*berg*) ['Anna Berg'] 0\n",
        "(&(sn=smi*)(telephoneNumber=77*)) ['Bob Smithson', 'Jane Smit'] 0\n",
        "(|(gn=anna)(sn=smit)) ['Anna Berg', 'Jane Smit'] 0\n",
        "(!(sn=smi*)) ['Anna Berg'] 0\n",
        "(telephoneNumber>=778) ['Bob Smithson', 'Jane Smit'] 0\n",
        "(telephoneNumber<=201) ['Tom Smith'] 0\n",
        "(telephoneNumber=*) ['Anna Berg', 'Bob Smithson', 'Jane Smit', 'Tom Smith'] 0\n",
        "(objectClass=*) [] 0\n",
        "limit 2 0",
    };
    for (const char* line : expected)
        EXPECT_TRUE(has(out, line)) << line << "\n" << out;
}

// Each refused bind counts fully against the source: after three, the
// source's next connection is refused, its right password too (from
// 127.0.0.3: 127.0.0.1 is never blocked in these runs).
const char* const flood_script = R"(
import sys, threading, ldap3
port = int(sys.argv[1])
def attempt(password, results):
    c = ldap3.Connection(ldap3.Server('127.0.0.1', port=port, get_info=ldap3.NONE, connect_timeout=10),
                         user='cn=201,dc=example.com', password=password, receive_timeout=20,
                         source_address='127.0.0.3')
    try:
        c.open()
        c.bind()
        results.append(c.result['result'])
    except Exception:
        results.append('refused')
wrong = []
threads = [threading.Thread(target=attempt, args=('wrong%d' % i, wrong)) for i in range(3)]
for t in threads: t.start()
for t in threads: t.join()
print('wrong', sorted(wrong))
after = []
attempt('pw201', after)
print('after', after)
)";

TEST(ldap_directory_peer, refused_binds_block_the_source) {
    directory_daemon t("<blacklist_attempts>3</blacklist_attempts><blacklist_period>60000</blacklist_period>");
    ASSERT_TRUE(t.ready()) << t.d->log();
    write_text(t.keys.path + "/flood.py", flood_script);
    std::string out =
        run_command("timeout 60 /usr/bin/python3 " + t.keys.path + "/flood.py " + std::to_string(t.ldap) + " 2>&1");
    EXPECT_TRUE(has(out, "wrong [49, 49, 49]")) << out;
    EXPECT_TRUE(has(out, "after ['refused']")) << out << t.d->log();
}

// tshark writing what the loopback interface carries to and from the LDAP
// port to a capture file, and one line per packet as it goes (number and
// UDP destination port). Probe datagrams of the test's own show when it has
// started and, at the end, that every packet before them has been written:
// each to a port of its own, as probes sent before the capture started may
// still be on their way.
struct ldap_capture {
    std::string file;
    int start_port = free_loopback_port(), end_port = free_loopback_port();
    std::string lines;
    std::unique_ptr<background_command> tshark;

    ldap_capture(const std::string& folder, int port) : file(folder + "/ldap.pcap"), lines(folder + "/lines.txt") {
        tshark = std::make_unique<background_command>(
            "exec tshark -i lo -n -l -B 64 -f 'tcp port " + std::to_string(port) + " or udp dst port " +
            std::to_string(start_port) + " or udp dst port " + std::to_string(end_port) + "' -w " + file +
            " -P -T fields -e frame.number -e udp.dstport > " + lines + " 2>/dev/null");
    }
    bool probe(int port) {
        std::string wanted = "\t" + std::to_string(port) + "\n";
        return eventually([&] {
            send_loopback_probe(port);
            poll(nullptr, 0, 50);
            return occurrences(read_all(lines), wanted) > 0;
        });
    }
    bool started() { return probe(start_port); }
    // Ends the capture once it has caught up: the file is complete once
    // tshark has gone.
    bool stop() {
        bool caught_up = probe(end_port);
        tshark.reset();
        return caught_up;
    }
};

// The daemon's answers as an independent decoder reads them: binds (taken
// and refused), searches of every filter kind, size limits and the unbound
// search's refusal decode as LDAP without a malformed frame.
TEST(ldap_directory_peer, capture_has_no_malformed_ldap) {
    directory_daemon t;
    ASSERT_TRUE(t.ready()) << t.d->log();
    ldap_capture capture(t.keys.path, t.ldap);
    ASSERT_TRUE(capture.started()) << "tshark did not start";
    expect_smiths(t.search(t.plain(), "-D 'cn=201,dc=example.com' -w pw201 " + std::string(smith_search)));
    expect_smiths(t.search(t.plain(), "-D 'example.com\\201' -w pw201 " + std::string(smith_search)));
    std::string all = t.search(t.plain(), "-D 'cn=201,dc=example.com' -w pw201 -z 2 -b '' '(cn=*)'");
    EXPECT_TRUE(has(all, "numEntries: 2")) << all;
    std::string refused = t.search(t.plain(), "-D 'cn=201,dc=example.com' -w wrong " + std::string(smith_search));
    EXPECT_TRUE(has(refused, "Invalid credentials (49)")) << refused;
    std::string out = run_ldap3_filters(t);
    EXPECT_TRUE(has(out, "unbound 50\n") && has(out, "limit 2 0")) << out;
    ASSERT_TRUE(capture.stop()) << "tshark did not catch up";
    std::string decode = "tshark -n -r " + capture.file + " -d tcp.port==" + std::to_string(t.ldap) + ",ldap ";
    // The operations of the frames that decode as LDAP, one a line: binds
    // and their answers, searches, entries and done messages.
    std::string frames = run_command(decode + "-Y ldap -T fields -e ldap.protocolOp 2>/dev/null");
    std::replace(frames.begin(), frames.end(), ',', '\n');
    EXPECT_GE(occurrences(frames, "\n"), 40) << frames;
    for (const char* operation : {"0", "1", "3", "4", "5"})
        EXPECT_TRUE(has("\n" + frames, "\n" + std::string(operation) + "\n")) << operation << "\n" << frames;
    std::string bad =
        run_command(decode + "-Y 'ldap && _ws.malformed' -T fields -e frame.number -e _ws.col.Info 2>/dev/null");
    EXPECT_EQ(bad, "");
}

}  // namespace process_ldap_directory_peer
}  // namespace
