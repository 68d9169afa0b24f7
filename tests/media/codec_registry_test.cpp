// Codec numbering, names, payload maps and the codec preference list.
#include "media/codec_registry.h"
#include "support/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
namespace media_codec_registry {

class CodecRegistry : public testing::Test {
  protected:
    void SetUp() override { init_codecs(); }
};

TEST_F(CodecRegistry, BuiltInCodecsHaveFixedIdsNamesAndPayloadTypes) {
    struct {
        codec_id id;
        const char* name;
        int payload_type;
    } cases[] = {
        {1, "telephone-event/8000", 101}, {2, "PCMU/8000", 0},  {3, "PCMA/8000", 8},
        {4, "GSM/8000", 3},               {5, "G726-32/8000", 96}, {6, "G722/8000", 9},
        {7, "G729/8000", 18},             {8, "CN/8000", 13},   {9, "L16/8000", -1},
        {10, "L16L/8000", -1},            {11, "L16B/8000", -1}, {12, "AAL2-G726-32/8000", -1},
    };
    for (auto& c : cases) {
        EXPECT_EQ(text_of(get_codec_name(c.id)), c.name);
        EXPECT_EQ(get_default_payload_type(c.id), c.payload_type) << c.name;
        if (c.payload_type >= 0) {
            EXPECT_EQ(get_default_codec(c.payload_type), c.id) << c.name;
        }
    }
    EXPECT_EQ(codec_g726_32, 5);
    EXPECT_EQ(codec_aal2_g726_32, 12);
    EXPECT_EQ(text_of(get_codec_name(0)), "");
    EXPECT_EQ(text_of(get_codec_name(-1)), "");
    EXPECT_EQ(text_of(get_codec_name(13)), "");
    EXPECT_EQ(get_default_codec(2), -1);
}

TEST_F(CodecRegistry, RtpmapNamesResolveWithoutRegisteringPeerNames) {
    struct {
        const char* rtpmap;
        codec_id id;
    } cases[] = {
        {"pcmu/8000/1", 2},     {"PCMU/8000", 2},       {"G729a/8000", 7},    {"g729//8000", 7},
        {"aal2-G726-32/8000", 12}, {"G726-32/8000", 5}, {"telephone-event/8000", 1},
        // Unknown names and rate variants take no id, and never change what
        // "g722" names.
        {"iLBC/8000", -1},      {"G722/16000", -1},     {"opus/48000/2", -1}, {"PCMU", -1},
        {"", -1},
    };
    for (int round = 0; round < 2; round++)
        for (auto& c : cases) EXPECT_EQ(codec_id_from_rtpmap(str(c.rtpmap)), c.id) << c.rtpmap;
    for (int i = 0; i < 1000; i++) codec_id_from_rtpmap(str_from_int(i) + str("/8000"));
    EXPECT_EQ(text_of(get_codec_name(13)), "");
    EXPECT_EQ(codec_id_from_name(str("g722")), 6);
}

TEST_F(CodecRegistry, PreferenceItemsNameCodecs) {
    struct {
        const char* item;
        codec_id id;
    } cases[] = {
        {"0", 2},    {" 8", 3},       {"9", 6},     {"18", 7},    {"3", 4},     {"13", 8},
        {"96", 5},   {"101", 1},      {"2", 5},     {"10", 9},    {"127", -1},  {"-1", -1},
        {"ulaw", 2}, {"ALAW", 3},     {"pcmu", 2},  {"G729A", 7}, {"g729", 7},  {"g726", 5},
        {"g726-32", 5}, {"l16", 9},   {"l16l", 10}, {"L16B", 11}, {"cn", 8},    {"gsm", 4},
        {"aal2-g726-32", 12}, {"foo", -1}, {"", -1},
    };
    for (auto& c : cases) EXPECT_EQ(codec_id_from_name(str(c.item)), c.id) << c.item;
}

TEST_F(CodecRegistry, PreferenceListFromSetting) {
    struct {
        const char* setting;
        std::vector<codec_id> list;
    } cases[] = {
        {"0 8 9 18 2 3", {2, 3, 6, 7, 5, 4, 1}},
        // As the control half sends "alaw gsm g722 l16 g726".
        {"8 3 9 10 2", {3, 4, 6, 9, 5, 1}},
        {"ulaw g722 foo 127", {2, 6, 1}},
        {"", {1}},
        {" \t0  0\r\n8\n", {2, 2, 3, 1}},
    };
    for (auto& c : cases) {
        read_codec_preference(str(c.setting));
        EXPECT_EQ(default_codec_list.ids, c.list) << c.setting;
    }
}

TEST(PayloadMap, BindingsInBothDirections) {
    payload_map map;
    payload_map_set(map, 0, 2);
    payload_map_set(map, 100, 2);
    EXPECT_EQ(payload_map_get_pt(map, 2), 100);
    EXPECT_EQ(payload_map_get_codec(map, 0), 2);
    EXPECT_EQ(payload_map_get_codec(map, 100), 2);
    EXPECT_EQ(payload_map_get_codec(map, 8), -1);
    EXPECT_EQ(payload_map_get_pt(map, 3), -1);
    map.list.ids.push_back(2);
    payload_map_clear(map);
    EXPECT_TRUE(map.forward.empty());
    EXPECT_TRUE(map.reverse.empty());
    EXPECT_TRUE(map.list.ids.empty());
}

TEST(PayloadMap, DynamicPayloadTypesStayWithin96To127) {
    struct {
        std::vector<int> bound;
        int expected;
    } cases[] = {
        {{}, 96},
        {{0, 8, 101}, 102},
        {{0, 8}, 96},
        {{0, 127}, 96},
        {{96, 97, 127}, 98},
        {{0, 200}, 96},
    };
    for (auto& c : cases) {
        payload_map map;
        for (int pt : c.bound) payload_map_set(map, pt, 2);
        EXPECT_EQ(payload_map_add_dynamic(map, 9), c.expected) << c.bound.size();
        EXPECT_EQ(payload_map_get_codec(map, c.expected), 9);
    }
    payload_map full;
    for (int i = 0; i < 32; i++) EXPECT_EQ(payload_map_add_dynamic(full, 9), 96 + i);
    EXPECT_EQ(payload_map_add_dynamic(full, 11), -1);
    EXPECT_EQ(payload_map_get_pt(full, 11), -1);
    EXPECT_EQ(full.forward.count(128), 0u);
}

}  // namespace media_codec_registry
}  // namespace
