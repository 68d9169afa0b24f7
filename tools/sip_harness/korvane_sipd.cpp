// korvane-sipd: the server half's three threads with a stub in place of the
// control half, for checks against real SIP peers. A test tool only.
//
//   korvane-sipd [--rules FILE] [--set NAME=VALUE]... [--cert PEM --key PEM]
//                [--ipv6] [--log LEVEL] [--counters] [--quiet] [--real-time]
//                [--send FILE --to URI [--auth-user U --auth-pass P]]
//
// Every message the server half sends to the control half is printed as one
// line "CTRL " + its body element; a rule "Element => body" of the rules file
// answers it with the body, each "$Child" replaced by that child's text.
// Standard input takes server-bound bodies (a line starting with "<") and the
// commands "blacklist ADDRESS:PORT KIND", "counters", "rtp", "quit" and
// "invite FILE", which posts the SIP text of FILE (bare line feeds become CR LF) as
// a browser's, through the control half's Invite writer. After the
// settings have been taken in it prints "READY". --quiet leaves out the CTRL
// lines (the rules still answer), for load runs. --real-time runs the RTP
// thread at the lowest real-time priority (round robin), as the daemon does. --send puts the
// request of FILE (without Via; CSeq 0 or none numbers it from the CSeq store) to URI through
// send_packet once READY is out; every response that reaches response dispatch is printed as
// "RESPONSE code reason method", with " internal" for the transaction layer's own. The server half
// is wired as in the daemon (wire_server_half: the RTP engine with links, SRTP, capture, RTCP, the
// media files and their audio thread, the fax reception, and the handlers of every server-bound
// message), so that calls through it carry media and faxes.
// Its threads are named "sip", "sip-timer", "rtp", "audio" and "control"
// (the stub's drain), for the load scripts' CPU time per thread.
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <ctime>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/lateness_histogram.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/pool.h"
#include "base/timer.h"
#include "base/xml.h"
#include "crypto/srtp_ctr.h"
#include "crypto/tls_credentials.h"
#include "link/control/writers_wrtc.h"
#include "link/control_queue.h"
#include "link/server_dispatch.h"
#include "link/server_queue.h"
#include "link/srv_registry.h"
#include "media/audio_thread.h"
#include "media/codec_registry.h"
#include "media/rtp_send.h"
#include "net/black_white.h"
#include "net/interfaces.h"
#include "net/run_locks.h"
#include "process/wiring_server.h"
#include "sip/callport/call_port.h"
#include "sip/dispatch/response_dispatch.h"
#include "sip/sip_figures.h"
#include "sip/sip_message.h"
#include "sip/sip_threads.h"
#include "sip/sip_transport.h"
#include "sip/transaction/cseq_store.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transport/sip_connection.h"
#include "sip/transport/sip_counters.h"

namespace {

struct rule {
    std::string element;
    std::string body;
};

std::vector<rule> rules;
bool print_counters_at_exit = false;
bool print_control_messages = true;
bool real_time_rtp = false;

struct send_request {
    const char* file = nullptr;
    const char* to = nullptr;
    const char* auth_user = nullptr;
    const char* auth_pass = nullptr;
};

std::string text_of(const str& s) {
    return std::string(str_data(s), size_t(str_length(s)));
}

// Lines come from several threads (the drain, the SIP thread's responses,
// the commands); each goes out whole.
std::mutex say_lock;

void say(const std::string& line) {
    std::lock_guard<std::mutex> guard(say_lock);
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

void post_body(const std::string& body) {
    dravel_post(srv_envelope(str(body.data(), int(body.size()))));
}

void read_rules(const char* path) {
    str content = read_file(str(path), false);
    std::string all = text_of(content);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(pos, end - pos);
        pos = end + 1;
        size_t arrow = line.find("=>");
        if (line.empty() || line[0] == '#' || arrow == std::string::npos) continue;
        auto trim = [](std::string t) {
            size_t a = t.find_first_not_of(" \t\r");
            size_t b = t.find_last_not_of(" \t\r");
            return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
        };
        rules.push_back({trim(line.substr(0, arrow)), trim(line.substr(arrow + 2))});
    }
}

// The text of the child element of that name, as written (still escaped).
str child_text(const str& content, const char* name, size_t length) {
    str rest = content, child, inner;
    while (take_child_element(rest, child, inner))
        if (str_equals_bytes(child, name, int(length))) return inner;
    return str();
}

void apply_rules(const str& element, const str& content) {
    for (const rule& r : rules) {
        if (!str_equals_bytes(element, r.element.data(), int(r.element.size()))) continue;
        std::string body;
        body.reserve(r.body.size() + 128);
        for (size_t i = 0; i < r.body.size(); i++) {
            if (r.body[i] != '$') {
                body += r.body[i];
                continue;
            }
            size_t j = i + 1;
            while (j < r.body.size() && (isalnum((unsigned char)r.body[j]) || r.body[j] == '-'))
                j++;
            str value = child_text(content, r.body.data() + i + 1, j - i - 1);
            body.append(str_data(value), size_t(str_length(value)));
            i = j - 1;
        }
        post_body(body);
    }
}

// The drain thread and the exit both drain; one at a time, so that the
// messages are answered in the order they came.
std::mutex drain_lock;

void drain_control_messages() {
    std::lock_guard<std::mutex> guard(drain_lock);
    str text;
    while (take_control_message(text)) {
        xml_node root(text, 1);
        str parts = xml_content(root), name, body;
        while (take_child_element(parts, name, body)) {
            if (!str_equals_cstr(name, "Body")) continue;
            str element, content;
            str rest = body;
            if (print_control_messages) {
                std::string printed = text_of(str_trim(body, str_whitespace));
                for (char& c : printed)
                    if (c == '\r' || c == '\n') c = ' ';
                say("CTRL " + printed);
            }
            while (take_child_element(rest, element, content))
                apply_rules(element, content);
        }
    }
}

// The RTP thread's CPU clock and its count of pool blocks taken, set once it
// runs.
clockid_t rtp_cpu_clock;
std::atomic<const std::atomic<uint64_t>*> rtp_blocks_taken{nullptr};

void prepare_rtp_thread() {
    if (real_time_rtp) {
        sched_param parameter = {};
        parameter.sched_priority = sched_get_priority_min(SCHED_RR);
        if (pthread_setschedparam(pthread_self(), SCHED_RR, &parameter) == 0)
            mutex_mark_real_time_thread();
        else
            fprintf(stderr, "korvane-sipd: no real-time priority for the RTP thread\n");
    }
    pthread_getcpuclockid(pthread_self(), &rtp_cpu_clock);
    rtp_blocks_taken.store(&pool_blocks_taken_by_this_thread(), std::memory_order_release);
}

// The 10-ms clock's lateness counts at the previous "rtp" command.
lateness_counts previous_lateness = {};

// The call ports' media over all ports in use, with the RTP thread's CPU
// time and allocations so far, and the lateness of the 10-ms clock's ticks
// since the previous "rtp" command (late_max_us: the upper end of the
// latest bucket reached), for bench/rtp_relay.sh: "RTP ports= sending=
// pass_through= received= sent= dropped= cpu_ns= blocks_taken= ticks=
// late_p50_us= late_p99_us= late_p999_us= late_max_us=".
void print_rtp_figures() {
    int ports = 0, sending = 0, pass_through = 0;
    uint64_t received = 0, sent = 0, dropped = 0;
    mutex_lock(srv_run_mutex, "print_rtp_figures", 1);
    for (int n = 0; n < call_port_count; n++) {
        const call_port& port = get_call_port(n);
        if (is_port_free(port)) continue;
        ports++;
        sending += port.send_active ? 1 : 0;
        pass_through += port.pass_through ? 1 : 0;
        received += port.packets_received;
        sent += port.packets_sent;
        dropped += port.dropped_datagrams;
    }
    mutex_unlock(srv_run_mutex, "print_rtp_figures", 2);
    const std::atomic<uint64_t>* taken = rtp_blocks_taken.load(std::memory_order_acquire);
    timespec cpu{};
    if (taken) clock_gettime(rtp_cpu_clock, &cpu);
    lateness_counts now, window;
    read_lateness_counts(rtp_clock_lateness(), now);
    uint64_t ticks = 0;
    for (int b = 0; b < lateness_histogram::buckets; b++) {
        window[b] = now[b] - previous_lateness[b];
        ticks += window[b];
        previous_lateness[b] = now[b];
    }
    say(std::string("RTP ports=") + std::to_string(ports) + " sending=" + std::to_string(sending) +
        " pass_through=" + std::to_string(pass_through) + " received=" +
        std::to_string(received) + " sent=" + std::to_string(sent) +
        " dropped=" + std::to_string(dropped) +
        " cpu_ns=" + std::to_string(int64_t(cpu.tv_sec) * 1000000000 + cpu.tv_nsec) +
        " blocks_taken=" + std::to_string(taken ? taken->load(std::memory_order_relaxed) : 0) +
        " ticks=" + std::to_string(ticks) +
        " late_p50_us=" + std::to_string(counts_percentile_us(window, 0.5)) +
        " late_p99_us=" + std::to_string(counts_percentile_us(window, 0.99)) +
        " late_p999_us=" + std::to_string(counts_percentile_us(window, 0.999)) +
        " late_max_us=" + std::to_string(counts_percentile_us(window, 1.0)));
}

void print_counters() {
    mutex_lock(srv_run_mutex, "print_counters", 1);
    int connections = sip_connections_size();
    int registrations = reg_ins_size();
    int by_address = ipadr2regs_size();
    int pending = pending_packets_size();
    int cseqs = dialog_cseqs_size();
    int trunks = srvtrunks_size();
    mutex_unlock(srv_run_mutex, "print_counters", 2);
    say(std::string("COUNTERS sip_packets_received=") +
        std::to_string(sip_packets_received.load()) +
        " sip_packets_sent=" + std::to_string(sip_packets_sent.load()) +
        " sip_connections=" + std::to_string(connections) +
        " sip_connection_objects=" + std::to_string(sip_connection_object_count()) +
        " reg_ins=" + std::to_string(registrations) + " ipadr2regs=" + std::to_string(by_address) +
        " sip_requests_dispatched=" + std::to_string(sip_requests_dispatched.load()) +
        " pending_packets=" + std::to_string(pending) + " dialog_cseqs=" + std::to_string(cseqs) +
        " srvtrunks=" + std::to_string(trunks));
}

// The control half's side of the link, as the control timer thread of the
// daemon: every control-bound message arms the drain on the control
// scheduler, whose wakeup ends the wait here. Like a scheduler's thread, this
// one is registered for wakeups only while it waits, so that the messages
// posted while it drains cost their senders no signal; one that came between
// the drain and the registration is found by the look at the queue. The wait
// is bounded, as an overdue timer of the control scheduler (which nothing
// runs here) would keep a new arming from waking it.
void run_control_drain() {
    wakeup_event event;
    for (;;) {
        register_wakeup(ctrl_scheduler, event);
        if (control_queue_size() == 0) wakeup_event_wait_ms(event, 20);
        register_wakeup(ctrl_scheduler);
        drain_control_messages();
    }
}

// Each thread carries a name of its own, so that a load run can tell their
// CPU times apart (/proc/PID/task/*/stat).
template <class Run>
std::thread named_thread(const char* name, Run run) {
    return std::thread([name, run] {
        pthread_setname_np(pthread_self(), name);
        run();
    });
}

[[noreturn]] void finish() {
    drain_control_messages();
    if (print_counters_at_exit) print_counters();
    fflush(stdout);
    _exit(0);
}

// The file's text with CR LF line ends; empty when it cannot be read.
std::string sip_text_of_file(const char* path) {
    str content = read_file(str(path), false);
    std::string text;
    for (char c : text_of(content)) {
        if (c == '\r') continue;
        if (c == '\n') text += '\r';
        text += c;
    }
    return text;
}

void command(const std::string& line) {
    if (line.empty()) return;
    if (line[0] == '<') {
        post_body(line);
    } else if (line == "counters") {
        print_counters();
    } else if (line == "rtp") {
        print_rtp_figures();
    } else if (line == "quit") {
        finish();
    } else if (line.rfind("invite ", 0) == 0) {
        std::string text = sip_text_of_file(line.c_str() + 7);
        if (text.empty()) {
            say("INVITE FILE UNREADABLE");
            return;
        }
        ctrl_post_invite(str(text.data(), int(text.size())));
    } else if (line.rfind("blacklist ", 0) == 0) {
        char address[128] = {};
        int kind = 0;
        if (sscanf(line.c_str() + 10, "%127s %d", address, &kind) != 2) return;
        str text(address);
        adr_port source;
        adr_port_init(source, parse_ip_adr(get_host_part(text)), str_to_int(get_port_part(text)));
        bw_add_source(source, 0, false, kind);
        say("BLACKLISTED " + std::string(address));
    }
}

void print_response(const sip_message& response, bool internal) {
    say("RESPONSE " + std::to_string(response.status) + " " + text_of(response.reason) + " " +
        text_of(response.cseq_method) + (internal ? " internal" : ""));
}

bool send_file(const send_request& r) {
    // The file may have bare line feeds; SIP wants CR LF.
    std::string text = sip_text_of_file(r.file);
    if (text.empty()) return false;
    sip_message m{str(text.data(), int(text.size()))};
    uri_set(m.request_uri, str(r.to));
    if (r.auth_user) m.auth_user = str(r.auth_user);
    if (r.auth_pass) m.auth_password = str(r.auth_pass);
    mutex_lock(srv_run_mutex, "send_file", 1);
    send_packet(m);
    mutex_unlock(srv_run_mutex, "send_file", 2);
    return true;
}

bool load_credentials(const char* cert_path, const char* key_path) {
    std::vector<str> chain = tls_pem_blocks(read_file(str(cert_path), false), "CERTIFICATE");
    str key_text = read_file(str(key_path), false);
    std::vector<str> keys = tls_pem_blocks(key_text, "EC PRIVATE KEY");
    if (keys.empty()) keys = tls_pem_blocks(key_text, "PRIVATE KEY");
    str key = keys.empty() ? str() : tls_read_ec_private_key(keys.front());
    if (chain.empty() || str_is_empty(key)) return false;
    tls_add_credentials(str(), chain, key);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> settings;
    send_request to_send;
    const char* cert = nullptr;
    const char* key = nullptr;
    use_ipv4 = true;
    use_ipv6 = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--rules" && has_value)
            read_rules(argv[++i]);
        else if (a == "--set" && has_value)
            settings.push_back(argv[++i]);
        else if (a == "--cert" && has_value)
            cert = argv[++i];
        else if (a == "--key" && has_value)
            key = argv[++i];
        else if (a == "--send" && has_value)
            to_send.file = argv[++i];
        else if (a == "--to" && has_value)
            to_send.to = argv[++i];
        else if (a == "--auth-user" && has_value)
            to_send.auth_user = argv[++i];
        else if (a == "--auth-pass" && has_value)
            to_send.auth_pass = argv[++i];
        else if (a == "--ipv6")
            use_ipv6 = true;
        else if (a == "--counters")
            print_counters_at_exit = true;
        else if (a == "--quiet")
            print_control_messages = false;
        else if (a == "--real-time")
            real_time_rtp = true;
        else if (a == "--log" && has_value) {
            str level(argv[++i]);
            logging_active = true;
            set_log_to_stderr(true);
            for (int c = 0; c < LOG_CATEGORIES; c++)
                set_log_level(c, level);
        } else {
            fprintf(stderr, "korvane-sipd: unknown option %s\n", a.c_str());
            return 1;
        }
    }
    if (cert && key && !load_credentials(cert, key)) {
        fprintf(stderr, "korvane-sipd: cannot read the certificate or key\n");
        return 1;
    }
    if (to_send.file && !to_send.to) {
        fprintf(stderr, "korvane-sipd: --send needs --to\n");
        return 1;
    }
    init_codecs();
    wire_server_half();
    init_call_ports();
    response_observer = print_response;
    for (const std::string& s : settings) {
        size_t eq = s.find('=');
        if (eq == std::string::npos) continue;
        str name(s.substr(0, eq).c_str()), value(s.substr(eq + 1).c_str());
        post_body(text_of(str_format("<sns:Setting><Name>%m</Name><Value>%m</Value></sns:Setting>",
                                     name, value)));
    }
    post_body("<sns:Setting><Name>finished</Name><Value>true</Value></sns:Setting>");

    mutex_set_name(srv_run_mutex, "srv_run_mutex");
    single_threaded = false;
    named_thread("rtp", [] {
        prepare_rtp_thread();
        aes_init_tables();
        run_dravel_rtp();
    }).detach();
    named_thread("audio", audio_func).detach();
    named_thread("sip", run_dravel_sip).detach();
    named_thread("sip-timer", run_dravel_sip_timer).detach();
    for (;;) {
        mutex_lock(srv_run_mutex, "main", 1);
        bool complete = srv_registry_is_complete() && srv_queue_size() == 0;
        mutex_unlock(srv_run_mutex, "main", 2);
        if (complete) break;
        usleep(1000);
    }
    say("READY");
    if (to_send.file && !send_file(to_send)) {
        fprintf(stderr, "korvane-sipd: cannot read %s\n", to_send.file);
        return 1;
    }

    named_thread("control", run_control_drain).detach();
    std::string pending;
    for (;;) {
        pollfd input{0, POLLIN, 0};
        if (poll(&input, 1, -1) <= 0) continue;
        char buffer[4096];
        ssize_t got = read(0, buffer, sizeof buffer);
        if (got <= 0) finish();
        pending.append(buffer, size_t(got));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            pending.erase(0, end + 1);
            command(line);
        }
    }
}
