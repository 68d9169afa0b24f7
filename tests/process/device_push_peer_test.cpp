// Pushes into a phone's web interface through rest/system/prov_phones,
// against an http.server stub playing the phone and a websocket client
// logged in as the system administrator (web_peer/push_phones.py tells the
// steps).
#include <gtest/gtest.h>

#include <string>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_device_push_peer {

using namespace daemon_fixture;

struct push_daemon : sip_daemon {
    std::string password;

    // patton.cfg is a stored copy of a web file, as an administrator keeps one.
    push_daemon()
        : sip_daemon(
              "<log_event_tftp>9</log_event_tftp><log_event_webclient>9</log_event_webclient>",
              {"", ""}, "",
              {{"webpages/1.xml",
                "<row><name>patton.cfg</name><domain></domain><user></user>"
                "<content>proxy {pbx-ip}</content></row>"}}) {
        ready = ready &&
                eventually([&] { return !read_all(dir.path + "/admin-password.txt").empty(); });
        password = read_all(dir.path + "/admin-password.txt");
        password = password.substr(0, password.find_first_of("\r\n"));
    }
};

TEST(device_push_peer, chain_in_order_and_refused_login_reported) {
    push_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    std::string out = run_command("timeout 150 /usr/bin/python3 " + std::string(source_dir()) +
                                  "/tests/process/web_peer/push_phones.py " +
                                  std::to_string(d.http) + " '" + d.password + "' 2>&1");
    EXPECT_EQ(out, "ok") << d.log();
    // The phone's MAC went to extension 201 (upper-cased), and no device password reached
    // the log.
    EXPECT_TRUE(eventually([&] { return d.rows("extensions", "001565AABBCC") == 1; })) << d.log();
    EXPECT_EQ(d.log().find("hunter2"), std::string::npos);
    EXPECT_TRUE(d.log_has("Push to 001565aabbcc stopped at POST http://127.0.0.1:")) << d.log();
}

// A Patton push makes the gateway trunk named by the MAC without colons and
// keeps the rendered configuration; the device, which does not listen,
// ends the chain.
TEST(device_push_peer, gateway_trunk_and_generated_configuration) {
    push_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    int closed = free_loopback_port();
    std::string request =
        "{\"vendor\":\"Patton\",\"mac\":\"00:A0:BA:01:02:03\",\"ip\":\"127.0.0.1\","
        "\"domain\":\"1\",\"extension\":\"1\",\"url\":\"http://127.0.0.1:" +
        std::to_string(closed) +
        "/upload\",\"body\":\"patton.cfg,10.0.0.2,1,1\",\"url2\":\"http://127.0.0.1:" +
        std::to_string(closed) +
        "/restart\",\"body2\":\"\",\"content\":\"multipart/form-data; boundary=B\","
        "\"cookie\":\"admin:hunter2\"}";
    write_text(d.dir.path + "/push.json", request);
    std::string out = run_command(
        "curl -s --max-time 10 -u 'admin:" + d.password + "' -X PUT --data-binary @" + d.dir.path +
        "/push.json http://127.0.0.1:" + std::to_string(d.http) + "/rest/system/prov_phones");
    EXPECT_EQ(out, "{}") << d.log();
    // The list holds the domains and accounts to push for (no device was
    // detected: the listener is off).
    EXPECT_EQ(run_command("curl -s --max-time 10 -u 'admin:" + d.password + "' http://127.0.0.1:" +
                          std::to_string(d.http) + "/rest/system/prov_phones"),
              "{\"settings\":[],\"domains\":[{\"id\":1,\"name\":\"example.com\"}],\"users\":["
              "{\"id\":1,\"name\":\"201\",\"displayname\":\"201\",\"usertype\":\"extensions\","
              "\"dom\":1},{\"id\":2,\"name\":\"202\",\"displayname\":\"202\",\"usertype\":"
              "\"extensions\",\"dom\":1}]}");
    // The address a device on the loopback reaches, with the web port.
    EXPECT_EQ(run_command("curl -s --max-time 10 -u 'admin:" + d.password + "' http://127.0.0.1:" +
                          std::to_string(d.http) + "/rest/system/getip/127.0.0.1"),
              "{\"localip\":\"127.0.0.1:" + std::to_string(d.http) + "\"}");
    // Another method is refused, and nobody but a system administrator gets in.
    EXPECT_EQ(
        run_command("curl -s -o /dev/null -w '%{http_code}' -X DELETE -u 'admin:" + d.password +
                    "' http://127.0.0.1:" + std::to_string(d.http) + "/rest/system/prov_phones"),
        "404");
    EXPECT_EQ(run_command("curl -s -o /dev/null -w '%{http_code}' -X PUT --data-binary @" +
                          d.dir.path + "/push.json http://127.0.0.1:" + std::to_string(d.http) +
                          "/rest/system/prov_phones"),
              "403");
    EXPECT_TRUE(eventually([&] { return d.rows("trunks", "Patton-00A0BA010203") == 1; }))
        << d.log();
    EXPECT_TRUE(eventually([&] {
        return read_all(d.dir.path + "/generated/example.com/genpatton.cfg") == "proxy 10.0.0.2";
    })) << d.log();
    EXPECT_TRUE(eventually([&] { return d.log_has("Push to 00:A0:BA:01:02:03 stopped at POST"); }))
        << d.log();
    EXPECT_EQ(d.log().find("hunter2"), std::string::npos);
}

}  // namespace process_device_push_peer
}  // namespace
