// The CardDAV client without a network: the requests it queues, what its
// answers do to the object and the synced contacts, its timers and retries.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "accounts/account_upkeep.h"
#include "accounts/address_book.h"
#include "base/log_memory.h"
#include "base/time_values.h"
#include "interfaces/connectors/carddav_client.h"
#include "store/row_query.h"
#include "support/log_capture.h"
#include "tests/accounts/account_fixture.h"
#include "tests/net/web_client_loop.h"

namespace {
namespace interfaces_connectors_carddav_client {

std::string t(const str& s) {
    return std::string(str_data(s), size_t(str_length(s)));
}

struct CarddavClient : testing::Test {
    account_store store;
    int domain = make_domain("example.com");
    int account = make_account(domain, "301", "extensions");
    dns_request_poster saved_dns = post_dns_request;

    CarddavClient() {
        // Requests to the provider wait for a name that never resolves, so
        // the tests read them off the queue.
        post_dns_request = [](const str&, const str&, const str&) {};
        ctrl_write_connector_setting(
            "carddav_token_url", str("https://accounts.provider.invalid/o/oauth2/token"), false);
        ctrl_write_connector_setting("carddav_api_host", str("api.provider.invalid"), false);
        ctrl_write_connector_setting("carddav_client_id", str("1234567890123-abc.apps"), false);
        ctrl_write_connector_setting("carddav_client_secret", str("s&e=c+ret"), false);
        set_cell(extensions, str_to_int(get(users, account, "id")), "carddav_email",
                 str("ann@example.com"), false, false);
        logging_active = true;
        set_log_level(LOG_WEBCLIENT, str("9"));
        set_log_max_entries(1000);
        restart_log_capture();
    }
    ~CarddavClient() override {
        carddav_objects.clear();
        close_web_client_queues();
        post_dns_request = saved_dns;
        registry.connector_values.clear();
        set_log_level(LOG_WEBCLIENT, str("0"));
        logging_active = false;
    }

    carddav_object& object() {
        carddav_object& o = carddav_objects[account];
        o.domain_id = str_from_int(domain);
        o.account_id = str_from_int(account);
        o.principals_url = str("https://api.provider.invalid/carddav/v1/principals");
        o.email = str("ann@example.com");
        o.access_token = str("tok");
        return o;
    }

    // Method, path and body of every queued request, oldest first.
    static std::vector<std::string> queued() {
        std::vector<std::string> out;
        for (auto& [key, q] : web_queues)
            for (const web_request& r : q.requests)
                out.push_back(t(r.method) + " " + t(r.path) + "\n" + t(r.body));
        return out;
    }
    static void drop_queued() {
        for (auto& [key, q] : web_queues)
            q.requests.clear();
    }

    // The account's synced contacts as "first|last|number|number2|mobile|href".
    std::set<std::string> synced(int user) const {
        std::set<std::string> out;
        for (int32_t row : select_rows(synced_contacts, str("user"), str_from_int(user)))
            out.insert(
                cell(synced_contacts, row, "first") + "|" + cell(synced_contacts, row, "name") +
                "|" + cell(synced_contacts, row, "display_number") + "|" +
                cell(synced_contacts, row, "number2") + "|" + cell(synced_contacts, row, "mobile") +
                "|" + cell(synced_contacts, row, "href"));
        return out;
    }

    static bool logged(const std::string& line) {
        for (const std::string& l : captured_log_lines())
            if (l == line) return true;
        return false;
    }
    static double seconds_until(const timeout& timer) {
        if (!timer.sched.load()) return -1;
        return double(timer.due.load() - time_ns_now()) / 1e9;
    }
};

const char* card_ann =
    "BEGIN:VCARD\nVERSION:3.0\nFN:Ann Lee\nN:Lee;Ann;;;\nTEL;TYPE=WORK:030 1234\n"
    "TEL;TYPE=CELL:0170 555\nTEL;TYPE=HOME:030 999\nEND:VCARD\n";
const char* card_bob = "BEGIN:VCARD\nVERSION:3.0\nN:Ray;Bob;;;\ntel;type=work:040 77\nEND:VCARD\n";

std::string line_format_body() {
    std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<d:multistatus xmlns:d=\"DAV:\" xmlns:card=\"urn:ietf:params:xml:ns:carddav\">\n";
    for (auto [href, card] : {std::pair{"c1", card_ann}, std::pair{"c2", card_bob}}) {
        body += "<d:response>\n<d:href>/carddav/v1/principals/ann@example.com/lists/default/";
        body += href;
        body += "</d:href>\n<d:propstat>\n<d:prop>\n<d:getetag>\"1\"</d:getetag>\n";
        body += "<card:address-data>" + std::string(card) + "</card:address-data>\n";
        body += "</d:prop>\n</d:propstat>\n</d:response>\n";
    }
    return body + "</d:multistatus>\n";
}

// What a server writing its own prefixes on one line, with the href's "@"
// percent-encoded, sends for the same contacts.
std::string one_line_body() {
    std::string body =
        "<?xml version='1.0' encoding='utf-8'?>\n<D:multistatus xmlns:D=\"DAV:\" "
        "xmlns:CR=\"urn:ietf:params:xml:ns:carddav\">";
    for (auto [href, card] : {std::pair{"c1", card_ann}, std::pair{"c2", card_bob}}) {
        std::string crlf;
        for (const char* p = card; *p; p++)
            crlf += *p == '\n' ? std::string("\r\n") : std::string(1, *p);
        body += "<D:response><D:href>/carddav/v1/principals/ann%40example.com/lists/default/";
        body += href;
        body += "</D:href><D:propstat><D:prop><D:getetag>\"1\"</D:getetag><CR:address-data>" +
                crlf +
                "</CR:address-data></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
                "</D:propstat></D:response>";
    }
    return body + "</D:multistatus>";
}

TEST_F(CarddavClient, LineFormatAndOtherServersGiveTheSameRows) {
    int other = make_account(domain, "302", "extensions");
    std::vector<str> hrefs;
    carddav_parse_multistatus(object(), str(line_format_body().c_str()), hrefs);
    carddav_object& second = carddav_objects[other];
    second.domain_id = str_from_int(domain);
    second.account_id = str_from_int(other);
    second.principals_url = object().principals_url;
    second.email = str("ann@example.com");
    std::vector<str> second_hrefs;
    carddav_parse_multistatus(second, str(one_line_body().c_str()), second_hrefs);

    std::string base = "/carddav/v1/principals/ann@example.com/lists/default/";
    EXPECT_EQ(synced(account),
              (std::set<std::string>{"Ann|Lee|030 1234|030 999|0170 555|" + base + "c1",
                                     "Bob|Ray|040 77|||" + base + "c2"}));
    std::set<std::string> others;
    for (std::string row : synced(other))
        others.insert(row.replace(row.find("%40"), 3, "@"));
    EXPECT_EQ(others, synced(account));
    EXPECT_EQ(hrefs.size(), 2u);
    EXPECT_EQ(second_hrefs.size(), 2u);
}

// A card the provider reports gone takes its own synced row, never a row
// typed by hand or one of another sync of the same names.
TEST_F(CarddavClient, GoneCardRemovesOnlyItsOwnRow) {
    carddav_object& o = object();
    std::vector<str> hrefs;
    carddav_parse_multistatus(o, str(line_format_body().c_str()), hrefs);
    store_synced_contact(o.domain_id, o.account_id, str("Ann"), str("Lee"), str("555"), str(),
                         str());
    int32_t typed = new_row(adrbook, false);
    set_cell(adrbook, typed, "domain", o.domain_id, false, false);
    set_cell(adrbook, typed, "user", o.account_id, false, false);
    set_cell(adrbook, typed, "first", str("Ann"), false, false);
    set_cell(adrbook, typed, "name", str("Lee"), false, false);

    std::string base = "/carddav/v1/principals/ann@example.com/lists/default/";
    std::string gone = "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>" + base +
                       "c1</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>"
                       "<d:response><d:href>" +
                       base +
                       "never</d:href>"
                       "<d:status>HTTP/1.1 404 Not Found</d:status></d:response>"
                       "<d:sync-token>t2</d:sync-token></d:multistatus>";
    hrefs.clear();
    carddav_parse_multistatus(o, str(gone.c_str()), hrefs);
    EXPECT_EQ(synced(account),
              (std::set<std::string>{"Ann|Lee|555|||", "Bob|Ray|040 77|||" + base + "c2"}));
    EXPECT_TRUE(row_exists(adrbook, typed));
    EXPECT_EQ(o.contacts.count(str((base + "c1").c_str())), 0u);
    EXPECT_TRUE(hrefs.empty());
    EXPECT_EQ(t(o.sync_token), "t2");
}

TEST_F(CarddavClient, VcardFieldsAsTheyAreStored) {
    struct {
        const char* card;
        const char* row;  // empty: nothing stored
    } cases[] = {
        {"VERSION:3.0\nN:;Ann;;;\n", "|Ann||||"},
        {"VERSION:3.0\nN:Lee;Ann\nTel;Type=Work: 030 1\n", "Ann|Lee|030 1|||"},
        {"VERSION:3.0\nN:Lee;Ann\nTEL;TYPE=WORK,VOICE:030 1\nTEL;TYPE=HOME:2\n", "Ann|Lee||2||"},
        {"VERSION:4.0\nN:Lee;Ann\nTEL;TYPE=WORK:030 1\n", ""},
        {"N:Lee;Ann\n", ""},
    };
    int n = 0;
    for (auto& c : cases) {
        drop_all_rows(synced_contacts);
        carddav_objects.erase(account);
        std::string href = "/x/" + std::to_string(n++);
        std::string body =
            "<d:multistatus xmlns:d=\"DAV:\" "
            "xmlns:card=\"urn:ietf:params:xml:ns:carddav\"><d:response><d:href>" +
            href +
            "</d:href><d:propstat><d:prop><d:getetag>e</d:getetag>"
            "<card:address-data>BEGIN:VCARD\n" +
            c.card +
            "END:VCARD\n</card:address-data></d:prop></d:propstat></d:response>"
            "</d:multistatus>";
        std::vector<str> hrefs;
        carddav_object& o = object();
        carddav_parse_multistatus(o, str(body.c_str()), hrefs);
        std::set<std::string> want;
        if (*c.row) want.insert(c.row + href);
        EXPECT_EQ(synced(account), want) << c.card;
        // Recorded either way, so that a sync does not fetch it again.
        EXPECT_EQ(o.contacts.count(str(href.c_str())), 1u) << c.card;
    }
}

// With a token, only new and changed hrefs are fetched; an etag counts as
// known only once its card came.
TEST_F(CarddavClient, SyncFetchesNewAndChangedCards) {
    carddav_object& o = object();
    std::string own = "/carddav/v1/principals/ann@example.com/lists/default/";
    std::string listing = "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>" + own +
                          "</d:href></d:response><d:response><d:href>/a/1</d:href><d:propstat>"
                          "<d:prop><d:getetag>e1</d:getetag></d:prop></d:propstat></d:response>"
                          "<d:response><d:href>/a/2</d:href><d:propstat><d:prop><d:getetag>e2"
                          "</d:getetag></d:prop></d:propstat></d:response></d:multistatus>";
    o.sync_token = str("old");
    std::vector<str> hrefs;
    carddav_parse_multistatus(o, str(listing.c_str()), hrefs);
    EXPECT_EQ(t(o.sync_token), "");  // the listing does not carry it
    ASSERT_EQ(hrefs.size(), 2u);
    std::string multiget =
        "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:response>"
        "<d:href>/a/1</d:href><d:propstat><d:prop><d:getetag>e1</d:getetag><c:address-data>"
        "BEGIN:VCARD\nVERSION:3.0\nN:A;B\nEND:VCARD\n</c:address-data></d:prop></d:propstat>"
        "</d:response></d:multistatus>";
    hrefs.clear();
    carddav_parse_multistatus(o, str(multiget.c_str()), hrefs);
    o.sync_token = str("s1");
    std::string sync =
        "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/a/1</d:href>"
        "<d:propstat><d:prop><d:getetag>e1</d:getetag></d:prop></d:propstat>"
        "</d:response><d:response><d:href>/a/2</d:href><d:propstat><d:prop>"
        "<d:getetag>e2</d:getetag></d:prop></d:propstat></d:response><d:response>"
        "<d:href>/a/3</d:href><d:propstat><d:prop><d:getetag>e3</d:getetag>"
        "</d:prop></d:propstat></d:response><d:sync-token>s2</d:sync-token>"
        "</d:multistatus>";
    hrefs.clear();
    carddav_parse_multistatus(o, str(sync.c_str()), hrefs);
    std::vector<std::string> got;
    for (const str& h : hrefs)
        got.push_back(t(h));
    // /a/2 was listed but its card never came: fetched again.
    EXPECT_EQ(got, (std::vector<std::string>{"/a/2", "/a/3"}));
    EXPECT_EQ(t(o.sync_token), "s2");
    // A body that does not read changes nothing.
    hrefs.clear();
    carddav_parse_multistatus(o, str("<d:multistatus xmlns:d=\"DAV:\"><d:response>"), hrefs);
    EXPECT_EQ(t(o.sync_token), "s2");
    EXPECT_TRUE(hrefs.empty());
}

// The token request's form values are URL-encoded; the address-book
// requests escape hrefs and tokens; no token or secret reaches the log.
TEST_F(CarddavClient, RequestsEncodeTheirValues) {
    carddav_code(domain, account, str("4/a&b=c"));
    ASSERT_EQ(carddav_objects.count(account), 1u);
    std::vector<std::string> got = queued();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0],
              "POST /o/oauth2/token\ngrant_type=authorization_code&client_id=1234567890123-abc.apps"
              "&client_secret=s%26e%3dc%2bret&scope=https%3a%2f%2fapi.provider.invalid%2fauth%2f"
              "carddav&code=4%2fa%26b%3dc&redirect_uri=urn%3aietf%3awg%3aoauth%3a2.0%3aoob");
    drop_queued();

    carddav_object& o = carddav_objects[account];
    on_carddav_token(str_from_int(account), str(), str(), 200,
                     str("{\"access_token\":\"AT-1\",\"refresh_token\":\"RT&1\","
                         "\"expires_in\":3600,\"token_type\":\"Bearer\"}"),
                     http_header_list());
    EXPECT_EQ(t(o.access_token), "AT-1");
    EXPECT_NEAR(seconds_until(o.refresh_timer), 3590, 5);
    EXPECT_NEAR(seconds_until(o.initial_sync_timer), 5, 2);
    carddav_refresh_token(o);
    got = queued();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0],
              "POST /o/oauth2/token\nclient_id=1234567890123-abc.apps&client_secret="
              "s%26e%3dc%2bret&refresh_token=RT%261&grant_type=refresh_token");
    drop_queued();
    on_carddav_refresh(str_from_int(account), str(), str(), 200,
                       str("{\"access_token\":\"AT-2\",\"expires_in\":5}"), http_header_list());
    EXPECT_EQ(t(o.refresh_token), "RT&1");  // a refresh answer keeps it
    EXPECT_NEAR(seconds_until(o.refresh_timer), 60, 2);

    o.sync_token = str("a<b&c");
    carddav_sync(o);
    carddav_fetch_contacts(o, {str("/x/1&2"), str("/x/<3>")});
    got = queued();
    ASSERT_EQ(got.size(), 2u);
    std::string path = "/carddav/v1/principals/ann@example.com/lists/default";
    EXPECT_EQ(got[0].substr(0, got[0].find('\n')), "REPORT " + path);
    EXPECT_NE(got[0].find("<d:sync-token>a&lt;b&amp;c</d:sync-token>"), std::string::npos);
    EXPECT_NE(got[1].find("<d:href>/x/1&amp;2</d:href>\r\n<d:href>/x/&lt;3&gt;</d:href>\r\n"),
              std::string::npos);
    for (const log_entry& e : get_log_entries().entries) {
        std::string line = t(e.message) + t(e.extra);
        for (const char* secret : {"AT-1", "AT-2", "RT", "s&e", "s%26e", "4/a", "4%2fa"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

TEST_F(CarddavClient, TokenAnswersThatFailOrLackATokenArmNothing) {
    carddav_object& o = object();
    on_carddav_token(o.account_id, str(), str(), 200, str("{\"error\":\"invalid_grant\"}"),
                     http_header_list());
    on_carddav_token(o.account_id, str(), str(), 400, str("{\"access_token\":\"x\"}"),
                     http_header_list());
    EXPECT_EQ(seconds_until(o.refresh_timer), -1);
    EXPECT_EQ(seconds_until(o.initial_sync_timer), -1);
    EXPECT_EQ(t(o.access_token), "tok");
    EXPECT_TRUE(logged("Carddav: Token answer holds no access token"));
    EXPECT_TRUE(logged("Carddav: Failed to get token. Error code = 400"));
}

// A failed sync is tried again after a minute, the wait doubling up to the
// sync period; a success goes back to the period.
TEST_F(CarddavClient, FailedSyncIsRetriedWithAGrowingDelay) {
    carddav_object& o = object();
    for (int want : {60, 120, 240, 480, 900, 900}) {
        on_carddav_new_sync_token(o.account_id, str(), str(), 503, str(), http_header_list());
        EXPECT_NEAR(seconds_until(o.sync_timer), want, 2);
    }
    on_carddav_new_sync_token(o.account_id, str(), str(), 207,
                              str("<d:multistatus xmlns:d=\"DAV:\"></d:multistatus>"),
                              http_header_list());
    EXPECT_NEAR(seconds_until(o.sync_timer), 900, 2);
    on_carddav_new_sync_token(o.account_id, str(), str(), 408, str(), http_header_list());
    EXPECT_NEAR(seconds_until(o.sync_timer), 60, 2);
    on_carddav_initial_sync(o.account_id, str(), str(), 500, str(), http_header_list());
    EXPECT_NEAR(seconds_until(o.initial_sync_timer), 120, 2);
}

// Logout, a deleted account and a cleared one: answers still on their way
// find nothing; the account's synced rows go with a deleted account.
TEST_F(CarddavClient, ObjectsGoWithLogoutAndTheAccount) {
    hooks.drop_contact_connectors = carddav_drop_account;
    carddav_object& o = object();
    str account_text = o.account_id;
    callback(o.sync_timer, ctrl_scheduler, time_ns_from_seconds(900),
             callback_argument([](const str&) {}, account_text));
    carddav_logout(account);
    EXPECT_EQ(carddav_objects.count(account), 0u);
    on_carddav_contacts(account_text, str(), str(), 207, str(), http_header_list());
    EXPECT_TRUE(logged("Carddav: contacts response: No carddav object found."));

    std::vector<str> hrefs;
    carddav_parse_multistatus(object(), str(line_format_body().c_str()), hrefs);
    store_synced_contact(str_from_int(domain), account_text, str("A"), str("B"), str("1"), str(),
                         str());
    reset_extension(account, form_session(), true);
    EXPECT_EQ(carddav_objects.count(account), 0u);
    EXPECT_EQ(synced(account), (std::set<std::string>{"A|B|1|||"}));
    object();
    delete_account(account);
    EXPECT_EQ(carddav_objects.count(account), 0u);
}

}  // namespace interfaces_connectors_carddav_client
}  // namespace
