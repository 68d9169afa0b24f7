// The SNMP agent: BER lengths in both forms, INTEGER encoding, and the
// answers and refusals of whole requests sent over loopback.
#include "process/snmp_agent.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "net/udp.h"
#include "store/row_files.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "tests/process/udp_serving.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace process_snmp_agent {

str hex(const char* text) {
    return hex_decode(str(text));
}

std::string as_hex(const str& s) {
    return text_of(hex_encode(s, false));
}

str oid(std::initializer_list<unsigned> arcs) {
    std::string content;
    for (unsigned a : arcs) {
        std::string bytes(1, char(a & 0x7F));
        for (a >>= 7; a; a >>= 7)
            bytes.insert(bytes.begin(), char(0x80 | (a & 0x7F)));
        content += bytes;
    }
    return ber_encode(0x06, str(content.data(), int(content.size())));
}

str object(unsigned number, unsigned instance) {
    return oid({43, 6, 1, 4, 1, snmp_enterprise, 1, number, instance});
}

str get_request(const char* community, const std::vector<str>& oids, unsigned char pdu = 0xA0,
                unsigned char version = 0) {
    str bindings;
    for (const str& o : oids)
        str_append(bindings, ber_encode(0x30, o + hex("0500")));
    str body = hex("020104") + hex("020100") + hex("020100") + ber_encode(0x30, bindings);
    return ber_encode(0x30, str_bytes(2, 1, version) + ber_encode(0x04, str(community)) +
                                ber_encode(pdu, body));
}

TEST(SnmpAgent, IntegersTakeTheShortestForm) {
    struct {
        int32_t value;
        const char* bytes;
    } cases[] = {{0, "00"},     {127, "7f"},      {128, "0080"},        {255, "00ff"},
                 {256, "0100"}, {-1, "ff"},       {-129, "ff7f"},       {-128, "80"},
                 {INT32_MAX, "7fffffff"},          {INT32_MIN, "80000000"}};
    for (auto& c : cases) {
        str out;
        snmp_encode_integer(out, c.value);
        EXPECT_EQ(as_hex(out), c.bytes) << c.value;
    }
}

TEST(SnmpAgent, BerLengthsInBothFormsAndEveryLengthChecked) {
    struct {
        const char* data;
        bool ok;
        int content;
    } cases[] = {
        {"040141", true, 1},         {"04820003414243", true, 3}, {"0481024142", true, 2},
        {"0403414243ff", true, 3},   {"04024142", true, 2},       {"0403", false, 0},
        {"048200", false, 0},        {"0480", false, 0},          {"0485000000000141", false, 0},
        {"1f0100", false, 0},        {"04", false, 0},            {"04ffffffff", false, 0},
    };
    for (auto& c : cases) {
        str data = hex(c.data);
        ber_element e;
        EXPECT_EQ(ber_take(data, e), c.ok) << c.data;
        if (c.ok) {
            EXPECT_EQ(str_length(e.content), c.content) << c.data;
        }
    }
    EXPECT_EQ(as_hex(ber_encode(0x30, str_repeat('a', 127))).substr(0, 4), "307f");
    EXPECT_EQ(as_hex(ber_encode(0x30, str_repeat('a', 128))).substr(0, 6), "308180");
    EXPECT_EQ(as_hex(ber_encode(0x30, str_repeat('a', 300))).substr(0, 8), "3082012c");
}

struct SnmpAgentRequests : ::testing::Test {
    scratch_dir dir;
    UDP agent, client;
    adr_port agent_address;

    void SetUp() override {
        ctrl_load_registry();
        register_tables();
        start_log_capture();
        ctrl_write_registry(find_setting(str("ip_snmp_community")), str("s3cret"), false);
        ctrl_write_registry(find_setting(str("snmp_trusted_ip")), str(" 127.0.0.1\r\n"), false);
        ASSERT_TRUE(open_udp(agent, 0, str_bytes(127, 0, 0, 1), true));
        ASSERT_TRUE(open_udp(client, 0, str_bytes(127, 0, 0, 1), true));
        adr_port_init(agent_address, str_bytes(127, 0, 0, 1), get_udp_port(agent));
        set_destination(client, agent_address);
    }

    // The answer to the request, empty when none came.
    str ask(const str& request) {
        send_udp(client, request);
        str datagram;
        adr_port source;
        if (!wait_datagram(agent, datagram, source)) return str();
        handle_snmp_packet(agent, datagram, source);
        str answer;
        adr_port from;
        wait_datagram(client, answer, from, 100);
        return answer;
    }

    // The VarBinds of a well-formed answer: every length checked on the way.
    std::vector<std::pair<str, str>> varbinds(const str& answer) {
        std::vector<std::pair<str, str>> out;
        str rest = answer;
        ber_element message, version, community, pdu, id, status, index, list;
        EXPECT_TRUE(ber_take(rest, message));
        EXPECT_TRUE(str_is_empty(rest));
        str inside = message.content;
        EXPECT_TRUE(ber_take(inside, version) && ber_take(inside, community) &&
                    ber_take(inside, pdu));
        EXPECT_EQ(pdu.tag, 0xA2);
        str fields = pdu.content;
        EXPECT_TRUE(ber_take(fields, id) && ber_take(fields, status) && ber_take(fields, index) &&
                    ber_take(fields, list));
        str items = list.content;
        while (!str_is_empty(items)) {
            ber_element item, name, value;
            if (!ber_take(items, item)) break;
            str parts = item.content;
            if (ber_take(parts, name) && ber_take(parts, value))
                out.emplace_back(name.whole, value.content);
        }
        return out;
    }
};

TEST_F(SnmpAgentRequests, AnswersKnownObjectsUnderTheIdentifiersAsAsked) {
    int32_t call = new_row(cobjs, false);
    set_cell(cobjs, call, "id", str("1"), false, false);
    for (int i = 0; i < 3; i++)
        set_cell(legs, new_row(legs, false), "trunk", str("7"), false, false);
    int32_t trunk = new_row(trunks, false);
    set_cell(trunks, trunk, "type", str("register"), false, false);
    set_cell(trunks, trunk, "status", str("200"), false, false);
    auto answer = varbinds(ask(get_request("s3cret", {object(1, 0), object(13, 0),
                                                      object(25, 0), object(15, unsigned(trunk))})));
    ASSERT_EQ(answer.size(), 3u);
    EXPECT_EQ(answer[0].first, object(1, 0));
    EXPECT_EQ(as_hex(answer[0].second), "01");
    EXPECT_EQ(as_hex(answer[1].second), "03");
    EXPECT_EQ(as_hex(answer[2].second), "00c8");
    EXPECT_NE(captured_log().find("SNMP: Received unknown object identifier"), std::string::npos);

    restart_log_capture();
    answer = varbinds(ask(get_request("s3cret", {object(14, 7)})));
    EXPECT_TRUE(answer.empty());
    EXPECT_NE(captured_log().find("SNMP: Invalid trunk 7 for SNMP id 14"), std::string::npos);
}

TEST_F(SnmpAgentRequests, LargeAnswersUseLongFormLengths) {
    std::vector<str> many(40, object(19, 0));
    str answer = ask(get_request("s3cret", many));
    ASSERT_GT(str_length(answer), 300);
    EXPECT_EQ(varbinds(answer).size(), 40u);
}

TEST_F(SnmpAgentRequests, RefusalsGetNoAnswerAndALogLine) {
    struct {
        str request;
        const char* log;
    } cases[] = {
        {get_request("wrong", {object(1, 0)}), "configured community"},
        {get_request("s3cret", {object(1, 0)}, 0xA0, 1), "configured community"},
        {get_request("s3cret", {object(1, 0)}, 0xA1), "SNMP: Expecting GET (packet ignored)"},
        {hex("0400000000"), "SNMP: Not a SNMP PDU"},
        {hex("3082ffff020100"), "SNMP: Malformed packet"},
        {str_left(get_request("s3cret", {object(1, 0)}), 30), "SNMP: Malformed packet"},
    };
    for (auto& c : cases) {
        restart_log_capture();
        EXPECT_TRUE(str_is_empty(ask(c.request))) << c.log;
        EXPECT_NE(captured_log().find(c.log), std::string::npos) << captured_log();
        EXPECT_EQ(captured_log().find("s3cret"), std::string::npos);
    }
    ctrl_write_registry(find_setting(str("snmp_trusted_ip")), str(""), false);
    restart_log_capture();
    EXPECT_TRUE(str_is_empty(ask(get_request("s3cret", {object(1, 0)}))));
    EXPECT_NE(captured_log().find("non-trusted source 127.0.0.1:"), std::string::npos);
}

TEST(SnmpAgent, NewInstallationGetsARandomCommunity) {
    scratch_dir dir;
    ctrl_load_registry();
    int slot = find_setting(str("ip_snmp_community"));
    EXPECT_EQ(text_of(ctrl_read_registry(slot)), "");
    ensure_snmp_community();
    str first = ctrl_read_registry(slot);
    EXPECT_EQ(str_length(first), 16);
    EXPECT_NE(read_whole("pbx.xml").find(text_of(first)), std::string::npos);
    ctrl_load_registry();
    ensure_snmp_community();
    EXPECT_EQ(ctrl_read_registry(slot), first);
}

}  // namespace process_snmp_agent
}  // namespace
