// Agent-group prompt recordings: file names, the page's player and the
// deletion.
#include "services/acd_prompts.h"

#include "accounts/account_lookup.h"
#include "base/escape.h"
#include "base/files.h"
#include "base/format.h"
#include "link/control/writers_media.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Maps a prompt key such as "wavfile3" to a file under recordings/, and builds the page's player
// or deletes the recording from that path. The path comes from acd_wav_path, which gives an empty
// string for a key that fails is_acd_wav_key, so lookup, player and deletion stop there.
const char wav_prefix[] = "wavfile";
const int wav_prefix_length = 7;

}  // namespace

bool is_acd_wav_key(const str& key) {
    if (!str_equals_cstr(str_left(key, wav_prefix_length), wav_prefix)) return false;
    int length = str_length(key);
    // One to nine digits must follow the prefix: "wavfile" alone fails, "wavfile12" passes. With
    // digits alone allowed, a key cannot bring a slash or a dot into the path.
    if (length == wav_prefix_length || length > wav_prefix_length + 9) return false;
    for (int i = wav_prefix_length; i < length; ++i) {
        unsigned char c = str_char_at(key, i);
        if (c < '0' || c > '9') return false;
    }
    return true;
}

str acd_wav_file(int group, const str& number) {
    // Number "3" of group 57 gives recordings/acd3_57.wav.
    return str_format("recordings/acd%s_%d.wav", number, group);
}

str acd_wav_path(int group, const str& key) {
    if (!is_acd_wav_key(key)) return str();
    return acd_wav_file(group, str_from(key, wav_prefix_length));
}

str acd_wav_if_exists(int group, const str& key) {
    str path = acd_wav_path(group, key);
    return !str_is_empty(path) && file_exists(path) ? path : str();
}

str acd_wav_html(int group, const str& key, const str& page) {
    if (str_is_empty(acd_wav_if_exists(group, key))) return str();
    str encoded = url_encode(key);
    return str_format(
        "<audio controls preload=\"none\"><source src=\"playback.wav?file=%s\" "
        "type=\"audio/wav\"></audio> <a href=\"%s?deletewav=true&file=%s\" "
        "onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\" /></a>",
        encoded, escape_attribute(page), encoded);
}

void delete_acd_wav(int group, const str& key) {
    str path = acd_wav_path(group, key);
    if (str_is_empty(path)) return;
    remove_file(path);
    ctrl_post_delete_file(path, true);
    // For an account that is not an agent group the file is still removed, but there is no column
    // to clear. The key doubles as the column name in the group's acds row.
    if (!is_acd(group)) return;
    int32_t row = str_to_int(get(users, group, "id"));
    if (row_exists(acds, row)) set_cell(acds, row, key, str(), true, true);
}
