// The multistatus reader on the forms servers write: any prefixes or none,
// one line or one element a line, CDATA and entities, and bodies that do
// not read.
#include <gtest/gtest.h>

#include <string>

#include "interfaces/connectors/multistatus.h"

namespace {
namespace interfaces_connectors_multistatus {

std::string t(const str& s) {
    return std::string(str_data(s), size_t(str_length(s)));
}

// The provider's line format: one element of interest a line, prefixes d,
// cs and card.
const char* line_format =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<d:multistatus xmlns:d=\"DAV:\" xmlns:cs=\"http://calendarserver.org/ns/\" "
    "xmlns:card=\"urn:ietf:params:xml:ns:carddav\">\n"
    " <d:response>\n"
    "  <d:href>/carddav/v1/principals/ann@example.com/lists/default/</d:href>\n"
    "  <d:propstat>\n"
    "   <d:prop>\n"
    "    <d:displayname>Ann's contacts</d:displayname>\n"
    "    <cs:getctag>ctag-7</cs:getctag>\n"
    "    <d:sync-token>https://example.com/sync/1</d:sync-token>\n"
    "   </d:prop>\n"
    "   <d:status>HTTP/1.1 200 OK</d:status>\n"
    "  </d:propstat>\n"
    " </d:response>\n"
    " <d:response>\n"
    "  <d:href>/carddav/v1/principals/ann@example.com/lists/default/c1</d:href>\n"
    "  <d:propstat>\n"
    "   <d:prop>\n"
    "    <d:getetag>\"e1\"</d:getetag>\n"
    "    <card:address-data>BEGIN:VCARD\n"
    "VERSION:3.0\n"
    "N:Lee;Bob &amp; Co;;;\n"
    "END:VCARD\n"
    "</card:address-data>\n"
    "   </d:prop>\n"
    "   <d:status>HTTP/1.1 200 OK</d:status>\n"
    "  </d:propstat>\n"
    " </d:response>\n"
    " <d:response>\n"
    "  <d:href>/carddav/v1/principals/ann@example.com/lists/default/gone</d:href>\n"
    "  <d:status>HTTP/1.1 404 Not Found</d:status>\n"
    " </d:response>\n"
    " <d:sync-token>https://example.com/sync/2</d:sync-token>\n"
    "</d:multistatus>\n";

TEST(Multistatus, ReadsTheProviderLineFormat) {
    multistatus m;
    ASSERT_TRUE(read_multistatus(str(line_format), m));
    ASSERT_EQ(m.responses.size(), 3u);
    EXPECT_EQ(t(m.responses[0].display_name), "Ann's contacts");
    EXPECT_EQ(t(m.responses[0].ctag), "ctag-7");
    EXPECT_EQ(t(m.responses[0].sync_token), "https://example.com/sync/1");
    EXPECT_EQ(t(m.responses[0].status), "");  // a propstat's status is not the response's
    EXPECT_EQ(t(m.responses[1].etag), "\"e1\"");
    EXPECT_EQ(t(m.responses[1].address_data),
              "BEGIN:VCARD\nVERSION:3.0\nN:Lee;Bob & Co;;;\nEND:VCARD\n");
    EXPECT_EQ(t(m.responses[2].status), "HTTP/1.1 404 Not Found");
    // Nothing carries over from the response before.
    EXPECT_EQ(t(m.responses[2].etag), "");
    EXPECT_EQ(t(m.responses[2].address_data), "");
    EXPECT_EQ(t(m.sync_token), "https://example.com/sync/2");
    EXPECT_TRUE(m.complete);
}

// The same answer in the forms other servers write gives the same values.
TEST(Multistatus, PrefixesAndLineBreaksDoNotMatter) {
    const char* forms[] = {
        // Upper-case prefixes on one line, as Python's ElementTree writes.
        "<?xml version='1.0' encoding='utf-8'?>\n<D:multistatus xmlns:D=\"DAV:\" "
        "xmlns:CR=\"urn:ietf:params:xml:ns:carddav\"><D:response><D:href>/a/c1</D:href>"
        "<D:propstat><D:prop><D:getetag>\"e1\"</D:getetag><CR:address-data>BEGIN:VCARD\r\n"
        "VERSION:3.0\r\nN:Lee;Bob &amp; Co;;;\r\nEND:VCARD\r\n</CR:address-data></D:prop>"
        "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response><D:response>"
        "<D:href>/a/gone</D:href><D:status>HTTP/1.1 404 Not Found</D:status></D:response>"
        "<D:sync-token>tok</D:sync-token></D:multistatus>",
        // The default namespace, the vCard in a CDATA section, a comment.
        "<multistatus xmlns=\"DAV:\"><!-- two --><response><href>/a/c1</href><propstat><prop>"
        "<getetag>\"e1\"</getetag><C:address-data xmlns:C=\"urn:ietf:params:xml:ns:carddav\">"
        "<![CDATA[BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Bob & Co;;;\r\nEND:VCARD\r\n]]>"
        "</C:address-data></prop></propstat></response>\n<response>\n<href>/a/gone</href>\n"
        "<status>HTTP/1.1 404 Not Found</status></response><sync-token>tok</sync-token>"
        "</multistatus>",
        // A prefix bound on the element itself and rebound below it.
        "<x:multistatus xmlns:x=\"DAV:\"><x:response xmlns:y=\"DAV:\"><y:href>/a/c1</y:href>"
        "<x:propstat><x:prop><x:getetag>\"e1\"</x:getetag><x:getetag xmlns:x=\"urn:other\">no"
        "</x:getetag><q:address-data xmlns:q=\"urn:ietf:params:xml:ns:carddav\">BEGIN:VCARD\r\n"
        "VERSION:3.0\r\nN:Lee;Bob &#38; Co;;;\r\nEND:VCARD\r\n</q:address-data></x:prop>"
        "</x:propstat></x:response><x:response><x:href>/a/gone</x:href>"
        "<x:status>HTTP/1.1 404 Not Found</x:status></x:response>"
        "<x:sync-token>tok</x:sync-token></x:multistatus>",
    };
    for (const char* body : forms) {
        multistatus m;
        ASSERT_TRUE(read_multistatus(str(body), m)) << body;
        ASSERT_EQ(m.responses.size(), 2u) << body;
        EXPECT_EQ(t(m.responses[0].href), "/a/c1") << body;
        EXPECT_EQ(t(m.responses[0].etag), "\"e1\"") << body;
        std::string card = t(m.responses[0].address_data);
        EXPECT_NE(card.find("N:Lee;Bob & Co;;;"), std::string::npos) << body;
        EXPECT_EQ(t(m.responses[1].href), "/a/gone") << body;
        EXPECT_EQ(t(m.responses[1].status), "HTTP/1.1 404 Not Found") << body;
        EXPECT_EQ(t(m.sync_token), "tok") << body;
    }
}

// Elements of other namespaces with the same local names, and hrefs that
// are not a response's own, are not read as the response's values.
TEST(Multistatus, OnlyTheResponsesOwnElementsCount) {
    const char* body =
        "<d:multistatus xmlns:d=\"DAV:\" xmlns:o=\"urn:other\"><d:response>"
        "<d:href>/a/c1</d:href><o:href>/not</o:href><d:propstat><d:prop>"
        "<d:current-user-principal><d:href>/principal</d:href></d:current-user-principal>"
        "<o:getetag>\"no\"</o:getetag></d:prop><d:status>HTTP/1.1 404 Not Found</d:status>"
        "</d:propstat></d:response></d:multistatus>";
    multistatus m;
    ASSERT_TRUE(read_multistatus(str(body), m));
    ASSERT_EQ(m.responses.size(), 1u);
    EXPECT_EQ(t(m.responses[0].href), "/a/c1");
    EXPECT_EQ(t(m.responses[0].etag), "");
    EXPECT_EQ(t(m.responses[0].status), "");
}

TEST(Multistatus, BodiesThatDoNotReadAreRefused) {
    std::string deep = "<d:multistatus xmlns:d=\"DAV:\">";
    for (int i = 0; i < multistatus_max_depth + 1; i++)
        deep += "<d:prop>";
    const char* bodies[] = {
        "",
        "not xml at all",
        "<html><body>Bad gateway</body></html>",
        "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/a</d:href>",  // cut short
        "<d:multistatus xmlns:d=\"DAV:\"><d:response></d:prop></d:multistatus>",
        "<d:multistatus xmlns:d=\"DAV:\"><d:response a=b></d:response></d:multistatus>",
        "<d:multistatus xmlns:d=\"DAV:\"><![CDATA[ never closed",
        "<d:multistatus xmlns:d=\"DAV:\"><",
    };
    for (const char* body : bodies) {
        multistatus m;
        EXPECT_FALSE(read_multistatus(str(body), m)) << body;
    }
    multistatus m;
    EXPECT_FALSE(read_multistatus(str(deep.c_str()), m));
    // A multistatus without address data reads, with empty vCards.
    ASSERT_TRUE(read_multistatus(
        str("<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/a</d:href></d:response>"
            "</d:multistatus>"),
        m));
    ASSERT_EQ(m.responses.size(), 1u);
    EXPECT_EQ(t(m.responses[0].address_data), "");
}

}  // namespace interfaces_connectors_multistatus
}  // namespace
