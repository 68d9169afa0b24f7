// The server half's envelope and dispatcher: local names only, bodies in
// document order, StartDialog reported, and the call-port identifier.
#include "link/server_dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "base/log_memory.h"
#include "link/common/link_message.h"
#include "link/control_queue.h"
#include "support/hex.h"
#include "support/log_capture.h"

namespace {
namespace link_server_dispatch {

// Handlers registered for the length of a test write the name and raw content of each element they
// get into this one list, and the tests compare it and the return value of srv_dispatch_soap with
// what the text should give. The list is file-wide because a handler receives just the message,
// with no place for a context, so it has to be cleared before each dispatch that is examined. The
// posting test goes the other way and reads from the control-bound queue what srv_post_soap put
// there. The remaining tests call lookup_index and strip_xml_prefix directly.
std::vector<std::string> calls;

void record_codecs(const link_message& m) {
    calls.push_back("SetCodecs:" + text_of(link_content(m)));
}
void record_start(const link_message& m) {
    calls.push_back("StartDialog:" + text_of(link_content(m)));
}

// Registers both recorders and takes them out again with nullptr in the destructor, which also
// runs when an ASSERT leaves the test early, so later tests in the process don't reach them.
struct handlers {
    handlers() {
        calls.clear();
        set_srv_soap_handler("SetCodecs", record_codecs);
        set_srv_soap_handler("StartDialog", record_start);
    }
    ~handlers() {
        set_srv_soap_handler("SetCodecs", nullptr);
        set_srv_soap_handler("StartDialog", nullptr);
    }
};

// Claims "7" too, which is also a valid number, so that the cases can show the hook's answer (9)
// winning over the number. -1 stands for an identifier the hook doesn't know.
int port_of(const str& call_id) {
    if (str_equals_cstr(call_id, "outgoing@pbx")) return 42;
    if (str_equals_cstr(call_id, "7")) return 9;
    return -1;
}

TEST(server_dispatch, envelopes_and_bodies) {
    handlers h;
    // The third case has a SetCodecs in the Header as well, and only those of the two Body
    // elements may be called. The fourth shows that names must match in letter case.
    const struct {
        const char* message;
        // 1 where a StartDialog was dispatched, as in the second case, otherwise 0.
        int result;
        // A bar follows each call, so the text fixes order and number as well as content.
        const char* calls;
    } cases[] = {
        {"<?xml version=\"1.0\"?><env:Envelope><env:Body><sns:SetCodecs>a</sns:SetCodecs>"
         "</env:Body></env:Envelope>",
         0, "SetCodecs:a|"},
        {"<soap:Envelope><x:Body><y:SetCodecs>b</y:SetCodecs><StartDialog>c</StartDialog>"
         "</x:Body></soap:Envelope>",
         1, "SetCodecs:b|StartDialog:c|"},
        {"<Envelope><Header><SetCodecs>h</SetCodecs></Header><Body>\r\n <SetCodecs>1</SetCodecs>"
         "</Body><Body><SetCodecs>2</SetCodecs></Body></Envelope>",
         0, "SetCodecs:1|SetCodecs:2|"},
        {"<Envelope><Body><startdialog>x</startdialog><Unknown/></Body></Envelope>", 0, ""},
        {"<Envelope><Body/></Envelope>", 0, ""},
        {"<Envelope></Envelope>", 0, ""},
        {"", 0, ""},
        {"<Envelope><Body><SetCodecs>unclosed", 0, ""},
    };
    for (const auto& c : cases) {
        calls.clear();
        EXPECT_EQ(srv_dispatch_soap(str(c.message)), c.result) << c.message;
        std::string joined;
        for (const std::string& call : calls)
            joined += call + "|";
        // For the unclosed element only the return value is fixed; whether its handler runs is
        // left open.
        if (std::string(c.message).find("unclosed") == std::string::npos) {
            EXPECT_EQ(joined, c.calls) << c.message;
        }
    }
}

TEST(server_dispatch, other_roots_are_logged_and_dropped) {
    handlers h;
    logging_active = true;
    set_log_level(LOG_SOAP, str("5"));
    set_log_max_entries(-1);
    restart_log_capture();
    EXPECT_EQ(srv_dispatch_soap(str("<Message><Body><SetCodecs>a</SetCodecs></Body></Message>")),
              0);
    EXPECT_TRUE(calls.empty());
    // The back() below needs at least one entry, hence ASSERT and not EXPECT.
    ASSERT_FALSE(get_log_entries().entries.empty());
    EXPECT_EQ(text_of(get_log_entries().entries.back().message),
              "SOAP: Unrecognized type, expect envelope");
    set_log_level(LOG_SOAP, str("0"));
}

TEST(server_dispatch, post_wraps_the_body) {
    str taken;
    // Messages left by earlier tests would otherwise be taken in place of the two posted here.
    while (take_control_message(taken)) {
    }
    srv_post_soap(str());
    srv_post_soap(str("<sns:RegisterExpires><Call-ID>a</Call-ID></sns:RegisterExpires>"));
    ASSERT_TRUE(take_control_message(taken));
    std::string empty = text_of(taken);
    EXPECT_NE(empty.find("<env:Body/></env:Envelope>\r\n"), std::string::npos) << empty;
    ASSERT_TRUE(take_control_message(taken));
    std::string full = text_of(taken);
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix check.
    EXPECT_EQ(full.rfind("<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\"", 0),
              0u);
    EXPECT_NE(full.find("<env:Body><sns:RegisterExpires><Call-ID>a</Call-ID>"
                        "</sns:RegisterExpires></env:Body></env:Envelope>\r\n"),
              std::string::npos);
    EXPECT_EQ(srv_dispatch_soap(taken), 0) << "our own envelope reads back";
}

TEST(server_dispatch, lookup_index_cases) {
    srv_link_hooks.call_port_of_call_id = port_of;
    // Numbers from 0 to 511 are accepted and spaces around them ignored; "512" and "-1" give -1.
    const struct {
        const char* id;
        int port;
    } cases[] = {{"17", 17}, {" 5 ", 5}, {"0", 0}, {"511", 511}, {"512", -1}, {"-1", -1},
                 {"abc", -1}, {"outgoing@pbx", 42}, {"7", 9}, {"", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(lookup_index(str(c.id)), c.port) << c.id;
    // Without a hook "7" is read as the number 7 instead of 9. Clearing it also keeps port_of out
    // of later tests.
    srv_link_hooks.call_port_of_call_id = nullptr;
    EXPECT_EQ(lookup_index(str("7")), 7);
}

TEST(server_dispatch, strip_prefix) {
    // The cut is made behind the first colon, so "a:b:c" keeps "b:c", but a name with nothing
    // behind its colon stays whole.
    const struct {
        const char* name;
        const char* local;
    } cases[] = {{"sns:Setting", "Setting"}, {"Setting", "Setting"}, {"a:", "a:"},
                 {"a:b:c", "b:c"}, {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(text_of(strip_xml_prefix(str(c.name))), c.local) << c.name;
}

}  // namespace link_server_dispatch
}  // namespace
