// Removal of files named by table cells, only inside their owning folder.
#include "accounts/owned_files.h"

#include <cstring>

#include "base/files.h"
#include "base/log.h"

const char* const recordings_folder = "recordings/";
const char* const moh_folder = "audio_moh/";

bool is_path_inside(const str& path, const char* folder) {
    int prefix = int(strlen(folder));
    int n = str_length(path);
    if (n <= prefix || !str_equals_cstr(str_left(path, prefix), folder)) return false;
    int start = prefix;
    for (int i = prefix; i <= n; i++) {
        unsigned char c = i < n ? str_char_at(path, i) : '/';
        if (c == 0 || c == '\\') return false;
        if (c != '/') continue;
        str step = str_substr(path, start, i - start);
        if (str_is_empty(step) || str_equals_cstr(step, "..") || str_equals_cstr(step, "."))
            return false;
        start = i + 1;
    }
    return true;
}

void remove_owned_file(const str& path, const char* folder, bool quiet) {
    if (str_is_empty(path)) return;
    if (!is_path_inside(path, folder)) {
        log_format(LOG_GENERAL, 1, "Not removing %s: the file is not inside %S", path, folder);
        return;
    }
    remove_file(path, quiet);
}
