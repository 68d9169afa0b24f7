// Configuration backup and restore. A restore reads the whole archive first
// and refuses it, changing nothing, when any entry is malformed, leaves the
// working directory, is a link, is a file where a folder belongs, or would
// bring enciphered values that could not be read. It then writes every file into a staging folder and swaps the
// staged folders in, one tree at a time; only the settings file and the 42
// backup trees are replaced.
#include "process/config_backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "base/xml.h"
#include "process/startup.h"
#include "process/tar_archive.h"
#include "store/row_sync.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

const char* const backup_trees[] = {
    "accesslist", "acds",        "admins",       "adrbook",     "attendants",
    "audiofiles", "button_lists", "buttons",     "callingcards", "certificates",
    "cdre",       "cdri",        "cdrt",         "cdr",         "colines",
    "conferences", "dial_plan",  "dial_plan_entry", "domain_alias", "domains",
    "extensions", "hoots",       "hunts",        "ivrnodes",    "login",
    "extlog",     "macs",        "messages",     "mohs",        "orbits",
    "pnp_parms",  "rates",       "recordings",   "recs",        "registrations",
    "schedules",  "srvflags",    "trunks",       "user_alias",  "users",
    "webpages",   "wipers",
};
const int backup_tree_count = int(sizeof backup_trees / sizeof backup_trees[0]);

namespace {

namespace fs = std::filesystem;

const char* const staging_folder = ".restore-staging";
const int table_files_wait_ms = 60000;
const char* const old_folder = ".restore-old";

bool is_backup_tree(const str& name) {
    for (const char* t : backup_trees)
        if (str_equals_cstr(name, t)) return true;
    return false;
}

// Backslashes count as slashes; "./" in front is dropped.
str normal_name(const str& name) {
    str n = to_unix_path(name);
    while (str_length(n) >= 2 && str_char_at(n, 0) == '.' && str_char_at(n, 1) == '/')
        n = str_from(n, 2);
    return n;
}

bool leaves_working_directory(const str& name) {
    if (str_is_empty(name) || str_char_at(name, 0) == '/') return true;
    for (const str& part : split_to_vector(name, '/'))
        if (str_equals_cstr(part, "..")) return true;
    return false;
}

bool is_configuration_file(const std::string& name) {
    auto ends = [&](const char* tail) {
        size_t n = strlen(tail);
        return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
    };
    return ends(".xml") || ends(".wav") || name == "index.txt";
}

struct restore_plan {
    std::map<str, str, str_less_fn> files;  // normal name to content
    std::set<str, str_less_fn> folders;     // directory entries, without "/"
    str settings;
    bool has_settings = false;
    bool rows_enciphered = false;
};

// A row file of a table folder: "<table>/<digits>.xml".
bool is_row_file_name(const str& name) {
    str_vector parts = split_to_vector(name, '/');
    if (parts.size() != 2 || !is_backup_tree(parts[0])) return false;
    str file = parts[1];
    int n = str_length(file);
    if (n <= 4 || !str_equals_cstr(str_from(file, n - 4), ".xml")) return false;
    return str_is_number(str_left(file, n - 4));
}

// A file entry that stands where the store keeps a folder: a tree itself
// ("users" as a file would leave no account after the reload), or a folder
// of another entry of the archive. Null when there is none.
const str* file_in_place_of_folder(const restore_plan& plan) {
    for (const auto& [name, content] : plan.files)
        if (is_backup_tree(name) || str_char_at(name, str_length(name) - 1) == '/') return &name;
    auto file_above = [&](const str& name) -> const str* {
        for (int i = 0; i < str_length(name); i++) {
            if (str_char_at(name, i) != '/') continue;
            auto it = plan.files.find(str_left(name, i));
            if (it != plan.files.end()) return &it->first;
        }
        return nullptr;
    };
    for (const auto& [name, content] : plan.files)
        if (const str* file = file_above(name)) return file;
    for (const str& name : plan.folders) {
        if (const str* file = file_above(name)) return file;
        auto it = plan.files.find(name);
        if (it != plan.files.end()) return &it->first;
    }
    return nullptr;
}

bool check_archive(const str& archive, restore_plan& plan) {
    str settings_name = settings_file_path();
    str rest = archive;
    tar_entry e;
    for (;;) {
        tar_step step = tar_next(rest, e);
        if (step == tar_step::end) break;
        if (step == tar_step::not_tar) {
            log_format(LOG_GENERAL, 0, "Configuration: This is not a tar file");
            return false;
        }
        if (step == tar_step::invalid_length) {
            log_format(LOG_GENERAL, 0, "Configuration: Invalid length %s", e.size_field);
            return false;
        }
        str name = normal_name(e.name);
        bool folder = e.type == '5' && e.size == 0 && str_char_at(e.name, str_length(e.name) - 1) == '/';
        bool file = e.type == '0' && e.size > 0 && str_length(e.content) == e.size;
        if (!folder && !file) {
            log_format(LOG_GENERAL, 0, "Configuration: This is not a tar file %s", e.name);
            return false;
        }
        if (file && str_equals(e.name, settings_name)) {
            plan.settings = e.content;
            plan.has_settings = true;
            continue;
        }
        if (folder) name = str_left(name, str_length(name) - 1);
        if (str_is_empty(name) && folder) continue;  // "./": the working directory itself
        if (leaves_working_directory(name)) {
            log_format(LOG_GENERAL, 0,
                       "Configuration: Refusing the archive, %s leads outside the working directory",
                       e.name);
            return false;
        }
        if (!is_backup_tree(str_field(name, 0, '/'))) {
            log_format(LOG_GENERAL, 1, "Configuration: %s is not part of a configuration backup, skipped",
                       e.name);
            continue;
        }
        if (folder) {
            plan.folders.insert(name);
        } else {
            plan.files[name] = e.content;
            if (is_row_file_name(name) && row_file_has_enciphered_cells(e.content))
                plan.rows_enciphered = true;
        }
    }
    if (const str* misplaced = file_in_place_of_folder(plan)) {
        log_format(LOG_GENERAL, 0,
                   "Configuration: Refusing the archive, %s is a file where a folder belongs",
                   *misplaced);
        return false;
    }
    if (plan.files.empty() && plan.folders.empty() && !plan.has_settings) {
        log_format(LOG_GENERAL, 0, "Configuration: The archive holds nothing to restore");
        return false;
    }
    if (plan.rows_enciphered && !plan.has_settings) {
        log_format(LOG_GENERAL, 0,
                   "Configuration: Refusing the archive, it holds enciphered cells but no settings file");
        return false;
    }
    if (plan.has_settings && (plan.rows_enciphered || settings_file_has_secrets(plan.settings)) &&
        !settings_file_has_random(plan.settings)) {
        log_format(LOG_GENERAL, 0,
                   "Configuration: Refusing the archive, its settings file lacks the random value "
                   "of its enciphered values");
        return false;
    }
    return true;
}

// Whether the old file at the relative path survives: not below a directory
// entry of the archive, and not a configuration file (unless it lies in a
// prompt folder "audio_...").
bool is_kept(const restore_plan& plan, const fs::path& relative) {
    std::string joined;
    bool in_audio = false;
    for (const fs::path& part : relative.parent_path()) {
        joined = joined.empty() ? part.string() : joined + "/" + part.string();
        if (plan.folders.count(str(joined.c_str()))) return false;
        if (part.string().rfind("audio_", 0) == 0) in_audio = true;
    }
    return in_audio || !is_configuration_file(relative.filename().string());
}

// Makes the folders of a relative path below the working directory, one
// name at a time; false when one of them is there as anything but a plain
// folder (a link above all), so that nothing is put where a link leads.
bool make_plain_folders(const fs::path& relative) {
    std::error_code ec;
    fs::path at;
    for (const fs::path& part : relative) {
        at /= part;
        fs::file_status status = fs::symlink_status(at, ec);
        if (fs::is_directory(status)) continue;
        if (fs::exists(status) || !fs::create_directory(at, ec)) return false;
    }
    return true;
}

// Moves the old files of one tree (now below old_folder) that survive into
// the new tree, unless the archive brought a file of the same path.
void keep_old_files(const restore_plan& plan, const std::string& tree) {
    std::error_code ec;
    fs::path old_tree = fs::path(old_folder) / tree;
    if (!fs::is_directory(fs::symlink_status(old_tree, ec))) return;
    std::vector<fs::path> kept;
    for (auto it = fs::recursive_directory_iterator(old_tree, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (fs::is_directory(it->symlink_status(ec))) continue;
        // By name alone: a symbolic link found here is moved as the link it
        // is, and where it points plays no part.
        fs::path relative = it->path().lexically_relative(old_folder);
        if (relative.empty() || *relative.begin() == "..") continue;
        if (is_kept(plan, relative) && !fs::exists(fs::symlink_status(relative, ec)))
            kept.push_back(relative);
    }
    for (const fs::path& relative : kept) {
        if (!make_plain_folders(relative.parent_path())) continue;
        fs::rename(fs::path(old_folder) / relative, relative, ec);
    }
}

// A staged file: written plainly, since one sync of the file system before
// the swap makes the whole staging durable at once.
bool write_staged(const str& content, const str& path) {
    make_directories(path);
    str c = path + str_nul;
    int fd = open(str_data(c), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const char* p = str_data(content);
    size_t left = size_t(str_length(content));
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= size_t(n);
    }
    return close(fd) == 0 && left == 0;
}

bool sync_staging() {
    int fd = open(staging_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = syncfs(fd) == 0;
    close(fd);
    return ok;
}

bool stage_files(const restore_plan& plan) {
    std::error_code ec;
    fs::remove_all(staging_folder, ec);
    fs::create_directory(staging_folder, ec);
    if (ec) {
        log_format(LOG_GENERAL, 0, "Configuration: Cannot create the folder %S", staging_folder);
        return false;
    }
    for (const auto& [name, content] : plan.files)
        if (!write_staged(content, str(staging_folder) + str_slash + name)) {
            log_format(LOG_GENERAL, 0, "Configuration: Cannot stage %s, nothing restored", name);
            fs::remove_all(staging_folder, ec);
            return false;
        }
    if (!sync_staging()) {
        log_format(LOG_GENERAL, 0, "Configuration: Cannot write the staged files to disk, nothing restored");
        fs::remove_all(staging_folder, ec);
        return false;
    }
    return true;
}

// Puts the staged trees in place of the old ones. A rename that fails puts
// back the trees already swapped.
bool swap_trees(const restore_plan& plan) {
    std::error_code ec;
    fs::remove_all(old_folder, ec);
    fs::create_directory(old_folder, ec);
    std::vector<std::string> moved;
    bool ok = true;
    for (const char* t : backup_trees) {
        fs::path tree(t), old = fs::path(old_folder) / t, staged = fs::path(staging_folder) / t;
        if (fs::exists(fs::symlink_status(tree, ec))) {
            fs::rename(tree, old, ec);
            if (ec) {
                ok = false;
                break;
            }
            moved.push_back(t);
        }
        if (fs::exists(staged, ec)) {
            fs::rename(staged, tree, ec);
            if (ec) {
                ok = false;
                break;
            }
        }
    }
    if (!ok) {
        log_format(LOG_GENERAL, 0, "Configuration: Cannot swap the restored folders in, kept the old ones");
        for (const std::string& t : moved) {
            fs::remove_all(t, ec);
            fs::rename(fs::path(old_folder) / t, t, ec);
        }
        fs::remove_all(staging_folder, ec);
        fs::remove_all(old_folder, ec);
        return false;
    }
    for (const std::string& t : moved)
        keep_old_files(plan, t);
    fs::remove_all(old_folder, ec);
    fs::remove_all(staging_folder, ec);
    return true;
}

// The large tables are read in the background: the restored ones are read
// afresh from their new files.
void reread_large_tables() {
    bool idle = delayed_table_queue.empty();
    for (const table_entry& e : table_catalogue) {
        if (e.read != read_late || !e.name || !is_backup_tree(str(e.name))) continue;
        std::erase_if(delayed_table_queue,
                      [&](const delayed_table_entry& d) { return d.object == e.object; });
        start_delayed_table_read(*e.object, str(e.name));
    }
    if (idle) read_tables_delayed();
}

// The table folders hold every change made so far, durably: a backup reads
// them, and no change still in the row journal may land in restored trees.
bool table_files_written() {
    return wait_row_files_durable(row_files_written(), table_files_wait_ms);
}

bool has_element(const str& content, const char* name, bool want_encrypted) {
    xml_node root(content, 1);
    str rest = xml_content(root);
    while (!str_is_empty(rest)) {
        xml_node element(xml_take_element(rest), 0);
        if (want_encrypted) {
            if (str_equals_cstr(xml_attribute(element, "encrypted"), "true")) return true;
        } else if (str_equals_cstr(xml_node_name(element), name) &&
                   !str_is_empty(xml_text(element))) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool create_backup(std::list<str>& out) {
    if (!table_files_written()) {
        log_format(LOG_GENERAL, 0,
                   "Configuration: The table files are not written yet, no backup made");
        return false;
    }
    tar_archive archive;
    archive.set_size_limit(str_to_int(ctrl_read_registry(find_setting(str("max_tar")))));
    archive.add_file_from_disk(settings_file_path());
    for (const char* t : backup_trees)
        archive.add_tree(str(t));
    bool finished = archive.finish(out);
    if (!finished || archive.refused > 0) {
        out.clear();
        log_format(LOG_GENERAL, 0,
                   "Configuration: The backup is larger than max_tar (%d bytes) and was not delivered",
                   int(archive.size_limit));
        return false;
    }
    return true;
}

bool unpack_backup(const str& archive, bool& settings_came) {
    settings_came = false;
    if (str_is_empty(archive)) {
        log_format(LOG_GENERAL, 0, "Configuration: No tar file specified");
        return false;
    }
    restore_plan plan;
    if (!check_archive(archive, plan)) return false;
    if (!table_files_written()) {
        log_format(LOG_GENERAL, 0,
                   "Configuration: The table files are not written yet, nothing restored");
        return false;
    }
    if (!stage_files(plan) || !swap_trees(plan)) return false;
    if (plan.has_settings && !write_file(plan.settings, settings_file_path())) return false;
    settings_came = plan.has_settings;
    return true;
}

bool restore_backup(const str& archive) {
    bool settings_came;
    if (!unpack_backup(archive, settings_came)) return false;
    log_format(LOG_GENERAL, 0, "Configuration: Successfully loaded configuration");
    if (settings_came) ctrl_load_registry();
    reread_large_tables();
    system_restart();
    return true;
}

bool row_file_has_enciphered_cells(const str& content) {
    int n = str_length(content);
    if (n >= 4 && str_equals_cstr(str_left(content, 4), "TLVB")) {
        // Name length (16 bits, top bit: enciphered), name, value length
        // (32 bits), value.
        int at = 4;
        while (n - at >= 2) {
            unsigned h = unsigned(str_char_at(content, at)) << 8 | str_char_at(content, at + 1);
            if (h & 0x8000) return true;
            at += 2 + int(h & 0x7FFF);
            if (n - at < 4) break;
            uint32_t length = 0;
            for (int i = 0; i < 4; i++)
                length = length << 8 | str_char_at(content, at + i);
            at += 4;
            if (length > uint32_t(n - at)) break;
            at += int(length);
        }
        return false;
    }
    return has_element(content, "", true);
}

bool settings_file_has_secrets(const str& content) {
    return has_element(content, "", true);
}

bool settings_file_has_random(const str& content) {
    return has_element(content, "random", false);
}

str backup_secrets_notice() {
    return str("This backup holds every password, PIN and private key of the system and the key "
               "that enciphers them: keep it as safe as the system itself.");
}
