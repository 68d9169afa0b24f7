// Rendering provisioning files: the template of the definition, uploads
// taken as they came, tar bundles, the private copies and the bounded
// history under generated/, and passwords kept out of the log.
#include "provisioning/prov_render.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "accounts/account_settings.h"
#include "base/files.h"
#include "base/log_memory.h"
#include "net/ip_address.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/prov_hooks.h"
#include "store/row_query.h"
#include "tests/accounts/account_fixture.h"
#include "tests/support/log_capture.h"

namespace {
namespace provisioning_prov_render {

std::string s(const str& t) {
    return std::string(str_data(t), static_cast<size_t>(str_length(t)));
}

str template_lookup(const str& name, str&, int, int) {
    if (str_equals_cstr(name, "a.cfg")) return str("\xEF\xBB\xBFuser={account} pass={password}\n");
    return str();
}
str fake_tar(const str& name, const str& content, int32_t time) {
    return str_format("tar:%s:%s:%d", name, content, time);
}

int mode_of(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

struct ProvRender : testing::Test {
    account_store store;
    int domain = make_domain("example.com");
    int ext40 = make_account(domain, "40", "extensions");
    int ext41 = make_account(domain, "41", "extensions");
    str (*saved_lookup)(const str&, str&, int, int) = web_file_lookup;

    ProvRender() {
        web_file_lookup = template_lookup;
        prov_hooks.make_tar = fake_tar;
        load_pnp_xml(str("<plug-and-play><file name=\"a.cfg\"/><file name=\"up.txt\"><log>true</log>"
                         "</file><file name=\"i.tar\" encoding=\"tar\" category=\"bg\" "
                         "resolution=\"320\"/></plug-and-play>"));
        set_account_setting(ext40, str("password"), str("sip40pw"));
        set_account_setting(ext41, str("password"), str("sip41pw"));
    }
    ~ProvRender() override {
        web_file_lookup = saved_lookup;
        prov_hooks = {};
        load_pnp_xml(str("<plug-and-play/>"));
        logging_active = false;
        set_log_max_entries(0);
        set_log_level(LOG_PROV, str("0"));
    }
    void setting(const char* name, const char* value) {
        ctrl_write_setting(find_setting(str(name)), str(value));
    }
};

TEST_F(ProvRender, CopiesAndHistory) {
    setting("tftp_log", "true");
    pnp_request_values values;
    values[str("filename")] = str("phone.cfg");
    values[str("ip")] = parse_ip_adr(str("192.0.2.7"));
    str content = render_pnp_file({ext40, ext41}, str("a.cfg"), values);
    // The first account's credentials; the byte-order mark is gone.
    EXPECT_EQ(s(content), "user=40 pass=sip40pw\n");
    EXPECT_EQ(s(values[str("content-type")]), "text/plain");
    for (const char* user : {"40", "41"}) {
        std::string folder = std::string("generated/example.com/") + user;
        EXPECT_EQ(s(read_file(str((folder + "/phone.cfg").c_str()))), "user=40 pass=sip40pw\n");
        EXPECT_EQ(mode_of((folder + "/phone.cfg").c_str()), 0600) << user;
        EXPECT_EQ(mode_of(folder.c_str()), 0700) << user;
        std::string history = s(read_file(str((folder + "/history.txt").c_str())));
        EXPECT_NE(history.find(": 192.0.2.7 a.cfg phone.cfg\r\n"), std::string::npos) << history;
        EXPECT_EQ(mode_of((folder + "/history.txt").c_str()), 0600);
    }
    // An unsafe requested name falls back to the definition's.
    values[str("filename")] = str("../../x.cfg");
    render_pnp_file({ext40}, str("a.cfg"), values);
    EXPECT_TRUE(file_exists(str("generated/example.com/40/a.cfg")));
    EXPECT_FALSE(file_exists(str("generated/x.cfg")));

    // The history keeps its newest lines within 16,383 bytes.
    for (int i = 0; i < 400; i++)
        render_pnp_file({ext40}, str("a.cfg"), values);
    str history = read_file(str("generated/example.com/40/history.txt"));
    EXPECT_LE(str_length(history), 16383);
    EXPECT_GT(str_length(history), 16000);
    EXPECT_EQ(s(str_right(history, 2)), "\r\n");
}

TEST_F(ProvRender, UploadsTarsAndTheLog) {
    setting("tftp_log", "false");
    logging_active = true;
    set_log_max_entries(100);
    set_log_level(LOG_PROV, str("8"));
    restart_log_capture();
    pnp_request_values values;
    str content = render_pnp_file({ext40}, str("a.cfg"), values);
    EXPECT_EQ(s(content), "user=40 pass=sip40pw\n");
    bool logged = false;
    mutex_lock(log_mutex, "test", 1);
    for (const log_entry& e : get_log_entries().entries)
        if (str_equals_cstr(e.message, "Generated PnP file:")) {
            logged = true;
            EXPECT_EQ(s(e.extra), "user=40 pass=********\n");
        }
    mutex_unlock(log_mutex, "test", 2);
    EXPECT_TRUE(logged);
    EXPECT_FALSE(file_exists(str("generated/example.com/40/a.cfg")));

    // An upload is its own content.
    values[str("body")] = str("log text");
    EXPECT_EQ(s(render_pnp_file({ext40}, str("up.txt"), values)), "log text");

    // The account's image, else the domain's, else the system's.
    EXPECT_EQ(s(render_pnp_file({ext40}, str("i.tar"), values)), "");
    auto image = [&](const char* d, const char* u, const char* content_text) {
        int32_t row = new_row(images, false);
        set_cell(images, row, "domain", str(d), false, false);
        set_cell(images, row, "user", str(u), false, false);
        set_cell(images, row, "category", str(d[0] ? "bg" : ""), false, false);
        set_cell(images, row, "resolution", str(d[0] ? "320" : ""), false, false);
        set_cell(images, row, "content", str(content_text), false, false);
    };
    image("", "", "system");
    EXPECT_EQ(s(render_pnp_file({ext40}, str("i.tar"), values)), "tar:i.tar:system:1261440000");
    EXPECT_EQ(s(values[str("content-type")]), "application/tar");
    image(std::to_string(domain).c_str(), "", "domain");
    EXPECT_EQ(s(render_pnp_file({ext40}, str("i.tar"), values)), "tar:i.tar:domain:1261440000");
    image(std::to_string(domain).c_str(), std::to_string(ext40).c_str(), "own");
    EXPECT_EQ(s(render_pnp_file({ext40}, str("i.tar"), values)), "tar:i.tar:own:1261440000");
    EXPECT_EQ(s(render_pnp_file({ext40}, str("unknown"), values)), "");
}

}  // namespace provisioning_prov_render
}  // namespace
