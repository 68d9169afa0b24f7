// 1,000 e-mails queued (spool writes included) and delivered by the SMTP
// client to a local aiosmtpd, plain and with STARTTLS, beside python3's
// smtplib sending the same messages one connection each, in the same run.
// Counters: messages per second for queueing and for delivery.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/timer.h"
#include "crypto/tls_credentials.h"
#include "interfaces/mail_queue.h"
#include "interfaces/smtp_client.h"
#include "net/tcp.h"
#include "net/web_client.h"
#include "store/settings_registry.h"
#include "store/table_loading.h"

namespace {

// The batch size for both senders, and the count that deliver() waits for, so the rates compare
// equal work.
const int messages = 1000;
// The directory two levels above this source file, so /src/bench/email_bench.cpp gives /src. It is
// used to find the SMTP fixture under tests.
const std::string source = std::filesystem::path(__FILE__).parent_path().parent_path().string();
// Empty until prepare_once() has run, which also uses it as the mark that the preparation has been
// started.
std::string work;

// Port 0 lets the kernel choose an unused port, which is then read back from the listener.
int free_port() {
    tcp_listener l;
    open_tcp_listener(l, 0, false, parse_ip_adr(str("127.0.0.1")));
    return tcp_listener_port(l);
}

// Starts the SMTP server as a child process and waits until it accepts connections. The
// certificate and key paths lie in the work directory, so prepare_once() has to come first. The
// caller ends the child with stop().
pid_t start_fixture(const char* mode, int port, const std::string& out) {
    std::filesystem::create_directories(out);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl("/usr/bin/python3", "python3", (source + "/tests/interfaces/smtp_fixture.py").c_str(),
              mode, std::to_string(port).c_str(), out.c_str(), (work + "/server.pem").c_str(),
              (work + "/server.key").c_str(), (char*)nullptr);
        // Reached only if the exec fails. _exit leaves without running the exit handlers and
        // stream flushes inherited from the parent.
        _exit(127);
    }
    std::string probe = "timeout 1 bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
                        "' 2>/dev/null";
    // bash's /dev/tcp redirection succeeds once something listens on the port. There are at most
    // 500 attempts with 20 ms between them, so 10 seconds of sleep besides the probes themselves.
    for (int i = 0; i < 500 && system(probe.c_str()) != 0; i++)
        usleep(20000);
    return pid;
}

void stop(pid_t pid) {
    kill(pid, SIGKILL);
    // Collects the killed child, so no zombie process remains from a run.
    waitpid(pid, nullptr, 0);
}

void answer_dns(const str& name, const str& tag, const str& type) {
    email_on_dns_response(tag, type, name, str(str_equals_cstr(type, "a") ? "127.0.0.1" : ""));
}

void prepare_once() {
    if (!work.empty()) return;
    work = "/tmp/korvane-email-bench-" + std::to_string(getpid());
    std::filesystem::create_directories(work);
    // Makes a CA and a server certificate signed by it. The subjectAltName has to be mail.test,
    // the host name that both senders use for the TLS check. The commands are joined with &&, so
    // the first failure ends the chain.
    std::string make =
        "cd " + work +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj /CN=Bench-CA -addext basicConstraints=critical,CA:TRUE 2>/dev/null && openssl req "
        "-newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=mail.test "
        "2>/dev/null && printf 'subjectAltName=DNS:mail.test\\n' > ext && openssl x509 -req -in "
        "server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile ext "
        "2>/dev/null";
    if (system(make.c_str()) != 0) return;
    std::ifstream in(work + "/ca.pem");
    std::stringstream s;
    s << in.rdbuf();
    // The CA made above becomes a trusted root, so the server's certificate can be verified during
    // STARTTLS.
    tls_add_trusted_root(tls_pem_blocks(str(s.str().c_str()), "CERTIFICATE")[0]);
    std::filesystem::current_path(work);
    register_tables();
    ctrl_load_registry();
    post_dns_request = answer_dns;
}

void set(const char* name, const std::string& value) {
    ctrl_write_setting(find_setting(str(name)), str(value.c_str()));
}

// Queues the messages and runs the control main loop's part until all are
// sent; the times of both steps go into the counters.
void deliver(benchmark::State& state, bool starttls) {
    prepare_once();
    for (auto _ : state) {
        int port = free_port();
        std::string out = work + "/out-" + std::to_string(port);
        pid_t server = start_fixture(starttls ? "starttls" : "plain", port, out);
        set("email_smtp", "mail.test:" + std::to_string(port));
        set("email_from", "Bench <bench@pbx.test>");
        set("smtp_starttls", starttls ? "true" : "false");
        set("email_user", starttls ? "user" : "");
        set("email_pass", "p\xc3\xa4ss word");
        // The count would otherwise carry over from the plain run to the STARTTLS run in the same
        // process, and the wait below would end at once.
        emails_sent = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < messages; i++) {
            email_header_list h = {{str("Subject"), str_format("Message %d", i)}};
            send_email(0, str("Bench <bench@pbx.test>"), str("<to@x.test>"),
                       str("A short notice of a missed call.\r\n"), h);
        }
        auto t1 = std::chrono::steady_clock::now();
        while (emails_sent < messages) {
            // The list is rebuilt on every pass, because the sockets to watch change as
            // connections open and close.
            std::vector<pollfd> entries;
            smtp_client_prepare(entries);
            // The wait is limited to 20 ms, so the timers below get their turn even when no socket
            // has anything to report.
            if (poll(entries.data(), nfds_t(entries.size()), 20) > 0)
                smtp_client_handle(entries.data(), entries.size());
            time_ns now;
            int sequence;
            // Runs every timer that is already due and stops at the first that still has time to
            // go.
            while (delay(ctrl_scheduler, now, sequence) == 0)
                next(ctrl_scheduler);
        }
        auto t2 = std::chrono::steady_clock::now();
        stop(server);
        double queue_s = std::chrono::duration<double>(t1 - t0).count();
        double send_s = std::chrono::duration<double>(t2 - t1).count();
        double total_s = std::chrono::duration<double>(t2 - t0).count();
        // Queueing and delivery are rated separately, then together. With 0.5 s to queue and 1.5 s
        // to deliver, the counters show 2000, about 667 and 500 messages per second.
        state.counters["queued_per_s"] = messages / queue_s;
        state.counters["delivered_per_s"] = messages / send_s;
        state.counters["overall_per_s"] = messages / total_s;
        state.SetIterationTime(total_s);
    }
}

void BM_korvane_plain(benchmark::State& state) {
    deliver(state, false);
}
void BM_korvane_starttls(benchmark::State& state) {
    deliver(state, true);
}

// The reference: python3 smtplib, one connection per message, same messages.
void BM_python_smtplib(benchmark::State& state) {
    prepare_once();
    for (auto _ : state) {
        int port = free_port();
        std::string out = work + "/out-" + std::to_string(port);
        pid_t server = start_fixture(state.range(0) ? "starttls" : "plain", port, out);
        std::string script = work + "/send.py";
        std::ofstream(script) << "import base64, smtplib, ssl, sys, time\n"
                                 "ctx = ssl.create_default_context(cafile='" + work + "/ca.pem')\n"
                                 "t = time.monotonic()\n"
                                 "for i in range(" + std::to_string(messages) + "):\n"
                                 "    s = smtplib.SMTP('127.0.0.1', " + std::to_string(port) + ", local_hostname='localhost')\n"
                                 "    if int(sys.argv[1]):\n"
                                 "        s._host = 'mail.test'\n"
                                 "        s.starttls(context=ctx)\n"
                                 "        s.ehlo('localhost')\n"
                                 "        s.docmd('AUTH PLAIN ' + base64.b64encode(b'\\0user\\0p\\xc3\\xa4ss word').decode())\n"
                                 "    s.sendmail('bench@pbx.test', ['to@x.test'], 'From: Bench <bench@pbx.test>\\r\\nTo: <to@x.test>\\r\\nSubject: Message %d\\r\\n\\r\\nA short notice of a missed call.\\r\\n' % i)\n"
                                 "    s.quit()\n"
                                 "print(time.monotonic() - t)\n";
        std::string command = "/usr/bin/python3 " + script + " " + std::to_string(state.range(0));
        FILE* p = popen(command.c_str(), "r");
        double seconds = 0;
        if (p) {
            // The script's only output is its elapsed seconds. If no number can be read, the time
            // stays 0 and the counter below reports 0.
            if (fscanf(p, "%lf", &seconds) != 1) seconds = 0;
            pclose(p);
        }
        stop(server);
        state.counters["delivered_per_s"] = seconds > 0 ? messages / seconds : 0;
        state.SetIterationTime(seconds > 0 ? seconds : 1);
    }
}

}  // namespace

// One iteration is already a batch of 1,000 messages. Manual time takes the measured span only,
// leaving out the server's start and stop. Each sender of ours is followed by the Python reference
// in the same mode, 0 for plain and 1 for STARTTLS.
BENCHMARK(BM_korvane_plain)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_python_smtplib)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_korvane_starttls)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_python_smtplib)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
