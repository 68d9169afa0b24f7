// Text, include and branding commands: a translated text, another template
// in place, and the product texts the installation sets.
#include "base/format.h"
#include "store/settings_registry.h"
#include "web/commands/page_commands.h"
#include "web/pages/ssi_frame.h"
#include "web/pages/templates.h"
#include "web/pages/translations.h"
#include "web/pages/web_files.h"
#include "web/server/web_sessions.h"

namespace {

// Writes translated texts, included templates and the installation's product texts.
// run_text_command compares the name with its commands; the product texts come from settings, and
// write_oem chooses among them by the command's first word. An included file is expanded with the
// session's domain and id.
bool is(const str& name, const char* word) {
    return str_equals_cstr(name, word);
}

void write_oem(ssi_call& call) {
    str what = call.word(1);
    if (is(what, "copyright")) {
        str year = str_field(str(program_build_date), 2, ' ');
        str text = read_setting("app_copyright");
        // Replaces every "{0}" with the year. The marker is three characters long, so the rest
        // starts at + 3; the loop ends because the inserted text holds no marker itself.
        for (int at = str_find(text, str("{0}")); at >= 0; at = str_find(text, str("{0}")))
            text = str_left(text, at) + year + str_from(text, at + 3);
        call.write(text);
    } else if (is(what, "login")) {
        call.write(read_setting("app_login_text"));
    } else if (is(what, "web")) {
        call.write(read_setting("app_link"));
    } else if (is(what, "help")) {
        // The help base depends on the session's language.
        call.write(get_help_base(call.lookup(str("lang"))));
    }
}

}  // namespace

const char* const text_command_names[] = {
    "li", "file", "product", "oem", "loadfile", nullptr,
};

bool run_text_command(ssi_call& call) {
    const str& name = call.name;
    if (is(name, "li")) {
        call.write(translate_for_session(call.c, call.page, call.word(1)));
    } else if (is(name, "file")) {
        expand_included_file(call.c, call.word(1), str_to_int(call.lookup(str("domain"))),
                             str_to_int(call.lookup(str("id"))));
    } else if (is(name, "product")) {
        call.write(read_setting("app_product"));
    } else if (is(name, "oem")) {
        // An unknown word writes nothing but still counts as handled.
        write_oem(call);
    } else if (!is(name, "loadfile")) {
        // loadfile is a known name without output here: it skips this return and ends the chain.
        return false;
    }
    return true;
}
