// The HTTP client against a hostile server (tests/net/hostile_http_server.py):
// responses cut short, bad chunk sizes, trickles and endless heads and bodies,
// replies that are no HTTP, and large bodies. Every request ends once, on
// time, and never takes a damaged body for a whole one.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "net/web_client.h"
#include "support/hex.h"
#include "support/paths.h"
#include "tests/net/web_client_loop.h"

namespace {
namespace net_web_client_hostile_peer {

struct result {
    int code;
    std::string body;
};
std::map<std::string, std::vector<result>> results;

void on_response(const str& tag, const str&, const str&, int code, const str& body,
                 const http_header_list&) {
    results[text_of(tag)].push_back({code, text_of(body)});
}

// The bytes i % 251 that the server sends as a large body.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = char(i % 251);
    return s;
}

struct WebHostile : testing::Test {
    static pid_t server;
    static int input;  // the server's standard input; it ends when this closes
    static std::vector<int> ports;

    static void SetUpTestSuite() {
        int to_server[2], from_server[2];
        ASSERT_EQ(pipe(to_server), 0);
        ASSERT_EQ(pipe(from_server), 0);
        std::string script = std::string(source_dir()) + "/tests/net/hostile_http_server.py";
        server = fork();
        if (server == 0) {
            dup2(to_server[0], 0);
            dup2(from_server[1], 1);
            for (int fd : {to_server[0], to_server[1], from_server[0], from_server[1]})
                close(fd);
            execl("/usr/bin/python3", "python3", script.c_str(), "24", nullptr);
            _exit(127);
        }
        close(to_server[0]);
        close(from_server[1]);
        input = to_server[1];
        // The server prints its ports once it listens on all of them.
        FILE* out = fdopen(from_server[0], "r");
        char line[4096] = "";
        ASSERT_NE(fgets(line, sizeof line, out), nullptr) << "the server did not start";
        fclose(out);
        std::istringstream words(line);
        for (int port; words >> port;)
            ports.push_back(port);
        ASSERT_EQ(ports.size(), 24u);
    }
    static void TearDownTestSuite() {
        close(input);
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
        ports.clear();
    }
    void SetUp() override { results.clear(); }
    void TearDown() override { web_queues.clear(); }

    // The control main loop's part for the client and the control timers,
    // until every tag has its first answer or the limit passes. Gives the
    // most that any queue held of a response at one time.
    static int64_t run_until_answered(const std::vector<std::string>& tags, int limit_ms) {
        int64_t most = 0;
        time_ns deadline = time_ns_now() + time_ns_from_ms(limit_ms);
        auto answered = [&] {
            for (auto& t : tags)
                if (results[t].empty()) return false;
            return true;
        };
        while (!answered() && time_ns_now() < deadline) {
            run_web_client_pass(20);
            for (auto& [key, q] : web_queues) {
                int64_t held = str_length(q.buffer) + str_length(q.response.body);
                if (held > most) most = held;
            }
        }
        return most;
    }
    static str address(int port) { return str(("127.0.0.1:" + std::to_string(port)).c_str()); }
};
pid_t WebHostile::server = -1;
int WebHostile::input = -1;
std::vector<int> WebHostile::ports;

// Each case on a port (so a queue) of its own, followed there by "/ok": the
// case ends exactly once, with an error code and no body, before the next
// request of its queue is served. The requests that only time would end hit
// their deadline (here 1.5 seconds) well before the read time-out (15
// seconds).
TEST_F(WebHostile, FailuresEndOnceWithAnErrorAndNoBody) {
    struct {
        const char* path;
        int code;  // 0: 408 or 500
    } cases[] = {
        {"/cut-head", 500},           {"/cut-body", 500},
        {"/cut-chunk", 500},          {"/cut-between-chunks", 500},
        {"/interim-then-close", 500}, {"/chunk/zz", 500},
        {"/chunk/-5", 500},           {"/chunk/1ffffffffffffffff", 500},
        {"/chunk/100000001", 500},    {"/chunk/", 500},
        {"/not-http", 500},           {"/not-http-open", 500},
        {"/endless-head", 500},       {"/endless-chunks", 0},
        {"/trickle-body", 408},       {"/trickle-head", 408},
        {"/large-open", 408},
    };
    ASSERT_LE(std::size(cases), ports.size());
    std::vector<std::string> sentinels;
    size_t i = 0;
    for (auto& c : cases) {
        str at = address(ports[i++]);
        start_get_request(0, str(c.path), str("http"), at, str(c.path), on_response, 1500);
        std::string ok = std::string("ok after ") + c.path;
        start_get_request(0, str(ok.c_str()), str("http"), at, str("/ok"), on_response);
        sentinels.push_back(ok);
    }
    time_ns started = time_ns_now();
    int64_t most = run_until_answered(sentinels, 20000);
    int64_t took_ms = time_ns_diff_ms(time_ns_now(), started);
    for (auto& c : cases) {
        auto& got = results[c.path];
        ASSERT_EQ(got.size(), 1u) << c.path;
        if (c.code)
            EXPECT_EQ(got[0].code, c.code) << c.path;
        else
            EXPECT_TRUE(got[0].code == 408 || got[0].code == 500) << c.path << " " << got[0].code;
        EXPECT_EQ(got[0].body, "") << c.path;
        auto& ok = results[std::string("ok after ") + c.path];
        ASSERT_EQ(ok.size(), 1u) << c.path;
        EXPECT_EQ(ok[0].code, 200) << c.path;
        EXPECT_EQ(ok[0].body, "ok") << c.path;
    }
    // The deadline held: well before the idle time-out could have ended any
    // of them, and no response grew past the response limit meanwhile.
    EXPECT_LT(took_ms, 10000);
    EXPECT_LE(most, 64 * 1024 * 1024 + 65536);
}

// Large bodies, by length and chunked, arrive whole and in order.
TEST_F(WebHostile, LargeBodiesArriveWhole) {
    const size_t size = 24 * 1000 * 1000;
    std::vector<std::string> tags;
    size_t i = 0;
    for (const char* kind : {"/large/", "/large-chunked/"}) {
        std::string path = kind + std::to_string(size);
        start_get_request(0, str(path.c_str()), str("http"), address(ports[i++]), str(path.c_str()),
                          on_response, 120000);
        tags.push_back(path);
    }
    run_until_answered(tags, 120000);
    std::string expected = pattern(size);
    for (auto& t : tags) {
        ASSERT_EQ(results[t].size(), 1u) << t;
        EXPECT_EQ(results[t][0].code, 200) << t;
        EXPECT_EQ(results[t][0].body.size(), size) << t;
        EXPECT_TRUE(results[t][0].body == expected) << t;
    }
}

// A trickle holds a request no longer than its read time-out, however long
// its deadline, while a slow but steady body outlives many read time-outs;
// and a request without a deadline of its own gets its two time-outs
// together, however fast the bytes come.
TEST_F(WebHostile, TrickleEndsAtTheReadTimeOutAndSteadyBodiesArrive) {
    const int steady = 400000;  // about five seconds at 80 KiB/s
    struct {
        const char* path;
        int read_timeout, deadline;
        int code;
        int64_t most_ms;
    } cases[] = {
        {"/trickle-body", 1000, 60000, 408, 8000},
        {"/trickle-head", 1000, 60000, 408, 8000},
        {"/large-open", 1000, 60000, 408, 8000},
        {"/steady/60000000", 1000, 0, 408, 8000},  // deadline 2 s: 1 s + 1 s
        {"/steady/400000", 1000, 60000, 200, 40000},
    };
    std::vector<std::string> tags;
    size_t i = 0;
    for (auto& c : cases) {
        start_web_request(0, str(c.path), str("http"), address(ports[i++]), str(c.path),
                          str("GET"), str_empty, str_empty, on_response, 1000, c.read_timeout,
                          c.deadline);
        tags.push_back(c.path);
    }
    std::map<std::string, int64_t> took;
    time_ns started = time_ns_now();
    while (took.size() < tags.size() && time_ns_diff_ms(time_ns_now(), started) < 60000) {
        run_until_answered(tags, 50);
        for (auto& t : tags)
            if (!results[t].empty() && !took.count(t))
                took[t] = time_ns_diff_ms(time_ns_now(), started);
    }
    for (auto& c : cases) {
        ASSERT_EQ(results[c.path].size(), 1u) << c.path;
        EXPECT_EQ(results[c.path][0].code, c.code) << c.path;
        EXPECT_LT(took[c.path], c.most_ms) << c.path;
    }
    EXPECT_GE(took["/steady/400000"], 2000);  // it outlived its read time-out
    EXPECT_TRUE(results["/steady/400000"][0].body == pattern(size_t(steady)));
}

}  // namespace net_web_client_hostile_peer
}  // namespace
