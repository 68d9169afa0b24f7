// Stored pages: what a hoot request may name, who may send one, the queue
// order of the page messages, their replay to the members with the tones,
// the failed replay kept for one more try, the static page without a file,
// the stop from the web and the page helpers of the group's stored file.
#include "services/hoot_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/dialog_events.h"
#include "support/hex.h"
#include "tests/services/hoot_fixture.h"

namespace {
namespace services_hoot_pages {

// Queues stored pages for a group, replays them to its members and checks which message rows,
// files and calls are left. A page is a row of messages whose new column is its place in the
// queue; play_pending_page() or a hoot request turns it into a call that has no caller's leg.
// Members are then answered with respond(), and handle_dialog_eof() reports the end of the
// playback, after which a recorded page is erased. Replays do not pass through call_group(), so a
// test must call give_ports() itself before it answers or times out a member.
struct HootPages : hoot_fixture {
    // A page message of the group in the queue state, with a file of its own.
    int32_t page(const char* state, const char* file = "recordings/page.wav") {
        write_whole(file, "RIFF....WAVE");
        int32_t id = new_row(messages, false);
        set_cell(messages, id, "user", str_from_int(group), false, false);
        set_cell(messages, id, "type", str("page"), false, false);
        set_cell(messages, id, "from", str("<sip:40@example.com>"), false, false);
        set_cell(messages, id, "to", str("<sip:800@example.com>"), false, false);
        set_cell(messages, id, "filename", str(file), false, false);
        set_cell(messages, id, "new", str(state), true, false);
        return id;
    }
    // A replay is recognised by its empty leg column, since nobody called in. Calls from
    // call_group() have a leg and are passed over; 0 means that no replay is running.
    static int32_t replay_call() {
        for (int32_t call : select_all_rows(cobjs))
            if (get(cobjs, call, "leg") == "") return call;
        return 0;
    }
    // With both tones on disk a playback lists three files, begin tone, page and end tone, in a
    // single SetPlayfile.
    void tones() {
        write_whole("audio_moh/page_begin.wav", "RIFF....WAVE");
        write_whole("audio_moh/page_end.wav", "RIFF....WAVE");
    }
};

// The text is either the extension of a file or the number of an audiofiles row. An extension has
// at most five characters, lower-case letters or digits: ab1de passes, abcdef and WAV do not.
// Digits alone, as in 9999, count as a row number and are refused if there is no such row.
TEST_F(HootPages, what_a_hoot_request_may_name) {
    int other = make_domain("other.com");
    write_whole("recordings/welcome.wav", "RIFF....WAVE");
    // Owner 0 leaves the domain column empty, which makes the file available to every domain. The
    // row number is returned as text, the form in which a request carries it.
    auto stored = [&](int owner, const char* name) {
        int32_t r = new_row(audiofiles, false);
        set_cell(audiofiles, r, "name", str(name), false, false);
        set_cell(audiofiles, r, "domain", owner ? str_from_int(owner) : str(), true, false);
        return std::to_string(r);
    };
    std::string own = stored(domain, "recordings/welcome.wav");
    std::string global = stored(0, "recordings/welcome.wav");
    // Names a file that does exist, so the owner is the only ground for refusing it.
    std::string foreign = stored(other, "recordings/welcome.wav");
    // Here the row is in order but nothing was written at that path, and a row without its file
    // must be refused too.
    std::string vanished = stored(domain, "recordings/gone.wav");
    struct {
        std::string text;
        bool allowed;
        const char* path;
        const char* extension;
    } cases[] = {
        {"wav", true, "", "wav"},
        {"mp3", true, "", "mp3"},
        {"ab1de", true, "", "ab1de"},
        {"abcdef", false, "", ""},
        {"WAV", false, "", ""},
        {"", false, "", ""},
        {"../x", false, "", ""},
        {"wav/../../etc", false, "", ""},
        {"w v", false, "", ""},
        {own, true, "recordings/welcome.wav", ""},
        {global, true, "recordings/welcome.wav", ""},
        {foreign, false, "", ""},
        {vanished, false, "", ""},
        {"9999", false, "", ""},
    };
    for (auto& c : cases) {
        // Declared inside the loop so that they start empty for each row; a refused text has to
        // leave both that way.
        str path, extension;
        EXPECT_EQ(hoot_request_file(domain, str(c.text.c_str()), path, extension), c.allowed)
            << c.text;
        EXPECT_EQ(text_of(path), c.path) << c.text;
        EXPECT_EQ(text_of(extension), c.extension) << c.text;
    }
}

// Each row is stopped at a different point: an account that is no paging group, a group of another
// domain, a missing permission or a requester from outside the domain.
TEST_F(HootPages, hoot_requests_that_change_nothing) {
    int other = make_domain("other.com");
    int requester = extension("40");
    // Belongs to the other domain. He finds group 900 there but lacks permission, and he is turned
    // away from 800 even though the request names its domain.
    int outsider = make_account(other, "50", "extensions");
    make_account(other, "900", "hoots");
    set("ext", "41");
    struct {
        int account;
        int in_domain;
        const char* group_name;
        const char* file;
        const char* log;
    } cases[] = {
        {requester, domain, "40", "wav", "Hoot: 40 Not a paging account"},
        {requester, domain, "900", "wav", "Hoot: 900 Not a paging account"},
        {outsider, other, "900", "wav", "Hoot 900: 50 may not page this group"},
        {outsider, domain, "800", "wav", "Hoot 800: Request from another domain refused"},
        {requester, domain, "800", "wav", "Hoot 800: 40 may not page this group"},
    };
    for (auto& c : cases) {
        handle_hoot_request(c.account, c.in_domain, str(c.group_name), str(c.file));
        EXPECT_TRUE(log_has(c.log)) << c.log;
        // A refused request must leave neither a message in the queue nor a call.
        EXPECT_EQ(table_size(messages), 0) << c.log;
        EXPECT_EQ(table_size(cobjs), 0) << c.log;
    }
    set("perm", "40");
    // The perm set just before admits extension 40, so the file name is the one thing left that
    // can stop the request.
    handle_hoot_request(requester, domain, str("800"), str("../../pbx.xml"));
    EXPECT_TRUE(log_has("Hoot 800: File ../../pbx.xml refused"));
    EXPECT_EQ(table_size(messages), 0);
}

TEST_F(HootPages, hoot_request_replays_the_stored_file_and_keeps_it) {
    tones();
    int requester = extension("40");
    int member = extension("41");
    set("ext", "41");
    set("perm", "*");
    write_whole("recordings/welcome.wav", "RIFF....WAVE");
    // The row has no domain, so the file is a shared one that the requester may use.
    int32_t stored = new_row(audiofiles, false);
    set_cell(audiofiles, stored, "name", str("recordings/welcome.wav"), true, false);
    // Queues the page and starts its replay in the same step, so the call can be looked up right
    // away without play_pending_page().
    handle_hoot_request(requester, domain, str("800"), str_from_int(stored));
    int32_t call = replay_call();
    ASSERT_NE(call, 0);
    EXPECT_EQ(slot(call, "is"), "2r");
    give_ports();
    std::vector<int32_t> rung = members(call);
    ASSERT_EQ(rung.size(), 1u);
    EXPECT_EQ(str_to_int(get(legs, rung[0], "ext")), member);
    EXPECT_EQ(posted("SetDialogTimeout").size(), 1u);
    posted_messages::bodies().clear();
    respond(rung[0], 200);
    // One member was rung, so his answer is the last one awaited and playback starts at once.
    EXPECT_EQ(posted("SetPlayfile"),
              std::vector<std::string>{"SetPlayfile " + text_of(get(legs, rung[0], "id")) +
                                       " audio_moh/page_begin.wav recordings/welcome.wav "
                                       "audio_moh/page_end.wav"});
    handle_dialog_eof(get(legs, rung[0], "id"));
    // The message row made for the request goes after playback, while the stored file stays: it
    // belongs to audiofiles, and a later request may name it again.
    EXPECT_EQ(table_size(messages), 0);
    EXPECT_TRUE(exists("recordings/welcome.wav"));
    // No message since the answer may ask for a file to be deleted, which covers the end of
    // playback as well.
    for (const std::string& line : posted_lines())
        EXPECT_NE(line, "DeleteFile");
}

// The four pages are created in an order that tells the rules apart: the marked one is erased
// unplayed, the permanent one is passed over although it is older, and the two waiting ones are
// played oldest first.
TEST_F(HootPages, queue_order_and_marked_pages) {
    set("ext", "41");
    extension("41");
    int32_t marked = page("marked_for_delete");
    int32_t permanent = page("permanent");
    int32_t recorded = page("to_be_played");
    int32_t later = page("to_be_played");
    play_pending_page(group, 0);
    EXPECT_FALSE(row_exists(messages, marked));
    int32_t call = replay_call();
    ASSERT_NE(call, 0);
    EXPECT_EQ(str_to_int(get(cobjs, call, "i3")), recorded);
    // One replay at a time.
    play_pending_page(group, 0);
    // The second request found a replay running and started nothing. Two at once would ring the
    // same members twice.
    EXPECT_EQ(count(cobjs, str("iu"), str_from_int(group)), 1);
    give_ports();
    respond(members(call)[0], 200);
    // The end of the file erases the played page, so that the next search does not find it again.
    handle_dialog_eof(get(legs, members(call)[0], "id"));
    EXPECT_FALSE(row_exists(messages, recorded));
    // Ending the call starts the following page through the play_pending_page hook of the fixture;
    // the test does not ask for it.
    end_call(call);
    call = replay_call();
    ASSERT_NE(call, 0);
    EXPECT_EQ(str_to_int(get(cobjs, call, "i3")), later);
    // Still there after two searches of the queue.
    EXPECT_TRUE(row_exists(messages, permanent));
}

// A replay starts once every rung member answered, failed or let its
// three seconds pass.
TEST_F(HootPages, replay_waits_for_every_member_or_its_time_out) {
    tones();
    set("ext", "41 42");
    extension("41");
    extension("42", "sip:other@127.0.0.1:5072");
    int32_t recorded = page("to_be_played");
    play_pending_page(group, 0);
    int32_t call = replay_call();
    ASSERT_NE(call, 0);
    give_ports();
    std::vector<int32_t> rung = members(call);
    ASSERT_EQ(rung.size(), 2u);
    std::vector<std::string> timers = posted("SetDialogTimeout");
    // A replay has no caller whose port could carry a common timer, so there is one for each
    // member.
    ASSERT_EQ(timers.size(), 2u);
    // The leg is named by its cid, as the timer was set before give_ports() gave it a port.
    EXPECT_EQ(timers[1], "SetDialogTimeout " + text_of(get(legs, rung[1], "cid")) + " 3000");
    posted_messages::bodies().clear();
    respond(rung[0], 200);
    // One answer is not enough here: the other member is still ringing and would miss the
    // beginning.
    EXPECT_TRUE(posted("SetPlayfile").empty());
    // Settles the last open member, so playback starts for the one who answered. The third
    // argument is the name that appears in the log line.
    handle_dialog_timeout(get(legs, rung[1], "id"), str(), str("42"));
    EXPECT_TRUE(log_has("Paging member timeout: Looks like 42 is on another call"));
    EXPECT_EQ(posted("SetPlayfile").size(), 1u);
    // The answered member's timer changes nothing.
    handle_dialog_timeout(get(legs, rung[0], "id"), str(), str("41"));
    // A second SetPlayfile would start the page again for a member who is already listening.
    EXPECT_EQ(posted("SetPlayfile").size(), 1u);
    // Playback has started but not ended, and until then the page must stay in the queue.
    EXPECT_TRUE(row_exists(messages, recorded));
}

TEST_F(HootPages, failed_replay_is_tried_once_more_then_reported) {
    set("ext", "41");
    extension("41", "");  // no phone
    int32_t recorded = page("to_be_played");
    // This one call covers both tries. With no phone to ring, the first replay fails at once and
    // its end starts the second.
    play_pending_page(group, 0);
    // The first failure kept the page, the second reported it and erased it.
    EXPECT_TRUE(log_has("Paging: Page " + std::to_string(recorded) +
                        " could not be played, trying once more"));
    EXPECT_FALSE(row_exists(messages, recorded));
    // Must hold before the first notice is read below, and it also shows that the first failure
    // was not reported.
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0],
              "Page playback failed: The system could not play back the message from "
              "<sip:40@example.com> to\r\n<sip:800@example.com>.\r\n");
    // Neither try may leave its call object behind, since a leftover would count as a running
    // replay and block the queue.
    EXPECT_EQ(table_size(cobjs), 0);
}

TEST_F(HootPages, vanished_page_file_is_dropped_with_a_log_line) {
    set("ext", "41");
    extension("41");
    int32_t gone = page("to_be_played");
    // Takes the file away but leaves the row, so the page is found in the queue and fails only
    // when its file is looked up.
    remove("recordings/page.wav");
    play_pending_page(group, 0);
    EXPECT_TRUE(
        log_has("Paging: File recordings/page.wav of page " + std::to_string(gone) + " not found"));
    EXPECT_FALSE(row_exists(messages, gone));
    EXPECT_EQ(table_size(cobjs), 0);
    // A missing file cannot come back with another try, so unlike a failed playback it is neither
    // repeated nor reported to the admins.
    EXPECT_TRUE(notices().empty());
}

TEST_F(HootPages, static_page_without_its_file_answers_480) {
    int caller = extension("40");
    extension("41");
    set("ext", "41");
    set("perm", "40");
    set("record", "static");
    // Covers a group with no file set and one whose path leads nowhere. The caller gets the same
    // answer for both, but the log lines differ.
    for (const char* file : {"", "recordings/pag1.wav"}) {
        set("wavfile", file);
        int32_t call = call_group(caller);
        EXPECT_EQ(posted_lines().back(), "SetDialogState 10 480 Temporarily Unavailable") << file;
        end_call(call);
    }
    EXPECT_TRUE(log_has("Paging: no static file associated with the paging group 800@example.com"));
    EXPECT_TRUE(log_has("Paging: static file recordings/pag1.wav of the paging group"));
}

TEST_F(HootPages, static_page_is_played_once_the_members_answered) {
    tones();
    int caller = extension("40");
    extension("41");
    set("ext", "41");
    set("perm", "40");
    set("record", "static");
    write_whole("recordings/static.wav", "RIFF....WAVE");
    set("wavfile", "recordings/static.wav");
    // The caller's own phone is paged too, unless playback is "false".
    int32_t call = call_group(caller);
    EXPECT_EQ(slot(call, "is"), "ps1");
    // ext names only 41, so the second leg is the phone of extension 40, who is calling.
    EXPECT_EQ(members(call).size(), 2u);
    // Ends the first call so that the second can use port 10 and rings the members afresh under
    // the changed setting.
    end_call(call);
    set("playback", "false");
    call = call_group(caller);
    std::vector<int32_t> rung = members(call);
    // With playback at "false" the caller's phone is left out, and a single answer is enough to
    // start the page.
    ASSERT_EQ(rung.size(), 1u);
    posted_messages::bodies().clear();
    respond(rung[0], 200);
    EXPECT_EQ(posted("SetPlayfile"),
              std::vector<std::string>{"SetPlayfile " + text_of(get(legs, rung[0], "id")) +
                                       " audio_moh/page_begin.wav recordings/static.wav "
                                       "audio_moh/page_end.wav"});
    handle_dialog_eof(get(legs, rung[0], "id"));
    // The caller's leg is ended by the handler once the file has been played; no hang-up from him
    // is needed.
    EXPECT_EQ(text_of(get(legs, primary(call), "state")), "terminated");
    EXPECT_TRUE(notices().empty());
}

TEST_F(HootPages, stop_from_the_web_marks_the_running_page) {
    set("ext", "41");
    extension("41");
    int32_t running = page("to_be_played");
    play_pending_page(group, 0);
    int32_t call = replay_call();
    ASSERT_NE(call, 0);
    // The member has not even answered: a page can be stopped while it is still ringing.
    stop_paging(group, running);
    EXPECT_TRUE(log_has("Web interface requested to stop this paging"));
    // The stop only marks the row, because the call still refers to it. It is erased when the call
    // ends, as the check after end_call() shows.
    EXPECT_EQ(text_of(get(messages, running, "new")), "marked_for_delete");
    end_call(call);
    EXPECT_FALSE(row_exists(messages, running));
}

// The helpers accept just the name wavfile. Any other name gives an empty text or, for the
// deletion, does nothing.
TEST_F(HootPages, stored_file_helpers) {
    // The path is built from the account number of the group, so two groups never share a file.
    std::string file = "recordings/pag" + std::to_string(group) + ".wav";
    EXPECT_EQ(text_of(hoot_wav_path(group, str("wavfile"))), file);
    EXPECT_EQ(text_of(hoot_wav_path(group, str("other"))), "");
    // Empty although the name is right, since there is no file yet to offer for playing or
    // deletion.
    EXPECT_EQ(text_of(hoot_wav_html(group, str("wavfile"), str("hoot.htm"))), "");
    write_whole(file, "RIFF....WAVE");
    set("wavfile", file.c_str());
    EXPECT_EQ(text_of(hoot_wav_if_exists(group, str("wavfile"), str("hoot.htm"))), file);
    EXPECT_EQ(text_of(hoot_wav_html(group, str("other"), str("hoot.htm"))), "");
    EXPECT_NE(text_of(hoot_wav_html(group, str("wavfile"), str("hoot.htm")))
                  .find("<a href=\"hoot.htm?deletewav=true&amp;file=wavfile\""),
              std::string::npos);
    delete_hoot_wav(group, str("other"));
    // The refused name must not have touched the group's file.
    EXPECT_TRUE(exists(file));
    delete_hoot_wav(group, str("wavfile"));
    EXPECT_FALSE(exists(file));
    // The setting is cleared along with the file; otherwise the group would go on naming a file
    // that is gone.
    EXPECT_EQ(text_of(get(hoots, row, "wavfile")), "");
    EXPECT_EQ(posted_lines().back(), "DeleteFile");
}

}  // namespace services_hoot_pages
}  // namespace
