// The availability predicates of an extension, the attendant's cell-phone
// call, blind-transfer origin and music on hold, and the uploaded prompt
// files of auto attendants.
#include "services/attendant_shared.h"

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "base/escape.h"
#include "base/files.h"
#include "base/format.h"
#include "calls/call_log.h"
#include "calls/call_presence.h"
#include "link/control/writers_media.h"
#include "names/media_names.h"
#include "services/attendant_handler.h"
#include "store/audio_catalogue.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

// Answers questions about extensions and prompt files from table rows, and holds three
// attendant_handler methods. A column word becomes a key, then a path, and display, playback and
// deletion all go through that one chain, so they agree on the file name. An invalid word gives an
// empty path, which the later steps take as a stop. Outbound calls go through the hook table,
// which starts out unset.
attendant_shared_hook_table attendant_shared_hooks = {};

namespace {

// A prompt number as the column words carry it: one optional leading blank
// or minus, then at least one digit and nothing else.
bool is_prompt_number(const str& text) {
    int length = str_length(text);
    int start = 0;
    if (length > 0 && (str_char_at(text, 0) == ' ' || str_char_at(text, 0) == '-')) start = 1;
    // Refuses the empty text and a lone blank or minus, where no digit is left to read: "-" has
    // length 1 and start 1.
    if (start >= length) return false;
    for (int i = start; i < length; i++) {
        unsigned char c = str_char_at(text, i);
        // Only digits get past the first character, so no slash or dot from a key reaches the file
        // name.
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool is_welcome_word(const str& word) {
    return str_equals_cstr(word, "wavfile");
}

// The text after "wf" of a valid alternative-prompt word; empty otherwise.
str prompt_key(const str& word) {
    // "wf" alone is too short. "wf3" yields "3", while "wf-" passes here and is dropped by
    // is_prompt_number.
    if (str_length(word) < 3 || !str_equals_cstr(str_left(word, 2), "wf")) return str();
    str key = str_from(word, 2);
    return is_prompt_number(key) ? key : str();
}


}  // namespace

bool is_dnd_blocked(int account, int caller) {
    if (!str_equals_cstr(get_account_setting(account, str("dnd")), "true")) return false;
    // From here on dnd is on and doubt means blocked: caller 0 has no account a list could admit,
    // and without the permission hook no caller is let through.
    if (caller == 0) return true;
    if (!hooks.has_permission) return true;
    return !hooks.has_permission(caller, account, str("disturb"), false);
}

bool has_active_leg(int account) {
    if (account == 0 || !is_extension(account)) return false;
    // The leg's state is not looked at, so a leg that is still ringing counts as well.
    return find_row(legs, str("ext"), str_from_int(account)) != 0;
}

str attendant_prompt_file(int account, const str& key) {
    if (!is_prompt_number(key)) return str();
    // Key "2" of account 15 gives "recordings/att2_15.wav"; a leading blank or minus stays part of
    // the name.
    return str_format("recordings/att%s_%d.wav", key, account);
}

str attendant_welcome_file(int account) {
    return str_format("recordings/att%d.wav", account);
}

str attendant_numbered_prompt_file(int account, int number) {
    // Zero and negative numbers end at the welcome prompt, so an alternative prompt with a minus
    // can be reached only through its column word.
    if (number < 1) return attendant_welcome_file(account);
    return attendant_prompt_file(account, str_from_int(number));
}

bool is_attendant_wav_word(const str& word) {
    return is_welcome_word(word) || !str_is_empty(prompt_key(word));
}

str attendant_wav_path(int account, const str& word) {
    if (is_welcome_word(word)) return attendant_welcome_file(account);
    str key = prompt_key(word);
    if (str_is_empty(key)) return str();
    return attendant_prompt_file(account, key);
}

str attendant_wav_if_exists(int account, const str& word) {
    str path = attendant_wav_path(account, word);
    if (str_is_empty(path) || !file_exists(path)) return str();
    return path;
}

str attendant_wav_html(int account, const str& word, const str& page) {
    if (str_is_empty(attendant_wav_if_exists(account, word))) return str();
    // Encoded because a valid word may hold a blank after "wf"; the result goes into both links.
    str encoded = url_encode(word);
    return str_format(
        "<audio controls preload=\"none\"><source src=\"playback.wav?file=%s\" "
        "type=\"audio/wav\"></audio> <a href=\"%s?deletewav=true&file=%s\" "
        "onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\" /></a>",
        encoded, page, encoded);
}

void delete_attendant_wav(int account, const str& word) {
    str path = attendant_wav_path(account, word);
    if (str_is_empty(path)) return;
    remove_file(path, true);
    ctrl_post_delete_file(path, true);
    if (!is_attendant(account)) return;
    int row = str_to_int(get(users, account, "id"));
    // is_prompt_number sets no upper bound, so a word can name a file without being a column of
    // the table; the column is looked up before the cell is cleared.
    if (row <= 0 || !row_exists(attendants, row) || column_index(attendants, word) < 0) return;
    set_cell(attendants, row, word, str(), true, true);
}

bool attendant_handler::call_cell_phone(const str& number) {
    dialled = number;
    int32_t placed = 0;
    // An unset hook counts as a refusal. The preference -1 leaves the dial-plan entries from 0
    // upwards to be tried.
    int refused = attendant_shared_hooks.start_outbound_call
                      ? attendant_shared_hooks.start_outbound_call(placed, call, leg, target,
                                                                   dialled, -1, true)
                      : 1;
    if (refused != 0) return false;
    if (placed != 0 && row_exists(legs, placed)) {
        // The leg carries the extension's id, so has_active_leg finds the extension in a call
        // while its cell phone is in use.
        set_cell(legs, placed, "ext", str_from_int(target), false, false);
        // Only a handler without a state enters "noise"; one that is further on keeps its state.
        if (str_is_empty(state)) enter_state(str("noise"));
    }
    update_presence(target, 0);
    return true;
}

void attendant_handler::on_refer(int transferring) {
    int seconds = str_to_int(get(domains, domain, "trback"));
    // Without a positive trback in the domain neither the origin is stored nor the timer started.
    if (seconds <= 0) return;
    transfer_origin = get_account_user(transferring);
    set_timer(seconds, str(timer_blind));
}

str moh_row_source(int32_t row, int domain) {
    if (row <= 0 || !row_exists(mohs, row)) return str();
    str owner = get(mohs, row, "domain");
    // A row with an empty domain is open to calls of all domains.
    if (!str_is_empty(owner) && str_to_int(owner) != domain) return str();
    str type = get(mohs, row, "type"), file = get(mohs, row, "file");
    // A stream or the sound card plays as it is; a file only from inside
    // the media folders.
    if (!str_equals_cstr(type, "wavein") && !str_equals_cstr(type, "rtp") &&
        !media_name_allowed(file)) {
        call_log(domain, LOG_APP, 3, "Attendant: Music on hold %s is outside the media folders",
                 file);
        return str();
    }
    return format_moh_source(type, file);
}

str attendant_handler::get_moh_source(int32_t holding_leg, int call_domain) {
    int extension = str_to_int(get(legs, holding_leg, "ext"));
    if (extension != 0 && is_extension(extension)) {
        str source = moh_row_source(str_to_int(get_account_setting(extension, str("moh"))),
                                    call_domain);
        // An extension whose own row gives no source, for whatever reason, falls through to the
        // music of the domain.
        if (!str_is_empty(source)) return source;
    }
    // The leading :: picks the free function; without it the name would mean this method, which
    // takes other arguments.
    return ::get_moh_source(call_domain);
}
