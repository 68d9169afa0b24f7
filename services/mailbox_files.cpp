// The files of an extension besides its messages.
#include "services/mailbox_files.h"

#include "accounts/account_lookup.h"
#include "base/format.h"

namespace {

const char* const folder = "recordings";

// A name of a file inside recordings/: no folder part, no parent step.
bool is_safe_base_name(const str& name) {
    if (str_is_empty(name) || str_equals_cstr(name, ".") || str_find(name, str("..")) >= 0)
        return false;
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
    int at = str_find(picture, link);
    if (at < 0) return str();
    str name = str_from(picture, at + str_length(link));
    return is_safe_base_name(name) ? str(folder) + str("/") + name : str();
}
