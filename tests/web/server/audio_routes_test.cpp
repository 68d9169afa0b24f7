// The audio routes on a loopback connection: who may hear a message, a
// recording, music on hold and an audio file; paths kept inside their
// folders; the 404 of every refusal; the heard mark of a new message; and
// the recordings under "images/".
#include "web/server/audio_routes.h"

#include <filesystem>

#include "base/files.h"
#include "store/table.h"
#include "support/hex.h"
#include "web/server/route_hooks.h"
#include "web/server/web_hooks.h"
#include "web/web_fixture.h"

namespace {
namespace web_server_audio_routes {

using namespace web_test;

// Log of heard marks as "callid@domain", for example "call-1@1". It is at namespace scope for the
// hook, a lambda without captures, and SetUp clears it.
std::vector<std::string> heard;

// A WAV file of 16-bit PCM at 8000 Hz holding n samples.
std::string pcm_wav(int n) {
    // Gives the four bytes of v with the lowest first, so 8000, which is 0x1F40, becomes 40 1F 00
    // 00. The braces build the string byte by byte, and zero bytes are kept.
    auto le32 = [](uint32_t v) {
        return std::string{char(v & 255), char((v >> 8) & 255), char((v >> 16) & 255),
                           char(v >> 24)};
    };
    // Two bytes for each sample: n = 800 gives 1600 bytes of data and a file of 1644.
    std::string data(size_t(n) * 2, '\x01');
    // The RIFF size counts what follows its own field, which is 36 header bytes plus the data, or
    // 1636 for 800 samples. The short literals are given with their length of 4 because they
    // contain zero bytes, where a plain C string would end.
    return "RIFF" + le32(uint32_t(36 + data.size())) + "WAVEfmt " + le32(16) +
           std::string("\x01\x00\x01\x00", 4) + le32(8000) + le32(16000) +
           std::string("\x02\x00\x10\x00", 4) + "data" + le32(uint32_t(data.size())) + data;
}

// Fills the tables and folders so that each refusal has one cause of its own: a foreign owner, a
// foreign domain, a missing file or a path out of the folder. The route is the real one and the
// heard hook only records.
class audio_routes : public web_fixture {
  protected:
    void SetUp() override {
        web_fixture::SetUp();
        register_large_tables();
        saved_routes = web_route_hooks;
        saved_web = web_hooks;
        web_hooks.audio_route = handle_audio_route;
        web_route_hooks = {};
        web_route_hooks.mark_messages_heard = [](const str& call_id, int domain) {
            heard.push_back(text_of(call_id) + "@" + std::to_string(domain));
        };
        heard.clear();
        add_accounts();
        // Account 11: another extension of the domain; domain 2 another domain.
        set_cell(users, 11, "domain", str("1"), false, false);
        set_cell(users, 11, "type", str("extensions"), false, false);
        set_cell(users, 11, "id", str("6"), false, false);
        set_cell(domains, 2, "name", str("other.example.com"), false, false);
        std::filesystem::create_directories("recordings");
        std::filesystem::create_directories("audio_moh");
        for (const char* name : {"recordings/m1.wav", "recordings/m2.wav", "recordings/r1.wav",
                                 "recordings/r2.wav", "audio_moh/moh.wav",
                                 "recordings/conference1.wav"})
            write_file(str(pcm_wav(800).c_str(), int(pcm_wav(800).size())), str(name));
        // A real file that exists outside the audio folders. When the link or the "../" name
        // leading to it is refused, the cause is the path and not a missing file.
        write_file(str(pcm_wav(80).c_str(), int(pcm_wav(80).size())), str("outside.wav"));
        // The name of the link lies inside recordings/, so only following it reveals that the
        // target is elsewhere.
        std::filesystem::create_symlink(dir.path + "/outside.wav", "recordings/link.wav");
        // Messages 1 and 2 are new and belong to accounts 10 and 11. Message 3 names a file that
        // is never written, and message 4 the link. Both belong to account 10, so ownership cannot
        // be what refuses them.
        message(1, "10", "recordings/m1.wav", "true", "call-1");
        message(2, "11", "recordings/m2.wav", "true", "call-2");
        message(3, "10", "recordings/missing.wav", "false", "call-3");
        message(4, "10", "recordings/link.wav", "false", "call-4");
        recording(1, "recordings/r1.wav", "1", "10", "");
        recording(2, "recordings/r2.wav", "2", "99", "");
        set_cell(mohs, 1, "file", str("moh.wav"), false, false);
        set_cell(mohs, 1, "domain", str("1"), false, false);
        // From audio_moh/ this name leads to the outside.wav written above. The row is in domain
        // 1, so a session of that domain is stopped by the path alone.
        set_cell(mohs, 2, "file", str("../outside.wav"), false, false);
        set_cell(mohs, 2, "domain", str("1"), false, false);
        // Asked for by a level 0 session, whose access is not bound to a domain, which leaves the
        // absolute path as the ground for refusal.
        set_cell(mohs, 3, "file", str("/etc/passwd"), false, false);
        set_cell(mohs, 3, "domain", str("1"), false, false);
        // Schedule 1, moderated by account 10, has a conference recording.
        set_cell(schedules, 1, "moderator", str("10"), false, false);
        // Has the same moderator but no recordings/conference2.wav, which gives the case of a
        // permitted user with nothing to play.
        set_cell(schedules, 2, "moderator", str("10"), false, false);
    }
    void TearDown() override {
        // These tables are global, so rows left behind would be seen by the tests that follow.
        for (table* t : {&messages, &recs, &mohs, &audiofiles, &schedules})
            drop_all_rows(*t);
        web_route_hooks = saved_routes;
        web_hooks = saved_web;
        web_fixture::TearDown();
    }
    // The parameter fresh goes into the "new" column, as "true" or "false"; the call id is what
    // the heard hook later receives.
    static void message(int32_t id, const char* user, const char* file, const char* fresh,
                        const char* call) {
        set_cell(messages, id, "user", str(user), false, false);
        set_cell(messages, id, "filename", str(file), false, false);
        set_cell(messages, id, "new", str(fresh), false, false);
        set_cell(messages, id, "callid", str(call), false, false);
    }
    static void recording(int32_t id, const char* file, const char* domain, const char* e,
                          const char* a) {
        set_cell(recs, id, "f", str(file), false, false);
        set_cell(recs, id, "d", str(domain), false, false);
        set_cell(recs, id, "e", str(e), false, false);
        set_cell(recs, id, "a", str(a), false, false);
    }
    // Makes a session without a login. Account and domain are stored as given, so the
    // administrator cases pass "0" and an empty domain. The id takes its number from the size of
    // session_map and stays unique while no session is removed.
    std::string session(int level, const char* account, const char* domain) {
        std::string id = "audiosession012345" + std::to_string(10 + session_map.size());
        http_session& x = session_map[str(id.c_str())];
        x.session_level = level;
        x.session_variables[str("id")] = str(account);
        x.session_variables[str("domain")] = str(domain);
        return id;
    }
    // Opens a new connection for each request. The callers look only at the status and headers, so
    // the file body is not pumped out here as a full download would need.
    std::string fetch(const std::string& id, const std::string& path) {
        http_connection& c = connect_client();
        return ask(c, "GET " + path + " HTTP/1.1\r\nHost: pbx.example.com\r\nCookie: session=" +
                          id + "\r\n\r\n");
    }

    web_route_hook_table saved_routes;
    web_hook_table saved_web;
};

// Level 3 hears what belongs to its account, level 2 what belongs to its domain, and level 0
// recordings of any domain. Conference playback goes by the moderator alone, so even level 0 is
// refused there. message.wav and playrec.wav follow the same rules as audio.wav on the same rows.
// An id must be a number as a whole, so "1x" does not count as 1.
TEST_F(audio_routes, who_hears_what) {
    struct {
        int level;
        const char* account;
        const char* domain;
        const char* path;
        bool plays;
    } cases[] = {
        {3, "10", "1", "/audio.wav?type=voicemail&id=1", true},
        {3, "10", "1", "/audio.wav?type=voicemail&id=2", false},  // another extension's
        {3, "11", "1", "/audio.wav?type=voicemail&id=2", true},
        {3, "10", "1", "/audio.wav?type=voicemail&id=3", false},  // the file is missing
        {3, "10", "1", "/audio.wav?type=voicemail&id=4", false},  // a link out of its folder
        {3, "10", "1", "/audio.wav?type=voicemail&id=1x", false},
        {3, "10", "1", "/audio.wav?type=voicemail", false},
        {3, "10", "1", "/audio.wav?type=nonsense&id=1", false},
        {3, "10", "1", "/audio.wav?id=1", false},
        {3, "10", "1", "/message.wav?msg=1", true},
        {3, "11", "1", "/message.wav?msg=1", false},
        {3, "10", "1", "/audio.wav?type=recording&id=1", true},   // the user is e
        {3, "10", "1", "/audio.wav?type=recording&id=2", false},  // another domain's
        {2, "0", "1", "/audio.wav?type=recording&id=2", false},
        {2, "0", "2", "/audio.wav?type=recording&id=2", true},
        {0, "0", "", "/audio.wav?type=recording&id=2", true},
        {3, "10", "1", "/playrec.wav?file=1", true},
        {3, "10", "1", "/playrec.wav?file=2", false},
        {2, "0", "1", "/audio.wav?type=moh&id=1", true},  // taken from audio_moh/
        {2, "0", "2", "/audio.wav?type=moh&id=1", false},
        {2, "0", "1", "/audio.wav?type=moh&id=2", false},  // "../" in the name
        {0, "0", "", "/audio.wav?type=moh&id=3", false},   // an absolute path
        {3, "10", "1", "/playback.wav?file=audiofile_0", false},
        {3, "10", "1", "/playback.wav?conf=1", true},  // the moderator
        {3, "11", "1", "/playback.wav?conf=1", false},
        {0, "0", "", "/playback.wav?conf=1", false},
        {3, "10", "1", "/playback.wav?conf=2", false},  // no recording
        {3, "10", "1", "/playback.wav?conf=3", false},  // no schedule
        {3, "10", "1", "/playback.wav?conf=..%2Fm1", false},
    };
    for (auto& k : cases) {
        std::string answer = fetch(session(k.level, k.account, k.domain), k.path);
        EXPECT_EQ(status_of(answer), k.plays ? "HTTP/1.1 200 Ok" : "HTTP/1.1 404 Not Found")
            << k.level << " " << k.account << " " << k.path;
        if (k.plays) {
            EXPECT_EQ(header_of(answer, "Content-Type"), "audio/wav") << k.path;
            // 800 samples of two bytes and the 44-byte header make 1644.
            EXPECT_EQ(header_of(answer, "Content-Length"), std::to_string(800 * 2 + 44)) << k.path;
        }
    }
}

// The mark depends on the permission check: a refused fetch leaves the log empty, and a permitted
// one logs the message's call id with domain 1. Both audio.wav and message.wav set it.
TEST_F(audio_routes, a_new_message_is_marked_heard) {
    fetch(session(3, "11", "1"), "/audio.wav?type=voicemail&id=1");
    EXPECT_TRUE(heard.empty()) << "not the session's message";
    fetch(session(3, "10", "1"), "/audio.wav?type=voicemail&id=1");
    EXPECT_EQ(heard, std::vector<std::string>{"call-1@1"});
    // The log grows with each fetch and is compared as a whole, so the first mark has to go before
    // the second route is tried.
    heard.clear();
    fetch(session(3, "11", "1"), "/message.wav?msg=2");
    EXPECT_EQ(heard, std::vector<std::string>{"call-2@1"});
}

// The session carries account 10, the owner of message 1, so nothing but level 4 keeps the audio
// back. The check asks only that no audio is sent and leaves the form of the login answer open.
TEST_F(audio_routes, a_session_not_logged_in_goes_on_to_the_login) {
    std::string answer = fetch(session(4, "10", "1"), "/audio.wav?type=voicemail&id=1");
    EXPECT_NE(header_of(answer, "Content-Type"), "audio/wav");
}

// A name under /images/ is looked up in recordings/. Levels 2 and 3 need a recording row that
// grants access, so m1.wav, which has only a message row, is 404 for them. Level 1 gets it without
// a row, but the link out of the folder is refused even there.
TEST_F(audio_routes, recordings_under_images_follow_the_recording_rules) {
    struct {
        int level;
        const char* account;
        const char* domain;
        const char* path;
        const char* status;
    } cases[] = {
        {3, "10", "1", "/images/r1.wav", "HTTP/1.1 200 Ok"},
        {3, "10", "1", "/images/r2.wav", "HTTP/1.1 404 Not Found"},
        {3, "11", "1", "/images/r1.wav", "HTTP/1.1 404 Not Found"},
        {2, "0", "1", "/images/r2.wav", "HTTP/1.1 404 Not Found"},
        {2, "0", "2", "/images/r2.wav", "HTTP/1.1 200 Ok"},
        {3, "10", "1", "/images/m1.wav", "HTTP/1.1 404 Not Found"},  // no recording row
        {1, "0", "", "/images/m1.wav", "HTTP/1.1 200 Ok"},
        {1, "0", "", "/images/link.wav", "HTTP/1.1 404 Not Found"},
    };
    for (auto& k : cases)
        EXPECT_EQ(status_of(fetch(session(k.level, k.account, k.domain), k.path)), k.status)
            << k.level << " " << k.account << " " << k.path;
    // Sent by hand because fetch always adds a Cookie header. r1.wav plays for account 10 above,
    // so the 404 comes from the missing session.
    http_connection& c = connect_client();
    EXPECT_EQ(status_of(ask(c, "GET /images/r1.wav HTTP/1.1\r\nHost: pbx.example.com\r\n\r\n")),
              "HTTP/1.1 404 Not Found")
        << "without a session";
}

TEST(audio_paths, only_inside_the_audio_folders) {
    // Has to come first, since the folders and files below are created under relative paths.
    scratch_dir here;
    for (const char* folder : {"recordings", "audio_en", "html"})
        std::filesystem::create_directories(folder);
    // html/c.wav really exists, so its refusal is due to the folder. The path
    // "recordings/../html/c.wav" reaches the same file and begins with a permitted folder, which
    // shows that comparing the beginning of the path is not enough. A missing file inside a
    // permitted folder is not playable either.
    for (const char* name : {"recordings/a.wav", "audio_en/b.wav", "html/c.wav"})
        write_file(str("x"), str(name));
    struct {
        const char* path;
        bool playable;
    } cases[] = {
        {"recordings/a.wav", true}, {"audio_en/b.wav", true},
        {"html/c.wav", false},      {"recordings/../html/c.wav", false},
        {"/etc/passwd", false},     {"recordings/none.wav", false},
        {"a.wav", false},           {"", false},
    };
    for (auto& k : cases)
        EXPECT_EQ(is_playable_path(str(k.path)), k.playable) << k.path;
}

}  // namespace web_server_audio_routes
}  // namespace
