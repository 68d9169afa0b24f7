// Message waiting: the message-summary body, the NOTIFYs a change of the
// counts sends and to whom, the extension information and the feature
// events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_hooks.h"
#include "accounts/account_settings.h"
#include "base/files.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "base/xml.h"
#include "services/mailbox_mwi.h"
#include "services/voicemail_store.h"
#include "support/hex.h"
#include "tests/calls/buttons/button_fixture.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_mailbox_mwi {

struct MailboxMwi : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int account = make_account(domain, "40", "extensions");

    MailboxMwi() {
        hooks.notify_mwi = notify_mwi;
        hooks.notify_xml_mwi = notify_xml_mwi;
        make_directories(str("recordings/x"));
        set_log_level(LOG_APP, str("9"));
    }

    int32_t registration(int owner, const char* event, const char* call_id) {
        int32_t r = new_row(registrations, false);
        set_cell(registrations, r, "tuser", str_from_int(owner), false, false);
        set_cell(registrations, r, "event", str(event), false, false);
        set_cell(registrations, r, "contact", str("<sip:40@127.0.0.1:5062>"), false, false);
        set_cell(registrations, r, "callid", str(call_id), true, false);
        return r;
    }

    int32_t voicemail(const char* fresh) {
        int32_t id = new_row(messages, false);
        str name = str_format("recordings/msg%d.wav", id);
        write_file(str("RIFF"), name);
        set_cell(messages, id, "user", str_from_int(account), false, false);
        set_cell(messages, id, "start", time_ms_format(time_ms_now()), false, false);
        set_cell(messages, id, "filename", name, false, false);
        set_cell(messages, id, "new", str(fresh), false, false);
        set_cell(messages, id, "type", str("vmail"), true, true);
        return id;
    }

    // The posted NOTIFYs as "Call-ID Event" and their bodies.
    static std::vector<std::string> notifies(std::vector<std::string>* bodies = nullptr) {
        std::vector<std::string> out;
        for (auto& m : posted_messages::of("SendNotify")) {
            out.push_back(text_of(posted_messages::child(m, "CallID")) + " " +
                          text_of(posted_messages::child(m, "Event")));
            if (bodies) bodies->push_back(text_of(posted_messages::child(m, "Body")));
        }
        return out;
    }
};

bool logged(const std::string& line) {
    for (const std::string& l : captured_log_lines())
        if (l == line) return true;
    return false;
}

TEST_F(MailboxMwi, the_message_summary_body) {
    struct {
        const char *indicator, *prefix, *body;
    } cases[] = {
        {"", "", "Messages-Waiting: no\r\nMessage-Account: sip:40@example.com\r\n"},
        {"0/3 (0/0)", "8",
         "Messages-Waiting: no\r\nMessage-Account: sip:840@example.com\r\n"
         "Voice-Message: 0/3 (0/0)\r\n"},
        {"1/0 (1/0)", "",
         "Messages-Waiting: yes\r\nMessage-Account: sip:40@example.com\r\n"
         "Voice-Message: 1/0 (1/0)\r\n"},
    };
    for (auto& c : cases) {
        set_cell(extensions, str_to_int(get(users, account, "id")), "vm_indicator",
                 str(c.indicator), false, false);
        set_cell(domains, domain, "mb_prefix", str(c.prefix), false, false);
        EXPECT_EQ(text_of(build_mwi_body(account)), c.body) << c.indicator;
    }
}

TEST_F(MailboxMwi, a_change_sends_one_notify_to_the_subscription) {
    set_cell(domains, domain, "mb_prefix", str("8"), false, false);
    registration(account, "", "bind-1");
    registration(account, "message-summary", "sub-1");
    voicemail("true");
    update_mwi_state(account);
    EXPECT_EQ(text_of(get_account_setting(account, str("vm_indicator"))), "1/0 (0/0)");
    std::vector<std::string> bodies;
    EXPECT_EQ(notifies(&bodies), std::vector<std::string>{"sub-1 message-summary"});
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0],
              "Messages-Waiting: yes\r\nMessage-Account: sip:840@example.com\r\n"
              "Voice-Message: 1/0 (0/0)\r\n");

    // Nothing changed: logged, nothing sent.
    store.posted.clear();
    update_mwi_state(account);
    EXPECT_TRUE(notifies().empty());
    EXPECT_TRUE(logged("Nothing changed in the MWI state 1/0 (0/0) on user 40@example.com"));

    // Switched off: the text stays as it was.
    set_account_setting(account, str("mwi"), str("false"));
    voicemail("true");
    update_mwi_state(account);
    EXPECT_EQ(text_of(get_account_setting(account, str("vm_indicator"))), "1/0 (0/0)");
    EXPECT_TRUE(notifies().empty());
}

// Another phone's message-waiting key for the mailbox gets its record on
// every recount: when the counts changed, when they did not, and with
// message waiting switched off.
TEST(MailboxMwiKeys, the_keys_showing_the_mailbox_are_refreshed) {
    button_store s;
    hooks.notify_mwi = notify_mwi;
    hooks.notify_xml_mwi = notify_xml_mwi;
    make_directories(str("recordings/x"));
    int desk = s.list("desk");
    s.key(desk, "4", "mwi", "42");
    s.key(desk, "5", "blf", "41");
    int32_t phone = s.phone(s.ext40, desk, "desk-40");
    int32_t id = new_row(messages, false);
    str name = str_format("recordings/msg%d.wav", id);
    write_file(str("RIFF"), name);
    set_cell(messages, id, "user", str_from_int(s.ext42), false, false);
    set_cell(messages, id, "start", time_ms_format(time_ms_now()), false, false);
    set_cell(messages, id, "filename", name, false, false);
    set_cell(messages, id, "new", str("true"), false, false);
    set_cell(messages, id, "type", str("vmail"), true, true);
    for (const char* mwi : {"", "", "false"}) {
        set_account_setting(s.ext42, str("mwi"), str(mwi));
        button_store::forget_sent();
        update_mwi_state(s.ext42);
        EXPECT_EQ(button_store::sent_to(phone),
                  std::vector<std::string>{"k=4\r\nc=on\r\nx=mwi\r\nn=842\r\na=invite\r\n"
                                           "l=1/0 (0/0)\r\n\r\n"})
            << mwi;
    }
}

TEST_F(MailboxMwi, without_a_subscription_the_bindings_hear_it) {
    int32_t first = registration(account, "", "bind-1");
    registration(account, "", "");  // no dialog to send in
    int32_t third = registration(account, "", "bind-3");
    notify_mwi(account, 0);
    EXPECT_EQ(notifies(),
              (std::vector<std::string>{"bind-1 message-summary", "bind-3 message-summary"}));
    EXPECT_TRUE(
        logged("Reg " + std::to_string(first) + ", Sent MWI notification  to user 40@example.com"));
    EXPECT_TRUE(
        logged("Reg " + std::to_string(third) + ", Sent MWI notification  to user 40@example.com"));

    // Other events have no fallback; check-sync with a reboot has.
    store.posted.clear();
    notify_xml_mwi(account, 0);
    EXPECT_TRUE(notifies().empty());
    send_account_notify(account, 0, str("check-sync;reboot=true"), str(), str());
    EXPECT_EQ(notifies().size(), 2u);

    int lonely = make_account(domain, "41", "extensions");
    notify_mwi(lonely, 0);
    EXPECT_TRUE(logged("No Reg, not sending MWI notification \"\" to user 41@example.com"));
}

TEST_F(MailboxMwi, the_hot_desk_extension_sees_the_owners_state) {
    int desk = make_account(domain, "41", "extensions");
    set_account_setting(desk, str("cfr"), str("40"));
    registration(desk, "message-summary", "desk-sub");
    notify_mwi(account, 0);
    EXPECT_EQ(notifies(), std::vector<std::string>{"desk-sub message-summary"});
}

TEST_F(MailboxMwi, the_extension_information_document) {
    set_cell(domains, domain, "code_readvm", str("*98"), false, false);
    int32_t id = voicemail("true");
    set_cell(messages, id, "from", str("\"A<&>\" <sip:201@example.com>"), true, false);
    int32_t fax = new_row(messages, false);
    set_cell(messages, fax, "user", str_from_int(account), false, false);
    set_cell(messages, fax, "type", str("fax"), true, false);

    str xml = build_extension_information(account, true, true, true, false);
    EXPECT_FALSE(str_is_empty(xml));
    EXPECT_NE(str_find(xml, str("<retrieve>*98") + str_from_int(id) + str("</retrieve>")), -1);
    EXPECT_EQ(str_find(xml, str("<&>")), -1);
    // One message: the fax is not listed.
    EXPECT_EQ(str_find(xml, str("</message>\r\n  <message>")), -1);
    EXPECT_NE(str_find(xml, str(" <calls>\r\n </calls>\r\n")), -1);
    EXPECT_NE(str_find(xml, str("<account-state name=\"40\">")), -1);

    // Messages only, for every registration.
    str messages_only = build_extension_information(account, true, false, false, false);
    EXPECT_EQ(str_find(messages_only, str("<calls>")), -1);
    EXPECT_EQ(str_find(messages_only, str("<accounts>")), -1);

    drop_all_rows(messages);
    str json = build_extension_information(account, true, true, true, true);
    EXPECT_EQ(text_of(str_left(json, 58)),
              "{ \"action\": \"domain-state\",\r\n\"messages\": [],\r\n\"calls\": [],");
    EXPECT_NE(str_find(json, str("\"accounts\": [{\"account\":\"40\"")), -1);
    EXPECT_EQ(text_of(str_right(json, 2)), "]}");
}

TEST_F(MailboxMwi, feature_events) {
    struct {
        const char *account_timeout, *domain_timeout;
        int rings;
    } cases[] = {{"", "20", 4}, {"", "30", 6}, {"12", "30", 2}, {"", "", 0}, {"x", "", 0}};
    for (auto& c : cases) {
        set_account_setting(account, str("cfn_timeout"), str(c.account_timeout));
        set_cell(domains, domain, "cfn_timeout", str(c.domain_timeout), false, false);
        EXPECT_EQ(forward_ring_count(account), c.rings)
            << c.account_timeout << "/" << c.domain_timeout;
    }

    registration(account, "as-feature-event", "fe-1");
    set_account_setting(account, str("cfa"), str("<&"));
    set_account_setting(account, str("dnd"), str("true"));
    notify_feature_events(account, true, false, false, false, 0);
    std::vector<std::string> bodies;
    ASSERT_EQ(notifies(&bodies), std::vector<std::string>{"fe-1 as-feature-event"});
    EXPECT_EQ(text_of(posted_messages::child(posted_messages::of("SendNotify")[0], "Type")),
              "application/x-as-feature-event+xml");
    EXPECT_NE(
        bodies[0].find("<device>40@example.com</device>\r\n<doNotDisturbOn>true</doNotDisturbOn>"),
        std::string::npos);

    store.posted.clear();
    bodies.clear();
    notify_feature_events(account, true, true, true, true, 0);
    ASSERT_EQ(notifies(&bodies).size(), 1u);
    const std::string& body = bodies[0];
    size_t dnd = body.find("<DoNotDisturbEvent"), all = body.find("forwardImmediate"),
           busy = body.find("forwardBusy"), none = body.find("forwardNoAns");
    ASSERT_NE(none, std::string::npos);
    EXPECT_TRUE(dnd < all && all < busy && busy < none);
    EXPECT_NE(body.find("<forwardTo>&lt;&amp;</forwardTo>"), std::string::npos);
    EXPECT_NE(body.find("<forwardStatus>false</forwardStatus>\r\n<forwardTo></forwardTo>"),
              std::string::npos);
    std::string type = text_of(posted_messages::child(posted_messages::of("SendNotify")[0], "Type"));
    ASSERT_EQ(type.rfind("multipart/mixed;boundary=\"b-", 0), 0u);
    std::string boundary = type.substr(26, 28);
    EXPECT_EQ(body.rfind("--" + boundary + "--\r\n"), body.size() - boundary.size() - 6);

    // Not an extension: nothing.
    store.posted.clear();
    notify_feature_events(make_account(domain, "70", "hunts"), true, true, true, true, 0);
    EXPECT_TRUE(notifies().empty());
}

}  // namespace services_mailbox_mwi
}  // namespace
