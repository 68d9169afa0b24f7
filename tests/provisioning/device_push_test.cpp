// Push chains into phones' web interfaces: the structured steps each maker's
// procedure sends, in order, when every answer is good; the chain's end at
// the first bad answer; and the texts that go to the page.
#include "provisioning/device_push.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/files.h"
#include "base/json.h"
#include "provisioning/push_gateways.h"
#include "provisioning/push_phones.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "tests/accounts/account_fixture.h"

namespace {
namespace provisioning_device_push {

std::string s(const str& t) {
    return std::string(str_data(t), static_cast<size_t>(str_length(t)));
}

struct sent_request {
    std::string method, url, body, headers;
};

std::string describe(const push_step& step) {
    return s(step.method) + " " + s(step.scheme) + "://" + s(step.address) + s(step.path);
}

// Answers every front step with the code and headers given and records what
// went out, until the chain ends.
struct driven_chain {
    std::vector<sent_request> sent;
    std::vector<std::string> reports;
};

driven_chain drive(push_chain& chain, int code, const http_header_list& headers,
                   const str& answer_body = str("{}")) {
    driven_chain out;
    for (int guard = 0; guard < 16 && !chain.steps.empty(); guard++) {
        const push_step& front = chain.steps.front();
        out.sent.push_back({s(front.method), describe(front), s(front.body), s(front.headers)});
        push_outcome o = push_chain_answer(chain, code, answer_body, headers);
        if (o.report) out.reports.push_back(s(o.result));
        if (!o.next) break;
    }
    return out;
}

str request_json(const char* vendor, const char* body, const char* body2,
                 const char* cookie = "sess=1") {
    return str_format(
        "{\"vendor\":%j,\"mac\":\"001565aabbcc\",\"domain\":\"3\",\"extension\":\"7\","
        "\"url\":\"http://10.0.0.9/login?pw=secret\",\"body\":%j,"
        "\"url2\":\"http://10.0.0.9/settings\",\"body2\":%j,\"content\":\"text/plain\","
        "\"cookie\":%j}",
        str(vendor), str(body), str(body2), str(cookie));
}

struct DevicePush : testing::Test {
    account_store store;
    DevicePush() { drop_all_rows(images); }
};

struct maker_case {
    const char* vendor;
    const char* body;
    const char* body2;
    std::vector<std::string> requests;  // method and URL of each, in order
    int reports;                        // results sent to the page
};

TEST_F(DevicePush, EachMakerSendsItsStepsInOrderWhenEveryAnswerIsGood) {
    const std::vector<maker_case> cases = {
        {"Yealink",
         "user=admin",
         "a=1",
         {"POST http://10.0.0.9:80/login?pw=secret",
          "POST http://10.0.0.9:80/servlet?p=settings-preference&q=uploadWallpaper",
          "POST http://10.0.0.9:80/settings"},
         0},
        {"wexo",
         "x",
         "a=1",
         {"POST http://10.0.0.9:80/login?pw=secret", "POST http://10.0.0.9:80/settings",
          "POST http://10.0.0.9:80/settings", "POST http://10.0.0.9:80/settings"},
         0},
        {"Grandstream",
         "GET",
         "a=1",
         {"GET http://10.0.0.9:80/login?pw=secret", "GET http://10.0.0.9:80/settings",
          "GET http://10.0.0.9:80/manager?action=needapply",
          "GET http://10.0.0.9:80/manager?action=reboot"},
         0},
        {"Polycom", "GET", "", {"GET http://10.0.0.9:80/login?pw=secret"}, 1},
        {"Polycom",
         "p=1",
         "admin:456",
         {"POST http://10.0.0.9:80/login?pw=secret", "POST http://10.0.0.9:80/settings"},
         0},
        {"Cisco-SPA", "GET", "", {"GET http://10.0.0.9:80/login?pw=secret"}, 1},
        {"Linksys",
         "p=1",
         "",
         {"POST http://10.0.0.9:80/login?pw=secret", "GET http://10.0.0.9:80/settings"},
         0},
        {"Cisco-ATA", "p=1", "Login", {"POST http://10.0.0.9:80/login?pw=secret"}, 1},
        {"Cisco-ATA", "p=1", "GET", {"GET http://10.0.0.9:80/login?pw=secret"}, 1},
        {"Cisco-ATA",
         "p=1",
         "x=2",
         {"POST http://10.0.0.9:80/login?pw=secret", "GET http://10.0.0.9:80/settings"},
         0},
        {"yealink", "p=1", "x=2", {}, 0},  // vendor names match exactly
    };
    for (const maker_case& mc : cases) {
        SCOPED_TRACE(std::string(mc.vendor) + " " + mc.body + " " + mc.body2);
        push_chain chain =
            make_push_chain(read_push_request(request_json(mc.vendor, mc.body, mc.body2)));
        driven_chain d = drive(chain, 200, {});
        std::vector<std::string> urls;
        for (const sent_request& r : d.sent)
            urls.push_back(r.method + " " + r.url.substr(r.url.find(' ') + 1));
        EXPECT_EQ(urls, mc.requests);
        EXPECT_EQ(int(d.reports.size()), mc.reports);
        // The first request's header block always starts with its type.
        if (!d.sent.empty()) {
            EXPECT_EQ(d.sent[0].headers.rfind("Content-Type: text/plain\r\n", 0), 0u);
        }
        for (const sent_request& r : d.sent) {
            if (r.method == "GET") {
                EXPECT_EQ(r.body, "");
            }
        }
    }
}

TEST_F(DevicePush, AFollowUpGoesOutOnlyAfterA2xx) {
    for (int code : {301, 401, 404, 408, 500, 503}) {
        SCOPED_TRACE(code);
        push_chain chain = make_push_chain(read_push_request(request_json("wexo", "x", "a=1")));
        driven_chain d = drive(chain, code, {});
        ASSERT_EQ(d.sent.size(), 1u);
        ASSERT_EQ(d.reports.size(), 1u);
        json result(str(d.reports[0].c_str()));
        EXPECT_EQ(json_get_number(result, str("status")), code);
        EXPECT_EQ(s(json_get_string(result, str("data"))), "");
        EXPECT_TRUE(chain.steps.empty());
    }
}

TEST_F(DevicePush, YealinkCarriesTheLoginCookieAndTheDomainLogo) {
    int32_t row = new_row(images, false);
    set_cell(images, row, "domain", str("3"), false, false);
    set_cell(images, row, "category", str("logo"), false, false);
    set_cell(images, row, "resolution", str("480x272"), false, false);
    set_cell(images, row, "content", str("JPEGBYTES"), false, false);
    push_chain chain = make_push_chain(read_push_request(request_json("Yealink", "u=1", "a=1")));
    driven_chain d = drive(chain, 200, {{str("set-cookie"), str("JSESSIONID=77")}});
    ASSERT_EQ(d.sent.size(), 3u);
    EXPECT_NE(d.sent[0].headers.find("Cookie: sess=1\r\n"), std::string::npos);
    EXPECT_NE(d.sent[1].headers.find("Cookie: JSESSIONID=77\r\n"), std::string::npos);
    EXPECT_NE(d.sent[1].headers.find("multipart/form-data; boundary="), std::string::npos);
    EXPECT_EQ(d.sent[1].body, s(yealink_wallpaper_body(str("JPEGBYTES"))));
    EXPECT_NE(d.sent[1].body.find("filename=\"480x272.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n"
                                  "JPEGBYTES\r\n--"),
              std::string::npos);
    EXPECT_EQ(d.sent[2].body, "a=1");
    EXPECT_EQ(d.sent[2].headers,
              "Content-Type: application/x-www-form-urlencoded\r\nCookie: JSESSIONID=77\r\n");

    // Without Set-Cookie the follow-ups carry no cookie; without a logo the
    // file part is empty.
    delete_row(images, row);
    push_chain bare = make_push_chain(read_push_request(request_json("Yealink", "u=1", "a=1")));
    driven_chain b = drive(bare, 200, {});
    ASSERT_EQ(b.sent.size(), 3u);
    EXPECT_EQ(b.sent[1].headers.find("Cookie"), std::string::npos);
    EXPECT_EQ(b.sent[2].headers.find("Cookie"), std::string::npos);
    EXPECT_NE(b.sent[1].body.find("image/jpeg\r\n\r\n\r\n--"), std::string::npos);
}

TEST_F(DevicePush, GrandstreamLoginGoesOnOnlyOnItsSuccessAnswer) {
    push_chain chain =
        make_push_chain(read_push_request(request_json("Grandstream", "user=a", "p.1=2")));
    driven_chain d =
        drive(chain, 200, {}, str("{\"response\":\"success\",\"body\":{\"sid\":\"abc\"}}"));
    ASSERT_EQ(d.sent.size(), 3u);
    EXPECT_EQ(d.sent[1].body, "p.1=2&sid=abc");
    EXPECT_EQ(d.sent[2].url, "POST http://10.0.0.9:80/cgi-bin/api-sys_operation");
    EXPECT_EQ(d.sent[2].body, "request=REBOOT&sid=abc");
    EXPECT_TRUE(d.reports.empty());

    for (const char* answer : {"{\"response\":\"error\"}", "not json", ""}) {
        SCOPED_TRACE(answer);
        push_chain refused =
            make_push_chain(read_push_request(request_json("Grandstream", "user=a", "p.1=2")));
        driven_chain r = drive(refused, 200, {}, str(answer));
        EXPECT_EQ(r.sent.size(), 1u);
        EXPECT_EQ(r.reports.size(), 1u);
    }
}

TEST_F(DevicePush, PolycomSendsBasicCredentialsAsHeaderAndCookie) {
    push_chain chain = make_push_chain(
        read_push_request(request_json("Polycom", "p=1", "admin:456", "admin:123")));
    driven_chain d = drive(chain, 200, {});
    ASSERT_EQ(d.sent.size(), 2u);
    std::string first = s(base64_encode(str("admin:123"), 0));
    std::string second = s(base64_encode(str("admin:456"), 0));
    EXPECT_NE(d.sent[0].headers.find("Authorization: Basic " + first + "\r\n"), std::string::npos);
    EXPECT_NE(d.sent[0].headers.find("Cookie: Authorization=Basic " + first + "\r\n"),
              std::string::npos);
    EXPECT_NE(d.sent[1].headers.find("Authorization: Basic " + second + "\r\n"), std::string::npos);
    EXPECT_EQ(d.sent[1].body, "");
}

// The structured steps keep commas, CR and LF of the caller's texts intact,
// and the page's texts are JSON escaped without credentials.
TEST_F(DevicePush, OutsideTextsStayWholeAndTheResultHoldsNoSecret) {
    str request = str_format(
        "{\"vendor\":\"Cisco-SPA\",\"mac\":\"a\\\"b</script>\",\"domain\":\"3\","
        "\"url\":\"http://admin:pw@10.0.0.9/x?pw=hunter2\",\"body\":\"GET\","
        "\"url2\":\"http://10.0.0.9/a,b\",\"body2\":\"a=1,b=2\\r\\nc\",\"cookie\":\"admin:pw\"}");
    push_chain chain = make_push_chain(read_push_request(request));
    driven_chain d = drive(chain, 200, {}, str("<html>\"quoted\"\n</html>"));
    ASSERT_EQ(d.reports.size(), 1u);
    const std::string& text = d.reports[0];
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(text.find("pw@"), std::string::npos);
    json result(str(text.c_str()));
    ASSERT_EQ(result.type, json_object);
    EXPECT_EQ(s(json_get_string(result, str("data"))), "<html>\"quoted\"\n</html>");
    json response(json_get_string(result, str("response")));
    EXPECT_EQ(s(json_get_string(response, str("mac"))), "a\"b</script>");

    push_chain post = make_push_chain(
        read_push_request(str("{\"vendor\":\"wexo\",\"mac\":\"m\",\"url\":\"http://10.0.0.9/\","
                              "\"url2\":\"http://10.0.0.9/a,b\",\"body2\":\"a=1,b=2\\r\\nc\"}")));
    driven_chain p = drive(post, 200, {});
    ASSERT_EQ(p.sent.size(), 4u);
    EXPECT_EQ(p.sent[1].url, "POST http://10.0.0.9:80/a,b");
    EXPECT_EQ(p.sent[1].body, "a=1,b=2\r\nc");
}

TEST_F(DevicePush, ABodyThatIsNoObjectOrHasNoMacMakesNoRequest) {
    for (const char* body : {"", "[1]", "not json", "{\"vendor\":\"Yealink\",\"mac\":\"\"}",
                             "{\"vendor\":\"Yealink\",\"mac\":12}"}) {
        SCOPED_TRACE(body);
        EXPECT_TRUE(make_push_chain(read_push_request(str(body))).steps.empty());
    }
}

}  // namespace provisioning_device_push
}  // namespace

namespace {
namespace provisioning_device_push {

str read_whole(const char* path) {
    return read_file(str(path), true);
}

// The account store's scratch folder is the working directory.
struct GatewayPush : DevicePush {
    int domain = make_domain("example.com");
    int account = make_account(domain, "40", "extensions");
    GatewayPush() {
        write_text_file("patton.cfg",
                        "ip {dhcp-or-static-ip} {static-mask}\n{fxoline1}\n{fxoline2}\n{fxoline3}"
                        "\n{fxoline4}\nproxy {pbx-ip}:{pbx-port} {unknown}\n");
        web_file_lookup = [](const str& name, str&, int, int) { return read_file(name, true); };
    }
    ~GatewayPush() { web_file_lookup = nullptr; }
    static void write_text_file(const char* name, const char* text) {
        write_file(str(text), str(name));
    }
    str request(const char* vendor, const char* ip, const char* body, const char* mac) {
        return str_format(
            "{\"vendor\":%j,\"mac\":%j,\"ip\":%j,\"domain\":\"%d\",\"extension\":\"%d\","
            "\"url\":\"http://10.0.0.9/upload\",\"body\":%j,\"url2\":\"http://10.0.0.9/reboot\","
            "\"body2\":\"--XB\\r\\nContent-Disposition: form-data; name=\\\"f\\\"\\r\\n\\r\\n\","
            "\"content\":\"multipart/form-data; boundary=XB\",\"cookie\":\"admin:pw\"}",
            str(vendor), str(mac), str(ip), domain, account, str(body));
    }
};

TEST_F(GatewayPush, PattonMakesItsTrunkRendersUploadsThenRestarts) {
    push_chain chain = make_push_chain(
        read_push_request(request("Patton", "10.0.0.9,255.255.255.0,10.0.0.1,static",
                                  "patton.cfg,10.0.0.2:5060,2,4", "00:A0:BA:01:02:03")));
    int32_t trunk = find_row(trunks, str("name"), str("Patton-00A0BA010203"));
    ASSERT_GT(trunk, 0);
    EXPECT_EQ(s(get(trunks, trunk, "type")), "gateway");
    EXPECT_EQ(s(get(trunks, trunk, "outbound_proxy")), "10.0.0.9");
    str config = read_whole("generated/example.com/genpatton.cfg");
    std::string wanted =
        "ip 10.0.0.9 255.255.255.0\nroute call 1 dest-interface IF_FXO_1\n"
        "route call 2 dest-interface IF_FXO_2\n\n\nproxy 10.0.0.2:" +
        s(read_setting("ip_sip_udp_port")) + " {unknown}\n";
    EXPECT_EQ(s(config), wanted);
    driven_chain d = drive(chain, 200, {});
    ASSERT_EQ(d.sent.size(), 2u);
    EXPECT_EQ(d.sent[0].url, "POST http://10.0.0.9:80/upload");
    EXPECT_EQ(d.sent[0].body, "--XB\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n" +
                                  wanted + "\r\n--XB--\r\n");
    EXPECT_NE(
        d.sent[0].headers.find("Authorization: Basic " + s(base64_encode(str("admin:pw"), 0))),
        std::string::npos);
    EXPECT_EQ(d.sent[1].url, "GET http://10.0.0.9:80/reboot");

    // A second push keeps the one trunk; a failed upload sends no restart.
    push_chain again = make_push_chain(read_push_request(
        request("Patton", "10.0.0.9", "patton.cfg,10.0.0.2,0,0", "00:A0:BA:01:02:03")));
    EXPECT_EQ(int(select_rows(trunks, str("name"), str("Patton-00A0BA010203")).size()), 1);
    EXPECT_EQ(drive(again, 500, {}).sent.size(), 1u);
}

TEST_F(GatewayPush, AnUnsafeTemplateNameKeepsNoCopy) {
    for (const char* name : {"../x.cfg", "/etc/x", ".hidden", "a:b"}) {
        SCOPED_TRACE(name);
        push_request r = read_push_request(request("Patton", "10.0.0.9", "", "m1"));
        EXPECT_EQ(s(render_gateway_config(str(name), patton_variables(r), domain)), "");
    }
    EXPECT_FALSE(is_directory(str("generated")));
}

TEST_F(GatewayPush, AudioCodesLogsInFirstThenUploadsThenRestarts) {
    str body = str_format(
        "{\"vendor\":\"AudioCodes\",\"mac\":\"00908F010203\",\"ip\":\"10.0.0.7\",\"domain\":\"%d\","
        "\"extension\":\"%d\",\"url\":\"http://10.0.0.7/"
        "login\",\"body\":\"patton.cfg,10.0.0.2,u=a\","
        "\"url2\":\"http://10.0.0.7/ini\",\"body2\":\"--Q\\r\\n\\r\\n\","
        "\"content\":\"text/plain,multipart/form-data; boundary=Q\",\"cookie\":\"c1,c2\"}",
        domain, account);
    push_chain chain = make_push_chain(read_push_request(body));
    EXPECT_GT(find_row(trunks, str("name"), str("AudioCodes-00908F010203")), 0);
    driven_chain d = drive(chain, 200, {});
    ASSERT_EQ(d.sent.size(), 3u);
    EXPECT_EQ(d.sent[0].body, "u=a");
    EXPECT_EQ(d.sent[0].headers, "Content-Type: text/plain\r\nCookie: c1\r\n");
    EXPECT_NE(
        d.sent[1].body.find("\r\n--Q\r\nContent-Disposition: form-data; name=\"Submit\"\r\n\r\n"
                            "Load INI File\r\n--Q--\r\n"),
        std::string::npos);
    EXPECT_EQ(d.sent[2].url, "GET http://10.0.0.7:80/Restart");
    EXPECT_EQ(d.sent[2].headers, "Cookie: c2\r\n");
}

}  // namespace provisioning_device_push
}  // namespace
