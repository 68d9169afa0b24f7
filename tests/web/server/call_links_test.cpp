// Click-to-dial, call-state and paging links on a loopback connection:
// signed links within their window and used once, the hold and failure
// weight of every refusal, the same-site rule of a session's GET, and the
// call state by password and token.
#include "web/server/call_links.h"

#include <ctime>

#include "accounts/account_lookup.h"
#include "base/encoding.h"
#include "base/timer.h"
#include "crypto/md5.h"
#include "net/black_white.h"
#include "support/hex.h"
#include "web/server/route_hooks.h"
#include "web/server/web_hooks.h"
#include "web/web_fixture.h"

namespace {
namespace web_server_call_links {

using namespace web_test;

// One call handed to the fake dialer; connect is false when it came through start_click_to_dial
// and true when it came through start_click_to_dial2, so a test can tell which of the two hooks a
// link ended at.
struct started_call {
    int account;
    std::string source, destination;
    bool connect;
};
// These lists live at namespace scope because the hooks in SetUp are lambdas without captures and
// can reach nothing else; SetUp empties them, so the counts in a test are its own.
std::vector<started_call> started;
std::vector<int> presence_updates;

// Puts handle_call_link behind the web server and replaces the route hooks with recorders, so a
// test sees which call a request would have started without any telephony behind it.
class call_links : public web_fixture {
  protected:
    void SetUp() override {
        web_fixture::SetUp();
        // Both tables are global. They are copied here and written back in TearDown, since
        // otherwise the recorders would stay in place for the tests of other fixtures.
        saved_routes = web_route_hooks;
        saved_web = web_hooks;
        web_hooks.call_link = handle_call_link;
        // Starts from an empty table, so a route that needs a hook not set below cannot reach one
        // left by someone else.
        web_route_hooks = {};
        web_route_hooks.start_click_to_dial = [](int a, const str& src, const str& dest) {
            started.push_back({a, text_of(src), text_of(dest), false});
        };
        web_route_hooks.start_click_to_dial2 = [](int a, const str& src, const str& dest) {
            started.push_back({a, text_of(src), text_of(dest), true});
        };
        // Separators dropped, as the domain's dial plan forms would.
        web_route_hooks.normalize_phone_number = [](int, const str& typed) {
            // For "0-41" this gives "041"; what the hooks record is therefore the cleaned number
            // and not the typed one.
            str out;
            for (int i = 0; i < str_length(typed); i++)
                if (str_char_at(typed, i) != '-') str_append_char(out, char(str_char_at(typed, i)));
            return out;
        };
        web_route_hooks.get_max_call_duration = [](int) { return 7200; };
        web_route_hooks.update_presence = [](int a) { presence_updates.push_back(a); };
        started.clear();
        presence_updates.clear();
        // A signed link is the same text for the same account, destination and second, so a link
        // used by an earlier test could otherwise be taken for a replay in this one.
        clear_used_links();
        add_accounts();
        // With a limit of one, a single refusal of full weight is enough to block its source,
        // which is how expect_refused can measure the weight of a refusal.
        bw_set_thresholds(1, 60000);
    }
    void TearDown() override {
        // The threshold is not part of the two saved tables and has to be raised again by hand, or
        // the next test would block a source at its first refusal.
        bw_set_thresholds(1000, 60000);
        web_route_hooks = saved_routes;
        web_hooks = saved_web;
        web_fixture::TearDown();
    }

    static std::string signed_link(const std::string& dest, long long time,
                                   const std::string& password = "userpass") {
        std::string t = std::to_string(time);
        std::string auth = text_of(md5_hex(str(("40@pbx.example.com" + password + dest + t).c_str())));
        return "/remote_call.htm?user=40@pbx.example.com&dest=" + dest + "&extension=true&time=" +
               t + "&auth=" + auth;
    }
    // The extra text must consist of whole header lines, each with its own line end, because the
    // last "\r\n" here is the empty line that closes the head.
    static std::string get(const std::string& path, const std::string& extra = "") {
        return "GET " + path + " HTTP/1.1\r\nHost: pbx.example.com\r\n" + extra + "\r\n";
    }
    // A refused request: held for the 5 s, then 401 (or the status given),
    // and one failure of full weight against the source.
    void expect_refused(const std::string& request, const std::string& status,
                        const std::string& what) {
        // A connection of its own for each refusal, so the hold and its timer belong to this
        // request alone.
        http_connection& c = connect_client();
        adr_port source = tcp_peer(c.tcp);
        EXPECT_EQ(ask(c, request), "") << what << ": held";
        EXPECT_TRUE(c.slowed_down) << what;
        // Four and not five, because part of the first second may have passed by the time the
        // timer is read.
        EXPECT_GE(timeout_remaining_seconds(c.slowdown_timer), 4) << what;
        // Runs the end of the hold by hand instead of waiting for the timer; only then is there an
        // answer for received() to collect.
        slowdown_expired(c.connection_number);
        EXPECT_EQ(status_of(received(c)), status) << what;
        EXPECT_EQ(bw_lookup(source, 3), -1) << what << ": weight 16 reaches a limit of one";
        // Takes the source off the list again, with the port cleared so that the entry is for the
        // address. A later request from it would otherwise be judged by this refusal too.
        source.port = 0;
        bw_sub_source(source, 32);
    }
    std::string session(int level, const char* account) {
        // The fixed part has 19 characters and the number of sessions adds the twentieth, the
        // length of the ids that a login hands out. The first session of a test ends in 0; from
        // the eleventh on the id would be one character too long.
        std::string id = "abcdefghij012345678" + std::to_string(session_map.size());
        http_session& x = session_map[str(id.c_str())];
        x.session_level = level;
        x.session_variables[str("id")] = str(account);
        x.session_variables[str("domain")] = str("1");
        return id;
    }

    web_route_hook_table saved_routes;
    web_hook_table saved_web;
};

TEST_F(call_links, signed_link_starts_one_call_and_a_replay_is_refused) {
    long long now = (long long)std::time(nullptr);
    // Ten seconds in the past lies inside the window even if the clock moves on during the test.
    std::string link = signed_link("41", now - 10);
    http_connection& c = connect_client();
    EXPECT_EQ(status_of(ask(c, get(link))), "HTTP/1.1 200 Ok");
    ASSERT_EQ(started.size(), 1u);
    // The link names the account 40, while the hook gets the account's number 10.
    EXPECT_EQ(started[0].account, 10);
    EXPECT_EQ(started[0].source, "40");
    EXPECT_EQ(started[0].destination, "41");
    // The signed link carries extension=true and no connect parameter, yet it ends at the second
    // hook; the password link with neither parameter ends at the first.
    EXPECT_TRUE(started[0].connect);
    // The replay arrives on a new connection from expect_refused, so the memory of used links
    // cannot be tied to the connection that used it.
    expect_refused(get(link), "HTTP/1.1 401 Unauthorized", "the same link again");
    EXPECT_EQ(started.size(), 1u) << "a link starts one call";
}

TEST_F(call_links, bad_signed_links_are_held_and_refused) {
    long long now = (long long)std::time(nullptr);
    std::string user = "/remote_call.htm?user=40@pbx.example.com&extension=true";
    std::string good = signed_link("41", now);
    // The hash is the last parameter, so everything after "auth=" is taken. It is valid for
    // destination 41 at this second, and the good link itself is never sent, so the cases that
    // borrow the hash fail for their own defect and not as a replay.
    std::string auth = good.substr(good.find("auth=") + 5);
    struct {
        std::string path, what;
    } cases[] = {
        {signed_link("41", now + 86400), "time a day ahead"},
        {signed_link("41", now + 120), "time two minutes ahead"},
        {signed_link("41", now - 7200), "time 7200 s old"},
        {signed_link("41", now, "wrong"), "signed with another password"},
        // The hash covers the destination after its separators are dropped.
        {signed_link("4-1", now), "signed over the typed destination"},
        {user + "&dest=41&auth=" + auth, "no time"},
        {user + "&dest=41&time=12x&auth=" + auth, "time not a number"},
        {user + "&dest=41&time=" + std::to_string(now), "no auth"},
        {user + "&dest=41&time=" + std::to_string(now) + "&auth=" + auth.substr(1),
         "auth too short"},
        {user + "&time=" + std::to_string(now) + "&auth=" + auth, "no dest"},
        {"/remote_call.htm?user=99@pbx.example.com&dest=41", "unknown account"},
        {"/remote_call.htm?user=40@pbx.example.com&dest=41&auth=40@pbx.example.com:wrong",
         "wrong password"},
    };
    // Every case must pass through the full refusal. Since expect_refused clears the source each
    // time, a block from one case cannot decide the next.
    for (auto& k : cases)
        expect_refused(get(k.path), "HTTP/1.1 401 Unauthorized", k.what);
    EXPECT_TRUE(started.empty());
}

TEST_F(call_links, password_credentials_start_a_call) {
    http_connection& c = connect_client();
    EXPECT_EQ(status_of(ask(c, get("/remote_call.htm?user=40@pbx.example.com&dest=0-41&auth=40@"
                                   "pbx.example.com:userpass"))),
              "HTTP/1.1 200 Ok");
    // Sent on the connection that served the first link: an accepted request leaves it open and
    // counts nothing against the source, even at a limit of one.
    EXPECT_EQ(status_of(ask(c, get("/remote_call.htm?user=40@pbx.example.com&dest=42&connect=true",
                                   "Authorization: Basic " +
                                       text_of(base64_encode(str("40:userpass"), 0)) + "\r\n"))),
              "HTTP/1.1 200 Ok")
        << "a bare name on a system of one domain";
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].destination, "041");
    EXPECT_FALSE(started[0].connect);
    EXPECT_TRUE(started[1].connect);
}

TEST_F(call_links, a_session_places_calls_from_its_own_site_only) {
    std::string id = session(level_user, "10");
    std::string cookie = "Cookie: session=" + id + "\r\n";
    // Sec-Fetch-Site outranks the other headers, as a cross-site value is refused in spite of a
    // matching Referer. "same-site" is not enough, and a request that says nothing about where it
    // came from is refused as well.
    struct {
        std::string headers;
        bool placed;
    } cases[] = {
        {"Sec-Fetch-Site: same-origin\r\n", true},
        {"Sec-Fetch-Site: none\r\n", true},
        {"Referer: http://pbx.example.com/usr_index.htm\r\n", true},
        {"Origin: http://pbx.example.com\r\n", true},
        {"Sec-Fetch-Site: cross-site\r\nReferer: http://pbx.example.com/\r\n", false},
        {"Sec-Fetch-Site: same-site\r\n", false},
        {"Origin: http://127.0.0.1:8081\r\n", false},
        {"", false},
    };
    for (auto& k : cases) {
        started.clear();
        http_connection& c = connect_client();
        std::string answer = ask(c, get("/remote_call.htm?dest=41", cookie + k.headers));
        // The 403 comes back from ask() directly, without the hold that a refusal of credentials
        // gets; the session is valid and only the origin is wrong.
        EXPECT_EQ(status_of(answer), k.placed ? "HTTP/1.1 200 Ok" : "HTTP/1.1 403 Permission Denied")
            << k.headers;
        EXPECT_EQ(started.size(), k.placed ? 1u : 0u) << k.headers;
        // The session serves this one request and does not stay attached to the connection.
        EXPECT_TRUE(str_is_empty(c.session_id));
    }
    // Without a destination the session falls back to the credentials.
    expect_refused(get("/remote_call.htm", cookie + "Sec-Fetch-Site: same-origin\r\n"),
                   "HTTP/1.1 401 Unauthorized", "session without dest");
}

TEST_F(call_links, call_state_by_password_or_token) {
    set("presence_auth_token", "tok-secret");
    http_connection& c = connect_client();
    std::string answer = ask(
        c, get("/call_state.htm?domain=pbx.example.com&user=40&token=tok-secret&number=0301234"));
    EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok");
    EXPECT_EQ(text_of(get_account_setting(10, str("extcall"))), "0301234");
    EXPECT_EQ(str_length(get_account_setting(10, str("extts"))), 16);
    EXPECT_EQ(presence_updates, std::vector<int>{10});
    // This request has no number parameter at all, which the checks below treat like an empty one:
    // it clears what the first request stored.
    answer = ask(c, get("/call_state.htm?user=40&password=userpass"));
    EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok") << "the domain of localhost";
    EXPECT_EQ(text_of(get_account_setting(10, str("extcall"))), "") << "an empty number clears it";
    EXPECT_EQ(text_of(get_account_setting(10, str("extts"))), "");

    // The near misses differ from the right secret in the case of the last letter only, so a
    // comparison that ignores case or stops early would let them in. The fourth query offers the
    // password of account 40 for account 41.
    for (const char* query : {"user=40&token=tok-secreT", "user=40&password=userpasS",
                              "user=40&token=", "user=41&password=userpass", ""})
        expect_refused(get(std::string("/call_state.htm?") + query), "HTTP/1.1 404 Not Found",
                       query);
    set("presence_auth_token", "");
    expect_refused(get("/call_state.htm?user=40&token="), "HTTP/1.1 404 Not Found",
                   "an empty token opens nothing");
}

TEST_F(call_links, paging_needs_credentials_and_reaches_its_hook) {
    // Static so that the hook, a lambda without captures, can fill it; it is cleared because it
    // would keep its entries if the test ran twice in one process.
    static std::vector<std::string> pages;
    pages.clear();
    web_route_hooks.handle_hoot_request = [](int a, int, const str& dest, const str& file) {
        pages.push_back(std::to_string(a) + " " + text_of(dest) + " " + text_of(file));
    };
    http_connection& c = connect_client();
    // The answer is the file of that name, which this fixture's html folder
    // does not hold.
    EXPECT_NE(status_of(ask(c, get("/playpage.wav?user=40@pbx.example.com&dest=77&file=a.wav&auth="
                                   "40@pbx.example.com:userpass"))),
              "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(pages, std::vector<std::string>{"10 77 a.wav"});
    expect_refused(get("/playpage.wav?user=40@pbx.example.com&dest=77&file=a.wav"),
                   "HTTP/1.1 401 Unauthorized", "paging without credentials");
}

}  // namespace web_server_call_links
}  // namespace
