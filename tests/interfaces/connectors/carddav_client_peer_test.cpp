// The CardDAV client against radicale behind a python3-oauthlib token
// endpoint over HTTPS (carddav_provider.py): authorisation, listing,
// multiget, sync token, a card deleted at the provider, and the refresh of
// a short-lived token.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "interfaces/connectors/carddav_client.h"
#include "store/row_query.h"
#include "support/free_ports.h"
#include "support/shell.h"
#include "tests/accounts/account_fixture.h"
#include "tests/interfaces/connectors/https_stand_in.h"
#include "tests/net/web_client_loop.h"

namespace {
namespace interfaces_connectors_carddav_client_peer {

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
    https_stand_in provider;
    std::string dir = provider.dir;
    int radicale_port = free_loopback_port();
    std::string book;

    CarddavPeer() {
        while (radicale_port == provider.port)
            radicale_port = free_loopback_port();
        std::ofstream(dir + "/rights") << "[all]\nuser: .*\ncollection: .*\npermissions: RrWw\n";
        std::ofstream(dir + "/radicale.conf")
            << "[server]\nhosts = 127.0.0.1:" << radicale_port << "\n[auth]\ntype = none\n"
            << "[rights]\ntype = from_file\nfile = " << dir << "/rights\n[storage]\n"
            << "filesystem_folder = " << dir << "/collections\n[logging]\nlevel = warning\n";
        std::string h = provider.address();
        ctrl_write_connector_setting("carddav_token_url",
                                     str(("https://" + h + "/o/oauth2/token").c_str()), false);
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
        registry.connector_values.clear();
    }

    void start_provider(int expires_in) {
        ASSERT_TRUE(provider.start(
            "interfaces/connectors/carddav_provider.py",
            {std::to_string(radicale_port), std::to_string(expires_in), dir + "/radicale.conf"}));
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
            "<CR:addressbook/></resourcetype></prop></set></mkcol>' " +
            book);
        std::string script = temp_file(cards_script);
        run_command("/usr/bin/python3 '" + script + "' '" + dir + "'");
        unlink(script.c_str());
        for (const char* card : {"ann", "bob"})
            made += run_command(
                "curl -s -o /dev/null -w '%{http_code} ' -H 'Content-Type: "
                "text/vcard' -T '" +
                dir + "/" + card + ".vcf' " + book + card + ".vcf");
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
        while (in >> at >> method >> path >> detail)
            out.push_back({at, method + " " + path + " " + detail});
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
            out.insert(
                cell(synced_contacts, row, "first") + "|" + cell(synced_contacts, row, "name") +
                "|" + cell(synced_contacts, row, "display_number") + "|" +
                cell(synced_contacts, row, "number2") + "|" + cell(synced_contacts, row, "mobile"));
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
        for (auto& r : requests())
            all += r.text + "\n";
        return all;
    }();
    EXPECT_EQ(synced(),
              (std::set<std::string>{"Ann|Lee|030 1234|030 999|0170 555", "Bob|Ray|040 77||"}));
    std::string path = "/carddav/v1/principals/ann@example.com/lists/default";
    std::vector<std::string> order;
    for (auto& r : requests())
        order.push_back(r.text);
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
        for (auto& r : requests())
            n += r.text == "POST /o/oauth2/token refresh_token";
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
    ASSERT_TRUE(run_until(
        [&] { return !str_is_empty(o.access_token) && !str_equals_cstr(o.access_token, "AT-1"); },
        5));
    EXPECT_NEAR(double(o.refresh_timer.due.load() - time_ns_now()) / 1e9, 5, 2);
}

}  // namespace interfaces_connectors_carddav_client_peer
}  // namespace
