// Scheduled conferences over SOAP: booking with its moderator rules and
// dial-outs, changes that move, drop or re-plan the dial-outs, rooms and
// moderators refused, cancellation, and the session's right on the
// moderator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/call_routing.h"
#include "services/conference_schedule.h"
#include "services/scheduled_calls.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "tests/interfaces/soap/soap_store_fixture.h"

namespace {
namespace interfaces_soap_soap_conferences {

// Books, changes and cancels conferences through the SOAP operations and reads the effects from
// three places: the schedules row, the list of waiting dial-outs and a counter of invitation
// rounds. The fixture creates a moderator, a colleague and two rooms, keeps planned calls from
// being placed and puts the counter in the place of the mail sender. A test usually books first
// and then addresses the booking by its row number, which the replies carry as Index. The counter,
// the call list and the hooks are global, so the constructor sets them up anew for each test.
int invitations = 0;
// Ignores its argument and sends nothing; the tests only need to know how often invitations were
// asked for.
void count_invitation(int32_t) {
    invitations++;
}

struct SoapConferences : testing::Test, soap_store {
    // The soap_store base is constructed before these members, so the accounts can be made right
    // here. Their order matters too: the accounts need the domain, and zone needs the moderator.
    int domain = make_domain("a.example");
    int other = make_domain("b.example localhost");
    int moderator = make_account(domain, "40", "extensions");
    int colleague = make_account(domain, "41", "extensions");
    int room = make_account(domain, "800", "conferences");
    int call_room = make_account(domain, "801", "conferences");
    // Times in the requests are meant in the zone of the moderator. The expected values are worked
    // out with the same zone, so the tests hold whichever zone that is.
    str zone = get_account_timezone(moderator);

    SoapConferences() {
        // Some tests expect the table to hold no rows at all after refusals, so bookings left from
        // elsewhere have to go first.
        drop_all_rows(schedules);
        // The dial-outs wait in the list: nothing is placed while the large
        // tables count as being read.
        clear_scheduled_calls();
        delayed_reading_started = false;
        // The type is a column of the conferences row, which is reached through the id column of
        // the account's users row and not by the account index itself.
        set_cell(conferences, str_to_int(get(users, room, "id")), "type", str("scheduled"), true,
                 false);
        // Deliberately a different rule from the no_mod that a booking over SOAP must store, so
        // that a value copied from the room would be noticed.
        set_cell(conferences, str_to_int(get(users, room, "id")), "mod_enter", str("unmute_enter"),
                 true, false);
        set_cell(conferences, str_to_int(get(users, call_room, "id")), "type", str("call"), true,
                 false);
        invitations = 0;
        conference_schedule_hooks.send_conference_invitations = count_invitation;
    }
    // The list is emptied before the flag goes back to true; the other way round, the dial-outs
    // still waiting could be placed. Resetting the hooks takes the counting function out again.
    ~SoapConferences() override {
        clear_scheduled_calls();
        delayed_reading_started = true;
        conference_schedule_hooks = {};
    }

    // Gives the moment on the fixed day used by book(), 12/24/30, in the moderator's zone. The
    // result for "14:30" is thus what a StartTime of 2:30PM must store.
    uint32_t at(const char* time) const {
        return parse_schedule_time(zone, str("12/24/30"), str(time));
    }
    // The waiting dial-outs as "account number id due", earliest first.
    static std::vector<std::string> dial_outs() {
        // The due time of a call is in milliseconds while schedules hold seconds, hence the
        // division by 1000. The order is taken over from the pending list and not made here.
        std::vector<std::string> out;
        for (const scheduled_call& c : pending_scheduled_calls())
            out.push_back(std::to_string(c.account) + " " + text_of(c.parameter) + " " + text_of(c.id) +
                          " " + std::to_string(c.due / 1000));
        return out;
    }
    // Builds the expected entry in the same form as dial_outs(). The number is normalised for the
    // domain first, because the waiting call holds the normalised form and not the digits as sent.
    // The account is the moderator and the id is the schedules row.
    std::string dial_out(const char* number, int32_t row, uint32_t due) const {
        return std::to_string(moderator) + " " + text_of(normalize_phone_number(domain, str(number))) +
               " " + std::to_string(row) + " " + std::to_string(due);
    }
    // Returns the row of the new booking, or 0 when it was refused. The request mixes both ways of
    // writing a time, 2:30PM and 15:30, and names one participant by extension and one by mail
    // address. A reply without a number in Index makes std::stoi throw, which fails the test.
    int32_t book(const char* room_name = "800", const char* initiate = "true") {
        str reply = soap_schedule_conference(
            admin, str_format("<Domain>a.example</Domain><Extension>40</Extension>"
                              "<Room>%S</Room><Date>12/24/30</Date><StartTime>2:30PM</StartTime>"
                              "<EndTime>15:30</EndTime><Participants>41;guest@c.example"
                              "</Participants><Numbers>5551001 5551002</Numbers>"
                              "<Initiate>%S</Initiate><Name>Review</Name><Record>true</Record>",
                              room_name, initiate));
        EXPECT_EQ(xmllint_check(reply), "ok");
        return std::stoi(reply_child(reply, "Index"));
    }
    // The reply echoes the Id whether or not anything was changed, so this helper proves only that
    // the answer is in form. Callers have to look at the row, the dial-outs or the log to learn
    // what happened.
    str modify(soap_session& s, int32_t row, const std::string& children) {
        str reply = soap_modify_conference(
            s, str(("<Id>" + std::to_string(row) +
                    "</Id><Domain>a.example</Domain><Extension>40</Extension>" + children)
                       .c_str()));
        EXPECT_EQ(xmllint_check(reply), "ok");
        EXPECT_EQ(reply_child(reply, "Index"), std::to_string(row));
        return reply;
    }
};

TEST_F(SoapConferences, schedule_books_the_room_with_its_dial_outs) {
    int32_t row = book();
    ASSERT_NE(row, 0);
    // The id column of a booking holds the account index of the room, not the row in the
    // conferences table.
    EXPECT_EQ(cell(schedules, row, "id"), std::to_string(room));
    EXPECT_EQ(cell(schedules, row, "moderator"), std::to_string(moderator));
    EXPECT_EQ(cell(schedules, row, "start"), std::to_string(at("14:30")));
    EXPECT_EQ(cell(schedules, row, "end"), std::to_string(at("15:30")));
    EXPECT_EQ(cell(schedules, row, "emails"), "41;guest@c.example");
    EXPECT_EQ(cell(schedules, row, "name"), "Review");
    EXPECT_EQ(cell(schedules, row, "status"), "pending");
    // Booked over SOAP: no moderator rule, whatever the room says.
    EXPECT_EQ(cell(schedules, row, "mod_enter"), "no_mod");
    EXPECT_EQ(cell(schedules, row, "mod_exit"), "no_change");
    // Invitations are asked for once per booking, not once per participant; this booking has two.
    EXPECT_EQ(invitations, 1);
    // Each number becomes its own call, and both are due at the start of the conference.
    EXPECT_EQ(dial_outs(), (std::vector<std::string>{dial_out("5551001", row, at("14:30")),
                                                     dial_out("5551002", row, at("14:30"))}));

    // A room of type "call" is booked without dial-outs; no date is today.
    clear_scheduled_calls();
    // The list was cleared just before, so anything found in it now would come from this second
    // booking, which does send numbers and asks for the calls.
    EXPECT_NE(book("801"), 0);
    EXPECT_TRUE(dial_outs().empty());
    str reply = soap_schedule_conference(
        admin, str("<Domain>a.example</Domain><Extension>40</Extension><Room>800</Room>"
                   "<StartTime>2:30PM</StartTime><EndTime>11:59PM</EndTime>"
                   "<Participants>41</Participants>"));
    // The end is the last minute of the day, so it is still ahead at practically any hour the test
    // may run.
    int32_t today = std::stoi(reply_child(reply, "Index"));
    ASSERT_NE(today, 0);
    EXPECT_EQ(cell(schedules, today, "start"),
              std::to_string(parse_schedule_time(zone, str(""), str("14:30"))));
}

TEST_F(SoapConferences, schedule_refusals_book_nothing) {
    // Shared by the cases that fail for another reason. These parts are complete, so the refusal
    // can only come from the room, the extension or the domain.
    const char* times =
        "<StartTime>10:00</StartTime><EndTime>11:00</EndTime>"
        "<Participants>41</Participants>";
    // Room 40 exists but is an extension, while 899 does not exist at all; the two are logged
    // differently. The last request is refused because it names no participants.
    struct {
        std::string content;
        const char* log;
    } cases[] = {
        {std::string("<Domain>a.example</Domain><Extension>40</Extension><Room>40</Room>") + times,
         "Account 40 is not a conference"},
        {std::string("<Domain>a.example</Domain><Extension>40</Extension><Room>899</Room>") + times,
         "Conference room 899 not found"},
        {std::string("<Domain>a.example</Domain><Extension>99</Extension><Room>800</Room>") + times,
         "Schedule Conf: Could not find 99@a.example"},
        {std::string("<Domain>nowhere.example</Domain><Extension>40</Extension><Room>800</Room>") +
             times,
         "Wrong domain nowhere.example"},
        {"<Domain>a.example</Domain><Extension>40</Extension><Room>800</Room>"
         "<StartTime>10:00</StartTime><EndTime>11:00</EndTime>",
         "Invalid SOAP message"},
    };
    for (auto& c : cases) {
        // Restarted for each case, so a line logged by an earlier one cannot satisfy the check.
        restart_log_capture();
        str reply = soap_schedule_conference(admin, str(c.content.c_str()));
        EXPECT_EQ(reply_child(reply, "Index"), "0") << c.content;
        EXPECT_TRUE(logged(c.log)) << c.content;
    }
    EXPECT_EQ(count_rows(schedules), 0);
}

TEST_F(SoapConferences, modify_moves_drops_and_replans_the_dial_outs) {
    int32_t row = book();
    ASSERT_NE(row, 0);
    // Only the end moves: the dial-outs are planned again at the same start.
    modify(admin, row, "<Date>12/24/30</Date><EndTime>4PM</EndTime>");
    EXPECT_EQ(cell(schedules, row, "end"), std::to_string(at("16:00")));
    EXPECT_EQ(cell(schedules, row, "start"), std::to_string(at("14:30")));
    // The request carried no numbers, so the calls are planned from those already stored. Two
    // entries and not four show that the old ones were taken out first.
    EXPECT_EQ(dial_outs().size(), 2u);
    EXPECT_EQ(dial_outs()[0], dial_out("5551001", row, at("14:30")));

    // The start moves; new numbers in either separator replace the old ones
    // and are kept for the next start-up.
    modify(admin, row,
           "<Date>12/24/30</Date><StartTime>3PM</StartTime>"
           "<Numbers>5551003; 5551004</Numbers>");
    // The new start of 15:00 still lies before the end, which the previous change moved to 16:00.
    EXPECT_EQ(dial_outs(), (std::vector<std::string>{dial_out("5551003", row, at("15:00")),
                                                     dial_out("5551004", row, at("15:00"))}));
    // The column keeps the text just as it was sent, with semicolon and space, although the two
    // numbers in it were planned separately.
    EXPECT_EQ(cell(schedules, row, "numbers"), "5551003; 5551004");

    // Turned off: no dial-outs, "false" stored; on again: back.
    modify(admin, row, "<Initiate>false</Initiate>");
    EXPECT_TRUE(dial_outs().empty());
    EXPECT_EQ(cell(schedules, row, "initiate_call"), "false");
    modify(admin, row, "<Initiate>true</Initiate>");
    // The request says only true, so both calls come back from the numbers kept in the row.
    EXPECT_EQ(dial_outs().size(), 2u);

    // Names, room, record and participants; the invitations go again.
    invitations = 0;
    modify(admin, row,
           "<Name>Retro</Name><Room>801</Room><Record>false</Record>"
           "<Participants>guest@c.example</Participants>");
    EXPECT_EQ(cell(schedules, row, "name"), "Retro");
    // The booking moves to the other room simply by the room's account index being replaced.
    EXPECT_EQ(cell(schedules, row, "id"), std::to_string(call_room));
    EXPECT_EQ(cell(schedules, row, "record"), "false");
    EXPECT_EQ(cell(schedules, row, "emails"), "guest@c.example");
    EXPECT_EQ(invitations, 1);
}

TEST_F(SoapConferences, modify_and_delete_refusals_change_nothing) {
    int32_t row = book();
    ASSERT_NE(row, 0);
    // The planned calls and the end are noted here and compared once the refused requests are
    // through.
    std::vector<std::string> planned = dial_outs();
    std::string end = cell(schedules, row, "end");
    // The first two cases pair a bad room with a good new end, so a request that was carried out
    // halfway would show as an end of 17:00. In the third, 1PM lies before the stored start of
    // 14:30, and in the fourth the time cannot be read.
    struct {
        std::string children;
        const char* log;
    } refused[] = {
        {"<Room>41</Room><Date>12/24/30</Date><EndTime>5PM</EndTime>",
         "Account 41 is not a conference"},
        {"<Room>899</Room><Date>12/24/30</Date><EndTime>5PM</EndTime>",
         "Conference room 899 not found"},
        {"<Date>12/24/30</Date><EndTime>1PM</EndTime>", "Setup conference: Time not okay"},
        {"<EndTime>late</EndTime>", "Setup conference: Time not okay"},
    };
    for (auto& c : refused) {
        restart_log_capture();
        modify(admin, row, c.children);
        EXPECT_TRUE(logged(c.log)) << c.children;
    }
    // Another moderator: nothing happens, the Id is still echoed.
    str reply = soap_modify_conference(
        admin, str_format("<Id>%d</Id><Domain>a.example</Domain><Extension>41</Extension>"
                          "<EndTime>5PM</EndTime>",
                          row));
    EXPECT_EQ(reply_child(reply, "Index"), std::to_string(row));
    reply = soap_delete_conference(
        admin, str_format("<Id>%d</Id><Domain>a.example</Domain><Extension>41</Extension>", row));
    EXPECT_EQ(reply_child(reply, "Index"), std::to_string(row));
    // Covers the refusals above as well as both requests sent for extension 41, which exists but
    // does not moderate this booking.
    EXPECT_EQ(cell(schedules, row, "end"), end);
    EXPECT_EQ(cell(schedules, row, "id"), std::to_string(room));
    EXPECT_EQ(dial_outs(), planned);

    // The Index in the answer to a deletion is just the Id sent: 999 comes back as 999 though no
    // such booking is found, and abc, which is no number, as 0. A value other than 0 is therefore
    // no proof that something was deleted.
    struct {
        const char* content;
        const char* index;
        const char* log;
    } bad_ids[] = {
        {"<Id>abc</Id><Domain>a.example</Domain><Extension>40</Extension>", "0",
         "Invalid SOAP message or wrong schedule id"},
        {"<Id>999</Id><Domain>a.example</Domain><Extension>40</Extension>", "999",
         "Schedule Conf: Could not find 999 at domain a.example"},
        {"<Id>5</Id><Domain>a.example</Domain><Extension>99</Extension>", "5",
         "Schedule Conf: Could not find 99@a.example"},
    };
    for (auto& c : bad_ids) {
        restart_log_capture();
        reply = soap_delete_conference(admin, str(c.content));
        EXPECT_EQ(xmllint_check(reply), "ok");
        EXPECT_EQ(reply_child(reply, "Index"), c.index) << c.content;
        EXPECT_TRUE(logged(c.log)) << c.content;
    }
    // Modifying words the missing booking differently from deleting, "id 999 in domain" against
    // "999 at domain", so the two log lines are checked separately.
    restart_log_capture();
    soap_modify_conference(admin, str("<Id>999</Id><Domain>a.example</Domain>"
                                      "<Extension>40</Extension>"));
    EXPECT_TRUE(logged("Schedule Conf: Could not find id 999 in domain a.example"));
    EXPECT_TRUE(row_exists(schedules, row));

    // The moderator cancels: row and dial-outs go.
    reply = soap_delete_conference(
        admin, str_format("<Id>%d</Id><Domain>a.example</Domain><Extension>40</Extension>", row));
    EXPECT_EQ(reply_child(reply, "Index"), std::to_string(row));
    EXPECT_FALSE(row_exists(schedules, row));
    EXPECT_TRUE(dial_outs().empty());
}

TEST_F(SoapConferences, sessions_act_only_for_their_own_moderator_or_domain) {
    // A session carries its account and domain as text variables that hold their indexes. This one
    // belongs to the moderator.
    soap_session own;
    own.level = 3;
    own.variables[str("user")] = str_from_int(moderator);
    own.variables[str("domain")] = str_from_int(domain);
    // A copy with the same level and domain in which only the user differs, so its refusal can
    // rest on nothing else.
    soap_session neighbour = own;
    neighbour.variables[str("user")] = str_from_int(colleague);
    // Has the lower level number 2 but the other domain, which shows that this level does not
    // reach beyond its own domain.
    soap_session foreign_admin;
    foreign_admin.level = 2;
    foreign_admin.variables[str("domain")] = str_from_int(other);
    const char* request =
        "<Domain>a.example</Domain><Extension>40</Extension><Room>800</Room>"
        "<StartTime>10:00</StartTime><EndTime>11:00</EndTime>"
        "<Participants>41</Participants>";
    // Both refused bookings come before the permitted one, so that the table can be checked for
    // having no rows at all.
    EXPECT_EQ(reply_child(soap_schedule_conference(neighbour, str(request)), "Index"), "0");
    EXPECT_EQ(reply_child(soap_schedule_conference(foreign_admin, str(request)), "Index"), "0");
    EXPECT_EQ(count_rows(schedules), 0);
    int32_t row = std::stoi(reply_child(soap_schedule_conference(own, str(request)), "Index"));
    ASSERT_NE(row, 0);
    str cancel = str_format("<Id>%d</Id><Domain>a.example</Domain><Extension>40</Extension>", row);
    // The replies are not looked at, as they would echo the Id in any case; the row tells the
    // outcome. The moderator's own request has to come last because it removes the row.
    soap_delete_conference(neighbour, cancel);
    soap_delete_conference(foreign_admin, cancel);
    EXPECT_TRUE(row_exists(schedules, row));
    soap_delete_conference(own, cancel);
    EXPECT_FALSE(row_exists(schedules, row));
}

}  // namespace interfaces_soap_soap_conferences
}  // namespace
