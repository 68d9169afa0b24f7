// The SIP thread drains the server-bound queue itself: with no SIP timer
// thread running, a phone's REGISTER reaches the control half and the
// control half's answer leaves as SIP from the SIP thread.
#include "sip/sip_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/mutex.h"
#include "base/timer.h"
#include "base/xml.h"
#include "link/control_queue.h"
#include "link/server_dispatch.h"
#include "link/server_queue.h"
#include "net/interfaces.h"
#include "net/run_locks.h"
#include "sip/registrar/registrar_dialog.h"
#include "sip/registrar/registrar_soap.h"
#include "sip/sip_message.h"
#include "sip/transport/sip_sockets.h"
#include "support/free_ports.h"
#include "support/hex.h"
#include "tests/sip/transaction/udp_peer.h"
#include "tests/sip/transport/server_settings.h"

namespace {
namespace sip_sip_threads {

// The SIP thread's loop on a thread of its own, with live locks as in the
// daemon; the SIP timer thread does not run.
struct sip_thread_running {
    std::atomic<bool> stop{false};
    std::thread thread;
    sip_thread_running() {
        single_threaded = false;
        thread = std::thread([this] {
            mutex_lock(srv_run_mutex, "sip_thread", 1);
            while (!stop)
                sip_loop_turn(1000);
            mutex_unlock(srv_run_mutex, "sip_thread", 2);
        });
    }
    ~sip_thread_running() {
        stop = true;
        wake_sip_loop();
        thread.join();
        single_threaded = true;
    }
};

// The next control-bound message's element name and Call-ID, waiting for
// its post at most 10 s.
bool next_control_message(std::string& element, std::string& call_id) {
    wakeup_event posted;
    register_wakeup(ctrl_scheduler, posted);
    str envelope;
    bool found = false;
    for (int i = 0; i < 100 && !(found = take_control_message(envelope)); i++)
        wakeup_event_wait_ms(posted, 100);
    register_wakeup(ctrl_scheduler);
    if (!found) return false;
    xml_node root(envelope, 1);
    str parts = xml_content(root), name, body, content, child, inner;
    while (take_child_element(parts, name, body))
        if (take_child_element(body, name, content)) {
            element = text_of(name);
            while (take_child_element(content, child, inner))
                if (text_of(child) == "Call-ID") call_id = text_of(xml_unescape(inner));
            return true;
        }
    return false;
}

TEST(sip_threads, the_sip_thread_sends_what_a_control_message_makes) {
    server_settings settings;
    use_ipv4 = true;
    use_ipv6 = false;
    int port = free_loopback_port();
    settings.set("ip_sip_udp_port", ("127.0.0.1:" + std::to_string(port)).c_str());
    sip_set_port();
    set_srv_soap_handler("SetRegisterPolicy", soap_register_policy_set);
    str ignored;
    while (take_control_message(ignored)) {
    }
    udp_peer phone;
    std::string phone_port = std::to_string(phone.port);
    {
        sip_thread_running sip;
        std::string request =
            "REGISTER sip:pbx.test SIP/2.0\r\n"
            "Via: SIP/2.0/UDP 127.0.0.1:" + phone_port + ";branch=z9hG4bK-thread-1;rport\r\n"
            "From: <sip:alice@pbx.test>;tag=t1\r\nTo: <sip:alice@pbx.test>\r\n"
            "Call-ID: thread-1@phone\r\nCSeq: 1 REGISTER\r\nMax-Forwards: 70\r\n"
            "Contact: <sip:alice@127.0.0.1:" + phone_port + ">\r\nContent-Length: 0\r\n\r\n";
        ASSERT_TRUE(phone.send_to(port, request));

        std::string element, call_id;
        ASSERT_TRUE(next_control_message(element, call_id));
        EXPECT_EQ(element, "GetRegisterPolicy");
        EXPECT_EQ(call_id, "thread-1@phone");
        // The control half's answer, posted as ctrl_post_soap posts it.
        dravel_post(srv_envelope(str(
            "<sns:SetRegisterPolicy><CallID>thread-1@phone</CallID><Found>true</Found>"
            "<Realm>pbx.test</Realm><Username>alice</Username><Password>secret</Password>"
            "</sns:SetRegisterPolicy>")));

        std::string wire = phone.receive(10000);
        ASSERT_FALSE(wire.empty()) << "the challenge arrives";
        sip_message answer(str(wire.data(), int(wire.size())));
        EXPECT_EQ(answer.status, 401);
        EXPECT_EQ(text_of(answer.call_id), "thread-1@phone");
        EXPECT_EQ(srv_queue_size(), 0);
    }
    clear_registrar_dialogs();
    settings.set("ip_sip_udp_port", "");
    sip_set_port();
}

}  // namespace sip_sip_threads
}  // namespace
