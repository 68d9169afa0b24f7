// The control half's registrar, messaging and dialog handlers, each fed by
// the server half's builder (or, for the dialog messages whose builders
// come with the call ports, the body their catalogue gives, every value
// escaped) through the control-bound queue and the dispatcher, with hostile
// text in every value; the consumer sees each value as it was sent.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/escape.h"
#include "base/format.h"
#include "link/control/ctrl_dispatch.h"
#include "link/control/ctrl_hooks.h"
#include "link/control/dialog_request.h"
#include "link/message_post.h"
#include "link/registrar_post.h"
#include "link/server_dispatch.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "tests/link/link_loop.h"

namespace {
namespace link_control_handlers {

// One hook call as text: the name of the hook first, then its arguments, with numbers in decimal
// and flags as a word or "-". Comparing two lists of these checks at once which hooks ran, in
// which order and with which values.
typedef std::vector<std::string> hook_call;
// The recorders below capture nothing and reach this list by name, which is why it stands outside
// the fixture.
std::vector<hook_call> calls;

std::string t(const str& s) {
    return text_of(s);
}

// Fills the hook table with recorders. Two of them also have to answer: the account lookup and the
// trunk's sender check return fixed numbers, on which the message handler decides whether and for
// whom it sends.
void fill_hooks() {
    ctrl_link_hook_table& k = ctrl_link_hooks;
    // The event is recorded right after the transport and the parameters are not recorded at all.
    // An expected list has to follow this order and not that of the message.
    k.registration_request = [](const register_request_record& r) {
        calls.push_back({"registration_request", t(r.transport), t(r.event), t(r.from), t(r.to),
                         t(r.call_id), std::to_string(r.cseq), t(r.expires), t(r.contact),
                         t(r.instance), t(r.www), t(r.user_agent), t(r.supported),
                         t(r.proxy_require), t(r.body)});
    };
    k.registration_request_update = [](const str& c, uint32_t cseq, const str& e, const str& b) {
        calls.push_back({"registration_request_update", t(c), std::to_string(cseq), t(e), t(b)});
    };
    k.get_register_policy = [](const str& c, const str& f, const str& to) {
        calls.push_back({"get_register_policy", t(c), t(f), t(to)});
    };
    k.expire_registration = [](const str& c) { calls.push_back({"expire_registration", t(c)}); };
    k.handle_button_message = [](int32_t reg, const str& f, const str& to, const str& b) {
        calls.push_back({"handle_button_message", std::to_string(reg), t(f), t(to), t(b)});
    };
    // This lookup answers without recording, so it never shows up in an expected list. Zero means
    // that the address belongs to no account.
    k.find_message_account = [](const str& address) {
        if (str_equals_cstr(address, "<sip:a@pbx>")) return int32_t(11);
        if (str_equals_cstr(address, "<sip:b@pbx>")) return int32_t(12);
        return int32_t(0);
    };
    k.send_instant_message = [](int32_t f, int32_t to, const str& b, const str& type,
                                const str& subject) {
        calls.push_back({"send_instant_message", std::to_string(f), std::to_string(to), t(b),
                         t(type), t(subject)});
    };
    // The call is recorded before it is answered, so a refused message still shows that the check
    // was made and which receiver had been found by then.
    k.find_trunk_message_sender = [](const str& trunk, const str& f, const str& uri,
                                     const str& pai, int32_t receiver) {
        calls.push_back({"find_trunk_message_sender", t(trunk), t(f), t(uri), t(pai),
                         std::to_string(receiver)});
        // Trunk 4 asserts its caller as account 21; no other trunk speaks
        // for an account.
        return str_equals_cstr(trunk, "4") ? int32_t(21) : int32_t(0);
    };
    k.on_message_receipt = [](const str& c) { calls.push_back({"on_message_receipt", t(c)}); };
    // Both call hooks take the same record, so they share this recorder and differ only in the
    // name they pass.
    auto request = [](const char* name, const dialog_request& r) {
        calls.push_back({name, t(r.call_id), t(r.from.text), t(r.to.text), t(r.uri.text),
                         t(r.transport), t(r.trunk), t(r.identity), t(r.id), t(r.pai), t(r.rpi),
                         t(r.sip_id), t(r.replaces), std::to_string(r.codec),
                         r.privacy ? "privacy" : "-", r.alert_info ? "alert" : "-"});
    };
    // A static variable can be used in the two lambdas below without being captured, so they stay
    // free of captures like the other recorders.
    static decltype(request) keep = request;
    k.authorize_incoming_call = [](dialog_request& r) { keep("authorize_incoming_call", r); };
    k.handle_incoming_call = [](dialog_request& r) { keep("handle_incoming_call", r); };
    k.handle_dialog_response = [](const dialog_response& r) {
        calls.push_back({"handle_dialog_response", t(r.call_id), std::to_string(r.cseq),
                         std::to_string(r.code), t(r.method), t(r.state), t(r.redirect),
                         t(r.explanation), r.has_sdp ? "sdp" : "-"});
    };
    k.handle_dialog_hangup = [](const str& c, const str& reason, const str& report) {
        calls.push_back({"handle_dialog_hangup", t(c), t(reason), t(report)});
    };
    k.handle_dialog_refer = [](const refer_request& r) {
        calls.push_back({"handle_dialog_refer", t(r.call_id), std::to_string(r.cseq),
                         t(r.refer_to), t(r.referred_by), t(r.user_agent)});
    };
    k.handle_dialog_record = [](const str& c, const str& s) {
        calls.push_back({"handle_dialog_record", t(c), t(s)});
    };
    k.set_call_cmc = [](int32_t c, const str& cmc) {
        calls.push_back({"set_call_cmc", std::to_string(c), t(cmc)});
    };
    k.handle_dialog_hold = [](const str& c, const str& s) {
        calls.push_back({"handle_dialog_hold", t(c), t(s)});
    };
    k.handle_dialog_timeout = [](const str& c, const str& a1, const str& a2) {
        calls.push_back({"handle_dialog_timeout", t(c), t(a1), t(a2)});
    };
    // The key arrives as a single character and is made a string of length one for the comparison.
    k.handle_dialog_dtmf = [](const str& c, char key) {
        calls.push_back({"handle_dialog_dtmf", t(c), std::string(1, key)});
    };
    k.hangup_call = [](int32_t c, int code, const str& reason) {
        calls.push_back({"hangup_call", std::to_string(c), std::to_string(code), t(reason)});
    };
    k.handle_dialog_eof = [](const str& c) { calls.push_back({"handle_dialog_eof", t(c)}); };
    k.handle_rtp_send_codec = [](const str& c, const str& codec) {
        calls.push_back({"handle_rtp_send_codec", t(c), t(codec)});
    };
    k.handle_recorded_file = [](const str& m, const str& f) {
        calls.push_back({"handle_recorded_file", t(m), t(f)});
    };
}

// The tables and the hook table outlive a test, so each one starts with empty legs, calls and
// registrations and freshly filled hooks.
struct link_control_handlers : testing::Test {
    void SetUp() override {
        set_settings_file_path(str("pbx.xml"));
        ctrl_load_registry();
        register_tables();
        for (table* tb : {&legs, &cobjs, &registrations})
            drop_all_rows(*tb);
        calls.clear();
        fill_hooks();
    }
    void TearDown() override {
        // Emptying the whole table keeps later tests from calling recorders that belong to this
        // file.
        ctrl_link_hooks = {};
    }
    // The builders only queue; the handlers run here. The list is swapped out, so a second run in
    // the same test returns only the calls made since the first.
    std::vector<hook_call> run() {
        drain_control_half();
        std::vector<hook_call> out;
        out.swap(calls);
        return out;
    }
    scratch_dir dir;
    str h = hostile_text();
    // The same text as h in the form the recorders store, so an expected list can name it
    // directly.
    std::string H = text_of(hostile_text());
};

// A dialog message as its catalogue writes it: the children in order,
// every value escaped.
void post_dialog(const char* element, const std::vector<std::pair<const char*, str>>& children) {
    // The element names are literals of the tests and go in through %S; only the values can be
    // hostile, and these go through %m.
    str body = str_format("<sns:%S>", element);
    // The caller decides which children are there and in which order, so a test can leave one out
    // or put CSeq before Call-ID.
    for (const auto& [name, value] : children)
        str_append(body, str_format("<%S>%m</%S>", name, value, name));
    str_append(body, str_format("</sns:%S>", element));
    srv_post_soap(body);
}

TEST_F(link_control_handlers, registrar_messages_reach_the_registrar) {
    register_request_values v;
    // Expires is a number and travels as digits only: hostile text becomes 0.
    for (str* s : {&v.transport, &v.from, &v.to, &v.call_id, &v.expires, &v.contact, &v.event,
                   &v.parameters, &v.instance, &v.www, &v.user_agent, &v.supported,
                   &v.proxy_require, &v.body})
        *s = h;
    // The largest 32-bit value shows that the number is not read as signed on the way.
    v.cseq = 4294967295u;
    srv_post_register_request(v);
    srv_post_rru(h, 9, h, h);
    srv_post_rru(h, 10, str("60"), str_empty);
    srv_post_get_register_policy(h, h, h, h);
    srv_post_register_expires(h);
    srv_post_register_expires(str_empty);  // no registration named
    srv_post_message_receipt(h);
    // Seven messages give six calls: the expiry without a registration is dropped. Hostile text as
    // Expires arrives as "0" in both the request and the update, while 60 arrives unchanged.
    EXPECT_EQ(run(), (std::vector<hook_call>{
                         {"registration_request", H, H, H, H, H, "4294967295", "0", H, H, H, H,
                          H, H, H},
                         {"registration_request_update", H, "9", "0", H},
                         {"registration_request_update", H, "10", "60", ""},
                         {"get_register_policy", H, H, H},
                         {"expire_registration", H},
                         {"on_message_receipt", H},
                     }));
}

TEST_F(link_control_handlers, messages_go_to_buttons_or_accounts) {
    // The button messages name this registration by its callid, and the handler must pass on its
    // row number.
    int32_t reg = new_row(registrations, false);
    set_cell(registrations, reg, "callid", h, false, false);
    // The content type is recognised despite the blanks around it and the parameter after the
    // semicolon.
    srv_post_message(h, h, str(" application/x-buttons ; x"), h, h, h);
    srv_post_message(h, h, str("application/x-buttons"), h, h, str("unknown"));
    srv_post_message(h, h, str("application/x-buttons"), h, h, str_empty);
    srv_post_message(str("<sip:a@pbx>"), str("<sip:b@pbx>"), str("text/plain"), h, h, str_empty);
    srv_post_message(str("<sip:a@pbx>"), h, str("text/plain"), h, h, str_empty);
    // Two of five messages arrive. The button messages with an unknown or empty callid have no
    // registration, and the last text message has a receiver without an account.
    EXPECT_EQ(run(), (std::vector<hook_call>{
                         {"handle_button_message", std::to_string(reg), H, H, H},
                         {"send_instant_message", "11", "12", H, "text/plain", H},
                     }));

    // Over a trunk the From names no sender by itself: the trunk's check
    // decides, and a message it refuses goes nowhere.
    srv_post_message(str("<sip:a@pbx>"), str("<sip:b@pbx>"), str("text/plain"), h, h, str_empty,
                     str("3"), str("sip:b@pbx"), str_empty);
    // The From address is unknown here, yet the message is sent: the account the trunk check
    // returns, 21, takes its place.
    srv_post_message(str("<sip:x@carrier>"), str("<sip:b@pbx>"), str("text/plain"), h, h,
                     str_empty, str("4"), str("sip:b@pbx"), str("<sip:+4930123@carrier>"));
    srv_post_message(str("<sip:a@pbx>"), str("<sip:nobody@pbx>"), str("text/plain"), h, h,
                     str_empty, str("4"), str("sip:nobody@pbx"), str_empty);
    // The third message appears nowhere, not even as a sender check: its receiver has no account,
    // and the receiver is looked up first.
    EXPECT_EQ(run(), (std::vector<hook_call>{
                         {"find_trunk_message_sender", "3", "<sip:a@pbx>", "sip:b@pbx", "", "12"},
                         {"find_trunk_message_sender", "4", "<sip:x@carrier>", "sip:b@pbx",
                          "<sip:+4930123@carrier>", "12"},
                         {"send_instant_message", "21", "12", H, "text/plain", H},
                     }));
}

TEST_F(link_control_handlers, dialog_messages_reach_call_control) {
    std::vector<std::pair<const char*, str>> request = {
        {"Call-ID", str("12")}, {"From", h},     {"To", h},  {"URI", h},
        {"Transport", h},       {"Trunk", h},    {"Identity", h}, {"Id", h},
        {"PAI", h},             {"RPI", h}};
    post_dialog("GetDialogPolicy", request);
    // Only five children are sent. The fields without a child must reach the hook empty, the codec
    // as 0 and both flags off.
    post_dialog("GetDialogPolicy", {{"Call-ID", str("13")}, {"From", h}, {"To", h}, {"URI", h},
                                    {"Transport", h}});
    // The children stand in another order than the recorded fields, so the handler has to find
    // each one by name.
    std::vector<std::pair<const char*, str>> state = {
        {"Call-ID", str("12")}, {"SIP-ID", h},   {"From", h},     {"To", h},
        {"URI", h},             {"Transport", h}, {"Codec", str("8")}, {"Trunk", h},
        {"Replaces", h},        {"Identity", h}, {"Id", h},       {"Privacy", str("true")},
        {"Alert-Info", str("true")}, {"PAI", h}, {"RPI", h}};
    post_dialog("GetDialogState", state);
    post_dialog("DialogResponse", {{"Call-ID", str("12")}, {"CSeq", str("2")},
                                   {"Code", str("183")}, {"Method", h}, {"State", h},
                                   {"Redirect", h}, {"Explanation", h},
                                   {"HasSdp", str("true")}});
    // The report tries to close its own element and to bring in a second Call-ID of 7. Being
    // escaped it remains plain text: the call is still 12 and the report arrives whole.
    post_dialog("DialogHangup",
                {{"Call-ID", str("12")}, {"Reason", h},
                 {"Report", str("</Report><Call-ID>7</Call-ID></sns:DialogHangup>") + h}});
    // A Call-ID that is not a number is passed on as it is, and an absent Report becomes the empty
    // text.
    post_dialog("DialogHangup", {{"Call-ID", str("out@pbx")}, {"Reason", str("nomedia")}});
    post_dialog("DialogRefer", {{"CSeq", str("5")}, {"Call-ID", str("12")}, {"ReferTo", h},
                                {"ReferredBy", h}, {"UserAgent", h}});
    post_dialog("DialogRec", {{"Call-ID", str("12")}, {"State", h}});
    post_dialog("DialogHold", {{"Call-ID", str("12")}, {"State", h}});
    post_dialog("DialogTimoutReport", {{"Call-ID", str("12")}, {"Arg1", h}, {"Arg2", h}});
    post_dialog("DialogDTMF", {{"Call-ID", str("12")}, {"DTMF", str("*")}});
    // Two characters are not one key, so this message gives no call; the expected list holds only
    // the "*".
    post_dialog("DialogDTMF", {{"Call-ID", str("12")}, {"DTMF", str("12")}});
    post_dialog("DialogEOF", {{"Call-ID", str("12")}, {"File", h}});
    post_dialog("RtpSendCodec", {{"Call-ID", str("12")}, {"Codec", h}});
    post_dialog("FileWritten", {{"Message", h}, {"File", h}});
    std::string report = "</Report><Call-ID>7</Call-ID></sns:DialogHangup>" + H;
    // Fifteen messages give fourteen calls, in the order they were posted. The file name sent with
    // DialogEOF is not handed to its hook.
    EXPECT_EQ(run(), (std::vector<hook_call>{
                         {"authorize_incoming_call", "12", H, H, H, H, H, H, H, H, H, "", "", "0",
                          "-", "-"},
                         {"authorize_incoming_call", "13", H, H, H, H, "", "", "", "", "", "", "",
                          "0", "-", "-"},
                         {"handle_incoming_call", "12", H, H, H, H, H, H, H, H, H, H, H, "8",
                          "privacy", "alert"},
                         {"handle_dialog_response", "12", "2", "183", H, H, H, H, "sdp"},
                         {"handle_dialog_hangup", "12", H, report},
                         {"handle_dialog_hangup", "out@pbx", "nomedia", ""},
                         {"handle_dialog_refer", "12", "5", H, H, H},
                         {"handle_dialog_record", "12", H},
                         {"handle_dialog_hold", "12", H},
                         {"handle_dialog_timeout", "12", H, H},
                         {"handle_dialog_dtmf", "12", "*"},
                         {"handle_dialog_eof", "12"},
                         {"handle_rtp_send_codec", "12", H},
                         {"handle_recorded_file", H, H},
                     }));
}

TEST_F(link_control_handlers, messages_without_an_identifier_name_no_leg) {
    for (const char* element :
         {"GetDialogPolicy", "GetDialogState", "DialogResponse", "DialogHangup", "DialogRefer",
          "DialogRec", "CMC", "DialogHold", "DialogTimoutReport", "DialogDTMF", "DialogEND",
          "DialogEOF", "RtpSendCodec", "RegisterRequest", "RRU", "GetRegisterPolicy",
          "RegisterExpires", "MessageReceipt"}) {
        // Each element is sent once with an empty Call-ID and once with none. The DTMF value is a
        // valid key, so that message can be dropped only for its identifier.
        post_dialog(element, {{"Call-ID", str_empty}, {"DTMF", str("1")}, {"Reason", str("x")}});
        post_dialog(element, {{"DTMF", str("1")}});
    }
    // A leg still waiting for its port is never found by the empty text.
    int32_t leg = new_row(legs, false);
    set_cell(legs, leg, "ref", str("1"), false, false);
    post_dialog("DialogEND", {{"Call-ID", str_empty}});
    post_dialog("UpdateCID", {{"Old", str_empty}, {"New", str("4")}});
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(t(get(legs, leg, "id")), "");
}

TEST_F(link_control_handlers, legs_get_their_port_and_their_end) {
    // Makes a leg from the four cells the handlers go by: its port, its Call-ID, its state and the
    // call it belongs to, where 0 stands for no call.
    auto make = [](const char* id, const char* cid, const char* state, int call) {
        int32_t l = new_row(legs, false);
        set_cell(legs, l, "id", str(id), false, false);
        set_cell(legs, l, "cid", str(cid), false, false);
        set_cell(legs, l, "state", str(state), false, false);
        set_cell(legs, l, "ref", str_from_int(call), false, false);
        return l;
    };
    // Three legs share the Call-ID a@pbx. This one already has its port, so the update below must
    // pass it over.
    int32_t answered = make("5", "a@pbx", "connected", 0);
    int32_t waiting = make("", "a@pbx", "alerting", 21);
    int32_t later = make("", "a@pbx", "alerting", 22);
    int32_t ended = make("6", "e@pbx", "terminated", 23);
    int32_t live = make("8", "l@pbx", "connected", 24);
    // The port goes to the first leg of that Call-ID whose id is still empty, which is the one of
    // call 21; only one leg is filled per message.
    post_dialog("UpdateCID", {{"Old", str("a@pbx")}, {"New", str("9")}});
    post_dialog("UpdateCID", {{"Old", str("none@pbx")}, {"New", str("10")}});
    // This leg is already terminated, so its end asks for no hangup. The connected one in the next
    // message is hung up with 486.
    post_dialog("DialogEND", {{"Call-ID", str("6")}});
    post_dialog("DialogEND", {{"Call-ID", str("8")}});
    post_dialog("DialogEND", {{"Call-ID", str("5")}});  // a leg without call object
    post_dialog("DialogEND", {{"Call-ID", str("77")}});
    post_dialog("CMC", {{"Call-ID", str("8")}, {"Cmc", h}});
    // When this is handled, the leg of call 21 has its port, and the leg of call 22 is the only
    // one of this Call-ID without one. The value goes to call 22.
    post_dialog("CMC", {{"Call-ID", str("a@pbx")}, {"Cmc", h}});  // found by its Call-ID
    post_dialog("CMC", {{"Call-ID", str("77")}, {"Cmc", h}});
    // Nine messages give three calls. Those naming port 77 or none@pbx find no leg, and the leg
    // with ref 0 has no call to hang up.
    EXPECT_EQ(run(), (std::vector<hook_call>{
                         {"hangup_call", "24", "486", "Busy Here"},
                         {"set_call_cmc", "24", H},
                         {"set_call_cmc", "22", H},
                     }));
    EXPECT_EQ(t(get(legs, answered, "id")), "5");
    EXPECT_EQ(t(get(legs, waiting, "id")), "9");
    EXPECT_EQ(t(get(legs, later, "id")), "");
    // The new port is also found by the lookup other handlers use, not only in the cell.
    EXPECT_EQ(find_leg_by_dialog_id(str("9")), waiting);
    (void)ended;
    (void)live;
}

TEST_F(link_control_handlers, a_consumer_nobody_filled_is_logged) {
    // Undoes what SetUp filled in, so each handler finds its hook empty and has to log that
    // instead of calling it.
    ctrl_link_hooks = {};
    logging_active = true;
    set_log_level(LOG_SOAP, str("3"));
    set_log_max_entries(-1);
    restart_log_capture();
    post_dialog("DialogEOF", {{"Call-ID", str("12")}});
    srv_post_register_expires(str("r1"));
    // The queue is drained directly, since with empty hooks there are no recorded calls to
    // collect.
    drain_control_half();
    set_log_level(LOG_SOAP, str("0"));
    // The whole list is compared, so exactly one line per message is allowed, in posting order and
    // naming the hook and not the message.
    EXPECT_EQ(captured_log_lines(),
              (std::vector<std::string>{"link: no handler for handle_dialog_eof",
                                        "link: no handler for expire_registration"}));
}

}  // namespace link_control_handlers
}  // namespace
