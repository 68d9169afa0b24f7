// The control half's registrar, dialog, media and browser writers: each
// through the real poster, the server-bound queue, the envelope and the
// server half's dispatcher, read back as the server half's handlers read
// their children, with hostile text in every value; the leg side effects of
// SetDialogState, the prompt list expansion, the music source mapping and
// the guards on port numbers and media file names.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/xml.h"
#include "link/control/ctrl_dispatch.h"
#include "link/control/ctrl_hooks.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "link/control/writers_registrar.h"
#include "link/control/writers_wrtc.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "tests/link/link_loop.h"
#include "tests/link/server_reading.h"

namespace {
namespace link_control_writers {

// The hostile text, and what is left of it in a value that reaches a SIP
// header line: the line break as two blanks.
const std::string H = text_of(hostile_text());
// Replaces CR and LF one for one, so the length stays and a CRLF turns into two blanks, not one.
// The writers' output has to match this exactly, since the values are compared as whole strings.
std::string header_safe(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}
// Built from H, so it has to stay below it: globals of one source file are initialized in the
// order they are defined, and the other way round this would be made from an empty string.
const std::string HS = header_safe(H);
// The hostile text as the writers take it. H is the same text as the comparisons need it, and HS
// its form once a writer has made it fit for a header line.
str h() {
    return hostile_text();
}

// Filled by the set_leg_state hook, in call order, as pairs of leg row and new state. It outlives
// a single test, so SetUp empties it, and the leg state test does so again before each of its
// cases.
std::vector<std::pair<int32_t, std::string>> leg_states;

// Gives each test fresh rows and hooks whose answers carry their own argument. A duration,
// language or tone folder in a message therefore shows which domain or call the writer asked
// about.
struct link_writer_table : testing::Test {
    void SetUp() override {
        set_settings_file_path(str("pbx.xml"));
        ctrl_load_registry();
        register_tables();
        // The tables are globals and keep their rows from one test to the next, so rows left by an
        // earlier test would otherwise still be there.
        for (table* t : {&legs, &cobjs, &trunks})
            drop_all_rows(*t);
        leg_states.clear();
        // The domain can be read back from the result: domain 5 gives a Duration of 1005, and
        // domain 0 gives 1000.
        ctrl_link_hooks.get_max_call_duration = [](int domain) { return 1000 + domain; };
        ctrl_link_hooks.get_call_language = [](int32_t call) {
            return call ? str("de") + str_from_int(call) : str("xx");
        };
        // Tones go by domain, not by call: domain 6 gives "tt6", which ends up in a path as
        // audio_tt6.
        ctrl_link_hooks.get_domain_tone_language = [](int domain) {
            return str("tt") + str_from_int(domain);
        };
        // Records the change and leaves the leg's row alone, so a test sees what the writer asked
        // for and sets the state cell itself.
        ctrl_link_hooks.set_leg_state = [](int32_t leg, const str& state) {
            leg_states.emplace_back(leg, text_of(state));
        };
    }
    // Puts every hook back to its default, so that no later fixture in the same program runs with
    // these lambdas.
    void TearDown() override {
        ctrl_link_hooks = {};
    }

    // Runs the writer; the one element it posted and its children as read.
    void expect_message(const std::function<void()>& write, const char* element,
                        const read_children_list& expected, const char* what) {
        // The writer has to post exactly one element. A failed ASSERT returns from this function
        // alone, so run_cases goes on with its next case. Because take() has already emptied what
        // was read, a case that posts too much does not spill into the one after it.
        write();
        auto got = reading.take();
        ASSERT_EQ(got.size(), 1u) << what;
        EXPECT_EQ(got[0].first, element) << what;
        EXPECT_EQ(server_reading::children(got[0].second), expected) << what;
    }

    // A call object in a domain with one leg.
    int32_t make_leg(const char* id, const char* cid, bool inbound, const char* state,
                     int domain = 4) {
        // The call row comes first because the leg points to it: "ref" holds the call's row number
        // as text. A writer given just the leg gets from there to the domain, and so to the
        // duration and the languages.
        int32_t call = new_row(cobjs, false);
        set_cell(cobjs, call, "domain", str_from_int(domain), false, false);
        int32_t leg = new_row(legs, false);
        set_cell(legs, leg, "id", str(id), false, false);
        set_cell(legs, leg, "cid", str(cid), false, false);
        set_cell(legs, leg, "ref", str_from_int(call), false, false);
        set_cell(legs, leg, "inbound", str(inbound ? "true" : "false"), false, false);
        set_cell(legs, leg, "state", str(state), false, false);
        return leg;
    }

    scratch_dir dir;
    server_reading reading;
};

// One row of a round trip table. The expected children are compared as a sequence, so their order
// counts and a repeated name such as CallID or ID has to appear as often as it was posted.
struct writer_case {
    const char* what;
    std::function<void()> write;
    const char* element;
    read_children_list expected;
};

// Runs the cases in order on one fixture, so rows or hooks changed by one case would be seen by
// the next. The cases here just post messages.
void run_cases(link_writer_table& w, const std::vector<writer_case>& cases) {
    for (const writer_case& c : cases)
        w.expect_message(c.write, c.element, c.expected, c.what);
}

// HS marks the values that lose their line breaks, such as Realm, Username and Event; Password,
// Body and CallID in most messages keep them. A policy that was not found drops the credentials
// although they are passed in, and drops Domain when it is 0, whereas LyncUpdate writes Domain 0.
// The CSeq 4294967295 is the largest unsigned 32-bit value and would read as -1 if it were
// formatted as signed.
TEST_F(link_writer_table, registrar_and_messaging_round_trip) {
    run_cases(*this, {
        {"policy found", [] { ctrl_post_set_register_policy(true, 7, h(), h(), h(), h(), h()); },
         "SetRegisterPolicy",
         {{"CallID", H}, {"Found", "true"}, {"Trusted", H}, {"Realm", HS}, {"Username", HS},
          {"Password", H}, {"Domain", "7"}}},
        {"policy not found",
         [] { ctrl_post_set_register_policy(false, 7, h(), h(), h(), h(), h()); },
         "SetRegisterPolicy", {{"CallID", H}, {"Found", "false"}, {"Domain", "7"}}},
        {"policy of an unserved domain",
         [] { ctrl_post_set_register_policy(false, 0, h(), h(), h(), h(), h()); },
         "SetRegisterPolicy", {{"CallID", H}, {"Found", "false"}}},
        {"register response",
         [] { ctrl_post_register_response(h(), 4294967295u, 401, h(), 60); },
         "RegisterResponse",
         {{"CallID", H}, {"CSeq", "4294967295"}, {"Code", "401"}, {"Explanation", HS},
          {"Expires", "60"}}},
        {"notify", [] { ctrl_post_send_notify(h(), h(), h(), h()); }, "SendNotify",
         {{"CallID", H}, {"Event", HS}, {"Type", HS}, {"Body", H}}},
        {"message",
         [] {
             // Two IDs give two ID children in the order of the list. The Call-ID is made fit for
             // a header line here, unlike in the other messages of this table. The extra header's
             // name is not among the children as read, so the next test looks at it.
             ctrl_post_send_message({str("b"), h()}, h(), h(), h(), h(), h(), h(),
                                    {{h(), h()}});
         },
         "SendMessage",
         {{"ID", "b"}, {"ID", H}, {"CallID", HS}, {"From", HS}, {"To", HS}, {"Method", HS},
          {"Type", HS}, {"Body", H}, {"OtherHeader", HS}}},
        {"password", [] { ctrl_post_set_password(h(), h()); }, "SetPassword",
         {{"ID", H}, {"Password", H}}},
        {"lync", [] { ctrl_post_lync_update(3, h(), h(), h(), h(), h(), h(), true); },
         "LyncUpdate",
         {{"Domain", "3"}, {"DisplayName", HS}, {"Username", HS}, {"AuthName", HS},
          {"Password", H}, {"Address", HS}, {"Uuid", HS}, {"Calls", "1"}}},
        {"lync idle", [] { ctrl_post_lync_update(0, h(), h(), h(), h(), h(), h(), false); },
         "LyncUpdate",
         {{"Domain", "0"}, {"DisplayName", HS}, {"Username", HS}, {"AuthName", HS},
          {"Password", H}, {"Address", HS}, {"Uuid", HS}, {"Calls", "0"}}},
    });
}

// The name holds a quote, an ampersand and angle brackets. Written unescaped, the quote would end
// the attribute early and the rest would be read as markup.
TEST_F(link_writer_table, extra_header_name_travels_as_a_quoted_attribute) {
    ctrl_post_send_message({str("r1")}, str("MESSAGE"), str("f"), str("t"), str("c"), str("x"),
                           str("b"), {{str("X-\"Hint\" & <tag>"), str("v")}});
    auto got = reading.take();
    ASSERT_EQ(got.size(), 1u);
    str rest = got[0].second;
    str last;
    // Takes one element after another off the front of the content until nothing but blanks is
    // left, so "last" ends up as the final child. That is the extra header, which the writer puts
    // after the body.
    while (!str_is_empty(rest = str_trim_left(rest, str_whitespace)))
        last = xml_take_element(rest);
    xml_node header(last, 0);
    EXPECT_EQ(text_of(header.name), "OtherHeader");
    EXPECT_EQ(text_of(xml_attribute(header, str("name"))), "X-\"Hint\" & <tag>");
}

// Many cases come in pairs that show which children are left out. A timeout without expiry has
// neither Sticky nor Expires, yet writes an empty Arg2; a dialog policy that was not found keeps
// just CallID and Found; switching the capture off sends an empty Pcap element, not none. Port 511
// is accepted by MoveIVR and DeleteCallPort.
TEST_F(link_writer_table, dialog_messages_round_trip) {
    run_cases(*this, {
        {"start dialog, every child",
         [] {
             // Every field of the values is set here, so the expected list also fixes the order of
             // the children. Codec, DtmfMode, Trunk and Registration keep the line breaks; the
             // fields bound for SIP headers lose them.
             start_dialog_values v;
             v.call_id = h();
             v.domain = 2;
             v.trunk = v.registration = h();
             // A port number, not hostile text: the writer leaves OtherSide out when the value is
             // no port, as the next case shows with 512.
             v.other_side = str("12");
             v.secure = v.accept_redirect = v.disa = v.codec_lock = true;
             // Goes through pointers to the fields, so each one receives the hostile text itself
             // and not a copy of the struct.
             for (str* s : {&v.username, &v.password, &v.uri, &v.from, &v.to, &v.outbound_proxy,
                            &v.ppi, &v.pai, &v.rpi, &v.privacy, &v.pcv, &v.alert_info,
                            &v.picture, &v.diversion, &v.codec, &v.dtmf_mode, &v.user_header})
                 *s = h();
             ctrl_post_start_dialog(v);
         },
         "StartDialog",
         {{"CallID", H}, {"Domain", "2"}, {"Trunk", H}, {"Registration", H},
          {"OtherSide", "12"}, {"Secure", "true"}, {"Username", HS}, {"Password", H},
          {"URI", HS}, {"From", HS}, {"To", HS}, {"OutboundProxy", HS}, {"PPI", HS},
          {"PAI", HS}, {"RPI", HS}, {"Privacy", HS}, {"PCV", HS}, {"AlertInfo", HS},
          {"Picture", HS}, {"Diversion", HS}, {"AcceptRedirect", "true"}, {"Disa", "true"},
          {"Codec", H}, {"CodecLock", "true"}, {"DtmfMode", H}, {"UserHdr", HS}}},
        {"start dialog, the children always written",
         [] {
             // Just two fields are set. Domain, URI, From, To, OutboundProxy and CodecLock are
             // written even when empty, zero or false, while Secure, AcceptRedirect, Disa and the
             // other optional children are absent.
             start_dialog_values v;
             v.call_id = str("c@pbx");
             v.other_side = str("512");  // no port: never written
             ctrl_post_start_dialog(v);
         },
         "StartDialog",
         {{"CallID", "c@pbx"}, {"Domain", "0"}, {"URI", ""}, {"From", ""}, {"To", ""},
          {"OutboundProxy", ""}, {"CodecLock", "false"}}},
        {"paging port",
         [] {
             // With an empty name the To child becomes "PA", and an empty codec gives no Codec
             // child. The destination gets "ip:" in front and keeps whatever follows the port, as
             // the ":8" in the next case shows.
             ctrl_post_start_dialog_paging(5, h(), str("239.1.2.3:5004"), str_empty, str_empty);
         },
         "StartDialog",
         {{"CallID", H}, {"MediaDestination", "ip:239.1.2.3:5004"}, {"To", "PA"},
          {"Domain", "5"}, {"Duration", "1005"}}},
        {"paging port with a name and codec",
         [] { ctrl_post_start_dialog_paging(0, h(), str("239.1.2.3:5004:8"), h(), h()); },
         "StartDialog",
         {{"CallID", H}, {"MediaDestination", "ip:239.1.2.3:5004:8"}, {"To", HS},
          {"Codec", H}, {"Domain", "0"}, {"Duration", "1000"}}},
        {"dialog policy found",
         [] { ctrl_post_set_dialog_policy(true, true, 5, h(), h(), h(), h(), h()); },
         "SetDialogPolicy",
         {{"CallID", H}, {"Found", "true"}, {"Trusted", H}, {"Realm", HS}, {"Username", HS},
          {"Password", H}, {"Trunk", "true"}, {"Domain", "5"}, {"Duration", "1005"}}},
        {"dialog policy not found",
         [] { ctrl_post_set_dialog_policy(false, true, 5, h(), h(), h(), h(), h()); },
         "SetDialogPolicy", {{"CallID", H}, {"Found", "false"}}},
        {"dialog state without a leg",
         [] {
             // Leg 0 means no leg, so there is no call or domain to look up: the language is asked
             // for call 0, giving audio_xx, and the duration for domain 0, giving 1000. The
             // Call-ID then has to come from the argument. The three flags after the file are
             // loop, alert and cache, and 486 adds no Ring180.
             ctrl_post_set_dialog_state(0, h(), str("$a/x.wav"), true, false, true, h(), 486,
                                        h(), h(), true);
         },
         "SetDialogState",
         {{"CallID", H}, {"Duration", "1000"}, {"PlayFile", "audio_xx/x.wav"},
          {"PlayLoop", "true"}, {"PlayAlert", "false"}, {"ConfDest", H}, {"Cache", "true"},
          {"StateCode", "486"}, {"StateReason", HS}, {"Picture", HS}, {"Moderator", "true"}}},
        {"sticky timeout",
         [] { ctrl_post_set_dialog_timeout(h(), str("5000"), h(), h(), true); },
         "SetDialogTimeout",
         {{"CallID", H}, {"Arg1", H}, {"Arg2", H}, {"Sticky", "true"}, {"Expires", "5000"}}},
        {"timeout without expiry",
         [] { ctrl_post_set_dialog_timeout(h(), str_empty, h(), str_empty, false); },
         "SetDialogTimeout", {{"CallID", H}, {"Arg1", H}, {"Arg2", ""}}},
        {"clear timeout", [] { ctrl_post_clear_dialog_timeout(h()); }, "ClearDialogTimeout",
         {{"CallID", H}}},
        {"codecs", [] { ctrl_post_set_codecs(h(), h(), true, h()); }, "SetCodecs",
         {{"CallID", H}, {"Codec", H}, {"CodecLock", "true"}, {"DtmfMode", H}}},
        {"credentials", [] { ctrl_post_set_dialog_credentials(h(), h(), h()); },
         "SetDialogCredentials", {{"CallID", H}, {"Username", HS}, {"Password", H}}},
        {"capture off", [] { ctrl_post_set_pcap(h(), false); }, "SetPcap",
         {{"CallID", H}, {"Pcap", ""}}},
        {"caller-ID", [] { ctrl_post_set_dialog_cid(h(), h()); }, "SetDialogCID",
         {{"CallID", H}, {"CallerId", HS}}},
        {"re-INVITE", [] { ctrl_post_send_reinvite(h()); }, "SendReinvite", {{"CallID", H}}},
        {"refer response", [] { ctrl_post_refer_response(h(), 0, 202, h()); }, "ReferResponse",
         {{"CallID", H}, {"CSeq", "0"}, {"Code", "202"}, {"Explanation", HS}}},
        {"move IVR", [] { ctrl_post_move_ivr(str("0"), str("511")); }, "MoveIVR",
         {{"From", "0"}, {"To", "511"}}},
        {"notify talk", [] { ctrl_post_send_notify_talk(h(), str("hold")); }, "SendNotifyTalk",
         {{"CallID", H}, {"Event", "hold"}}},
        {"advice of charge", [] { ctrl_post_send_aoc(h(), h()); }, "SendAOC",
         {{"CallID", H}, {"AOC", H}}},
        {"delete call port", [] { ctrl_post_delete_call_port(511); }, "DeleteCallPort",
         {{"Index", "511"}}},
    });
}

// Empty arguments mostly drop their child: Add or Sub, Speed, and the Duration and PlayFile of a
// recording that is stopped. An empty RecordFile or MOHFile is still written, as it tells the
// server half to stop. Numbers outside the usual range travel unchanged, such as the destination
// 65536, the delta -512 and the conference -12.
TEST_F(link_writer_table, media_messages_round_trip) {
    run_cases(*this, {
        {"listener", [] { ctrl_post_set_listener(h(), str("3"), str_empty); }, "SetListener",
         {{"CallID", H}, {"Add", "3"}}},
        {"listener off", [] { ctrl_post_set_listener(h(), str_empty, str("3")); }, "SetListener",
         {{"CallID", H}, {"Sub", "3"}}},
        {"RTP destination", [] { ctrl_post_change_rtp_dest(h(), h()); }, "ChangeRTPDest",
         {{"CallID", H}, {"Add", H}}},
        {"RTP destination cleared", [] { ctrl_post_clear_rtp_dest(h()); }, "ClearRTPDest",
         {{"CallID", H}}},
        {"connect", [] { ctrl_post_connect_calls(h(), str("7")); }, "ConnectCalls",
         {{"CallID", H}, {"CallID", "7"}}},
        {"play file",
         [] {
             // The two flags are cache, then loop, while the message carries loop first. Just the
             // "$m" item is rewritten; "space10" and the rtp address pass through as they are.
             // This writer sets PlayAlert to true by itself, whereas the variant for several ports
             // takes it as an argument.
             ctrl_post_set_playfile(h(), str("$m/a.wav space10 rtp:192.0.2.1:5000"), true, false,
                                    str_empty);
         },
         "SetPlayfile",
         {{"CallID", H}, {"PlayLoop", "false"}, {"Cache", "true"},
          {"PlayFile", "audio_moh/a.wav space10 rtp:192.0.2.1:5000"}, {"PlayAlert", "true"}}},
        {"play file with speed",
         [] { ctrl_post_set_playfile(h(), h(), false, true, str("2")); }, "SetPlayfile",
         {{"CallID", H}, {"PlayLoop", "true"}, {"Cache", "false"}, {"PlayFile", H},
          {"Speed", "2"}, {"PlayAlert", "true"}}},
        {"play file to several ports",
         [] { ctrl_post_set_playfile_list({h(), str("5")}, str("$t/b.wav"), false, true, false); },
         "SetPlayfile",
         {{"CallID", H}, {"CallID", "5"}, {"PlayLoop", "true"}, {"Cache", "false"},
          {"PlayFile", "audio_tt0/b.wav"}, {"PlayAlert", "false"}}},
        {"speed", [] { ctrl_post_set_playback_speed(h(), -2); }, "SetPlaybackSpeed",
         {{"CallID", H}, {"Speed", "-2"}}},
        {"recording",
         [] {
             // The flags are compress, then append. Duration 3600 appears because a file is named;
             // the stopped recording below has none. The file name holds "&" and angle brackets,
             // which are legal in a name and have to survive the envelope.
             ctrl_post_set_recording(h(), h(), str("recordings/a&b <c>.wav"), true, false,
                                     str("$a/beep.wav"));
         },
         "SetRecording",
         {{"CallID", H}, {"ID", H}, {"RecordCompress", "true"},
          {"RecordFile", "recordings/a&b <c>.wav"}, {"Duration", "3600"}, {"Append", "false"},
          {"PlayFile", "audio_xx/beep.wav"}}},
        {"recording stopped",
         [] { ctrl_post_set_recording(h(), h(), str_empty, false, true, str_empty); },
         "SetRecording",
         {{"CallID", H}, {"ID", H}, {"RecordCompress", "false"}, {"RecordFile", ""},
          {"Append", "true"}}},
        {"recording muted", [] { ctrl_post_set_mute_recording(h(), true); }, "SetMuteRecording",
         {{"CallID", H}, {"Mute", "true"}}},
        {"recording renamed",
         [] { ctrl_post_change_record_filename(h(), h(), str("recordings/x.wav")); },
         "ChangeRecordFilename", {{"CallID", H}, {"ID", H}, {"RecordFile", "recordings/x.wav"}}},
        {"hold music", [] { ctrl_post_set_moh_file(h(), str("file:jazz.wav"), 65536, 4); },
         "SetMohFile",
         {{"CallID", H}, {"MOHFile", "audio_moh/jazz.wav"}, {"MOHDestination", "65536"},
          {"MOHDelta", "4"}}},
        {"hold music stopped", [] { ctrl_post_set_moh_file(h(), str_empty, 0, -512); },
         "SetMohFile",
         {{"CallID", H}, {"MOHFile", ""}, {"MOHDestination", "0"}, {"MOHDelta", "-512"}}},
        {"fax detection", [] { ctrl_post_fax_detection(h(), true); }, "FaxDetection",
         {{"CallID", H}, {"Fax", "true"}}},
        {"T.38", [] { ctrl_post_start_t38(h(), str("fax/in.tif")); }, "StartT38",
         {{"CallID", H}, {"RecordFile", "fax/in.tif"}}},
        {"call mute", [] { ctrl_post_call_mute(h(), false); }, "CallMute",
         {{"CallID", H}, {"Mute", "false"}}},
        {"conference mute", [] { ctrl_post_conf_mute(str("-12"), true); }, "ConfMute",
         {{"Conference", "-12"}, {"Mute", "true"}}},
        {"conference announcement",
         [] { ctrl_post_play_conference_annoucement(h(), str("-12"), str("$a/joined.wav")); },
         "PlayConferenceAnnoucement", {{"Name", "audio_xx/joined.wav"}, {"Conference", "-12"}}},
        {"delete file", [] { ctrl_post_delete_file(h(), false); }, "DeleteFile",
         {{"Name", H}, {"Cache", "false"}}},
    });
}

TEST_F(link_writer_table, browser_text_and_dtls_output_travel_whole) {
    // The SIP text of a browser, with an SDP crafted to close the element.
    str sip("INVITE sip:100@pbx;line=ab SIP/2.0\r\nCall-ID: w1\r\n\r\nv=0\r\n"
            "a=x:</sns:Invite><sns:Reset/><sns:Invite>\r\na=y:-> ?> /> & \"\r\n");
    // If the writer let the text through unescaped, its "</sns:Invite>" would close the element
    // and the Reset after it would be dispatched as a message of its own, giving more than one
    // entry below.
    ctrl_post_invite(sip);
    auto got = reading.take();
    ASSERT_EQ(got.size(), 1u) << "no Reset dispatched";
    EXPECT_EQ(got[0].first, "Invite");
    // The content is compared after one unescape, which gives back the browser's text byte for
    // byte, including the line breaks and the "?>" and "/>" sequences.
    EXPECT_EQ(text_of(xml_unescape(got[0].second)), text_of(sip));

    // Holds each byte value from 0 to 255 once, so a cut at a zero byte, a changed line break or a
    // recoding of the bytes above 127 would show in the Message child.
    str all;
    for (int b = 0; b < 256; b++)
        str_append_char(all, (unsigned char)b);
    // The MKI bytes 0 and 7 travel as "7:2", the value and then the length in bytes. The length is
    // needed because the value alone drops leading zero bytes.
    ctrl_post_dtls_output(h(), str("keys"), all, str_bytes(0, 1), format_dtls_mki(str_bytes(0, 7)),
                          str("server"));
    // Empty profile, MKI and connection end give no children, so a "send" message has just three.
    ctrl_post_dtls_output(str("w1"), str("send"), all, str_empty, str_empty, str_empty);
    got = reading.take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(server_reading::children(got[0].second),
              (read_children_list{{"Call-Id", H},
                                  {"Message-Type", "keys"},
                                  {"Message", text_of(all)},
                                  {"Profile", std::string("\0\1", 2)},
                                  {"Mki", "7:2"},
                                  {"Connection-End", "server"}}));
    EXPECT_EQ(server_reading::children(got[1].second),
              (read_children_list{{"Call-Id", "w1"}, {"Message-Type", "send"},
                                  {"Message", text_of(all)}}));
    EXPECT_EQ(text_of(format_dtls_mki(str_empty)), "");
    // The bytes are read with the highest first: 1 * 16777216 + 2 * 65536 + 3 * 256 + 4 =
    // 16909060, in 4 bytes.
    EXPECT_EQ(text_of(format_dtls_mki(str_bytes(1, 2, 3, 4))), "16909060:4");
}

// A Call-ID comes from outside and becomes part of a file name, so it must not be able to pick
// another folder. Slashes and the ".." parts go: "../../etc/a/b@pbx" leaves "etcab@pbx".
TEST_F(link_writer_table, capture_file_name_stays_in_the_capture_folder) {
    str name = pcap_file_name(str("../../etc/a/b@pbx"), 0);
    std::string n = text_of(name);
    EXPECT_EQ(n.substr(0, 5), "pcap/");
    // The 15 characters are the dash, the cleaned Call-ID and the extension. What stands between
    // the folder and the dash is not compared.
    EXPECT_EQ(n.substr(n.size() - 15), "-etcab@pbx.pcap");
    EXPECT_EQ(n.find(".."), std::string::npos);
    // The search starts at 5, just after "pcap/", so the folder's own slash does not count.
    EXPECT_EQ(n.find('/', 5), std::string::npos);
    ctrl_post_set_pcap(str("c1"), true);
    auto got = reading.take();
    ASSERT_EQ(got.size(), 1u);
    auto children = server_reading::children(got[0].second);
    // Has to stop the test if it fails, because the checks below index the second child.
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[1].second.substr(0, 5), "pcap/");
    EXPECT_EQ(children[1].second.substr(children[1].second.size() - 8), "-c1.pcap");
}

TEST_F(link_writer_table, guards_post_nothing_for_bad_ports_and_paths) {
    // Each call names a port or a path that the writer has to turn down. Ports must be numbers
    // below 512, so an empty text, 512 and a Call-ID are refused. Paths must not be empty,
    // absolute, start with a drive letter or climb with "..", be it at the front, further in, or
    // written with backslashes.
    const struct {
        const char* what;
        std::function<bool()> write;
    } refused[] = {
        {"MoveIVR without a port", [] { return ctrl_post_move_ivr(str_empty, str("4")); }},
        {"MoveIVR beyond the ports", [] { return ctrl_post_move_ivr(str("512"), str("1")); }},
        {"MoveIVR with a Call-ID", [] { return ctrl_post_move_ivr(str("3"), str("a@b")); }},
        {"delete upwards", [] { return ctrl_post_delete_file(str("../pbx.xml"), false); }},
        {"delete deep upwards",
         [] { return ctrl_post_delete_file(str("recordings/../../x"), true); }},
        {"delete absolute", [] { return ctrl_post_delete_file(str("/etc/passwd"), false); }},
        {"delete backslash", [] { return ctrl_post_delete_file(str("a\\..\\..\\x"), false); }},
        {"delete drive", [] { return ctrl_post_delete_file(str("C:x"), false); }},
        {"delete nothing", [] { return ctrl_post_delete_file(str_empty, false); }},
        {"record absolute",
         [] {
             return ctrl_post_set_recording(str("1"), str("r"), str("/tmp/x.wav"), false, false,
                                            str_empty);
         }},
        {"rename upwards",
         [] { return ctrl_post_change_record_filename(str("1"), str("r"), str("../x.wav")); }},
        {"fax upwards", [] { return ctrl_post_start_t38(str("1"), str("fax/../../x.tif")); }},
    };
    // Checks both halves of a refusal: the writer reports false to its caller, and nothing has
    // reached the queue.
    for (const auto& c : refused) {
        EXPECT_FALSE(c.write()) << c.what;
        EXPECT_TRUE(reading.take().empty()) << c.what;
    }
    // Play lists keep their other items.
    ctrl_post_set_playfile(str("1"), str("../../secret.wav $m/a.wav /etc/shadow ..x.wav"), false,
                           false, str_empty);
    auto got = reading.take();
    // PlayFile is the fourth child, after CallID, PlayLoop and Cache. The list is filtered item by
    // item: "../../secret.wav" and "/etc/shadow" are dropped and "$m/a.wav" is expanded. "..x.wav"
    // stays because its two dots begin a file name and are not a path step of their own.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(server_reading::children(got[0].second)[3],
              (std::pair<std::string, std::string>{"PlayFile", "audio_moh/a.wav ..x.wav"}));
}

TEST_F(link_writer_table, dialog_state_moves_the_leg_and_names_it) {
    // The two legs differ in how they are named in the message. This one has an id, so CallID is
    // "7"; the other has none, so its cid "out@pbx" is used instead.
    int32_t in = make_leg("7", "in@pbx", true, "");
    int32_t out = make_leg("", "out@pbx", false, "");
    set_cell(legs, in, "ext", str("40"), false, false);
    // A ringing code moves an inbound leg to "ringback" and an outbound one to "alerting". A 200
    // moves a leg to "connected" unless it is already connected, on hold or terminated, and the
    // failure codes leave the state alone. Ring180 is "true" for 180, "false" for 183 and absent
    // for the other codes.
    const struct {
        int code;
        bool inbound;
        const char* before;
        const char* state_set;  // "" for none
        const char* ring180;    // "" for absent
    } cases[] = {
        {180, true, "", "ringback", "true"},       {183, false, "", "alerting", "false"},
        {180, false, "ringback", "alerting", "true"}, {200, true, "", "connected", ""},
        {200, false, "alerting", "connected", ""}, {200, true, "ringback", "connected", ""},
        {200, true, "connected", "", ""},          {200, true, "onhold", "", ""},
        {200, false, "terminated", "", ""},        {486, true, "ringback", "", ""},
        {1487, false, "alerting", "", ""},
    };
    for (const auto& c : cases) {
        int32_t leg = c.inbound ? in : out;
        // Both cells are set anew because the cases share two legs, and a 200 in an earlier case
        // has left a connect time behind.
        set_cell(legs, leg, "state", str(c.before), false, false);
        set_cell(legs, leg, "connect", str_empty, false, false);
        leg_states.clear();
        // The Call-ID argument is empty, so the writer has to take the name from the leg. The
        // empty conference and picture arguments give no children.
        ctrl_post_set_dialog_state(leg, str_empty, str("$a/r.wav"), false, false, false,
                                   str_empty, c.code, str("R"), str_empty, false);
        std::string what = std::to_string(c.code) + " " + c.before;
        if (*c.state_set)
            EXPECT_EQ(leg_states, (std::vector<std::pair<int32_t, std::string>>{{leg, c.state_set}}))
                << what;
        else
            EXPECT_TRUE(leg_states.empty()) << what;
        // The connect time follows the code, not the change of state: a 200 on a leg that is
        // already "connected" or "terminated" fills the empty cell although set_leg_state is not
        // called.
        EXPECT_EQ(str_is_empty(get(legs, leg, "connect")), c.code < 200 || c.code > 299) << what;
        auto got = reading.take();
        ASSERT_EQ(got.size(), 1u);
        // The duration 1004 comes from the leg's call, which make_leg puts into domain 4, and the
        // audio folder carries the row number of that same call.
        read_children_list expected = {
            {"CallID", c.inbound ? "7" : "out@pbx"},
            {"Duration", "1004"},
            {"PlayFile", "audio_de" + text_of(get(legs, leg, "ref")) + "/r.wav"},
            {"PlayLoop", "false"},
            {"PlayAlert", "false"},
            {"Cache", "false"},
            {"StateCode", std::to_string(c.code)}};
        // The optional children are added at their place in the message, not at its end: Ring180
        // goes before StateReason, and Pcap between StateReason and Moderator.
        if (*c.ring180) expected.emplace_back("Ring180", c.ring180);
        expected.emplace_back("StateReason", "R");
        if (c.inbound && c.code <= 299) expected.emplace_back("Pcap", "true");
        expected.emplace_back("Moderator", "false");
        EXPECT_EQ(server_reading::children(got[0].second), expected) << what;
    }
    // A connect time already set stays.
    set_cell(legs, in, "connect", str("5.0"), false, false);
    // This 200 finds the cell filled, so the time of the first answer is kept when a later 200
    // arrives for the same leg.
    ctrl_post_set_dialog_state(in, str_empty, str_empty, false, false, false, str_empty, 200,
                               str("OK"), str_empty, false);
    // The message itself is of no interest here; taking it leaves nothing queued.
    reading.take();
    EXPECT_EQ(text_of(get(legs, in, "connect")), "5.0");
}

TEST_F(link_writer_table, prompt_lists_expand_per_call) {
    // Domain 6 differs from the default of 4, so audio_tt6 can only come from this call's own
    // domain.
    int32_t leg = make_leg("3", "a@pbx", true, "", 6);
    int32_t call = str_to_int(get(legs, leg, "ref"));
    // "$a" is the call's language, "$t" the tone language of its domain and "$m" the fixed folder
    // audio_moh. Without a call, "$a" gives audio_xx and "$t" asks for domain 0. A marker counts
    // just at the start of an item, so "x$a/y" stays as it is.
    const struct {
        int32_t call;
        const char* list;
        std::string expanded;
    } cases[] = {
        {0, "$a/hello.wav", "audio_xx/hello.wav"},
        {call, "$a/hello.wav $t/ring.wav $m/moh.wav", "audio_de" + std::to_string(call) +
                                                          "/hello.wav audio_tt6/ring.wav "
                                                          "audio_moh/moh.wav"},
        {0, "$t/ring.wav", "audio_tt0/ring.wav"},
        {0, "space10 rtp:192.0.2.1:4000 plain.wav x$a/y", "space10 rtp:192.0.2.1:4000 plain.wav "
                                                          "x$a/y"},
        {0, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(expand_audio_files(c.call, str(c.list))), c.expanded) << c.list;
    // Without the call control's language, the system settings.
    ctrl_link_hooks.get_call_language = nullptr;
    ctrl_link_hooks.get_domain_tone_language = nullptr;
    // The expected text is built from the registry itself, so the test holds whatever the two
    // settings contain. It does show that "$a" reads language_audio and "$t" reads language_tones.
    EXPECT_EQ(text_of(expand_audio_files(call, str("$a/x $t/y"))),
              "audio_" + text_of(ctrl_read_registry(find_setting(str("language_audio")))) +
                  "/x audio_" + text_of(ctrl_read_registry(find_setting(str("language_tones")))) +
                  "/y");
}

TEST_F(link_writer_table, music_sources_map_to_what_the_ports_play) {
    // A bare name goes into audio_moh, with or without "file:". A "file:" path with a folder keeps
    // that folder, and one that climbs or is absolute gives an empty text, the value that
    // SetMohFile sends for stopped music. An rtp source and "wavein" are no files and pass
    // unchanged.
    const struct {
        const char* source;
        const char* mapped;
    } cases[] = {
        {"rtp:239.0.0.1:5000:0", "rtp:239.0.0.1:5000:0"},
        {"file:jazz.wav", "audio_moh/jazz.wav"},
        {"file:music/jazz.wav", "music/jazz.wav"},
        {"file:../x.wav", ""},
        {"file:/etc/x.wav", ""},
        {"moh.wav", "audio_moh/moh.wav"},
        {"wavein", "wavein"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(map_moh_source(0, str(c.source))), c.mapped) << c.source;
}

}  // namespace link_control_writers
}  // namespace
