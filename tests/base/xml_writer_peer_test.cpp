// Documents written here are well-formed for xmllint and read back with the
// same texts through another parser (python3 ElementTree).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/xml_writer.h"
#include "support/hex.h"

namespace {
namespace base_xml_writer_peer {

// A document built by the writer is judged by other XML parsers, so a mistake that writer and
// reader share would still show up. The test saves the text in a fresh temporary directory, lets
// xmllint check that it is well-formed, then has a python3 script print each row's text and
// attribute in hexadecimal for comparison. run collects a command's standard output and leaves the
// result of pclose in status, or -1 when no pipe could be opened.
std::string run(const std::string& command, int& status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    status = pclose(p);
    return out;
}

TEST(xml_writer_peer, xmllint_and_element_tree_agree) {
    // Texts a PBX stores: markup characters, entities, UTF-8, tabs and line
    // feeds in element text.
    const char* texts[] = {"plain",
                           "a & b < c > d",
                           "\"quoted\" 'apos'",
                           "&amp; &lt; stay as written",
                           "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x9e",
                           "",
                           "line\nbreak\ttab",
                           "sip:100@example.com;transport=tls"};
    const char* attribute = "id \"7\" & 'x'";
    xml_element root(false);
    root.name = "rows";
    for (const char* t : texts) {
        xml_element row("row", t);
        xml_add_attribute(row, "v", attribute);
        xml_add_child(root, row);
    }
    // An indenting element inside a root that does not indent: the line ends and blanks around
    // leaf must not keep the other parser from finding it.
    xml_element nested(true);
    nested.name = "nested";
    xml_add_child(nested, xml_element("leaf", "1"));
    xml_add_child(root, nested);
    str doc = xml_to_text(root, true);

    char dir[] = "/tmp/xml_peer_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/doc.xml";
    FILE* f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(str_data(doc), 1, size_t(str_length(doc)), f);
    fclose(f);

    int status = 0;
    std::string lint = run("xmllint --noout " + file + " 2>&1", status);
    EXPECT_EQ(status, 0) << lint;

    std::string script =
        "import sys, xml.etree.ElementTree as ET\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "for row in root.findall('row'):\n"
        "    print((row.text or '').encode().hex(), row.get('v').encode().hex())\n"
        "print(root.find('nested/leaf').text)\n";
    // Hexadecimal keeps each row on one output line although a text holds a line feed, and keeps
    // the comparison independent of the output's character encoding. The empty text gives a line
    // that begins with the blank, since the script turns a missing text into ''.
    std::string expected;
    for (const char* t : texts)
        expected += hex_of(str_of(t)) + " " + hex_of(str_of(attribute)) + "\n";
    expected += "1\n";
    std::string script_file = std::string(dir) + "/read.py";
    f = fopen(script_file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(script.c_str(), f);
    fclose(f);
    std::string got = run("python3 " + script_file + " " + file, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(got, expected);

    // rmdir removes only an empty directory, so both files go first.
    unlink(script_file.c_str());
    unlink(file.c_str());
    rmdir(dir);
}

}  // namespace base_xml_writer_peer
}  // namespace
