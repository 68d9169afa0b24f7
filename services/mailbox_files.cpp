// The files of an extension besides its messages.
#include "services/mailbox_files.h"

#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "base/files.h"
#include "base/format.h"
#include "base/text_utils.h"
#include "services/voicemail_store.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Maps an account and a kind word ("name", "ringback", "picture", or "personal" with a number) to
// a file in one folder, and keeps the settings that point at those files in step with them. The
// path builders only compute names and touch no disk. Upload writes the file and then the setting
// or cell that puts it to use; delete removes the file and then clears that reference. The page
// builders go through the lookups that test for an existing file, so a link appears only when
// there is something behind it.
const char* const folder = "recordings";

// A name of a file inside recordings/: no folder part, no parent step.
bool is_safe_base_name(const str& name) {
    // The ".." test looks anywhere in the name, so "a..b.png" is refused as well as "../b.png".
    if (str_is_empty(name) || str_equals_cstr(name, ".") || str_find(name, str("..")) >= 0)
        return false;
    // A zero byte is refused because a C file call would end the name there and open a different
    // file from the one checked.
    return !str_contains_char(name, '/') && !str_contains_char(name, '\\') &&
           !str_contains_char(name, 0);
}

}  // namespace

str recorded_name_file(int account) {
    return str_format("%s/name%d.wav", str(folder), account);
}

str ringback_file(int account) {
    return str_format("%s/ringback%d.wav", str(folder), account);
}

str personal_greeting_file(int account, const str& key) {
    if (!is_safe_base_name(key)) return str();
    return str_format("%s/personal%d-%s.wav", str(folder), account, key);
}

str picture_file(int account) {
    static const str link("http://{x-pre-http}/images/");
    str picture = get_account_setting(account, str("picture"));
    // The text after the link is the file name: ".../images/me.png" gives "recordings/me.png". A
    // setting without the link yields an empty path.
    int at = str_find(picture, link);
    if (at < 0) return str();
    str name = str_from(picture, at + str_length(link));
    return is_safe_base_name(name) ? str(folder) + str("/") + name : str();
}

namespace {

// The greeting key of a "personal" kind: the rest after its first eight
// characters, when that is a number.
bool personal_key(const str& kind, str& key) {
    // "personal3" gives the key "3"; the bare word "personal" has no key and fails on its length.
    // The key may be filled in even when the result is false, so read it only after a true result.
    if (str_length(kind) <= 8 || !str_equals_cstr(str_left(kind, 8), "personal")) return false;
    key = str_trim(str_from(kind, 8), str(" "));
    return str_is_number(str_from(kind, 8)) && is_safe_base_name(key);
}

str_set greeting_keys(int account) {
    return split_to_set(get_account_setting(account, str("personal_greetings")), ' ');
}

// The file of the kind whose play link is offered: a personal greeting only
// when its key is recorded.
str listed_file(int account, const str& kind) {
    str key;
    if (personal_key(kind, key))
        return greeting_keys(account).count(key) ? personal_greeting_file(account, key) : str();
    return extension_wav_path(account, kind);
}

}  // namespace

// Only names the file: neither its existence nor the list of recorded greetings is checked here.
// Use extension_wav_if_exists where that matters.
str extension_wav_path(int account, const str& kind) {
    str key;
    if (personal_key(kind, key)) return personal_greeting_file(account, key);
    if (str_equals_cstr(kind, "name")) return recorded_name_file(account);
    if (str_equals_cstr(kind, "ringback")) return ringback_file(account);
    return str();
}

// The value has two meanings: for the kind "greeting" it is a digit and no file is written, for
// the other kinds it is the content of the WAV file.
void upload_extension_wav(int account, const str& kind, const str& value) {
    if (!is_extension(account)) return;
    str key;
    if (str_equals_cstr(kind, "greeting")) {
        int choice = str_to_int(value);
        // Both choices empty "personal", because the caller's greeting prefers that setting to
        // name_use whenever it is filled.
        if (choice == 0 || choice == 9) {
            set_account_setting(account, str("personal"), str());
            set_account_setting(account, str("name_use"), str(choice == 0 ? "true" : "false"));
        } else if (choice >= 1 && choice <= 5 &&
                   greeting_keys(account).count(str_from_int(choice))) {
            // The setting holds the whole path, not the key, since the mailbox puts it into its
            // prompt list as it stands.
            set_account_setting(account, str("personal"),
                                personal_greeting_file(account, str_from_int(choice)));
        }
        return;
    }
    // Without a registered WAV check no upload is accepted.
    if (str_is_empty(value) || !voicemail_hooks.is_valid_wav ||
        !voicemail_hooks.is_valid_wav(value))
        return;
    if (personal_key(kind, key)) {
        str file = personal_greeting_file(account, key);
        make_directories(file);
        write_file(value, file);
        str_set keys = greeting_keys(account);
        // Replacing greeting 2 leaves the list "1 2" as it is; a first upload of greeting 3 makes
        // it "1 2 3".
        if (!keys.count(key)) {
            str old = get_account_setting(account, str("personal_greetings"));
            set_account_setting(account, str("personal_greetings"),
                                str_is_empty(old) ? key : old + str(" ") + key);
        }
    } else if (str_equals_cstr(kind, "name")) {
        make_directories(recorded_name_file(account));
        write_file(value, recorded_name_file(account));
        set_account_setting(account, str("name_use"), str_true);
    } else if (str_equals_cstr(kind, "ringback")) {
        make_directories(ringback_file(account));
        write_file(value, ringback_file(account));
        // The ringback tone is referenced from a cell of the users table, not from an account
        // setting, so deletion has to clear that cell.
        set_cell(users, account, "rf", ringback_file(account), true, true);
    }
}

void delete_extension_file(int account, const str& kind) {
    if (!is_extension(account)) return;
    str key;
    if (personal_key(kind, key)) {
        remove_file(personal_greeting_file(account, key));
        str_set keys = greeting_keys(account);
        keys.erase(key);
        set_account_setting(account, str("personal_greetings"), join_set(keys));
        // With "personal" empty, callers get the greeting that name_use selects.
        set_account_setting(account, str("personal"), str());
    } else if (str_equals_cstr(kind, "name")) {
        remove_file(recorded_name_file(account));
        // Storing "false" differs from leaving the setting empty: an empty name_use makes the
        // mailbox ask its owner to record a name.
        set_account_setting(account, str("name_use"), str_false);
    } else if (str_equals_cstr(kind, "ringback")) {
        remove_file(ringback_file(account));
        set_cell(users, account, "rf", str(), true, true);
    } else if (str_equals_cstr(kind, "picture")) {
        // The path is derived from the "picture" setting, so it must be read before the setting is
        // cleared below. A picture linked from elsewhere gives an empty path, and then only the
        // setting goes.
        str file = picture_file(account);
        if (!str_is_empty(file)) remove_file(file);
        set_account_setting(account, str("picture"), str());
    }
}

str extension_wav_if_exists(int account, const str& kind) {
    if (!is_extension(account)) return str();
    str file = listed_file(account, kind);
    return !str_is_empty(file) && file_exists(file) ? file : str();
}

// Both links carry the kind and not the path, so the receiving page has to resolve the file again
// from account and kind.
str extension_wav_html(int account, const str& kind, const str& page) {
    if (str_is_empty(extension_wav_if_exists(account, kind))) return str();
    return str_format(
        "<a href=\"playback.wav?file=%m\" class=\"cText\" target=\"_blank\">"
        "<img src=\"img/speaker.png\"/></a><a href=\"%m?deletewav=true&amp;file=%m\" "
        "onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\" /></a>",
        kind, page, kind);
}

str picture_if_exists(int account, const str& kind) {
    if (!is_extension(account) || !str_equals_cstr(kind, "picture")) return str();
    str file = picture_file(account);
    return !str_is_empty(file) && file_exists(file) ? file : str();
}

str picture_html(int account, const str& kind, const str& page) {
    if (str_is_empty(picture_if_exists(account, kind))) return str();
    return str_format(
        "<a href=\"%m?deletepic=true&amp;file=%m\" onclick=\"return confirm_delete();\">"
        "<img src=\"img/delete.gif\" /></a>",
        page, kind);
}
