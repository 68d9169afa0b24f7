// The provisioning description: reading it, matching file names and
// choosing the definition that serves a request.
#include "provisioning/pnp_definitions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/paths.h"
#include "tests/support/log_capture.h"

namespace {
namespace provisioning_pnp_definitions {

std::string s(const str& t) {
    return std::string(str_data(t), static_cast<size_t>(str_length(t)));
}

struct PnpDefinitions : testing::Test {
    void SetUp() override {
        register_tables();
        set_table_persistent(pnp_parms, false);  // no row files in the working directory
        delete_all_rows(pnp_parms);
        load_pnp_xml(str("<plug-and-play/>"));
    }
    void TearDown() override {
        delete_all_rows(pnp_parms);
        load_pnp_xml(str("<plug-and-play/>"));
        logging_active = false;
        set_log_max_entries(0);
        set_log_level(LOG_PROV, str("0"));
        set_log_level(LOG_GENERAL, str("0"));
    }
    struct answer {
        std::string name, mac;
        bool authenticate = false;
    };
    static answer find(const char* name, const char* protocol, const char* agent = "") {
        answer a;
        str mac, capture;
        a.name = s(find_pnp_definition(str(name), str(protocol), str(agent), a.authenticate,
                                       mac, capture));
        a.mac = s(mac);
        return a;
    }
};

TEST_F(PnpDefinitions, FilePatterns) {
    struct {
        const char *name, *pattern;
        bool match;
        const char* capture;
    } cases[] = {
        {"0011223344ab.cfg", "############.cfg", true, ""},
        {"0011223344AG.cfg", "############.cfg", false, ""},
        {"0011223344AB.cfgx", "############.cfg", false, ""},
        {"0011223344AB.cf", "############.cfg", false, ""},
        {"phone.cfg", "Phone.CFG", true, ""},
        {"a/b-c", "a?b?c", true, "/-"},
        {"", "", true, ""},
        {"x", "", false, ""},
        {"cfg001122aabbcc.xml", "cfg############.xml", true, ""},
    };
    for (const auto& c : cases) {
        str capture("stale");
        EXPECT_EQ(match_file_pattern(str(c.name), str(c.pattern), capture), c.match) << c.name;
        if (c.match) {
            EXPECT_EQ(s(capture), c.capture) << c.name;
        }
    }
}

TEST_F(PnpDefinitions, ChoosingADefinition) {
    load_pnp_xml(str(
        "<?xml version=\"1.0\"?>\n<plug-and-play>\n"
        " <file name=\"a.xml\" encoding=\"xml\"><pattern mac=\"3\">cfg############.xml</pattern>"
        "  <protocol>HTTPS , tftp</protocol></file>\n"
        " <file name=\"b.xml\"><pattern mac=\"3\">cfg############.xml</pattern></file>\n"
        " <FILE name=\"c.cfg\"><macpos>1</macpos><pattern mac=\"0\">############.cfg</pattern>"
        "  <pattern>x############.cfg</pattern><MACPOS>1</MACPOS><anonymous>TRUE</anonymous>"
        "  <user-agent>^acme</user-agent></FILE>\n"
        " <file name=\"d.txt\"><pattern>general.txt</pattern><protocol>gopher</protocol></file>\n"
        "</plug-and-play>"));
    EXPECT_EQ(pnp_definitions.size(), 4u);
    EXPECT_EQ(pnp_definitions[str("a.xml")].encoding, str("xml"));
    struct {
        const char *name, *protocol, *agent, *definition, *mac;
        bool authenticate;
    } cases[] = {
        // a.xml comes first and decides, even where b.xml would serve.
        {"cfg001122aabbcc.xml", "https", "", "a.xml", "001122AABBCC", true},
        {"cfg001122aabbcc.xml", "tftp", "", "a.xml", "001122AABBCC", true},
        {"cfg001122aabbcc.xml", "http", "", "", "", true},
        // macpos after the patterns moves both to position 1; a MAC that is
        // not 12 hexadecimal digits there matches nothing.
        {"x001122aabbcc.cfg", "http", "Acme 1.0", "c.cfg", "001122AABBCC", false},
        {"x001122aabbcc.cfg", "http", "Other 1.0", "", "", false},
        {"001122aabbcc.cfg", "http", "acme", "", "", false},
        {"general.txt", "http", "", "", "", true},
        {"unknown.txt", "http", "", "", "", false},
    };
    for (const auto& c : cases) {
        answer a = find(c.name, c.protocol, c.agent);
        EXPECT_EQ(a.name, c.definition) << c.name << " " << c.protocol;
        if (!a.name.empty()) {
            EXPECT_EQ(a.mac, c.mac) << c.name;
            EXPECT_EQ(a.authenticate, c.authenticate) << c.name;
        }
    }
}

TEST_F(PnpDefinitions, PrefixesAndReloads) {
    load_pnp_xml(str("<plug-and-play><prefix-user-agent>Acme</prefix-user-agent>"
                     "<file name=\"p.cfg\"><pattern>p??.cfg</pattern><prefix>true</prefix></file>"
                     "<file name=\"q.cfg\"><pattern>q.cfg</pattern></file></plug-and-play>"));
    EXPECT_TRUE(is_prov_prefix_path(str("pab.cfg")));
    EXPECT_FALSE(is_prov_prefix_path(str("q.cfg")));
    EXPECT_TRUE(is_pnp_prefix_user_agent(str("Acme")));
    EXPECT_FALSE(is_pnp_prefix_user_agent(str("acme")));
    EXPECT_EQ(find("q.cfg", "http").name, "q.cfg");

    // A text that does not parse keeps everything in force and says why.
    logging_active = true;
    set_log_max_entries(100);
    set_log_level(LOG_PROV, str("2"));
    restart_log_capture();
    load_pnp_xml(str("<html><body/></html>"));
    EXPECT_EQ(find("q.cfg", "http").name, "q.cfg");
    EXPECT_TRUE(is_pnp_prefix_user_agent(str("Acme")));
    ASSERT_FALSE(captured_log_lines().empty());
    EXPECT_NE(captured_log_lines().back().find("\"html\""), std::string::npos);

    // A reload replaces the indexes whole: a dropped definition stops at once.
    load_pnp_xml(str("<plug-and-play><file name=\"p.cfg\"><pattern>p??.cfg</pattern></file>"
                     "</plug-and-play>"));
    EXPECT_EQ(find("q.cfg", "http").name, "");
    EXPECT_EQ(find("p12.cfg", "http").name, "p.cfg");
    EXPECT_FALSE(is_prov_prefix_path(str("pab.cfg")));
    EXPECT_FALSE(is_pnp_prefix_user_agent(str("Acme")));
}

TEST_F(PnpDefinitions, Parameters) {
    logging_active = true;
    set_log_max_entries(100);
    set_log_level(LOG_GENERAL, str("2"));
    restart_log_capture();
    const char* text =
        "<plug-and-play><file name=\"a.cfg\">"
        "<parameter name=\"early\"><display>Early</display></parameter>"
        "<vendor>acme</vendor>"
        "<parameter name=\"ntp\"><value>pool.ntp.org</value><display>NTP server</display>"
        "</parameter><parameter name=\"nolabel\"><value>1</value></parameter>"
        "<parameter name=\"\"><display>x</display></parameter>"
        "</file></plug-and-play>";
    load_pnp_xml(str(text));
    EXPECT_EQ(count_rows(pnp_parms), 1);
    int32_t row = find_row(pnp_parms, str("name"), str("ntp"));
    ASSERT_NE(row, 0);
    EXPECT_EQ(s(get(pnp_parms, row, "value")), "pool.ntp.org");
    EXPECT_EQ(s(get(pnp_parms, row, "vendor")), "acme");
    EXPECT_EQ(s(get(pnp_parms, row, "active")), "true");
    bool logged = false;
    for (const std::string& line : captured_log_lines())
        logged |= line == "No vendor specified for parameter Early";
    EXPECT_TRUE(logged);

    // The administrator's value survives a reload; a dropped parameter turns
    // inactive and keeps its row.
    set_cell(pnp_parms, row, "value", str("ntp.example.com"), false, false);
    load_pnp_xml(str(text));
    EXPECT_EQ(s(get(pnp_parms, row, "value")), "ntp.example.com");
    load_pnp_xml(str("<plug-and-play/>"));
    EXPECT_EQ(s(get(pnp_parms, row, "active")), "false");
    EXPECT_EQ(count_rows(pnp_parms), 1);
}

TEST_F(PnpDefinitions, BuiltInDescription) {
    std::ifstream file(std::string(source_dir()) + "/html/pnp.xml");
    std::stringstream text;
    text << file.rdbuf();
    std::string t = text.str();
    load_pnp_xml(str(t.data(), static_cast<int>(t.size())));
    EXPECT_EQ(pnp_definitions.size(), 6u);
    EXPECT_EQ(find("cfg-0004f2aabbcc.xml", "http").mac, "0004F2AABBCC");
    EXPECT_EQ(find("0004f2aabbcc.cfg", "http", "Generic/2.0").name, "");
    EXPECT_EQ(find("0004f2aabbcc.cfg", "https", "Generic/2.0").name, "generic_phone.cfg");
    EXPECT_EQ(find("0004f2aabbcc.cfg", "https", "Other/2.0").name, "");
    EXPECT_FALSE(find("generic-common.txt", "tftp").authenticate);
    EXPECT_TRUE(is_prov_prefix_path(str("generic-common.txt")));
    EXPECT_TRUE(is_pnp_prefix_user_agent(str("Generic")));
    EXPECT_TRUE(pnp_definitions[str("generic_log.txt")].log);
    EXPECT_EQ(pnp_definitions[str("generic_image.tar")].category, str("background"));
    EXPECT_EQ(pnp_definitions[str("generic_phone.xml")].pnp_vendor, str("generic"));
    EXPECT_EQ(count_rows(pnp_parms), 2);
}

}  // namespace provisioning_pnp_definitions
}  // namespace
