// Call ports for the media tests: the port table of the call-port tests with
// the media side connected as the server half's wiring connects it, and
// ports taken as new calls.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "media/port_groups.h"
#include "media/port_links.h"
#include "media/rtp_send.h"
#include "net/udp.h"
#include "sip/callport/call_port.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/callport/port_shared.h"
#include "sip/transport/sip_connection.h"
#include "tests/media/audio_support.h"
#include "tests/media/media_hooks.h"
#include "tests/sip/callport/port_fixture.h"

class port_media_test : public port_table_test {
  protected:
    void SetUp() override {
        port_table_test::SetUp();
        fill_media_hooks();
    }
    void TearDown() override {
        port_table_test::TearDown();
        clear_port_groups();
        // A port that sent started the process-wide clock; with every port
        // freed no port is clocked, so a tick stops it for the next test.
        next_rtp_batch();
        // A port's SIP went out over a connection of the process-wide table,
        // which no SIP loop here ever finds broken: a later test sending to
        // the same peer would be handed the dead connection.
        clear_sip_connections();
    }

    // A port taken and set up as a new call.
    static call_port& new_port(const char* call_id) {
        int n = allocate_call_port(str(call_id), str());
        EXPECT_GE(n, 0);
        call_port& port = get_call_port(n < 0 ? 0 : n);
        setup_call_port(port, str(call_id));
        return port;
    }
};

inline str frame_of(const std::vector<int16_t>& samples) {
    return str(reinterpret_cast<const char*>(samples.data()), int(samples.size() * 2));
}

// A 10-ms frame of one repeated sample.
inline str flat_frame(int16_t value) {
    return frame_of(std::vector<int16_t>(80, value));
}

// One datagram waiting on the socket within wait_ms; "" when none came.
inline std::string receive_one(UDP& u, int wait_ms = 2000, adr_port* from = nullptr) {
    pollfd entry = {udp_socket(u), POLLIN, 0};
    if (poll(&entry, 1, wait_ms) != 1) return "";
    str data;
    adr_port source;
    receive_udp(u, data, source);
    if (from) *from = source;
    return text_of(data);
}
