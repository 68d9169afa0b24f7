// Music-on-hold sources and audio uploads: only WAV files, only names that
// stay inside their folder, files named after their rows.
#include "web/actions/moh_uploads.h"

#include <filesystem>

#include "media/wav_file.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "web/actions/action_hooks.h"
#include "web/web_fixture.h"

namespace {
namespace web_actions_moh_uploads {

using namespace web_test;

// A mono 8 kHz 16-bit PCM file of n samples of silence.
std::string wav_of(int samples) {
    // WAV numbers are stored with the low byte first. The casts to char keep the lowest 8 bits, so
    // 8000, which is 0x1F40, becomes 40 1F 00 00.
    auto le32 = [](uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    // Two zero bytes per sample, which is silence in 16-bit PCM; 800 samples give 1600 bytes.
    std::string data(size_t(samples) * 2, '\0');
    // In order: PCM, one channel, 8000 samples a second, 16000 bytes a second (8000 * 2), 2 bytes
    // per sample frame, 16 bits per sample. The fields must agree with each other and add up to
    // the 16 bytes announced for this chunk.
    std::string fmt = le16(1) + le16(1) + le32(8000) + le32(16000) + le16(2) + le16(16);
    std::string body = "WAVEfmt " + le32(16) + fmt + "data" + le32(uint32_t(data.size())) + data;
    // The RIFF size counts what follows it and not its own 8 bytes: for 800 samples 36 + 1600 =
    // 1636, in a file of 1644 bytes.
    return "RIFF" + le32(uint32_t(body.size())) + body;
}

// The tests hand form fields straight to the save functions and compare the rows with the files
// written below the fixture's folder.
class moh_uploads : public web_fixture {
  protected:
    void SetUp() override {
        web_fixture::SetUp();
        // The real WAV check is plugged in, so the uploads are judged by their content as the
        // media code sees it.
        web_action_hooks.is_valid_wav = is_valid_wav;
    }
    void TearDown() override {
        web_action_hooks.is_valid_wav = nullptr;
        for (table* t : {&mohs, &audiofiles})
            drop_all_rows(*t);
        web_fixture::TearDown();
    }
    // The values are std::string and are passed on with their length, because a WAV file contains
    // zero bytes and a plain C string would end at the first one.
    static str_map fields(std::initializer_list<std::pair<const char*, std::string>> list) {
        str_map m;
        for (auto& a : list)
            m[str(a.first)] = str(a.second.data(), int(a.second.size()));
        return m;
    }
    http_session session;
};

TEST_F(moh_uploads, sources_take_only_wav_files_inside_their_folder) {
    std::string wav = wav_of(800);
    // With an empty name no row is made, although the upload itself is good.
    save_moh_form(session,
                  fields({{"name", ""}, {"type", "file"}, {"file", "a.wav"}, {"upload", wav}}));
    EXPECT_EQ(count_rows(mohs), 0);
    // No "moh" field is given, so this adds a row; the later calls that carry the row's number
    // change it instead.
    save_moh_form(session, fields({{"name", "Jazz"},
                                   {"type", "file"},
                                   {"file", "jazz.wav"},
                                   {"upload", wav},
                                   {"domain", "1"}}));
    ASSERT_EQ(count_rows(mohs), 1);
    int32_t row = first(mohs);
    EXPECT_EQ(text_of(get(mohs, row, "file")), "jazz.wav");
    EXPECT_EQ(read_whole(dir.path + "/audio_moh/jazz.wav"), wav);
    // Names that climb out, name a subfolder, start at the root, use a backslash or are no file at
    // all. The upload is a good WAV each time, so the name alone is the reason that the row keeps
    // "jazz.wav".
    for (const char* name : {"../x.wav", "sub/x.wav", "/tmp/x.wav", "..\\x.wav", ".."}) {
        save_moh_form(session, fields({{"name", "Bad"},
                                       {"type", "file"},
                                       {"file", name},
                                       {"upload", wav},
                                       {"moh", std::to_string(row)}}));
        EXPECT_EQ(text_of(get(mohs, row, "file")), "jazz.wav") << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/x.wav"));
    // Such a file may exist on the machine for other reasons, so it counts as a failure just if
    // its content is the upload.
    EXPECT_FALSE(std::filesystem::exists("/tmp/x.wav") && read_whole("/tmp/x.wav") == wav);
    // A bad upload does not stop the row: the name "Noise" is saved, but the file cell stays
    // empty.
    save_moh_form(
        session,
        fields({{"name", "Noise"}, {"type", "file"}, {"file", "n.wav"}, {"upload", "not a wav"}}));
    int32_t noise = last_row(mohs);
    EXPECT_EQ(text_of(get(mohs, noise, "name")), "Noise");
    EXPECT_EQ(text_of(get(mohs, noise, "file")), "");
    restart_log_capture();
    // Without an upload the new file name is still taken over, and the log reminds the
    // administrator to put the file in place.
    save_moh_form(session, fields({{"name", "Jazz"},
                                   {"type", "file"},
                                   {"file", "other.wav"},
                                   {"moh", std::to_string(row)}}));
    EXPECT_EQ(text_of(get(mohs, row, "file")), "other.wav");
    EXPECT_EQ(
        captured_log_lines(),
        (std::vector<std::string>{"MoH: Please verify you have other.wav under audio_moh folder"}));
}

TEST_F(moh_uploads, audio_files_are_named_after_their_rows) {
    std::string wav = wav_of(80);
    save_audio_form(session, fields({{"upload", wav}, {"desc", "Greeting"}, {"domain", "1"}}));
    // The same post again must give a second row and a second file; equal content and description
    // are not merged.
    save_audio_form(session, fields({{"upload", wav}, {"desc", "Greeting"}, {"domain", "1"}}));
    // Starts like a WAV file but has no valid content, so unlike the music-on-hold form this one
    // adds no row.
    save_audio_form(session, fields({{"upload", "RIFF...."}, {"desc", "Bad"}}));
    ASSERT_EQ(count_rows(audiofiles), 2);
    for (int32_t row = first(audiofiles); row != 0; row = next_row(audiofiles, row)) {
        // The row number makes the name unique: row 1 is stored as "audio_upload/1.wav". The cell
        // holds this relative path, and the file lies at the same path below the fixture's folder.
        std::string path = "audio_upload/" + std::to_string(row) + ".wav";
        EXPECT_EQ(text_of(get(audiofiles, row, "name")), path);
        EXPECT_EQ(read_whole(dir.path + "/" + path), wav);
    }
}

}  // namespace web_actions_moh_uploads
}  // namespace
