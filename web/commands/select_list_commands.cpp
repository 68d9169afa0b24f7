// The drop-down lists of the settings pages: time zones, button profiles,
// dial-plan templates, ring melodies, prompts, domains, languages, music on
// hold and ringback sources, each with the current value selected. Option
// texts are escaped, whatever their source.
#include "accounts/account_lookup.h"
#include "accounts/pages/select_lists.h"
#include "base/format.h"
#include "base/text_utils.h"
#include "store/audio_catalogue.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/commands/command_hooks.h"
#include "web/commands/page_commands.h"
#include "web/pages/ssi_frame.h"
#include "web/pages/translations.h"
#include "web/server/account_facts.h"
#include "web/server/web_sessions.h"
#include "web/timezone_options.h"
#include "web/util/session_cell.h"

namespace {

// Writes the drop-down lists of the settings pages. run_select_list_command picks the branch by
// name. The first word usually names the variable, setting or cell that holds the current value,
// and the later words name the select element and the labels. Prompts, domains and languages are
// built here option by option, while the other lists come from builder functions or page hooks
// that receive the current value or its name. Labels and texts go through list_language, so a list
// follows the session's language.
bool is(const str& name, const char* word) {
    return str_equals_cstr(name, word);
}

// The session's language, else the system's web language.
str list_language(const ssi_call& call) {
    str language = call.lookup(str("lang"));
    return str_is_empty(language) ? get_system_web_language() : language;
}

// A setting by its name, or, when no setting has that name, a cell reference.
str setting_or_cell(const ssi_call& call, const str& word) {
    int slot = find_setting(word);
    // setting_slots is the answer for "not found" and no slot of the registry, so it must be
    // tested before the slot is read.
    if (slot == setting_slots) return get_session_cell(call.session, word);
    return ctrl_read_registry(slot);
}

// The leading space separates the mark from the value attribute before it. Both results are string
// literals, so the pointer stays valid after the return.
const char* selected_if(bool selected) {
    return selected ? " selected=\"selected\"" : "";
}

// Word 1 names the variable with the current prompt; the words from 2 on are the prompts to offer,
// up to the first empty word.
void write_prompts(ssi_call& call) {
    str current = call.lookup(call.word(1));
    str language = list_language(call);
    for (int i = 2;; i++) {
        str prompt = call.word(i);
        if (str_is_empty(prompt)) break;
        // A prompt without audio in this language is left out even when it is the current one;
        // then no option is marked.
        if (!has_audio_prompt(prompt, language)) continue;
        call.write(str_format("<option value=\"%m\"%S>%m</option>\r\n", prompt,
                              str_equals(prompt, current) ? " selected" : "",
                              translate(call.page, prompt, language)));
    }
}

void write_domains(ssi_call& call) {
    // Domain rows are never 0 in the walk below, so a current value of 0 marks no option.
    int current = str_to_int(call.lookup(call.word(1)));
    for (int32_t d = first(domains); d != 0; d = next_row(domains, d))
        call.write(str_format("<option value=\"%d\"%S>%m</option>\r\n", int(d),
                              d == current ? " selected" : "", get_domain_name(d)));
}

// Word 1 is the id and name of the select element and also the variable with the current code,
// word 2 the setting that lists the codes, word 3 an optional label for an empty first choice.
void write_languages(ssi_call& call) {
    str select = call.word(1);
    str current = call.lookup(select);
    str language = list_language(call);
    call.write(str_format("<select id=\"%m\" name=\"%m\" class=\"cCombo\">\r\n", select, select));
    str label = call.word(3);
    // The empty choice is marked only when no language is set. Its label is looked up under
    // usr_core_settings.htm, whichever page holds the list.
    if (!str_is_empty(label))
        call.write(str_format("<option value=\"\"%S>%m</option>\r\n",
                              selected_if(str_is_empty(current)),
                              translate(str("usr_core_settings.htm"), label, language)));
    int slot = find_setting(call.word(2));
    if (slot != setting_slots) {
        // With a setting of "en de fr" and a current value of "de", three options are written and
        // the second is marked.
        for (const str& code : split_to_list(ctrl_read_registry(slot), ' ')) {
            // Doubled spaces in the setting give empty items, which would otherwise become
            // nameless options.
            if (str_is_empty(code)) continue;
            call.write(str_format("<option value=\"%m\"%S>%m</option>\r\n", code,
                                  selected_if(str_equals(code, current)),
                                  translate(str(), code, language)));
        }
    }
    // Written on every path: an unknown setting still leaves a complete select element, with the
    // labelled choice at most.
    call.write(str("</select>\r\n"));
}

// Labels are optional words of the command; an empty one stays empty and is not looked up.
str translated_label(const ssi_call& call, const str& file, const str& word) {
    return str_is_empty(word) ? str() : translate(file, word, list_language(call));
}

}  // namespace

// These names and the branches of run_select_list_command have to agree; the null entry ends the
// list.
const char* const select_list_command_names[] = {
    "list_timezones", "list_profiles",  "list_dialplans", "list_melodies", "list_avail_prompts",
    "list_domains",   "list_languages", "list_moh",       "list_ringback", nullptr,
};

bool run_select_list_command(ssi_call& call) {
    const str& name = call.name;
    if (is(name, "list_timezones")) {
        call.write(
            get_timezone_options(call.session, call.word(1), call.word(2), list_language(call)));
    } else if (is(name, "list_profiles")) {
        call.write(button_profile_select(call.c.domain_id, call.lookup(call.word(1)), call.word(2),
                                         translated_label(call, call.page, call.word(3)),
                                         translated_label(call, call.page, call.word(4))));
    } else if (is(name, "list_dialplans")) {
        // A hook that is not set gives an empty list, yet the command still counts as handled and
        // the chain stops.
        if (page_hooks.dialplan_template_select)
            call.write(page_hooks.dialplan_template_select(call.session, call.word(1), call.word(2),
                                                           list_language(call)));
    } else if (is(name, "list_melodies")) {
        if (page_hooks.melody_select)
            call.write(page_hooks.melody_select(call.session, call.word(1), call.word(2),
                                                list_language(call)));
    } else if (is(name, "list_avail_prompts")) {
        write_prompts(call);
    } else if (is(name, "list_domains")) {
        // Every domain of the system: for system administrators only.
        if (!call.is_admin()) return false;
        write_domains(call);
    } else if (is(name, "list_languages")) {
        write_languages(call);
    } else if (is(name, "list_moh")) {
        // Word 2 names the select element when the setting or cell in word 1 should not: one word
        // serves as both, a second one replaces the element's name only.
        str select = str_is_empty(call.word(2)) ? call.word(1) : call.word(2);
        call.write(moh_select(call.c.domain_id, str_to_int(setting_or_cell(call, call.word(1))),
                              select, translated_label(call, call.page, call.word(3))));
    } else if (is(name, "list_ringback")) {
        str select = str_is_empty(call.word(2)) ? call.word(1) : call.word(2);
        // Unlike list_moh, this passes word 1 on as well as the element's name, and takes its
        // label from the texts of usr_core_settings.htm instead of the current page.
        call.write(ringback_select(
            call.c.domain_id, str_to_int(setting_or_cell(call, call.word(1))), select, call.word(1),
            translated_label(call, str("usr_core_settings.htm"), call.word(3))));
    } else {
        return false;
    }
    return true;
}
