// The bodies posted to outside application servers, read back by lxml (an
// XML parser of its own) and jq: each element in order with its text, every
// value escaped, optional elements left out when empty, and the JSON event
// with every member.
#include <gtest/gtest.h>

#include <string>

#include "link/common/envelope.h"
#include "services/app_server_bodies.h"
#include "support/hex.h"
#include "support/shell.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace services_app_server_bodies_peer {

// The body element under the SOAP Body as lxml reads it: "{namespace}name"
// on the first line, then "name=text" for each descendant in document order.
const char* const reader = R"PY(
import sys
from lxml import etree
root = etree.parse(sys.argv[1]).getroot()
body = root.find("{http://schemas.xmlsoap.org/soap/envelope/}Body")
element = body[0]
print(element.tag)
for child in element.iter():
    if child is not element:
        print("%s=%s" % (child.tag, child.text or ""))
)PY";

// Error output is merged into the result, so a document lxml cannot parse shows its traceback in
// the failed comparison. The expected texts carry no final newline although print writes one, so
// run_command is relied on to drop it.
std::string read_back(const str& body) {
    std::string script = temp_file(reader), document = temp_file(text_of(body));
    std::string out = run_command("/usr/bin/python3 '" + script + "' '" + document + "' 2>&1");
    unlink(script.c_str());
    unlink(document.c_str());
    return out;
}

// lxml writes a qualified tag as the namespace in braces followed by the name. Only the root is
// expected in this form; the children are compared by bare name, so they must stay outside the
// namespace.
std::string root_tag(const char* element) {
    return "{" + std::string(link_namespace) + "}" + element;
}

// The sample values carry quotes, ampersands and angle brackets. An unescaped one would break the
// parse, and one escaped twice would come back as entity text instead of the original.
TEST(AppServerBodies, EveryElementInOrderWithItsTextEscaped) {
    acd_callout event;
    event.callid = str("c1@h");
    event.from = str("\"A&B\" <sip:201@example.com>");
    event.to = str("<sip:300@example.com>");
    event.duration = 12;
    event.state = str("wait<ing>");
    event.agent = str("ag&nt");
    // The copy differs only in its empty agent. The reason is unset in both events, so the first
    // welcome case already lacks that element while still showing Agent.
    acd_callout bare = event;
    bare.agent = str();
    // Only the middle one of three parameters is set. The element must keep its position number,
    // Parameter2, and not be renumbered to 1 because the first is empty.
    const str none[3] = {str(), str("silver & gold"), str()};
    struct {
        str body;
        const char* root;
        // Exactly what the reader prints after the root line, so order, names and texts are
        // compared at once. "Element=" in the welcome cases is an element that stays although it
        // is empty, unlike Agent.
        const char* children;
    } cases[] = {
        {soap_ivr_input_request(str("c1@h"), str("1<2&3"), event.from, event.to,
                                str("udp:192.0.2.1:5060")),
         "IVRInput",
         "CallID=c1@h\nOutput=1<2&3\nFrom=\"A&B\" <sip:201@example.com>\n"
         "To=<sip:300@example.com>\nIpAdr=udp:192.0.2.1:5060"},
        {soap_acd_welcome_request(str("q&1"), event), "ACDWelcome",
         "Queue=q&1\nElement=\nCallID=c1@h\nFrom=\"A&B\" <sip:201@example.com>\n"
         "To=<sip:300@example.com>\nDuration=12\nState=wait<ing>\nAgent=ag&nt"},
        // Empty agent and reason: neither element.
        {soap_acd_welcome_request(str("q"), bare), "ACDWelcome",
         "Queue=q\nElement=\nCallID=c1@h\nFrom=\"A&B\" <sip:201@example.com>\n"
         "To=<sip:300@example.com>\nDuration=12\nState=wait<ing>"},
        {soap_acd_available_request(str("c1@h"), event.from, event.to, str("q"), str("a<b")),
         "ACDAvailable",
         "CallID=c1@h\nFrom=\"A&B\" <sip:201@example.com>\nTo=<sip:300@example.com>\nQueue=q\n"
         "Agent=a<b"},
        {soap_calling_card_login_request(str("port-1"), str("7"), str("1001@example.com"),
                                         event.from, event.to),
         "CallingCardLogin",
         "CallID=port-1\nUniqueID=7\nAccount=1001@example.com\n"
         "From=\"A&B\" <sip:201@example.com>\nTo=<sip:300@example.com>"},
        // Only the second parameter set: only Parameter2.
        {soap_calling_card_credit_request(str("port-1"), str("7"), str("1001@example.com"),
                                          event.from, event.to, str("0301234"), none),
         "CallingCardCredit",
         "CallID=port-1\nUniqueID=7\nAccount=1001@example.com\n"
         "From=\"A&B\" <sip:201@example.com>\nTo=<sip:300@example.com>\n"
         "Destination=0301234\nParameter2=silver & gold"},
        {soap_calling_card_cdr_request(str("port-1"), str("7"), event.from, event.to,
                                       str("0301234"), str("65")),
         "CallingCardCDR",
         "CallID=port-1\nUniqueID=7\nFrom=\"A&B\" <sip:201@example.com>\n"
         "To=<sip:300@example.com>\nDestination=0301234\nDuration=65"},
        {soap_calling_card_cdr_request(str("port-1"), str("7"), event.from, event.to,
                                       str("0301234"), str()),
         "CallingCardCDR",
         "CallID=port-1\nUniqueID=7\nFrom=\"A&B\" <sip:201@example.com>\n"
         "To=<sip:300@example.com>\nDestination=0301234"},
    };
    for (auto& c : cases) {
        std::string body = text_of(c.body);
        // The raw body is added to the failure message, since the read-back text no longer shows
        // how a value was escaped.
        EXPECT_EQ(read_back(c.body), root_tag(c.root) + "\n" + c.children) << body;
        // One line, no declaration, CR LF at the end.
        EXPECT_EQ(body.rfind("<env:Envelope ", 0), 0u) << body;
        // The first line feed must be the last character, so there is none inside the body. The
        // parser accepts line breaks between elements, which is why this is checked on the raw
        // text.
        EXPECT_EQ(body.find('\n'), body.size() - 1) << body;
        EXPECT_EQ(body.substr(body.size() - 2), "\r\n");
    }
}

// Unlike the SOAP bodies, empty values are not left out here: extension, agent and reason are
// never set, yet their keys are present, and the last two are read back as empty strings.
TEST(AppServerBodies, JsonEventHasEveryMember) {
    acd_callout event;
    event.callid = str("c1@h");
    event.from = str("\"A\\B\" <sip:201@example.com>");
    // The trailing line feed has to travel as an escape sequence, since JSON forbids raw control
    // characters inside strings.
    event.state = str("ringing\n");
    event.duration = 3;
    std::string path = temp_file(text_of(json_acd_welcome_request(str("q\"1"), event)));
    // keys_unsorted keeps the order of the document, where plain keys would sort the names and
    // hide a changed order. The duration must come back as the number 3, not as a quoted string.
    EXPECT_EQ(run_command("jq -c '[keys_unsorted, .acd, .from, .state, .duration, .agent, "
                          ".reason]' '" +
                          path + "'"),
              "[[\"acd\",\"callid\",\"from\",\"to\",\"duration\",\"state\",\"extension\","
              "\"agent\",\"reason\"],\"q\\\"1\",\"\\\"A\\\\B\\\" <sip:201@example.com>\","
              "\"ringing\\n\",3,\"\",\"\"]");
    // wc counts line feed characters. Zero shows that the one in the state was escaped and that
    // the JSON body, unlike the SOAP ones, has no line ending.
    EXPECT_EQ(run_command("wc -l < '" + path + "'"), "0");
    // Removed only now because both commands above read the same file.
    unlink(path.c_str());
}

}  // namespace services_app_server_bodies_peer
}  // namespace
