// The NOTIFY bodies byte for byte: dialog elements in their early and
// confirmed forms, held parties, the dummy elements, peer text escaped,
// the PIDF note, the account-state element and the RLMI presence list with
// the index rows that bring the listed accounts to it.
#include <gtest/gtest.h>

#include <string>

#include "base/escape.h"
#include "calls/call_presence.h"
#include "support/hex.h"
#include "tests/calls/presence_fixture.h"

namespace {
namespace calls_presence_bodies {

// Compares the generated presence XML with literal text, so a change of a single byte in a
// compared body shows. Most tests set up a call or an extension cell, let collect_dialog_items
// turn the store into items and render those with format_dialog_element, which elements_of joins
// for one account. The later tests call the PIDF, account-state and presence-list writers
// directly; the list test also goes through the NOTIFY capture of the fixture, because its index
// rows matter to later updates.
struct PresenceBodies : testing::Test, presence_store {
    std::string elements_of(int account) {
        std::string out;
        for (const dialog_item& i : collect_dialog_items(account))
            out += text_of(format_dialog_element(i, domain));
        return out;
    }
};

TEST_F(PresenceBodies, ringing_call_early_and_confirmed) {
    call_between(ext41, ext40, "alerting");
    int32_t leg = str_to_int(get(cobjs, 1, "leg"));
    (void)leg;
    // The alerting call is early for the called side, whose dialog id equals the call id. The To
    // header made by call_between has no display name, hence the empty display-name for 40.
    EXPECT_EQ(elements_of(ext40),
              "<dialog id=\"c1@host\" call-id=\"c1@host\" direction=\"recipient\"><state>early"
              "</state><local><identity display-name=\"\">sip:40@example.com</identity><target "
              "uri=\"sip:40@example.com\"/></local><remote><identity display-name=\"Caller 41\">"
              "sip:41@example.com</identity><target uri=\"sip:41@example.com\"/></remote>"
              "</dialog>\r\n");
    std::string caller = elements_of(ext41);
    // The caller's dialog id is not the plain call id, so the comparison starts behind it and the
    // last check covers just the opening of the element. The caller is confirmed while the other
    // side still rings, and this form has no line end after the closing tag.
    EXPECT_EQ(caller.substr(caller.find(" call-id")),
              " call-id=\"c1@host\" direction=\"initiator\"><state>confirmed</state><local>"
              "<identity display-name=\"Caller 41\">sip:41@example.com</identity><target "
              "uri=\"sip:41@example.com\"/></local><remote><identity display-name=\"\">"
              "sip:40@example.com</identity><target uri=\"sip:40@example.com\"/></remote>"
              "</dialog>");
    EXPECT_EQ(caller.rfind("<dialog id=\"", 0), 0u);
}

TEST_F(PresenceBodies, held_side_gets_the_rendering_parameter) {
    call_between(ext41, ext40, "holding");
    std::string held = elements_of(ext40), holder = elements_of(ext41);
    // With the state holding it is 41 who holds, so the parameter lands on the remote target in
    // the element of 40. Hold does not alter the dialog state: both sides stay confirmed.
    EXPECT_NE(held.find("<target uri=\"sip:41@example.com\"><param pname=\"sip.rendering\" "
                        "pval=\"no\"/></target>"),
              std::string::npos);
    EXPECT_EQ(holder.find("sip.rendering"), std::string::npos);
    EXPECT_NE(held.find("<state>confirmed</state>"), std::string::npos);
    EXPECT_NE(holder.find("<state>confirmed</state>"), std::string::npos);
}

TEST_F(PresenceBodies, dummy_elements) {
    set_extension(ext40, "dnd", "true");
    // Do-not-disturb has no call behind it, so the element carries just an id and a state, without
    // parties or direction.
    EXPECT_EQ(elements_of(ext40), "<dialog id=\"dummy\"><state>confirmed</state></dialog>");
    int flag = make_account(domain, "flag1", "srvflags");
    hooks.get_service_flag_state = [](int) { return str("true"); };
    std::string uri = text_of(get_account_uri(flag, 0));
    // A raised service flag has no peer either, but here the flag's own URI fills both the local
    // and the remote side.
    EXPECT_EQ(elements_of(flag),
              "<dialog id=\"dummy\" call-id=\"dummy\" direction=\"recipient\"><state>confirmed"
              "</state><local><identity display-name=\"\">" +
                  uri + "</identity><target uri=\"" + uri +
                  "\"/></local><remote><identity display-name=\"\">" + uri +
                  "</identity><target uri=\"" + uri + "\"/></remote></dialog>");
    // Other state words show nothing.
    dialog_item off;
    off.state = str("off");
    EXPECT_EQ(text_of(format_dialog_element(off, domain)), "");
}

TEST_F(PresenceBodies, peer_text_is_escaped) {
    // The call id holds all four characters that the escaping must replace: less-than,
    // greater-than, ampersand and the double quote, which would otherwise end the attribute.
    int32_t call = call_between(ext41, ext40, "connected", "a<b>&\"c");
    set_cell(cobjs, call, "from", str("\"Tom & <Jerry>\" <sip:41@example.com>"), false, false);
    std::string callee = elements_of(ext40);
    EXPECT_NE(callee.find("display-name=\"Tom &amp; &lt;Jerry&gt;\""), std::string::npos) << callee;
    EXPECT_NE(callee.find("call-id=\"a&lt;b&gt;&amp;&quot;c\""), std::string::npos) << callee;
    // Alerting switches the callee from the confirmed to the early form, so the display name is
    // checked in both.
    set_cell(cobjs, call, "state", str("alerting"), false, false);
    callee = elements_of(ext40);
    EXPECT_NE(callee.find("display-name=\"Tom &amp; &lt;Jerry&gt;\""), std::string::npos) << callee;
    EXPECT_EQ(callee.find("<Jerry>"), std::string::npos);
    std::string pidf = text_of(format_presence_document(ext40, collect_dialog_items(ext40), domain));
    EXPECT_EQ(pidf.find("<Jerry>"), std::string::npos) << pidf;
}

TEST_F(PresenceBodies, presence_document) {
    std::string empty = text_of(format_presence_document(ext40, {}, domain));
    // With no items the account is still open, its activity is unknown and the note is an empty
    // element. The account id makes the tuple and person ids distinct: account 7 gives t7 and p7.
    EXPECT_EQ(empty,
              "<?xml version='1.0' encoding='UTF-8'?><presence xmlns='urn:ietf:params:xml:ns:pidf' "
              "xmlns:dm='urn:ietf:params:xml:ns:pidf:data-model' "
              "xmlns:rpid='urn:ietf:params:xml:ns:pidf:rpid' "
              "xmlns:c='urn:ietf:params:xml:ns:pidf:cipid' entity='sip:40@example.com'><tuple "
              "id='t" +
                  std::to_string(ext40) +
                  "'><status><basic>open</basic></status></tuple>"
                  "<dm:person id='p" +
                  std::to_string(ext40) +
                  "'><rpid:activities><rpid:unknown/>"
                  "</rpid:activities><dm:note></dm:note></dm:person></presence>");
    set_extension(ext40, "dnd", "true");
    // The item list is empty again, so the note has to come from the extension's dnd cell and not
    // from a dialog item.
    std::string dnd = text_of(format_presence_document(ext40, {}, domain));
    EXPECT_NE(dnd.find("<dm:note>(DND)</dm:note>"), std::string::npos) << dnd;
}

TEST_F(PresenceBodies, account_state_of_a_hunt_group) {
    int hunt = make_account(domain, "600", "hunts");
    set_cell(domains, domain, "code_connect", str("*601"), false, false);
    int32_t waiting = call_between(ext41, hunt, "alerting");
    // This cell decides whether a call is listed: the second call, left without it, does not
    // appear below. The state written out is still alerting, not ringing.
    set_cell(cobjs, waiting, "is", str("ringing"), false, false);
    int32_t unset = call_between(ext42, hunt, "alerting", "c2@host");
    (void)unset;
    std::string leg = text_of(get(cobjs, waiting, "leg"));
    // The pickup code is code_connect followed directly by the primary leg's row number, so leg 7
    // would give *6017. The quotes and angle brackets of the From and To values are escaped as
    // element text.
    EXPECT_EQ(text_of(format_account_state(hunt)),
              "<account-state name=\"600\">\r\n<call>\r\n<from>&quot;Caller 41&quot; "
              "&lt;sip:41@example.com&gt;</from>\r\n<to>&lt;sip:600@example.com&gt;</to>\r\n"
              "<state>alerting</state>\r\n<pickup>*601" +
                  leg +
                  "</pickup>\r\n</call>\r\n"
                  "</account-state>\r\n");
}

TEST_F(PresenceBodies, presence_list_and_its_index) {
    int ext50 = make_account(domain, "50", "extensions");
    // The pattern matches 40, 41 and 42, but the body below names just 40 and 41: the list's own
    // account is left out, and 50 does not match.
    set_extension(ext42, "presence", "4*");
    int32_t list = subscribe(ext42, ext42, "presence");
    add_presence_list_index(ext50, list, str("presence"));  // a stale row, replaced
    send_presence_list_notify(ext42, list);
    ASSERT_EQ(sent_notifies().size(), 1u);
    // This reference points into the captured list and must not be used after the clear further
    // down.
    const sent_notify& n = sent_notifies()[0];
    EXPECT_EQ(n.type,
              "multipart/related;type=\"application/rlmi+xml\"; start=\"<sip:42@example.com>\"; "
              "boundary=\"break\"");
    std::string r40 = "<resource uri=\"sip:40@example.com\"><name>" +
                      text_of(xml_escape(get_account_display_name(ext40))) + "</name></resource>";
    std::string r41 = "<resource uri=\"sip:41@example.com\"><name>" +
                      text_of(xml_escape(get_account_display_name(ext41))) + "</name></resource>";
    EXPECT_EQ(n.body,
              "--break\r\nContent-Transfer-Encoding: binary\r\nContent-ID: <sip:42@example.com>\r\n"
              "Content-Type: application/rlmi+xml;charset=\"UTF-8\"\r\n\r\n<?xml version=\"1.0\" "
              "encoding=\"UTF-8\"?><list xmlns=\"urn:ietf:params:xml:ns:rlmi\" "
              "uri=\"sip:42@example.com\" version=\"1\" fullState=\"true\">" +
                  r40 + r41 + "</list>\r\n--break--\r\n");
    // One index row each for 40 and 41. Had the row of 50 survived, the count would be 3.
    EXPECT_EQ(count(regidx, str("reg"), str_from_int(list)), 2);
    // The listed accounts now reach the list subscription with their PIDF.
    sent_notifies().clear();
    call_between(ext41, ext50, "alerting");
    // Account 41 has no subscription of its own here; the index row alone leads from it to the
    // list registration. The update carries the plain PIDF of 41, not the multipart list again.
    update_presence(ext41, 0);
    ASSERT_EQ(sent_notifies().size(), 1u);
    EXPECT_EQ(sent_notifies()[0].registration, list);
    EXPECT_EQ(sent_notifies()[0].type, "application/pidf+xml");
    EXPECT_NE(sent_notifies()[0].body.find("entity='sip:41@example.com'"), std::string::npos);
    // An account that keeps 42 from watching it is left out.
    set_cell(users, ext41, "dialog_subscribe", str("40"), false, false);
    presence_list names;
    get_presence_list(domain, ext42, names, str("presence"));
    // The permission cell of 41 now admits 40 alone, so of the two matching accounts 40 remains;
    // names is keyed by the user part.
    EXPECT_EQ(names.size(), 1u);
    EXPECT_EQ(names.count(str("40")), 1u);
}

}  // namespace calls_presence_bodies
}  // namespace
