// Meetings of an ActiveSync calendar page as schedules: which are taken,
// who is invited, and times that keep their instant whatever the zones of
// the domain and the account, also past midnight.
#include <gtest/gtest.h>

#include <string>

#include "base/timezone.h"
#include "interfaces/connectors/activesync_import.h"
#include "services/conference_schedule.h"
#include "store/row_query.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace interfaces_connectors_activesync_import {

// The offsets are in seconds: 3600 on top of UTC, with another 3600 from the last week of March to
// the last week of October. The January meetings below fall outside that span, so 09:00Z is 10:00
// on a wall clock here. An import that mixed up zone and UTC would store a start an hour off.
const char* const eu_zone =
    "<timezones><zone name=\"Test/EU\"><gmt_offset>3600</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>"
    "<dst_start_week_of_month>last</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>"
    "<dst_stop_month>10</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>last</dst_stop_week_of_month><dst_stop_time>3:00</dst_stop_time>"
    "</zone></timezones>";

// The fixture hands an importer session straight to activesync_import_calendar, so no server or
// login takes part. Ann owns the session, bob is a colleague who can be matched by address, and
// nobody keeps an empty address so that a blank attendee has something to match wrongly.
struct ActiveSyncCalendar : testing::Test {
    // Members are initialised in order of declaration, so the store has to stay ahead of the
    // make_domain and make_account calls that follow it.
    call_store store;
    int domain = make_domain("mail.test");
    int ann = make_account(domain, "201", "extensions");
    int bob = make_account(domain, "202", "extensions");
    int nobody = make_account(domain, "203", "extensions");
    int room = make_account(domain, "800", "conferences");
    activesync_session s;

    ActiveSyncCalendar() {
        drop_all_rows(schedules);
        // The zone table outlives a single fixture, so it is emptied before loading and again in
        // the destructor.
        clear_timezones();
        load_timezones(str(eu_zone));
        set_cell(domains, domain, "tz", str("Test/EU"), true, false);
        set_cell(extensions, get_extension_id(ann), "email_address", str("ann@mail.test"), true,
                 false);
        set_cell(extensions, get_extension_id(bob), "email_address", str("bob@mail.test"), true,
                 false);
        // The account's row in users holds, in its id cell, the row of the conference itself; the
        // type belongs to that second row.
        set_cell(conferences, str_to_int(get(users, room, "id")), "type", str("scheduled"), false,
                 false);
        s.domain = str_from_int(domain);
        s.account = str_from_int(ann);
        // The room is given by its number, while domain and account are given as row ids in text
        // form.
        s.room = str("800");
        s.marker = activesync_valid_marker;
    }
    ~ActiveSyncCalendar() override { clear_timezones(); }

    // The arguments go into the XML unescaped, so attendees can be ready markup. The fixed subject
    // carries an entity, which shows in the stored name whether it was decoded.
    static std::string meeting(const std::string& location, const std::string& start,
                               const std::string& end, const std::string& attendees,
                               const std::string& organizer = "ann@mail.test") {
        return "<Add><ServerId>1</ServerId><ApplicationData><Subject>Plan &amp; go</Subject>"
               "<StartTime>" + start + "</StartTime><EndTime>" + end + "</EndTime>"
               "<Location>" + location + "</Location><OrganizerName>Ann</OrganizerName>"
               "<OrganizerEmail>" + organizer + "</OrganizerEmail><Attendees>" + attendees +
               "</Attendees></ApplicationData></Add>";
    }
};

TEST_F(ActiveSyncCalendar, MeetingsTakenAndTheirTimes) {
    const std::string bob_attends = "<Attendee><Email>bob@mail.test</Email><Name>Bob</Name></Attendee>";
    // If blank addresses were compared as equal, this attendee would bring in 203 and the list
    // would read "201; 203;" instead of "201;".
    const std::string no_address = "<Attendee><Name>Walk-in</Name></Attendee>";
    const struct {
        const char* what;
        std::string commands;
        const char* account_zone;
        const char* emails;  // null: no schedule
        uint32_t start, end;
        const char* autocall;
    } cases[] = {
        {"autocall with more words", meeting("PBX AUTOCALL floor 2", "20270104T090000Z", "20270104T100000Z", bob_attends),
         "", "201; 202;", get_time(str(), 2027, 1, 4, 9, 0, 0), get_time(str(), 2027, 1, 4, 10, 0, 0), "true"},
        {"account zone other than the domain's", meeting("PBX", "20270104T090000Z", "20270104T100000Z", bob_attends),
         "GMT", "201; 202;", get_time(str(), 2027, 1, 4, 9, 0, 0), get_time(str(), 2027, 1, 4, 10, 0, 0), "false"},
        {"past midnight", meeting("PBX", "20270104T230000Z", "20270105T010000Z", ""),
         "", "201;", get_time(str(), 2027, 1, 4, 23, 0, 0), get_time(str(), 2027, 1, 5, 1, 0, 0), "false"},
        {"attendee without address", meeting("PBX", "20270104T090000Z", "20270104T100000Z", no_address),
         "", "201;", get_time(str(), 2027, 1, 4, 9, 0, 0), get_time(str(), 2027, 1, 4, 10, 0, 0), "false"},
        {"small letters", meeting("pbx AUTOCALL", "20270104T090000Z", "20270104T100000Z", ""), "", nullptr, 0, 0, ""},
        {"PBX a later word", meeting("Room PBX", "20270104T090000Z", "20270104T100000Z", ""), "", nullptr, 0, 0, ""},
        {"another organizer", meeting("PBX", "20270104T090000Z", "20270104T100000Z", "", "bob@mail.test"), "", nullptr, 0, 0, ""},
        {"times that do not read", meeting("PBX", "tomorrow", "20270104T100000Z", ""), "", nullptr, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a schedule left by the previous case would be found by first() and hide a
        // meeting that was wrongly refused or taken.
        drop_all_rows(schedules);
        // Written in each round, also when empty, so the GMT of the second case does not carry
        // over into the third.
        set_cell(extensions, get_extension_id(ann), "tz", str(c.account_zone), false, false);
        activesync_import_calendar(s, str(c.commands.c_str()));
        int32_t row = first(schedules);
        if (!c.emails) {
            EXPECT_EQ(row, 0);
            continue;
        }
        // Row 0 means no row, so the case stops here rather than reading cells from it.
        ASSERT_NE(row, 0);
        EXPECT_EQ(next_row(schedules, row), 0);
        EXPECT_EQ(text_of(get(schedules, row, "name")), "Plan & go (Synched)");
        EXPECT_EQ(text_of(get(schedules, row, "emails")), c.emails);
        EXPECT_EQ(text_of(get(schedules, row, "start")), std::to_string(c.start));
        EXPECT_EQ(text_of(get(schedules, row, "end")), std::to_string(c.end));
        EXPECT_EQ(text_of(get(schedules, row, "initiate_call")), c.autocall);
        // The same item again is recognised.
        activesync_import_calendar(s, str(c.commands.c_str()));
        // The repeated import has the same ServerId, subject and times, and must leave the single
        // row without a successor.
        EXPECT_EQ(next_row(schedules, row), 0);
    }
}

// Without a room that is a number, or an account without an address,
// nothing is scheduled.
TEST_F(ActiveSyncCalendar, NothingWithoutRoomOrOwnAddress) {
    // This meeting would be taken with the fixture's own session, as its location, organizer and
    // times are all acceptable; the room name is the only thing that can stop it.
    std::string item = meeting("PBX", "20270104T090000Z", "20270104T100000Z", "");
    s.room = str("main");
    activesync_import_calendar(s, str(item.c_str()));
    EXPECT_EQ(first(schedules), 0);
    // The valid room is put back so that the missing address alone decides the second half.
    s.room = str("800");
    set_cell(extensions, get_extension_id(ann), "email_address", str(), true, false);
    // The organizer is empty as well, so it equals the account's empty address. A plain comparison
    // of the two would take ann for the organizer and create a schedule.
    activesync_import_calendar(s, str(meeting("PBX", "20270104T090000Z", "20270104T100000Z", "", "").c_str()));
    EXPECT_EQ(first(schedules), 0);
}

}  // namespace interfaces_connectors_activesync_import
}  // namespace
