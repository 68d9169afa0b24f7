// The web server's part of start-up.
#include "process/web_setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "base/log.h"
#include "base/random.h"
#include "crypto/md5.h"
#include "store/settings_registry.h"
#include "web/pages/web_files.h"
#include "web/server/web_sessions.h"

const char* const admin_password_file = "admin-password.txt";

namespace {

// Creates the file only when it does not exist, private to the owner.
bool write_new_private_file(const char* path, const str& text) {
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = write(fd, str_data(text), size_t(str_length(text))) == str_length(text);
    close(fd);
    return ok;
}

}  // namespace

void read_web_files(const str& html_folder, const str& program) {
    set_web_html_directory(html_folder);
    str store("korvane.dat");
    if (!file_exists(store)) {
        int slash = str_find_last(program, str_slash);
        if (slash >= 0) {
            str beside = str_left(program, slash + 1) + store;
            if (file_exists(beside)) store = beside;
        }
    }
    load_builtin_files(store);
}

void ensure_admin_password() {
    int slot = find_setting(str("pw_pass"));
    if (slot >= setting_slots || !str_is_empty(ctrl_read_registry(slot))) return;
    str password = random_token(16);
    if (!write_new_private_file(admin_password_file, password + str("\n"))) {
        log_format(LOG_GENERAL, 1, "Could not write %S; administrator password not set",
                   admin_password_file);
        return;
    }
    ctrl_write_registry(slot, md5_hex(password), true);
    log_format(LOG_GENERAL, 1, "Administrator password written to %S", admin_password_file);
}
