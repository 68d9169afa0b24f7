// The page commands of an account's own files: the playback and delete
// links of an extension's greetings, recorded name, ringback tone and
// picture, of an IVR node's prompt and of a paging group's stored file; the command's first word
// names the file, the links point back at the session's page.
#include "accounts/account_lookup.h"
#include "services/hoot_pages.h"
#include "services/ivrnode_handler.h"
#include "services/mailbox_files.h"
#include "web/commands/page_commands.h"
#include "web/pages/ssi_frame.h"

const char* const personal_file_command_names[] = {"wavlink", "wavfile", "picfile", "piclink",
                                                   nullptr};

bool run_personal_file_command(ssi_call& call) {
    int account = str_to_int(call.lookup(str("id")));
    str kind = call.word(1);
    str page = call.lookup(str("filename"));
    bool ivrnode = is_ivrnode(account);
    if (is_hoot(account) &&
        (str_equals_cstr(call.name, "wavlink") || str_equals_cstr(call.name, "wavfile"))) {
        call.write(str_equals_cstr(call.name, "wavlink") ? hoot_wav_html(account, kind, page)
                                                         : hoot_wav_if_exists(account, kind, page));
    } else if (str_equals_cstr(call.name, "wavlink")) {
        call.write(ivrnode ? ivrnode_wav_html(account, kind, page)
                           : extension_wav_html(account, kind, page));
    } else if (str_equals_cstr(call.name, "wavfile")) {
        call.write(ivrnode ? ivrnode_wav_if_exists(account, kind, page)
                           : extension_wav_if_exists(account, kind));
    } else if (str_equals_cstr(call.name, "picfile")) {
        call.write(picture_if_exists(account, kind));
    } else if (str_equals_cstr(call.name, "piclink")) {
        call.write(picture_html(account, kind, page));
    } else {
        return false;
    }
    return true;
}
