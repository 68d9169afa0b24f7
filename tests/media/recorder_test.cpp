// Recording through the audio thread: what reaches the file for each
// format, the length limit, appending, renaming and reopening.
#include <algorithm>
#include <vector>

#include "media/g711.h"
#include "media/recorder.h"
#include "media/wav_file.h"
#include "support/hex.h"
#include "tests/media/audio_support.h"

namespace {
namespace media_recorder {

class CallRecorder : public audio_test {};

// 10 ms of a tone whose samples depend on the piece's number.
str piece(int n) {
    int16_t s[80];
    for (int i = 0; i < 80; i++) s[i] = int16_t((i % 16 < 8 ? 1 : -1) * (1000 + 10 * (n % 50)));
    return str(s, int(sizeof s));
}
int16_t first_of(const str& samples) {
    int16_t v;
    memcpy(&v, str_data(samples), 2);
    return v;
}

TEST_F(CallRecorder, FormatsLimitsAndReports) {
    struct {
        const char* what;
        unsigned format;
        int duration;
        int pieces;
        uint32_t data_size;
    } const cases[] = {
        {"mu-law, 60 s limit", 7, 60, 6100, 480000},
        {"mu-law, no limit", 7, 0, 1000, 80000},
        {"GSM, 39 pieces: the last 30 ms are not written", 49, 0, 39, 9 * 65},
        {"PCM", 1, 1, 150, 16000},
    };
    for (const auto& c : cases) {
        std::string name = folder.file(std::string("calls/") + c.what + ".wav");
        call_recorder r;
        r.open(to_str(name), c.format, c.duration, false);
        EXPECT_TRUE(r.is_recording());
        for (int i = 0; i < c.pieces; i++) r.write(piece(i));
        r.close();
        EXPECT_FALSE(r.is_recording());
        process_media_queue();
        std::string bytes = read_bytes_of(name);
        wav_layout w = parse_wav(to_str(bytes));
        ASSERT_EQ(int(w.result), int(wav_parse::ok)) << c.what;
        EXPECT_EQ(w.format, c.format) << c.what;
        EXPECT_EQ(w.data_declared, c.data_size) << c.what;
        EXPECT_EQ(w.data_length, c.data_size) << c.what;
        EXPECT_EQ(get32(bytes, 4), bytes.size() - 8) << c.what;
        EXPECT_EQ(take_file_reports(), std::vector<std::string>{"|" + name}) << c.what;
        if (c.format == 7) {
            EXPECT_EQ(uint8_t(bytes[size_t(w.data_offset)]), ulaw_encode(first_of(piece(0))))
                << c.what;
        }
    }
}

// GSM blocks take their samples across packets of any size: the same audio
// cut into 10-ms pieces, into uneven pieces and written whole gives the
// same file.
TEST_F(CallRecorder, GsmBlocksDoNotDependOnPacketSizes) {
    std::string audio;
    for (int i = 0; i < 41; i++) audio += text_of(piece(i));
    const std::vector<size_t> cuts[] = {{160}, {2, 318, 7 * 2, 640, 100}, {audio.size()}};
    std::string first;
    for (const auto& sizes : cuts) {
        std::string name = folder.file("gsm" + std::to_string(sizes.size()) + ".wav");
        call_recorder r;
        r.open(to_str(name), 49, 0, false);
        for (size_t at = 0, k = 0; at < audio.size(); k++) {
            size_t n = std::min(sizes[k % sizes.size()], audio.size() - at);
            r.write(str(audio.data() + at, int(n)));
            at += n;
        }
        r.close();
        process_media_queue();
        take_file_reports();
        std::string bytes = read_bytes_of(name);
        EXPECT_EQ(parse_wav(to_str(bytes)).data_length, 10u * 65) << sizes.size();
        if (first.empty()) first = bytes;
        EXPECT_EQ(bytes, first) << sizes.size();
    }
}

TEST_F(CallRecorder, LargeRecordingsAreFlushedInParts) {
    std::string name = folder.file("long.wav");
    call_recorder r;
    r.open(to_str(name), 7, 0, false);
    for (int i = 0; i < 801; i++) r.write(piece(i));  // 64080 bytes: one flush
    EXPECT_EQ(process_media_queue(), 1);
    EXPECT_TRUE(str_is_empty(r.buffer));
    EXPECT_FALSE(r.first_part);
    EXPECT_EQ(read_bytes_of(name).size(), 44u + 64080);
    EXPECT_TRUE(take_file_reports().empty());  // not finished yet
    r.close();
    process_media_queue();
    EXPECT_EQ(take_file_reports().size(), 1u);
}

TEST_F(CallRecorder, AppendRenameAndReopen) {
    std::string name = folder.file("vm.wav");
    // An empty file gets a header; an existing one none, and its header
    // then covers both recordings.
    write_bytes_to(name, "");
    call_recorder r;
    r.open(to_str(name), 7, 0, true);
    for (int i = 0; i < 10; i++) r.write(piece(i));
    r.close();
    // The second recording starts before the first is on the disk: it is
    // appended all the same.
    r.open(to_str(name), 7, 0, true);
    for (int i = 0; i < 5; i++) r.write(piece(i));
    r.close();
    process_media_queue();
    std::string bytes = read_bytes_of(name);
    EXPECT_EQ(bytes.size(), 44u + 1200);
    EXPECT_EQ(get32(bytes, 40), 1200u);
    EXPECT_EQ(get32(bytes, 4), 44u + 1200 - 8);
    // A missing file is started with a header too.
    std::string fresh = folder.file("fresh/vm.wav");
    r.open(to_str(fresh), 49, 0, true);
    for (int i = 0; i < 4; i++) r.write(piece(i));
    r.close();
    process_media_queue();
    bytes = read_bytes_of(fresh);
    EXPECT_EQ(bytes.size(), 60u + 65 + 1);
    EXPECT_EQ(get32(bytes, 56), 65u);

    // Closing after a new name renames the finished file; the same name
    // renames nothing.
    std::string renamed = folder.file("moved/vm2.wav");
    r.open(to_str(name), 7, 0, false);
    r.write(piece(0));
    r.set_new_name(to_str(renamed));
    r.close();
    process_media_queue();
    EXPECT_FALSE(file_exists(to_str(name)));
    EXPECT_EQ(read_bytes_of(renamed).size(), 44u + 80);
    r.open(to_str(renamed), 7, 0, false);
    r.set_new_name(to_str(renamed));
    r.close();
    EXPECT_EQ(process_media_queue(), 1);  // the final append only

    // Opening a second recording first finishes the first file.
    std::string one = folder.file("one.wav"), two = folder.file("two.wav");
    take_file_reports();
    r.open(to_str(one), 49, 0, false);
    for (int i = 0; i < 8; i++) r.write(piece(i));
    r.open(to_str(two), 7, 0, false);
    r.write(piece(0));
    process_media_queue();
    EXPECT_EQ(take_file_reports(), std::vector<std::string>{"|" + one});
    EXPECT_EQ(read_bytes_of(one).size(), 60u + 130);
    EXPECT_EQ(r.total, 80u);
    // A recorder that is destroyed finishes its file too.
    {
        call_recorder gone;
        gone.open(to_str(folder.file("three.wav")), 7, 0, false);
    }
    r.close();
    process_media_queue();
    EXPECT_EQ(take_file_reports().size(), 2u);
    EXPECT_EQ(read_bytes_of(folder.file("three.wav")).size(), 44u);
}

TEST_F(CallRecorder, NothingHappensWhileIdle) {
    call_recorder r;
    r.write(piece(0));
    r.close();
    EXPECT_EQ(process_media_queue(), 0);
}

}  // namespace media_recorder
}  // namespace
