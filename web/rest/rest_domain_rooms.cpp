// Locations and hotel rooms of one domain.
#include "web/rest/rest_domain_rooms.h"

#include <list>

#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "accounts/account_upkeep.h"
#include "accounts/change_log.h"
#include "accounts/form_session.h"
#include "base/format.h"
#include "base/log.h"
#include "calls/billing/amounts.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/actions/form_post.h"
#include "web/rest/rest_auth.h"
#include "web/rest/rest_reply.h"
#include "web/server/http_connection.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"

namespace {

const char* const for_domain_admins = "REST: Unsupported call for domain admins";

bool is(const str& method, const char* word) {
    return str_equals_cstr(method, word);
}

// Reply body for a command refused as a whole. %j writes the reason as a quoted JSON string, so
// the format puts no quotes around it.
str failed(const char* reason) {
    return str_format("{\"status\":\"failed\", \"errors\":[{\"reason\":%j}]}", str(reason));
}

// Gathers reasons where failed would end the request: after two calls errors holds
// {"reason":"a"},{"reason":"b"}, ready to go between the brackets of an array. An empty string
// means that nothing was reported.
void add_error(str& errors, const char* reason) {
    if (!str_is_empty(errors)) str_append_char(errors, ',');
    str_append(errors, str_format("{\"reason\":%j}", str(reason)));
}

// Whether the location may be an account's: one of the domain's shared
// locations or the account's personal one.
bool location_of(int domain_id, int account_id, int location) {
    // Zero, a negative id and an id without a row are refused before any cell is read.
    if (location <= 0 || !row_exists(locations, location)) return false;
    if (str_to_int(get(locations, location, "domain")) != domain_id) return false;
    // An empty user cell marks a shared location; the text "17" makes it personal to account 17.
    str user = get(locations, location, "user");
    return str_is_empty(user) || str_to_int(user) == account_id;
}

// Builds one account's entry for the GET list. The options join two selections, the domain's rows
// with an empty user and those with this account as user, which are the two kinds that location_of
// accepts on a PUT.
str location_object(int domain_id, int account_id) {
    int l = str_to_int(get(users, account_id, "location"));
    // An account whose own cell is empty or 0 shows the domain's default. This affects the reply
    // alone; the account's cell stays as it is. With no default either, locid is "0".
    if (l == 0) l = str_to_int(get(domains, domain_id, "default_location"));
    std::list<str> options;
    str domain = str_from_int(domain_id);
    row_id_set ids = select_rows(locations, str("domain"), domain, str("user"), str_empty);
    for (int32_t row : select_rows(locations, str("domain"), domain, str("user"),
                                   str_from_int(account_id)))
        ids.insert(row);
    for (int32_t row : ids)
        options.push_back(str_format("{\"id\":\"%d\", \"name\":%j}", row, get(locations, row, "name")));
    return str_format(
        "{\"user\":%j,\"options\":[%s],\"locid\":\"%d\",\"locname\":%j,\"street\":%j,\"city\":%j,"
        "\"state\":%j,\"country\":%j}",
        get_account_user(account_id), rest_join(options), l, get(locations, l, "name"),
        get(locations, l, "street"), get(locations, l, "city"), get(locations, l, "state"),
        get(locations, l, "country"));
}

// Ties the change log entry to the write, log first, so that a command using this helper cannot
// change a setting without a record of it.
void set_logged(int account_id, const form_session& f, const str& text, const char* column,
                const str& value) {
    log_extension_change(account_id, f, text);
    set_account_setting(account_id, str(column), value);
}

}  // namespace

// Takes the elements in order and goes on after a failed one, so a reply of "failed" can follow
// parameters that did take effect. Names that match no branch are ignored without an error. If a
// name comes twice the later value wins, except for credit, where both amounts are added.
void apply_room_parameters(int account_id, const form_session& session, const json& body,
                           str& errors) {
    // A command without the array is valid: a check-in then changes nothing and is answered with
    // ok.
    if (!json_has_array(body, str("parameters"))) return;
    int domain_id = get_account_domain(account_id);
    for (const json& element : json_get_array(body, str("parameters")).array) {
        str n = rest_string(element, "name");
        str v = rest_string(element, "value");
        // An empty value is skipped, so no parameter can clear a cell. The check-sync names need a
        // value too, whatever its text.
        if (str_is_empty(n) || str_is_empty(v)) continue;
        if (str_equals_cstr(n, "name")) {
            log_extension_change(account_id, session, str("Setting name from ActionURL"));
            // "last, first"; runs of commas make no empty names.
            set_account_setting(account_id, str("display_name"), str_field_set(v, 0, str(",\r\n")));
            // Second field of the same split: "Smith,,Ann" gives "Smith" for display_name and
            // "Ann" here.
            set_account_setting(account_id, str("first_name"), str_field_set(v, 1, str(",\r\n")));
        } else if (str_equals_cstr(n, "email")) {
            set_logged(account_id, session, str("Setting email from ActionURL"), "email_address", v);
        } else if (str_equals_cstr(n, "dialplan")) {
            // Searches the account's own domain, so a plan that another domain offers as global is
            // not found by its name here.
            int32_t plan =
                find_row(dial_plan, str("name"), v, str("domain"), str_from_int(domain_id));
            if (plan == 0) {
                log_format(LOG_SOAP, 4, "Command checkin: Dial plan %s not found in domain %s", v,
                           get_domain_name(domain_id));
                add_error(errors, "Requested dial plan not found.");
                continue;
            }
            log_extension_change(account_id, session, str("Setting dialplan from ActionURL"));
            // The cell takes the row id of the plan, not the name that was sent.
            set_cell(users, account_id, "dial_plan", str_from_int(plan), true, true);
        } else if (str_equals_cstr(n, "credit")) {
            // The value is added to the balance and does not replace it: a credit of 5 and a value
            // of 2 make 7, and sending the command again adds 2 more. The log entry is written
            // before the value is known to be a number.
            log_extension_change(account_id, session, str("Add credit from ActionURL"));
            str sum;
            // An amount that is no number leaves the credit as it was.
            if (add_amounts(sum, get(users, account_id, "credit"), v))
                set_cell(users, account_id, "credit", sum, true, true);
        } else if (str_equals_cstr(n, "check-sync;reboot=true") ||
                   str_equals_cstr(n, "check-sync;reboot=false")) {
            // Whether to reboot is read from the name, not from the value.
            if (account_id != 0 && str_to_int(get(users, account_id, "domain")) == domain_id)
                send_check_sync(account_id, str_equals_cstr(n, "check-sync;reboot=true"));
            else
                add_error(errors, "User or domain not found.");
        }
    }
}

// GET lists one object for each account of type extensions; PUT sets the location of the one
// account that "user" names. An authorised PUT is answered with {} even if the user is unknown or
// the location refused, so a caller has to GET again to see what was stored.
void rest_domain_location(http_connection& c, int domain_id, const str& method, const str& body) {
    if (!rest_domain_auth(c, domain_id)) return rest_forbidden(c);
    str domain = str_from_int(domain_id);
    if (is(method, "GET")) {
        std::list<str> items;
        for (int32_t a : select_rows(users, str("domain"), domain, str("type"), str("extensions")))
            items.push_back(location_object(domain_id, a));
        return rest_reply(c, str_format("[%s]", rest_join(items)));
    }
    if (!is(method, "PUT")) return rest_unsupported(c, for_domain_admins);
    json request = json_from_text(body);
    str loc = rest_string(request, "loc");
    // Goes through the domain's aliases, so each alias name of an account leads to it. No alias
    // row and an empty user cell both end as account 0.
    int32_t alias = find_row(user_alias, str("domain"), domain, str("name"),
                             rest_string(request, "user"));
    int account = alias == 0 ? 0 : str_to_int(get(user_alias, alias, "user"));
    if (account == 0) return rest_reply(c, str("{}"));
    // An id of another domain's or another account's location is not taken.
    if (!str_is_empty(loc) && str_to_int(loc) != 0 && !location_of(domain_id, account, str_to_int(loc))) {
        web_log(domain_id, LOG_WEBSERVER, 4, "REST: Location %s is not one of account %d",
                log_safe_text(loc, false), account);
        return rest_reply(c, str("{}"));
    }
    // An empty loc or "0" also gets here and clears the account's choice; location_object then
    // shows the domain's default.
    set_cell(users, account, "location", loc, true, true);
    rest_reply(c, str("{}"));
}

// Runs one hotel command on the extension that room names. Most refusals reply through failed at
// once, while checkin and checkout gather errors from their parameters and leave the verdict to
// the end of the method. GET answers {} without looking up the room.
void rest_domain_room(http_connection& c, int domain_id, const str& method, const str& body,
                      const str& room, const str& command) {
    if (!rest_domain_auth(c, domain_id)) return rest_forbidden(c);
    if (is(method, "GET")) return rest_reply(c, str("{}"));
    if (!is(method, "PUT")) return rest_unsupported(c, for_domain_admins);
    json request = json_from_text(body);
    int a = find_account(domain_id, room);
    if (a == 0) return rest_reply(c, failed("User not found."));
    if (!is_extension(a)) return rest_reply(c, failed("User is not extension."));
    form_session f = account_form_session(rest_caller_session(c, domain_id));
    str errors;
    if (is(command, "checkin")) {
        apply_room_parameters(a, f, request, errors);
    } else if (is(command, "checkout")) {
        // The order counts: parameters applied after the reset are not undone by it, and the phone
        // is told last, when the final values are in place.
        reset_extension(a, f, true);
        apply_room_parameters(a, f, request, errors);
        send_check_sync(a, true);
    } else if (is(command, "setdnd") || is(command, "cleardnd")) {
        bool on = is(command, "setdnd");
        set_logged(a, f, str(on ? "Set DND to true" : "Set DND to false"), "dnd",
                   str(on ? "true" : "false"));
    } else if (is(command, "setwakeup")) {
        // A missing wakeuptime is refused, and so is one that is no JSON string, such as the bare
        // number 700. An empty string passes and has the effect of clearwakeup.
        if (!json_has_string(request, str("wakeuptime")))
            return rest_reply(c, failed("Could not find wakeuptime."));
        str t = rest_string(request, "wakeuptime");
        set_logged(a, f, str_format("Set wakeup time to %s", t), "wakeup", t);
    } else if (is(command, "clearwakeup")) {
        set_logged(a, f, str("Clear wakeup time"), "wakeup", str_empty);
    } else {
        return rest_reply(c, failed("Command not found."));
    }
    // Only checkin and checkout can fill errors, already joined by commas, so the text goes into
    // the array as it stands.
    if (str_is_empty(errors)) return rest_reply(c, str("{\"status\":\"ok\"}"));
    rest_reply(c, str_format("{\"status\":\"failed\", \"errors\":[%s]}", errors));
}
