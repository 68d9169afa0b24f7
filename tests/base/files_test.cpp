// File helpers: whole-file reading and replacing, appending, folders,
// listings and their failure lines.
#include "base/files.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/log_memory.h"
#include "support/hex.h"
#include "support/log_capture.h"

namespace {
namespace base_files {

// Each test runs in a fresh folder of its own, with GENERAL lines kept.
class files_test : public testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/korvane-files-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd = cwd;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        logging_active = true;
        set_log_level(LOG_GENERAL, str("1"));
        set_log_max_entries(-1);
        restart_log_capture();
    }
    void TearDown() override {
        EXPECT_EQ(chdir(old_cwd.c_str()), 0);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(dir);
        logging_active = false;
    }
    std::vector<std::string> log_lines() {
        std::vector<std::string> lines;
        for (const log_entry& e : get_log_entries().entries)
            lines.push_back(text_of(e.message));
        return lines;
    }
    int mode_of(const char* path) {
        struct stat st;
        return stat(path, &st) == 0 ? int(st.st_mode & 07777) : -1;
    }
    std::vector<std::string> names_in(const char* folder) {
        std::vector<dir_entry> list;
        list_directory(list, str(folder));
        std::vector<std::string> names;
        for (const dir_entry& e : list)
            names.push_back(text_of(e.name));
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string dir, old_cwd;
};

TEST_F(files_test, write_and_read_back) {
    // Zero bytes, a piece boundary of the writer and an empty file.
    std::string big(262144 * 2 + 17, 'x');
    for (size_t i = 0; i < big.size(); i += 1000)
        big[i] = char(i % 251);
    struct {
        std::string data;
    } cases[] = {{std::string("a\0b\r\n", 5)}, {big}, {""}};
    for (auto& c : cases) {
        str data(c.data.data(), int(c.data.size()));
        ASSERT_TRUE(write_file(data, str("f.bin")));
        EXPECT_EQ(text_of(read_file(str("f.bin"))), c.data);
        EXPECT_EQ(file_size(str("f.bin")), int32_t(c.data.size()));
        EXPECT_EQ(file_exists(str("f.bin")), !c.data.empty());
    }
    EXPECT_EQ(names_in("."), std::vector<std::string>{"f.bin"});  // no temporary left
    // Backslashes are folder separators.
    ASSERT_TRUE(write_file(str("inner"), str("sub\\g.txt")));
    EXPECT_EQ(text_of(read_file(str("sub/g.txt"))), "inner");
    EXPECT_EQ(text_of(read_file(str("sub\\g.txt"))), "inner");
    // Files that report size 0 are read in pieces.
    EXPECT_NE(text_of(read_file(str("/proc/self/status"))).find("Name:"), std::string::npos);
    // Missing files and folders read as empty without a line.
    EXPECT_TRUE(str_is_empty(read_file(str("missing.txt"))));
    EXPECT_TRUE(str_is_empty(read_file(str("sub"))));
    EXPECT_TRUE(str_is_empty(read_file(str_empty)));
    EXPECT_FALSE(file_exists(str("missing.txt")));
    EXPECT_EQ(file_size(str("missing.txt")), 0);
    EXPECT_EQ(file_mtime(str("missing.txt")), 0);
    EXPECT_NEAR(double(file_mtime(str("sub/g.txt"))), double(time(nullptr)), 5.0);
    EXPECT_TRUE(is_directory(str("sub")));
    EXPECT_FALSE(is_directory(str("sub/g.txt")));
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(files_test, folders_are_created_on_the_way_and_private) {
    umask(022);
    ASSERT_TRUE(write_file(str("x"), str("a/b/c.txt")));
    EXPECT_TRUE(is_directory(str("a/b")));
    EXPECT_EQ(mode_of("a"), 0700);
    EXPECT_EQ(mode_of("a/b"), 0700);
    EXPECT_EQ(mode_of("a/b/c.txt"), 0600);

    make_directories(str("m/n/o"));
    EXPECT_TRUE(is_directory(str("m/n")));
    EXPECT_FALSE(is_directory(str("m/n/o")));
    make_directories(str("p/q/"));
    EXPECT_TRUE(is_directory(str("p")));
    EXPECT_FALSE(is_directory(str("p/q")));
    make_directories(str(("/" + dir.substr(1) + "//x//y/z").c_str()));
    EXPECT_TRUE(is_directory(str("x/y")));
    EXPECT_FALSE(is_directory(str("x/y/z")));

    ASSERT_TRUE(append_file(str("one"), str("logs/app.txt")));
    ASSERT_TRUE(append_file(str_empty, str("logs/app.txt")));
    ASSERT_TRUE(append_file(str("two"), str("logs/app.txt")));
    EXPECT_EQ(text_of(read_file(str("logs/app.txt"))), "onetwo");
    EXPECT_EQ(mode_of("logs"), 0700);
    EXPECT_EQ(mode_of("logs/app.txt"), 0600);
}

TEST_F(files_test, replacing_keeps_mode_and_writes_through_links) {
    ASSERT_TRUE(write_file(str("old"), str("shared.txt")));
    chmod("shared.txt", 0644);
    ASSERT_TRUE(write_file(str("new"), str("shared.txt")));
    EXPECT_EQ(mode_of("shared.txt"), 0644);

    ASSERT_EQ(symlink("shared.txt", "link.txt"), 0);
    ASSERT_TRUE(write_file(str("via link"), str("link.txt")));
    EXPECT_EQ(text_of(read_file(str("shared.txt"))), "via link");
    struct stat st;
    ASSERT_EQ(lstat("link.txt", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Only a regular file named by the path itself is read; FIFOs, devices,
// folders and links (to files inside or outside the folder, to a device) are
// refused without blocking or reading, as is a file above the bound.
TEST_F(files_test, regular_reading_refuses_everything_but_bounded_files) {
    ASSERT_TRUE(write_file(str("12345"), str("five.txt")));
    ASSERT_TRUE(write_file(str(""), str("empty.txt")));
    ASSERT_EQ(symlink("five.txt", "link_in"), 0);
    ASSERT_EQ(symlink("/dev/zero", "link_zero"), 0);
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    ASSERT_EQ(mkdir("folder", 0700), 0);
    struct {
        const char* path;
        int32_t bound;
        regular_read result;
        const char* content;
    } cases[] = {
        {"five.txt", 5, regular_read::ok, "12345"},
        {"five.txt", 4, regular_read::too_large, ""},
        {"empty.txt", 0, regular_read::ok, ""},
        {"missing.txt", 5, regular_read::missing, ""},
        {"missing/x.txt", 5, regular_read::missing, ""},
        {"link_in", 5, regular_read::not_regular, ""},
        {"link_zero", 5, regular_read::not_regular, ""},
        {"fifo", 5, regular_read::not_regular, ""},
        {"folder", 5, regular_read::not_regular, ""},
        {"/dev/null", 5, regular_read::not_regular, ""},
    };
    for (auto& c : cases) {
        str out("stale");
        EXPECT_EQ(read_regular_file(str(c.path), c.bound, out), c.result) << c.path;
        EXPECT_EQ(text_of(out), c.content) << c.path;
    }
}

// The atomic write that never follows a link replaces the link itself and
// leaves its target alone.
TEST_F(files_test, regular_writing_replaces_a_link_not_its_target) {
    ASSERT_TRUE(write_file(str("keep"), str("outside.txt")));
    ASSERT_EQ(mkdir("t", 0700), 0);
    ASSERT_EQ(symlink("../outside.txt", "t/1.xml"), 0);
    ASSERT_TRUE(write_regular_file(str("row"), str("t/1.xml")));
    EXPECT_EQ(text_of(read_file(str("outside.txt"))), "keep");
    struct stat st;
    ASSERT_EQ(lstat("t/1.xml", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(text_of(read_file(str("t/1.xml"))), "row");
    std::vector<std::string> lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Replacing the link t/1.xml by a file"),
              lines.end());
    EXPECT_EQ(names_in("t"), std::vector<std::string>{"1.xml"});
}

TEST_F(files_test, failed_write_keeps_the_old_file) {
    ASSERT_TRUE(write_file(str("old content"), str("keep.txt")));
    // A file-size limit makes the write of the new content fail part way.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool ok = write_file(str_repeat('n', 100000), str("keep.txt"));
    setrlimit(RLIMIT_FSIZE, &old_limit);
    EXPECT_FALSE(ok);
    EXPECT_EQ(text_of(read_file(str("keep.txt"))), "old content");
    EXPECT_EQ(names_in("."), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Could not write keep.txt"});

    // A folder in the way of the file: nothing can be opened.
    clear_log();
    make_directories(str("busy/x"));
    make_directories(str("taken/x"));
    EXPECT_FALSE(write_file(str("x"), str("busy")));
    EXPECT_FALSE(append_file(str("x"), str("taken")));
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"Could not open busy for writing",
                                                     "Could not open taken for writing"}));
    EXPECT_TRUE(is_directory(str("busy")));
}

// Runs the checks in a child process; under root the child first becomes
// the user nobody, since root writes into read-only folders. The checks'
// result is the child's exit status; -1 when it did not run.
template <class F>
int as_unprivileged_user(const std::string& folder, F checks) {
    uid_t uid = 65534;
    gid_t gid = 65534;
    if (const passwd* nobody = getpwnam("nobody")) {
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
    bool root = geteuid() == 0;
    if (root && chown(folder.c_str(), uid, gid) != 0) return -1;
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (root && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(125);
        if (geteuid() == 0) _exit(126);
        _exit(checks());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(files_test, read_only_folder_keeps_the_old_file) {
    enum { old_not_written = 1, new_written = 2, old_lost = 4 };
    int result = as_unprivileged_user(dir, [] {
        int failures = 0;
        if (!write_file(str("old"), str("ro/f.txt"))) return int(old_not_written);
        chmod("ro", 0500);
        if (write_file(str("new"), str("ro/f.txt"))) failures |= new_written;
        chmod("ro", 0700);
        if (text_of(read_file(str("ro/f.txt"))) != "old") failures |= old_lost;
        return failures;
    });
    ASSERT_NE(result, -1) << "the child did not run";
    ASSERT_NE(result, 125) << "could not become the user nobody";
    ASSERT_NE(result, 126) << "still root after dropping privileges";
    EXPECT_FALSE(result & old_not_written) << "the old file was not written";
    EXPECT_FALSE(result & new_written) << "written into a read-only folder";
    EXPECT_FALSE(result & old_lost) << "the old file changed";
}

TEST_F(files_test, remove_and_rename_report_failures) {
    EXPECT_FALSE(remove_file(str("nothing.txt"), true));
    EXPECT_TRUE(log_lines().empty());
    EXPECT_FALSE(remove_file(str("nothing.txt"), false));
    EXPECT_FALSE(rename_file(str("nothing.txt"), str("other.txt")));
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{"Cannot remove file nothing.txt",
                                        "Cannot rename file nothing.txt to other.txt"}));
    ASSERT_TRUE(write_file(str("x"), str("a.txt")));
    EXPECT_TRUE(rename_file(str("a.txt"), str("b.txt")));
    EXPECT_TRUE(file_exists(str("b.txt")));
    EXPECT_TRUE(remove_file(str("b.txt")));
    EXPECT_FALSE(file_exists(str("b.txt")));
}

TEST_F(files_test, listing_reports_folders_sizes_and_link_targets) {
    ASSERT_TRUE(write_file(str("12345"), str("d/file.txt")));
    make_directories(str("d/inner/x"));
    ASSERT_EQ(symlink("inner", "d/to_inner"), 0);  // relative to d, not to the cwd
    ASSERT_EQ(symlink("file.txt", "d/to_file"), 0);
    ASSERT_EQ(symlink("nowhere", "d/dangling"), 0);

    std::vector<dir_entry> list;
    list.push_back(dir_entry{str("kept"), false, 0});  // the list is not cleared
    list_directory(list, str("d/"));
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(text_of(list[0].name), "kept");
    struct expected {
        const char* name;
        bool is_dir;
        int size;
    } want[] = {{"dangling", false, 7},
                {"file.txt", false, 5},
                {"inner", true, -1},
                {"to_file", false, 5},
                {"to_inner", true, -1}};
    std::sort(list.begin() + 1, list.end(), [](const dir_entry& a, const dir_entry& b) {
        return text_of(a.name) < text_of(b.name);
    });
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(text_of(list[i + 1].name), want[i].name);
        EXPECT_EQ(list[i + 1].is_dir, want[i].is_dir) << want[i].name;
        if (want[i].size >= 0) {
            EXPECT_EQ(list[i + 1].size, want[i].size) << want[i].name;
        }
    }
    EXPECT_EQ(names_in("d"), names_in("d/"));
    std::vector<dir_entry> none;
    list_directory(none, str("missing"));
    EXPECT_TRUE(none.empty());
}

}  // namespace base_files
}  // namespace
