// The English prompt set made beside the program: every prompt the
// attendant and the spoken values play exists, and every file reads as the
// call ports need it, by our WAV reader and by soxi.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/timezone.h"
#include "media/wav_file.h"
#include "services/spoken_prompts.h"
#include "store/audio_catalogue.h"
#include "store/settings_registry.h"
#include "support/paths.h"
#include "support/shell.h"

namespace {
namespace services_prompt_set_peer {

// The build folder: the prompts lie beside the program.
std::string build_dir() {
    std::string program = korvane_binary();
    return program.substr(0, program.rfind('/'));
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The prompt names of the script of English texts.
std::vector<std::string> script_names() {
    std::vector<std::string> names;
    std::istringstream lines(read_text(std::string(source_dir()) + "/tools/prompts_en.txt"));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#') names.push_back(line.substr(0, line.find('\t')));
    return names;
}

// "audio_en/x.wav" for "$a/x.wav" and "$t/x.wav", "audio_moh/x.wav" for
// "$m/x.wav"; the folder-relative path for "audio_en/x.wav"; "" for the
// silence words.
std::string file_of(const std::string& entry) {
    if (entry.rfind("space", 0) == 0) return "";
    if (entry.rfind("$a/", 0) == 0 || entry.rfind("$t/", 0) == 0) return "audio_en/" + entry.substr(3);
    if (entry.rfind("$m/", 0) == 0) return "audio_moh/" + entry.substr(3);
    return entry;
}

// The entries of a prompt list that are no silence, as files.
void add_entries(std::set<std::string>& files, const str& list) {
    std::istringstream words(std::string(str_data(list), size_t(str_length(list))));
    for (std::string word; words >> word;)
        if (!file_of(word).empty()) files.insert(file_of(word));
}

int audio_language_slot() {
    int i = 0;
    while (std::string(setting_catalogue[i].name) != "language_audio")
        i++;
    return i;
}


// Every "$a/", "$t/" or "$m/" reference to a .wav file named by lower-case
// letters, digits and underscores in a text.
std::vector<std::string> prompt_references(const std::string& code) {
    std::vector<std::string> found;
    for (size_t at = code.find('$'); at != std::string::npos; at = code.find('$', at + 1)) {
        if (at + 2 >= code.size() || code[at + 2] != '/') continue;
        char folder = code[at + 1];
        if (folder != 'a' && folder != 't' && folder != 'm') continue;
        size_t end = at + 3;
        while (end < code.size() && ((code[end] >= 'a' && code[end] <= 'z') ||
                                     (code[end] >= '0' && code[end] <= '9') || code[end] == '_'))
            end++;
        if (end == at + 3 || code.compare(end, 4, ".wav") != 0) continue;
        found.push_back(code.substr(at, end + 4 - at));
    }
    return found;
}

TEST(PromptSet, every_file_reads_as_the_call_ports_play_it) {
    std::vector<std::string> files;
    for (const std::string& name : script_names())
        files.push_back("audio_en/" + name + ".wav");
    ASSERT_GT(files.size(), 200u);
    for (const char* file : {"audio_en/ringback.wav", "audio_moh/noise.wav",
                             "audio_moh/mb_beep.wav", "audio_moh/moh.wav"})
        files.push_back(file);
    std::string paths;
    for (const std::string& file : files) {
        std::string path = build_dir() + "/" + file;
        str bytes = read_file(str(path.c_str()));
        ASSERT_GT(str_length(bytes), 44) << file;
        wav_layout w = parse_wav(bytes);
        EXPECT_EQ(w.result, wav_parse::ok) << file;
        EXPECT_EQ(w.format, unsigned(wav_format_pcm)) << file;
        EXPECT_EQ(w.channels, 1) << file;
        EXPECT_EQ(w.rate, 8000) << file;
        EXPECT_FALSE(w.truncated) << file;
        // At least a tenth of a second of whole 16-bit samples.
        EXPECT_GE(w.data_length, 1600) << file;
        EXPECT_EQ(w.data_length % 2, 0) << file;
        // The check of uploaded prompts takes it too.
        EXPECT_TRUE(is_valid_wav(bytes)) << file;
        paths += " '" + path + "'";
    }
    // soxi prints one line a file.
    struct {
        const char* option;
        const char* value;
    } fields[] = {{"-r", "8000"}, {"-c", "1"}, {"-b", "16"}, {"-e", "Signed Integer PCM"}};
    for (auto& f : fields) {
        std::istringstream lines(run_command(std::string("soxi ") + f.option + paths));
        size_t count = 0;
        for (std::string line; std::getline(lines, line); count++)
            EXPECT_EQ(line, f.value) << f.option << " " << files[count];
        EXPECT_EQ(count, files.size()) << f.option;
    }
}

TEST(PromptSet, every_prompt_played_is_made) {
    std::set<std::string> played;
    // What the attendant's states, menus and announcements play.
    const char* attendant[] = {
        "$a/aa_welcome_auto.wav", "$a/aa_enter_extension_number.wav",
        "$a/aa_enter_extension_number_pound.wav", "$a/aa_dial_name_prompt.wav",
        "$a/aa_general_assistance.wav", "audio_en/bi_for_language.wav",
        "$a/aa_not_existing.wav", "$a/aa_enter_first_name.wav", "$a/aa_for.wav",
        "$a/aa_say_extension.wav", "$a/aa_your_ip_is.wav", "$a/pb_hold.wav",
        "$a/pb_hold_redirect.wav", "$a/aa_busy_callback.wav", "$a/aa_no_answer.wav",
        "$a/aa_receive_callback.wav", "$a/aa_leave_message.wav", "$a/aa_offer_cellphone.wav",
        "$a/bi_active.wav", "$a/aa_callback_added.wav", "$a/aa_no_anonymous.wav",
        "$a/aa_try_valid.wav", "$a/aa_say_name.wav", "$a/aa_incoming_anonymous.wav",
        "$a/aa_trying_to_reach.wav", "$a/aa_redirect_dest.wav", "$a/aa_connect_call.wav",
        "$a/aa_reject_call.wav", "$a/aa_voicemail_call.wav", "$a/aa_redirect_call.wav",
        "$a/aa_park_call.wav", "$a/aa_add_callback.wav", "$a/aa_send_operator.wav",
        "$a/ex_enter_access_code.wav", "$a/ex_wrong_pin_try_again.wav", "$a/aa_thanks.wav",
        "$a/code_unavailable.wav", "$a/ex_hangup.wav", "$a/mb_callback_number.wav",
        "$t/ringback.wav", "$m/noise.wav", "$m/mb_beep.wav", "$m/moh.wav",
    };
    for (const char* entry : attendant)
        played.insert(file_of(entry));
    // The menu entries an attendant can be given.
    for (const char* name : audio_prompt_catalogue)
        if (std::string(name).rfind("aa_", 0) == 0) played.insert("audio_en/" + std::string(name) + ".wav");
    // Every file named in the code of the attendant, the mailbox, the calls
    // the exchange places and the spoken values (also in lists such as
    // "space10 $a/x.wav").
    std::vector<dir_entry> sources;
    list_directory(sources, str((std::string(source_dir()) + "/services").c_str()));
    for (const dir_entry& e : sources) {
        std::string name(str_data(e.name), size_t(str_length(e.name)));
        if (name.rfind("attendant", 0) != 0 && name.rfind("spoken_prompts", 0) != 0 &&
            name.rfind("mailbox", 0) != 0 && name.rfind("caller", 0) != 0)
            continue;
        std::string code = read_text(std::string(source_dir()) + "/services/" + name);
        for (const std::string& reference : prompt_references(code))
            played.insert(file_of(reference));
    }
    // Every word of the spoken values, in both orders of tens and units.
    int slot = audio_language_slot();
    str kept = registry.values[slot];
    for (const char* language : {"en", "de"}) {
        registry.values[slot] = str(language);
        for (int n = -1000; n <= 3000; n++)
            add_entries(played, say_number(n));
        for (int n = 3000; n <= 999999; n += 997)
            add_entries(played, say_number(n));
        for (int key = 0; key <= 9; key++)
            add_entries(played, say_press_key(key));
        for (const char* key : {"*", "#"})
            add_entries(played, say_press_key_text(str(key), str()));
        add_entries(played, say_digits(str("0123456789*#+-.")));
        add_entries(played, say_decimal(str("3.50")));
        for (int minute = 0; minute < 24 * 60; minute++) {
            str clock = str_from_int(minute / 60) + str(":") + str_from_int(minute % 60, 2);
            add_entries(played, say_time(clock, str(language)));
        }
    }
    registry.values[slot] = kept;
    clear_timezones();
    const time_ms day = 86400000ull, now = 1797595200000ull;  // 2026-12-18 12:00 UTC
    for (time_ms event = now - 400 * day; event <= now; event += day)
        add_entries(played, say_date_time(event, now, str("en"), str("GMT")));

    for (const std::string& file : played)
        EXPECT_TRUE(file_exists(str((build_dir() + "/" + file).c_str()))) << file;
    // Each name of the spoken values is among them.
    for (const char* file : {"audio_en/bi_1n.wav", "audio_en/mb_and.wav", "audio_en/bi_31th.wav",
                             "audio_en/bi_dec.wav", "audio_en/bi_yesterday.wav",
                             "audio_en/bi_press_pound.wav", "audio_en/bi_2000.wav"})
        EXPECT_EQ(played.count(file), 1u) << file;
}

TEST(PromptSet, english_counts_as_an_installed_language) {
    char kept_dir[4096];
    ASSERT_NE(getcwd(kept_dir, sizeof kept_dir), nullptr);
    str kept_audio = registry.values[slot_languages_audio];
    str kept_tones = registry.values[slot_languages_tones];
    ASSERT_EQ(chdir(build_dir().c_str()), 0);
    scan_audio_languages();
    std::string audio(str_data(registry.values[slot_languages_audio]),
                      size_t(str_length(registry.values[slot_languages_audio])));
    std::string tones(str_data(registry.values[slot_languages_tones]),
                      size_t(str_length(registry.values[slot_languages_tones])));
    ASSERT_EQ(chdir(kept_dir), 0);
    registry.values[slot_languages_audio] = kept_audio;
    registry.values[slot_languages_tones] = kept_tones;
    EXPECT_NE((" " + audio + " ").find(" en "), std::string::npos) << audio;
    EXPECT_NE((" " + tones + " ").find(" en "), std::string::npos) << tones;
    // The optional menu prompts are found as installed.
    for (const char* name : audio_prompt_catalogue) {
        if (std::string(name).rfind("aa_", 0) != 0) continue;
        EXPECT_EQ(installed_prompts.count(str_format("audio_en/%S.wav", name)), 1u) << name;
    }
}

}  // namespace services_prompt_set_peer
}  // namespace
