// The control half's media-control messages through the real writers, the
// server-bound queue and the server half's dispatcher into the handlers,
// with their effect on the call ports: links, play lists, recorders, music
// on hold, flags; hostile file names and numbers, missing children and free
// ports.
#include "media/media_control_soap.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/log.h"
#include "base/mutex.h"
#include "link/control/writers_media.h"
#include "link/server_dispatch.h"
#include "media/fax_reception.h"
#include "net/run_locks.h"
#include "support/log_capture.h"
#include "tests/link/link_loop.h"
#include "tests/media/audio_support.h"
#include "tests/media/port_media_fixture.h"

namespace {
namespace media_media_control_soap {

// The base class supplies the call ports; this fixture adds the handlers under test. A test
// reaches them in two ways: ctrl_post_ writers followed by deliver(), which takes the queue's
// path, or dispatch(), which hands a hand-written body straight to the dispatcher. Both end in the
// same handlers, so one test may mix them on the same port.
class media_control_test : public port_media_test {
  protected:
    void SetUp() override {
        port_media_test::SetUp();
        // Read before the next line raises it, so that TearDown can put the former level back.
        saved_sip_level = get_log_level(LOG_SIP);
        // Many tests here assert on log lines, so the level goes up before the first message is
        // dispatched.
        set_log_level(LOG_SIP, str("9"));
        // The element name without its prefix picks the handler: <sns:DeleteFile> in a body
        // reaches soap_delete_file. The names must match the elements letter for letter, odd
        // spellings included.
        set_srv_soap_handler("DeleteFile", soap_delete_file);
        set_srv_soap_handler("FaxDetection", soap_fax_detection);
        set_srv_soap_handler("CallMute", soap_call_mute);
        set_srv_soap_handler("ConfMute", soap_conf_mute);
        set_srv_soap_handler("ChangeRecordFilename", soap_change_record_filename);
        set_srv_soap_handler("SetRecording", soap_set_recording);
        set_srv_soap_handler("SetMuteRecording", soap_set_mute_recording);
        set_srv_soap_handler("SetPlayfile", soap_set_playfile);
        set_srv_soap_handler("SetPlaybackSpeed", soap_set_playback_speed);
        set_srv_soap_handler("SetMohFile", soap_set_mohfile);
        set_srv_soap_handler("ChangeRTPDest", soap_change_rtp_dest);
        set_srv_soap_handler("ClearRTPDest", soap_clear_rtp_dest);
        set_srv_soap_handler("ConnectCalls", soap_connect_calls);
        set_srv_soap_handler("PlayConferenceAnnoucement", soap_play_conference_annoucement);
        set_srv_soap_handler("StartT38", ssoap_start_t38);
        // Lines logged during set-up are dropped, so logged() can match only what the test itself
        // caused.
        restart_log_capture();
    }
    void TearDown() override {
        // The level is held as an int but set_log_level takes text, hence the conversion.
        set_log_level(LOG_SIP, str_from_int(saved_sip_level));
        port_media_test::TearDown();
    }

    // The number of a port whose call has ended. Port numbers run on over
    // the life of the process, so a fixed number may be one of the test's.
    static int ended_port() {
        // Only the number is kept, not the reference new_port returns, because the port is erased
        // two lines below.
        int number = new_port("ended@test").number;
        // The port is erased under the same mutex that dispatch() holds while the handlers run.
        mutex_lock(srv_run_mutex, "ended_port", 1);
        erase_call_port(number);
        mutex_unlock(srv_run_mutex, "ended_port", 2);
        return number;
    }

    // Valid only between SetUp and TearDown of one test.
    int saved_sip_level = 0;
};

// The server half's drain, after a writer of the control half posted.
void deliver() {
    // A writer only posts. Expectations on a port after a ctrl_post_ call therefore need this
    // first, and one drain serves several posts.
    drain_server_half();
}

// A raw message body, as a control half that skips its own checks would
// send it.
void dispatch(const std::string& body) {
    // The dispatcher is called directly here, so this function takes the run mutex for it. The
    // handlers have finished when it returns, and no deliver() is needed afterwards.
    mutex_lock(srv_run_mutex, "media_control_test", 1);
    // The body goes in unescaped, so a test controls the markup itself and must supply well-formed
    // elements with the sns prefix.
    srv_dispatch_soap(
        str(("<env:Envelope><env:Body>" + body + "</env:Body></env:Envelope>").c_str()));
    mutex_unlock(srv_run_mutex, "media_control_test", 2);
}

// Matches a part of a line, anywhere in what was captured since the last restart_log_capture(). An
// older line with the same text also counts, so restart the capture first when the same text may
// already have been logged.
bool logged(const std::string& part) {
    for (const std::string& line : captured_log_lines())
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// Dispatches the body with "%" replaced by the port's number, and expects
// the log line.
void dispatch_logged(const char* body, const call_port& port, const char* log) {
    std::string text = body;
    size_t at = text.find('%');
    // Only the first "%" is replaced. A body without one, such as the DeleteFile rows, is sent as
    // it stands and the port is ignored.
    if (at != std::string::npos) text.replace(at, 1, std::to_string(port.number));
    // Without this restart a row could pass on the line of the row before: two SetPlaybackSpeed
    // rows expect the very same text.
    restart_log_capture();
    dispatch(text);
    EXPECT_TRUE(logged(log)) << body;
}

// The number as a str, the form the writers take; n() below gives it as a std::string for building
// bodies.
str num(const call_port& port) {
    return str_from_int(port.number);
}
std::string n(const call_port& port) {
    return std::to_string(port.number);
}

TEST_F(media_control_test, BooleanFlags) {
    call_port& a = new_port("flags@a");
    // The handlers differ in how they read "true". CallMute and FaxDetection take it in small
    // letters only, so "TRUE" and "True" switch the flag off, while SetMuteRecording also takes
    // "TRUE". Any other value, or a missing child, means off. The pointer to member lets one loop
    // check three different fields.
    const struct {
        const char* element;
        const char* child;
        const char* value;
        char call_port::*member;
        char expected;
    } cases[] = {
        {"CallMute", "Mute", "true", &call_port::muted, 1},
        {"CallMute", "Mute", "TRUE", &call_port::muted, 0},
        {"CallMute", nullptr, "", &call_port::muted, 0},
        {"FaxDetection", "Fax", "true", &call_port::fax_detection, 1},
        {"FaxDetection", "Fax", "True", &call_port::fax_detection, 0},
        {"FaxDetection", nullptr, "", &call_port::fax_detection, 0},
        {"SetMuteRecording", "Mute", "TRUE", &call_port::mute_recording, 1},
        {"SetMuteRecording", "Mute", "yes", &call_port::mute_recording, 0},
        {"SetMuteRecording", nullptr, "", &call_port::mute_recording, 0},
    };
    for (const auto& c : cases) {
        // The flag starts at the opposite of what is expected, so a handler that does nothing
        // fails too. For the rows without a child the flag starts at 1, which proves that a
        // missing child clears it rather than leaving it alone.
        a.*c.member = char(1 - c.expected);
        std::string children = "<CallID>" + n(a) + "</CallID>";
        // A null child leaves the element out altogether, which is not the same case as an empty
        // element.
        if (c.child)
            children += std::string("<") + c.child + ">" + c.value + "</" + c.child + ">";
        dispatch("<sns:" + std::string(c.element) + ">" + children + "</sns:" + c.element + ">");
        EXPECT_EQ(a.*c.member, c.expected) << c.element << " " << c.value;
    }
    // Through the writers.
    ctrl_post_call_mute(num(a), true);
    ctrl_post_fax_detection(num(a), true);
    ctrl_post_set_mute_recording(num(a), true);
    // The last row for each flag left it at 0, so the three ones below can come only from the
    // writers' messages.
    deliver();
    EXPECT_EQ(a.muted, 1);
    EXPECT_EQ(a.fax_detection, 1);
    EXPECT_EQ(a.mute_recording, 1);
}

TEST_F(media_control_test, FreePortsAndUnknownCallIdsChangeNothing) {
    call_port& a = new_port("free@a");
    // Copied before release_all() frees the port, because the checks below look the port up by
    // number.
    int number = a.number;
    release_all();
    ctrl_post_call_mute(str_from_int(number), true);
    ctrl_post_set_playback_speed(str_from_int(number), 3);
    // A Call-ID no port carries must be passed over without harm to the messages around it.
    ctrl_post_call_mute(str("nobody@nowhere"), true);
    deliver();
    // The messages asked for muted and speed 3, so 0 and 1 show that a free port was not touched.
    EXPECT_EQ(get_call_port(number).muted, 0);
    EXPECT_EQ(get_call_port(number).player.speed, 1);
    EXPECT_TRUE(logged("CallMute: Call port " + std::to_string(number) + " is not in use"));
    EXPECT_TRUE(logged("SetPlaybackSpeed: Call port " + std::to_string(number) + " is not in use"));

    // SetRecording reports a free port in words of its own, so its log line is checked apart from
    // the "is not in use" lines above.
    dispatch("<sns:SetRecording><CallID>" + std::to_string(number) +
             "</CallID><RecordFile>r.wav</RecordFile><ID>1</ID></sns:SetRecording>");
    EXPECT_TRUE(get_call_port(number).recorders.empty());
    EXPECT_TRUE(logged("Call port is empty for call_id " + std::to_string(number)));
}

TEST_F(media_control_test, NumbersAreReadStrictly) {
    call_port& a = new_port("speed@a");
    // A good number goes first and sets 2. Since the default is 1, the check after the loop can
    // tell "left unchanged" from "reset".
    ctrl_post_set_playback_speed(num(a), 2);
    deliver();
    EXPECT_EQ(a.player.speed, 2);
    // Each row breaks a number in one way: trailing letter, too large for 32 bits, blank after the
    // sign, exponent, no digits at all. Duration 99999999 would fit a 32-bit int, so its refusal
    // shows that this field has a tighter upper limit.
    const struct {
        const char* body;
        const char* log;
    } cases[] = {
        {"<sns:SetPlaybackSpeed><CallID>%</CallID><Speed>3x</Speed></sns:SetPlaybackSpeed>",
         "SetPlaybackSpeed: Speed is not a valid number, message dropped"},
        {"<sns:SetPlaybackSpeed><CallID>%</CallID><Speed>99999999999</Speed></sns:SetPlaybackSpeed>",
         "SetPlaybackSpeed: Speed is not a valid number, message dropped"},
        {"<sns:SetPlayfile><CallID>%</CallID><PlayFile>p.wav</PlayFile><Speed>- 1</Speed>"
         "</sns:SetPlayfile>",
         "SetPlayfile: Speed is not a valid number, message dropped"},
        {"<sns:SetMohFile><CallID>%</CallID><MOHFile>m.wav</MOHFile><MOHVolume>1e3</MOHVolume>"
         "</sns:SetMohFile>",
         "SetMohFile: MOHVolume is not a valid number, message dropped"},
        {"<sns:SetRecording><CallID>%</CallID><RecordFile>r.wav</RecordFile><ID>1</ID>"
         "<Duration>99999999</Duration></sns:SetRecording>",
         "SetRecording: Duration is not a valid number, message dropped"},
        {"<sns:ConfMute><Conference>x</Conference><Mute>true</Mute></sns:ConfMute>",
         "ConfMute: Conference is not a valid number, message dropped"},
    };
    for (const auto& c : cases) {
        dispatch_logged(c.body, a, c.log);
    }
    // One bad number drops the whole message. The rows also carried p.wav, m.wav and r.wav, which
    // are valid names, yet none of them has reached the port.
    EXPECT_EQ(a.player.speed, 2);
    EXPECT_TRUE(str_is_empty(a.play_file));
    EXPECT_TRUE(str_is_empty(a.moh_file));
    EXPECT_TRUE(a.recorders.empty());

    // SetPlaybackSpeed without Speed: 1. SetPlayfile without it: unchanged
    // (the list it already plays is not started again).
    dispatch("<sns:SetPlayfile><CallID>" + n(a) + "</CallID><PlayFile>p.wav</PlayFile>"
             "<Speed>4</Speed></sns:SetPlayfile>");
    EXPECT_EQ(a.player.speed, 4);
    // The same list again but without Speed: the 4 set just before must survive.
    dispatch("<sns:SetPlayfile><CallID>" + n(a) + "</CallID><PlayFile>p.wav</PlayFile>"
             "</sns:SetPlayfile>");
    EXPECT_EQ(a.player.speed, 4);
    // Here the missing Speed does have an effect: it takes the player from 4 back to normal speed.
    dispatch("<sns:SetPlaybackSpeed><CallID>" + n(a) + "</CallID></sns:SetPlaybackSpeed>");
    EXPECT_EQ(a.player.speed, 1);
}

TEST_F(media_control_test, FileNamesOutsideTheMediaFoldersDropTheMessage) {
    call_port& a = new_port("files@a");
    // The rows cover climbing with "../", absolute paths, a climb hidden behind a folder,
    // backslashes and a "file:" prefix, which is stripped before the check, as the logged
    // /etc/shadow shows. A play list is checked name by name: ok.wav passes, and the log names
    // only the second entry. SetRecording checks both its record file and its play file.
    const struct {
        const char* body;
        const char* log;
    } cases[] = {
        {"<sns:SetPlayfile><CallID>%</CallID><PlayFile>ok.wav ../../etc/passwd</PlayFile>"
         "<PlayLoop>true</PlayLoop></sns:SetPlayfile>",
         "SetPlayfile: PlayFile ../../etc/passwd is outside the media folders"},
        {"<sns:SetRecording><CallID>%</CallID><RecordFile>/tmp/r.wav</RecordFile><ID>1</ID>"
         "</sns:SetRecording>",
         "SetRecording: RecordFile /tmp/r.wav is outside the media folders"},
        {"<sns:SetRecording><CallID>%</CallID><RecordFile>r.wav</RecordFile><ID>1</ID>"
         "<PlayFile>a/../../x.wav</PlayFile></sns:SetRecording>",
         "SetRecording: PlayFile a/../../x.wav is outside the media folders"},
        {"<sns:ChangeRecordFilename><CallID>%</CallID><ID>1</ID><RecordFile>..\\x.wav"
         "</RecordFile></sns:ChangeRecordFilename>",
         "ChangeRecordFilename: RecordFile ..\\x.wav is outside the media folders"},
        {"<sns:SetMohFile><CallID>%</CallID><MOHFile>file:/etc/shadow</MOHFile>"
         "<MOHVolume>65536</MOHVolume></sns:SetMohFile>",
         "SetMohFile: MOHFile /etc/shadow is outside the media folders"},
        {"<sns:DeleteFile><Name>../pbx.xml</Name></sns:DeleteFile>",
         "DeleteFile: Name ../pbx.xml is outside the media folders"},
        {"<sns:DeleteFile><Cache>true</Cache></sns:DeleteFile>",
         "DeleteFile: no file name, message dropped"},
        // A fax is not lost for its name: it is received into one of our own.
        {"<sns:StartT38><CallID>%</CallID><RecordFile>../fax.tif</RecordFile></sns:StartT38>",
         "FAX file ../fax.tif refused, receiving into recordings/fax-"},
        {"<sns:PlayConferenceAnnoucement><Conference>0</Conference><Name>/x.wav</Name>"
         "</sns:PlayConferenceAnnoucement>",
         "PlayConferenceAnnoucement: Name /x.wav is outside the media folders"},
    };
    for (const auto& c : cases) {
        dispatch_logged(c.body, a, c.log);
    }
    // The refused list came with PlayLoop true and the refused music with a volume of 65536. Both
    // fields are still 0, so the names are checked before anything is stored on the port.
    EXPECT_EQ(a.play_loop, 0);
    EXPECT_TRUE(str_is_empty(a.play_file));
    EXPECT_TRUE(a.recorders.empty());
    EXPECT_TRUE(str_is_empty(a.moh_file));
    EXPECT_EQ(a.moh_volume, 0);
}

TEST_F(media_control_test, PlayListsOnSeveralPorts) {
    call_port& a = new_port("play@a");
    call_port& b = new_port("play@b");
    // The unknown Call-ID stands between the two good ones on purpose: b gets the list only if the
    // loop goes on after an id it cannot find.
    ctrl_post_set_playfile_list({num(a), str("unknown@nowhere"), num(b)}, str("x.wav y.wav"),
                                false, true, true);
    deliver();
    for (call_port* p : {&a, &b}) {
        EXPECT_EQ(text_of(p->play_file), "x.wav y.wav");
        EXPECT_EQ(p->play_loop, 1);
        EXPECT_EQ(p->play_alert, 1);
    }
    // Capital letters count for its booleans.
    dispatch("<sns:SetPlayfile><CallID>" + n(a) + "</CallID><PlayFile>x.wav y.wav</PlayFile>"
             "<PlayLoop>TRUE</PlayLoop><Speed>2</Speed></sns:SetPlayfile>");
    EXPECT_EQ(a.play_loop, 1);
    // PlayAlert is left out of this message, which takes play_alert from 1 back to 0. Unlike
    // Speed, a missing boolean is not "unchanged".
    EXPECT_EQ(a.play_alert, 0);
    EXPECT_EQ(a.player.speed, 2);
    // An empty file name is valid and clears the play list; it is not refused as a bad name.
    ctrl_post_set_playfile(num(b), str(""), false, false, str(""));
    deliver();
    EXPECT_TRUE(str_is_empty(b.play_file));
}

TEST_F(media_control_test, RtpDestinations) {
    call_port& a = new_port("rtp@a");
    call_port& b = new_port("rtp@b");
    call_port& c = new_port("rtp@c");
    ctrl_post_change_rtp_dest(num(a), num(b));
    deliver();
    // The link runs one way: the first port sends to the second.
    EXPECT_EQ(a.send_to, std::set<int>({b.number}));

    // All additions before all removals; a free port is never linked.
    std::string ended = std::to_string(ended_port());
    // Port c is named in both Sub and Add. Adding first and removing afterwards leaves {b}; the
    // other order would leave {b, c}. Sub stands first in the body, so the result does not depend
    // on the order of the elements.
    dispatch("<sns:ChangeRTPDest><CallID>" + n(a) + "</CallID><Sub>" + n(c) + "</Sub><Add>" +
             n(c) + "</Add><Add>" + ended + "</Add></sns:ChangeRTPDest>");
    EXPECT_EQ(a.send_to, std::set<int>({b.number}));
    // The ended port in the second Add is skipped with a log line and does not undo the rest of
    // the message.
    EXPECT_TRUE(logged("ChangeRTPDest: Call port " + ended + " is not in use"));

    // Clears every destination of the port in one message, without naming them.
    ctrl_post_clear_rtp_dest(num(a));
    deliver();
    EXPECT_TRUE(a.send_to.empty());
}

TEST_F(media_control_test, ConnectCalls) {
    call_port& a = new_port("conn@a");
    call_port& b = new_port("conn@b");
    call_port& c = new_port("conn@c");
    // Unlike ChangeRTPDest, this links both ways, so each port ends up in the other's set.
    ctrl_post_connect_calls(num(a), num(b));
    deliver();
    EXPECT_EQ(a.send_to, std::set<int>({b.number}));
    EXPECT_EQ(b.send_to, std::set<int>({a.number}));

    // A full mesh; a port named twice counts once.
    dispatch("<sns:ConnectCalls><CallID>" + n(a) + "</CallID><CallID>" + n(b) + "</CallID><CallID>" +
             n(c) + "</CallID><CallID>" + n(a) + "</CallID></sns:ConnectCalls>");
    // The list a, b, c, a gives three distinct ports with two destinations each. No port is in its
    // own set, although a is named twice.
    EXPECT_EQ(a.send_to, std::set<int>({b.number, c.number}));
    EXPECT_EQ(b.send_to, std::set<int>({a.number, c.number}));
    EXPECT_EQ(c.send_to, std::set<int>({a.number, b.number}));

    // A port whose call has ended: nothing changes at all.
    std::string ended = std::to_string(ended_port());
    dispatch("<sns:ConnectCalls><CallID>" + n(a) + "</CallID><CallID>" + ended + "</CallID>"
             "</sns:ConnectCalls>");
    // The links are checked against the mesh built above: had the handler cleared a's old links
    // before noticing the ended port, this set would be empty.
    EXPECT_EQ(a.send_to, std::set<int>({b.number, c.number}));
    EXPECT_TRUE(logged("Port " + ended + ": Call already disconnected"));

    // One port alone sends nowhere; the others still send to it.
    dispatch("<sns:ConnectCalls><CallID>" + n(c) + "</CallID></sns:ConnectCalls>");
    // Only the named port's own destinations are replaced. a still lists c, because links toward a
    // port belong to the sender.
    EXPECT_TRUE(c.send_to.empty());
    EXPECT_EQ(a.send_to, std::set<int>({b.number, c.number}));
}

TEST_F(media_control_test, Recording) {
    working_folder here;  // the recordings' files are written into it
    call_port& a = new_port("rec@a");
    call_port& b = new_port("rec@b");
    // With a sending to b, the beep given to SetRecording must be played on both ports, as the
    // checks on play_file show.
    add_rtp_dest_port(a, b.number);
    // The writer returns a bool, so a refusal on the control side shows up here and not as a
    // missing recorder later.
    ASSERT_TRUE(ctrl_post_set_recording(num(a), str("r1"), str("rec/a.wav"), true, true,
                                        str("beep.wav")));
    deliver();
    // Asserted before at() below, which throws if the recorder is not there.
    ASSERT_EQ(a.recorders.count(str("r1")), 1u);
    // Refers into the recorders map, so it must not be used once r1 has been removed further down.
    const recording_entry& entry = a.recorders.at(str("r1"));
    EXPECT_EQ(text_of(entry.file), "rec/a.wav");
    EXPECT_TRUE(entry.compress);
    EXPECT_TRUE(entry.append);
    EXPECT_EQ(text_of(a.play_file), "beep.wav");
    EXPECT_EQ(text_of(b.play_file), "beep.wav");

    // A capital "SIP" scheme is a file name; duration is carried over.
    dispatch("<sns:SetRecording><CallID>" + n(a) + "</CallID><ID>r2</ID><RecordFile>SIP:rec.wav"
             "</RecordFile><Duration>30</Duration></sns:SetRecording>");
    ASSERT_EQ(a.recorders.count(str("r2")), 1u);
    EXPECT_EQ(a.recorders.at(str("r2")).duration, 30);
    // The message says nothing about compression, so it is off, while r1 above had it switched on.
    EXPECT_FALSE(a.recorders.at(str("r2")).compress);

    // There is no recorder with the id "none". The writer still posts the message, and the handler
    // must cope without making or changing a recorder.
    ASSERT_TRUE(ctrl_post_change_record_filename(num(a), str("none"), str("x.wav")));
    deliver();

    // An empty file name ends the recording with that id. r2 must go on, so the recorders are
    // stopped one by one and not per port.
    ASSERT_TRUE(ctrl_post_set_recording(num(a), str("r1"), str(""), false, false, str("")));
    deliver();
    EXPECT_EQ(a.recorders.count(str("r1")), 0u);
    EXPECT_EQ(a.recorders.count(str("r2")), 1u);
    ASSERT_TRUE(ctrl_post_set_recording(num(a), str("r2"), str(""), false, false, str("")));
    deliver();
    EXPECT_TRUE(a.recorders.empty());
}

TEST_F(media_control_test, MusicOnHold) {
    call_port& a = new_port("moh@a");
    dispatch("<sns:SetMohFile><CallID>" + n(a) + "</CallID><MOHFile>audio_moh/m.wav</MOHFile>"
             "</sns:SetMohFile>");
    EXPECT_EQ(text_of(a.moh_file), "audio_moh/m.wav");
    // No MOHVolume was given, so the volume stays at 0.
    EXPECT_EQ(a.moh_volume, 0);
    dispatch("<sns:SetMohFile><CallID>" + n(a) + "</CallID><MOHVolume>0</MOHVolume>"
             "<MOHDelta>16</MOHDelta><MOHDestination>65536</MOHDestination></sns:SetMohFile>");
    // This message has no MOHFile, which keeps the current file, while its numbers are taken over.
    // A missing file and an empty one are thus different cases.
    EXPECT_EQ(text_of(a.moh_file), "audio_moh/m.wav");
    EXPECT_EQ(a.moh_delta, 16);
    EXPECT_EQ(a.moh_destination, 65536);
    // Set by hand to a value other than 0, because otherwise the reset checked below would prove
    // nothing.
    a.moh_volume = 30000;
    // An empty file stops the music and the gain.
    ctrl_post_set_moh_file(num(a), str(""), 0, 0);
    deliver();
    EXPECT_TRUE(str_is_empty(a.moh_file));
    EXPECT_EQ(a.moh_volume, 0);
}

TEST_F(media_control_test, ConferenceMuteAndAnnouncement) {
    call_port& a = new_port("conf@a");
    // Putting a port into a group makes the group. The assertion below must hold before its
    // pointer is followed.
    set_port_group(a, 7);
    ASSERT_NE(find_port_group(7), nullptr);
    ctrl_post_conf_mute(str("7"), true);
    deliver();
    EXPECT_TRUE(find_port_group(7)->moderated);
    // ConfMute reads "true" in small letters only, so "TRUE" ends the moderation that the writer
    // has just started.
    dispatch("<sns:ConfMute><Conference>7</Conference><Mute>TRUE</Mute></sns:ConfMute>");
    EXPECT_FALSE(find_port_group(7)->moderated);
    // No group of that number: none is made.
    ctrl_post_conf_mute(str("8"), true);
    deliver();
    // A lookup only finds groups; muting an unknown conference must not leave an empty group
    // behind.
    EXPECT_EQ(find_port_group(8), nullptr);
    // A schedule's mix number, above every account id, names its group.
    call_port& b = new_port("conf@b");
    // 2147483653 is 2^31 + 5, which does not fit a signed 32-bit int. The number has to stay
    // unsigned all the way from the writer's text to the group lookup.
    set_port_group(b, 2147483653u);
    ctrl_post_conf_mute(str("2147483653"), true);
    deliver();
    ASSERT_NE(find_port_group(2147483653u), nullptr);
    EXPECT_TRUE(find_port_group(2147483653u)->moderated);
    // Group 7 was last set to not moderated and must stay so when another group is muted.
    EXPECT_FALSE(find_port_group(7)->moderated);
}

}  // namespace media_media_control_soap
}  // namespace

namespace {
namespace media_media_control_soap {

// Put into the ring tone hook below, so the alert_info of the new call can be recognised by its
// text.
str intercom_tone() {
    return str("Intercom");
}

TEST_F(media_control_test, RecordingCallToASipUri) {
    call_port_hooks.intercom_ringtone = intercom_tone;
    call_port& a = new_port("recorded@a");
    // A small-letter "sips:" makes the handler place a call instead of opening a file. Compare the
    // Recording test, where "SIP:rec.wav" in capitals is taken as a file name.
    dispatch("<sns:SetRecording><CallID>" + n(a) + "</CallID><ID>r</ID><RecordFile>"
             "sips:recorder@192.0.2.20</RecordFile><Duration>60</Duration></sns:SetRecording>");
    // No recorder is made. The audio goes out through a listener port instead, so the new call is
    // found in a.listeners.
    EXPECT_TRUE(a.recorders.empty());
    ASSERT_EQ(a.listeners.size(), 1u);
    // The set holds port numbers, so the call's leg is looked up by number. The assertion above
    // makes sure begin() can be dereferenced.
    const call_port& leg = get_call_port(*a.listeners.begin());
    EXPECT_FALSE(is_port_free(leg));
    // A call of its own, under a Call-ID of ours.
    EXPECT_NE(text_of(leg.call_id), text_of(a.call_id));
    // The new Call-ID has 16 characters before its "@".
    EXPECT_EQ(text_of(leg.call_id).find('@'), 16u) << text_of(leg.call_id);
    EXPECT_EQ(leg.dialog_active, 1);
    EXPECT_EQ(text_of(leg.alert_info), "Intercom");
    // The hook table outlives this test, so the slot is emptied again for the tests that follow.
    call_port_hooks.intercom_ringtone = nullptr;
}

}  // namespace media_media_control_soap
}  // namespace
