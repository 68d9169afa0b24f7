// The page commands of an extension's own files: links and names only for
// files that are there (a greeting also only when listed), none for an
// account that is no extension.
#include <gtest/gtest.h>

#include "accounts/account_settings.h"
#include "base/files.h"
#include "services/mailbox_files.h"
#include "web/page_fixture.h"

namespace {
namespace web_commands_personal_file_commands {

using namespace page_test;

class personal_file_commands : public page_fixture {};

TEST_F(personal_file_commands, links_and_names_of_the_files_that_are_there) {
    set_cell(domains, 1, "name", str("example.com"), false, false);
    set_cell(users, 10, "domain", str("1"), false, false);
    set_cell(users, 10, "type", str("extensions"), false, false);
    // The account's "id" is the number of its row in extensions, so account 10 reads its greetings
    // and picture from row 5.
    set_cell(users, 10, "id", str("5"), false, false);
    // Only greeting 1 is listed. Greeting 2 is written to disk as well, which separates being
    // listed from being there.
    set_cell(extensions, 5, "personal_greetings", str("1"), false, false);
    // Only the last part of the stored address, p10.png, returns in the result, placed under
    // recordings, where the file is written below.
    set_cell(extensions, 5, "picture", str("http://{x-pre-http}/images/p10.png"), false, false);
    set_cell(users, 30, "domain", str("1"), false, false);
    set_cell(users, 30, "type", str("srvflags"), false, false);
    // The directory has to exist before the first write_file.
    make_directories(str("recordings/x"));
    write_file(str("RIFFdata"), personal_greeting_file(10, str("1")));
    write_file(str("RIFFdata"), personal_greeting_file(10, str("2")));
    write_file(str("PNG"), str("recordings/p10.png"));
    // A recorded name left on disk by an earlier run would make the empty "name" cases fail.
    remove_file(recorded_name_file(10));

    log_in(3, 1, 10);
    // The delete links lead back to the page named by this variable.
    variable("filename") = str("usr_greet.htm");
    struct {
        const char* page;
        const char* expected;
    } cases[] = {
        {"{ssi wavlink personal1}",
         "<a href=\"playback.wav?file=personal1\" class=\"cText\" target=\"_blank\">"
         "<img src=\"img/speaker.png\"/></a><a href=\"usr_greet.htm?deletewav=true&amp;"
         "file=personal1\" onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\" "
         "/></a>"},
        // On disk, but not among the recorded greetings.
        {"{ssi wavlink personal2}", ""},
        {"{ssi wavlink name}", ""},
        {"{ssi wavfile personal1}", "recordings/personal10-1.wav"},
        {"{ssi wavfile name}", ""},
        {"{ssi picfile picture}", "recordings/p10.png"},
        {"{ssi piclink picture}",
         "<a href=\"usr_greet.htm?deletepic=true&amp;file=picture\" onclick=\"return "
         "confirm_delete();\"><img src=\"img/delete.gif\" /></a>"},
        {"{ssi picfile name}", ""},
    };
    for (auto& one : cases)
        EXPECT_EQ(render(one.page), one.expected) << one.page;

    // Account 30 is of another type and has no "id", so no extensions row belongs to it and all
    // four commands must stay empty.
    log_in(3, 1, 30);
    for (const char* page : {"{ssi wavlink personal1}", "{ssi wavfile personal1}",
                             "{ssi picfile picture}", "{ssi piclink picture}"})
        EXPECT_EQ(render(page), "") << page;
    // These are real files that would outlast the test. A failed EXPECT does not end the function,
    // so they are removed in that case too.
    remove_file(personal_greeting_file(10, str("1")));
    remove_file(personal_greeting_file(10, str("2")));
    remove_file(str("recordings/p10.png"));
}

}  // namespace web_commands_personal_file_commands
}  // namespace
