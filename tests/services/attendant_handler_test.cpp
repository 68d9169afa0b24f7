// The attendant handler's record: what it loads from the call object and
// writes back, how entering a state presents it on the legs, and the small
// timer and call operations the other attendant parts share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/call_objects.h"
#include "services/attendant_handler.h"
#include "store/audio_catalogue.h"
#include "store/table_catalogue.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_attendant_handler {

// Gives a test one attendant call with a single leg on port-1. The members build on one another in
// declaration order: the store must exist before rows are made, the domain before the call, and
// the call before its leg can be read. Reordering them would use a member before it is set.
struct AttendantHandler : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int32_t call = make_call(domain, "call-1", "attendant", "port-1");
    int32_t leg = str_to_int(get(cobjs, call, "leg"));
    // Drops anything posted while the members were built, so a test counts just the messages its
    // own steps cause.
    AttendantHandler() { store.posted.clear(); }

    // The call's "iu" cell holds the number of the serving account as text. An empty cell means no
    // account serves the call.
    int get_account() { return str_to_int(get(cobjs, call, "iu")); }

    // Makes the call one of an auto attendant with music on hold.
    int serve_by_attendant(bool with_music) {
        // The handler reaches the music through a chain of rows: the call's "iu" names the users
        // row, that row's "id" names the attendants row, its "moh" names the mohs row, and there
        // "file" holds the path. A test that needs music must have the whole chain in place.
        int account = make_account(domain, "500", "attendants");
        set_cell(cobjs, call, "iu", str_from_int(account), false, false);
        if (with_music) {
            int32_t moh = new_row(mohs, false);
            set_cell(mohs, moh, "type", str("file"), false, false);
            set_cell(mohs, moh, "file", str("jazz.wav"), false, false);
            // The account number is a row in users, not in attendants. Using it directly as the
            // attendants row would set the music on the wrong row whenever the two numbers differ.
            int row = str_to_int(get(users, account, "id"));
            set_cell(attendants, row, "moh", str_from_int(moh), false, false);
        }
        return account;
    }

    // Writes the packed slots as raw text: "is" is the state, "i1" holds target, destination and
    // alias separated by blanks, and "i7" is the welcome count. A handler must be constructed
    // afterwards to see them.
    void set_slots(const char* is, const char* i1, const char* i7) {
        set_cell(cobjs, call, "is", str(is), false, false);
        set_cell(cobjs, call, "i1", str(i1), false, false);
        set_cell(cobjs, call, "i7", str(i7), false, false);
    }

    std::vector<std::string> posted_named(const char* name) {
        std::vector<std::string> out;
        for (const std::string& line : posted_lines())
            if (line.rfind(name, 0) == 0) out.push_back(line);
        return out;
    }
};

// The handler parses the slots in its constructor and writes them back in its destructor. The
// inner braces therefore matter: the cells may be compared with the expected text only after the
// handler has gone out of scope.
TEST_F(AttendantHandler, slots_load_and_write_back) {
    // The first word of "i1" is the target, the last is the alias, and what lies between is the
    // destination, blanks included: "4 a b c 9" gives 4, "a b c" and 9. An empty destination
    // leaves two blanks, as in "12  7". Missing or non-numeric numbers load as 0, and a state is
    // cut at its first blank.
    struct slot_case {
        const char *is, *i1, *i7;
        const char* state;
        int target;
        const char* destination;
        int alias, welcome;
        const char *is_after, *i1_after, *i7_after;
    } cases[] = {
        {"", "", "", "", 0, "", 0, 0, "", "0  0", "0"},
        {"", "12  7", "2", "", 12, "", 7, 2, "", "12  7", "2"},
        {"welcome extra", "3 201 0", "1", "welcome", 3, "201", 0, 1, "welcome", "3 201 0", "1"},
        {"ringing", "4 a b c 9", "x", "ringing", 4, "a b c", 9, 0, "ringing", "4 a b c 9", "0"},
        {"noise", "8", "", "noise", 8, "", 0, 0, "noise", "8  0", "0"},
    };
    for (const slot_case& c : cases) {
        set_slots(c.is, c.i1, c.i7);
        {
            attendant_handler h(call, 0);
            EXPECT_EQ(text_of(h.state), c.state) << c.is;
            EXPECT_EQ(h.target, c.target) << c.i1;
            EXPECT_EQ(text_of(h.destination), c.destination) << c.i1;
            EXPECT_EQ(h.alias, c.alias) << c.i1;
            EXPECT_EQ(h.welcome_count, c.welcome) << c.i7;
        }
        // Nothing was assigned to the handler, yet the text comes back in its full form: "8"
        // becomes "8  0", and a count of "x" becomes "0".
        EXPECT_EQ(cell(cobjs, call, "is"), c.is_after) << c.is;
        EXPECT_EQ(cell(cobjs, call, "i1"), c.i1_after) << c.i1;
        EXPECT_EQ(cell(cobjs, call, "i7"), c.i7_after) << c.i7;
    }
}

// Slots "i2" to "i6" are plain text, one field each, with no parsing. Distinct old values per
// column would reveal two fields loaded from swapped slots, and the distinct new values do the
// same for writing.
TEST_F(AttendantHandler, working_slots_round_trip) {
    const char* columns[] = {"i2", "i3", "i4", "i5", "i6"};
    for (const char* column : columns)
        set_cell(cobjs, call, column, str("old-") + str(column), false, false);
    {
        attendant_handler h(call, 0);
        EXPECT_EQ(text_of(h.recorded_name), "old-i2");
        EXPECT_EQ(text_of(h.dialled), "old-i3");
        EXPECT_EQ(text_of(h.collected), "old-i4");
        EXPECT_EQ(text_of(h.transfer_origin), "old-i5");
        EXPECT_EQ(text_of(h.offered), "old-i6");
        h.recorded_name = str("recordings/anonymous9.wav");
        h.dialled = str("0301234");
        h.collected = str("*#");
        h.transfer_origin = str("201");
        h.offered = str("4 5 6");
        h.state = str("select_name");
        h.target = 4;
        // With no destination the separators stay, so target 4 and alias 2 are stored as "4  2"
        // with two blanks. With a single blank the text would no longer have its three parts.
        h.destination = str("");
        h.alias = 2;
        h.welcome_count = 3;
    }
    EXPECT_EQ(cell(cobjs, call, "is"), "select_name");
    EXPECT_EQ(cell(cobjs, call, "i1"), "4  2");
    EXPECT_EQ(cell(cobjs, call, "i2"), "recordings/anonymous9.wav");
    EXPECT_EQ(cell(cobjs, call, "i3"), "0301234");
    EXPECT_EQ(cell(cobjs, call, "i4"), "*#");
    EXPECT_EQ(cell(cobjs, call, "i5"), "201");
    EXPECT_EQ(cell(cobjs, call, "i6"), "4 5 6");
    EXPECT_EQ(cell(cobjs, call, "i7"), "3");
}

// Two handlers may be alive for one call, so the destructor must compare with what it loaded
// rather than store every field.
TEST_F(AttendantHandler, only_changed_slots_are_written) {
    set_slots("welcome", "5 201 0", "1");
    set_cell(cobjs, call, "i3", str("first"), false, false);
    {
        // Loads "first" from "i3" and keeps it for its whole life. Writing that stale copy back
        // would undo the "second" stored below.
        attendant_handler h(call, 0);
        // Another handler of the same event changes slots this one keeps.
        set_cell(cobjs, call, "i3", str("second"), false, false);
        set_cell(cobjs, call, "i8", str("other"), false, false);
        h.state = str("ask_extension");
    }
    EXPECT_EQ(cell(cobjs, call, "is"), "ask_extension");
    EXPECT_EQ(cell(cobjs, call, "i3"), "second");
    EXPECT_EQ(cell(cobjs, call, "i8"), "other");
}

TEST_F(AttendantHandler, a_handed_over_or_ended_call_is_not_written) {
    set_slots("welcome", "5 201 0", "1");
    {
        attendant_handler h(call, 0);
        h.state = str("noise");
        // Zeroing the call detaches the handler: its destructor then writes nothing, so the
        // "noise" set just before is lost and the cell keeps "welcome".
        h.call = 0;
    }
    EXPECT_EQ(cell(cobjs, call, "is"), "welcome");
    {
        attendant_handler h(call, 0);
        h.state = str("noise");
        // Here the handler still holds the call's number, but the row is gone when the destructor
        // runs. It must notice this itself, because a write must not bring the row back.
        end_call(call);
    }
    EXPECT_FALSE(row_exists(cobjs, call));
}

TEST_F(AttendantHandler, loads_the_serving_account_and_the_leg) {
    {
        // Leg 0 asks for the call's own leg. With "iu" empty there is no account and no attendant
        // row, and the domain is the one the call was made in.
        attendant_handler h(call, 0);
        EXPECT_EQ(h.leg, leg);
        EXPECT_EQ(text_of(h.leg_call_id), "port-1");
        EXPECT_EQ(h.account, 0);
        EXPECT_EQ(h.attendant, 0);
        EXPECT_EQ(h.domain, domain);
    }
    // The account is put in a different domain from the call's, so the checks below can tell which
    // of the two the handler takes: the account's domain wins.
    int other_domain = make_domain("other.example.com");
    int account = make_account(other_domain, "600", "attendants");
    set_cell(cobjs, call, "iu", str_from_int(account), false, false);
    int32_t second = add_leg(call, "port-2");
    // An explicit leg is used as given, even though the call's first leg was made earlier.
    attendant_handler h(call, second);
    EXPECT_EQ(h.leg, second);
    EXPECT_EQ(text_of(h.leg_call_id), "port-2");
    EXPECT_EQ(h.account, account);
    EXPECT_EQ(h.attendant, str_to_int(get(users, account, "id")));
    EXPECT_NE(h.attendant, 0);
    EXPECT_EQ(h.domain, other_domain);
}

TEST_F(AttendantHandler, entering_a_state_posts_its_presentation) {
    serve_by_attendant(true);
    // A change of state clears the key timer, sets the music and then plays the prompt. Entering
    // the same ask_extension again just replays the prompt. Leaving ask2 first posts SetRecording.
    // The last two rows expect no SetDialogState: connected is silent, and ring_regirect prompts
    // the other leg, which this call does not have.
    struct state_case {
        const char *from, *to;
        std::vector<std::string> kinds;  // element names in posting order
        const char* answer;              // code and reason of SetDialogState
    } cases[] = {
        {"welcome", "ask_extension", {"SetDialogTimeout", "SetMohFile", "SetDialogState"}, "200 Ok"},
        {"ask_extension", "ask_extension", {"SetDialogState"}, "200 Ok"},
        {"ask_extension", "noise", {"SetDialogTimeout", "SetMohFile", "SetDialogState"},
         "100 Session Progress"},
        {"noise", "welcome", {"SetDialogTimeout", "SetMohFile", "SetDialogState"}, "200 Ok"},
        {"ask2", "ask3",
         {"SetRecording", "SetDialogTimeout", "SetMohFile", "SetDialogState"}, "200 Ok"},
        {"ringing", "connected", {"SetDialogTimeout", "SetMohFile"}, ""},
        {"ask3", "ring_regirect", {"SetDialogTimeout", "SetMohFile"}, ""},
    };
    for (const state_case& c : cases) {
        set_slots(c.from, "", "");
        // The store gathers messages across iterations, so without this the kinds of the earlier
        // cases would be counted again.
        store.posted.clear();
        {
            attendant_handler h(call, 0);
            h.enter_state(str(c.to));
        }
        std::vector<std::string> kinds;
        // A posted line starts with its element name, so "SetDialogTimeout port-1 press" is
        // reduced to "SetDialogTimeout". The order is kept and is part of what is compared.
        for (const std::string& line : posted_lines())
            kinds.push_back(line.substr(0, line.find(' ')));
        EXPECT_EQ(kinds, c.kinds) << c.from << " -> " << c.to;
        EXPECT_EQ(cell(cobjs, call, "is"), c.to);
        if (*c.answer) {
            auto states = posted_messages::of("SetDialogState");
            // A hard assertion, because the next lines index the first element and would read past
            // the end of an empty list.
            ASSERT_EQ(states.size(), 1u);
            EXPECT_EQ(text_of(posted_messages::child(states[0], "StateCode")) + " " +
                          text_of(posted_messages::child(states[0], "StateReason")),
                      c.answer)
                << c.to;
        }
    }
}

// Both changes run in one handler, so the first SetMohFile belongs to welcome and the second to
// busy. Under welcome a file is named; under busy the file is empty and the destination is 0,
// which takes the music away again.
TEST_F(AttendantHandler, music_is_mixed_only_under_the_menu) {
    serve_by_attendant(true);
    set_slots("noise", "", "");
    {
        attendant_handler h(call, 0);
        h.enter_state(str("welcome"));
        h.enter_state(str("busy"));
    }
    auto moh = posted_messages::of("SetMohFile");
    ASSERT_EQ(moh.size(), 2u);
    EXPECT_NE(text_of(posted_messages::child(moh[0], "MOHFile")), "");
    EXPECT_EQ(text_of(posted_messages::child(moh[0], "MOHDestination")), "65536");
    EXPECT_EQ(text_of(posted_messages::child(moh[0], "MOHDelta")), "4");
    EXPECT_EQ(text_of(posted_messages::child(moh[1], "MOHFile")), "");
    EXPECT_EQ(text_of(posted_messages::child(moh[1], "MOHDestination")), "0");
    EXPECT_EQ(text_of(posted_messages::child(moh[1], "MOHDelta")), "-512");
    // The key timer was cleared on each change: no expiry, "press".
    auto timers = posted_messages::of("SetDialogTimeout");
    ASSERT_EQ(timers.size(), 2u);
    EXPECT_EQ(text_of(posted_messages::child(timers[0], "Arg1")), "press");
    // An empty expiry marks a cleared timer, whereas a running one carries milliseconds, such as
    // 3000 for three seconds.
    EXPECT_EQ(text_of(posted_messages::child(timers[0], "Expires")), "");
}

TEST_F(AttendantHandler, music_outside_the_media_folders_is_refused) {
    serve_by_attendant(true);
    // Three ways out of a folder: a leading parent step, an absolute path, and parent steps behind
    // an ordinary folder name. In the last, "moh" is entered once and left twice, so a check of
    // the first characters alone would let it pass.
    const char* files[] = {"../secret.wav", "/etc/passwd", "moh/../../x.wav"};
    set_log_level(LOG_APP, str("9"));
    for (const char* file : files) {
        int32_t moh = str_to_int(get(attendants, str_to_int(get(users, get_account(), "id")), "moh"));
        set_cell(mohs, moh, "file", str(file), false, false);
        set_slots("noise", "", "");
        store.posted.clear();
        // The log is captured afresh for each file. Otherwise the line logged for the first one
        // would satisfy the check for the other two.
        restart_log_capture();
        {
            attendant_handler h(call, 0);
            h.enter_state(str("welcome"));
        }
        EXPECT_TRUE(posted_messages::of("SetMohFile").empty()) << file;
        // Refusing the music must not silence the attendant: the welcome prompt is still played,
        // and no SetMohFile goes out, not even an empty one.
        EXPECT_EQ(posted_messages::of("SetDialogState").size(), 1u) << file;
        EXPECT_TRUE(log_has("is outside the media folders")) << file;
    }
}

// "iu" is left empty, so the handler has no attendant row to take music from. Both state changes
// still play their prompts.
TEST_F(AttendantHandler, the_personal_attendant_posts_no_music) {
    set_slots("ringing", "", "");
    {
        attendant_handler h(call, 0);
        h.enter_state(str("ask_extension"));
        h.enter_state(str("no_answer"));
    }
    EXPECT_TRUE(posted_messages::of("SetMohFile").empty());
    EXPECT_EQ(posted_messages::of("SetDialogState").size(), 2u);
}

TEST_F(AttendantHandler, recording_the_callers_name) {
    set_slots("ask1", "", "");
    std::string first;
    {
        attendant_handler h(call, 0);
        h.enter_state(str("ask2"));
        first = text_of(h.recorded_name);
        // Entering it again does nothing.
        store.posted.clear();
        // Unlike ask_extension, which replays its prompt when entered again, ask2 must stay quiet
        // here, since a recording is already running.
        h.enter_state(str("ask2"));
        EXPECT_TRUE(posted_lines().empty());
    }
    ASSERT_EQ(first.rfind("recordings/anonymous", 0), 0u);
    // The prefix "recordings/anonymous" is 20 characters long, so the digits start at index 20 and
    // the conversion stops at the dot: "recordings/anonymous7.wav" gives 7. The start value is not
    // assumed, because other tests in the same process may have taken numbers.
    int number = std::stoi(first.substr(20));
    EXPECT_GE(number, 1);
    // Rebuilding the whole name from the number rules out leading zeros and any other ending.
    EXPECT_EQ(first, "recordings/anonymous" + std::to_string(number) + ".wav");
    EXPECT_EQ(cell(cobjs, call, "i2"), first);

    // The next call takes the next number; one that has a file keeps it.
    int32_t call2 = make_call(domain, "call-2", "attendant", "port-9");
    {
        attendant_handler h(call2, 0);
        h.enter_state(str("ask2"));
        EXPECT_EQ(text_of(h.recorded_name),
                  "recordings/anonymous" + std::to_string(number + 1) + ".wav");
    }
    // Moves the call out of ask2 directly in its cell, so that the next entry is a real change of
    // state while "i2" still holds the earlier file name.
    set_cell(cobjs, call, "is", str("ask3"), false, false);
    store.posted.clear();
    {
        attendant_handler h(call, 0);
        h.enter_state(str("ask2"));
    }
    EXPECT_EQ(cell(cobjs, call, "i2"), first);
    auto answers = posted_messages::of("SetDialogState");
    ASSERT_EQ(answers.size(), 1u);
    // The leg is answered with 200 but given no file to play, so no prompt runs while the caller
    // is recorded.
    EXPECT_EQ(text_of(posted_messages::child(answers[0], "PlayFile")), "");
    EXPECT_EQ(text_of(posted_messages::child(answers[0], "StateCode")), "200");
    auto recordings = posted_messages::of("SetRecording");
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(text_of(posted_messages::child(recordings[0], "ID")), "recname");
    EXPECT_EQ(text_of(posted_messages::child(recordings[0], "RecordFile")), first);

    // Leaving the state stops the recording before the next list plays.
    store.posted.clear();
    {
        attendant_handler h(call, 0);
        h.enter_state(str("ask3"));
    }
    std::vector<std::string> lines = posted_lines();
    ASSERT_FALSE(lines.empty());
    // The order matters: the recording has to be stopped before the next prompt starts, or that
    // prompt could end up in it. An empty RecordFile is the stop request.
    EXPECT_EQ(lines.front().rfind("SetRecording", 0), 0u);
    EXPECT_EQ(text_of(posted_messages::child(posted_messages::of("SetRecording")[0], "RecordFile")),
              "");
}

// With a single leg there is nobody to ask, and no prompt is posted at all rather than one on the
// handler's own leg.
TEST_F(AttendantHandler, redirect_destination_is_asked_on_the_other_leg) {
    set_slots("ringing", "", "");
    {
        attendant_handler h(call, 0);
        h.enter_state(str("ring_regirect"));
    }
    EXPECT_TRUE(posted_messages::of("SetDialogState").empty());
    int32_t other = add_leg(call, "port-2");
    // The first handler stored ring_regirect in the call. Going back to ringing makes the second
    // entry a change of state again.
    set_slots("ringing", "", "");
    {
        attendant_handler h(call, 0);
        h.enter_state(str("ring_regirect"));
    }
    auto states = posted_messages::of("SetDialogState");
    ASSERT_EQ(states.size(), 1u);
    // The handler was opened on the call's own leg, yet the message carries the id of the added
    // one.
    EXPECT_EQ(text_of(posted_messages::child(states[0], "CallID")), text_of(get(legs, other, "id")));
    EXPECT_EQ(text_of(posted_messages::child(states[0], "PlayFile")).find("aa_redirect_dest.wav") !=
                  std::string::npos,
              true);
}

TEST_F(AttendantHandler, connected_sets_the_call_state_and_plays_nothing) {
    set_slots("ringing", "", "");
    {
        attendant_handler h(call, 0);
        h.enter_state(str("connected"));
    }
    EXPECT_EQ(cell(cobjs, call, "state"), "connected");
    EXPECT_EQ(cell(cobjs, call, "st"), "dt");
    EXPECT_TRUE(posted_messages::of("SetDialogState").empty());
    {
        // This handler loads the connected state stored by the previous one, so entering noise is
        // a change and "st" moves from "dt" to "dr".
        attendant_handler h(call, 0);
        h.enter_state(str("noise"));
    }
    EXPECT_EQ(cell(cobjs, call, "st"), "dr");
}

TEST_F(AttendantHandler, playing_answers_as_the_state_says) {
    // Ring180 matters for ringing, which then answers 180. Noise, redirecting and welcome keep
    // their own codes although the setting is on. Redirecting and welcome play once with an alert,
    // while the others loop. Caching is on for ringing, wait and noise.
    struct play_case {
        const char* state;
        const char* ring180;
        const char *code, *reason, *loop, *alert, *cache;
    } cases[] = {
        {"busy", "false", "183", "Session Progress", "true", "false", "false"},
        {"ringing", "true", "180", "Ringing", "true", "false", "true"},
        {"wait", "false", "183", "Session Progress", "true", "false", "true"},
        {"noise", "true", "100", "Session Progress", "true", "false", "true"},
        {"redirecting", "true", "200", "Ok", "false", "true", "false"},
        {"welcome", "true", "200", "Ok", "false", "true", "false"},
    };
    set_cell(legs, leg, "pic", str("pictures/p.jpg"), false, false);
    // An extension's leg: the system's ring180 setting applies.
    int extension = make_account(domain, "40", "extensions");
    set_cell(legs, leg, "ext", str_from_int(extension), false, false);
    for (const play_case& c : cases) {
        set_setting("ring180", c.ring180);
        store.posted.clear();
        {
            attendant_handler h(call, 0);
            // The state is assigned directly instead of through enter_state, so the prompt under
            // test is the single SetDialogState posted.
            h.state = str(c.state);
            EXPECT_TRUE(h.play_prompts(str("recordings/x.wav")));
        }
        auto states = posted_messages::of("SetDialogState");
        ASSERT_EQ(states.size(), 1u) << c.state;
        auto child = [&](const char* name) { return text_of(posted_messages::child(states[0], name)); };
        EXPECT_EQ(child("StateCode"), c.code) << c.state;
        EXPECT_EQ(child("StateReason"), c.reason) << c.state;
        EXPECT_EQ(child("PlayLoop"), c.loop) << c.state;
        EXPECT_EQ(child("PlayAlert"), c.alert) << c.state;
        EXPECT_EQ(child("Cache"), c.cache) << c.state;
        EXPECT_EQ(child("PlayFile"), "recordings/x.wav") << c.state;
        EXPECT_EQ(child("Picture"), "pictures/p.jpg") << c.state;
    }
}

TEST_F(AttendantHandler, stopping_prompts_and_timers) {
    int32_t other = add_leg(call, "port-2");
    {
        attendant_handler h(call, 0);
        h.stop_prompts();
        h.stop_leg_prompts(other);
        // Timers are given in seconds and posted in milliseconds: 30 becomes 30000.
        h.set_timer(30, str("operator"));
        h.set_press_timer(3, str("#"));
        // Zero seconds clears the key timer: the line is posted without an expiry rather than with
        // 0.
        h.set_press_timer(0, str("#"));
        // Seconds from a setting that do not fit in milliseconds: the
        // longest expiry, not a wrapped one.
        h.set_timer(3000000, str("timeout"));
        // The limit holds on the negative side too: -3000000 seconds would be -3000000000
        // milliseconds, below what 32 bits can hold, and is posted as -2147483648.
        h.set_timer(-3000000, str("timeout"));
    }
    EXPECT_EQ(posted_lines(), (std::vector<std::string>{
                                  "SetDialogState port-1 200 Ok",
                                  "SetDialogState port-2 200 Ok",
                                  "SetDialogTimeout port-1 operator 30000",
                                  "SetDialogTimeout port-1 press 3000",
                                  "SetDialogTimeout port-1 press",
                                  "SetDialogTimeout port-1 timeout 2147483647",
                                  "SetDialogTimeout port-1 timeout -2147483648",
                              }));
    // Index 1 is the three-second key timer, the second one posted. Its key travels in Arg2, which
    // the posted line does not show, so it is checked separately.
    EXPECT_EQ(text_of(posted_messages::child(posted_messages::of("SetDialogTimeout")[1], "Arg2")),
              "#");
    // Without a call object the key timer is left alone.
    store.posted.clear();
    {
        attendant_handler h(call, 0);
        h.call = 0;
        h.set_press_timer(3, str("1"));
    }
    EXPECT_TRUE(posted_lines().empty());
}

TEST_F(AttendantHandler, asking_for_the_name_and_clearing_keys) {
    int account = make_account(domain, "40", "extensions");
    set_slots("ringing", "", "");
    set_cell(cobjs, call, "i6", str("12*"), false, false);
    // Raised before the handler runs, so that the line about the cleared keys reaches the log that
    // is searched at the end.
    set_log_level(LOG_APP, str("9"));
    {
        attendant_handler h(call, 0);
        h.ask_caller_name();
        EXPECT_EQ(text_of(h.state), "ask1");
        h.clear_collected_keys(account);
        EXPECT_EQ(text_of(h.offered), "");
    }
    EXPECT_EQ(cell(cobjs, call, "i6"), "");
    // The message carries the keys as they were before clearing, so it has to be formed from "12*"
    // before the field is emptied.
    EXPECT_TRUE(log_has("Attendant: No input for 5 seconds, clearing collected DTMF 12*"));
}

TEST_F(AttendantHandler, making_an_attendant_call) {
    int account = make_account(domain, "500", "attendants");
    set_cell(cobjs, call, "type", str("hunt"), false, false);
    set_cell(cobjs, call, "iu", str_from_int(account), false, false);
    // Every slot gets a non-empty value first, so one that make_attendant_call forgets to clear
    // shows up as a leftover "x".
    for (const char* column : {"is", "if", "i1", "i2", "i3", "i4", "i5", "i6", "i7"})
        set_cell(cobjs, call, column, str("x"), false, false);
    int32_t other = add_leg(call, "port-2");
    // Turns a hunt call into an attendant call on the given leg: that leg becomes the call's own,
    // and the serving account is dropped together with the slots.
    make_attendant_call(call, other);
    EXPECT_EQ(cell(cobjs, call, "type"), "attendant");
    EXPECT_EQ(cell(cobjs, call, "iu"), "");
    for (const char* column : {"is", "if", "i1", "i2", "i3", "i4", "i5", "i6", "i7"})
        EXPECT_EQ(cell(cobjs, call, column), "") << column;
    EXPECT_EQ(cell(cobjs, call, "leg"), std::to_string(other));
    auto moh = posted_messages::of("SetMohFile");
    ASSERT_EQ(moh.size(), 1u);
    EXPECT_EQ(text_of(posted_messages::child(moh[0], "CallID")), "port-2");
    // The same delta as when the menu music is taken away under busy, here sent to the new leg.
    EXPECT_EQ(text_of(posted_messages::child(moh[0], "MOHDelta")), "-512");
    // A handler opened afterwards with leg 0 must find the new leg and a blank record, with
    // nothing left from the hunt call.
    attendant_handler h(call, 0);
    EXPECT_EQ(h.leg, other);
    EXPECT_EQ(h.target, 0);
    EXPECT_EQ(text_of(h.state), "");
}

// The state names are compared whole, so "ringing2" does not count as ringing although it starts
// with it. Busy and the empty state are neither ringing nor connected.
TEST_F(AttendantHandler, predicates) {
    struct predicate_case {
        const char* state;
        bool ringing, connected;
    } cases[] = {
        {"noise", true, false},     {"ringing", true, false}, {"redirecting", true, false},
        {"connected", false, true}, {"busy", false, false},   {"", false, false},
        {"ringing2", false, false},
    };
    for (const predicate_case& c : cases) {
        EXPECT_EQ(is_attendant_ringing_state(str(c.state)), c.ringing) << c.state;
        EXPECT_EQ(is_attendant_connected_state(str(c.state)), c.connected) << c.state;
    }
    struct active_case {
        const char* state;
        bool active;
    } states[] = {{"connected", true}, {"holding", true}, {"onhold", true},
                  {"idle", false},     {"ringing", false}};
    for (const active_case& c : states) {
        // This sets the state of the call itself, which is_call_active goes by. It is separate
        // from the attendant's own state in "is".
        set_call_state(call, str(c.state));
        attendant_handler h(call, 0);
        EXPECT_EQ(h.is_call_active(), c.active) << c.state;
    }
    int extension = make_account(domain, "41", "extensions");
    int attendant = make_account(domain, "501", "attendants");
    attendant_handler h(call, 0);
    h.target = extension;
    EXPECT_FALSE(h.target_has_door_url());
    // The target is a users row, and its "id" leads to the extensions row that holds the address.
    // Before this cell is set, the same target reports no door.
    set_cell(extensions, str_to_int(get(users, extension, "id")), "door_url",
             str("http://door.example.com/open"), false, false);
    EXPECT_TRUE(h.target_has_door_url());
    // An attendant's "id" is a row in another table and may equal the number of an extensions row
    // that has a door address. The kind of account therefore has to be considered, not just the
    // row number.
    h.target = attendant;
    EXPECT_FALSE(h.target_has_door_url());
    h.target = 0;
    EXPECT_FALSE(h.target_has_door_url());
}

}  // namespace services_attendant_handler
}  // namespace
