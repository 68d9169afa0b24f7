// Playback through the WAV cache: silence until loaded, 10-ms pieces of
// every format, speed, skipping, silence files and refused files.
#include "media/g711.h"
#include "media/gsm_codec.h"
#include "media/wav_file.h"
#include "support/hex.h"
#include "tests/media/audio_support.h"

namespace {
namespace media_media_file {

// A media_file reads from the WAV cache, and the cache loads and drops files only when
// process_media_queue() runs, so each test decides when loading happens. Pieces are 160 bytes
// throughout: 80 samples of 16 bits, which is 10 ms at 8000 Hz.
class MediaFile : public audio_test {};

// Samples whose value is their index, so a piece tells where it came from.
std::vector<int16_t> ramp(int n) {
    std::vector<int16_t> v{};
    v.resize(size_t(n));
    // The cast holds for indexes up to 32767; the tests use at most 800 samples.
    for (int i = 0; i < n; i++) v[size_t(i)] = int16_t(i);
    return v;
}
int16_t first_sample(const str& piece) {
    int16_t v;
    // Copied rather than read through a cast pointer, because the bytes need not be aligned for
    // int16_t. The piece must hold at least two bytes.
    memcpy(&v, str_data(piece), 2);
    return v;
}
// True for an empty piece as well, so callers check the length first or loop only while pieces are
// not empty.
bool all_zero(const str& piece) {
    for (int i = 0; i < str_length(piece); i++)
        if (str_char_at(piece, i) != 0) return false;
    return true;
}

TEST_F(MediaFile, PlaysSilenceUntilLoadedThenFromTheFirstSample) {
    std::string name = folder.file("prompt.wav");
    // 800 samples are 1600 bytes, which makes ten full pieces; the "x" adds one odd byte.
    write_bytes_to(name, wav_of(1, pcm_bytes(ramp(800)) + "x"));  // 10 pieces and a bit
    media_file f;
    f.open(to_str(name), false);
    // The silent pieces must not move the position, or the first piece after loading would not
    // start at sample 0.
    for (int i = 0; i < 3; i++) {
        str piece = f.read_media(160);
        ASSERT_EQ(str_length(piece), 160);
        EXPECT_TRUE(all_zero(piece));
    }
    EXPECT_FALSE(f.loaded);
    process_media_queue();
    for (int i = 0; i < 10; i++) {
        str piece = f.read_media(160);
        ASSERT_EQ(str_length(piece), 160) << i;
        // Piece i starts at sample 80 * i, so the last one, i = 9, starts at 720.
        EXPECT_EQ(first_sample(piece), 80 * i) << i;
    }
    EXPECT_TRUE(str_is_empty(f.read_media(160)));  // the rest of 1 byte is not played
    // 1600 bytes at 16 bytes per millisecond give 100 ms; the odd byte adds nothing.
    EXPECT_EQ(f.duration_ms(), 100);
    f.close();
    // Closing only posts the release. The cache drops the entry when the queue runs, and only then
    // does the lookup below fail.
    process_media_queue();
    str contents;
    EXPECT_FALSE(take_cached_file(to_str(name), contents));
}

TEST_F(MediaFile, SpeedSkipsOrRunsBackwards) {
    std::string name = folder.file("speed.wav");
    write_bytes_to(name, wav_of(1, pcm_bytes(ramp(800))));
    media_file f(to_str(name));
    process_media_queue();
    // At speed 2 a piece is still 80 samples long, but the position moves on by 160, so 800
    // samples yield five pieces.
    f.speed = 2;
    std::vector<int> starts;
    for (str p = f.read_media(160); !str_is_empty(p); p = f.read_media(160))
        starts.push_back(first_sample(p));
    EXPECT_EQ(starts, (std::vector<int>{0, 160, 320, 480, 640}));

    f.rewind();
    // 30 ms are 240 samples, the first start expected below.
    f.skip_ms(30);
    f.speed = -1;
    starts.clear();
    // A fixed count, because a player paused at the start goes on returning silence and never an
    // empty piece.
    for (int i = 0; i < 6; i++) starts.push_back(first_sample(f.read_media(160)));
    // 30, 20, 10, 0 ms; then paused at the start with speed 0 (silence).
    EXPECT_EQ(starts, (std::vector<int>{240, 160, 80, 0, 0, 0}));
    EXPECT_EQ(f.speed, 0);
    EXPECT_EQ(f.position, 0);

    f.speed = 1;
    // A skip far past the end stops at the length, and the next read reports the end of the file.
    f.skip_ms(1000000);
    EXPECT_EQ(f.position, f.length);
    EXPECT_TRUE(str_is_empty(f.read_media(160)));
}

TEST_F(MediaFile, SilenceFilesNeedNoDisk) {
    // The number after "space" counts tenths of a second: "space10" gives 100 pieces of 10 ms.
    // Zero, no number or a letter makes it an ordinary file name.
    struct {
        const char* name;
        bool silence;
        int pieces;
    } const cases[] = {{"space10", true, 100}, {"space1", true, 10}, {"space", false, 0},
                       {"space0", false, 0},   {"spacex", false, 0}};
    for (const auto& c : cases) {
        media_file f;
        f.open(str(c.name), false);
        // Checked before the queue has run: silence is ready as soon as it is opened.
        EXPECT_EQ(f.loaded, c.silence) << c.name;
        if (!c.silence) {
            EXPECT_EQ(text_of(f.name), c.name);
            f.close();
            // The ordinary names did post to the queue. It is emptied here so that the count at
            // the end of the test speaks for the silence files alone.
            process_media_queue();
            continue;
        }
        EXPECT_EQ(text_of(f.name), "space");
        EXPECT_EQ(f.duration_ms(), c.pieces * 10) << c.name;
        int pieces = 0;
        for (str p = f.read_media(160); !str_is_empty(p); p = f.read_media(160)) {
            EXPECT_TRUE(all_zero(p));
            pieces++;
        }
        EXPECT_EQ(pieces, c.pieces) << c.name;
    }
    media_file none;
    none.open(str_empty, false);
    EXPECT_TRUE(logged("Media: Trying to open file without filename"));
    EXPECT_TRUE(str_is_empty(none.name));
    // Nothing was posted for the silence files.
    EXPECT_EQ(process_media_queue(), 0);
}

TEST_F(MediaFile, MuLawAndGsmExpandToLinear) {
    std::string codes;
    // The step of 13 is odd, so the first 256 values, cut to a byte, run through every possible
    // code once.
    for (int i = 0; i < 400; i++) codes += char(i * 13);
    std::string ulaw = folder.file("u.wav");
    write_bytes_to(ulaw, wav_of(7, codes));
    media_file u(to_str(ulaw));
    process_media_queue();
    // One mu-law byte becomes one 16-bit sample, so each 160-byte piece uses up 80 codes and the
    // 400 codes give five pieces, or 50 ms.
    for (int piece = 0; piece < 5; piece++) {
        str p = u.read_media(160);
        ASSERT_EQ(str_length(p), 160);
        for (int i = 0; i < 80; i++) {
            int16_t v;
            memcpy(&v, str_data(p) + 2 * i, 2);
            ASSERT_EQ(v, ulaw_decode(uint8_t(codes[size_t(80 * piece + i)])));
        }
    }
    EXPECT_TRUE(str_is_empty(u.read_media(160)));
    EXPECT_EQ(u.duration_ms(), 50);

    // GSM: blocks made by the encoder decode to 40 ms each.
    gsm_state* coder = gsm_coder_create();
    std::string blocks;
    std::vector<int16_t> tone(320);
    for (int b = 0; b < 3; b++) {
        // A square wave that changes sign every 10 samples, loud enough that the decoded pieces
        // are not all zero.
        for (int i = 0; i < 320; i++) tone[size_t(i)] = int16_t(((i / 10) % 2 ? 1 : -1) * 3000);
        uint8_t block[65];
        // One block packs 320 samples, or 40 ms, into 65 bytes. The same coder is used for all
        // three blocks because it carries state from one to the next.
        gsm_encode_wav49_block(coder, tone.data(), block);
        blocks.append(reinterpret_cast<char*>(block), 65);
    }
    gsm_coder_destroy(coder);
    std::string gsm = folder.file("g.wav");
    // The LIST chunk stands behind the audio to prove that reading stops at the end of the data
    // chunk.
    write_bytes_to(gsm, riff(chunk("fmt ", fmt_body(49, 1, 8000, 0)) + chunk("data", blocks) +
                             chunk("LIST", "trailing chunk")));
    media_file g(to_str(gsm));
    process_media_queue();
    int pieces = 0;
    bool sound = false;
    for (str p = g.read_media(160); !str_is_empty(p); p = g.read_media(160)) {
        ASSERT_EQ(str_length(p), 160);
        sound = sound || !all_zero(p);
        pieces++;
    }
    EXPECT_EQ(pieces, 12);  // 3 blocks of 40 ms; the chunk behind is no audio
    EXPECT_TRUE(sound);
    EXPECT_EQ(g.duration_ms(), 120);
}

TEST_F(MediaFile, FilesThatDoNotParseAreRefusedWithALogLine) {
    std::string pcm = pcm_bytes(ramp(320));
    struct {
        const char* what;
        std::string bytes;
        const char* log;
    } const cases[] = {
        {"no fmt", riff(chunk("data", pcm)), "no fmt chunk"},
        {"data before fmt", riff(chunk("data", pcm) + chunk("fmt ", fmt_body(1))),
         "data chunk before fmt chunk"},
        {"not RIFF", "this is no wave file at all", "no RIFF/WAVE header"},
        {"fmt too short", riff(chunk("fmt ", "\x01\0")), "fmt chunk too short"},
        {"A-law", wav_of(6, std::string(320, 'a')), "has format 6, which cannot be played"},
    };
    for (const auto& c : cases) {
        // Restarted for each row, so the expected reason must come from this file.
        restart_log_capture();
        std::string name = folder.file(std::string(c.what) + ".wav");
        write_bytes_to(name, c.bytes);
        media_file f(to_str(name));
        process_media_queue();
        // A refused file ends at once with an empty piece. It must not look like a file still
        // loading, which gives silence.
        EXPECT_TRUE(str_is_empty(f.read_media(160))) << c.what;
        EXPECT_TRUE(logged(c.log)) << c.what;
        EXPECT_EQ(f.duration_ms(), 0) << c.what;
    }
    // A data chunk longer than the file plays what is there; other rates
    // and channel counts are logged and played as they are.
    std::string name = folder.file("long.wav");
    // The header claims 100000 bytes but only 640 follow, which are the four pieces counted below.
    // Two channels and 16000 Hz change nothing in the reading.
    write_bytes_to(name, riff(chunk("fmt ", fmt_body(1, 2, 16000)) + chunk("data", pcm, 100000)));
    media_file f(to_str(name));
    process_media_queue();
    int pieces = 0;
    while (!str_is_empty(f.read_media(160))) pieces++;
    EXPECT_EQ(pieces, 4);
    EXPECT_TRUE(logged("Media: File " + name + " has 2 channels (should be 1)"));
    EXPECT_TRUE(logged("Media: File " + name + " has a sampling rate of 16000 (should be 8000)"));
    // A missing file ends at once.
    media_file missing(to_str(folder.file("missing.wav")));
    process_media_queue();
    EXPECT_TRUE(str_is_empty(missing.read_media(160)));
}

TEST_F(MediaFile, CopiesHoldTheirOwnOpen) {
    std::string name = folder.file("shared.wav");
    write_bytes_to(name, wav_of(1, pcm_bytes(ramp(320))));
    str contents;
    {
        media_file a(to_str(name));
        process_media_queue();
        {
            // One copy by construction and, below, one by assignment; each must take its own open
            // on the cache entry.
            media_file b = a;
            media_file c;
            c = b;
            process_media_queue();
        }
        // Runs the closings of b and c, which the end of the scope has posted.
        process_media_queue();
        // Copies closed: the original's open still holds the entry.
        EXPECT_TRUE(take_cached_file(to_str(name), contents));
        EXPECT_EQ(first_sample(a.read_media(160)), 0);
    }
    process_media_queue();
    EXPECT_FALSE(take_cached_file(to_str(name), contents));
    // Opens and closes balance: one close too many would have logged that the entry was not found.
    EXPECT_FALSE(logged("not found in the cache"));
}

}  // namespace media_media_file
}  // namespace
