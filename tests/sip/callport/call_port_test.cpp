// The call-port table: round-robin allocation and its wrap, numbers still
// listed, a full table, lookup by Call-ID and tag, and the status rows with
// hostile peer text.
#include "sip/callport/call_port.h"

#include <gtest/gtest.h>

#include <string>

#include "base/mutex.h"
#include "link/server_dispatch.h"
#include "net/run_locks.h"
#include "sip/transaction/cseq_store.h"
#include "tests/sip/callport/port_fixture.h"

namespace {
namespace sip_callport_call_port {

using call_port_table = port_table_test;

// One table is carried through the whole test: ports 0 to 4 are taken first, the cases then run in
// order on top of them, and the wrap at the end relies on what they left in use.
TEST_F(call_port_table, allocation_is_round_robin_and_wraps) {
    // With the cursor past the last number the search wraps at once, so the first allocation gives
    // 0.
    move_cursor_past(call_port_count - 1);
    // Ports 0 to 4 in use: the next allocation passes over them.
    for (int expected = 0; expected < 5; expected++)
        EXPECT_EQ(allocate_call_port(str("busy@test"), str()), expected);
    // The order of the rows matters: the second takes port 6 and the third gives it back before
    // asking again. The answer is 7 because the cursor already stands past 6, although 6 is free
    // and lower.
    struct {
        int erase_before;  // a port given back first, -1 none
        int expected;
    } cases[] = {
        {-1, 5},
        {-1, 6},
        // A number just released is the last to be reused.
        {6, 7},
    };
    for (auto& c : cases) {
        if (c.erase_before >= 0) erase_call_port(c.erase_before);
        EXPECT_EQ(allocate_call_port(str("next@test"), str("tag")), c.expected);
    }
    // Ports 0 to 5 and 7 are in use; 6 was given back and not taken again.
    EXPECT_EQ(call_port_map_size(), 7);
    EXPECT_EQ(get_call_port(5).number, 5);
    // The dialog's CSeq entry is made under the Call-ID and local tag.
    EXPECT_EQ(cseq_store.count(cseq_key(str("next@test"), str("tag"))), 1u);

    move_cursor_past(call_port_count - 1);
    // Port 0 must be free for the wrap to be seen: with it still in use, the search from the start
    // would pass on to 6, the first free number.
    erase_call_port(0);
    EXPECT_EQ(allocate_call_port(str("wrap@test"), str()), 0);
}

TEST_F(call_port_table, a_free_number_still_listed_is_passed_over) {
    move_cursor_past(9);
    int stale = allocate_call_port(str("old@test"), str());
    ASSERT_EQ(stale, 10);
    // A port left free without leaving the map, as a faulty release would.
    get_call_port(stale).number = -1;
    // The cursor goes back so that the search meets port 10 first; from where the allocation left
    // it, the search would start at 11 and never look at 10.
    move_cursor_past(9);
    // Drops the lines logged so far, so that the first captured line comes from the allocation
    // under test.
    restart_log_capture();
    EXPECT_EQ(allocate_call_port(str("new@test"), str()), 11);
    std::vector<std::string> lines = captured_log_lines();
    // Stops the test here when nothing was logged, as front() of an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(),
              "Port 10: Slot seems to be empty, but Call-ID old@test ist still listed (1 ports "
              "active)");
    // Passing over the port leaves its old Call-ID entry in place.
    EXPECT_EQ(first_port_of_call_id(str("old@test")), 10);
}

TEST_F(call_port_table, a_full_table_allocates_nothing) {
    // No cursor is set, since the loop takes every port wherever it starts.
    for (int i = 0; i < call_port_count; i++)
        ASSERT_GE(allocate_call_port(str_format("call-%d@test", i), str()), 0);
    EXPECT_EQ(call_port_map_size(), call_port_count);
    EXPECT_EQ(allocate_call_port(str("one-more@test"), str()), -1);
    // A refused allocation must leave no trace: neither its Call-ID nor a larger map.
    EXPECT_EQ(first_port_of_call_id(str("one-more@test")), -1);
    EXPECT_EQ(call_port_map_size(), call_port_count);
    // One port given back makes room for exactly one more call.
    erase_call_port(77);
    // Port 77 is the only free one, so the search has to find it wherever the cursor stands.
    EXPECT_EQ(allocate_call_port(str("one-more@test"), str()), 77);
    EXPECT_EQ(allocate_call_port(str("two-more@test"), str()), -1);
}

TEST_F(call_port_table, find_port_by_call_id_and_tag) {
    // A call the system sends to itself: two ports under one Call-ID.
    int first = allocate_call_port(str("loop@test"), str("a1"));
    int second = allocate_call_port(str("loop@test"), str("b1"));
    // Both numbers are used as table indexes below, so a failed allocation (-1) must end the test
    // first.
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // The two ports are the two ends of one dialog, so their tags mirror each other: a1 is the
    // From tag of the first and the To tag of the second.
    sip_address_set_tag(get_call_port(first).from, str("a1"));
    sip_address_set_tag(get_call_port(first).to, str("b1"));
    sip_address_set_tag(get_call_port(second).from, str("b1"));
    sip_address_set_tag(get_call_port(second).to, str("a1"));
    // A tag is matched only against the same side of a port: From tag b1 finds the second port,
    // although the first holds b1 as its To tag. With both tags empty the Call-ID alone finds
    // nothing, and its case counts.
    struct {
        const char* call_id;
        const char* from_tag;
        const char* to_tag;
        int expected;
    } cases[] = {
        {"loop@test", "b1", "", second},
        {"loop@test", "a1", "", first},
        {"loop@test", "", "a1", second},
        {"loop@test", "", "b1", first},
        {"loop@test", "zz", "zz", -1},
        {"loop@test", "", "", -1},
        {"other@test", "a1", "b1", -1},
        {"LOOP@test", "a1", "", -1},
    };
    for (auto& c : cases)
        EXPECT_EQ(find_port(str(c.call_id), str(c.from_tag), str(c.to_tag)),
                  c.expected == -1 ? -1 : c.expected)
            << c.call_id << " " << c.from_tag << " " << c.to_tag;
    // A dialog message may name an outgoing port by its Call-ID, through
    // the Call-ID map as the server half's wiring gives it to the link.
    srv_link_hooks.call_port_of_call_id = first_port_of_call_id;
    // Two ports share this Call-ID and the map answers with the first; the second is reached by
    // its number, given as text.
    EXPECT_EQ(lookup_index(str("loop@test")), first);
    EXPECT_EQ(lookup_index(str_from_int(second)), second);
    // The hook is global, so it is cleared for the tests that follow.
    srv_link_hooks.call_port_of_call_id = nullptr;
}

TEST_F(call_port_table, status_rows_of_an_empty_table) {
    EXPECT_EQ(text_of(call_port_status_rows(str("status.htm"))),
              "<tr><td class=\"cText\">Number of Call Ports in use</td><td class=\"cText\">0</td>"
              "</tr><tr><td colspan=\"2\"><table class=\"cText\"></table></td></tr>");
}

TEST_F(call_port_table, status_rows_escape_peer_text) {
    // Fixes the numbers at 3 and 4, which the expected rows contain as text, also within the
    // links.
    move_cursor_past(2);
    int quiet = allocate_call_port(str("plain@test"), str());
    // Holds all five characters that need escaping in HTML: <, >, &, and both quotes.
    int hostile = allocate_call_port(str("<script>alert(1)</script>&\"x'@evil"), str());
    ASSERT_EQ(quiet, 3);
    ASSERT_EQ(hostile, 4);
    setup_call_port(get_call_port(quiet), str("plain@test"));
    call_port& port = get_call_port(hostile);
    setup_call_port(port, str("<script>alert(1)</script>&\"x'@evil"));
    port.cleanup_started = 1;
    port.disconnect_cause = str("<b>bye</b>");
    port.state_code = 486;
    // The hook gives the same name for any codec number, yet port 3, whose send_codec is not set
    // here, must show an empty codec cell.
    call_port_hooks.codec_name = [](int) { return str("PCMU/8000"); };
    port.send_codec = 1;
    std::string rows = text_of(call_port_status_rows(str("status.htm")));
    // Compared as a whole, so the run of spaces before the last cell is part of the expected
    // output too.
    std::string expected =
        "<tr><td class=\"cText\">Number of Call Ports in use</td><td class=\"cText\">2</td></tr>"
        "<tr><td colspan=\"2\"><table class=\"cText\">"
        "<tr><td class=\"cText\">3</td><td>Active</td><td></td><td>0</td><td></td>"
        "<td>plain@test</td>                             <td><a "
        "href=\"status.htm?clear_callport=true&port=3\" onclick=\"return confirm_clear();\">"
        "<img src=\"img/delete.gif\"></a></td></tr>"
        "<tr><td class=\"cText\">4</td><td>Disconnected</td><td>&lt;b&gt;bye&lt;/b&gt;</td>"
        "<td>486</td><td>PCMU/8000</td>"
        "<td>&lt;script&gt;alert(1)&lt;/script&gt;&amp;&quot;x&apos;@evil</td>"
        "                             <td><a href=\"status.htm?clear_callport=true&port=4\" "
        "onclick=\"return confirm_clear();\"><img src=\"img/delete.gif\"></a></td></tr>"
        "</table></td></tr>";
    EXPECT_EQ(rows, expected);
}

TEST_F(call_port_table, record_accessors) {
    call_port& port = get_call_port(20);
    // The rows build on each other: 7 is stored first, then -1 and 512 are out of range and leave
    // it unchanged. 511 and 0 are the accepted ends of the range.
    struct {
        int other;
        int expected;
    } cases[] = {{7, 7}, {-1, 7}, {512, 7}, {511, 511}, {0, 0}};
    for (auto& c : cases) {
        set_other_port(port, c.other);
        EXPECT_EQ(port.other_port, c.expected) << c.other;
    }
    // Written directly, because set_other_port ignores -1 and would leave the last link standing.
    port.other_port = -1;
    // The indexes run modulo 16: from read 14 to write 2 the entries are 14, 15, 0 and 1, so the
    // fill is 4. Equal indexes mean an empty ring.
    struct {
        int read, write, fill;
    } rings[] = {{0, 0, 0}, {3, 7, 4}, {14, 2, 4}, {15, 0, 1}};
    for (auto& r : rings) {
        port.linear_ring_read = r.read;
        port.linear_ring_write = r.write;
        EXPECT_EQ(linear_ring_fill(port), r.fill) << r.read << " " << r.write;
        jitter_buffer b;
        b.read_index = r.read;
        b.write_index = r.write;
        EXPECT_EQ(jitter_buffer_fill(b), r.fill);
    }
    port.linear_ring_read = port.linear_ring_write = 0;
    EXPECT_EQ(text_of(send_codec_name(port)), "");
}

}  // namespace sip_callport_call_port
}  // namespace
