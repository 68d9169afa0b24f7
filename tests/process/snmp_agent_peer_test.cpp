// snmpget (Net-SNMP) asks the agent over SNMPv1 from a trusted and from an
// untrusted source.
#include <gtest/gtest.h>

#include "net/udp.h"
#include "process/snmp_agent.h"
#include "store/settings_registry.h"
#include "store/table_loading.h"
#include "tests/process/udp_serving.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace process_snmp_agent_peer {

std::string snmpget(int port, const std::string& objects) {
    return "snmpget -v1 -c s3cret -r 0 -t 1 -On 127.0.0.1:" + std::to_string(port) + " " + objects;
}

TEST(SnmpAgentPeer, SnmpgetFromTrustedAndUntrustedSources) {
    scratch_dir dir;
    ctrl_load_registry();
    register_tables();
    ctrl_write_registry(find_setting(str("ip_snmp_community")), str("s3cret"), false);
    UDP agent;
    ASSERT_TRUE(open_udp(agent, 0, str_bytes(127, 0, 0, 1), true));
    int port = get_udp_port(agent);
    std::string prefix = ".1.3.6.1.4.1." + std::to_string(snmp_enterprise) + ".1.";

    struct {
        const char* trusted;
        bool answered;
    } cases[] = {{"127.0.0.1", true}, {"192.0.2.1", false}};
    for (auto& c : cases) {
        ctrl_write_registry(find_setting(str("snmp_trusted_ip")), str(c.trusted), false);
        peer_program client(snmpget(port, prefix + "13.0 " + prefix + "19.0"));
        str datagram;
        adr_port source;
        ASSERT_TRUE(wait_datagram(agent, datagram, source));
        handle_snmp_packet(agent, datagram, source);
        int status;
        std::string out = client.finish(status);
        if (c.answered) {
            EXPECT_EQ(status, 0) << out;
            EXPECT_NE(out.find(prefix + "13.0 = INTEGER: 0"), std::string::npos) << out;
            EXPECT_NE(out.find(prefix + "19.0 = INTEGER: 0"), std::string::npos) << out;
        } else {
            EXPECT_NE(status, 0) << out;
            EXPECT_NE(out.find("Timeout"), std::string::npos) << out;
        }
    }
}

}  // namespace process_snmp_agent_peer
}  // namespace
