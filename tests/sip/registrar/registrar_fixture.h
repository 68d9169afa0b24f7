// A registrar under test: received requests go through the receive pipeline,
// what it sends is recorded, and the control-bound messages it posts are
// read back by element and child name.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/log_memory.h"
#include "base/xml.h"
#include "link/control_queue.h"
#include "link/server_dispatch.h"
#include "sip/digest_auth.h"
#include "sip/registrar/registrar_dialog.h"
#include "sip/registrar/registrar_soap.h"
#include "sip/transaction/cseq_store.h"
#include "sip/transport/sip_receive.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "tests/sip/sent_packets.h"

// One control-bound message: its element name and unescaped children.
struct posted_message {
    std::string element;
    std::map<std::string, std::string> children;
    std::string operator[](const char* name) const {
        auto it = children.find(name);
        return it == children.end() ? std::string() : it->second;
    }
    bool has(const char* name) const { return children.count(name) > 0; }
};

inline std::vector<posted_message> take_posted() {
    std::vector<posted_message> out;
    str envelope;
    while (take_control_message(envelope)) {
        xml_node root(envelope, 1);
        str parts = xml_content(root), name, body;
        while (take_child_element(parts, name, body)) {
            str element, content;
            while (take_child_element(body, element, content)) {
                posted_message m{text_of(element), {}};
                str child, inner;
                while (take_child_element(content, child, inner))
                    m.children[text_of(child)] = text_of(xml_unescape(inner));
                out.push_back(m);
            }
        }
    }
    return out;
}

inline std::vector<posted_message> posted_named(const std::vector<posted_message>& all,
                                                const char* element) {
    std::vector<posted_message> out;
    for (const posted_message& m : all)
        if (m.element == element) out.push_back(m);
    return out;
}

inline adr_port endpoint(const char* ip, int port) {
    adr_port a;
    adr_port_init(a, parse_ip_adr(str(ip)), port);
    return a;
}

// A REGISTER or SUBSCRIBE as a device sends it; extra lines end in CRLF.
struct device_request {
    std::string method = "REGISTER";
    std::string call_id = "reg-1@phone";
    int cseq = 1;
    std::string user = "alice";
    std::string contact = "<sip:alice@192.0.2.10:5060>";
    std::string extra;
    std::string authorization;
    std::string body;
    // Told apart from a retransmission of the same CSeq.
    std::string branch_suffix;

    std::string wire() const {
        std::string t = method + " sip:pbx.test SIP/2.0\r\n"
                        "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK-" +
                        std::to_string(std::hash<std::string>()(call_id)) + "-" +
                        std::to_string(cseq) + branch_suffix + ";rport\r\n"
                        "From: \"Alice & Co\" <sip:" +
                        user + "@pbx.test>;tag=dev1\r\nTo: <sip:" + user +
                        "@pbx.test>\r\nCall-ID: " + call_id + "\r\nCSeq: " + std::to_string(cseq) +
                        " " + method + "\r\nMax-Forwards: 70\r\n";
        if (!contact.empty()) t += "Contact: " + contact + "\r\n";
        if (!authorization.empty()) t += "Authorization: " + authorization + "\r\n";
        t += extra;
        t += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return t;
    }
};

class registrar_test : public testing::Test {
  protected:
    sent_packet_recorder recorder;
    bool saved_logging = logging_active;
    int saved_levels[LOG_CATEGORIES] = {};

    void SetUp() override {
        set_srv_soap_handler("SetRegisterPolicy", soap_register_policy_set);
        set_srv_soap_handler("RegisterResponse", soap_register_response);
        set_srv_soap_handler("SendNotify", soap_send_notify);
        set_srv_soap_handler("SendMessage", soap_send_message);
        set_srv_soap_handler("SetPassword", soap_set_password);
        cseq_store.clear();
        take_posted();
        // A limit logs one line an interval; a line an earlier test made is
        // not this test's, which may look for its own.
        for (limit_report* limit :
             {&registrar_source_limit, &registrar_total_limit, &registrar_stateless_challenges})
            limit->next_line = 0;
        logging_active = true;
        for (int c = 0; c < LOG_CATEGORIES; c++) {
            saved_levels[c] = get_log_level(c);
            set_log_level(c, str("9"));
        }
        set_log_max_entries(-1);
        restart_log_capture();
    }
    void TearDown() override {
        clear_registrar_dialogs();
        cseq_store.clear();
        take_posted();
        for (int c = 0; c < LOG_CATEGORIES; c++)
            set_log_level(c, str_from_int(saved_levels[c]));
        logging_active = saved_logging;
    }

    std::string log_text() {
        std::string all;
        for (const log_entry& e : get_log_entries().entries)
            all += text_of(e.message) + "\n";
        return all;
    }

    // Sends the request from the source through the receive pipeline.
    void receive(const device_request& r, const adr_port& from = endpoint("192.0.2.10", 5060),
                 const char* transport = "udp", const char* connection = "udp:0.0.0.0:5060") {
        std::string w = r.wire();
        handle_sip_packet(str(connection), str(w.data(), int(w.size())), from, str(transport),
                          false);
    }

    void post(const std::string& body) {
        srv_dispatch_soap(srv_envelope(str(body.data(), int(body.size()))));
    }

    // As the control half answers: without the account, the domain is named
    // only when it is served (domain not 0).
    void policy(const std::string& call_id, bool found = true, const std::string& trusted = "",
                int domain = 3) {
        std::string served =
            found || domain ? "<Domain>" + std::to_string(domain) + "</Domain>" : "";
        post("<sns:SetRegisterPolicy><CallID>" + call_id + "</CallID><Found>" +
             (found ? "true" : "false") + "</Found>" +
             (found ? "<Trusted>" + trusted +
                          "</Trusted><Realm>test.local</Realm><Username>alice</Username>"
                          "<Password>secret</Password>"
                    : "") +
             served + "</sns:SetRegisterPolicy>");
    }

    void grant(const std::string& call_id, int cseq, int expires, int code = 200,
               const std::string& explanation = "") {
        post("<sns:RegisterResponse><CallID>" + call_id + "</CallID><CSeq>" +
             std::to_string(cseq) + "</CSeq><Code>" + std::to_string(code) +
             "</Code><Explanation>" + explanation + "</Explanation><Expires>" +
             std::to_string(expires) + "</Expires></sns:RegisterResponse>");
    }

    // The Authorization answering the last challenge sent.
    std::string answer_last_challenge(const char* password = "secret", const char* user = "alice") {
        EXPECT_FALSE(sent_packets.empty());
        if (sent_packets.empty()) return "";
        sip_message& challenge = sent_packets.back();
        std::vector<str> www{sip_message_get_header(challenge, "WWW-Authenticate")};
        return text_of(answer_challenge_header("Authorization", challenge.call_id, www, str(),
                                            challenge.cseq_method, str("sip:pbx.test"), str(user),
                                            str(password), -1));
    }

    // A REGISTER taken through policy, challenge and grant: the dialog holds
    // a binding of the given expiry.
    void register_device(device_request r, int expires = 60,
                         const adr_port& from = endpoint("192.0.2.10", 5060),
                         const char* transport = "udp", const char* connection = "udp:0.0.0.0:5060") {
        receive(r, from, transport, connection);
        policy(r.call_id);
        r.cseq++;
        r.authorization = answer_last_challenge();
        receive(r, from, transport, connection);
        grant(r.call_id, r.cseq, expires);
        take_posted();
        sent_packets.clear();
    }
};
