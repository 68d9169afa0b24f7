// The control thread's time per ended leg in write_leg_cdr: a charged trunk
// leg with its rows, delivered as a CSV file line, a TCP line and a JSON
// record to loopback receivers, beside the same leg with no delivery
// configured. As in the daemon: real locks, the control main loop on a
// thread of its own carrying the requests and lines, the record file
// writer on its own; each leg runs under ctrl_run_mutex as an event does.
// Goal: the delivered leg within twice the bare one.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "accounts/account_create.h"
#include "accounts/account_lookup.h"
#include "accounts/domain_create.h"
#include "accounts/form_session.h"
#include "base/mutex.h"
#include "calls/call_objects.h"
#include "calls/records/leg_records.h"
#include "calls/records/record_writer.h"
#include "net/run_locks.h"
#include "process/control_sockets.h"
#include "process/main_loop.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

namespace {

const bool threads_started = (single_threaded = false, true);

// A loopback listener on a free port; each connection is served by a
// thread that reads everything and, for HTTP, answers each request.
int listen_loopback() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(s, 16);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    return s;
}

int port_of(int s) {
    sockaddr_in a = {};
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

void serve(int connection, bool http) {
    std::string buffer;
    char chunk[65536];
    for (;;) {
        ssize_t got = read(connection, chunk, sizeof chunk);
        if (got <= 0) break;
        if (!http) continue;
        buffer.append(chunk, size_t(got));
        for (;;) {
            size_t head = buffer.find("\r\n\r\n");
            if (head == std::string::npos) break;
            size_t length_at = buffer.find("Content-Length: ");
            size_t length = length_at < head ? size_t(atol(buffer.c_str() + length_at + 16)) : 0;
            if (buffer.size() < head + 4 + length) break;
            buffer.erase(0, head + 4 + length);
            const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
            if (write(connection, answer, sizeof answer - 1) < 0) return;
        }
    }
    close(connection);
}

void accept_forever(int listener, bool http) {
    for (;;) {
        int c = accept(listener, nullptr, nullptr);
        if (c < 0) return;
        std::thread(serve, c, http).detach();
    }
}

struct bench_store {
    std::string folder;
    int32_t call = 0, leg = 0;
    int line_port = 0, http_port = 0;
    bench_store() {
        char name[] = "/tmp/korvane-records-bench-XXXXXX";
        folder = mkdtemp(name);
        std::filesystem::current_path(folder);
        set_settings_file_path(str("pbx.xml"));
        ctrl_load_registry();
        register_tables();
        register_large_tables();
        while (!large_tables_loaded())
            read_tables_delayed();
        create_domain(split_to_list(str("example.com"), ' '));
        int domain = find_domain_exact(str("example.com"));
        form_session s;
        s.level = 0;
        set_session_variable(s, "domain", str_from_int(domain));
        int account = create_user(s, split_to_list(str("201"), ' '), str("extensions"));
        set_cell(users, account, "id", str_from_int(new_row(extensions, true)), true, false);
        int32_t trunk = new_row(trunks, false);
        set_cell(trunks, trunk, "name", str("carrier"), true, false);

        call = new_row(cobjs, false);
        const std::pair<const char*, std::string> call_cells[] = {
            {"id", "bench@host"}, {"domain", std::to_string(domain)},
            {"from", "\"Alice\" <sip:201@example.com>"}, {"to", "<sip:+4930123@example.com>"},
            {"type", "extcall"}, {"ss", "1741000000.0"}, {"iu", std::to_string(account)},
            {"dr", "2400"}};
        for (auto& [column, value] : call_cells)
            set_cell(cobjs, call, column, str(value.c_str()), false, false);
        leg = new_row(legs, false);
        const std::pair<const char*, std::string> leg_cells[] = {
            {"cid", "leg@host"}, {"start", "1741000000.250"}, {"connect", "1741000003.0"},
            {"cr", "+4930123"}, {"cl", "201"}, {"cc", "0.04"}, {"rate", "Germany"},
            {"cd", "60"}, {"cp", "0.02 EUR"}, {"cu", std::to_string(account)},
            {"source", "udp:127.0.0.1:5062"}, {"trunk", std::to_string(trunk)},
            {"ext", std::to_string(account)}, {"rec", "recordings/bench.wav"},
            {"recu", std::to_string(account)}, {"codec", "PCMU"},
            {"stat", "LocalMetrics:\r\nQualityEst:MOSCQ=4.1\r\n"}};
        for (auto& [column, value] : leg_cells)
            set_cell(legs, leg, column, str(value.c_str()), false, false);

        int line = listen_loopback(), http = listen_loopback();
        line_port = port_of(line);
        http_port = port_of(http);
        std::thread(accept_forever, line, false).detach();
        std::thread(accept_forever, http, true).detach();
        // The control main loop, as run_server turns it.
        std::thread([] {
            mutex_lock(ctrl_run_mutex, "bench_loop", 1);
            for (;;)
                run_poll_pass(control_poll_owners, control_poll_owner_count, 100);
        }).detach();
    }
};

bench_store& store() {
    static bench_store* s = new bench_store;
    return *s;
}

void set_delivery(const std::string& addresses) {
    registry.values[find_setting(str("soap_cdr_adr"))] = str(addresses.c_str());
}

// Ended legs leave rows; they are dropped between batches, untimed.
void drop_record_rows() {
    for (table* t : {&cdrt, &cdre, &recs})
        drop_all_rows(*t);
}

void run_legs(benchmark::State& state) {
    bench_store& s = store();
    int n = 0;
    for (auto _ : state) {
        mutex_lock(ctrl_run_mutex, "bench_leg", 1);
        write_leg_cdr(s.call, s.leg);
        mutex_unlock(ctrl_run_mutex, "bench_leg", 2);
        if (++n % 5000 == 0) {
            state.PauseTiming();
            mutex_lock(ctrl_run_mutex, "bench_leg", 3);
            drop_record_rows();
            mutex_unlock(ctrl_run_mutex, "bench_leg", 4);
            wait_for_record_writer();
            state.ResumeTiming();
        }
    }
    wait_for_record_writer();
}

void leg_without_delivery(benchmark::State& state) {
    store();
    set_delivery("");
    run_legs(state);
}
BENCHMARK(leg_without_delivery)->UseRealTime()->MinTime(2.0);

void leg_delivered(benchmark::State& state) {
    bench_store& s = store();
    set_delivery("file:bench.csv cdr:127.0.0.1:" + std::to_string(s.line_port) +
                 " json://127.0.0.1:" + std::to_string(s.http_port) + "/cdr");
    run_legs(state);
    state.counters["dropped_lines"] = double(record_writer_dropped());
}
BENCHMARK(leg_delivered)->UseRealTime()->MinTime(2.0);

}  // namespace
