// Whole-file reading and writing, directory creation and listing, and small
// status queries. Failures are results plus a GENERAL level-1 log line.
#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"

namespace {

// The largest file a str can hold, with room for the pool's rounding.
const int64_t max_file_length = 0x7fff0000;
const int write_piece = 262144;

// The path as a zero-terminated copy; c_str of it stays valid while it lives.
str c_path(const str& path) {
    return path + str_nul;
}

int open_read(const str& path, struct stat& st) {
    str name = c_path(to_unix_path(path));
    int fd = open(c_str(name), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Writes all of data, going on after short writes. False on an error.
bool write_all(int fd, const char* data, int length) {
    int done = 0;
    while (done < length) {
        int piece = length - done < write_piece ? length - done : write_piece;
        ssize_t n = write(fd, data + done, size_t(piece));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += int(n);
    }
    return true;
}

// The next size bytes of the descriptor; empty when fewer could be read.
str read_exactly(int fd, int size) {
    str result(static_cast<const char*>(nullptr), size);
    char* p = str_data_writable(result);
    int got = 0;
    while (got < size) {
        ssize_t n = read(fd, p + got, size_t(size - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += int(n);
    }
    if (got != size) str_clear(result);
    return result;
}

}  // namespace

str to_unix_path(const str& path) {
    int n = str_length(path);
    const char* p = str_data(path);
    bool changed = false;
    for (int i = 0; i < n && !changed; i++)
        changed = p[i] == '\\' || p[i] == 0;
    if (!changed) return path;
    str result;
    for (int i = 0; i < n; i++) {
        if (p[i] == 0) continue;
        str_append_char(result, p[i] == '\\' ? '/' : (unsigned char)p[i]);
    }
    return result;
}

str read_file(const str& path, bool quiet) {
    if (str_is_empty(path)) return str_empty;
    str name = to_unix_path(path);
    str cname = c_path(name);
    int fd = open(c_str(cname), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return str_empty;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        if (!quiet) log_format(LOG_GENERAL, 1, "Could not fstat %s", name);
        close(fd);
        return str_empty;
    }
    str result;
    if (st.st_size == 0) {
        // Files of the process information file system report size 0.
        char piece[2048];
        for (;;) {
            ssize_t n = read(fd, piece, sizeof piece);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (str_length(result) > max_file_length - n) {
                str_clear(result);
                break;
            }
            str_append_bytes(result, piece, int(n));
        }
    } else if (st.st_size <= max_file_length) {
        result = read_exactly(fd, int(st.st_size));
    }
    close(fd);
    return result;
}

bool file_exists(const str& path) {
    struct stat st;
    int fd = open_read(path, st);
    if (fd < 0) return false;
    close(fd);
    return st.st_size != 0;
}

int32_t file_size(const str& path) {
    if (str_is_empty(path)) return 0;
    struct stat st;
    int fd = open_read(path, st);
    if (fd < 0) return 0;
    close(fd);
    return st.st_size > INT32_MAX ? INT32_MAX : int32_t(st.st_size);
}

int64_t file_mtime(const str& path) {
    struct stat st;
    str name = c_path(to_unix_path(path));
    if (stat(c_str(name), &st) != 0) return 0;
    return int64_t(st.st_mtime);
}

bool is_directory(const str& path) {
    struct stat st;
    int fd = open_read(path, st);
    if (fd < 0) return false;
    close(fd);
    return S_ISDIR(st.st_mode);
}

void make_directories(const str& path) {
    str name = to_unix_path(path);
    int n = str_length(name);
    const char* p = str_data(name);
    str built = n > 0 && p[0] == '/' ? str_slash : str_empty;
    int i = 0;
    for (;;) {
        while (i < n && p[i] == '/')
            i++;
        if (i >= n) break;
        int begin = i;
        while (i < n && p[i] != '/')
            i++;
        if (!str_is_empty(built) && !str_equals(built, str_slash)) {
            str cname = c_path(built);
            mkdir(c_str(cname), 0700);
            str_append(built, str_slash);
        }
        str_append(built, str_substr(name, begin, i - begin));
    }
}

namespace {

// The atomic write of write_file and write_regular_file.
bool replace_file(const str& data, const str& path, bool through_links) {
    str name = to_unix_path(path);
    make_directories(name);
    str target = name;
    str cname = c_path(name);
    struct stat st;
    bool exists = lstat(c_str(cname), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        if (through_links) {
            // The new file replaces the link's target.
            char resolved[PATH_MAX];
            if (realpath(c_str(cname), resolved)) target = str(resolved);
            exists = stat(c_str(cname), &st) == 0;
        } else {
            // The rename below replaces the link itself; its target is never
            // opened.
            log_format(LOG_GENERAL, 1, "Replacing the link %s by a file", name);
            exists = false;
        }
    }
    bool had_file = exists && S_ISREG(st.st_mode);

    // The new content goes to a private file beside the target and replaces it
    // in one rename, so a failure at any point leaves the old file as it was.
    str temp = target + str(".XXXXXX") + str_nul;
    char* temp_name = str_data_writable(temp);
    int fd = exists && S_ISDIR(st.st_mode) ? -1 : mkostemp(temp_name, O_CLOEXEC);
    if (fd < 0) {
        log_format(LOG_GENERAL, 1, "Could not open %s for writing", name);
        return false;
    }
    if (had_file) fchmod(fd, st.st_mode & 07777);
    bool ok = write_all(fd, str_data(data), str_length(data));
    if (ok) ok = fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    str ctarget = c_path(target);
    if (ok) ok = rename(temp_name, c_str(ctarget)) == 0;
    if (!ok) {
        log_format(LOG_GENERAL, 1, "Could not write %s", name);
        unlink(temp_name);
    }
    return ok;
}

}  // namespace

bool write_file(const str& data, const str& path) {
    return replace_file(data, path, true);
}

bool write_regular_file(const str& data, const str& path) {
    return replace_file(data, path, false);
}

regular_read read_regular_file(const str& path, int32_t max_size, str& out) {
    str_clear(out);
    if (str_is_empty(path)) return regular_read::missing;
    str cname = c_path(to_unix_path(path));
    // The look before the open keeps FIFOs and devices from being opened at
    // all (an open can block or act on a device); the check on the opened
    // descriptor below is the one that holds against a swap.
    struct stat st;
    if (lstat(c_str(cname), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? regular_read::missing : regular_read::failed;
    if (!S_ISREG(st.st_mode)) return regular_read::not_regular;
    int fd = open(c_str(cname), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ELOOP) return regular_read::not_regular;
        return errno == ENOENT ? regular_read::missing : regular_read::failed;
    }
    regular_read result = regular_read::ok;
    if (fstat(fd, &st) != 0)
        result = regular_read::failed;
    else if (!S_ISREG(st.st_mode))
        result = regular_read::not_regular;
    else if (st.st_size > max_size)
        result = regular_read::too_large;
    if (result == regular_read::ok && st.st_size > 0) {
        out = read_exactly(fd, int(st.st_size));
        if (str_is_empty(out)) result = regular_read::failed;
    }
    close(fd);
    return result;
}

bool append_file(const str& data, const str& path) {
    str name = to_unix_path(path);
    make_directories(name);
    str cname = c_path(name);
    int fd = open(c_str(cname), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        log_format(LOG_GENERAL, 1, "Could not open %s for writing", name);
        return false;
    }
    bool ok = write_all(fd, str_data(data), str_length(data));
    close(fd);
    if (!ok) log_format(LOG_GENERAL, 1, "Could not write %s", name);
    return ok;
}

below_open open_append_below(const char* path, int& fd) {
    std::string whole(path);
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= whole.size()) {
        size_t slash = whole.find('/', at);
        if (slash == std::string::npos) slash = whole.size();
        std::string part = whole.substr(at, slash - at);
        if (!part.empty() && part != ".") parts.push_back(part);
        at = slash + 1;
    }
    if (parts.empty() || whole[0] == '/') return below_open::refused;
    for (const std::string& part : parts)
        if (part == "..") return below_open::refused;
    int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return below_open::failed;
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = openat(dir, parts[i].c_str(), flags);
        if (next < 0 && errno == ENOENT &&
            (mkdirat(dir, parts[i].c_str(), 0700) == 0 || errno == EEXIST))
            next = openat(dir, parts[i].c_str(), flags);
        int error = errno;
        close(dir);
        if (next < 0)
            return error == ELOOP || error == ENOTDIR ? below_open::refused : below_open::failed;
        dir = next;
    }
    int file = openat(dir, parts.back().c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    int error = errno;
    close(dir);
    if (file >= 0) {
        struct stat entry;
        if (fstat(file, &entry) == 0 && S_ISREG(entry.st_mode)) {
            fd = file;
            return below_open::opened;
        }
        close(file);
        return below_open::refused;
    }
    return error == ELOOP || error == EISDIR || error == ENOTDIR ? below_open::refused
                                                                 : below_open::failed;
}

bool append_file_below(const str& data, const str& path) {
    str name = to_unix_path(path);
    str cname = c_path(name);
    int fd = -1;
    below_open r = open_append_below(c_str(cname), fd);
    if (r != below_open::opened) {
        if (r == below_open::refused)
            log_format(LOG_GENERAL, 1, "File name %s refused, it leads out of its folder", name);
        else
            log_format(LOG_GENERAL, 1, "Could not open %s for writing", name);
        return false;
    }
    bool ok = write_all(fd, str_data(data), str_length(data));
    close(fd);
    if (!ok) log_format(LOG_GENERAL, 1, "Could not write %s", name);
    return ok;
}

bool remove_file(const str& path, bool quiet) {
    str cname = c_path(path);
    if (unlink(c_str(cname)) == 0) return true;
    if (!quiet) log_format(LOG_GENERAL, 1, "Cannot remove file %s", path);
    return false;
}

bool rename_file(const str& from, const str& to) {
    str cfrom = c_path(from);
    str cto = c_path(to);
    if (rename(c_str(cfrom), c_str(cto)) == 0) return true;
    log_format(LOG_GENERAL, 1, "Cannot rename file %s to %s", from, to);
    return false;
}

void list_directory(std::vector<dir_entry>& list, const str& path) {
    str folder = to_unix_path(path);
    if (str_length(folder) > 1 && str_char_at(folder, str_length(folder) - 1) == '/')
        folder = str_left(folder, str_length(folder) - 1);
    str cfolder = c_path(folder);
    DIR* dir = opendir(c_str(cfolder));
    if (!dir) return;
    while (dirent* d = readdir(dir)) {
        if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0) continue;
        dir_entry entry;
        entry.name = str(d->d_name);
        str full = c_path(folder + str_slash + entry.name);
        struct stat st;
        if (lstat(c_str(full), &st) == 0) {
            // A link reports its target, found from the link's own folder.
            struct stat target;
            if (S_ISLNK(st.st_mode) && stat(c_str(full), &target) == 0) st = target;
            entry.is_dir = S_ISDIR(st.st_mode);
            entry.size = st.st_size > INT32_MAX ? INT32_MAX : int32_t(st.st_size);
        }
        list.push_back(entry);
    }
    closedir(dir);
}

bool is_safe_file_name(const str& name) {
    str s = str_trim(name, str_whitespace);
    int n = str_length(s);
    if (n == 0) return false;
    unsigned char first = str_char_at(s, 0);
    if (first == '/' || first == '\\' || first == '.') return false;
    if (str_find(s, str_dotdot) >= 0 || str_contains_char(s, 0)) return false;
    // A colon after the leading run of colons, followed by anything but line
    // ends once its own run of colons is over, names a drive or a scheme.
    int i = 0;
    while (i < n && str_char_at(s, i) == ':')
        i++;
    for (; i < n; i++) {
        if (str_char_at(s, i) != ':') continue;
        int j = i;
        while (j < n && str_char_at(s, j) == ':')
            j++;
        for (; j < n; j++) {
            unsigned char c = str_char_at(s, j);
            if (c != '\r' && c != '\n') return false;
        }
        i = j;
    }
    return true;
}

bool is_inside_folder(const str& folder, const str& path) {
    char real_folder[PATH_MAX];
    char real_path[PATH_MAX];
    str f = c_path(to_unix_path(folder));
    str p = c_path(to_unix_path(path));
    if (!realpath(c_str(f), real_folder) || !realpath(c_str(p), real_path)) return false;
    size_t n = strlen(real_folder);
    if (n > 0 && real_folder[n - 1] == '/') n--;
    return strncmp(real_folder, real_path, n) == 0 && real_path[n] == '/';
}

str (*web_file_lookup)(const str& name, str& modified, int user, int domain) = nullptr;

str load_text_file(const str& name) {
    if (!web_file_lookup) return str_empty;
    str modified;
    return web_file_lookup(name, modified, 0, 0);
}
