// The built-in administrator's first password: made at the first start with
// an empty pw_pass from the kernel generator, written once to a file only
// the owner reads, good for an administrator login, and left alone by every
// later start.
#include "process/web_setup.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <thread>

#include "store/settings_registry.h"
#include "support/hex.h"
#include "web/server/dispatcher.h"
#include "web/web_fixture.h"

namespace {
namespace process_web_setup {

// While set, the kernel generator as this program sees it delivers byte i of
// each draw as (7 i + 5) mod 36, the place of a letter in a random token's
// alphabet: "5cjqx4bipw3ahov2" for the first 16.
bool scripted_random = false;

}  // namespace process_web_setup
}  // namespace

// Every draw of the foundation's random functions ends here; outside a
// scripted stretch it is the kernel's own.
extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
    if (!process_web_setup::scripted_random) return syscall(SYS_getrandom, buffer, length, flags);
    unsigned char* p = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < length; i++)
        p[i] = (unsigned char)((i * 7 + 5) % 36);
    return ssize_t(length);
}

namespace {
namespace process_web_setup {

using namespace web_test;

class admin_password : public web_fixture {
  protected:
    // The answer to a login form, after the hold of its redirect.
    std::string log_in(const std::string& account, const std::string& password) {
        http_connection& c = connect_client();
        std::string form = "login=true&login_account=" + account + "&login_password=" + password;
        on_input(c, str(("POST / HTTP/1.1\r\nHost: pbx.example.com\r\nContent-Type: "
                         "application/x-www-form-urlencoded\r\nContent-Length: " +
                         std::to_string(form.size()) + "\r\n\r\n" + form)
                            .c_str()));
        slowdown_expired(c.connection_number);
        return received(c);
    }
    static int level_of_session(const std::string& answer) {
        std::string cookie = header_of(answer, "Set-Cookie");
        if (cookie.rfind("session=", 0) != 0) return -1;
        std::string id = cookie.substr(8, cookie.find(';') - 8);
        return session_exists(str(id.c_str())) ? get_session(str(id.c_str())).session_level : -1;
    }
};

TEST_F(admin_password, first_start_writes_it_once_and_later_starts_keep_it) {
    ASSERT_EQ(text_of(read_setting("pw_pass")), "");
    // On a thread of its own, whose stock of the generator's bytes starts
    // empty: this thread's may still hold bytes that earlier tests left.
    scripted_random = true;
    std::thread first_start(ensure_admin_password);
    first_start.join();
    scripted_random = false;

    struct stat first;
    ASSERT_EQ(stat(admin_password_file, &first), 0);
    EXPECT_TRUE(S_ISREG(first.st_mode));
    EXPECT_EQ(first.st_mode & 07777, 0600u);
    const std::string written = read_whole(admin_password_file);
    // The token drawn from the generator's bytes, then a line end.
    EXPECT_EQ(written, "5cjqx4bipw3ahov2\n");
    const std::string password = written.substr(0, written.find('\n'));
    ASSERT_FALSE(password.empty());

    std::string answer = log_in("admin", password);
    EXPECT_EQ(status_of(answer), "HTTP/1.1 302 Moved Temporarily") << answer;
    EXPECT_EQ(header_of(answer, "Location"), "/reg_index.htm");
    EXPECT_EQ(level_of_session(answer), level_administrator);
    EXPECT_EQ(level_of_session(log_in("admin", "")), -1) << "the empty password opens nothing";

    // Later starts, with the file in place and after the administrator
    // removed it: the stored password and the file stay as they are.
    const std::string digest = text_of(read_setting("pw_pass"));
    ASSERT_NE(digest, "");
    ensure_admin_password();
    struct stat second;
    ASSERT_EQ(stat(admin_password_file, &second), 0);
    EXPECT_EQ(second.st_ino, first.st_ino);
    EXPECT_EQ(second.st_mtim.tv_sec, first.st_mtim.tv_sec);
    EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
    EXPECT_EQ(read_whole(admin_password_file), written);
    EXPECT_EQ(text_of(read_setting("pw_pass")), digest);
    ASSERT_EQ(unlink(admin_password_file), 0);
    ensure_admin_password();
    EXPECT_FALSE(exists(admin_password_file)) << "written once only";
    EXPECT_EQ(text_of(read_setting("pw_pass")), digest);
    EXPECT_EQ(level_of_session(log_in("admin", password)), level_administrator);
}

}  // namespace process_web_setup
}  // namespace
