// The conference lists of the web pages: a moderator's schedules in start
// order with long-expired ones deleted (unless recorded), the recording
// player named by the schedule, escaped texts, and the select list of a
// domain's scheduled rooms.
#include "web/commands/conference_lists.h"

#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "base/log.h"
#include "services/conference_keys.h"
#include "services/conference_schedule.h"
#include "store/row_query.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "tests/accounts/account_fixture.h"
#include "web/pages/translations.h"

namespace {
namespace web_commands_conference_lists {

// 2026-06-15 12:00:00 UTC.
const uint32_t now = 1781524800;

// Calls the two conference list functions directly, without a session, and compares their HTML.
// The fixture makes two domains, two extension accounts and two rooms; schedule() adds schedules
// around the fixed time "now", which is passed in so that expiry and printed times do not depend
// on the clock. Building the moderator's list also deletes expired schedules and logs it, so the
// first test checks the table and the captured log after the call. Log settings are global: the
// constructor opens them and the destructor closes them.
struct ConferenceLists : testing::Test {
    // Must stay the first member: members are initialised in the order they are declared, and the
    // ones below already create domains and accounts.
    account_store store;
    int domain = make_domain("example.com");
    int other_domain = make_domain("other.example");
    int moderator = make_account(domain, "201", "extensions");
    int someone = make_account(domain, "202", "extensions");
    // Room 800 is made before room 700 and so has the lower account id, which the select test
    // relies on for its order.
    int room = make_account(domain, "800", "conferences");
    int second_room = make_account(domain, "700", "conferences");

    ConferenceLists() {
        drop_all_rows(schedules);
        logging_active = true;
        set_log_max_entries(-1);
        set_log_level(LOG_APP, str("9"));
        // Capture restarts once the log level is raised, so the lines read later come from the
        // test itself.
        restart_log_capture();
    }
    ~ConferenceLists() override {
        set_log_level(LOG_APP, str("0"));
        set_log_max_entries(0);
        logging_active = false;
    }
    // A room's type and name are cells of its conferences row, which is reached through the "id"
    // cell of the account.
    void room_type(int account, const char* type, const char* name) {
        int32_t row = str_to_int(get(users, account, "id"));
        set_cell(conferences, row, "type", str(type), false, false);
        set_cell(conferences, row, "name", str(name), false, false);
    }
    // The "id" cell holds the room's account, while the returned row number identifies the
    // schedule itself in links, PINs and the recording's file name. Leaving out "by" gives the
    // schedule to the fixture's moderator.
    int32_t schedule(int at_room, const char* name, uint32_t start, uint32_t end,
                     const char* record, int by = 0) {
        int32_t row = new_row(schedules, false);
        set_cell(schedules, row, "id", str_from_int(at_room), false, false);
        set_cell(schedules, row, "name", str(name), false, false);
        // The PINs come from the row number and differ in their first digit: row 7 gets 100007 for
        // users and 900007 for the moderator.
        set_cell(schedules, row, "upin", str_format("1%05d", row), false, false);
        set_cell(schedules, row, "mpin", str_format("9%05d", row), false, false);
        set_cell(schedules, row, "start", str_from_unsigned(start), false, false);
        set_cell(schedules, row, "end", str_from_unsigned(end), false, false);
        set_cell(schedules, row, "moderator", str_from_int(by ? by : moderator), false, false);
        set_cell(schedules, row, "record", str(record), false, false);
        return row;
    }
};

TEST_F(ConferenceLists, a_moderators_schedules_oldest_first_expired_ones_gone) {
    // The schedule that starts last is made first, and "Second" before "First", so listing by row
    // number would give the wrong order.
    int32_t later = schedule(room, "<b>Board</b> & Co", now + 7200, now + 9000, "false");
    int32_t same_start_800 = schedule(room, "Second", now + 3600, now + 5400, "false");
    int32_t same_start_700 = schedule(second_room, "First", now + 3600, now + 5400, "false");
    int32_t twin = schedule(room, "Twin", now + 3600, now + 5400, "false");
    // Ended 90000 seconds, or 25 hours, before now. The next schedule has the same times but is
    // recorded, so only the recording can be what keeps it.
    int32_t expired = schedule(room, "Old", now - 90000 - 3600, now - 90000, "false");
    int32_t recorded = schedule(room, "Kept", now - 90000 - 3600, now - 90000, "true");
    // Not expired and in the same room, so its moderator is the only reason for it to be missing
    // from the list.
    int32_t foreign = schedule(room, "Not mine", now, now + 60, "false", someone);
    // Together with the recording this produces the "(R) (A)" behind the title.
    set_cell(schedules, recorded, "initiate_call", str("true"), false, false);
    set_cell(schedules, later, "mod_enter", str("unmute_enter"), false, false);
    dictionary_set(str("conference.htm"), str("unmute_enter"), str("en"), str("Unmute <all>"));
    make_directories(str("recordings"));
    // Stored under the name built from the schedule's row. ASSERT ends the test here if the write
    // fails, as the player checks below depend on the file.
    ASSERT_TRUE(write_file(str("RIFF"), conference_recording_file(str_from_int(recorded))));

    // The leading slash and the query are there to be dropped: the links expected below begin with
    // plain "conference.htm".
    std::string html = text_of(conference_list_html(str("/conference.htm?x=1"), str_from_int(moderator), now));
    EXPECT_FALSE(row_exists(schedules, expired));
    EXPECT_TRUE(row_exists(schedules, recorded));
    EXPECT_TRUE(row_exists(schedules, foreign));
    bool logged = false;
    for (const std::string& line : captured_log_lines())
        logged |= line.find("Deleting expired conference Old") != std::string::npos;
    EXPECT_TRUE(logged);

    // The recorded one started first, then the two rooms of one start by
    // their names, the twin of one start and room behind its elder.
    std::vector<size_t> at;
    // The angle brackets make a name match as the whole text of a cell. "Board" goes without them
    // because its title has escaped markup around it.
    for (const char* name : {">Kept (R) (A)<", ">First<", ">Second<", ">Twin<", "Board"})
        at.push_back(html.find(name));
    for (size_t i = 0; i < at.size(); i++) {
        // A missing name has to stop the loop, since npos is the largest value and would pass as
        // standing behind the name before it.
        ASSERT_NE(at[i], std::string::npos) << i << "\n" << html;
        if (i > 0) {
            EXPECT_LT(at[i - 1], at[i]) << i;
        }
    }
    EXPECT_EQ(html.find("Not mine"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    // The start is now plus 7200 seconds, so 12:00 becomes 14:00:00. The 9 that opens the last
    // cell shows that the moderator PIN is listed, not the user PIN.
    EXPECT_NE(html.find("&#60;b&#62;Board&#60;/b&#62; &#38; Co</td><td>06/15/2026 14:00:00</td>"
                        "<td>800</td><td>9"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<a href=\"conference.htm?delete_conf=" + std::to_string(later) + "\""),
              std::string::npos);
    EXPECT_NE(html.find("<a href=\"conference.htm?sched_conf=" + std::to_string(later) + "\""),
              std::string::npos);
    // Only the recording of the recorded schedule plays, named by its row.
    EXPECT_NE(html.find("Kept (R) (A)"), std::string::npos) << html;
    EXPECT_NE(html.find("<source src=\"playback.wav?conf=" + std::to_string(recorded) + "\""),
              std::string::npos);
    // The page may name the schedule's row but not the file on disk.
    EXPECT_EQ(html.find("conference" + std::to_string(recorded) + ".wav"), std::string::npos);
    // First and last match are the same place, so there is no second player.
    EXPECT_EQ(html.find("<audio"), html.rfind("<audio"));
    EXPECT_NE(html.find("<tr id=conf_" + std::to_string(later) +
                        " style=\"display:none\"><td colspan=\"3\">Unmute &#60;all&#62;</td>"
                        "<td colspan=\"3\"></td></tr>"),
              std::string::npos)
        << html;
    (void)same_start_800;
    (void)same_start_700;
    (void)twin;

    // With 0 as the moderator the result is an empty string, not an empty table.
    EXPECT_EQ(text_of(conference_list_html(str("conference.htm"), str("0"), now)), "");
}

TEST_F(ConferenceLists, the_select_holds_the_scheduled_rooms_of_the_domain) {
    // Each of these three rooms misses the list for one reason: 801 by its type, 802 by being
    // disabled and 803 by its domain.
    int call_room = make_account(domain, "801", "conferences");
    int disabled = make_account(domain, "802", "conferences");
    int foreign = make_account(other_domain, "803", "conferences");
    room_type(room, "scheduled", "Sales & <Co>");
    // A room without a name is listed by its number alone, without the brackets that follow a
    // name.
    room_type(second_room, "scheduled", "");
    room_type(call_room, "call", "Calls");
    room_type(disabled, "scheduled", "Off");
    room_type(foreign, "scheduled", "Theirs");
    set_cell(users, disabled, "disabled", str("true"), false, false);
    // The quote in the field name must be escaped in both attributes, or it would end them early.
    std::string expected =
        "<select id=\"room&#34;\" name=\"room&#34;\" class=\"cCombo\">\r\n";
    // Ascending account id: 800 was made before 700.
    expected += "<option value=\"800\">Sales &#38; &#60;Co&#62; (800)</option>\r\n";
    expected += "<option value=\"700\">700</option>\r\n";
    expected += "</select>\r\n";
    // The domain is taken from the account passed in. "None" does not appear because there are
    // rooms to offer.
    EXPECT_EQ(text_of(conference_select_html(moderator, str("room\""), str("None"))), expected);

    int lone = make_account(other_domain, "210", "extensions");
    // Turns the other domain's only room into an unscheduled one, so the select falls back to a
    // single "-" entry with the escaped text.
    room_type(foreign, "open", "");
    EXPECT_EQ(text_of(conference_select_html(lone, str("r"), str("<none>"))),
              "<select id=\"r\" name=\"r\" class=\"cCombo\">\r\n"
              "<option value=\"-\">&#60;none&#62;</option>\r\n</select>\r\n");
}

}  // namespace web_commands_conference_lists
}  // namespace
