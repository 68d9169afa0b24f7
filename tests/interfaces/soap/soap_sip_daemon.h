// The daemon with SIP for the end-to-end tests of the SOAP operations that
// reach phones, carriers and mail: the SOAP daemon fixture with a UDP SIP
// port and the domain example.com with the extensions 201, 202, ...
// (password pw-<number>-secret), sipp phones registered with it or
// standing as a carrier, and the request files of requests/ with their
// placeholders filled, posted from 127.0.0.1 (trusted by the default
// `soap_trusted_ip`).
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/background_command.h"
#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/interfaces/soap/soap_peer.h"

namespace soap_sip {

using soap_peer::element_text;
using soap_peer::eventually;
using soap_peer::read_text;
using soap_peer::reply;
using soap_peer::well_formed;

inline int occurrences(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        n++;
    return n;
}

// The request file with each placeholder replaced by its value.
inline std::string request(const std::string& name,
                           const std::vector<std::pair<std::string, std::string>>& values = {}) {
    std::string t = read_text(soap_peer::request_file(name + ".xml"));
    for (const auto& [from, to] : values)
        for (size_t at = t.find(from); at != std::string::npos; at = t.find(from, at + to.size()))
            t.replace(at, from.size(), to);
    return t;
}

struct sip_daemon : soap_peer::soap_daemon {
    int sip;

    // extension_rows: the extra columns of each extension's `extensions` row;
    // more_rows: (table, id, cells) written before the start.
    sip_daemon(const std::string& settings, const std::vector<std::string>& extension_rows,
               const std::vector<std::tuple<std::string, int, std::string>>& more_rows = {})
        : sip_daemon(free_loopback_port(), settings, extension_rows, more_rows) {}

  private:
    sip_daemon(int sip_port, const std::string& settings,
               const std::vector<std::string>& extension_rows,
               const std::vector<std::tuple<std::string, int, std::string>>& more_rows)
        : soap_daemon("<ip_sip_udp_port>127.0.0.1:" + std::to_string(sip_port) +
                          "</ip_sip_udp_port><ip_sip_tcp_port/><ip_sip_tls_port/>"
                          "<save_registration>true</save_registration><log_event_app>9"
                          "</log_event_app><log_event_trunk>9</log_event_trunk>" +
                          settings,
                      false, false),
          sip(sip_port) {
        row("domains", 1, "<name>example.com</name>");
        row("domain_alias", 1, "<domain>1</domain><name>example.com</name>");
        for (size_t i = 1; i <= extension_rows.size(); i++) {
            int n = int(i);
            std::string user = std::to_string(200 + n);
            row("users", n,
                "<alias>" + std::to_string(n) +
                    "</alias><domain>1</domain><type>extensions</type>"
                    "<id>" +
                    std::to_string(n) + "</id>");
            row("user_alias", n,
                "<user>" + std::to_string(n) + "</user><domain>1</domain><name>" + user +
                    "</name>");
            row("extensions", n,
                "<password>pw-" + user + "-secret</password><mb_enable>false</mb_enable>" +
                    extension_rows[i - 1]);
        }
        for (const auto& [table, id, cells] : more_rows)
            row(table, id, cells);
        ready = start() &&
                eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, sip); });
    }

  public:
    bool log_has(const std::string& piece) const { return log().find(piece) != std::string::npos; }
    // The row files of the table that hold the piece.
    int rows(const std::string& table, const std::string& piece) const {
        int n = 0;
        std::error_code ignored;
        for (auto& e : std::filesystem::directory_iterator(dir + "/" + table, ignored))
            n += read_text(e.path().string()).find(piece) != std::string::npos;
        return n;
    }
    std::string trace_path(const std::string& name, int port) const {
        return dir + "/sipp-" + name + "-" + std::to_string(port) + ".log";
    }
    // The shell command of one sipp run of a scenario of tests/process/sipp/
    // from the local port towards the daemon (or, as a carrier, waiting on
    // it), waiting up to `seconds`.
    std::string sipp(const std::string& scenario, int port, const std::string& arguments,
                     const std::string& trace, int seconds = 60) const {
        return "cd " + dir + " && timeout " + std::to_string(seconds) + " sipp -sf " +
               source_dir() + "/tests/process/sipp/" + scenario + " -t u1 " + arguments +
               " -m 1 -nostdin -recv_timeout " + std::to_string(seconds * 1000) +
               " -i 127.0.0.1 -p " + std::to_string(port) + " -trace_msg -message_file " + trace +
               " 127.0.0.1:" + std::to_string(sip) + " >/dev/null 2>&1";
    }
    // Registers a phone of the extension from the port; true once its
    // binding is stored.
    bool register_phone(const std::string& user, int port) const {
        std::string trace = trace_path("register-" + user, port);
        std::string code = run_command(
            sipp("register_refresh.xml", port,
                 "-key user " + user + " -au " + user + " -ap pw-" + user + "-secret", trace) +
            "; echo $?");
        return code == "0" && eventually([&] {
                   return rows("registrations",
                               "sip:" + user + "@127.0.0.1:" + std::to_string(port)) == 1;
               });
    }
};

}  // namespace soap_sip
