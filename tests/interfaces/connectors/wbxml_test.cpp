// The WBXML reader: the FolderSync request vector, the edge tokens, and
// answers authored as XML, encoded by libwbxml2's xml2wbxml (with and
// without its string table) and read back to the same elements and texts;
// the request bodies the client writes read back with wbxml2xml.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "interfaces/connectors/activesync_client.h"
#include "interfaces/connectors/wbxml.h"
#include "support/hex.h"
#include "support/paths.h"
#include "support/shell.h"

namespace {
namespace interfaces_connectors_wbxml {

std::string decode(const std::vector<unsigned char>& bytes) {
    str text = decode_wbxml(str(bytes.data(), int(bytes.size())));
    return std::string(str_data(text), size_t(str_length(text)));
}

std::string fixture(const char* name) {
    return std::string(source_dir()) + "/tests/interfaces/connectors/activesync/" + name;
}

// The elements of an XML file by local name, texts escaped, no blanks
// between elements: what the reader gives for the same document.
std::string canonical(const std::string& path) {
    const char* script =
        "import sys, xml.etree.ElementTree as E\n"
        "def esc(t):\n"
        "  return (t or '').replace('&','&amp;').replace('<','&lt;').replace('>','&gt;')"
        ".replace('\"','&quot;').replace(\"'\",'&apos;')\n"
        "def out(e):\n"
        "  n = e.tag.split('}')[-1]\n"
        "  t = e.text if len(e) == 0 else ''\n"
        "  return '<%s>%s%s</%s>' % (n, esc(t), ''.join(out(c) for c in e), n)\n"
        "sys.stdout.write(out(E.parse(sys.argv[1]).getroot()))\n";
    std::string program = temp_file(script);
    std::string result = run_command("python3 '" + program + "' '" + path + "'");
    unlink(program.c_str());
    return result;
}

std::string encoded(const std::string& xml, const char* options) {
    std::string out = temp_file("");
    run_command("xml2wbxml " + std::string(options) + " -o '" + out + "' '" + xml +
                "' >/dev/null 2>&1");
    std::string bytes = run_command("od -An -v -tx1 '" + out + "' | tr -d ' \\n'");
    unlink(out.c_str());
    return bytes;
}

std::string decode_hex(const std::string& hex) {
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back((unsigned char)std::stoi(hex.substr(i, 2), nullptr, 16));
    return decode(bytes);
}

TEST(Wbxml, FolderSyncRequestVector) {
    EXPECT_EQ(decode({0x03, 0x01, 0x6A, 0x00, 0x00, 0x07, 0x56, 0x52, 0x03, 0x30, 0x00, 0x01, 0x01}),
              "<FolderSync><SyncKey>0</SyncKey></FolderSync>");
    EXPECT_EQ(text_of(wbxml_tag_name(0, 0x05)), "Sync");
    EXPECT_EQ(text_of(wbxml_tag_name(17, 0x1B)), "Status");
    EXPECT_EQ(text_of(wbxml_tag_name(2, 0x05)), "");
    EXPECT_EQ(text_of(wbxml_tag_name(0, 0x0C)), "");
}

TEST(Wbxml, TokensAtTheEdges) {
    const struct {
        const char* what;
        std::vector<unsigned char> body;
        const char* xml;
    } cases[] = {
        {"header alone", {0x03, 0x01, 0x6A, 0x00}, ""},
        {"shorter", {0x03, 0x01}, ""},
        {"page 2 with ends only", {0x03, 0x01, 0x6A, 0x00, 0x00, 0x02, 0x01, 0x01}, ""},
        {"a tag on page 2", {0x03, 0x01, 0x6A, 0x00, 0x00, 0x02, 0x45, 0x01}, ""},
        {"switch at the end", {0x03, 0x01, 0x6A, 0x00, 0x45, 0x00}, ""},
        {"string without its zero", {0x03, 0x01, 0x6A, 0x00, 0x45, 0x03, 0x41}, ""},
        {"markup in a string stays text",
         {0x03, 0x01, 0x6A, 0x00, 0x45, 0x03, '<', 'a', '>', '&', '"', 0x00, 0x01},
         "<Sync>&lt;a&gt;&amp;&quot;</Sync>"},
        {"opaque data left out",
         {0x03, 0x01, 0x6A, 0x00, 0x45, 0xC3, 0x03, '<', 0x00, 0x01, 0x4B, 0x03, '1', 0x00, 0x01,
          0x01},
         "<Sync><SyncKey>1</SyncKey></Sync>"},
        {"opaque longer than the body", {0x03, 0x01, 0x6A, 0x00, 0x45, 0xC3, 0x05, 'a', 0x01}, ""},
        {"end with nothing open", {0x03, 0x01, 0x6A, 0x00, 0x01, 0x45, 0x01, 0x01}, "<Sync></Sync>"},
        {"open elements closed at the end", {0x03, 0x01, 0x6A, 0x00, 0x45, 0x5C}, 
         "<Sync><Collections></Collections></Sync>"},
        {"an empty element is its own",
         {0x03, 0x01, 0x6A, 0x00, 0x45, 0x14, 0x56, 0x01, 0x01},
         "<Sync><MoreAvailable></MoreAvailable><Commands></Commands></Sync>"},
        {"entity", {0x03, 0x01, 0x6A, 0x00, 0x45, 0x02, 0x41, 0x01}, ""},
        {"literal tag without a table", {0x03, 0x01, 0x6A, 0x00, 0x44, 0x00, 0x01}, ""},
        {"literal tags named in the table",
         {0x03, 0x01, 0x6A, 0x05, 'N', 'o', 't', 'e', 0x00, 0x45, 0x44, 0x00, 0x03, 'x', 0x00,
          0x01, 0x04, 0x00, 0x01},
         "<Sync><Note>x</Note><Note></Note></Sync>"},
        {"literal name that is no name",
         {0x03, 0x01, 0x6A, 0x03, 'a', '>', 0x00, 0x45, 0x44, 0x00, 0x01}, ""},
        {"literal with attributes", {0x03, 0x01, 0x6A, 0x02, 'a', 0x00, 0xC4, 0x00, 0x01}, ""},
        {"extension", {0x03, 0x01, 0x6A, 0x00, 0x45, 0xC0, 0x01}, ""},
        {"attributes", {0x03, 0x01, 0x6A, 0x00, 0xC5, 0x01, 0x01}, ""},
        {"unknown token", {0x03, 0x01, 0x6A, 0x00, 0x4C, 0x01}, ""},
        {"table string",
         {0x03, 0x01, 0x6A, 0x03, 'a', '<', 0x00, 0x45, 0x83, 0x00, 0x01}, "<Sync>a&lt;</Sync>"},
        {"table string past the table", {0x03, 0x01, 0x6A, 0x01, 0x00, 0x45, 0x83, 0x01, 0x01}, ""},
        {"table longer than the body", {0x03, 0x01, 0x6A, 0x09, 0x00, 0x45}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.body), c.xml) << c.what;
}

// FolderSync and Sync answers as a server writes them decode to the
// elements of the XML they were made from, whichever way the header and
// strings are encoded.
TEST(Wbxml, AnswersEncodedByLibwbxml) {
    for (const char* name : {"foldersync.xml", "first_sync.xml", "contacts_page1.xml",
                             "contacts_page2.xml", "calendar_page.xml"}) {
        std::string expected = canonical(fixture(name));
        ASSERT_FALSE(expected.empty()) << name;
        for (const char* options : {"", "-n"}) {
            std::string hex = encoded(fixture(name), options);
            // Names its tables lack xml2wbxml writes as literals, which need
            // the string table.
            if (hex.empty() && *options) continue;
            ASSERT_FALSE(hex.empty()) << name << options;
            EXPECT_EQ(decode_hex(hex), expected) << name << " " << options;
        }
    }
}

// What the client sends reads back with libwbxml2's own decoder.
TEST(Wbxml, RequestBodiesReadByWbxml2xml) {
    const struct {
        str body;
        const char* xml;
    } cases[] = {
        {activesync_folder_sync_body(), "<FolderSync xmlns=\"FolderHierarchy:\"><SyncKey>0</SyncKey></FolderSync>"},
        {activesync_sync_body(str("0"), str("12")),
         "<Sync xmlns=\"AirSync:\"><Collections><Collection><SyncKey>0</SyncKey>"
         "<CollectionId>12</CollectionId></Collection></Collections></Sync>"},
        {activesync_sync_body(str("{5A-7}&1"), str("4:2")),
         "<Sync xmlns=\"AirSync:\"><Collections><Collection><SyncKey>{5A-7}&amp;1</SyncKey>"
         "<CollectionId>4:2</CollectionId></Collection></Collections></Sync>"},
    };
    for (const auto& c : cases) {
        std::string in = temp_file(text_of(c.body));
        std::string xml = run_command("wbxml2xml -l ACTIVESYNC -m 0 -o - '" + in + "' 2>/dev/null");
        unlink(in.c_str());
        EXPECT_NE(xml.find(c.xml), std::string::npos) << xml;
    }
    EXPECT_EQ(decode_wbxml(activesync_sync_body(str("7"), str("12"))),
              str("<Sync><Collections><Collection><SyncKey>7</SyncKey><CollectionId>12</CollectionId>"
                  "</Collection></Collections></Sync>"));
}

}  // namespace interfaces_connectors_wbxml
}  // namespace
