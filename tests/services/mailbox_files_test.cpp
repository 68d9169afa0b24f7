// The files of an extension: uploads only of valid audio, the greeting
// choice, deleting a greeting, and the links the pages show.
#include <gtest/gtest.h>

#include <string>

#include "accounts/account_settings.h"
#include "base/files.h"
#include "services/mailbox_files.h"
#include "services/voicemail_store.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_mailbox_files {

// The audio check is replaced by a simple one: bytes that begin with "RIFF" are valid. Short texts
// can then stand for good and bad uploads, while the files themselves are written to disk.
struct MailboxFiles : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int account = make_account(domain, "40", "extensions");
    MailboxFiles() {
        voicemail_hooks = {};
        voicemail_hooks.is_valid_wav = [](const str& bytes) {
            return str_equals_cstr(str_left(bytes, 4), "RIFF");
        };
    }
    // The hooks are global and would otherwise keep the simple audio check beyond this test.
    ~MailboxFiles() override { voicemail_hooks = {}; }
    std::string setting(const char* name) { return text_of(get_account_setting(account, str(name))); }
};

TEST_F(MailboxFiles, uploads_choices_and_deletions) {
    // Rejected bytes leave no trace in the list of greetings, so the number 3 can still be
    // uploaded properly next.
    upload_extension_wav(account, str("personal3"), str("not audio"));
    EXPECT_EQ(setting("personal_greetings"), "");
    for (const char* kind : {"personal3", "personal7", "personal2"})
        upload_extension_wav(account, str(kind), str("RIFFdata"));
    // The list keeps the order of the uploads and is not sorted.
    EXPECT_EQ(setting("personal_greetings"), "3 7 2");
    EXPECT_TRUE(file_exists(personal_greeting_file(account, str("7"))));
    // The audio is valid here, so it is the name behind "personal" that is refused. It would lead
    // out of the folder.
    upload_extension_wav(account, str("personal../x"), str("RIFFdata"));
    EXPECT_EQ(setting("personal_greetings"), "3 7 2");

    // For the kind "greeting" the content is not audio but the number of the greeting to use. The
    // setting then holds the file name of that greeting.
    upload_extension_wav(account, str("greeting"), str("3"));
    EXPECT_EQ(setting("personal"), text_of(personal_greeting_file(account, str("3"))));
    // Greeting 4 does not exist, so the earlier choice of 3 stays in force.
    upload_extension_wav(account, str("greeting"), str("4"));  // none recorded
    EXPECT_EQ(setting("personal"), text_of(personal_greeting_file(account, str("3"))));
    // Number 2 is deleted while 3 is the chosen one. The choice is emptied all the same, although
    // greeting 3 remains in the list.
    delete_extension_file(account, str("personal2"));
    EXPECT_EQ(setting("personal_greetings"), "3 7");
    EXPECT_EQ(setting("personal"), "");
    // The number 9 is not stored as a personal greeting; it switches off the use of the recorded
    // name.
    upload_extension_wav(account, str("greeting"), str("9"));
    EXPECT_EQ(setting("name_use"), "false");

    // Uploading a name switches its use on again, without a separate choice.
    upload_extension_wav(account, str("name"), str("RIFFname"));
    EXPECT_EQ(setting("name_use"), "true");
    upload_extension_wav(account, str("ringback"), str("RIFFring"));
    // The ringback file is noted in the "rf" cell of the users row and not among the account
    // settings, so it has to be read from there.
    EXPECT_EQ(text_of(get(users, account, "rf")), text_of(ringback_file(account)));
    delete_extension_file(account, str("ringback"));
    EXPECT_EQ(text_of(get(users, account, "rf")), "");
}

TEST_F(MailboxFiles, the_page_links) {
    upload_extension_wav(account, str("personal1"), str("RIFFdata"));
    EXPECT_EQ(text_of(extension_wav_html(account, str("personal1"), str("usr_greet.htm"))),
              "<a href=\"playback.wav?file=personal1\" class=\"cText\" target=\"_blank\">"
              "<img src=\"img/speaker.png\"/></a><a href=\"usr_greet.htm?deletewav=true&amp;"
              "file=personal1\" onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\" "
              "/></a>");
    // On disk but not listed: no link, while the download still finds it.
    write_file(str("RIFF"), personal_greeting_file(account, str("4")));
    // The link depends on the list in "personal_greetings", the path on the number in the name. A
    // file written past the upload is therefore found by the one and not shown by the other.
    EXPECT_EQ(text_of(extension_wav_html(account, str("personal4"), str("p.htm"))), "");
    EXPECT_EQ(text_of(extension_wav_path(account, str("personal4"))),
              text_of(personal_greeting_file(account, str("4"))));

    // The setting holds an address with a placeholder for the host. Its last part names the file
    // in the recordings folder, here p40.png.
    set_account_setting(account, str("picture"), str("http://{x-pre-http}/images/p40.png"));
    // The setting alone is not enough for a link; the file must be on disk as well.
    EXPECT_EQ(text_of(picture_html(account, str("picture"), str("p.htm"))), "");
    write_file(str("PNG"), str("recordings/p40.png"));
    EXPECT_NE(text_of(picture_html(account, str("picture"), str("p.htm"))), "");
    // File and setting go together, so no address is left that points to a missing picture.
    delete_extension_file(account, str("picture"));
    EXPECT_FALSE(file_exists(str("recordings/p40.png")));
    EXPECT_EQ(setting("picture"), "");
}

}  // namespace services_mailbox_files
}  // namespace
