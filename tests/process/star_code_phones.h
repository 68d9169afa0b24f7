// The star-code peer tests' daemon and phones: sipp phones registered with
// Digest as the extensions 201, 202, ... of example.com, each streaming a
// sound of its own so that a capture tells whose audio reaches whom.
#pragma once

#include <sys/socket.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/free_ports.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace daemon_fixture {

inline std::string credentials(const std::string& user) {
    return "-key user " + user + " -au " + user + " -ap pw-" + user + "-secret";
}

// What a phone streams: the tone of tone.ul in the folder its sipp runs in.
// A marker is two seconds of one mu-law byte repeated (a level that the
// loudness count takes for sound), silence the byte of zero.
const unsigned silence_byte = 0xff;

// The daemon with the extensions 201, 202, ... (password pw-<number>-secret,
// the given columns each), the domain columns, further rows and settings,
// and camp-on off unless the domain's `camp_enabled` is given.
struct code_daemon : sip_daemon {
    code_daemon(const std::vector<std::string>& columns, const std::string& domain_columns,
                const std::vector<std::pair<std::string, std::string>>& more_rows = {},
                const std::string& settings = "", const std::string& camp = "false")
        : sip_daemon("<save_registration>true</save_registration>" + settings,
                     with_passwords(columns),
                     "<camp_enabled>" + camp + "</camp_enabled>" + domain_columns, more_rows) {}
    static std::vector<extension_columns> with_passwords(const std::vector<std::string>& columns) {
        std::vector<extension_columns> rows;
        for (size_t i = 0; i < columns.size(); i++)
            rows.emplace_back("<password>pw-" + std::to_string(201 + i) +
                              "-secret</password><mb_enable>false</mb_enable>" + columns[i]);
        return rows;
    }
    // The folder of a phone that streams the byte (made once).
    std::string sound_folder(unsigned byte) const {
        char name[16];
        snprintf(name, sizeof name, "sound-%02x", byte & 0xffu);
        std::string folder = dir.path + "/" + name;
        if (access((folder + "/tone.ul").c_str(), F_OK) != 0) {
            char octal[8];
            snprintf(octal, sizeof octal, "\\%03o", byte & 0xffu);
            run_command("mkdir -p " + folder + " && head -c 16000 /dev/zero | tr '\\0' '" + octal +
                        "' > " + folder + "/tone.ul");
        }
        return folder;
    }
    // The sipp command of the scenario run in the folder of the byte, for
    // this many calls.
    std::string sipp_in(unsigned byte, const std::string& scenario, int port,
                        const std::string& arguments, const std::string& trace_file,
                        int calls = 1) const {
        std::string command = sipp(scenario, port, arguments, trace_file);
        std::string cd = "cd " + dir.path + " && ";
        command = "cd " + sound_folder(byte) + " && " + command.substr(cd.size());
        if (calls != 1) {
            size_t m = command.find(" -m 1 ");
            command.replace(m, 6, " -m " + std::to_string(calls) + " ");
        }
        return command;
    }
    bool register_phone(const std::string& user, int port) {
        return register_sipp_phone(user, port, credentials(user));
    }
};

// A sipp of an extension running a scenario in the background: a phone
// (uas_*.xml) registered on its port first, or a caller (call_*.xml) of
// the number given.
struct sipp_phone {
    std::string user;
    int port = free_loopback_port();
    int media = free_media_ports();
    std::string trace_file;
    std::unique_ptr<background_command> sipp;

    // A registered phone taking this many calls, on the media ports given
    // (0: any free).
    sipp_phone(code_daemon& d, const std::string& extension, const std::string& scenario,
               unsigned byte, int calls = 1, int media_ports = 0)
        : user(extension) {
        if (media_ports) media = media_ports;
        trace_file = d.trace_path(scenario + "-" + user, port);
        if (!d.register_phone(user, port)) return;
        start(d.sipp_in(byte, scenario + ".xml", port, "-mp " + std::to_string(media), trace_file,
                        calls));
    }
    // A caller of the number, from the media ports given (0: any free).
    sipp_phone(code_daemon& d, const std::string& extension, const std::string& scenario,
               unsigned byte, const std::string& number, int media_ports = 0)
        : user(extension) {
        if (media_ports) media = media_ports;
        trace_file = d.trace_path(scenario + "-" + user, port);
        start(d.sipp_in(byte, scenario + ".xml", port,
                        "-s '" + number + "' " + credentials(user) + " -mp " +
                            std::to_string(media),
                        trace_file));
    }
    // sipp that could not bind its port (exit code 254: another program
    // held it for a moment) is started again once the port is free.
    void start(const std::string& command) {
        for (int attempt = 0; attempt < 3; attempt++) {
            if (attempt)
                eventually([&] { return free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port); });
            sipp = std::make_unique<background_command>(command);
            bool bound = eventually([&] {
                return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port) || !running();
            });
            if (bound && running()) return;
            if (!sipp->ended() || sipp->code != 254) return;
        }
    }
    bool ready() const { return sipp && !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port); }
    // sipp's exit code once its scenario ended, -1 when it runs on.
    int finish() { return sipp && sipp->ended() ? sipp->code : -1; }
    bool running() const { return sipp && sipp->pid > 0 && process_alive(sipp->pid); }
    std::string trace() const { return read_all(trace_file); }
    bool saw(const std::string& piece) const { return trace().find(piece) != std::string::npos; }
    int count(const std::string& piece) const { return occurrences(trace(), piece); }
    // The calls the trace saw: its distinct Call-IDs (retransmissions are
    // traced as often as they came).
    size_t calls() const {
        std::set<std::string> ids;
        std::string text = trace();
        for (size_t at = text.find("\nCall-ID: "); at != std::string::npos;
             at = text.find("\nCall-ID: ", at + 1))
            ids.insert(text.substr(at + 10, text.find_first_of("\r\n", at + 10) - at - 10));
        return ids.size();
    }
};

}  // namespace daemon_fixture
