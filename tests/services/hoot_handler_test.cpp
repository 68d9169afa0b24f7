// Paging groups: who may page, the members a live page rings (never the
// caller, only registered extensions), the refusals, the answer time-out,
// the missing tones, the end of a page and its maximum duration, and the
// multicast leg.
#include "services/hoot_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/dialog_events.h"
#include "support/hex.h"
#include "tests/services/hoot_fixture.h"

namespace {
namespace services_hoot_handler {

// Takes live and multicast pages through their life by feeding the handler answers, time-outs,
// tone ends and hang-ups, then compares the call's state, the states of the legs and the messages
// posted. A live page goes from state i, while members ring, through a, if there is a begin tone,
// to s, and on to d if there is an end tone. Posted messages pile up across events, so tests clear
// them before the event whose effect they compare. Tone files exist only in the test that writes
// them, which is why the others skip a and d.
struct Hoot : hoot_fixture {};

// Calls may_page() directly, without a call. The list is split at blanks, ? stands for one
// character and * for a run of them. A caller of the domain is matched by account name, others by
// number: +4930* admits +4930123 from outside and refuses +4940123, but it does not admit
// extension 40.
TEST_F(Hoot, who_may_page) {
    int other_domain = make_domain("other.com");
    int a40 = make_account(domain, "40", "extensions");
    int a41 = make_account(domain, "41", "extensions");
    // Has the same name as a40, so a check that compared names without the domain would let it in.
    int stranger = make_account(other_domain, "40", "extensions");
    struct {
        const char* perm;
        int caller;
        const char* number;  // an outside caller's
        bool allowed;
    } cases[] = {
        {"*", a40, "", true},
        {"*", 0, "+4930123", false},   // outside callers need an entry of their own
        {"*", stranger, "40", false},  // an account of another domain is outside
        {"40", a40, "", true},
        {"40", a41, "", false},
        {"4?", a41, "", true},
        {"39 41", a41, "", true},
        {"", a40, "", false},
        {"40", 0, "40", false},  // a local name never admits an outside number
        {"+4930*", 0, "+4930123", true},
        {"+4930*", 0, "+4940123", false},
        {"+4930*", stranger, "+4930123", true},
        {"+4930*", a40, "", false},
        {"*", 0, "", false},
    };
    // The streamed values name the row that failed, since the loop goes on after a mismatch.
    for (auto& c : cases)
        EXPECT_EQ(may_page(str(c.perm), c.caller, domain, str(c.number)), c.allowed)
            << c.perm << " " << c.caller << " " << c.number;
}

TEST_F(Hoot, live_page_rings_the_registered_members_but_not_the_caller) {
    int caller = extension("40");
    int member = extension("41");
    extension("42", "");
    set("ext", "40 41 42 43");
    // Of the four names, 40 is the caller, 42 has no phone and 43 does not exist, which leaves one
    // leg, for 41. No perm is set: the caller gets in because he is himself listed in ext.
    int32_t call = call_group(caller);
    EXPECT_EQ(slot(call, "is"), "i");
    EXPECT_EQ(slot(call, "i2"), "1");
    EXPECT_EQ(text_of(get(cobjs, call, "to")), "<sip:800@example.com>");
    std::vector<int32_t> rung = members(call);
    ASSERT_EQ(rung.size(), 1u);
    EXPECT_EQ(str_to_int(get(legs, rung[0], "ext")), member);
    EXPECT_TRUE(log_has("Paging: Extension 43 cannot be found in domain example.com"));
    EXPECT_FALSE(log_has("Extension 42"));  // no phone: skipped silently
    // The caller is answered at once and hears a noise file while the member still rings.
    EXPECT_EQ(posted("SetDialogState"),
              std::vector<std::string>{"SetDialogState 10 200 Ok audio_moh/noise.wav"});
    // This timer has no name and bounds the wait for answers to three seconds. The one set once
    // the page is live is called max-duration and runs for 7200000 ms, or two hours.
    EXPECT_EQ(posted("SetDialogTimeout"), std::vector<std::string>{"SetDialogTimeout 10 3000"});

    // The member answers: he hears the caller, and without the begin tone
    // the page is live at once, for the maximum call duration.
    posted_messages::bodies().clear();
    std::string member_port = text_of(get(legs, rung[0], "id"));
    respond(rung[0], 200);
    EXPECT_EQ(slot(call, "i1"), member_port);
    EXPECT_EQ(slot(call, "i2"), "0");
    EXPECT_EQ(slot(call, "is"), "s");
    EXPECT_EQ(text_of(get(cobjs, call, "state")), "connected");
    EXPECT_EQ(posted("ChangeRTPDest"), std::vector<std::string>{"ChangeRTPDest 10 " + member_port});
    EXPECT_EQ(posted("SetDialogTimeout"),
              std::vector<std::string>{"SetDialogTimeout 10 max-duration 7200000"});
    EXPECT_TRUE(log_has("File audio_moh/page_begin.wav not found for paging"));

    // The maximum duration ends the page.
    handle_dialog_timeout(str("10"), str("max-duration"), str());
    EXPECT_TRUE(log_has("Paging max call duration timeout"));
    EXPECT_EQ(text_of(get(legs, primary(call), "state")), "terminated");
}

// Two members are rung, so a single answer leaves one outstanding and the page has to wait for the
// timer.
TEST_F(Hoot, answer_time_out_starts_the_page_and_late_members_join) {
    int caller = extension("40");
    extension("41");
    extension("42", "sip:other@127.0.0.1:5072");
    set("ext", "41 42");
    set("perm", "*");
    int32_t call = call_group(caller);
    std::vector<int32_t> rung = members(call);
    ASSERT_EQ(rung.size(), 2u);
    respond(rung[0], 180);
    EXPECT_EQ(text_of(get(cobjs, call, "state")), "alerting");
    respond(rung[0], 200);
    // Still i after the first answer, because the second member is ringing. In the test above the
    // only member's answer was enough to go live.
    EXPECT_EQ(slot(call, "is"), "i");
    posted_messages::bodies().clear();
    // An empty name means the answer timer. It starts the page with whoever has answered so far,
    // and the other leg goes on ringing.
    handle_dialog_timeout(str("10"), str(), str());
    EXPECT_EQ(slot(call, "is"), "s");
    std::string first_port = text_of(get(legs, rung[0], "id"));
    EXPECT_EQ(posted("ChangeRTPDest"), std::vector<std::string>{"ChangeRTPDest 10 " + first_port});
    // The second answers late and joins the page.
    posted_messages::bodies().clear();
    respond(rung[1], 200);
    std::string second_port = text_of(get(legs, rung[1], "id"));
    // Answered ports are kept in one text with a tab between them, in the order of answering, as
    // in 20, tab, 21.
    EXPECT_EQ(slot(call, "i1"), first_port + "\t" + second_port);
    // Only the newcomer's port is sent; the member who was already listening is not announced
    // again.
    EXPECT_EQ(posted("ChangeRTPDest"), std::vector<std::string>{"ChangeRTPDest 10 " + second_port});
}

TEST_F(Hoot, caller_hang_up_plays_the_end_tone_and_drops_ringing_members) {
    // With both tones on disk the page passes through states a and d, each of which lasts until
    // the end of a file is reported.
    write_whole("audio_moh/page_begin.wav", "RIFF....WAVE");
    write_whole("audio_moh/page_end.wav", "RIFF....WAVE");
    int caller = extension("40");
    extension("41");
    extension("42", "sip:other@127.0.0.1:5072");
    set("ext", "41 42");
    set("perm", "*");
    int32_t call = call_group(caller);
    std::vector<int32_t> rung = members(call);
    ASSERT_EQ(rung.size(), 2u);
    respond(rung[0], 200);
    posted_messages::bodies().clear();
    // The second member has not answered, so it takes the time-out to start the page, and one leg
    // is left ringing for the hang-up below.
    handle_dialog_timeout(str("10"), str(), str());
    std::string answered = text_of(get(legs, rung[0], "id"));
    ASSERT_EQ(slot(call, "is"), "a");
    // The begin tone goes to the caller and the answered member together, hence the two ports
    // before the file name.
    EXPECT_EQ(posted("SetPlayfile"),
              std::vector<std::string>{"SetPlayfile 10 " + answered + " audio_moh/page_begin.wav"});
    // The end of the tone on the caller's port is what makes the page live.
    handle_dialog_eof(str("10"));
    ASSERT_EQ(slot(call, "is"), "s");
    posted_messages::bodies().clear();
    handle_dialog_hangup(str("10"), str("bye"), str());
    EXPECT_EQ(slot(call, "is"), "d");
    // Port 10 is missing here because the caller has gone; the end tone is for the answered member
    // alone.
    EXPECT_EQ(posted("SetPlayfile"),
              std::vector<std::string>{"SetPlayfile " + answered + " audio_moh/page_end.wav"});
    EXPECT_TRUE(log_has("Paging ended. Member <sip:800@example.com> is still ringing"));
    EXPECT_EQ(text_of(get(legs, rung[1], "state")), "terminated");
    // The answered leg must outlive the hang-up, or its end tone would be cut off. The ringing leg
    // has nothing to hear and is dropped right away.
    EXPECT_EQ(text_of(get(legs, rung[0], "state")), "connected");
    // The answered member is hung up after its end tone.
    handle_dialog_eof(str(answered.c_str()));
    EXPECT_EQ(text_of(get(legs, rung[0], "state")), "terminated");
}

TEST_F(Hoot, missing_end_tone_ends_the_page_at_once) {
    int caller = extension("40");
    extension("41");
    set("ext", "41");
    set("perm", "*");
    int32_t call = call_group(caller);
    std::vector<int32_t> rung = members(call);
    ASSERT_EQ(rung.size(), 1u);
    respond(rung[0], 200);
    ASSERT_EQ(slot(call, "is"), "s");
    // No end of file will be reported when no tone is played, so the hang-up itself has to
    // terminate the member.
    handle_dialog_hangup(str("10"), str("bye"), str());
    EXPECT_TRUE(log_has("File audio_moh/page_end.wav not found for paging"));
    EXPECT_EQ(text_of(get(legs, rung[0], "state")), "terminated");
}

TEST_F(Hoot, refusals) {
    int a40 = extension("40");
    extension("41", "");
    // The rows show the order of the checks. Permission comes first: the empty perm refuses an
    // outside caller and also a multicast page by a listed member. The same member passes for a
    // live page and then fails with 404, since nobody is left to ring.
    struct {
        const char* mode;
        const char* perm;
        const char* ext;
        int caller;
        const char* answer;
    } cases[] = {
        {"", "", "40 41", 0, "SetDialogState 10 403 Permission Denied"},
        {"multicast", "", "40 41", a40, "SetDialogState 10 403 Permission Denied"},
        {"", "", "40 41", a40, "SetDialogState 10 404 Not Found"},  // 41 has no phone
        {"", "*", "40", a40, "SetDialogState 10 404 Not Found"},    // the caller alone
        {"multicast", "*", "", a40, "SetDialogState 10 503 Service Unavailable"},  // no address
    };
    for (auto& c : cases) {
        set("mode", c.mode);
        set("perm", c.perm);
        set("ext", c.ext);
        int32_t call = call_group(c.caller);
        std::vector<std::string> lines = posted_lines();
        // Stops the test before back() is called on an empty list, which would be undefined
        // behaviour.
        ASSERT_FALSE(lines.empty()) << c.answer;
        EXPECT_EQ(lines.back(), c.answer) << c.mode << "|" << c.perm << "|" << c.ext;
        // The next row places its call on port 10 again, so this one has to be gone by then.
        end_call(call);
    }
}

TEST_F(Hoot, multicast_page_starts_one_paging_leg) {
    int a40 = extension("40");
    set("mode", "multicast");
    set("perm", "*");
    set("ip", "239.1.2.3:5004:8");
    set("display", "Hall");
    int32_t call = call_group(a40);
    std::vector<int32_t> rung = members(call);
    ASSERT_EQ(rung.size(), 1u);
    // The leg is compared by cid because the messages were posted during routing, before
    // give_ports() filled in its id.
    std::string id = text_of(get(legs, rung[0], "cid"));
    EXPECT_EQ(slot(call, "i1"), id);
    // Connected without any respond(): a multicast address does not answer, so the page is live
    // from the start.
    EXPECT_EQ(text_of(get(legs, rung[0], "state")), "connected");
    EXPECT_EQ(posted("StartDialog"), std::vector<std::string>{"StartDialog " + id});
    EXPECT_EQ(posted("ChangeRTPDest"), std::vector<std::string>{"ChangeRTPDest 10 " + id});
    EXPECT_EQ(text_of(get(cobjs, call, "state")), "connected");
    bool has_destination = false;
    // posted() works on the condensed lines, which do not show the destination, so the full bodies
    // are searched. The setting must arrive whole, with ip: in front of it.
    for (const str& body : posted_messages::bodies())
        if (std::string(text_of(body))
                .find("<MediaDestination>ip:239.1.2.3:5004:8</MediaDestination>") !=
            std::string::npos)
            has_destination = true;
    EXPECT_TRUE(has_destination);
}

}  // namespace services_hoot_handler
}  // namespace
