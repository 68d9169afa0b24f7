// Voicemail messages made by sox, fetched through "audio.wav" and read back
// by soxi: 16-bit PCM at 8000 Hz, its length the data size plus the 44-byte
// header, and the message no longer new.
#include <cstdio>
#include <filesystem>

#include "base/files.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "support/shell.h"
#include "web/server/audio_routes.h"
#include "web/server/route_hooks.h"
#include "web/server/web_hooks.h"
#include "web/web_fixture.h"

namespace {
namespace web_server_audio_routes_peer {

using namespace web_test;

// Row that the heard hook below writes to. The hook ignores the call id and domain it is given, so
// a test has to set this before its request.
int32_t marked_row = 0;

// Runs the real audio route against a message table the test fills itself. web_hooks keeps its
// other entries and only audio_route is replaced, while web_route_hooks is emptied and given the
// heard mark alone.
class audio_routes_peer : public web_fixture {
  protected:
    void SetUp() override {
        web_fixture::SetUp();
        saved_routes = web_route_hooks;
        saved_web = web_hooks;
        web_hooks.audio_route = handle_audio_route;
        web_route_hooks = {};
        // The heard mark as voicemail writes it.
        web_route_hooks.mark_messages_heard = [](const str&, int) {
            set_cell(messages, marked_row, "new", str("false"), false, false);
        };
    }
    void TearDown() override {
        // The message table is global and outlives the fixture, so its rows are removed here.
        drop_all_rows(messages);
        web_route_hooks = saved_routes;
        web_hooks = saved_web;
        web_fixture::TearDown();
    }
    web_route_hook_table saved_routes;
    web_hook_table saved_web;
};

// The tone lasts 1.5 seconds at 8000 Hz, which is 12000 samples. At two bytes each that is 24000
// bytes of data, and 24044 with the header.
TEST_F(audio_routes_peer, own_message_plays_as_16_bit_pcm_at_8000_hz) {
    add_accounts();
    std::filesystem::create_directories("recordings");
    // The error output is merged and the exit status printed last, so the result is "0" only if
    // sox succeeded without printing a message.
    ASSERT_EQ(run_command("sox -n -r 8000 -c 1 -b 16 -e signed-integer recordings/msg1.wav synth "
                          "1.5 sine 440 2>&1; echo $?"),
              "0");
    set_cell(messages, 7, "user", str("10"), false, false);
    set_cell(messages, 7, "filename", str("recordings/msg1.wav"), false, false);
    // Starts as new, so that the "false" read at the end can only come from the hook during the
    // request.
    set_cell(messages, 7, "new", str("true"), false, false);
    set_cell(messages, 7, "callid", str("c7"), false, false);
    marked_row = 7;
    http_session& x = session_map[str("peersession01234567")];
    x.session_level = level_user;
    // Matches the user cell of message 7; a level_user session hears only its own messages.
    x.session_variables[str("id")] = str("10");
    http_connection& c = connect_client();
    std::string answer = ask(c,
                             "GET /audio.wav?type=voicemail&id=7 HTTP/1.1\r\nHost: "
                             "pbx.example.com\r\nCookie: session=peersession01234567\r\n\r\n");
    // A plain PCM file goes out from disk as the main loop pumps it.
    for (int rounds = 0; c.download_fd >= 0 && rounds < 1000; rounds++) {
        // The answer may hold just the first part of the transfer. Each round sends a piece and
        // reads it at once, until download_fd turns negative. The limit of 1000 rounds makes a
        // stalled download fail instead of hanging the test.
        pump_download(c);
        answer += received(c, 20);
    }
    ASSERT_EQ(status_of(answer), "HTTP/1.1 200 Ok");
    std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
    // Compares the announced length with the bytes that arrived, so a transfer cut short is
    // noticed.
    EXPECT_EQ(header_of(answer, "Content-Length"), std::to_string(body.size()));
    std::string path = temp_file(body);
    std::string wav = path + ".wav";
    // The rename moves the file rather than copying it, so removing wav at the end leaves nothing
    // behind.
    std::rename(path.c_str(), wav.c_str());
    EXPECT_EQ(run_command("soxi -r " + wav), "8000");
    EXPECT_EQ(run_command("soxi -b " + wav), "16");
    EXPECT_EQ(run_command("soxi -e " + wav), "Signed Integer PCM");
    EXPECT_EQ(run_command("soxi -s " + wav), "12000");
    EXPECT_EQ(body.size(), 12000u * 2 + 44) << "the data size plus 44";
    std::remove(wav.c_str());
    // Read from the table itself, which shows that the fetch reached the heard hook.
    EXPECT_EQ(text_of(get(messages, 7, "new")), "false");
}

}  // namespace web_server_audio_routes_peer
}  // namespace
