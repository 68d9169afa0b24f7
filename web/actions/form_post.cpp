// The form post dispatch: the action words in their fixed order, each with
// its tests; the first present and allowed runs, nothing else after it.
#include "web/actions/form_post.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/domain_create.h"
#include "accounts/domain_removal.h"
#include "accounts/pages/moh_lists.h"
#include "accounts/trunk_record.h"
#include "base/memory_stats.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/actions/account_edit.h"
#include "web/actions/account_import.h"
#include "web/actions/account_parameters.h"
#include "web/actions/action_hooks.h"
#include "web/actions/admin_settings.h"
#include "web/actions/ajax_answers.h"
#include "web/actions/button_profiles.h"
#include "web/actions/dial_plan_forms.h"
#include "web/actions/domain_admin.h"
#include "web/actions/form_tests.h"
#include "web/actions/maintenance.h"
#include "web/actions/moh_uploads.h"
#include "web/actions/selected_rows.h"
#include "web/actions/session_actions.h"
#include "web/actions/uploads.h"
#include "web/pages/file_serving.h"
#include "web/pages/translations.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"

namespace {

// With pressed, the field may also arrive as the word plus ".x", so "save.x=14" asks for save.
// With given, just the field itself counts, so "editmoh.x=14" does not ask for editmoh.
enum word_test { pressed, given };

// What the session needs beyond the word itself.
enum action_right {
    // No test in the table beyond the session that post_file has already required. A row with this
    // right leaves any narrower test to its effect, as add_adrbook_entry and save_translation do.
    anyone,
    admin,
    trunk_right,
    dial_plan_right,
    account_right,
    // Wider than account_right, since it also admits plain users. The effects behind it therefore
    // hand the session's account to the operation along with the domain.
    own_rows_right,
    domain_admin,
    account_admin,  // the account right in the connection's domain
    with_session,
};

// An effect returns nothing, so a refusal inside it is not seen by run_first_action and does not
// resume the search. An effect that sends the answer itself must set a.answered, or post_file
// serves a page as well.
typedef void (*action_effect)(form_action& a);

struct action_row {
    const char* word;
    word_test test;
    action_right right;
    action_effect effect;  // null: not available in this build
};

// Decides from the connection alone, before any effect runs. A right without a case here falls
// through to false, so a new enum value is refused until it gets its own test.
bool passes(const http_connection& c, action_right right) {
    switch (right) {
        case anyone:
            return true;
        case admin:
            return has_admin_level(c);
        case trunk_right:
            return may_change_trunks(c);
        case dial_plan_right:
            return may_change_dial_plans(c);
        case account_right:
            return may_act_on_accounts(c);
        case own_rows_right:
            return may_act_on_own_rows(c);
        case domain_admin:
            return may_administer_connection_domain(c);
        case account_admin:
            // Both halves are needed: the first looks at the session's level and a setting but at
            // no particular domain, the second ties the session to the domain of this connection.
            return may_act_on_accounts(c) && may_administer_connection_domain(c);
        case with_session:
            return session_exists(c.session_id);
    }
    return false;
}

// The reason text for the refusal line. Keep it in step with passes: a right without a case here
// is logged with an empty reason.
const char* right_name(action_right right) {
    switch (right) {
        case anyone:
            return "anyone";
        case admin:
            return "needs administrator level";
        case trunk_right:
            return "needs the trunk right";
        case dial_plan_right:
            return "needs the dial plan right";
        case account_right:
            return "needs the account right";
        case own_rows_right:
            return "needs the own-rows right";
        case domain_admin:
            return "needs a domain administrator";
        case account_admin:
            return "needs the account right in the domain";
        case with_session:
            return "needs a session";
    }
    return "";
}

// Runs an account operation on the session's form view and keeps the
// variables it reports through.
template <class F>
void with_form_session(form_action& a, F operation) {
    // The operation works on a copy of the session's variables, and the copy then replaces the
    // whole map. Anything the operation wrote straight into a.session.session_variables in between
    // would be lost, so it must write through f.
    form_session f = account_form_session(a.session);
    operation(f);
    take_form_variables(a.session, f);
}

// Id 0 is what new_moh passes, and save_moh passes it again once a save is done; edit_moh passes
// the id from the request.
void load_moh(form_action& a, int moh_id) {
    with_form_session(a, [&](form_session& f) { load_moh_form(f, moh_id); });
}

void new_moh(form_action& a) {
    load_moh(a, 0);
}

void edit_moh(form_action& a) {
    load_moh(a, str_to_int(a.arg("editmoh")));
}

void dump(form_action&) {
    dump_everything();
}

void quickdump(form_action&) {
    quick_dump();
}

void add_dial_plan_row(form_action& a) {
    with_form_session(a, [&](form_session& f) { add_dial_plan(f, a.arg("name")); });
    on_data_changed();
}

// Adding the trunk and loading its form share one session view, so the variables of both steps
// reach the session in a single write. Without a "trunk" argument the trunk is added and no form
// is loaded.
void add_trunk_row(form_action& a) {
    with_form_session(a, [&](form_session& f) {
        add_trunk(f, a.args);
        if (!str_is_empty(a.arg("trunk"))) load_trunk_form(f, a.arg("trunk"));
    });
    on_data_changed();
}

void add_button_list(form_action& a) {
    // A button list is stored with its domain, so without a domain no row is created at all. The
    // check comes before new_row so that no ownerless row is left behind.
    if (a.domain <= 0) return;
    int32_t id = new_row(button_lists, true);
    // An id of 0 or less means there is no row to fill, and the cells must not be written.
    if (id <= 0) return;
    set_cell(button_lists, id, "name", a.arg("name"), false, false);
    set_cell(button_lists, id, "domain", str_from_int(a.domain), true, true);
    on_data_changed();
}

// Both variables are written on every search. An argument that is missing reads as empty, so it
// clears the value of the search before instead of leaving it in force.
void search_adrbook(form_action& a) {
    a.session.session_variables[str("search")] = a.arg("search");
    a.session.session_variables[str("maxlen")] = a.arg("maxlen");
}

// Writing server files is off; the word still ends the search.
void write_file(form_action&) {}

// Only a dial plan of the connection's domain becomes the one edited.
void edit_dial_plan(form_action& a) {
    int plan = str_to_int(a.arg("dialplanedit"));
    // The order matters: the row must be known to exist before its domain cell is read. With the
    // connection in domain 3, a plan whose cell holds 4 is refused, and so is an id without a row;
    // "dialplan" then keeps its earlier value.
    if (plan <= 0 || !row_exists(dial_plan, plan) ||
        str_to_int(get(dial_plan, plan, "domain")) != a.domain) {
        log_refused_action(a, "dialplanedit", "the dial plan is of another domain");
        return;
    }
    // The checked number is stored, not the raw argument, so later readers of the variable get
    // exactly the id that passed the test.
    a.session.session_variables[str("dialplan")] = str_from_int(plan);
}

void edit_texts(form_action& a) {
    a.session.session_variables[str("editmode")] = a.arg("editmode");
    dictionary_fetch_latest();
}

// The address, voicemail, recording, outbound and dial plan operations take the domain as text,
// while the account and trunk operations take the number.
str domain_text(const form_action& a) {
    return str_from_int(a.domain);
}

// This and the selected-row effects below that pass a domain use a.domain, which post_file took
// from the connection. The arguments choose the rows; a domain named among them is not what is
// passed as the domain.
void delete_accounts(form_action& a) {
    delete_selected_accounts(a.domain, a.args);
}
void reboot_accounts(form_action& a) {
    reboot_selected_accounts(a.domain, a.args);
}
void disable_accounts(form_action& a) {
    disable_selected_accounts(a.domain, a.args);
}
void enable_accounts(form_action& a) {
    enable_selected_accounts(a.domain, a.args);
}
void delete_trunks(form_action& a) {
    delete_selected_trunks(a.domain, a.args);
}
void disable_trunks(form_action& a) {
    disable_selected_trunks(a.domain, a.args);
}
void enable_trunks(form_action& a) {
    enable_selected_trunks(a.domain, a.args);
}
void delete_addresses(form_action& a) {
    delete_selected_adrbook(a.args, domain_text(a));
}
// White and black listing are one operation that differs only in the type text it sets on the
// selected rows.
void white_list(form_action& a) {
    set_selected_adrbook_type(a.args, domain_text(a), str("white"));
}
void black_list(form_action& a) {
    set_selected_adrbook_type(a.args, domain_text(a), str("black"));
}
void clear_registrations(form_action& a) {
    clear_selected_registrations(a.domain, a.args);
}
void remove_cellphones(form_action& a) {
    remove_selected_cellphone(a.domain, a.session, a.args);
}
void remove_emails(form_action& a) {
    remove_selected_email(a.domain, a.session, a.args);
}
void remove_macs(form_action& a) {
    remove_selected_mac(a.domain, a.session, a.args);
}

// The row's right is anyone, so the session's own account goes along with the domain. It is 0 when
// the session has no "id".
void delete_voicemails(form_action& a) {
    delete_selected_messages(a.args, domain_text(a), a.account);
}

void delete_recordings(form_action& a) {
    // Logged before the deletion, so the request is on record whatever the operation then does.
    // The line goes to the domain of the session's account, which need not be the domain of the
    // connection.
    web_log(get_account_domain(a.account), LOG_WEBSERVER, 7,
            "%S@%s: initiated delete recordings for %s from the web interface",
            session_level_name(a.session.session_level), a.session.session_variables[str("ip")],
            get_account_address(a.account));
    // The last argument tells the operation whether this session reaches the whole domain, because
    // the row's right admits plain users as well as administrators.
    delete_selected_recordings(a.args, domain_text(a), a.account,
                               may_access_domain(a.session, a.domain));
}

void delete_outbounds(form_action& a) {
    delete_selected_outbounds(a.args, domain_text(a), a.account);
}

void reset_outbounds(form_action& a) {
    reset_selected_outbounds(a.args, domain_text(a), a.account);
}

void delete_dialplans(form_action& a) {
    delete_selected_dialplans(a.args, domain_text(a));
}
// No domain is passed, as the selection is itself a list of domains; the admin right on the row is
// what guards it.
void delete_domains(form_action& a) {
    delete_selected_domains(a.args);
}
// The value of the word names the operation to run. The row tests for given, so the value is not
// empty when this is reached.
void run_account_action(form_action& a) {
    account_action(a.c, a.domain, a.arg("acc_action"));
}

// A contact reached over HTTP watches dialog events.
void add_registration(form_action& a) {
    str contact = a.arg("contact");
    if (str_is_empty(contact)) return;
    str scheme = str_lower(str_field(contact, 0, ':'));
    // The search for a colon matters because a contact of just "http" would otherwise pass as its
    // own first field. "HTTPS:x" is lowered to "https" and registers for "dialog"; "sip:40"
    // registers with an empty event.
    bool web = str_find(contact, str(":")) >= 0 &&
               (str_equals_cstr(scheme, "http") || str_equals_cstr(scheme, "https"));
    add_web_registration(a.session, contact, web ? str("dialog") : str_empty);
    on_data_changed();
}

// A domain-wide entry is the domain administrators' to change.
void add_adrbook_entry(form_action& a) {
    // Only the exact mode "domain" makes the entry shared; any other mode, or none, saves with
    // shared false. The table row lets every session in, so the stricter test for shared entries
    // has to stand here.
    bool shared = str_equals_cstr(a.arg("mode"), "domain");
    if (shared && !may_administer_connection_domain(a.c)) {
        log_refused_action(a, "addadrbook", "needs a domain administrator");
        return;
    }
    save_adrbook_entry(a.c, a.domain, shared, a.arg("adrbook"), a.arg("number"), a.arg("mobile"),
                       a.arg("first"), a.arg("last"), a.arg("type"), a.arg("cmc"), a.arg("comment"),
                       a.arg("speed"));
}

void save_buttons(form_action& a) {
    save_button_profile(a.session, a.args);
    on_data_changed();
}

void choose_buttons(form_action& a) {
    choose_button_profile(a.session, a.args);
    on_data_changed();
}

void save_dial_plan(form_action& a) {
    // The dial plan right also admits domain administrators, so the form operation is told
    // separately whether this session has administrator level.
    save_dial_plan_form(a.session, a.args, has_admin_level(a.c));
    on_data_changed();
}

// An account name goes only by a POST, and only where the session reaches
// the account's domain: a link or a page that is merely opened deletes
// nothing.
void delete_alias(form_action& a) {
    // The word may come from the query as well as from a form, so its presence does not prove a
    // POST. The compared text includes the space, so a longer method name that merely begins with
    // the same letters does not match.
    if (!str_equals_nocase(str_left(a.c.request_headers, 5), str("POST "))) {
        log_refused_action(a, "delalias", "needs a POST");
        return;
    }
    int alias = str_to_int(a.arg("delalias"));
    // An id without a row ends the action quietly, with nothing deleted and no refusal logged.
    if (alias <= 0 || !row_exists(user_alias, alias)) return;
    // The domain comes from the data: alias to user, user to domain. The row's right covered the
    // connection's domain only, so if alias 7 belongs to user 52 in domain 4 while the connection
    // is in domain 3, access to domain 4 is what must be tested.
    int domain = get_account_domain(str_to_int(get(user_alias, alias, "user")));
    if (!may_access_domain(account_form_session(a.session), domain)) {
        log_refused_action(a, "delalias", "the account is of another domain");
        return;
    }
    delete_account_alias(alias);
    on_data_changed();
}

void save_trunk(form_action& a) {
    save_trunk_form(a.session, a.args);
    on_data_changed();
}

void save_settings(form_action& a) {
    save_system_settings_form(a.args, a.session);
}

void save_moh(form_action& a) {
    save_moh_form(a.session, a.args);
    // Loading comes after saving, because it writes the session's variables back and could change
    // what save_moh_form is given. Id 0 then brings up the same form as new_moh.
    load_moh(a, 0);
}

void save_audio(form_action& a) {
    save_audio_form(a.session, a.args);
}

void restart(form_action&) {
    reboot_system();
}

void clear_wavcache(form_action& a) {
    clear_wav_cache_file(a.arg("file"));
}

// A port that is no number clears nothing.
void clear_callport(form_action& a) {
    str port = a.arg("port");
    clear_call_port(str_is_number(port) ? str_to_int(port) : -1);
}

void domain_log_level(form_action& a) {
    save_domain_log_level(a.args, a.session);
}

void delete_mohs(form_action& a) {
    delete_selected_mohs(a.args);
}

void delete_audiofiles(form_action& a) {
    delete_selected_audiofiles(a.args);
}

void delete_locations(form_action& a) {
    delete_selected_locations(a.args, a.session);
}

void delete_access_entries(form_action& a) {
    // Two sources are handled: the single id in "da" and the list in "entries". The list alone
    // does not start this action, since "da" is the word that the table looks for.
    delete_access_entry(str_to_int(a.arg("da")));
    str entries = a.arg("entries");
    // The loop has no count and stops at the first empty field. With da=5 and entries "7 9" it
    // removes 5, then 7 and 9, and ends at i=2; with no entries it ends at i=0.
    for (int i = 0;; i++) {
        str id = str_field_set(entries, i, str(" "));
        if (str_is_empty(id)) break;
        delete_access_entry(str_to_int(id));
    }
    on_data_changed();
}

void sync_redirect_macs_form(form_action&) {
    sync_redirect_macs_now();
}

// Only administrators change the dictionary.
void save_translation(form_action& a) {
    // Lower levels carry more rights, so this admits level_admin and below. For other sessions the
    // word still ends the search, and no refusal line is written, as the row itself passed.
    if (a.session.session_level <= level_admin)
        save_translation_form(a.arg("content"), a.arg("page"), a.arg("lang"));
}

// The order is binding: the first row whose word and tests pass runs.
const action_row action_rows[] = {
    {"save", pressed, admin, save_settings},
    {"savetar", pressed, admin, restore_from_archive},
    {"savepnp", pressed, admin, save_pnp_parameters},
    {"syncmacs", pressed, admin, sync_redirect_macs_form},
    {"importcert", pressed, admin, import_certificate},
    {"savemoh", pressed, admin, save_moh},
    {"newmoh", pressed, admin, new_moh},
    {"editmoh", given, admin, edit_moh},
    {"saveaudio", pressed, admin, save_audio},
    {"restart", pressed, admin, restart},
    {"upload", pressed, admin, upload_file},
    {"dump", pressed, admin, dump},
    {"quickdump", pressed, admin, quickdump},
    {"templates", pressed, anyone, save_page_template},
    {"translation", pressed, anyone, save_translation},
    {"adddialplan", pressed, dial_plan_right, add_dial_plan_row},
    {"addtrunk", pressed, trunk_right, add_trunk_row},
    {"setrates", pressed, trunk_right, set_trunk_rates},
    // A button list is shared by the domain.
    {"addbutton", pressed, domain_admin, add_button_list},
    {"addconf", pressed, anyone, nullptr},
    {"searchadrbook", pressed, anyone, search_adrbook},
    {"activesync", pressed, anyone, start_activesync},
    {"addadrbook", pressed, anyone, add_adrbook_entry},
    {"loadadrbook", pressed, anyone, import_adrbook_csv},
    {"deletetrunk", pressed, trunk_right, delete_trunk_form},
    {"deletewav", pressed, anyone, delete_prompt_file},
    {"clear_wavcache", pressed, admin, clear_wavcache},
    {"clear_callport", pressed, admin, clear_callport},
    {"write_file", pressed, anyone, write_file},
    {"deletepic", pressed, anyone, delete_picture_file},
    {"deletecert", pressed, admin, delete_certificate},
    {"editaccount", pressed, anyone, save_account_form},
    {"bulkupdate", given, account_admin, bulk_update_accounts},
    {"editfiles", pressed, anyone, nullptr},
    {"addacc", pressed, anyone, add_accounts_form},
    {"editdomain", pressed, domain_admin, save_domain_form},
    {"savedial", pressed, dial_plan_right, save_dial_plan},
    {"savetrunk", pressed, trunk_right, save_trunk},
    {"savebutton", pressed, anyone, save_buttons},
    {"editbutton", pressed, anyone, choose_buttons},
    {"addreg", pressed, anyone, add_registration},
    {"sendim", pressed, anyone, send_colleague_message},
    {"clearlog", given, admin, clear_memory_log},
    {"clearreg", given, anyone, clear_session_registrations},
    {"welcome", given, anyone, send_session_welcome},
    {"testemail", given, admin, send_test_email},
    {"checksync", given, anyone, send_check_sync_request},
    {"trunkdel", given, anyone, delete_trunk_by_value},
    {"delalias", given, domain_admin, delete_alias},
    {"trunkreg", given, anyone, reregister_trunk},
    {"adrbookdel", given, anyone, delete_adrbook_entry},
    {"domaindel", given, admin, delete_domain_alias_form},
    {"gotodomain", given, admin, go_to_domain},
    {"domainedit", given, admin, open_domain},
    {"dialplanedit", given, dial_plan_right, edit_dial_plan},
    {"dialplandel", given, dial_plan_right, delete_dial_plan_form},
    {"dialentrydel", given, dial_plan_right, delete_dial_plan_entry_form},
    {"bd", given, domain_admin, delete_button_list_form},
    {"send_cdr", given, anyone, send_cdr_report},
    {"sq", given, anyone, choose_agent_queue},
    {"addaccess", given, admin, add_access_entry},
    {"da", given, admin, delete_access_entries},
    {"bc", given, domain_admin, copy_button_list_form},
    {"msgdel", given, anyone, delete_voicemail_message},
    {"pagedel", given, anyone, nullptr},
    {"delete_conf", given, anyone, delete_conference},
    {"sched_conf", given, anyone, nullptr},
    {"load_conf", given, anyone, nullptr},
    // A given "delete_call" ends the search here, whatever it may do.
    {"delete_call", given, anyone, end_call},
    {"delete_selected", pressed, account_right, delete_accounts},
    {"reboot_selected", pressed, account_right, reboot_accounts},
    {"disable_selected", pressed, account_right, disable_accounts},
    {"enable_selected", pressed, account_right, enable_accounts},
    {"delete_trunks", pressed, trunk_right, delete_trunks},
    {"disable_trunks", pressed, trunk_right, disable_trunks},
    {"enable_trunks", pressed, trunk_right, enable_trunks},
    {"delete_address", pressed, account_right, delete_addresses},
    {"white_list", pressed, account_right, white_list},
    {"black_list", pressed, account_right, black_list},
    {"clear_reg", pressed, account_right, clear_registrations},
    {"remove_cellphone", pressed, account_right, remove_cellphones},
    {"remove_email", pressed, account_right, remove_emails},
    {"remove_mac", pressed, account_right, remove_macs},
    {"delete_voicemail", pressed, anyone, delete_voicemails},
    {"delete_recording", pressed, own_rows_right, delete_recordings},
    {"delete_outbound", pressed, own_rows_right, delete_outbounds},
    {"reset_outbound", pressed, own_rows_right, reset_outbounds},
    {"edit_texts", pressed, admin, edit_texts},
    {"delete_dialplan", pressed, account_right, delete_dialplans},
    {"delete_domain", pressed, admin, delete_domains},
    {"domain_log_level", pressed, anyone, domain_log_level},
    {"deletemoh", pressed, admin, delete_mohs},
    {"deleteaudio", pressed, admin, delete_audiofiles},
    {"deleteloc", pressed, account_right, delete_locations},
    {"acc_action", given, account_right, run_account_action},
    {"addob", pressed, anyone, add_outbound_numbers},
    {"setloc", pressed, anyone, set_session_location},
    {"addloc", pressed, anyone, add_location},
};

// Under both tests the value must not be empty, so a request with "da=" does not ask for the
// action da.
bool word_present(const http_connection& c, const action_row& row) {
    return row.test == pressed ? form_button_pressed(c.request_arguments, row.word)
                               : form_has_value(c, row.word);
}

// A refused word does not stop the search, but a permitted one does. If a plain user sends both
// "save" and "addreg", save is refused and logged, then addreg runs. If an administrator sends
// "restart" and "dump", only restart runs, because its row comes first.
void run_first_action(http_connection& c, http_session& s, form_action& a) {
    for (const action_row& row : action_rows) {
        // Presence is tested before the right, so refusals are logged just for words the request
        // really holds, not for the whole table.
        if (!word_present(c, row)) continue;
        if (!passes(c, row.right)) {
            log_refused_action(a, row.word, right_name(row.right));
            continue;
        }
        // A null effect must be caught before the call below. It ends the search like an action
        // that ran, so later words in the same request are not tried.
        if (row.effect == nullptr) {
            web_log(a.domain, LOG_WEBSERVER, 4, "Web action %S is not available", row.word);
            return;
        }
        // Written before the effect runs, so the line exists even when the effect restarts the
        // system. Level 8 is for actions that run; refused and unavailable ones are logged at 4.
        web_log(a.domain, LOG_WEBSERVER, 8, "Web action %S for %S", row.word,
                session_level_name(s.session_level));
        row.effect(a);
        return;
    }
    // A plain page view without arguments passes through here as well and should leave no line in
    // the log.
    if (!c.request_arguments.empty())
        web_log(a.domain, LOG_WEBSERVER, 9, "Web request names no action");
}

}  // namespace

// Looks up with find, which adds no entry for a missing name. Callers cannot tell a missing
// argument from an empty one; both give empty text.
str form_action::arg(const char* name) const {
    auto it = args.find(str(name));
    return it == args.end() ? str_empty : it->second;
}

// Takes a snapshot: changes to the result do not touch the session until take_form_variables is
// called. The login domain is the session's "domain" variable, not the connection's domain, and is
// 0 when the variable is missing.
form_session account_form_session(const http_session& s) {
    form_session f;
    f.level = s.session_level;
    auto it = s.session_variables.find(str("domain"));
    f.login_domain = it == s.session_variables.end() ? 0 : str_to_int(it->second);
    f.variables = s.session_variables;
    return f;
}

// Replaces the whole map, so a variable removed from f is removed from the session too. The level
// and the login domain in f are not written back.
void take_form_variables(http_session& s, const form_session& f) {
    s.session_variables = f.variables;
}

// Serves both the rights in the table and the tests inside effects. It only logs; the caller must
// itself return or move on to the next row.
void log_refused_action(const form_action& a, const char* word, const char* why) {
    web_log(a.domain, LOG_WEBSERVER, 4, "Web action %S from %s refused: %S", word,
            peer_ip_text(a.c), why);
}

void post_file(http_connection& c, const str& page) {
    // Checked before get_session. Without a session no action word is even looked at, and the page
    // is served as for a plain view.
    if (!session_exists(c.session_id)) {
        serve_file(c, page, str_empty, 0, 0);
        return;
    }
    http_session& s = get_session(c.session_id);
    auto id = s.session_variables.find(str("id"));
    // Holds references to the connection, the session and the arguments, so it must not outlive
    // this call. The account is 0 when the session has no "id".
    form_action a{c, s, c.request_arguments, c.domain_id,
                  id == s.session_variables.end() ? 0 : str_to_int(id->second)};
    run_first_action(c, s, a);
    // An action that has answered must not be followed by a page, or the request would be answered
    // twice.
    if (a.answered) return;
    str target = page;
    if (str_is_empty(target)) {
        // Read after the action has run, so a "reg_link" that the action has just set decides the
        // page. If there is none, the target stays empty and serve_file gets the empty name.
        auto link = s.session_variables.find(str("reg_link"));
        if (link != s.session_variables.end()) target = link->second;
    }
    serve_file(c, target, str_empty, 0, 0);
}
