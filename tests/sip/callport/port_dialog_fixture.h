// An outgoing call port for the tests of the requests a port sends and the
// responses it handles: the table, settings and log of port_table_test, the
// responses and requests recorded in place of the transport, the dialog's
// neighbours replaced by recorders, and this module's own entries connected.
#pragma once

#include <string>
#include <vector>

#include "sip/callport/port_requests.h"
#include "sip/callport/port_responses_in.h"
#include "tests/sip/callport/port_fixture.h"
#include "tests/sip/callport/port_support.h"

class port_dialog_test : public port_table_test {
  protected:
    void SetUp() override {
        port_table_test::SetUp();
        saved_sip_level = get_log_level(LOG_SIP);
        set_log_level(LOG_SIP, str("9"));
        // Kept process-wide once read: every test here logs route sets.
        set_setting("log_sip_routing", "true");
        state = new port_test_state();
        restart_log_capture();
    }
    void TearDown() override {
        delete state;
        set_log_level(LOG_SIP, str_from_int(saved_sip_level));
        port_table_test::TearDown();
    }

    // A port of an outgoing call from 200 to bob, the empty tag's route set
    // holding the hops given (the target last).
    call_port& outgoing_port(const std::vector<const char*>& hops) {
        int number = allocate_call_port(str("out-1@pbx.example"), str("pbx-tag"));
        call_port& port = get_call_port(number);
        port.call_id = str("out-1@pbx.example");
        port.from = sip_address(str("\"Desk\" <sip:200@pbx.example>;tag=pbx-tag"));
        port.to = sip_address(str("<sip:bob@carrier.example>"));
        build_local_contact(port);
        route_set_entry& entry = port.route_sets[str()];
        for (const char* hop : hops)
            entry.hops.push_back(sip_address(str(hop)));
        return port;
    }

    // A request of the port's dialog as the request builders hand it over.
    static sip_message dialog_request(call_port& port, const char* method,
                                      const char* remote_tag = "") {
        sip_message m(str(method), port.from, port.to, port.call_id, str(method));
        if (*remote_tag) sip_address_set_tag(m.to, str(remote_tag));
        return m;
    }

    // The requests recorded since the last call, taken out of the record.
    static std::vector<sip_message> take_requests() {
        std::vector<sip_message> out;
        for (sip_message& m : sent_packets)
            if (m.request) out.push_back(m);
        sent_packets.clear();
        return out;
    }

    static bool log_has(const std::string& text) {
        for (const std::string& line : captured_log_lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    port_test_state* state = nullptr;

  private:
    int saved_sip_level = 0;
};
