// The hotel link's wire format: frames and their check byte, fields,
// headers, acknowledgements, the messages the exchange sends, and the
// frame scanner over a received stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log_memory.h"
#include "support/log_capture.h"
#include "tests/store/scratch_dir.h"
#include "interfaces/connectors/pms_messages.h"
#include "tests/interfaces/connectors/pms_link_fixture.h"

namespace {
namespace interfaces_connectors_pms_messages {

std::string bytes(const str& s) {
    return std::string(str_data(s), size_t(str_length(s)));
}

// The hotel link's lines in the memory log for the scope.
struct hotel_log_capture {
    hotel_log_capture() {
        logging_active = true;
        set_log_level(LOG_WEBSERVER, str("8"));
        set_log_max_entries(1000);
        restart_log_capture();
    }
    ~hotel_log_capture() {
        set_log_level(LOG_WEBSERVER, str("0"));
        logging_active = false;
    }
    hotel_log_capture(const hotel_log_capture&) = delete;
    hotel_log_capture& operator=(const hotel_log_capture&) = delete;
    static int count(const std::string& piece) {
        int n = 0;
        for (const std::string& line : captured_log_lines())
            if (line.find(piece) != std::string::npos) n++;
        return n;
    }
};

// The sequence number the next message will carry.
int coming_sequence() {
    int now = pms_next_sequence();
    return now == 9999 ? 1 : now + 1;
}

// A sequence number counted on from 9999 comes round to 1.
std::string four(int n) {
    char b[16];
    snprintf(b, sizeof b, "%04d", (n - 1) % 9999 + 1);
    return b;
}

TEST(pms_wire, frame_carries_the_check_byte_of_text_and_etx) {
    EXPECT_EQ(bytes(pms_frame(str("abc"))), std::string("\x02" "abc\x03\x63", 6));
    EXPECT_EQ(bytes(pms_frame(str())), std::string("\x02\x03\x03", 3));
}

TEST(pms_wire, fields_decode_until_the_list_holds_no_whole_field) {
    struct field_case {
        const char* list;
        std::vector<std::pair<int, std::string>> fields;
    } cases[] = {
        {"174003101144001" "1", {{174, "101"}, {144, "1"}}},
        {"008000", {{8, ""}}},
        // A length running past the end, a negative one, a list cut short.
        {"174003101008009Anna", {{174, "101"}}},
        {"174-01abc144001" "1", {}},
        {"17400", {}},
        {"", {}},
    };
    for (const field_case& c : cases) {
        str rest(c.list), value;
        int number;
        std::vector<std::pair<int, std::string>> got;
        while (pms_decode_field(rest, number, value))
            got.push_back({number, bytes(value)});
        EXPECT_EQ(got, c.fields) << c.list;
        EXPECT_TRUE(str_is_empty(rest)) << c.list;
    }
    // A repeated number keeps the last value; the encoder cuts at 999 bytes.
    EXPECT_EQ(bytes(pms_fields(str("174001a174001b"))[174]), "b");
    std::string long_value(1200, 'x');
    str encoded = pms_encode_field(1, str(long_value.c_str()));
    EXPECT_EQ(bytes(str_left(encoded, 6)), "001999");
    EXPECT_EQ(str_length(encoded), 6 + 999);
}

TEST(pms_wire, messages_the_exchange_sends) {
    pms_socket_link s;
    int seq = coming_sequence();
    EXPECT_TRUE(pms_send_room_status(s.link, str("101"), str("1")));
    EXPECT_EQ(s.sent(), uhll_frame("17rln00" + four(seq) + "9999" "174003101" "144001" "1"));
    EXPECT_TRUE(pms_send_dnd(s.link, str("204"), str("0")));
    EXPECT_EQ(s.sent(), uhll_frame("19rln00" + four(seq + 1) + "9999" "174003204" "175003204"
                                   "144001" "0"));
    EXPECT_TRUE(pms_send_call_record(s.link, str("+4930123"), str("0.12"), str("204"),
                                     str("3/7/2014"), str("9:5:3"), str("02:05")));
    EXPECT_TRUE(pms_send_call_record(s.link, str("+4930123"), str(), str("204"), str("3/7/2014"),
                                     str("9:5:3"), str("60:00")));
    std::string fields = "174003204196008" "3/7/2014197005" "9:5:3198005";
    EXPECT_EQ(s.sent(), uhll_frame("67rln00" + four(seq + 2) + "9999" "025008+4930123"
                                   "1490040.12" + fields + "02:05") +
                            uhll_frame("67rln00" + four(seq + 3) + "9999" "025008+4930123" +
                                       fields + "60:00"));
}

TEST(pms_wire, sequence_numbers_run_from_1_to_9999) {
    int n = pms_next_sequence();
    for (int i = 0; i < 10000 && n != 9999; i++)
        n = pms_next_sequence();
    ASSERT_EQ(n, 9999);
    EXPECT_EQ(pms_next_sequence(), 1);
    EXPECT_EQ(pms_next_sequence(), 2);
}

TEST(pms_wire, received_messages_are_acknowledged_with_their_numbers) {
    hotel_log_capture log;
    pms_socket_link s(0, "hot");
    pms_receive_message(s.link, str("47PMS0000120345" "001002hi"));
    EXPECT_EQ(s.sent(), uhll_frame("45hot0000120345"));
    // Acknowledgements and type 46 get no answer.
    pms_receive_message(s.link, str("45PMS0000120345"));
    pms_receive_message(s.link, str("46PMS0000130345"));
    EXPECT_EQ(s.sent(), "");
    // An unknown type is acknowledged and logged; a message cut short still
    // gets its acknowledgement, with what its digits give.
    pms_receive_message(s.link, str("99PMS0000070001"));
    pms_receive_message(s.link, str("99PMS0000"));
    EXPECT_EQ(s.sent(), uhll_frame("45hot0000070001") + uhll_frame("45hot0000000000"));
    EXPECT_EQ(log.count("UHLL: Unknown message type"), 2);
}

TEST(pms_wire, dmm_of_another_length_sends_rln_and_warns_each_time) {
    hotel_log_capture log;
    pms_socket_link s(0, "ab");
    pms_receive_message(s.link, str("99PMS0000010002"));
    pms_receive_message(s.link, str("99PMS0000030004"));
    EXPECT_EQ(s.sent(), uhll_frame("45rln0000010002") + uhll_frame("45rln0000030004"));
    EXPECT_EQ(log.count("UHLL: DMM should be three characters. DMM = ab. Assigning 'rln'."), 2);
    EXPECT_EQ(bytes(s.link.dmm), "ab");
}

// What the scanner takes off a buffer that receives the pieces in order.
std::vector<std::string> scan(const std::vector<std::string>& pieces, int& bad) {
    std::vector<std::string> texts;
    str buffer, text;
    bad = 0;
    for (const std::string& piece : pieces) {
        str_append(buffer, str(piece.data(), int(piece.size())));
        for (pms_scan got; (got = pms_next_frame(buffer, text)) != pms_scan::none;) {
            if (got == pms_scan::frame) texts.push_back(bytes(text));
            if (got == pms_scan::bad_check) bad++;
        }
        pms_bound_buffer(buffer);
    }
    return texts;
}

TEST(pms_wire, scanner_cuts_frames_from_the_stream) {
    std::string a = uhll_frame("14PMS0000010000"), b = uhll_frame("15PMS0000020000");
    std::string wrong = a;
    wrong.back() = static_cast<char>(wrong.back() ^ 0x40);
    struct scan_case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> texts;
        int bad;
    } cases[] = {
        {"two frames in one read", {a + b}, {"14PMS0000010000", "15PMS0000020000"}, 0},
        {"one frame in three reads", {a.substr(0, 4), a.substr(4, 10), a.substr(14)},
         {"14PMS0000010000"}, 0},
        {"check byte in a read of its own", {a.substr(0, a.size() - 1), a.substr(a.size() - 1)},
         {"14PMS0000010000"}, 0},
        {"garbage and a lone ETX first", {"xy\x03z" + a}, {"14PMS0000010000"}, 0},
        {"a second STX restarts the frame", {"\x02" "14PMS" + b}, {"15PMS0000020000"}, 0},
        {"wrong check byte", {wrong + b}, {"15PMS0000020000"}, 1},
    };
    for (const scan_case& c : cases) {
        int bad;
        EXPECT_EQ(scan(c.pieces, bad), c.texts) << c.name;
        EXPECT_EQ(bad, c.bad) << c.name;
    }
}

// A stream without ETX keeps at most 64 KiB, from an STX on, and the next
// whole frame still reads.
TEST(pms_wire, receive_buffer_stays_bounded) {
    str buffer, text;
    std::string chunk(32768, 'x');
    chunk[100] = '\x02';
    for (int i = 0; i < 40; i++) {
        str_append(buffer, str(chunk.data(), int(chunk.size())));
        EXPECT_EQ(pms_next_frame(buffer, text), pms_scan::none);
        pms_bound_buffer(buffer);
        ASSERT_LE(str_length(buffer), pms_buffer_limit);
        ASSERT_TRUE(str_is_empty(buffer) || str_char_at(buffer, 0) == '\x02');
    }
    std::string frame = uhll_frame("19PMS0000010000");
    str_append(buffer, str(frame.data(), int(frame.size())));
    ASSERT_EQ(pms_next_frame(buffer, text), pms_scan::frame);
    EXPECT_EQ(bytes(text), "19PMS0000010000");
}

// A frame with a wrong check byte is dropped with a log line and gets no
// acknowledgement; the frame after it is served.
TEST(pms_wire, link_input_drops_a_frame_with_a_wrong_check_byte) {
    hotel_log_capture log;
    pms_socket_link s;
    std::string wrong = uhll_frame("99PMS0000050000");
    wrong.back() = static_cast<char>(wrong.back() ^ 1);
    std::string stream = wrong + uhll_frame("99PMS0000060000");
    pms_input(s.link, str(stream.data(), int(stream.size())));
    EXPECT_EQ(s.sent(), uhll_frame("45rln0000060000"));
    EXPECT_EQ(log.count("UHLL: Frame with a wrong check byte"), 1);
}

}  // namespace interfaces_connectors_pms_messages
}  // namespace
