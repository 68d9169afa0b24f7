// Simple form saves for the REST list actions.
#include "web/actions/simple_saves.h"

#include "accounts/account_lookup.h"
#include "calls/call_routing.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/actions/account_parameters.h"
#include "web/actions/action_hooks.h"
#include "web/actions/button_profiles.h"
#include "web/actions/form_post.h"
#include "web/actions/form_tests.h"
#include "web/actions/selected_rows.h"
#include "web/actions/session_actions.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"

namespace {

// A personal entry of the account; an entry id of another domain or account
// stores nothing.
void save_personal_entry(form_action& a, const str& domain_text, const str& account_text) {
    // Row 0 asks for a new entry; any other id must name an existing one. Domain and user are
    // compared as text, so both arguments must be written just as the table stores them.
    int32_t row = str_to_int(a.arg("adrbook"));
    if (row != 0 && (!row_exists(adrbook, row) || get(adrbook, row, "domain") != domain_text ||
                     get(adrbook, row, "user") != account_text)) {
        on_data_changed();
        return;
    }
    if (row == 0) {
        // A new entry needs a real account: without one its user would not name an owner, and the
        // entry would not be personal.
        if (str_to_int(account_text) <= 0) return;
        row = new_row(adrbook, false);
        if (row <= 0) return;
        // Owner columns are written at creation only. An existing row got past the test above, so
        // it already holds these values.
        set_cell(adrbook, row, "domain", domain_text, false, true);
        set_cell(adrbook, row, "user", account_text, false, true);
    }
    int domain = str_to_int(domain_text);
    set_cell(adrbook, row, "display_number", a.arg("number"), false, true);
    // Each number is kept twice: as typed for display, and normalized by the rules of the domain.
    // Change both together, or the shown number and the stored one drift apart.
    set_cell(adrbook, row, "number", normalize_phone_number(domain, a.arg("number")), false, true);
    set_cell(adrbook, row, "display_mopbile", a.arg("mobile"), false, true);
    set_cell(adrbook, row, "mobile", normalize_phone_number(domain, a.arg("mobile")), false, true);
    set_cell(adrbook, row, "first", a.arg("first"), false, true);
    // The form's "last" goes into the column "name"; import_adrbook_csv stores the last name there
    // too.
    set_cell(adrbook, row, "name", a.arg("last"), false, true);
    set_cell(adrbook, row, "type", a.arg("type"), false, true);
    set_cell(adrbook, row, "cmc", a.arg("cmc"), false, true);
    set_cell(adrbook, row, "comment", a.arg("comment"), false, true);
    str code = a.arg("speed");
    // A result of true means the speed dial was refused. The entry is still saved, but its speed
    // dial is emptied, and that also drops a code the row had before.
    bool refused = claim_personal_speed_dial(domain_text, account_text, row, code);
    set_cell(adrbook, row, "speed", refused ? str_empty : code, true, true);
    on_data_changed();
}

}  // namespace

// Runs the first action whose button word is found in the arguments; the order of the tests
// decides when several are present, and no match does nothing. Domain and account come from the
// two texts, while the session is that of the connection.
void save_form_data(http_connection& c, str_map& args, const str& domain_text,
                    const str& account_text) {
    http_session& session = get_session(c.session_id);
    int domain = str_to_int(domain_text);
    int account = str_to_int(account_text);
    // The actions of the form post take a form_action, so one is built here from the path's domain
    // and account; they then run unchanged.
    form_action a{c, session, args, domain, account};
    auto pressed = [&](const char* word) { return form_button_pressed(args, word); };
    if (pressed("delete_address")) {
        delete_selected_adrbook(args, domain_text);
    } else if (pressed("white_list")) {
        set_selected_adrbook_type(args, domain_text, str("white"));
    } else if (pressed("black_list")) {
        set_selected_adrbook_type(args, domain_text, str("black"));
    } else if (pressed("searchadrbook")) {
        // Nothing is searched here: the terms are only left in the session.
        session.session_variables[str("search")] = a.arg("search");
        session.session_variables[str("maxlen")] = a.arg("maxlen");
    } else if (pressed("activesync")) {
        if (is_extension(account)) start_activesync_now(get_account_domain(account), account);
    } else if (pressed("addadrbook")) {
        save_personal_entry(a, domain_text, account_text);
    } else if (pressed("delete_recording") && may_act_on_own_rows(c)) {
        // Without the right to the account's own rows this branch is not taken and the tests below
        // go on. The last argument says whether the session may act for the whole domain.
        delete_selected_recordings(args, domain_text, account, may_access_domain(session, domain));
    } else if (pressed("delete_voicemail")) {
        delete_selected_messages(args, domain_text, account);
    } else if (pressed("addconf")) {
        web_log(domain, LOG_WEBSERVER, 4, "Web action addconf is not available");
    } else if (pressed("sendim")) {
        // Receivers are picked by a.domain, so the message goes to extensions of the connection's
        // own domain, even if the path names another one. The sender remains the account of the
        // path.
        a.domain = c.domain_id;
        send_colleague_message_from(a, account);
    } else if (pressed("setloc")) {
        set_session_location(a);
    } else if (pressed("savebutton")) {
        save_button_profile(session, args);
        on_data_changed();
    }
}
