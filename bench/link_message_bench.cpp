// One internal message end to end, in both directions: the writer builds the
// body, the poster wraps it in the envelope and appends it to the queue, the
// receiving half's drain takes it off under its run lock, the dispatcher
// finds the element and the reader takes the children apart. Beside it, the
// reference: the same text formatted with snprintf into a std::string,
// pushed through a std::deque and its values found with std::string::find.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <string>

#include "base/mutex.h"
#include "base/timer.h"
#include "link/common/link_message.h"
#include "link/control/ctrl_hooks.h"
#include "link/control/writers_dialog.h"
#include "link/registrar_post.h"
#include "link/server_dispatch.h"
#include "link/server_queue.h"
#include "net/run_locks.h"

namespace {

const bool threads_started = (single_threaded = false, true);

// Runs the due timers of a half's scheduler under its run lock, as its timer
// thread does: the drain of that half's queue among them.
void drain(scheduler& s, mutex& run_lock) {
    mutex_lock(run_lock, "bench", 1);
    time_ns now;
    int sequence;
    while (scheduler_size(s) > 0 && delay(s, now, sequence) == 0)
        next(s);
    mutex_unlock(run_lock, "bench", 2);
}

int values_read = 0;

// The server half's reading of SetDialogTimeout: children in order,
// unescaped.
void read_dialog_timeout(const link_message& m) {
    for (int i = 0; i < m.child_count; i++) {
        benchmark::DoNotOptimize(link_child_text(m, i));
        values_read++;
    }
}

void control_to_server(benchmark::State& state) {
    set_srv_soap_handler("SetDialogTimeout", read_dialog_timeout);
    str call_id("17"), arg1("tocrg"), arg2("\"Alice\" <sip:201@pbx.example.com>");
    str expires("30000");
    for (auto _ : state) {
        mutex_lock(ctrl_run_mutex, "bench", 1);
        ctrl_post_set_dialog_timeout(call_id, expires, arg1, arg2, false);
        mutex_unlock(ctrl_run_mutex, "bench", 2);
        // The SIP thread's part: woken through the queue's descriptor.
        mutex_lock(srv_run_mutex, "bench", 3);
        dravel_soap();
        mutex_unlock(srv_run_mutex, "bench", 4);
    }
    set_srv_soap_handler("SetDialogTimeout", nullptr);
    // Children read per message: 4 when every message reached its reader.
    state.counters["read"] = benchmark::Counter(values_read, benchmark::Counter::kAvgIterations);
    values_read = 0;
}
BENCHMARK(control_to_server);

void server_to_control(benchmark::State& state) {
    ctrl_link_hooks.get_register_policy = [](const str& c, const str& f, const str& t) {
        benchmark::DoNotOptimize(c);
        benchmark::DoNotOptimize(f);
        benchmark::DoNotOptimize(t);
        values_read++;
    };
    str call_id("a84b4c76e66710@pc33.example.com"), from("\"Alice\" <sip:201@pbx.example.com>");
    str to("<sip:201@pbx.example.com>"), transport("udp:192.0.2.4:5060");
    for (auto _ : state) {
        mutex_lock(srv_run_mutex, "bench", 1);
        srv_post_get_register_policy(call_id, transport, from, to);
        mutex_unlock(srv_run_mutex, "bench", 2);
        drain(ctrl_scheduler, ctrl_run_mutex);
    }
    ctrl_link_hooks.get_register_policy = nullptr;
    // 1 when every message reached its consumer.
    state.counters["read"] = benchmark::Counter(values_read, benchmark::Counter::kAvgIterations);
    values_read = 0;
}
BENCHMARK(server_to_control);

// The reference: the bytes of the same message, formatted, queued and
// searched, with no escaping, locks, timers or element parsing.
void reference_std_string(benchmark::State& state) {
    std::deque<std::string> queue;
    const char* from = "&quot;Alice&quot; &lt;sip:201@pbx.example.com&gt;";
    char buffer[512];
    for (auto _ : state) {
        snprintf(buffer, sizeof buffer,
                 "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                 "xmlns:sns=\"urn:korvane:internal\"><env:Body><sns:GetRegisterPolicy>"
                 "<Call-ID>%s</Call-ID><From>%s</From><To>%s</To><Transport>%s</Transport>"
                 "</sns:GetRegisterPolicy></env:Body></env:Envelope>\r\n",
                 "a84b4c76e66710@pc33.example.com", from, "&lt;sip:201@pbx.example.com&gt;",
                 "udp:192.0.2.4:5060");
        queue.emplace_back(buffer);
        std::string text = std::move(queue.front());
        queue.pop_front();
        size_t a = text.find("<From>");
        size_t b = text.find("</From>", a);
        benchmark::DoNotOptimize(text.substr(a + 6, b - a - 6));
    }
}
BENCHMARK(reference_std_string);

}  // namespace
