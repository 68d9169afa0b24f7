// The CardDAV client against radicale behind a python3-oauthlib token
// endpoint over HTTPS (carddav_provider.py): authorisation, listing,
// multiget, sync token, a card deleted at the provider, and the refresh of
// a short-lived token.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/log_memory.h"
#include "crypto/tls_client_stream.h"
#include "crypto/tls_credentials.h"
#include "interfaces/connectors/carddav_client.h"
#include "store/row_query.h"
#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/accounts/account_fixture.h"
#include "tests/net/web_client_loop.h"

namespace {

const web_tls_engine tls_engine = {tls_client_open, tls_client_send, tls_client_receive,
                                   tls_client_peer_name, tls_client_close};

// Cards made with python3-vobject, as a phone's address book exports them.
const char* cards_script = R"PY(
import sys, vobject
def card(uid, family, given, numbers):
    c = vobject.vCard()
    c.add("uid").value = uid
    c.add("n").value = vobject.vcard.Name(family=family, given=given)
    c.add("fn").value = given + " " + family
    for kind, number in numbers:
        t = c.add("tel")
        t.value = number
        t.type_param = kind
    return c.serialize()
folder = sys.argv[1]
open(folder + "/ann.vcf", "w").write(card("ann-1", "Lee", "Ann",
    [("WORK", "030 1234"), ("CELL", "0170 555"), ("HOME", "030 999")]))
open(folder + "/bob.vcf", "w").write(card("bob-1", "Ray", "Bob", [("WORK", "040 77")]))
)PY";

struct CarddavPeer : testing::Test {
    account_store store;
    int domain = make_domain("example.com");
    int account = make_account(domain, "301", "extensions");
    std::string dir;
    int port = free_loopback_port();
    int radicale_port = free_loopback_port();
    pid_t provider = -1;
    std::string book;

    CarddavPeer() {
        char name[] = "/tmp/carddav-peer-XXXXXX";
        dir = mkdtemp(name) ? name : "/tmp";
        while (radicale_port == port) radicale_port = free_loopback_port();
        run_command("cd '" + dir +
                    "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                    "-addext subjectAltName=IP:127.0.0.1 -keyout key.pem -out cert.pem "
                    ">/dev/null 2>&1 && openssl x509 -in cert.pem -outform der -out cert.der");
        std::ifstream in(dir + "/cert.der", std::ios::binary);
        std::stringstream der;
        der << in.rdbuf();
        std::string bytes = der.str();
        tls_add_trusted_root(str(bytes.data(), int(bytes.size())));
        web_tls = &tls_engine;
        std::ofstream(dir + "/rights") << "[all]\nuser: .*\ncollection: .*\npermissions: RrWw\n";
        std::ofstream(dir + "/radicale.conf")
            << "[server]\nhosts = 127.0.0.1:" << radicale_port << "\n[auth]\ntype = none\n"
            << "[rights]\ntype = from_file\nfile = " << dir << "/rights\n[storage]\n"
            << "filesystem_folder = " << dir << "/collections\n[logging]\nlevel = warning\n";
        std::string h = "127.0.0.1:" + std::to_string(port);
        ctrl_write_connector_setting("carddav_token_url", str(("https://" + h + "/o/oauth2/token").c_str()),
                                     false);
        ctrl_write_connector_setting("carddav_api_host", str(h.c_str()), false);
        ctrl_write_connector_setting(
            "carddav_client_id", str("1234567890123-abcdefghijklmnopqrstuvwxyz012345.apps.test"),
            false);
        ctrl_write_connector_setting("carddav_client_secret", str("Secret<&Value0123456789a"),
                                     false);
        set_cell(extensions, str_to_int(get(users, account, "id")), "carddav_email",
                 str("ann@example.com"), false, false);
        book = "http://127.0.0.1:" + std::to_string(radicale_port) +
               "/carddav/v1/principals/ann@example.com/lists/default/";
    }
    ~CarddavPeer() override {
        carddav_objects.clear();
        close_web_client_queues();
        tls_clear_trusted_roots();
        registry.connector_values.clear();
        if (provider > 0) {
            kill(provider, SIGTERM);
            waitpid(provider, nullptr, 0);
        }
        run_command("rm -rf '" + dir + "'");
    }

    void start_provider(int expires_in) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        provider = fork();
        if (provider == 0) {
            dup2(ready[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            std::string script =
                std::string(source_dir()) + "/tests/interfaces/connectors/carddav_provider.py";
            execl("/usr/bin/python3", "python3", script.c_str(), std::to_string(port).c_str(),
                  std::to_string(radicale_port).c_str(), (dir + "/cert.pem").c_str(),
                  (dir + "/key.pem").c_str(), (dir + "/requests.log").c_str(),
                  std::to_string(expires_in).c_str(), (dir + "/radicale.conf").c_str(),
                  (char*)nullptr);
            _exit(127);
        }
        close(ready[1]);
        char line[8] = {};
        ssize_t got = read(ready[0], line, sizeof line - 1);  // "ready" once both listen
        close(ready[0]);
        ASSERT_GT(got, 0);
        // The address book, its parents, and two cards put with curl.
        std::string base = "http://127.0.0.1:" + std::to_string(radicale_port);
        std::string made;
        for (const char* p : {"/carddav/", "/carddav/v1/", "/carddav/v1/principals/",
                              "/carddav/v1/principals/ann@example.com/",
                              "/carddav/v1/principals/ann@example.com/lists/"})
            made += run_command("curl -s -o /dev/null -w '%{http_code} ' -X MKCOL " + base + p);
        made += run_command(
            "curl -s -o /dev/null -w '%{http_code} ' -X MKCOL -H 'Content-Type: application/xml' "
            "--data '<?xml version=\"1.0\"?><mkcol xmlns=\"DAV:\" "
            "xmlns:CR=\"urn:ietf:params:xml:ns:carddav\"><set><prop><resourcetype><collection/>"
            "<CR:addressbook/></resourcetype></prop></set></mkcol>' " + book);
        std::string script = temp_file(cards_script);
        run_command("/usr/bin/python3 '" + script + "' '" + dir + "'");
        unlink(script.c_str());
        for (const char* card : {"ann", "bob"})
            made += run_command("curl -s -o /dev/null -w '%{http_code} ' -H 'Content-Type: "
                                "text/vcard' -T '" + dir + "/" + card + ".vcf' " + book + card +
                                ".vcf");
        ASSERT_EQ(made, "201 201 201 201 201 201 201 201 ");
    }

    // The provider's log: "method path detail" per request, with its time.
    struct request_line {
        double at;
        std::string text;
    };
    std::vector<request_line> requests() const {
        std::vector<request_line> out;
        std::ifstream in(dir + "/requests.log");
        double at;
        std::string method, path, detail;
        while (in >> at >> method >> path >> detail) out.push_back({at, method + " " + path + " " + detail});
        return out;
    }

    template <class F>
    bool run_until(F done, int seconds = 30) {
        time_ns deadline = time_ns_now() + time_ns_from_seconds(seconds);
        while (!done()) {
            if (time_ns_now() > deadline) return false;
            run_web_client_pass(20);
        }
        return true;
    }

    std::set<std::string> synced() const {
        std::set<std::string> out;
        for (int32_t row : select_rows(synced_contacts, str("user"), str_from_int(account)))
            out.insert(cell(synced_contacts, row, "first") + "|" +
                       cell(synced_contacts, row, "name") + "|" +
                       cell(synced_contacts, row, "display_number") + "|" +
                       cell(synced_contacts, row, "number2") + "|" +
                       cell(synced_contacts, row, "mobile"));
        return out;
    }
};

TEST_F(CarddavPeer, AuthorisesListsFetchesAndSynchronises) {
    start_provider(3600);
    // What the REST handler does with a PUT of "carddav_authcode".
    carddav_code(domain, account, str("4/code+with&odd=chars"));
    carddav_object& o = carddav_objects[account];
    ASSERT_TRUE(run_until([&] { return !str_is_empty(o.sync_token); })) << [&] {
        std::string all;
        for (auto& r : requests()) all += r.text + "\n";
        return all;
    }();
    EXPECT_EQ(synced(), (std::set<std::string>{"Ann|Lee|030 1234|030 999|0170 555",
                                               "Bob|Ray|040 77||"}));
    std::string path = "/carddav/v1/principals/ann@example.com/lists/default";
    std::vector<std::string> order;
    for (auto& r : requests()) order.push_back(r.text);
    EXPECT_EQ(order, (std::vector<std::string>{"POST /o/oauth2/token authorization_code",
                                                "PROPFIND " + path + " 1", "REPORT " + path + " 1",
                                                "PROPFIND " + path + " 1"}));

    // A hand-typed entry of the same name as a card that goes at the
    // provider stays; the card's own row goes.
    int32_t typed = new_row(adrbook, false);
    set_cell(adrbook, typed, "domain", str_from_int(domain), false, false);
    set_cell(adrbook, typed, "user", str_from_int(account), false, false);
    set_cell(adrbook, typed, "first", str("Bob"), false, false);
    set_cell(adrbook, typed, "name", str("Ray"), false, false);
    ASSERT_EQ(run_command("curl -s -o /dev/null -w '%{http_code}' -X DELETE " + book + "bob.vcf"),
              "200");
    str before = o.sync_token;
    carddav_code(domain, account, str());  // an empty code: synchronise now
    ASSERT_TRUE(run_until([&] { return str_differs(o.sync_token, before); }));
    EXPECT_EQ(synced(), (std::set<std::string>{"Ann|Lee|030 1234|030 999|0170 555"}));
    EXPECT_TRUE(row_exists(adrbook, typed));
    EXPECT_EQ(requests().back().text, "REPORT " + path + " 1");
    EXPECT_NEAR(double(o.sync_timer.due.load() - time_ns_now()) / 1e9, 900, 5);
}

// A token that lives 15 s is refreshed 10 s before it ends.
TEST_F(CarddavPeer, ShortLivedTokenIsRefreshed) {
    start_provider(15);
    carddav_code(domain, account, str("4/code+with&odd=chars"));
    auto refreshes = [&] {
        int n = 0;
        for (auto& r : requests()) n += r.text == "POST /o/oauth2/token refresh_token";
        return n;
    };
    ASSERT_TRUE(run_until([&] { return refreshes() == 1; }, 20));
    std::vector<request_line> seen = requests();
    double granted = seen.front().at, refreshed = 0;
    for (auto& r : seen)
        if (r.text == "POST /o/oauth2/token refresh_token") refreshed = r.at;
    EXPECT_GT(refreshed - granted, 4.0);
    EXPECT_LT(refreshed - granted, 8.0);
    carddav_object& o = carddav_objects[account];
    ASSERT_TRUE(run_until([&] {
        return !str_is_empty(o.access_token) && !str_equals_cstr(o.access_token, "AT-1");
    }, 5));
    EXPECT_NEAR(double(o.refresh_timer.due.load() - time_ns_now()) / 1e9, 5, 2);
}

}  // namespace
