// The server half's wiring: the call ports joined to the real codec
// registry (names, the preference list, payload maps and the coder states a
// port holds by handle), and the handlers of the server-bound messages.
#include "process/wiring_server.h"

#include <gtest/gtest.h>

#include <string>

#include "link/server_dispatch.h"
#include "media/codec_registry.h"
#include "media/payload_conversion.h"
#include "sip/callport/call_port.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/callport/port_shared.h"
#include "sip/domains/srv_domains.h"
#include "sip/sip_figures.h"
#include "sip/trunk/srvtrunk.h"

namespace {
namespace process_wiring_server {

TEST(wiring_server, ports_reach_the_codec_registry) {
    init_codecs();
    wire_server_half();
    struct {
        codec_id codec;
        const char* name;
        bool decodable;
    } cases[] = {
        {codec_pcmu, "PCMU/8000", true},
        {codec_g729, "G729/8000", true},
        {codec_l16b, "L16B/8000", true},
        {codec_cn, "CN/8000", false},
        {codec_telephone_event, "telephone-event/8000", false},
        {codec_aal2_g726_32, "AAL2-G726-32/8000", false},
    };
    call_port port;
    for (auto& c : cases) {
        port.send_codec = c.codec;
        EXPECT_TRUE(str_equals_cstr(send_codec_name(port), c.name)) << c.name;
        EXPECT_EQ(is_decodable_codec(c.codec), c.decodable) << c.name;
    }
    std::vector<int> preference;
    call_port_hooks.default_codec_preference(preference);
    EXPECT_EQ(preference, default_codec_list.ids);
    EXPECT_EQ(call_port_hooks.codec_by_name(str("telephone-event/8000")), codec_telephone_event);

    // The handles make their objects on first use; a copy of a payload map
    // keeps its bindings, a copy of a coder state starts afresh.
    payload_map* map = port.payload_types.get();
    ASSERT_NE(map, nullptr);
    payload_map_set(*map, 101, codec_telephone_event);
    EXPECT_EQ(call_port_hooks.payload_type_of(*map, codec_telephone_event), 101);
    call_port copy = port;
    ASSERT_NE(copy.payload_types.get(), nullptr);
    EXPECT_NE(copy.payload_types.get(), map);
    EXPECT_EQ(payload_map_get_pt(*copy.payload_types.get(), codec_telephone_event), 101);
    port.payload_types.reset();
    EXPECT_EQ(payload_map_get_pt(*map, codec_telephone_event), -1);
    ASSERT_NE(port.encoder.get(), nullptr);
    ASSERT_NE(port.decoder.get(), nullptr);
    EXPECT_NE(port.encoder.get(), port.decoder.get());
    port.decoder.reset();
}

// Every element of the dispatcher has its handler but the four that no
// module of the server half serves; the trunk and domain messages reach
// their modules through the dispatcher.
TEST(wiring_server, the_control_halfs_messages_reach_their_handlers) {
    wire_server_half();
    std::string without;
    for (const char* element : srv_elements_without_handler())
        without += std::string(without.empty() ? "" : " ") + element;
    EXPECT_EQ(without, "SendNotifyDialog SendPassword LyncUpdate");

    srv_dispatch_soap(
        str("<env:Envelope><env:Body><sns:SetupTrunk><Name>1</Name></sns:SetupTrunk>"
            "<sns:ReplicateDomains><Domain><ID>2</ID><Alias>pbx.test</Alias></Domain>"
            "</sns:ReplicateDomains></env:Body></env:Envelope>"));
    EXPECT_NE(find_srvtrunk(str("1")), nullptr);
    EXPECT_EQ(srv_domain_of_alias(str("pbx.test")), 2);
    srv_dispatch_soap(
        str("<env:Envelope><env:Body><sns:DeleteTrunk><Name>1</Name></sns:DeleteTrunk>"
            "<sns:ReplicateDomains/></env:Body></env:Envelope>"));
    EXPECT_EQ(srvtrunks_size(), 0);
    EXPECT_EQ(srv_domain_of_alias(str("pbx.test")), 0);
}

}  // namespace process_wiring_server
}  // namespace
