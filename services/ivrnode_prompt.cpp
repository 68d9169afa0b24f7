// The IVR node's uploaded prompt: its path, the links of the account page,
// the path of the playback download and its deletion.
#include "base/escape.h"
#include "base/files.h"
#include "base/format.h"
#include "link/control/writers_media.h"
#include "services/ivrnode_handler.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Maps a column word and an account number to the prompt's path, for viewing and for deleting. Any
// word but "wavfile" gives an empty path, which the callers take as no file, so the word itself
// never becomes part of a path.
bool is_wavfile_word(const str& word) {
    return str_equals_cstr(word, "wavfile");
}

}  // namespace

str ivrnode_wav_file(int account) {
    return str_format("recordings/ivr%d.wav", account);
}

str ivrnode_wav_path(int account, const str& word) {
    return is_wavfile_word(word) ? ivrnode_wav_file(account) : str();
}

str ivrnode_wav_if_exists(int account, const str& word, const str&) {
    str path = ivrnode_wav_path(account, word);
    // A missing or zero-length file counts as no prompt, so the page shows no links.
    if (str_is_empty(path) || file_size(path) <= 0) return str();
    return path;
}

str ivrnode_wav_html(int account, const str& word, const str& page) {
    if (str_is_empty(ivrnode_wav_if_exists(account, word, page))) return str();
    return str_format(
        "<a href=\"playback.wav?file=%s\" target=\"_blank\"><img src=\"img/speaker.png\" alt=\"Play\" /></a>"
        "<a href=\"%s?deletewav=true&file=%s\" onclick=\"return confirm_delete();\">"
        "<img src=\"img/delete.gif\" alt=\"Delete\" /></a>",
        word, escape_attribute(page), word);
}

void delete_ivrnode_wav(int account, const str& word) {
    str path = ivrnode_wav_path(account, word);
    if (str_is_empty(path)) return;
    // The file is removed before the account checks, so it goes even when no node row is found.
    remove_file(path);
    ctrl_post_delete_file(path, true);
    int row = str_to_int(get(users, account, "id"));
    // The id names an ivrnodes row only for this account type; otherwise another node with the
    // same number would lose its wavfile.
    if (row <= 0 || get(users, account, "type") != "ivrnodes" || !row_exists(ivrnodes, row)) return;
    set_cell(ivrnodes, row, "wavfile", str(), true, true);
}
