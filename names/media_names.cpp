// The media file name checks of both halves.
#include "names/media_names.h"

#include "base/log.h"

bool media_name_allowed(const str& name) {
    if (str_is_empty(name)) return true;
    unsigned char c0 = str_char_at(name, 0);
    if (c0 == '/' || c0 == '\\' || c0 == '~') return false;
    if (str_length(name) >= 2 && str_char_at(name, 1) == ':' &&
        ((c0 >= 'a' && c0 <= 'z') || (c0 >= 'A' && c0 <= 'Z')))
        return false;
    // A ".." step between separators of either kind.
    int length = str_length(name);
    int start = 0;
    for (int i = 0; i <= length; i++) {
        unsigned char c = i < length ? str_char_at(name, i) : '/';
        if (c != '/' && c != '\\') continue;
        if (i - start == 2 && str_char_at(name, start) == '.' && str_char_at(name, start + 1) == '.')
            return false;
        start = i + 1;
    }
    return true;
}

str allowed_play_list(const str& list) {
    str out;
    str rest = list;
    while (!str_is_empty(rest)) {
        int blank = str_find(rest, str(" "));
        str item = blank < 0 ? rest : str_left(rest, blank);
        rest = blank < 0 ? str_empty : str_from(rest, blank + 1);
        if (!media_name_allowed(item)) {
            log_format(LOG_MEDIA, 3, "Media file %s is outside the media folders, not played", item);
            continue;
        }
        if (!str_is_empty(out)) str_append_char(out, ' ');
        str_append(out, item);
    }
    return out;
}
