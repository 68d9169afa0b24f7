// The actions of "ajax.htm" with recording handlers: which handler runs with
// which arguments (names with their case kept), the 404 of unknown actions
// and of queue actions without a queue, the "csta" operation check, and the
// refusal of a page editor load for another domain.
#include "web/server/ajax_actions.h"

#include "support/hex.h"
#include "web/server/route_hooks.h"
#include "web/server/web_hooks.h"
#include "web/web_fixture.h"

namespace {
namespace web_server_ajax_actions {

using namespace web_test;

// Shared log of handler calls. It lives at namespace scope because the recording hooks are lambdas
// without captures and could not reach a fixture member. SetUp and each table case clear it, so
// one entry in it means one call made by the request just sent.
std::vector<std::string> calls;

void note(const std::string& text) {
    calls.push_back(text);
}

// Puts the real handle_ajax_request behind a web server whose other hooks only record. Each
// recorder goes through rec or note, which write one line to calls, and the tests compare that
// line with the query they sent. Both hook tables are global, so they are saved before the first
// change and put back in TearDown.
class ajax_actions : public web_fixture {
  protected:
    void SetUp() override {
        web_fixture::SetUp();
        saved_routes = web_route_hooks;
        saved_web = web_hooks;
        web_hooks = {};
        web_hooks.ajax_request = handle_ajax_request;
        // Logs the permitted operation before the body, as in "soap MakeCall <...>", which the
        // csta test matches by its beginning. The status, reason and reply are reference
        // parameters and make up the answer that the client sees.
        web_hooks.soap_admin_request = [](http_session&, const str& body, int& status, str& reason,
                                          str& reply, const str& allowed) {
            note("soap " + text_of(allowed) + " " + text_of(body));
            status = 200;
            reason = str("Ok");
            reply = str("<ok/>");
        };
        web_route_hook_table& h = web_route_hooks;
        h = {};
        h.ajax_verify_agents = [](const str& a, int d) { return rec("verify_agents", a, d); };
        h.ajax_verify_extension = [](const str& a, int d) { return rec("verify_extension", a, d); };
        h.ajax_verify_service_flag = [](const str& a, int d) { return rec("verify_flag", a, d); };
        h.ajax_suggest_extension = [](const str& a, int d) { return rec("suggest_ext", a, d); };
        h.ajax_suggest_autoattendant = [](const str& a, int d) { return rec("suggest_aa", a, d); };
        h.ajax_suggest_conference = [](const str& a, int d) { return rec("suggest_conf", a, d); };
        h.ajax_suggest_serviceflag = [](const str& a, int d) { return rec("suggest_sf", a, d); };
        h.ajax_suggest_ivr = [](const str& a, int d) { return rec("suggest_ivr", a, d); };
        h.ajax_suggest_speed = [](const str& a, int d) { return rec("suggest_speed", a, d); };
        // The third argument is the account of the session, 10 here, and is logged as the extra
        // field: adrbook=Mu gives "suggest_adrbook(Mu|1|10)".
        h.ajax_suggest_adrbook = [](const str& a, int d, int u) {
            return rec("suggest_adrbook", a, d, std::to_string(u));
        };
        h.ajax_suggest_accounts = [](const str& a, int d, int u) {
            return rec("suggest_accounts", a, d, std::to_string(u));
        };
        // Queue actions get no domain. The queue number takes the text place and a fixed 0 the
        // domain place, so queue 7 is logged as "acd_agents(7|0)".
        h.ajax_acd_agents = [](int q, http_session&) {
            return rec("acd_agents", str(std::to_string(q).c_str()), 0);
        };
        // The four texts are logged in parameter order f, c, r, w. The query c=1&r=2&w=3&f=4 must
        // therefore give "4,1,2,3", which shows that values are matched by name and not by their
        // place in the query.
        h.ajax_acd_calls = [](int q, http_session&, const str& f, const str& c, const str& r,
                              const str& w) {
            return rec("acd_calls", str(std::to_string(q).c_str()), 0,
                       text_of(f) + "," + text_of(c) + "," + text_of(r) + "," + text_of(w));
        };
        // This hook and the ones below it take the domain first, while rec takes the text first,
        // so the two are swapped in the call to keep one log format.
        h.ajax_get_user_id = [](int d, const str& u) { return rec("get_user_id", u, d); };
        h.ajax_get_user_type = [](int d, const str& u) { return rec("get_user_type", u, d); };
        h.ajax_dialplan_test = [](int d, const str& p, const str& i) {
            return rec("dialplan_test", p, d, text_of(i));
        };
        // Logs account, default flag, level and remove flag after the page and domain. With
        // default=true&remove=true at level 2 the extra field is "10,1,2,1". The unnamed integer
        // is not logged, so no test checks it.
        h.ajax_load_template = [](int d, int u, const str& p, bool def, int level, int, bool rm) {
            return rec("load_template", p, d,
                       std::to_string(u) + "," + (def ? "1" : "0") + "," + std::to_string(level) +
                           "," + (rm ? "1" : "0"));
        };
        // Translations have no domain, so 0 is logged in its place. lang=de without a default
        // parameter at level 1 gives "0,de,1".
        h.ajax_load_translation = [](const str& p, bool def, const str& lang, int level) {
            return rec("load_translation", p, 0,
                       (def ? "1," : "0,") + text_of(lang) + "," + std::to_string(level));
        };
        calls.clear();
        add_accounts();
        // A second domain with an account of its own.
        set_cell(domains, 2, "name", str("other.example.com"), false, false);
        // Row 11 lies in domain 2 while the sessions made here belong to domain 1. The template
        // test needs that difference to ask for a foreign account under the session's own domain.
        set_cell(users, 11, "domain", str("2"), false, false);
        set_cell(users, 11, "type", str("extensions"), false, false);
    }
    // The tables go back before the base class tears down, so tests that run later in this process
    // do not find the recorders.
    void TearDown() override {
        web_route_hooks = saved_routes;
        web_hooks = saved_web;
        web_fixture::TearDown();
    }
    // Writes name(text|domain), with "|more" added only when more is not empty:
    // ("verify_extension", "", 1) becomes "verify_extension(|1)". It is static so that the lambdas
    // without captures can call it. The returned "<r/>" stands for the handler's XML reply.
    static str rec(const char* name, const str& a, int d, const std::string& more = "") {
        note(std::string(name) + "(" + text_of(a) + "|" + std::to_string(d) +
             (more.empty() ? "" : "|" + more) + ")");
        return str("<r/>");
    }
    // Makes a session of account 10 in domain 1 directly in session_map, without a login, and
    // returns its id for the Cookie header.
    std::string session(int level, const char* queue = "") {
        // The number comes from the size of the map, so with an empty map the id ends in 10 and
        // the next one in 11. Ids stay distinct as long as no session is removed between two
        // calls.
        std::string id = "ajaxsession0123456" + std::to_string(10 + session_map.size());
        http_session& x = session_map[str(id.c_str())];
        x.session_level = level;
        x.session_variables[str("id")] = str("10");
        x.session_variables[str("domain")] = str("1");
        // An empty queue leaves the variable out altogether. The cases thus cover a session with
        // no queue variable as well as one whose queue is "0", and both must give 404.
        if (*queue) x.session_variables[str("queue")] = str(queue);
        return id;
    }

    web_route_hook_table saved_routes;
    web_hook_table saved_web;
};

// Among the less obvious rows, "40+Bob" arrives as "40 Bob", and "a%3Db=c" as "a=b:c", because an
// encoded equals sign is kept while a second plain one becomes a colon. With both extension and
// accounts given, search_suggest takes extension. load_template without domain and user falls back
// to the session's 1 and 10. Action names and the parameter name "action" must match in case.
TEST_F(ajax_actions, each_action_reaches_its_handler) {
    struct {
        const char* query;
        int level;
        const char* queue;
        const char* expected;  // the handler call, or the status line
    } cases[] = {
        {"action=verify_agents&accounts=40+Bob", 3, "", "verify_agents(40 Bob|1)"},
        {"action=verify_extension&extension=Anna", 3, "", "verify_extension(Anna|1)"},
        {"action=verify_extension", 3, "", "verify_extension(|1)"},
        {"action=verify_service_flag&service_flag=Night", 2, "", "verify_flag(Night|1)"},
        {"action=search_suggest&extension=Al&accounts=x", 3, "", "suggest_ext(Al|1)"},
        {"action=search_suggest&autoattendant=M", 3, "", "suggest_aa(M|1)"},
        {"action=search_suggest&conference=C", 3, "", "suggest_conf(C|1)"},
        {"action=search_suggest&serviceflag=S", 3, "", "suggest_sf(S|1)"},
        {"action=search_suggest&ivr=I", 3, "", "suggest_ivr(I|1)"},
        {"action=search_suggest&speed=8", 3, "", "suggest_speed(8|1)"},
        {"action=search_suggest&adrbook=Mu", 3, "", "suggest_adrbook(Mu|1|10)"},
        {"action=search_suggest&accounts=Jo", 3, "", "suggest_accounts(Jo|1|10)"},
        {"action=search_suggest", 3, "", "HTTP/1.1 404 Not Found"},
        {"action=acd_agents", 3, "7", "acd_agents(7|0)"},
        {"action=acd_calls&c=1&r=2&w=3&f=4", 3, "7", "acd_calls(7|0|4,1,2,3)"},
        {"action=acd_calls&c=1", 3, "", "HTTP/1.1 404 Not Found"},
        {"action=acd_agents", 3, "0", "HTTP/1.1 404 Not Found"},
        {"action=get_user_id&user=MiXed", 3, "", "get_user_id(MiXed|1)"},
        {"action=get_user_type&user=40", 3, "", "get_user_type(40|1)"},
        {"action=dialplan_test&dialplan=Plan%20A&input=a%3Db=c", 2, "",
         "dialplan_test(Plan A|1|a=b:c)"},
        {"action=load_template&page=usr_index.htm&default=true&remove=true", 2, "",
         "load_template(usr_index.htm|1|10,1,2,1)"},
        {"action=load_template&page=p.htm&domain=1&user=10", 2, "",
         "load_template(p.htm|1|10,0,2,0)"},
        {"action=load_translation&page=welcome.htm&lang=de", 1, "",
         "load_translation(welcome.htm|0|0,de,1)"},
        {"Action=verify_agents&accounts=40", 3, "", "HTTP/1.1 404 Not Found"},
        {"action=Verify_agents&accounts=40", 3, "", "HTTP/1.1 404 Not Found"},
        {"action=no_such_action", 3, "", "HTTP/1.1 404 Not Found"},
        {"", 3, "", "HTTP/1.1 404 Not Found"},
    };
    for (auto& k : cases) {
        calls.clear();
        // A new session for each case keeps the level and queue of one row from reaching the next.
        std::string id = session(k.level, k.queue);
        http_connection& c = connect_client();
        std::string answer = ask(c, "GET /ajax.htm?" + std::string(k.query) +
                                        " HTTP/1.1\r\nHost: pbx.example.com\r\nCookie: session=" +
                                        id + "\r\n\r\n");
        std::string expected = k.expected;
        // The expected text selects the branch: one that begins with "HTTP/" is a refusal, any
        // other is the log line of the handler.
        if (expected.rfind("HTTP/", 0) == 0) {
            EXPECT_EQ(status_of(answer), expected) << k.query;
            // A 404 alone would not show that the handler stayed idle, so the log must be empty
            // too.
            EXPECT_TRUE(calls.empty()) << k.query;
        } else {
            EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok") << k.query;
            EXPECT_EQ(header_of(answer, "Content-Type"), "text/xml") << k.query;
            // Comparing the whole vector also fails when a second handler runs beside the right
            // one.
            EXPECT_EQ(calls, std::vector<std::string>{expected}) << k.query;
        }
    }
}

// The operation found in the body has to agree with cmd, whether it is the root element or sits in
// a SOAP body, and whatever its prefix or letter case. Agreement is not enough by itself: Snapshot
// matches its cmd and still gets 404. An empty body names no operation and is refused.
TEST_F(ajax_actions, csta_runs_only_the_named_operation) {
    struct {
        const char* cmd;
        const char* body;
        bool runs;
    } cases[] = {
        {"MakeCall", "<?xml version=\"1.0\"?><MakeCall><callingDevice>40</callingDevice></MakeCall>",
         true},
        {"ClearCall", "<s:Envelope><s:Body><csta:ClearCall/></s:Body></s:Envelope>", true},
        {"MakeCall", "<s:Envelope><s:Body><csta:makecall/></s:Body></s:Envelope>", true},
        {"MakeCall", "<ClearCall><x/></ClearCall>", false},
        {"MakeCall", "<s:Envelope><s:Body><ClearCall/></s:Body></s:Envelope>", false},
        {"MakeCall", "", false},
        {"Snapshot", "<Snapshot/>", false},
    };
    for (auto& k : cases) {
        calls.clear();
        std::string id = session(3);
        // A std::string copy gives the Content-Length from the same bytes that are sent; the empty
        // body sends a length of 0.
        std::string body = k.body;
        http_connection& c = connect_client();
        std::string answer =
            ask(c, "POST /ajax.htm?action=csta&cmd=" + std::string(k.cmd) +
                       " HTTP/1.1\r\nHost: pbx.example.com\r\nCookie: session=" + id +
                       "\r\nContent-Type: text/plain\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body);
        EXPECT_EQ(status_of(answer), k.runs ? "HTTP/1.1 200 Ok" : "HTTP/1.1 404 Not Found")
            << k.body;
        EXPECT_EQ(calls.size(), k.runs ? 1u : 0u) << k.body;
        if (k.runs) {
            EXPECT_EQ(header_of(answer, "Content-Type"), "application/xml");
            // The dispatcher is told which operation alone may run.
            EXPECT_EQ(calls[0].rfind("soap " + std::string(k.cmd) + " ", 0), 0u) << calls[0];
        }
    }
}

// The sessions belong to account 10 of domain 1. Level 2 may load for domain 1 but not for domain
// 2 or an account in it, level 3 not for account 12, and level 1 for the other domain as well.
TEST_F(ajax_actions, template_loads_for_another_domain_are_refused) {
    struct {
        int level;
        const char* query;
        bool runs;
    } cases[] = {
        {2, "domain=2", false},
        {2, "domain=1&user=11", false},  // an account of another domain
        {3, "user=12", false},
        {2, "domain=1", true},
        {1, "domain=2&user=11", true},
    };
    for (auto& k : cases) {
        calls.clear();
        std::string id = session(k.level);
        http_connection& c = connect_client();
        std::string answer =
            ask(c, "GET /ajax.htm?action=load_template&page=x.htm&" + std::string(k.query) +
                       " HTTP/1.1\r\nHost: pbx.example.com\r\nCookie: session=" + id + "\r\n\r\n");
        // A refused load is answered with 200 too, so the status cannot tell the two outcomes
        // apart. Only the number of logged calls in the next check does.
        EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok") << k.query;
        EXPECT_EQ(calls.size(), k.runs ? 1u : 0u) << k.level << " " << k.query;
    }
}

// Calls the two parsing functions directly and needs neither a connection nor the fixture.
TEST(ajax_parameter_forms, names_keep_their_case_and_values_decode) {
    // One query holds the odd forms together: names differing only in case, a repeated name, an
    // encoded and a second plain equals sign, an empty item, an item without a name and a name
    // without a value.
    str_map p = ajax_parameters(str("/ajax.htm?Action=a&action=b&x=%3D1=2&&=skip&y&action=c"));
    EXPECT_EQ(text_of(p[str("Action")]), "a");
    EXPECT_EQ(text_of(p[str("action")]), "c") << "a later item replaces an earlier one";
    EXPECT_EQ(text_of(p[str("x")]), "=1:2");
    // The nameless "=skip" leaves no entry, while "y" without an equals sign does make one. Using
    // count tells a missing entry from one with an empty value.
    EXPECT_EQ(p.count(str("")), 0u);
    EXPECT_EQ(p.count(str("y")), 1u);
    // The leading XML comment, the "a:" prefix and the attribute are all left out of the operation
    // name.
    EXPECT_EQ(text_of(csta_operation(str("<!-- c --><a:MakeCall x='1'/>"))), "MakeCall");
}

}  // namespace web_server_ajax_actions
}  // namespace
