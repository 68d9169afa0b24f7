// The daemon as a real process for the SOAP interface's tests: a scratch
// working directory with the rows a test writes, free loopback HTTP and
// HTTPS ports, and curl posting envelopes or request files to it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/daemon_keys.h"
#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"

namespace soap_peer {

inline std::string read_text(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void write_text(const std::string& path, const std::string& data) {
    (void)system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str());
    std::ofstream(path) << data;
}

// Polls until the condition holds or `seconds` have passed.
template <class F>
inline bool eventually(F condition, int seconds = 30) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

inline bool accepts(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    bool ok = connect(s, (sockaddr*)&a, sizeof a) == 0;
    close(s);
    return ok;
}

// "<soapenv:Envelope ...><soapenv:Body>" + children + "</soapenv:Body>...".
inline std::string envelope(const std::string& body_children) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soapenv:Envelope "
           "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:sns=\"urn:korvane:internal\"><soapenv:Body>" +
           body_children + "</soapenv:Body></soapenv:Envelope>";
}

// A request file of tests/interfaces/soap/requests/.
inline std::string request_file(const std::string& name) {
    return std::string(source_dir()) + "/tests/interfaces/soap/requests/" + name;
}

struct reply {
    int code = 0;
    std::string body;
};

struct soap_daemon {
    std::string dir;
    int http = free_loopback_port();
    int https = free_loopback_port();
    pid_t child = -1;
    bool ready = false;
    std::string ca;  // the test CA once certify() made one; curl checks the server by it

    // extra: settings elements; the domain "localhost" (row 1) is written
    // unless with_localhost is false. Write further rows with row() before
    // start(), or pass start_now false.
    explicit soap_daemon(const std::string& extra = "", bool start_now = true,
                         bool with_localhost = true) {
        char name[] = "/tmp/korvane-soap-XXXXXX";
        dir = mkdtemp(name);
        // The build's keys (certify() puts a certificate of the test's own
        // in their place).
        std::string keys = seed_daemon_keys(dir);
        write_text(dir + "/pbx.xml",
                   "<?xml version=\"1.0\"?><pbx-config>" + keys + "<ip_http_port>127.0.0.1:" +
                       std::to_string(http) + "</ip_http_port><ip_https_port>127.0.0.1:" +
                       std::to_string(https) +
                       "</ip_https_port><ip_ldap_port/><ip_ldaps_port/><ip_snmp_port/>"
                       "<ip_tftp_port/><ip_dhcp_monitor/><ip_public_ip_interval/>"
                       "<log_event_soap>9</log_event_soap><log_filename>" +
                       dir + "/log.txt</log_filename>" + extra + "</pbx-config>");
        if (with_localhost) {
            row("domains", 1, "<name>localhost</name>");
            row("domain_alias", 1, "<domain>1</domain><name>localhost</name>");
        }
        if (start_now) start();
    }
    ~soap_daemon() {
        stop();
        (void)system(("rm -rf '" + dir + "'").c_str());
    }

    // A row file of a table, written before the daemon starts.
    void row(const std::string& table, int id, const std::string& cells) {
        write_text(dir + "/" + table + "/" + std::to_string(id) + ".xml",
                   "<row>" + cells + "</row>");
    }
    // A row file as the daemon keeps it; empty when there is none.
    std::string stored(const std::string& table, int id) const {
        return read_text(dir + "/" + table + "/" + std::to_string(id) + ".xml");
    }

    // A test CA (keys/ca.pem) and the HTTPS certificate it signs for
    // 127.0.0.1, made with openssl and stored as the default certificate;
    // before start(). The CA's path, empty when openssl failed.
    std::string certify() {
        std::string keys = dir + "/keys";
        std::string made = run_command(
            "mkdir -p '" + keys + "' && cd '" + keys +
            "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=SOAP Test CA' "
            "-keyout ca.key -out ca.pem 2>&1"
            " && openssl genrsa -traditional -out server.key 2048 2>&1"
            " && openssl req -new -key server.key -subj '/CN=127.0.0.1' -out server.csr 2>&1"
            " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.txt"
            " && openssl x509 -req -days 2 -in server.csr -CA ca.pem -CAkey ca.key "
            "-CAcreateserial -extfile san.txt -out server.pem 2>&1 && echo made");
        if (made.find("made") == std::string::npos) return "";
        // In place of the build's keys: the daemon makes its browser key.
        run_command("rm -rf '" + dir + "/certificates'");
        row("certificates", 1,
            "<subject>127.0.0.1</subject><type>default</type><public>" +
                read_text(keys + "/server.pem") + "</public><private>" +
                read_text(keys + "/server.key") + "</private>");
        ca = keys + "/ca.pem";
        return ca;
    }

    bool start() {
        std::string html = std::string(source_dir()) + "/html";
        child = fork();
        if (child == 0) {
            if (!freopen((dir + "/stderr.txt").c_str(), "w", stderr)) _exit(126);
            execl(korvane_binary(), korvane_binary(), "--no-daemon", "--dir", dir.c_str(),
                  "--http-dir", html.c_str(), (char*)nullptr);
            _exit(127);
        }
        ready = child > 0 && eventually([&] { return accepts(http) && accepts(https); });
        return ready;
    }
    void stop() {
        if (child <= 0) return;
        kill(child, SIGTERM);
        int status = 0;
        (void)waitpid(child, &status, 0);
        child = -1;
    }

    std::string url(const std::string& path = "/soap", bool tls = false) const {
        return (tls ? "https://127.0.0.1:" + std::to_string(https)
                    : "http://127.0.0.1:" + std::to_string(http)) +
               path;
    }
    // Posts the file as text/xml; options go to curl as written (e.g.
    // "--interface 127.0.0.2", "-u user:password", "-b session=...").
    reply post_file(const std::string& file, const std::string& options = "",
                    const std::string& path = "/soap", bool tls = false) const {
        std::string out = dir + "/reply-" + std::to_string(getpid()) + ".xml";
        std::string type = options.find("Content-Type") == std::string::npos
                               ? "-H 'Content-Type: text/xml' "
                               : "";
        std::string trust = ca.empty() ? "-k " : "--cacert '" + ca + "' ";
        std::string code = run_command("curl -s " + trust + "--max-time 60 -o '" + out +
                                       "' -w '%{http_code}' " + type +
                                       "-H 'SOAPAction: \"\"' --data-binary @'" + file + "' " +
                                       options + " '" + url(path, tls) + "' 2>&1");
        reply r;
        r.code = atoi(code.c_str());
        r.body = read_text(out);
        unlink(out.c_str());
        return r;
    }
    reply post(const std::string& text, const std::string& options = "",
               const std::string& path = "/soap", bool tls = false) const {
        std::string file = dir + "/request-" + std::to_string(getpid()) + ".xml";
        write_text(file, text);
        reply r = post_file(file, options, path, tls);
        unlink(file.c_str());
        return r;
    }

    // The daemon's log file; wait_log waits until it holds the text.
    std::string log() const { return read_text(dir + "/log.txt"); }
    bool wait_log(const std::string& text, int seconds = 30) const {
        return eventually([&] { return log().find(text) != std::string::npos; }, seconds);
    }
};

// Whether xmllint reads the text as well-formed XML.
inline bool well_formed(const std::string& text) {
    std::string file = temp_file(text);
    std::string out = run_command("xmllint --noout '" + file + "' 2>&1; echo rc=$?");
    unlink(file.c_str());
    return out.find("rc=0") != std::string::npos && out.find("error") == std::string::npos;
}

// The text of the first element of that (local) name in the reply; empty
// when there is none.
inline std::string element_text(const std::string& xml, const std::string& name) {
    size_t at = xml.find("<" + name + ">");
    if (at == std::string::npos) {
        at = xml.find(":" + name + ">");
        if (at == std::string::npos) return "";
        at += name.size() + 2;
    } else {
        at += name.size() + 2;
    }
    size_t end = xml.find("</", at);
    return end == std::string::npos ? "" : xml.substr(at, end - at);
}

}  // namespace soap_peer
