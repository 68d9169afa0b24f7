// Password and PIN strength, and password histories.
#include "accounts/password_rules.h"

#include "base/encoding.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "base/time_text.h"
#include "crypto/hmac.h"
#include "crypto/sha512_crypt.h"
#include "store/row_files.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// The round count of the "$6$" hashes this system writes.
const int written_hash_rounds = 5000;

const str digits("0123456789");
const str upper("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
const str lower("abcdefghijklmnopqrstuvwxyz");
const str special(";:-_=+\\|/?^&!.@#*()%~<$>{}[]");

str policy() {
    return read_setting("password_policy");
}

// The key of the history digests: derived from the system's own random
// material (the setting "random", made at the first start), never stored.
str history_key() {
    return hmac_sha256(init_cell_cipher(extensions), str("password history"));
}

}  // namespace

int password_score(const str& text, const str& set) {
    int score = 0;
    int size = str_length(set);
    for (int i = 0; i < str_length(text); i++) {
        unsigned char c = str_char_at(text, i);
        if (i > 0) {
            int before = str_char_at(text, i - 1);
            int difference = int(c) - before;
            if (difference >= -1 && difference <= 1) continue;
        }
        if (char_in_set(c, set)) score += size;
    }
    return score;
}

bool is_password_strong(const str& password) {
    str p = policy();
    int needed = str_equals_cstr(p, "medium") ? 120 : str_equals_cstr(p, "high") ? 200 : 0;
    if (needed == 0) return true;
    int score = password_score(password, digits) + password_score(password, upper) +
                password_score(password, lower) + password_score(password, special);
    return score >= needed;
}

bool is_pin_strong(const str& pin) {
    str p = policy();
    int needed = str_equals_cstr(p, "medium") ? 4 : str_equals_cstr(p, "high") ? 6 : 0;
    if (needed == 0) return true;
    int sum = 0;
    for (int i = 1; i < str_length(pin); i++) {
        int difference = int(str_char_at(pin, i)) - int(str_char_at(pin, i - 1));
        if (difference < 0) difference = -difference;
        sum += difference > 1 ? 2 : difference;
    }
    return str_length(pin) >= needed && sum >= needed;
}

str password_history_digest(const str& password) {
    return hex_encode(hmac_sha256(history_key(), password), false);
}

void record_password_history(int extension_row, const str& column, const str& password) {
    if (!row_exists(extensions, extension_row)) return;
    int keep = str_to_int(read_setting("password_history"));
    int duration = str_to_int(read_setting("password_duration"));
    str_list entries = split_to_list(get(extensions, extension_row, column), ' ');
    str entry = password_history_digest(password);
    if (duration > 0) {
        time_ms expiry = time_ms_now();
        time_ms_add_seconds(expiry, duration);
        str_append(entry, str("/") + time_ms_format(expiry));
    }
    entries.push_front(entry);
    while (keep >= 0 && int(entries.size()) > keep)
        entries.pop_back();
    set_cell(extensions, extension_row, column, join_list(entries), true, false);
}

bool is_password_in_history(int extension_row, const str& column, const str& password) {
    str digest;
    for (const str& entry : split_to_list(get(extensions, extension_row, column), ' ')) {
        if (str_length(entry) >= 3 && str_equals_cstr(str_left(entry, 3), "$6$")) {
            if (stored_hash_matches(password, entry)) return true;
            continue;
        }
        if (str_is_empty(digest)) digest = password_history_digest(password);
        if (str_equals(str_field(entry, 0, '/'), digest)) return true;
    }
    return false;
}

bool stored_hash_matches(const str& password, const str& stored) {
    str rest = str_from(stored, 3);
    if (str_length(rest) >= 7 && str_equals_cstr(str_left(rest, 7), "rounds=")) {
        str number = str_field(str_from(rest, 7), 0, '$');
        if (str_length(number) > 10 || str_to_int(number) > written_hash_rounds) {
            log_format(LOG_GENERAL, 3, "Password hash refused: %s rounds asked", number);
            return false;
        }
    }
    return check_password_hash(password, stored);
}
