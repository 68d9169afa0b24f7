// Conference rooms: the mix numbers of rooms and schedules, the PIN rules,
// the entry road with its prompts and the wrong-PIN limit, the room limit,
// the in-conference commands and moderator rules, and the hang-up.
#include "services/conference_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/call_presence.h"
#include "calls/call_routing.h"
#include "calls/dialog_events.h"
#include "services/conference_keys.h"
#include "services/starcode_callhandling.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_conference {

// The text of a child of a posted message; empty when it has none.
std::string child(const str& body, const char* name) {
    std::string b = text_of(body), open = std::string("<") + name + ">";
    size_t at = b.find(open);
    if (at == std::string::npos) return "";
    size_t end = b.find("</" + std::string(name) + ">", at);
    return b.substr(at + open.size(), end - at - open.size());
}

// The name counts with a namespace prefix anywhere in the text, or without one at the very start.
// A child element of the same name without a prefix therefore doesn't make a message match.
bool is_message(const str& body, const char* name) {
    return text_of(body).find(std::string(":") + name + ">") != std::string::npos ||
           text_of(body).find(std::string("<") + name + ">") == 0;
}

// Rooms and schedules share one space of mix numbers, and the top bit marks a schedule: 7 becomes
// 0x80000007, which is 2147483655 as text. Zero and negative rows give 0, which means no mix.
TEST(ConferenceKeys, MixNumbers) {
    struct {
        int room;
        int32_t schedule;
        uint32_t room_mix, schedule_mix;
    } cases[] = {
        {1, 1, 1, 0x80000001u},
        {42, 7, 42, 0x80000007u},
        {max_row_id, max_row_id, uint32_t(max_row_id), 0xFFFFFFFEu},
        {0, 0, 0, 0},
        {-5, -5, 0, 0},
    };
    for (auto& c : cases) {
        EXPECT_EQ(room_mix_number(c.room), c.room_mix) << c.room;
        EXPECT_EQ(schedule_mix_number(c.schedule), c.schedule_mix) << c.schedule;
        // A schedule's number never meets a room's, and both read back.
        EXPECT_EQ(mix_number_schedule(c.room_mix), 0) << c.room;
        // Reading back gives the schedule row, or 0 for a number that doesn't belong to a
        // schedule.
        EXPECT_EQ(mix_number_schedule(c.schedule_mix), c.schedule > 0 ? c.schedule : 0);
        // The round trip also holds for 0, whose key is the empty text.
        EXPECT_EQ(parse_mix_key(mix_key(c.schedule_mix)), c.schedule_mix);
    }
    EXPECT_EQ(text_of(mix_key(0x80000007u)), "2147483655");
    EXPECT_TRUE(str_is_empty(mix_key(0)));
    // Signs, blanks, trailing letters and values above 32 bits all give 0. 4294967296 is the first
    // value that no longer fits; 99999999999 would wrap to a number other than 0 if overflow
    // weren't caught.
    const char* bad[] = {"", "-42", "4294967296", "12a", " 1", "99999999999"};
    for (const char* k : bad)
        EXPECT_EQ(parse_mix_key(str(k)), 0u) << k;
}

TEST(ConferenceKeys, PinRules) {
    // pin belongs to the chair and upin to the participant. A wrong digit isn't reported before
    // the length of the shorter PIN that is set: "1235" waits when only 12345 exists, but is wrong
    // beside 1234, because four digits are then enough to judge and it doesn't begin 12345 either.
    struct {
        const char* typed;
        const char* pin;
        const char* upin;
        pin_match expected;
    } cases[] = {
        {"1234", "1234", "12345", pin_match::chair},
        {"12345", "1234", "12345", pin_match::participant},
        {"123", "1234", "12345", pin_match::wait},
        {"1235", "1234", "12345", pin_match::wrong},
        {"12346", "1234", "12345", pin_match::wrong},
        {"4321", "1234", "", pin_match::wrong},
        {"55", "", "55", pin_match::participant},
        // An empty PIN never matches, and a text longer than both is wrong.
        {"", "", "", pin_match::wait},
        {"123456", "1234", "12345", pin_match::wrong},
        {"12#", "1234", "", pin_match::wait},
        // The digits on the way to the longer participant PIN.
        {"5678", "1234", "56789", pin_match::wait},
        {"5679", "1234", "56789", pin_match::wrong},
        {"1235", "", "12345", pin_match::wait},
    };
    // The enum values are compared as int so that a failure prints numbers.
    for (auto& c : cases)
        EXPECT_EQ(int(match_room_pin(str(c.typed), str(c.pin), str(c.upin))), int(c.expected))
            << c.typed << " " << c.pin << " " << c.upin;

    struct {
        const char* length;
        // An empty, unreadable, negative, too short or too long length falls back to six digits
        // instead of being refused.
        int expected;
    } lengths[] = {{"", 6}, {"3", 6}, {"4", 4}, {"8", 8}, {"x", 6}, {"-4", 6}, {"99", 6}};
    for (auto& l : lengths)
        EXPECT_EQ(schedule_pin_length(str(l.length)), l.expected) << l.length;

    struct {
        const char *type, *pin, *upin, *mod_enter;
        // True only for an open room without any PIN whose callers are unmuted by a moderator's
        // entry: nobody could enter as moderator there. A scheduled room is exempt, since its PINs
        // come from the schedules.
        bool refused;
    } rules[] = {
        {"open", "", "", "unmute_enter", true},       {"open", "1", "", "unmute_enter", false},
        {"open", "", "2", "unmute_enter", false},     {"open", "", "", "unmute_explicit", false},
        {"scheduled", "", "", "unmute_enter", false},
    };
    for (auto& r : rules)
        EXPECT_EQ(room_cannot_unmute(str(r.type), str(r.pin), str(r.upin), str(r.mod_enter)),
                  r.refused)
            << r.type << " " << r.pin << " " << r.upin << " " << r.mod_enter;
    EXPECT_EQ(text_of(conference_recording_file(str("12"))), "recordings/conference12.wav");
}

// Drives the handler from outside: it routes calls, sends key and end-of-prompt events, and reads
// the results from the call object and from the posted messages. Those messages pile up until a
// test clears them, so the helpers below see everything since the last clear.
struct Conference : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int room = make_account(domain, "800", "conferences");
    // The row in conferences, where the settings are. room is the row in users, and that one gives
    // the mix number.
    int32_t row = str_to_int(get(users, room, "id"));
    int next_port = 10;

    Conference() {
        set_log_level(LOG_APP, str("9"));
        // The methods must be registered before a call is routed, since a room finds its handler
        // by the name "conference".
        register_call_handler("conference", conference_call_methods);
        register_call_event_methods("conference", conference_event_methods);
        set("type", "open");
        set("pin", "1234");
        set("upin", "56789");
        set("intro", "");
    }
    // The event methods are registered globally and would otherwise stay in place for later tests.
    ~Conference() { clear_call_event_methods(); }
    // Row 0 stands for the room of the fixture; pass another conferences row to set up a second
    // room.
    void set(const char* column, const char* value, int32_t r = 0) {
        set_cell(conferences, r ? r : row, column, str(value), true, false);
    }
    // A caller on its own port routed to the room named.
    int32_t call_room(const char* name = "800", int in_domain = 0) {
        // Each call gets its own port, and with it its own call id, so posted messages can be told
        // apart by call.
        std::string port = std::to_string(next_port++);
        std::string id = "c" + port + "@host";
        int32_t call = make_call(in_domain ? in_domain : domain, id.c_str(), "", port.c_str());
        // Routing already starts the handler: on return the call is in its first state, such as
        // "welcome", "later" or "sellang".
        route_call_to_destination(0, 0, call, str(name));
        return call;
    }
    static std::string port_of(int32_t call) {
        // Goes from the call to its leg, whose "id" is the CallID in the messages and in the
        // events.
        return text_of(get(legs, str_to_int(get(cobjs, call, "leg")), "id"));
    }
    void keys(int32_t call, const char* typed) {
        // Sends one event per key, so the handler may change its state in the middle of the text
        // and take the remaining keys in the new state.
        for (const char* k = typed; *k; k++) {
            dtmf_event e;
            e.call_id = str(port_of(call).c_str());
            e.dtmf = str(std::string(1, *k).c_str());
            handle_dialog_dtmf(e);
        }
    }
    void prompt_ends(int32_t call) { handle_dialog_eof(str(port_of(call).c_str())); }
    // Plays the prompts of the call to their end.
    void play_out(int32_t call) {
        // Twelve is only an upper bound to keep the loop finite. A call that reaches the
        // conference earlier stays there through the remaining events, and the check stops the
        // loop if an end of a prompt removes the call.
        for (int i = 0; i < 12 && call_object_exists(call); i++)
            prompt_ends(call);
    }
    std::string state(int32_t call) { return text_of(get(cobjs, call, "is")); }
    // The files the call's leg was told to play, in order.
    std::vector<std::string> played(int32_t call) {
        std::vector<std::string> out;
        for (const str& body : posted_messages::bodies())
            if (is_message(body, "SetDialogState") && child(body, "CallID") == port_of(call) &&
                !child(body, "PlayFile").empty())
                out.push_back(child(body, "PlayFile"));
        return out;
    }
    // ConfDest and Moderator of the call's last SetDialogState with a mix.
    std::string joined(int32_t call) {
        // Each match overwrites the one before, so the last join counts. The result looks like "5
        // true", or is empty if the call never joined.
        std::string out;
        for (const str& body : posted_messages::bodies())
            if (is_message(body, "SetDialogState") && child(body, "CallID") == port_of(call) &&
                !child(body, "ConfDest").empty())
                out = child(body, "ConfDest") + " " + child(body, "Moderator");
        return out;
    }
    // Collects the mutes of whole conferences, in order and for all rooms, as "mix flag". Muting a
    // single caller is a different message, CallMute, and doesn't appear here.
    std::vector<std::string> conf_mutes() {
        std::vector<std::string> out;
        for (const str& body : posted_messages::bodies())
            if (is_message(body, "ConfMute"))
                out.push_back(child(body, "Conference") + " " + child(body, "Mute"));
        return out;
    }
    // A caller who typed the PIN and heard the entry prompts.
    int32_t enter(const char* pin) {
        int32_t call = call_room();
        // The keys arrive during the welcome and cut it short; what is played out afterwards are
        // the entry prompts. After a PIN that is refused, play_out instead leads back to
        // "enterpin".
        keys(call, pin);
        play_out(call);
        return call;
    }
};

TEST_F(Conference, EntryRoadAndRoles) {
    int32_t chair = call_room();
    EXPECT_EQ(state(chair), "welcome");
    // A key during the welcome stops it and counts as the first digit.
    keys(chair, "1");
    // The state stays the same, but the digit is kept: the next three keys complete 1234, and the
    // fourth digit alone brings the admission.
    EXPECT_EQ(state(chair), "welcome");
    keys(chair, "234");
    EXPECT_EQ(state(chair), "entconf");
    // An admitted caller's further keys are no wrong PIN.
    keys(chair, "5");
    // The late 5 must not be added to the PIN and judged as 12345, which is neither of the two
    // PINs.
    EXPECT_EQ(state(chair), "entconf");
    play_out(chair);
    EXPECT_EQ(state(chair), "conference");
    std::string mix = std::to_string(room);
    EXPECT_EQ(joined(chair), mix + " true");

    // Drops the chair's messages, so that the tone found below can come only from the entry of the
    // guest.
    posted_messages::bodies().clear();
    int32_t guest = enter("56789");
    EXPECT_EQ(state(guest), "conference");
    EXPECT_EQ(joined(guest), mix + " false");
    EXPECT_EQ(text_of(get(cobjs, guest, "i3")), "participant");
    // The participant hears that one other is there.
    std::vector<std::string> files = played(guest);
    ASSERT_GE(files.size(), 2u);
    bool told = false;
    for (const std::string& f : files)
        told |= f.find("co_there_is.wav") != std::string::npos;
    EXPECT_TRUE(told);
    // The entry tone goes to the mix of the room.
    bool tone = false;
    for (const str& body : posted_messages::bodies())
        tone |= is_message(body, "PlayConferenceAnnoucement") && child(body, "Conference") == mix &&
                child(body, "Name").find("dingdong.wav") != std::string::npos;
    EXPECT_TRUE(tone);
}

TEST_F(Conference, ThirdWrongPinEndsTheCall) {
    int32_t call = call_room();
    // Without any key the welcome plays to its end and the call goes on to ask for the PIN.
    play_out(call);
    EXPECT_EQ(state(call), "enterpin");
    // The fourth 9 decides: it reaches the length of 1234 and doesn't begin 56789 either.
    keys(call, "9999");
    EXPECT_EQ(state(call), "wrongpin");
    std::vector<std::string> files = played(call);
    EXPECT_NE(files.back().find("co_wrong_pin.wav"), std::string::npos);
    // The end of the wrong-PIN prompt opens the next try, and the digits start from nothing again.
    prompt_ends(call);
    keys(call, "8888");
    EXPECT_EQ(state(call), "wrongpin");
    posted_messages::bodies().clear();
    // The third try is typed while the wrong-PIN prompt still plays; keys are taken there too, and
    // the try counts.
    keys(call, "0000");
    bool hung_up = false;
    for (const std::string& line : posted_lines())
        hung_up |= line == "SetDialogState " + port_of(call) + " 486 Busy Here";
    EXPECT_TRUE(hung_up);
    EXPECT_TRUE(log_has("Conference: 3 wrong PINs for room 800"));
    // Even mistyped PINs stay out of the log, since they may be close to a real one.
    for (const std::string& line : captured_log_lines()) {
        EXPECT_EQ(line.find("9999"), std::string::npos) << line;
        EXPECT_EQ(line.find("0000"), std::string::npos) << line;
    }
}

TEST_F(Conference, CommandsOfChairAndParticipant) {
    int32_t chair = enter("1234");
    int32_t guest = enter("56789");
    std::string mix = std::to_string(room);
    posted_messages::bodies().clear();
    // Not a chair: mute-all and terminate do nothing.
    keys(guest, "*7*9");
    EXPECT_TRUE(conf_mutes().empty());
    EXPECT_TRUE(call_object_exists(chair));
    keys(chair, "*7");
    keys(chair, "*8");
    // *7 mutes the whole mix and *8 opens it again, with one message for each.
    EXPECT_EQ(conf_mutes(), std::vector<std::string>({mix + " true", mix + " false"}));
    // A second command without a star before it matches nothing.
    keys(chair, "*7");
    posted_messages::bodies().clear();
    keys(chair, "7");
    EXPECT_TRUE(conf_mutes().empty());
    // *1 works for a participant too, but touches just the caller's own leg, so the CallMute must
    // carry the guest's CallID.
    keys(guest, "*1");
    bool muted = false;
    for (const str& body : posted_messages::bodies())
        muted |= is_message(body, "CallMute") && child(body, "CallID") == port_of(guest) &&
                 child(body, "Mute") == "true";
    EXPECT_TRUE(muted);
    posted_messages::bodies().clear();
    // The same keys that did nothing for the guest end the conference when the chair presses them.
    keys(chair, "*9");
    bool ended = false;
    for (const std::string& line : posted_lines())
        ended |= line == "SetDialogState " + port_of(guest) + " 486 Busy Here";
    EXPECT_TRUE(ended);
    EXPECT_TRUE(log_has("Conference cleared up by pressing *9"));
}

TEST_F(Conference, LimitTurnsTheCallerAway) {
    set("limit", "1");
    int32_t first = enter("56789");
    EXPECT_EQ(state(first), "conference");
    posted_messages::bodies().clear();
    int32_t second = call_room();
    // The limit is checked when the call arrives, before any PIN is asked, so even a chair calling
    // in would not be told apart here.
    EXPECT_EQ(state(second), "later");
    EXPECT_NE(played(second).back().find("aa_try_later.wav"), std::string::npos);
    // A full room collects no PIN; the end of the prompt ends the call.
    keys(second, "56789");
    EXPECT_EQ(state(second), "later");
    // The hang-up waits for the prompt, so the caller hears why the call is turned away.
    prompt_ends(second);
    bool hung_up = false;
    for (const std::string& line : posted_lines())
        hung_up |= line == "SetDialogState " + port_of(second) + " 486 Busy Here";
    EXPECT_TRUE(hung_up);
}

// Number, type and PINs are the same in both domains. The mix number comes from the users row of
// the room, which differs, so the callers never hear each other.
TEST_F(Conference, EqualPinsOfTwoDomainsMixApart) {
    int other_domain = make_domain("example.org");
    int other_room = make_account(other_domain, "800", "conferences");
    int32_t other_row = str_to_int(get(users, other_room, "id"));
    set("type", "open", other_row);
    set("pin", "1234", other_row);
    set("upin", "56789", other_row);
    int32_t here = enter("1234");
    int32_t there = call_room("800", other_domain);
    keys(there, "1234");
    play_out(there);
    EXPECT_EQ(joined(here), std::to_string(room) + " true");
    EXPECT_EQ(joined(there), std::to_string(other_room) + " true");
    EXPECT_NE(joined(here), joined(there));
}

TEST_F(Conference, ScheduledRoomTakesPinsInItsWindow) {
    set("type", "scheduled");
    set("length", "4");
    // The handler reads the clock itself, so the schedules are laid around the real time, here in
    // seconds, instead of a fixed one.
    int64_t now = time_ms_now() / 1000;
    auto schedule = [&](const char* upin, const char* mpin, int64_t start, int64_t end) {
        int32_t r = new_row(schedules, false);
        // A schedule names its room by the users row, not by the conferences row that set() writes
        // to.
        set_cell(schedules, r, "id", str_from_int(room), false, false);
        set_cell(schedules, r, "upin", str(upin), false, false);
        set_cell(schedules, r, "mpin", str(mpin), false, false);
        set_cell(schedules, r, "start", str(std::to_string(start).c_str()), false, false);
        set_cell(schedules, r, "end", str(std::to_string(end).c_str()), true, false);
        return r;
    };
    // Starts in five minutes: its PINs already work. Another is over.
    int32_t soon = schedule("1111", "2222", now + 300, now + 3600);
    schedule("3333", "4444", now - 7200, now - 3600);
    // Starts in an hour, well before its PINs open, so 6666 must be refused although the schedule
    // is valid.
    int32_t later = schedule("5555", "6666", now + 3600, now + 7200);
    (void)later;
    struct {
        const char* pin;
        const char* role;
        int32_t schedule;
    } cases[] = {
        {"1111", "participant", soon},
        {"2222", "chair", soon},
        {"3333", "", 0},
        {"6666", "", 0},
    };
    // With "length" at 4 a PIN is judged at its fourth digit. A refused one goes to the wrong-PIN
    // prompt, and playing that out leads back to "enterpin".
    for (auto& c : cases) {
        int32_t call = enter(c.pin);
        if (c.schedule) {
            EXPECT_EQ(state(call), "conference") << c.pin;
            EXPECT_EQ(text_of(get(cobjs, call, "i3")),
                      std::string(c.role) + " " + std::to_string(c.schedule));
            // The mix is that of the schedule, with the top bit set, not that of the room. Cutting
            // at the blank leaves out the moderator flag, which differs between the two roles.
            EXPECT_EQ(joined(call).substr(0, joined(call).find(' ')),
                      std::to_string(schedule_mix_number(c.schedule)));
        } else {
            EXPECT_EQ(state(call), "enterpin") << c.pin;
            EXPECT_TRUE(str_is_empty(get(cobjs, call, "i4"))) << c.pin;
        }
    }
    // The log names neither PIN.
    for (const std::string& line : captured_log_lines())
        EXPECT_EQ(line.find("2222"), std::string::npos) << line;
}

TEST_F(Conference, ModeratorRulesAndLeaving) {
    set("mod_enter", "unmute_explicit");
    set("mod_exit", "hangup_all");
    std::string mix = std::to_string(room);
    int32_t guest = enter("56789");
    // With "unmute_explicit" the first caller finds no moderator, and the mix is muted at once.
    EXPECT_EQ(conf_mutes(), std::vector<std::string>({mix + " true"}));
    int32_t chair = enter("1234");
    // The chair's entry sends a mute again and no unmute: under this rule the chair has to open
    // the room with a command.
    EXPECT_EQ(conf_mutes(), std::vector<std::string>({mix + " true", mix + " true"}));
    posted_messages::bodies().clear();
    // The chair was the only moderator, so this hang-up triggers "hangup_all" and the guest is
    // ended with it.
    handle_dialog_hangup(str(port_of(chair).c_str()), str("bye"), str());
    bool ended = false;
    for (const std::string& line : posted_lines())
        ended |= line == "SetDialogState " + port_of(guest) + " 486 Busy Here";
    EXPECT_TRUE(ended);
    EXPECT_TRUE(log_has("is configured to hang up all when the last moderator exited"));
}

// A lone caller hears the room's music; the next one stops it, and later
// joins send no further music messages.
TEST_F(Conference, MusicOfTheLoneCaller) {
    int32_t music = new_row(mohs, false);
    set_cell(mohs, music, "type", str("file"), false, false);
    set_cell(mohs, music, "file", str("moh.wav"), true, false);
    set("moh", std::to_string(music).c_str());
    // The conference's own music messages: a start with the file, a stop.
    auto music_lines = [] {
        int n = 0;
        for (const std::string& line : posted_lines())
            n += line.rfind("SetMohFile", 0) == 0 &&
                 (line.find("moh.wav") != std::string::npos ||
                  line.compare(line.size() - 5, 5, " -512") == 0);
        return n;
    };
    posted_messages::bodies().clear();
    int32_t first = enter("56789");
    EXPECT_EQ(music_lines(), 1);
    posted_messages::bodies().clear();
    enter("56789");
    bool stopped = false;
    for (const std::string& line : posted_lines())
        stopped |= line == "SetMohFile " + port_of(first) + " -512";
    EXPECT_TRUE(stopped);
    // The second entry sends exactly one music message: the stop for the first caller. The new
    // caller gets no start.
    EXPECT_EQ(music_lines(), 1);
    posted_messages::bodies().clear();
    enter("1234");
    enter("56789");
    // With two callers already inside, the music is off, so further entries have nothing to start
    // or stop.
    EXPECT_EQ(music_lines(), 0);
}

TEST_F(Conference, StarCodeJoinSkipsThePin) {
    set("intro", "none");
    // Built by hand and not routed, because routing would start the entry road with its welcome
    // and PIN.
    int32_t call = make_call(domain, "j@host", "", "30");
    // The handler and the room must be set before the join, which then works on a call that
    // already belongs to the room.
    set_call_handler(call, room, str("conference"), 0);
    conference_join_without_pin(call, room, 0);
    // With "intro" at "none" the call is in the conference at once, without any prompt to play
    // out.
    EXPECT_EQ(state(call), "conference");
    // Skipping the PIN gives no moderator rights, even though the room has a chair PIN.
    EXPECT_EQ(joined(call), std::to_string(room) + " false");
    EXPECT_TRUE(str_is_empty(get(cobjs, call, "i3")));
}

TEST_F(Conference, RoomNobodyCanUnmuteIsLoggedAtLoad) {
    // The fixture's room has both PINs, so nothing may be logged yet. The log isn't cleared in
    // between, so this check has to come before the one that expects the line.
    check_conference_rooms();
    EXPECT_FALSE(log_has("nobody can unmute it"));
    set("pin", "");
    set("upin", "");
    set("mod_enter", "unmute_enter");
    check_conference_rooms();
    EXPECT_TRUE(log_has("Conference room 800 has no PIN and unmutes only when a moderator enters"));
}

TEST_F(Conference, LanguageChoice) {
    set("conflangs", "de en fr");
    // Offered are the room's languages that also have audio, in the room's order: German is 1 and
    // English is 2, while French drops out. The setting is global, so it is put back at the end.
    registry.values[find_setting(str("languages_audio"))] = str("en de");
    int32_t call = call_room();
    EXPECT_EQ(state(call), "sellang");
    std::vector<std::string> files = played(call);
    ASSERT_FALSE(files.empty());
    // The first prompt speaks the first language offered, de, although the setting lists en first.
    EXPECT_EQ(files[0], "audio_de/bi_for_language.wav");
    // The number is closed with #; 2 picks English, and the call then goes on to the usual
    // welcome.
    keys(call, "2#");
    EXPECT_EQ(text_of(get(cobjs, call, "lang")), "en");
    EXPECT_EQ(state(call), "welcome");
    registry.values[find_setting(str("languages_audio"))] = str("en");
}

}  // namespace services_conference
}  // namespace
