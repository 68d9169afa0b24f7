// The session account's actions of the form post.
#include "web/actions/session_actions.h"

#include <set>

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/format.h"
#include "base/pattern.h"
#include "base/random.h"
#include "calls/call_objects.h"
#include "calls/instant_messages.h"
#include "services/attendant_shared.h"
#include "services/hoot_pages.h"
#include "services/ivrnode_handler.h"
#include "services/mailbox_files.h"
#include "services/service_notices.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/actions/action_hooks.h"
#include "web/actions/form_post.h"
#include "web/actions/form_tests.h"
#include "web/actions/moh_uploads.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"

namespace {

// True when the session has an account and that account's domain is the domain of the action.
// Account 0 fails before the users table is read. The actions below that use this test do nothing
// for an account of another domain, without a log line.
bool in_connection_domain(const form_action& a) {
    return a.account != 0 && str_to_int(get(users, a.account, "domain")) == a.domain;
}

// The text goes in as an argument and not as the format, so a percent sign in a location name or
// token prints as it stands.
void log_location(const form_action& a, const str& text) {
    web_log(a.domain, LOG_WEBSERVER, 3, "%s", text);
}

}  // namespace

// Deletes a scheduled conference only for its moderator. With moderator 12 and session account 15
// the row stays and the refusal is logged. An id of 0 or one without a row ends at the same log
// line; a session without an account returns silently.
void delete_conference(form_action& a) {
    if (a.account == 0) return;
    int schedule = str_to_int(a.arg("delete_conf"));
    if (schedule > 0 && row_exists(schedules, schedule) &&
        str_to_int(get(schedules, schedule, "moderator")) == a.account) {
        hooks.delete_conference_schedule(schedule);
        return;
    }
    web_log(get_account_domain(a.account), LOG_APP, 2,
            "Cannot delete conference because ID does not match moderator ID");
}

// The sender is the account of the connection, not a.account. save_form_data calls the function
// below directly, because there the sender is the account named by the path.
void send_colleague_message(form_action& a) {
    send_colleague_message_from(a, a.c.account_id);
}

// Sends "im_msg" to the active extensions of a.domain whose user name matches one of the
// space-separated patterns in "im_dest". The first empty field ends the pattern list, and an empty
// list sends nothing.
void send_colleague_message_from(form_action& a, int sender) {
    std::vector<str> patterns;
    str destinations = a.arg("im_dest");
    for (int i = 0;; i++) {
        str p = str_field_set(destinations, i, str(" "));
        if (str_is_empty(p)) break;
        patterns.push_back(p);
    }
    int delivered = 0;
    if (!patterns.empty()) {
        // Made once before the loop, so that all receivers of this post get the same subject.
        str subject = str("IM") + random_token(8);
        for (int account : select_active_accounts(str("domain"), str_from_int(a.domain))) {
            if (account == sender || !is_extension(account)) continue;
            str user = get_account_user(account);
            for (const str& p : patterns) {
                if (!pattern_match(user, p)) continue;
                delivered += send_instant_message(sender, account, 0, a.arg("im_msg"),
                                                  str("text/plain"), subject, 0);
                // One match is enough: if two patterns both match user 41, that account still gets
                // a single message.
                break;
            }
        }
    }
    // Written even when nothing was sent, so a count from an earlier post does not stay in the
    // session.
    a.session.session_variables[str("im_delivered")] = str_from_int(delivered);
}

// The message must exist and its "user" must be the session account; an id that belongs to another
// mailbox is ignored without a log line.
void delete_voicemail_message(form_action& a) {
    int message = str_to_int(a.arg("msgdel"));
    if (a.account == 0 || message <= 0 || !row_exists(messages, message) ||
        str_to_int(get(messages, message, "user")) != a.account)
        return;
    hooks.erase_message(message);
    // After the erase, because before it the waiting state would be refreshed with the message
    // still there.
    hooks.update_mwi_state(a.account);
}

// The prompts of attendants and IVR nodes, and the greetings, name and
// ringback tone of extensions.
void delete_prompt_file(form_action& a) {
    str file = a.arg("file");
    // The name is tested once here, ahead of all branches, since it comes from the form and is
    // handed on to the delete function of whichever type applies.
    if (a.account == 0 || str_is_empty(file) || !is_plain_file_name(file)) return;
    // The account type picks the delete function. Attendants and IVR nodes are told by the text of
    // their "type" column, extensions and hoots by their own tests; any other type only leaves a
    // log line.
    if (str_equals_cstr(get(users, a.account, "type"), "attendants"))
        delete_attendant_wav(a.account, file);
    else if (str_equals_cstr(get(users, a.account, "type"), "ivrnodes"))
        delete_ivrnode_wav(a.account, file);
    else if (is_extension(a.account))
        delete_extension_file(a.account, file);
    else if (is_hoot(a.account))
        delete_hoot_wav(a.account, file);
    else
        web_log(a.domain, LOG_WEBSERVER, 4, "Web action deletewav is not available for %s",
                get(users, a.account, "type"));
}

// The file name is fixed, so unlike delete_prompt_file nothing from the form needs testing.
void delete_picture_file(form_action& a) {
    if (a.account != 0 && is_extension(a.account)) delete_extension_file(a.account, str("picture"));
}

void clear_session_registrations(form_action& a) {
    if (in_connection_domain(a)) clear_account_registrations(a.account);
    // Runs whether or not registrations were cleared.
    on_data_changed();
}

void send_session_welcome(form_action& a) {
    if (in_connection_domain(a)) send_welcome_email(a.account);
}

void start_activesync(form_action& a) {
    if (in_connection_domain(a) && is_extension(a.account))
        start_activesync_now(get_account_domain(a.account), a.account);
}

void send_check_sync_request(form_action& a) {
    // The form gives the row id of one registration, so an account with several phones restarts
    // just the chosen one.
    int registration = str_to_int(a.arg("checksync"));
    if (!in_connection_domain(a) || registration == 0) return;
    // Only a binding of the account itself.
    if (str_to_int(get(registrations, registration, "tuser")) != a.account) return;
    // The event asks the phone to reboot as well as to fetch its settings, which interrupts a
    // phone in use.
    send_account_notify(a.account, registration, str("check-sync;reboot=true"), str_empty,
                        str_empty);
}

// Only a queue listed in the account's "showacd" setting can be chosen. With "70 71" listed, "71"
// matches the second field and is looked up, while "72" runs on to the empty field and changes
// nothing. An empty choice never matches, as the empty field returns first.
void choose_agent_queue(form_action& a) {
    if (a.account == 0 || !is_extension(a.account)) return;
    str chosen = a.arg("sq");
    str shown = get_account_setting(a.account, str("showacd"));
    for (int i = 0;; i++) {
        str q = str_field_set(shown, i, str(" "));
        if (str_is_empty(q)) return;
        if (q != chosen) continue;
        int queue = find_account(get_account_domain(a.account), chosen);
        // The session keeps the account id of the queue, not its name. If the name has no account
        // in the domain, the earlier choice stays.
        if (queue != 0) a.session.session_variables[str("queue")] = str_from_int(queue);
        return;
    }
}

void set_session_location(form_action& a) {
    str location = a.arg("location");
    if (a.account == 0) {
        log_location(a, str("locations: A user id must be set in the session"));
        return;
    }
    int id = str_to_int(location);
    // An empty or zero "location" leaves both the account and the session as they were; it does
    // not clear the location.
    if (id == 0) return;
    // A location of the domain or the account's own.
    if (!row_exists(locations, id) || str_to_int(get(locations, id, "domain")) != a.domain) {
        log_refused_action(a, "setloc", "the location is of another domain");
        return;
    }
    set_cell(users, a.account, "location", str_from_int(id), true, true);
    // The session keeps a copy of the id just stored, so the two must be changed together.
    a.session.session_variables[str("location")] = str_from_int(id);
}

void add_location(form_action& a) {
    str mode = a.arg("mode"), name = a.arg("name"), token = a.arg("tvalue");
    // Mode "user" needs an account on the connection and mode "domain" needs a domain in the
    // action. Any other mode passes this test.
    if ((str_equals_cstr(mode, "user") && a.c.account_id == 0) ||
        (str_equals_cstr(mode, "domain") && a.domain == 0)) {
        log_location(
            a, str_format("locations: %s mode must have a %s id set in the session", mode, mode));
        return;
    }
    if (str_is_empty(name) || str_is_empty(token)) {
        log_location(a, str("Location name or token value can't be empty"));
        return;
    }
    // The lookup names no domain, so a token value is unique over the whole table: one used in
    // another domain is refused here too.
    int32_t existing = find_row(locations, str("tvalue"), token);
    if (existing != 0) {
        log_location(a, str_format("The location with token value %s is already found, existing "
                                   "name %s",
                                   token, get(locations, existing, "name")));
        return;
    }
    int32_t row = new_row(locations, false);
    if (row <= 0) return;
    // The column names double as the form's argument names, so renaming either side breaks the
    // save.
    for (const char* column : {"name", "tvalue", "ttype"})
        set_cell(locations, row, column, a.arg(column), false, false);
    set_cell(locations, row, "domain", str_from_int(a.domain), false, false);
    for (const char* column : {"e911_num", "e911_ani", "city", "state", "street", "zip", "country"})
        set_cell(locations, row, column, a.arg(column), false, false);
    set_cell(locations, row, "user", a.session.session_variables[str("id")], true, true);
    on_data_changed();
}

// An administrator may end a call of any domain, others only one whose domain is a.domain. A call
// that has ended since the page was drawn has no row and is passed over.
void end_call(form_action& a) {
    int call = str_to_int(a.arg("delete_call"));
    if (call == 0 || !row_exists(cobjs, call)) return;
    if (has_admin_level(a.c) || str_to_int(get(cobjs, call, "domain")) == a.domain)
        clear_call_object(call);
}
