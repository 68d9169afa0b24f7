// The audio thread's requests: the WAV cache's counting, append series
// with their headers and reports, deletes and renames, carried out in order
// on the test's thread; and the thread itself, woken by posts.
#include <thread>

#include "base/mutex.h"
#include "base/timer.h"
#include "media/wav_file.h"
#include "support/hex.h"
#include "tests/media/audio_support.h"
#include "tests/media/media_hooks.h"

namespace {
namespace media_audio_thread {

// The tests queue opens, closes, appends, deletes and renames, then call process_media_queue,
// which carries them out on the calling thread; a check of cache or disk therefore belongs behind
// that call. Results are read back through take_cached_file, the cache's status texts, the bytes
// on disk, the FileWritten reports and the captured log. The fixture empties the queue and the
// reports around each test but doesn't clear the cache, so the cache tests count from what they
// found and remove what they opened. The last test runs audio_func on a real thread in a child
// process instead.
class AudioRequests : public audio_test {};

// The return value alone tells whether the name is cached, since a missing file is cached with
// empty contents. Asking doesn't remove the entry: the first test asks twice in a row and finds it
// both times.
bool cached(const std::string& name) {
    str contents;
    return take_cached_file(to_str(name), contents);
}

TEST_F(AudioRequests, CacheCountsOpensAndCloses) {
    std::string a = folder.file("a.wav"), b = folder.file("b.wav");
    write_bytes_to(a, wav_of(1, "abcd"));
    write_bytes_to(b, wav_of(1, "efgh"));
    // Compared again at the end of the test, to show that every entry made in between has gone.
    str stat_before = get_audio_stat();

    // Two opens, one close: still cached; the second close drops it.
    read_open(to_str(a), false);
    read_open(to_str(a), false);
    read_close(to_str(a));
    process_media_queue();
    EXPECT_TRUE(cached(a));
    str contents;
    ASSERT_TRUE(take_cached_file(to_str(a), contents));
    EXPECT_EQ(text_of(contents), wav_of(1, "abcd"));
    read_close(to_str(a));
    process_media_queue();
    EXPECT_FALSE(cached(a));

    // A close of what is not cached only logs.
    read_close(to_str(a));
    process_media_queue();
    EXPECT_TRUE(logged("Media: File " + a + " not found in the cache for closing"));

    // Kept files stay after their last close until an append, delete or
    // rename of the name.
    struct {
        const char* what;
        // Lambdas without captures convert to this plain pointer, so both names are passed in,
        // though just the rename uses the second.
        void (*drop)(const std::string& name, const std::string& other);
    } const droppers[] = {
        {"append", [](const std::string& n, const std::string&) {
             // The arguments are the report's message, the file, the data, the format (0 for raw
             // bytes), whether this is the first and the last part, and the total length so far.
             append_something(str_empty, to_str(n), str("x"), 0, false, false, 1);
         }},
        {"delete from cache", [](const std::string& n, const std::string&) {
             // With true only the cache entry goes; with false, as further down, the file on disk
             // is deleted too.
             delete_something(to_str(n), true);
         }},
        {"rename", [](const std::string& n, const std::string& o) {
             rename_something(to_str(n), to_str(o));
         }},
    };
    for (const auto& d : droppers) {
        // The true keeps the entry after its last close, so its disappearance below can only come
        // from the dropper.
        read_open(to_str(b), true);
        read_close(to_str(b));
        process_media_queue();
        EXPECT_TRUE(cached(b)) << d.what;
        d.drop(b, folder.file("renamed.wav"));
        process_media_queue();
        EXPECT_FALSE(cached(b)) << d.what;
        // The rename has moved b away, so it is copied back for the check behind the loop. After
        // the other two droppers there is no renamed.wav, and cp fails quietly.
        run_command("cp '" + folder.file("renamed.wav") + "' '" + b + "' 2>/dev/null");
    }
    EXPECT_TRUE(file_exists(to_str(b)));  // delete with cache only leaves the file

    // "--flash" keeps every file.
    keep_closed_media_files = true;
    read_open(to_str(a), false);
    read_close(to_str(a));
    process_media_queue();
    EXPECT_TRUE(cached(a));
    EXPECT_NE(std::string::npos, text_of(get_cache_filenames()).find(a));
    delete_something(to_str(a), false);
    process_media_queue();
    EXPECT_FALSE(cached(a));
    EXPECT_FALSE(file_exists(to_str(a)));

    // A missing file is cached empty.
    std::string missing = folder.file("missing.wav");
    read_open(to_str(missing), false);
    process_media_queue();
    ASSERT_TRUE(take_cached_file(to_str(missing), contents));
    EXPECT_TRUE(str_is_empty(contents));
    // Keeping is still switched on, so a close would leave the entry; deleting it brings the count
    // back to stat_before.
    delete_something(to_str(missing), true);
    process_media_queue();
    EXPECT_EQ(text_of(get_audio_stat()), text_of(stat_before));
}

TEST_F(AudioRequests, StatusNamesEntriesInOrder) {
    std::string names[] = {folder.file("c.wav"), folder.file("a.wav"), folder.file("b.wav")};
    str before = get_audio_stat();
    // The number stands behind the 11 characters of "WAV cache: ". Entries of other tests may be
    // included, so the check below expects three more, not three.
    int count = str_to_int(str_from(before, 11));
    for (const std::string& n : names) read_open(to_str(n), false);
    process_media_queue();
    EXPECT_EQ(text_of(get_audio_stat()), "WAV cache: " + std::to_string(count + 3));
    std::string list = text_of(get_cache_filenames());
    // Opened as c, a, b but expected as a, b, c: the list is sorted by name, not by time of
    // opening.
    std::string expected = names[1] + ", " + names[2] + ", " + names[0];
    EXPECT_NE(list.find(expected), std::string::npos) << list;
    for (const std::string& n : names) read_close(to_str(n));
    process_media_queue();
}

struct series_case {
    const char* what;
    // The WAV format code: 1 for PCM, 7 for mu-law, 49 for GSM, and 0 for raw bytes without any
    // header.
    unsigned format;
    std::vector<std::string> parts;  // the data of each append
    size_t header;
    // The length of the audio alone, without a pad byte.
    uint32_t data_size;
    // The file's size less 8, pad byte included. For the 5 mu-law bytes the file has 44 + 5 + 1 =
    // 50 bytes, which gives 42.
    uint32_t riff_size;
};

TEST_F(AudioRequests, AppendSeriesFinishesTheHeader) {
    const series_case cases[] = {
        {"mu-law, odd total: one pad byte", 7, {"abc", "de"}, 44, 5, 5 + 36 + 1},
        {"PCM", 1, {std::string(320, 'p'), std::string(160, 'q')}, 44, 480, 480 + 36},
        {"GSM 650 bytes", 49, {std::string(325, 'g'), std::string(325, 'h')}, 60, 650, 702},
        {"no audio at all", 7, {""}, 44, 0, 36},
        {"raw bytes, no header", 0, {"hello ", "world"}, 0, 0, 0},
    };
    for (const series_case& c : cases) {
        // These folders don't exist yet, so the first append has to make them.
        std::string name = folder.file(std::string("deep/er/") + c.what + ".wav");
        unsigned total = 0;
        for (size_t i = 0; i < c.parts.size(); i++) {
            // The total passed on includes the part being appended: 320 and then 480 in the PCM
            // case.
            total += unsigned(c.parts[i].size());
            append_something(str("msg"), to_str(name), to_str(c.parts[i]), c.format, i == 0,
                             i + 1 == c.parts.size(), total);
        }
        process_media_queue();
        std::string bytes = read_bytes_of(name);
        std::string data;
        for (const std::string& p : c.parts) data += p;
        // The substr below throws if its start lies past the end of a file that came out too
        // short.
        ASSERT_GE(bytes.size(), c.header + data.size()) << c.what;
        EXPECT_EQ(bytes.substr(c.header, data.size()), data) << c.what;
        if (c.header) {
            wav_layout w = parse_wav(to_str(bytes));
            EXPECT_EQ(int(w.result), int(wav_parse::ok)) << c.what;
            EXPECT_EQ(w.format, c.format) << c.what;
            // The data chunk's size is the last field of the header, so it starts 4 bytes before
            // the audio, at 40 or, for GSM, at 56.
            EXPECT_EQ(get32(bytes, c.header - 4), c.data_size) << c.what;
            EXPECT_EQ(get32(bytes, 4), c.riff_size) << c.what;
            EXPECT_EQ(bytes.size(), c.riff_size + 8u) << c.what;
            if (c.format == 49) {
                // Offset 48 holds the number of samples. A block of 65 bytes decodes to 320
                // samples, so 650 bytes are 3200.
                EXPECT_EQ(get32(bytes, 48), c.data_size / 65 * 320) << c.what;
            }
        } else {
            EXPECT_EQ(bytes, data) << c.what;
        }
        // However many parts a series has, it gives one report, with the message and the file's
        // name.
        EXPECT_EQ(take_file_reports(), std::vector<std::string>{"msg|" + name}) << c.what;
        EXPECT_TRUE(logged("Media: File " + name + " has been written")) << c.what;
    }
}

TEST_F(AudioRequests, AppendingToAFinishedRecordingDescribesAllItsData) {
    std::string name = folder.file("rec.wav");
    // A first recording of odd length, finished with its pad byte.
    append_something(str_empty, to_str(name), str("abc"), 7, true, true, 3);
    // A second one appended in two parts; its totals count only its part.
    append_something(str_empty, to_str(name), str("defg"), 7, false, false, 4);
    append_something(str_empty, to_str(name), str("hi"), 7, false, true, 6);
    process_media_queue();
    std::string bytes = read_bytes_of(name);
    // 3 + 4 + 2 bytes of audio make 9, an odd number, so one new pad byte follows.
    ASSERT_EQ(bytes.size(), 44u + 9 + 1);
    EXPECT_EQ(bytes.substr(44, 9), "abcdefghi");  // the pad byte went
    EXPECT_EQ(get32(bytes, 40), 9u);
    EXPECT_EQ(get32(bytes, 4), 44u + 9 + 1 - 8);
    // One for each finished recording; the middle append, which is not marked as last, adds none.
    EXPECT_EQ(take_file_reports().size(), 2u);

    // A GSM file with a foreign chunk before its data goes on behind it.
    std::string gsm = folder.file("g.wav");
    write_bytes_to(gsm, riff(chunk("fmt ", fmt_body(49, 1, 8000, 0)) + chunk("LIST", "info") +
                             chunk("data", std::string(65, 'a'))));
    append_something(str_empty, to_str(gsm), to_str(std::string(65, 'b')), 49, false, true, 65);
    process_media_queue();
    bytes = read_bytes_of(gsm);
    wav_layout w = parse_wav(to_str(bytes));
    EXPECT_EQ(w.data_length, 130);
    EXPECT_EQ(w.data_declared, 130);
    EXPECT_EQ(get32(bytes, 4), bytes.size() - 8);
}

TEST_F(AudioRequests, FailedWritesAreNeverReportedAsWritten) {
    struct {
        const char* what;
        std::string existing;  // "" none
        unsigned format;
        // Also selects the path: a first append goes below "plainfile", the others to a file named
        // after the case.
        bool first;
    } const cases[] = {
        {"folder cannot be made", "", 7, true},
        {"missing raw file continued", "", 0, false},
        {"existing file is no WAV file", "plain text, no header", 7, false},
        {"existing file of another codec", wav_of(1, "abcd"), 7, false},
        {"existing file without fmt", riff(chunk("data", "abcd")), 7, false},
        {"data chunk not the last", riff(chunk("fmt ", fmt_body(7, 1, 8000, 8)) +
                                         chunk("data", "ab") + chunk("LIST", "xx")),
         7, false},
    };
    // A regular file stands where a folder would be needed, so plainfile/sub cannot be made
    // whatever the user's rights.
    write_bytes_to(folder.file("plainfile"), "x");
    for (const auto& c : cases) {
        restart_log_capture();
        std::string name = c.first ? folder.file("plainfile/sub/x.wav")
                                   : folder.file(std::string(c.what) + ".wav");
        if (!c.existing.empty()) write_bytes_to(name, c.existing);
        // Cached as a kept file, so that the check below shows a failed append dropping the entry
        // too.
        read_open(to_str(name), true);
        process_media_queue();
        append_something(str("m"), to_str(name), str("more"), c.format, c.first, false, 4);
        // The series goes on to its last part after the failure, and even that part must not
        // produce a report.
        append_something(str("m"), to_str(name), str("end"), c.format, false, true, 7);
        process_media_queue();
        EXPECT_TRUE(take_file_reports().empty()) << c.what;
        EXPECT_TRUE(logged("Media: File " + name + " could not be written")) << c.what;
        EXPECT_FALSE(cached(name)) << c.what;
        // In the first two cases there was no file before, and both sides are empty.
        EXPECT_EQ(read_bytes_of(name), c.existing) << c.what;  // left as it was
    }
}

TEST_F(AudioRequests, RenameMovesTheFileIntoNewFolders) {
    std::string from = folder.file("r.wav"), to = folder.file("x/y/r2.wav");
    write_bytes_to(from, "data");
    // The target already exists and is cached, so the rename must replace the bytes on disk and
    // also drop the entry, or readers would go on getting "stale".
    write_bytes_to(to, "stale");
    read_open(to_str(to), true);
    process_media_queue();
    rename_something(to_str(from), to_str(to));
    process_media_queue();
    EXPECT_EQ(read_bytes_of(to), "data");
    EXPECT_FALSE(file_exists(to_str(from)));
    EXPECT_FALSE(cached(to));
}

// The thread itself, in a child process of its own so that it takes no
// request of the other tests: posts wake it, it carries out the requests
// in order, and the final append's report arrives on the control side.
TEST(AudioThread, PostsWakeTheThreadWhichCarriesThemOutInOrder) {
    // In this style the child starts the test binary anew and runs just this test, instead of
    // going on from a bare fork, which is unreliable once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The wake-up is registered before the thread starts, so the report cannot arrive unnoticed.
    // Fifty appends of 2 bytes give 100 bytes of audio behind a 44-byte header, 144 in all; the
    // last append brings no data and only finishes the file. A wait that ends with anything but 2
    // leaves the loop without reports, and the child then exits with 1. The name was opened as a
    // kept file, so its absence from the cache shows that the appends dropped it.
    EXPECT_EXIT(
        {
            init_codecs();
            fill_media_hooks();
            single_threaded = false;
            wakeup_event woken;
            wakeup_event_init(woken);
            register_wakeup(ctrl_scheduler, woken);
            temp_folder f;
            std::thread(audio_func).detach();
            std::string name = f.file("t.wav");
            read_open(to_str(name), true);
            for (int i = 0; i < 50; i++)
                append_something(str_empty, to_str(name), str("ab"), 7, i == 0, false,
                                 unsigned(2 * i + 2));
            append_something(str("done"), to_str(name), str_empty, 7, false, true, 100);
            std::vector<std::string> reports;
            while (reports.empty() && wakeup_event_wait_ms(woken, 20000) == 2)
                reports = take_file_reports();
            std::string bytes = read_bytes_of(name);
            bool ok = reports == std::vector<std::string>{"done|" + name} &&
                      bytes.size() == 144 && get32(bytes, 40) == 100 && !cached(name);
            // exit() skips the destructors: the folder goes first.
            run_command("rm -rf '" + f.path + "'");
            exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace media_audio_thread
}  // namespace
