// The dispatcher end to end on a loopback connection: logins and sessions,
// the refusal of credentials, SOAP trust, cross-site requests, the statuses
// of unusual requests, and the limits on paths, heads and bodies.
#include "web/server/dispatcher.h"

#include <sys/stat.h>

#include <filesystem>

#include "base/encoding.h"
#include "base/files.h"
#include "crypto/md5.h"
#include "net/black_white.h"
#include "store/row_query.h"
#include "support/hex.h"
#include "web/server/responses.h"
#include "web/server/web_hooks.h"
#include "web/web_fixture.h"

namespace {
namespace web_server_dispatcher {

using namespace web_test;

// Takes the credentials as one text, colon included, so a test can also send a value that has no
// colon.
std::string basic(const std::string& credentials) {
    return text_of(base64_encode(str(credentials.c_str()), 0));
}

// The length is counted from the form, so fields can be changed freely. The form must already be
// percent-encoded, and the extra text must be whole header lines with their line ends.
std::string post_form(const std::string& path, const std::string& form,
                      const std::string& extra = "") {
    return "POST " + path + " HTTP/1.1\r\nHost: pbx.example.com\r\n" + extra +
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(form.size()) + "\r\n\r\n" + form;
}

// The calls with a table as first argument, such as get(extensions, 5, "dnd"), are another
// function and read a stored value.
std::string get(const std::string& path, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: pbx.example.com\r\n" + extra + "\r\n";
}

class web_dispatch : public web_fixture {
  protected:
    // A form login; the answer after the one-second hold of the redirect.
    std::string log_in(http_connection& c, const std::string& account, const std::string& password,
                       const std::string& extra_form = "") {
        // The redirect of a login is held back, so ask() returns nothing. The hold is then ended
        // by hand, and received() picks up the answer. A test that skipped these steps would find
        // the login answer mixed into its next one.
        std::string answer = ask(c, post_form("/", "login=true&login_account=" + account +
                                                       "&login_password=" + password + extra_form));
        EXPECT_EQ(answer, "") << "held before it leaves";
        slowdown_expired(c.connection_number);
        return received(c);
    }
    // "session=" has 8 characters: for "session=abc; Path=/" the semicolon is at 11, which leaves
    // 3 characters from position 8. The answer must carry the cookie, since substr throws when the
    // header is shorter than 8.
    static std::string cookie_id(const std::string& answer) {
        std::string cookie = header_of(answer, "Set-Cookie");
        return cookie.substr(8, cookie.find(';') - 8);
    }
};

TEST_F(web_dispatch, form_logins_of_each_kind_get_a_fresh_session) {
    add_accounts();
    set("pw_pass", text_of(md5_hex(str("adminpw"))).c_str());
    // The built-in administrator is checked against the MD5 in pw_pass and the others against
    // their accounts. "admin" and "root" share a page but not a level, so both columns are needed.
    // The @ is written as %40 because post_form does not encode.
    struct {
        const char* account;
        const char* password;
        int level;
        const char* page;
    } cases[] = {
        {"admin", "adminpw", level_administrator, "/reg_index.htm"},
        {"root", "rootpass", level_admin, "/reg_index.htm"},
        {"boss", "bosspass", level_domain, "/dom_index.htm"},
        {"boss%40pbx.example.com", "bosspass", level_domain, "/dom_index.htm"},
        {"40", "userpass", level_user, "/usr_index.htm"},
    };
    for (auto& k : cases) {
        http_connection& c = connect_client();
        std::string answer = log_in(c, k.account, k.password);
        EXPECT_EQ(status_of(answer), "HTTP/1.1 302 Moved Temporarily") << k.account;
        EXPECT_EQ(header_of(answer, "Location"), k.page) << k.account;
        std::string id = cookie_id(answer);
        EXPECT_EQ(header_of(answer, "Set-Cookie"),
                  "session=" + id + "; Path=/; HttpOnly; SameSite=Lax");
        // Stops the test here, since an id of another length would make the session lookups below
        // meaningless.
        ASSERT_EQ(id.size(), 20u);
        ASSERT_TRUE(session_exists(str(id.c_str()))) << k.account;
        http_session& stored = get_session(str(id.c_str()));
        EXPECT_EQ(stored.session_level, k.level) << k.account;
        // The login form's password must not be kept among the variables of the session.
        EXPECT_EQ(stored.session_variables.count(str("login_password")), 0u);
    }
    // Every login made its own id.
    EXPECT_EQ(session_map.size(), 5u);
}

TEST_F(web_dispatch, logout_removes_the_session_and_its_cookie) {
    add_accounts();
    // The page's title is a translation.
    load_translations();
    http_connection& c = connect_client();
    // login_cookie=true asks for a lasting login; without it the session would have no reason for
    // the long lifetime checked next.
    std::string id = cookie_id(log_in(c, "40", "userpass", "&login_cookie=true"));
    std::string cookie = "Cookie: session=" + id + "\r\n";
    // 2592000 seconds are 30 days of 86400.
    EXPECT_EQ(get_session(str(id.c_str())).min_lifetime, 2592000);
    std::string page = ask(c, get("/usr_index.htm", cookie));
    EXPECT_EQ(status_of(page), "HTTP/1.1 200 Ok");
    EXPECT_NE(page.find("My account"), std::string::npos);
    // Fetching the welcome page with a session cookie is the logout itself; there is no separate
    // request for it.
    std::string out = ask(c, get("/welcome.htm", cookie));
    EXPECT_EQ(status_of(out), "HTTP/1.1 200 Ok");
    // rfind with position 0 can match at the start only, so this tests the beginning of the cookie
    // line and leaves the attributes after Max-Age open.
    EXPECT_EQ(header_of(out, "Set-Cookie").rfind("session=; Path=/; Max-Age=0", 0), 0u);
    EXPECT_FALSE(session_exists(str(id.c_str())));
    // The old cookie now names no session. The request is held like a failed login and then sent
    // to the welcome page.
    ask(c, get("/usr_index.htm", cookie));
    slowdown_expired(c.connection_number);
    EXPECT_EQ(header_of(received(c), "Location"), "/welcome.htm");
}

TEST_F(web_dispatch, refused_credentials_count_fully_and_hold_the_answer) {
    add_accounts();
    struct {
        const char* request;
        const char* status;
    } cases[] = {
        // Wrong passwords, the domain's provisioning password, the built-in
        // administrator without a password, and a Host naming the domain.
        {"form:40:wrong", "HTTP/1.1 200 Ok"},
        {"form:40:provsecret", "HTTP/1.1 200 Ok"},
        {"form:admin:", "HTTP/1.1 200 Ok"},
        {"form:root:bosspass", "HTTP/1.1 200 Ok"},
        {"basic:40@pbx.example.com:provsecret", "HTTP/1.1 401 Unauthorized"},
        {"basic:", "HTTP/1.1 401 Unauthorized"},
        {"url:root:wrong", "HTTP/1.1 302 Moved Temporarily"},
        {"post:admin:x", "HTTP/1.1 404 Not Found"},
    };
    bw_set_thresholds(1, 60000);
    for (auto& k : cases) {
        std::string text = k.request;
        std::string kind = text.substr(0, text.find(':'));
        std::string rest = text.substr(text.find(':') + 1);
        std::string user = rest.substr(0, rest.rfind(':'));
        std::string password = rest.substr(rest.rfind(':') + 1);
        http_connection& c = connect_client();
        adr_port source = tcp_peer(c.tcp);
        // Builds the request by kind: the login form, Basic credentials, credentials in the URL,
        // and, for what is left, /post.htm.
        std::string request =
            kind == "form"
                ? post_form("/", "login=true&login_account=" + user + "&login_password=" + password)
            : kind == "basic"
                ? get("/usr_index.htm?auth=basic",
                      user.empty()
                          ? ""
                          : "Authorization: Basic " + basic(user + ":" + password) + "\r\n")
            : kind == "url"
                ? get("/x.htm?page=reg_index.htm&username=" + user + "&password=" + password)
                : get("/post.htm?user=" + user + "&pass=" + password + "&file=a.htm");
        EXPECT_EQ(ask(c, request), "") << k.request << ": held";
        EXPECT_TRUE(c.slowed_down) << k.request;
        slowdown_expired(c.connection_number);
        EXPECT_EQ(status_of(received(c)), k.status) << k.request;
        // A refused form is answered with 200, so the status alone does not show the refusal; that
        // no session exists does.
        EXPECT_TRUE(session_map.empty()) << k.request;
        // One refusal of weight 16 reaches a limit of one attempt.
        EXPECT_EQ(bw_lookup(source, 3), -1) << k.request;
        // Clears the entry so that the source does not stay blocked for whoever uses the address
        // next.
        source.port = 0;
        bw_sub_source(source, 32);
    }
    // This fixture does not reset the limit, so the test has to. The checks above are EXPECT and
    // not ASSERT, which would leave the function before this line.
    bw_set_thresholds(1000, 60000);
}

TEST_F(web_dispatch, basic_login_serves_one_page_and_sets_only_call_features) {
    add_accounts();
    std::string auth = "Authorization: Basic " + basic("40@pbx.example.com:userpass") + "\r\n";
    http_connection& c = connect_client();
    // One request both logs in and changes a setting through its name and value parameters.
    std::string page = ask(c, get("/usr_index.htm?auth=basic&name=dnd&value=true", auth));
    EXPECT_EQ(status_of(page), "HTTP/1.1 200 Ok");
    EXPECT_EQ(text_of(get(extensions, 5, "dnd")), "true");
    EXPECT_EQ(count_rows(extlog), 1);
    // Basic credentials hold for a single request: no session is stored, and none stays on the
    // connection for a later request without the header.
    EXPECT_TRUE(session_map.empty());
    EXPECT_TRUE(str_is_empty(c.session_id));
    // The same request form as for dnd, which worked above, so it is the column that is refused
    // and not the way of asking. Passwords, the PIN and limits are not for the account's user to
    // set here.
    for (const char* column : {"web_pass", "password", "mb_pin", "mac", "barge", "max_regs"}) {
        ask(c, get(std::string("/usr_index.htm?auth=basic&name=") + column + "&value=x", auth));
        EXPECT_NE(text_of(get(extensions, 5, column)), "x") << column;
    }
    // Being different from "x" would also hold for an emptied password, so the original value is
    // checked as well.
    EXPECT_EQ(text_of(get(extensions, 5, "web_pass")), "userpass");
}

TEST_F(web_dispatch, soap_trust_by_address_or_by_credentials_never_crossed) {
    set("soap_trusted_ip", "127.2.0.0/16 admin:secret localhost");
    // Four bytes, matching the fixed Content-Length in the lambda below; the two have to change
    // together.
    std::string xml = "<x/>";
    auto soap = [&](const std::string& auth) {
        return "POST /soap HTTP/1.1\r\nHost: pbx.example.com\r\nContent-Type: text/xml\r\n" + auth +
               "Content-Length: 4\r\n\r\n" + xml;
    };
    http_connection& c = connect_client();
    // In this test the 500 means that the sender was trusted and the request went on to SOAP
    // handling, while a refused sender gets the 302 redirect.
    EXPECT_EQ(status_of(ask(c, soap(""))), "HTTP/1.1 500 Not Implemented") << "trusted address";
    set("soap_trusted_ip", "admin:secret localhost 10.0.0.0/8");
    // "localhost" as Basic credentials is no address; the address entry does
    // not match the peer. The refused credentials count against the source.
    bw_set_thresholds(1, 60000);
    adr_port source = tcp_peer(c.tcp);
    // The answer may be held, so what comes at once and what comes after the hold are joined
    // before the status is read.
    std::string answer = ask(c, soap("Authorization: Basic " + basic("localhost") + "\r\n"));
    slowdown_expired(c.connection_number);
    answer += received(c);
    EXPECT_EQ(status_of(answer), "HTTP/1.1 302 Moved Temporarily");
    // A refused SOAP login weighs as much as a refused web login: one of them reaches the limit of
    // one.
    EXPECT_EQ(bw_lookup(source, 3), -1);
    source.port = 0;
    bw_sub_source(source, 32);
    bw_set_thresholds(1000, 60000);
    // The right password in the clear from another machine is refused too;
    // from the loopback address it is taken.
    http_connection& other = connect_client();
    // The odd spelling of the scheme shows that its name is compared without regard to case; the
    // same header is accepted below, so the refusal here has to come from the address.
    answer = ask(other, soap("Authorization: bAsIc " + basic("admin:secret") + "\r\n"));
    slowdown_expired(other.connection_number);
    answer += received(other);
    EXPECT_EQ(status_of(answer), "HTTP/1.1 302 Moved Temporarily");
    // The list set next no longer contains "localhost". This connection comes from the loopback
    // address and would otherwise be trusted for that alone, and the test would say nothing about
    // the password.
    http_connection& local = connect_client(false, INADDR_LOOPBACK);
    set("soap_trusted_ip", "admin:secret 10.0.0.0/8");
    answer = ask(local, soap("Authorization: bAsIc " + basic("admin:secret") + "\r\n"));
    EXPECT_EQ(status_of(answer), "HTTP/1.1 500 Not Implemented");
    EXPECT_EQ(header_of(answer, "Content-Type"), "application/xml");
}

TEST_F(web_dispatch, requests_from_other_sites_are_refused) {
    add_accounts();
    set("pw_pass", text_of(md5_hex(str("adminpw"))).c_str());
    http_connection& c = connect_client();
    std::string id = cookie_id(log_in(c, "admin", "adminpw"));
    std::string cookie = "Cookie: session=" + id + "\r\n";
    // A foreign Origin stops a POST. A GET is stopped by a foreign Referer only when it carries
    // arguments; without them, or without a Referer, it is served. The WebSocket rows send no
    // cookie, so their refusals do not depend on a session.
    struct {
        std::string request;
        const char* status;
    } cases[] = {
        {post_form("/reg_index.htm", "a=1", cookie + "Origin: http://evil.example\r\n"),
         "HTTP/1.1 403 Permission Denied"},
        {post_form("/reg_index.htm", "a=1", cookie + "Origin: http://pbx.example.com\r\n"),
         "HTTP/1.1 200 Ok"},
        {get("/reg_index.htm?a=1", cookie + "Referer: https://evil.example/x\r\n"),
         "HTTP/1.1 403 Permission Denied"},
        {get("/reg_index.htm?a=1", cookie), "HTTP/1.1 200 Ok"},
        {get("/reg_index.htm", cookie + "Referer: https://evil.example/x\r\n"), "HTTP/1.1 200 Ok"},
        {get("/ws",
             "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: "
             "13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: "
             "http://evil.example\r\n"),
         "HTTP/1.1 403 Permission Denied"},
        {get("/ws",
             "Connection: keep-alive, Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: "
             "8\r\n"),
         "HTTP/1.1 426 Upgrade Required"},
    };
    // All requests share the logged-in connection, so a refusal must also leave it usable for the
    // next row.
    for (auto& k : cases)
        EXPECT_EQ(status_of(ask(c, k.request)), k.status) << k.request;
    // A connection of its own, because after the upgrade it no longer speaks HTTP and could not
    // serve the checks above.
    http_connection& w = connect_client();
    std::string upgrade =
        ask(w, get("/ws",
                   "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: "
                   "13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: "
                   "http://pbx.example.com\r\n"));
    EXPECT_EQ(status_of(upgrade), "HTTP/1.1 101 WebSocket Protocol Handshake");
    // RFC 6455 section 1.3.
    EXPECT_EQ(header_of(upgrade, "Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_EQ(w.connection_mode, mode_websocket);
}

TEST_F(web_dispatch, every_request_gets_a_status_and_its_own_arguments) {
    add_accounts();
    set("pw_pass", text_of(md5_hex(str("adminpw"))).c_str());
    http_connection& c = connect_client();
    std::string id = cookie_id(log_in(c, "admin", "adminpw"));
    std::string cookie = "Cookie: session=" + id + "\r\n";
    EXPECT_EQ(status_of(ask(c, "PUT /reg_index.htm HTTP/1.1\r\n" + cookie + "\r\n")),
              "HTTP/1.1 501 Not Implemented");
    // The body stops after its first part without the closing "--XyZ--" line.
    std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n";
    // The Content-Length is right for the cut body, so the framing accepts the request and the 400
    // comes from reading the parts.
    std::string multipart = "POST /reg_index.htm HTTP/1.1\r\n" + cookie +
                            "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
    EXPECT_EQ(status_of(ask(c, multipart)), "HTTP/1.1 400 Bad Request");
    // Two requests in one session with different arguments; the second must replace the first
    // one's and not add to them.
    ask(c, get("/reg_index.htm?first=1", cookie));
    ask(c, get("/reg_index.htm?second=2", cookie));
    str_map& arguments = get_session(str(id.c_str())).session_arguments;
    // Asks with count() because the index operator would create the entry it is looking for.
    EXPECT_EQ(arguments.count(str("first")), 0u);
    EXPECT_EQ(text_of(arguments[str("second")]), "2");
    // The path of a missing page is escaped on the error page.
    std::string missing = ask(c, get("/<script>x</script>.htm", cookie));
    EXPECT_EQ(status_of(missing), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(missing.find("<script>"), std::string::npos);
}

TEST_F(web_dispatch, redirect_targets_stay_local_and_headers_get_no_control_bytes) {
    add_accounts();
    // The links are percent-encoded once, so the server sees an absolute address, one beginning
    // with "//", and a name with a line break in it. None of these is shortened or repaired: the
    // whole target is replaced by the welcome page.
    struct {
        const char* link;
        const char* location;
    } cases[] = {
        {"usr_main.htm", "/usr_main.htm"},
        {"http%3A%2F%2Fevil.example%2F", "/welcome.htm"},
        {"%2F%2Fevil.example", "/welcome.htm"},
        {"x.htm%0D%0ASet-Cookie%3A+a%3Db", "/welcome.htm"},
    };
    for (auto& k : cases) {
        http_connection& c = connect_client();
        std::string answer = log_in(c, "40", "userpass", std::string("&usr_link=") + k.link);
        EXPECT_EQ(header_of(answer, "Location"), k.location) << k.link;
        // The text would appear in decoded form only if the line break and the header after it had
        // been copied into the answer.
        EXPECT_EQ(answer.find("a=b"), std::string::npos);
    }
}

TEST_F(web_dispatch, files_only_from_safe_names_inside_their_folder) {
    add_accounts();
    set("pw_pass", text_of(md5_hex(str("adminpw"))).c_str());
    // These names are relative while the links below use dir.path, so the test relies on the
    // fixture's folder being the current one.
    std::filesystem::create_directories("recordings");
    std::filesystem::create_directories("tftp");
    std::filesystem::create_directories("html");
    write_file(str("PNG"), str("recordings/pic.png"));
    write_file(str("outside"), str("secret.txt"));
    write_file(str("<html>page</html>"), str("html/page.htm"));
    // The links lie inside the served folders but point to a file outside, so a check of the name
    // alone would let them through.
    symlink((dir.path + "/secret.txt").c_str(), "tftp/link.cfg");
    symlink((dir.path + "/secret.txt").c_str(), "html/link.txt");
    set_web_html_directory(str("html"));
    http_connection& c = connect_client();
    // Without a session the answer is held; it is released and read below, so that it does not end
    // up in front of the answer for the next request.
    std::string answer = ask(c, get("/images/pic.png"));
    EXPECT_EQ(answer.find("PNG"), std::string::npos) << "no session";
    slowdown_expired(c.connection_number);
    received(c);
    EXPECT_EQ(status_of(ask(c, get("/tftp/link.cfg"))), "HTTP/1.1 404 Not Found");
    str modified;
    EXPECT_TRUE(str_is_empty(get_file(str("link.txt"), modified, 0, 0)));
    // The ordinary file in the same folder is found, so the empty result before it is due to the
    // link and not to the folder.
    EXPECT_EQ(text_of(get_file(str("page.htm"), modified, 0, 0)), "<html>page</html>");
    // Back to the real pages before the login, which would otherwise run against a folder holding
    // a single test page.
    set_web_html_directory(str(source_dir()) + "/html");
    std::string id = cookie_id(log_in(c, "admin", "adminpw"));
    // The path says images, but the file comes from the recordings folder; the session is what the
    // first attempt lacked.
    answer = ask(c, get("/images/pic.png", "Cookie: session=" + id + "\r\n"));
    EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok");
    EXPECT_EQ(answer.substr(answer.size() - 3), "PNG");
}

TEST_F(web_dispatch, oversize_heads_and_bodies_and_slow_requests) {
    http_connection& a = connect_client();
    // The head has no end, so it must be refused for its size while it is still arriving.
    std::string head = "GET / HTTP/1.1\r\nX: " + std::string(70000, 'a');
    EXPECT_EQ(status_of(ask(a, head)), "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_EQ(ask(a, "\r\n\r\nGET / HTTP/1.1\r\n\r\n"), "") << "input refused from then on";

    http_connection& b = connect_client();
    // Only 3 bytes of the body are there: without a session the announced length is enough for the
    // refusal, and nothing has to be buffered first.
    EXPECT_EQ(status_of(ask(b, "POST /x HTTP/1.1\r\nContent-Length: 2000000\r\n\r\nabc")),
              "HTTP/1.1 413 Request entity too large");

    // An incomplete head waits at most web_timeout; a logged-in client's body
    // is not hurried.
    http_connection& d = connect_client();
    ask(d, "GET / HTTP/1.1\r\nHost: x");
    EXPECT_TRUE(timeout_is_armed(d.request_timer));
    EXPECT_EQ(d.request_timer_seconds, 20) << "a head gets 20 s, less than web_timeout";
    // Stored before the rest of the head is sent, so that the cookie in it names a session that
    // exists.
    session_map[str("abcdefghij0123456789")] = http_session();
    ask(d, "\r\nCookie: session=abcdefghij0123456789\r\n\r\n");
    session_map[str("abcdefghij0123456789")] = http_session();  // the GET of "/" logged out
    http_connection& e = connect_client();
    ask(e,
        "POST /x HTTP/1.1\r\nCookie: session=abcdefghij0123456789\r\nContent-Length: "
        "2000000\r\n\r\nabc");
    EXPECT_FALSE(timeout_is_armed(e.request_timer));
    // The same length brought a 413 on the connection without a session. Here the request is
    // neither refused nor answered, and it waits for its body.
    EXPECT_EQ(e.response_status, 200);
}

TEST_F(web_dispatch, connections_per_source_and_unknown_protocols) {
    set("http_threads", "8");
    // One address is kept for three connections. With http_threads at 8 a quarter is 2, so the
    // third must not enter the table.
    uint32_t source = next_source();
    connect_client(false, source);
    connect_client(false, source);
    size_t held = connection_table.size();
    connect_client(false, source);
    EXPECT_EQ(connection_table.size(), held) << "a quarter of http_threads from one source";
    http_connection& first = connect_client();
    size_t before = connection_table.size();
    // Garbage that is neither HTTP nor CSTA ends the connection.
    int number = first.connection_number;
    on_input(first, str("\x01\x02hello"));
    EXPECT_FALSE(find_connection(number));
    EXPECT_EQ(connection_table.size(), before - 1);
    http_connection& csta = connect_client();
    number = csta.connection_number;
    // The length is passed because the data begins with zero bytes. The literal is split after
    // \x05, since the digits behind it would otherwise be read as part of the escape. A length of
    // 5 cannot cover the 8 bytes of the header.
    on_input(csta, str("\0\0\0\x05"
                       "0001<x/>",
                       13));
    EXPECT_FALSE(find_connection(number)) << "a CSTA length below 8";
    http_connection& cti = connect_client();
    std::string frame(
        "\0\0\0\x17"
        "0042<MakeCall></MakeCall>",
        8 + 20);
    // The length is stored with its highest byte first, so this is its lowest one. It counts the 8
    // header bytes as well, which makes the size of the whole frame the right value; a frame too
    // long for one byte would need the others too.
    frame[3] = char(frame.size());
    // A whole frame goes to the CTI server with its header; what it sends
    // goes out on the connection.
    static std::string seen_header, seen_xml;
    web_hooks.csta_request = [](http_connection& c, const str& header, const str& xml) {
        seen_header = std::string(str_data(header), size_t(str_length(header)));
        seen_xml = std::string(str_data(xml), size_t(str_length(xml)));
        // Returns the four characters after the length, here "0042", so the answer can be matched
        // to its request.
        send(c, str_substr(header, 4, 4));
        return true;
    };
    std::string answer = ask(cti, frame);
    // This fixture does not restore the hook table, so the recorder is taken out before the
    // checks.
    web_hooks.csta_request = nullptr;
    EXPECT_EQ(seen_header, frame.substr(0, 8));
    EXPECT_EQ(seen_xml, frame.substr(8));
    EXPECT_EQ(answer, "0042");
}

TEST_F(web_dispatch, performance_chart_texts_stop_at_256_letters) {
    http_connection& c = connect_client();
    std::string answer = ask(c, get("/performance/" + std::string(300, 'c') + ".bmp"));
    EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok");
    size_t body = answer.find("\r\n\r\n") + 4;
    // The 26 bytes checked here cover the offsets read next.
    ASSERT_LT(body + 26, answer.size());
    // A bitmap stores its width from byte 18 on, lowest byte first: 0 and 1 give 0 | 1 << 8 = 256
    // for a text of 300 letters. The casts keep a byte above 127 from turning negative.
    EXPECT_EQ((unsigned char)answer[body + 18] | (unsigned char)answer[body + 19] << 8, 256);
}

}  // namespace web_server_dispatcher
}  // namespace

namespace {
namespace web_server_dispatcher {

using namespace web_test;

// Moves on by one character after each hit, so overlapping matches count too: "aa" is found twice
// in "aaa".
int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Raw requests, each on a fresh connection: the status of the (first)
// answer, how many answers came, and whether the server then closed.
TEST_F(web_dispatch, raw_requests_get_their_status_and_close_when_they_must) {
    // Appended to many of the requests as a second one. Whether it is answered shows if the server
    // went on reading after the first or dropped the rest of the input.
    const std::string robots = "GET /robots.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    // The server closes when it cannot tell where a request ends, as with two lengths or a broken
    // header line; going on would read body bytes as a new request. An unknown method such as FOO
    // has a clear end, so it gets its 501 and the next request is answered too.
    struct {
        const char* name;
        std::string request;
        const char* status;
        int answers;
        bool closes;
    } cases[] = {
        {"HEAD then GET", "HEAD /robots.txt HTTP/1.1\r\nHost: x\r\n\r\n" + robots,
         "HTTP/1.1 200 Ok", 2, false},
        {"Connection: close", "GET /robots.txt HTTP/1.1\r\nConnection: close\r\n\r\n" + robots,
         "HTTP/1.1 200 Ok", 1, true},
        {"HTTP/1.0", "GET /robots.txt HTTP/1.0\r\n\r\n", "HTTP/1.0 200 Ok", 1, true},
        {"HTTP/1.0 keep-alive", "GET /robots.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
         "HTTP/1.0 200 Ok", 1, false},
        {"chunked",
         "POST /robots.txt HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" +
             robots,
         "HTTP/1.1 200 Ok", 2, false},
        {"CL and TE",
         "POST /robots.txt HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
         "0\r\n\r\n" + robots,
         "HTTP/1.1 400 Bad Request", 1, true},
        {"two CLs",
         "POST /robots.txt HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 0\r\n\r\nabc" + robots,
         "HTTP/1.1 400 Bad Request", 1, true},
        {"gzip TE", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nxyz",
         "HTTP/1.1 501 Not Implemented", 1, true},
        {"FOO", "FOO /robots.txt HTTP/1.1\r\n\r\n" + robots, "HTTP/1.1 501 Not Implemented", 2,
         false},
        {"TRACE", "TRACE / HTTP/1.1\r\n\r\n", "HTTP/1.1 501 Not Implemented", 1, false},
        {"DELETE", "DELETE /robots.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 501 Not Implemented", 1, false},
        {"no version", "GET /robots.txt\r\n\r\n" + robots, "HTTP/1.1 400 Bad Request", 1, true},
        {"bad version", "GET / HTTP/one\r\n\r\n", "HTTP/1.1 400 Bad Request", 1, true},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported", 1,
         true},
        {"HTTP/1.2", "GET /robots.txt HTTP/1.2\r\n\r\n", "HTTP/1.1 200 Ok", 1, false},
        {"header without colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n" + robots,
         "HTTP/1.1 400 Bad Request", 1, true},
        {"large body", "POST /x HTTP/1.1\r\nContent-Length: 2000000\r\n\r\nabc",
         "HTTP/1.1 413 Request entity too large", 1, true},
        {"huge body", "POST /x HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\nabc",
         "HTTP/1.1 413 Request entity too large", 1, true},
        {"huge chunk", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nfffffff\r\n",
         "HTTP/1.1 413 Request entity too large", 1, true},
    };
    for (auto& t : cases) {
        http_connection& c = connect_client();
        std::string answer = ask(c, t.request);
        EXPECT_EQ(status_of(answer), t.status) << t.name;
        // Each answer starts with its version, so this counts status lines; it relies on no body
        // containing the same text.
        EXPECT_EQ(count_of(answer, "HTTP/1."), t.answers) << t.name << "\n" << answer;
        EXPECT_EQ(closed_by_server(c), t.closes) << t.name;
        // The announcement and the act have to agree: a client told nothing would send its next
        // request into a closing connection.
        EXPECT_EQ(header_of(answer, "Connection") == "close", t.closes) << t.name;
    }
}

TEST_F(web_dispatch, head_answers_carry_the_length_of_the_get_without_its_body) {
    http_connection& c = connect_client();
    std::string get_answer = ask(c, "GET /robots.txt HTTP/1.1\r\n\r\n");
    std::string head_answer = ask(c, "HEAD /robots.txt HTTP/1.1\r\n\r\n");
    std::string body = get_answer.substr(get_answer.find("\r\n\r\n") + 4);
    // An empty body would make the length check below pass with 0 and prove nothing.
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(header_of(head_answer, "Content-Length"), std::to_string(body.size()));
    // The last four bytes are the empty line that ends the head, so nothing follows it.
    EXPECT_EQ(head_answer.substr(head_answer.size() - 4), "\r\n\r\n") << "no body";
    EXPECT_EQ(head_answer.find("Disallow"), std::string::npos);
    // A page and an error page the same way.
    head_answer = ask(c, "HEAD /welcome.htm HTTP/1.1\r\n\r\n");
    EXPECT_EQ(status_of(head_answer), "HTTP/1.1 200 Ok");
    EXPECT_EQ(head_answer.substr(head_answer.size() - 4), "\r\n\r\n");
    head_answer = ask(c, "HEAD /x.cgi HTTP/1.1\r\n\r\n");
    EXPECT_EQ(head_answer.find("<html>"), std::string::npos);
    // Five requests went over this connection, three of them HEAD; a stray body would have shifted
    // the answers after it.
    EXPECT_FALSE(closed_by_server(c));
}

}  // namespace web_server_dispatcher
}  // namespace

namespace {
namespace web_server_dispatcher {

using namespace web_test;

TEST_F(web_dispatch, answers_carry_the_security_headers_a_charset_and_one_cache_line) {
    http_connection& c = connect_client();
    std::string page = ask(c, get("/welcome.htm"));
    EXPECT_EQ(header_of(page, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(header_of(page, "X-Frame-Options"), "SAMEORIGIN");
    EXPECT_EQ(header_of(page, "Content-Security-Policy"), "frame-ancestors 'self'");
    EXPECT_EQ(header_of(page, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header_of(page, "Referrer-Policy"), "same-origin");
    EXPECT_EQ(count_of(page, "Cache-Control:"), 1);
    EXPECT_EQ(header_of(page, "Strict-Transport-Security"), "") << "not on plain HTTP";
    std::string text = ask(c, get("/robots.txt"));
    EXPECT_EQ(header_of(text, "Content-Type"), "text/plain; charset=utf-8");
    std::string style = ask(c, get("/css/korvane.css"));
    EXPECT_EQ(header_of(style, "Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(header_of(style, "X-Content-Type-Options"), "nosniff");
    // The framing rules belong to pages, so a style sheet gets the type protection without them.
    EXPECT_EQ(header_of(style, "X-Frame-Options"), "") << "a style sheet is no page";
    std::string error = ask(c, get("/x.cgi"));
    EXPECT_EQ(count_of(error, "Cache-Control:"), 1);
    EXPECT_EQ(header_of(error, "X-Frame-Options"), "SAMEORIGIN");

    // HSTS only on TLS, and only when turned on.
    http_connection& t = connect_client(true);
    EXPECT_EQ(text_of(common_header_lines(t, str("text/html"))).find("Strict"), std::string::npos);
    set("http_hsts", "true");
    EXPECT_NE(text_of(common_header_lines(t, str("text/html")))
                  .find("Strict-Transport-Security: max-age=31536000\r\n"),
              std::string::npos);
    // The setting is on by now and this connection is still without the line, so it is the missing
    // TLS that decides.
    EXPECT_EQ(text_of(common_header_lines(c, str("text/html"))).find("Strict"), std::string::npos);
}

TEST_F(web_dispatch, unchanged_files_are_answered_304_by_entity_tag_or_date) {
    http_connection& c = connect_client();
    std::string first = ask(c, get("/css/korvane.css"));
    std::string etag = header_of(first, "ETag");
    std::string modified = header_of(first, "Last-Modified");
    // The quotes belong to the tag and are part of the 18 characters, so it can be put into
    // If-None-Match as it is.
    ASSERT_EQ(etag.size(), 18u) << first;
    ASSERT_FALSE(modified.empty());
    // A match is found anywhere in a list of tags and also behind the W/ of a weak tag. A date
    // counts only when no tag is sent: the unchanged date next to a foreign tag still brings the
    // whole file.
    struct {
        std::string headers;
        const char* status;
    } cases[] = {
        {"If-None-Match: " + etag + "\r\n", "HTTP/1.1 304 Not Modified"},
        {"If-None-Match: \"x\", W/" + etag + "\r\n", "HTTP/1.1 304 Not Modified"},
        {"If-None-Match: *\r\n", "HTTP/1.1 304 Not Modified"},
        {"If-None-Match: \"other\"\r\n", "HTTP/1.1 200 Ok"},
        // The tag wins over the date.
        {"If-None-Match: \"other\"\r\nIf-Modified-Since: " + modified + "\r\n", "HTTP/1.1 200 Ok"},
        {"If-Modified-Since: " + modified + "\r\n", "HTTP/1.1 304 Not Modified"},
        {"If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n", "HTTP/1.1 200 Ok"},
    };
    for (auto& t : cases) {
        std::string answer = ask(c, get("/css/korvane.css", t.headers));
        EXPECT_EQ(status_of(answer), t.status) << t.headers;
        if (status_of(answer) == "HTTP/1.1 304 Not Modified") {
            // A 304 repeats the tag and ends with its head; a body here would be read as the start
            // of the next answer.
            EXPECT_EQ(header_of(answer, "ETag"), etag);
            EXPECT_EQ(answer.substr(answer.size() - 4), "\r\n\r\n");
        }
    }
    // A built-in file's tag follows its content, not the one date they share.
    builtin_file_store[str("css/a.css")] = str("a {}");
    builtin_file_store[str("css/b.css")] = str("b {}");
    set("http_content", "none");
    std::string a = header_of(ask(c, get("/css/a.css")), "ETag");
    std::string b = header_of(ask(c, get("/css/b.css")), "ETag");
    // A missing tag on the first file would also differ from the second one's, so the comparison
    // needs this check before it.
    EXPECT_FALSE(a.empty());
    EXPECT_NE(a, b);
}

}  // namespace web_server_dispatcher
}  // namespace

namespace {
namespace web_server_dispatcher {

using namespace web_test;

// Refused logins block their source, except the trusted addresses of
// pw_trusted: a local administrator cannot lock himself out.
TEST_F(web_dispatch, refused_logins_never_block_a_trusted_address) {
    // Four refusals per address against a limit of two leave no doubt that an ordinary source is
    // blocked.
    bw_set_thresholds(2, 60000);
    const std::string wrong = post_form("/", "login=true&login_account=root&login_password=no");
    for (uint32_t source : {0x7f000001u, next_source()}) {
        for (int i = 0; i < 4; i++) {
            http_connection& c = connect_client(false, source);
            ask(c, wrong);
        }
        adr_port peer;
        // Takes the address apart from its highest byte: 0x7f000001 becomes 127, 0, 0, 1.
        adr_port_init(peer, str_bytes(uint8_t(source >> 24), uint8_t(source >> 16),
                                      uint8_t(source >> 8), uint8_t(source)),
                      0);
        // 0 means that the source is not blocked and -1 that it is.
        EXPECT_EQ(bw_lookup(peer, 3), source == 0x7f000001u ? 0 : -1) << source;
        bw_sub_source(peer, 32);
    }
    bw_set_thresholds(10, 1000);
}

}  // namespace web_server_dispatcher
}  // namespace
