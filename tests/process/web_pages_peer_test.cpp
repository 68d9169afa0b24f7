// The rendered web pages in headless chromium, as the administrator with the
// password of the first start and as an extension: every page answers 200
// with no template tag left, no broken image and no "Unknown SSI command" in
// the log; the menu follows the session's language; a user agent, a
// blacklist reason and a session variable that carry a script stay text.
#include <gtest/gtest.h>

#include <dirent.h>

#include "daemon_fixture.h"
#include "support/shell.h"

namespace {
namespace process_web_pages_peer {

using namespace daemon_fixture;

const char* const probe = "\"'><script>window.x=1</script>";
// The probe as a request argument.
const char* const probe_argument = "%22%27%3E%3Cscript%3Ewindow.x%3D1%3C%2Fscript%3E";

// The probe as the text of an XML element of a row file.
std::string xml_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

// The pages of the html folder that browsers open (the e-mail templates
// are not pages).
std::vector<std::string> web_pages() {
    std::vector<std::string> pages;
    std::string folder = std::string(source_dir()) + "/html";
    DIR* d = opendir(folder.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
        std::string name = e->d_name;
        if (name.size() > 4 && name.substr(name.size() - 4) == ".htm" &&
            name.rfind("email_", 0) != 0)
            pages.push_back(name);
    }
    if (d) closedir(d);
    std::sort(pages.begin(), pages.end());
    return pages;
}

struct pages_daemon {
    work_dir dir;
    int http = free_port();
    pid_t child = -1;
    bool ready = false;

    pages_daemon() {
        write_text(dir.path + "/pbx.xml", test_settings(http, ""));
        write_text(dir.path + "/domains/1.xml", "<row><name>localhost</name></row>");
        write_text(dir.path + "/domain_alias/1.xml",
                   "<row><domain>1</domain><name>localhost</name></row>");
        write_text(
            dir.path + "/users/1.xml",
            "<row><alias>1</alias><domain>1</domain><type>extensions</type><id>1</id></row>");
        write_text(dir.path + "/user_alias/1.xml",
                   "<row><user>1</user><domain>1</domain><name>40</name></row>");
        write_text(dir.path + "/extensions/1.xml", "<row><web_pass>userpass</web_pass><mac>0004f2" +
                                                       xml_text(probe) + "</mac></row>");
        write_text(dir.path + "/registrations/1.xml",
                   "<row><domain>1</domain><fuser>1</fuser><tuser>1</tuser><user_agent>" +
                       xml_text(probe) + "</user_agent><callid>" + xml_text(probe) +
                       "</callid><contact>&lt;sip:40@192.0.2.1&gt;</contact></row>");
        write_text(dir.path + "/accesslist/1.xml",
                   "<row><adr>192.0.2.9</adr><mask>32</mask><type>black</type><reason>" +
                       xml_text(probe) + "</reason></row>");
        child = start_foreground(dir);
        ready = child > 0 && eventually([&] { return connection_is_held(AF_INET, http); });
    }
    ~pages_daemon() {
        if (child > 0) stop_and_wait(child);
    }
    std::string walk(const std::string& account, const std::string& password,
                     const std::string& language, const std::vector<std::string>& pages) {
        std::string list;
        for (const std::string& page : pages)
            list += " '" + page + "'";
        return run_command(
            "/usr/bin/python3 " + std::string(source_dir()) +
            "/tests/process/web_peer/pages.py http://127.0.0.1:" + std::to_string(http) + " " +
            account + " " + password + " " + language + list + " 2>&1");
    }
};

TEST(web_pages_peer, chromium_walks_the_pages) {
    pages_daemon d;
    ASSERT_TRUE(d.ready);
    ASSERT_TRUE(eventually([&] { return !read_all(d.dir.path + "/admin-password.txt").empty(); }));
    std::string password = read_all(d.dir.path + "/admin-password.txt");
    password = password.substr(0, password.find_first_of("\r\n"));
    std::vector<std::string> pages = web_pages();
    // The login pages come last: they end the session. The page of a
    // click-to-dial link answers only the link (call_links_peer_test).
    std::vector<std::string> admin_pages = {"reg_index.htm",
                                            std::string("usr_index.htm?match=") + probe_argument};
    for (const std::string& page : pages)
        if (page != "reg_index.htm" && page != "welcome.htm" && page != "phone_login.htm" &&
            page != "remote_call.htm")
            admin_pages.push_back(page);
    admin_pages.push_back("phone_login.htm");
    admin_pages.push_back("welcome.htm");

    std::string admin = d.walk("admin", password, "en", admin_pages);
    EXPECT_NE(admin.find("menu: Start page | Domains | Status | Diagnostics"), std::string::npos)
        << admin;
    for (const std::string& page : admin_pages)
        EXPECT_NE(admin.find(page + " 200 tags=0 images=OK x=UNDEFINED"), std::string::npos)
            << page << "\n"
            << admin;
    // The user agent, the call id, the MAC text and the blacklist reason on
    // the diagnostics, the session variable in the address-book field.
    for (const char* page : {"reg_diag.htm", "usr_index.htm?match="})
        EXPECT_NE(admin.find(std::string(page) + (page[0] == 'u' ? probe_argument : "") +
                             " 200 tags=0 images=OK x=UNDEFINED probe=TEXT"),
                  std::string::npos)
            << page << "\n"
            << admin;

    std::string german = d.walk("admin", password, "de", {"reg_index.htm"});
    EXPECT_NE(german.find("menu: Startseite | Domänen | Status | Diagnose"), std::string::npos)
        << german;

    std::string user =
        d.walk("40", "userpass", "en",
               {"usr_index.htm", std::string("usr_index.htm?match=") + probe_argument,
                "usr_calls.htm", "reg_status.htm", "reg_diag.htm", "reg_calls.htm"});
    EXPECT_NE(user.find("menu: Start page"), std::string::npos) << user;
    EXPECT_NE(user.find("usr_index.htm 200 tags=0 images=OK x=UNDEFINED"), std::string::npos)
        << user;
    EXPECT_NE(
        user.find(std::string(probe_argument) + " 200 tags=0 images=OK x=UNDEFINED probe=TEXT"),
        std::string::npos)
        << user;
    EXPECT_NE(user.find("reg_status.htm 403"), std::string::npos) << user;
    EXPECT_NE(user.find("reg_diag.htm 403"), std::string::npos) << user;
    EXPECT_NE(user.find("usr_calls.htm 200 tags=0 images=OK x=UNDEFINED"), std::string::npos)
        << user;
    EXPECT_NE(user.find("reg_calls.htm 403"), std::string::npos) << user;

    std::string log = read_all(d.dir.path + "/stderr.txt");
    EXPECT_EQ(log.find("Unknown SSI command"), std::string::npos) << log;
}

}  // namespace process_web_pages_peer
}  // namespace
