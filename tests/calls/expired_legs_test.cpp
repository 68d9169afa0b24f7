// Expired legs: the age limit by the domain's maximum call duration, the
// listing in the log and in its file, the server half told, the sweep run
// inside itself; and the HTML listing of call objects with escaped values.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/log_memory.h"
#include "base/time_text.h"
#include "calls/call_objects.h"
#include "calls/expired_legs.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_expired_legs {

// Checks that legs older than their limit are removed when another call ends, and how legs and
// call objects are listed. The fixture backdates a leg's start cell and then ends a call object
// without legs, which runs the sweep; one test calls the sweep directly. The effects are read from
// the tables, the lines posted to the server half, the log and a text file. The last test needs no
// sweep and splits the HTML listing into rows.
struct ExpiredLegs : testing::Test {
    call_store store;
    int domain = make_domain("example.com");

    // The leg started ms milliseconds ago.
    static void started_ago(int32_t leg, int64_t ms) {
        set_cell(legs, leg, "start", time_ms_format(time_ms(int64_t(time_ms_now()) - ms)), false,
                 false);
    }
    // A call object without legs ends, which runs the sweep.
    void end_some_call() {
        int32_t call = new_row(cobjs, false);
        set_cell(cobjs, call, "domain", str_from_int(domain), false, false);
        hangup_call(call, 486, str("Busy Here"));
    }
};

// Binary mode keeps the \r\n line ends that the listing contains. A file that cannot be opened
// gives an empty string, so a comparison with a listing fails.
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Keeps the posted lines that begin with SetDialogState, in the order of posting; rfind with
// position 0 tests the prefix without searching further.
std::vector<std::string> hangups() {
    std::vector<std::string> out;
    for (const std::string& line : posted_lines())
        if (line.rfind("SetDialogState", 0) == 0) out.push_back(line);
    return out;
}

TEST_F(ExpiredLegs, AgeLimitByMaximumCallDuration) {
    int other = make_domain("other.example.com");
    set_cell(domains, other, "max_call_duration", str("100"), false, false);
    // The limit is the configured duration plus 600 seconds: 7200 gives 7800 s, and the other
    // domain's own 100 gives 700 s in spite of the global 7200. Zero and negative settings give
    // 28800 s, eight hours. A leg whose call object is gone falls back to the global setting.
    struct {
        const char* setting;
        int leg_domain;  // -1: the leg's call object is gone
        // The ages just below a limit leave a full second, as time passes between setting the
        // start and the sweep. Above it one millisecond is enough, since the age can only grow.
        int64_t age_ms;
        bool removed;
    } cases[] = {
        {"7200", 1, 7800000 - 1000, false}, {"7200", 1, 7800000 + 1, true},
        {"7200", 2, 700000 - 1000, false},  {"7200", 2, 700000 + 1, true},
        {"0", 1, 28800000 - 1000, false},   {"0", 1, 28800000 + 1, true},
        {"-5", 1, 28800000 + 1, true},      {"7200", -1, 7800000 - 1000, false},
        {"7200", -1, 7800000 + 1, true},
    };
    for (const auto& c : cases) {
        set_setting("max_call_duration", c.setting);
        // The 1 and 2 in the cases select one of the two domains; they are not row ids.
        int call_domain = c.leg_domain == 2 ? other : domain;
        int32_t call = make_call(call_domain, "old@host", "attendant", "7");
        int32_t leg = get_primary_leg(call);
        int32_t keep = add_leg(call, "8");  // keeps the call object alive
        started_ago(leg, c.age_ms);
        // No call object has this row, so the leg's domain cannot be found through its reference.
        if (c.leg_domain < 0) set_cell(legs, leg, "ref", str("99999"), false, false);
        remove_expired_legs();
        EXPECT_EQ(leg_exists(leg), !c.removed) << c.setting << " " << c.age_ms;
        // Both tables are emptied so that the second leg and its call object do not reach the next
        // case.
        drop_all_rows(legs);
        drop_all_rows(cobjs);
        (void)keep;
    }
}

TEST_F(ExpiredLegs, ExpiredLegListedToldAndRemoved) {
    int32_t call = make_call(domain, "peer<id>@host", "attendant", "7");
    int32_t leg = get_primary_leg(call);
    set_cell(legs, leg, "ext", str("12"), false, false);
    set_cell(legs, leg, "codec", str("pcmu"), false, false);
    // Nine hours lie above even the longest limit in the age test, eight hours.
    started_ago(leg, 9 * 3600 * 1000);
    // The start is read back from the cell because its text depends on the clock. It has to be
    // read before the sweep removes the row.
    std::string start = cell(legs, leg, "start");
    std::string expected = "reference: " + std::to_string(call) +
                           "\r\ncall_id: 7\r\nextension: 12\r\ntrunk: \r\nregistration: \r\n"
                           "inbound: true\r\nfrom: <sip:201@example.com>\r\n"
                           "to: <sip:202@example.com>\r\nstate: \r\nstart: " +
                           start +
                           "\r\nconnect: \r\ndtmf_stamp: \r\ncharge_user: \r\n"
                           "charge_local_party: \r\ncharge_remote_party: \r\ncharge_price: \r\n"
                           "charge_duration: \r\ncharge_cost: \r\nsecure: \r\ncodec: pcmu\r\n"
                           "tap: \r\nlistener: \r\nsource: \r\nrec_files: \r\nrec_users: \r\n"
                           "rec_modes: \r\npicture: \r\ndp_prio: \r\n";
    EXPECT_EQ(text_of(format_leg_listing(leg)), expected);

    // Nothing happens while no call object ends, however old the leg is.
    EXPECT_TRUE(leg_exists(leg));
    EXPECT_TRUE(hangups().empty());
    end_some_call();

    EXPECT_FALSE(leg_exists(leg));
    // The call object had this single leg, so it ends together with it.
    EXPECT_FALSE(call_object_exists(call));
    // The 7 is the port given to make_call, and the expired leg is hung up with 408, not with the
    // 486 of the call that set off the sweep.
    EXPECT_EQ(hangups(), (std::vector<std::string>{"SetDialogState 7 408 Request Timeout"}));
    // The file is named after the leg's row and holds the same text as the listing taken before
    // the removal.
    EXPECT_EQ(file_text("expired-" + std::to_string(leg) + ".txt"), expected);
    bool logged = false;
    for (const log_entry& e : get_log_entries().entries)
        if (text_of(e.message) == "Removing expired call" && text_of(e.extra) == expected)
            logged = true;
    EXPECT_TRUE(logged);
    // An expired call still leaves exactly one call record under its call id.
    EXPECT_EQ(count(cdr, str("i"), str("peer<id>@host")), 1);
}

TEST_F(ExpiredLegs, SweepInsideItsOwnSweep) {
    // Removing each old leg ends its call object, whose end would sweep
    // again; every old leg goes exactly once, the young one stays.
    std::vector<int32_t> old;
    for (const char* port : {"7", "8", "9"}) {
        int32_t call = make_call(domain, "many@host", "attendant", port);
        old.push_back(get_primary_leg(call));
        // 8000 seconds exceed the 7800 that a setting of 7200 allows.
        started_ago(old.back(), 8000 * 1000);
    }
    int32_t young_call = make_call(domain, "young@host", "attendant", "10");
    end_some_call();
    for (int32_t leg : old)
        EXPECT_FALSE(leg_exists(leg));
    EXPECT_TRUE(leg_exists(get_primary_leg(young_call)));
    // Comparing the whole list checks the number of hangups as well as their order: a leg swept
    // twice would add a line, and a skipped one would be missing.
    EXPECT_EQ(hangups(), (std::vector<std::string>{"SetDialogState 7 408 Request Timeout",
                                                   "SetDialogState 8 408 Request Timeout",
                                                   "SetDialogState 9 408 Request Timeout"}));
    // A later sweep runs again.
    started_ago(get_primary_leg(young_call), 8000 * 1000);
    end_some_call();
    EXPECT_FALSE(call_object_exists(young_call));
}

TEST_F(ExpiredLegs, HtmlListing) {
    EXPECT_EQ(text_of(list_call_objects_html()), "");
    int32_t call = make_call(domain, "a<b>&c@host", "attendant", "7");
    // The quotes, angle brackets and ampersand show which characters are escaped: the last three
    // turn into numeric references, the quotes stay as they are.
    set_cell(cobjs, call, "from", str("\"Eve\" <sip:e&v@x.org>"), false, false);
    int32_t first_leg = get_primary_leg(call);
    int32_t second_leg = add_leg(call, "8");
    set_cell(legs, second_leg, "ext", str("5"), false, false);
    int32_t empty_call = new_row(cobjs, false);
    set_cell(cobjs, empty_call, "domain", str("1"), false, false);
    // This leg refers to a call object that does not exist. The listing goes from call objects to
    // their legs, so it must not appear.
    int32_t stray = new_leg(true, str("9"), str("stray"), str(), str(), 99999, 0, false);
    (void)stray;

    std::string html = text_of(list_call_objects_html());
    std::vector<std::string> rows;
    for (size_t at = 0; at < html.size();) {
        size_t end = html.find("\r\n", at);
        // Each row has to end in \r\n. Without this check a missing line end would make end + 2
        // wrap around and the loop could start over.
        ASSERT_NE(end, std::string::npos);
        rows.push_back(html.substr(at, end - at));
        at = end + 2;
    }
    // A call object takes 15 rows and so does a leg, 60 in total. Rows 0 to 14 are the first call,
    // 15 to 29 and 30 to 44 its two legs, and 45 to 59 the call without legs.
    ASSERT_EQ(rows.size(), 15u + 2 * 15u + 15u);
    std::string d = std::to_string(domain);
    EXPECT_EQ(rows[0], "<tr><td colspan=\"2\">cobj=" + std::to_string(call) + " domain=" + d +
                           " cid=a&#60;b&#62;&#38;c@host</td></tr>");
    EXPECT_EQ(rows[2], "<tr><td colspan=\"2\"></td></tr>");
    EXPECT_EQ(rows[3], "<tr><td colspan=\"2\">from=\"Eve\" &#60;sip:e&#38;v@x.org&#62; "
                       "to=&#60;sip:202@example.com&#62;</td></tr>");
    EXPECT_EQ(rows[7], "<tr><td colspan=\"2\">termination_reason=</td></tr>");
    EXPECT_EQ(rows[8], "<tr><td colspan=\"2\">ivr_type=attendant ivr_user= ivr_extension="
                       "</td></tr>");
    EXPECT_EQ(rows[15], "<tr><td width=\"50\"></td><td>leg=" + std::to_string(first_leg) +
                            " reference=" + std::to_string(call) +
                            " call port=7 call id=a&#60;b&#62;&#38;c@host</td></tr>");
    // The second leg's call id is that of the call with "-out" added, escaped like the first.
    EXPECT_EQ(rows[30], "<tr><td width=\"50\"></td><td>leg=" + std::to_string(second_leg) +
                            " reference=" + std::to_string(call) +
                            " call port=8 call id=a&#60;b&#62;&#38;c@host-out</td></tr>");
    EXPECT_EQ(rows[31], "<tr><td></td><td>extension=5 trunk=</td></tr>");
    EXPECT_EQ(rows[44], "<tr><td></td><td>cell leg=</td></tr>");
    EXPECT_EQ(rows[45], "<tr><td colspan=\"2\">cobj=" + std::to_string(empty_call) +
                            " domain=1 cid=</td></tr>");
    EXPECT_EQ(html.find("stray"), std::string::npos);
}

}  // namespace calls_expired_legs
}  // namespace
