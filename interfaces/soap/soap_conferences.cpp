// Scheduled conference operations over SOAP: ScheduleConference books a
// conference room for a moderator, ModifyConference changes a booking and
// re-plans its dial-outs, DeleteConference cancels it. Only the booking's
// own moderator may change or cancel it.
#include "accounts/account_lookup.h"
#include "base/format.h"
#include "interfaces/soap/soap_operations.h"
#include "services/conference_schedule.h"
#include "services/scheduled_calls.h"
#include "services/service_notices.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// What every conference request starts with: the domain and the
// moderator named by "Domain" and "Extension".
struct conference_request {
    str_map fields;
    int id = 0;  // "Id", 0 when missing or no number
    int domain = 0;
    int moderator = 0;
};

str field(const conference_request& r, const char* name) {
    return soap_field(r.fields, name);
}

// The moderator: the account of the lowest name of the domain that is
// exactly "Extension"; 0 after a log line. `missing_account` is the line
// for a name whose row names no account.
int find_moderator(const conference_request& r, const char* missing_account) {
    str extension = field(r, "extension");
    str domain_name = field(r, "domain");
    row_id_set names =
        select_rows(user_alias, str("domain"), str_from_int(r.domain), str("name"), extension);
    if (names.empty()) {
        soap_refuse(str_format("Schedule Conf: Could not find %s@%s", extension, domain_name));
        return 0;
    }
    int account = str_to_int(get(user_alias, *names.begin(), "user"));
    if (account == 0 || !row_exists(users, account)) {
        soap_refuse(str_format(missing_account, extension, domain_name));
        return 0;
    }
    return account;
}

// Reads the request and resolves its domain and moderator; false after
// the refusal's log line. A session that administers no such domain acts
// only as its own account.
bool start_request(soap_session& s, const str& content, conference_request& r, bool needs_id,
                   const char* missing_account) {
    r.fields = soap_read_fields(content);
    r.id = str_to_int(field(r, "id"));
    bool complete = !str_is_empty(field(r, "domain")) && !str_is_empty(field(r, "extension"));
    if (!needs_id) {
        for (const char* name : {"room", "starttime", "endtime", "participants"})
            complete = complete && !str_is_empty(field(r, name));
    }
    if (!complete || (needs_id && r.id <= 0)) {
        soap_refuse(
            str(needs_id ? "Invalid SOAP message or wrong schedule id" : "Invalid SOAP message"));
        return false;
    }
    r.domain = soap_find_domain(field(r, "domain"));
    if (r.domain == 0) return false;
    r.moderator = find_moderator(r, missing_account);
    if (r.moderator == 0) return false;
    if (!soap_may_access_domain(s, r.domain) && soap_session_account(s) != r.moderator) {
        soap_refuse(str_format("Schedule Conf: No right to act for %s@%s", field(r, "extension"),
                               field(r, "domain")));
        return false;
    }
    return true;
}

// The booking of the request, or 0 after "not found" (`missing`) when there
// is none or its room is of another domain. A booking of another moderator
// is 0 without a log line.
int32_t find_booking(const conference_request& r, const char* missing) {
    int32_t row = r.id;
    bool found = row_exists(schedules, row) &&
                 get_account_domain(str_to_int(get(schedules, row, "id"))) == r.domain;
    if (!found) {
        soap_refuse(str_format(missing, r.id, field(r, "domain")));
        return 0;
    }
    return str_to_int(get(schedules, row, "moderator")) == r.moderator ? row : 0;
}

str index_answer(const char* name, int index) {
    return soap_answer(name, str_format("<Index>%d</Index>", index));
}

}  // namespace

str soap_schedule_conference(soap_session& s, const str& content) {
    conference_request r;
    if (!start_request(s, content, r, false, "Schedule Conf: Could not find %s@%s"))
        return index_answer("ScheduleConferenceResponse", 0);
    int32_t row = create_conference_schedule(
        str_from_int(r.moderator), field(r, "room"), field(r, "date"), field(r, "starttime"),
        field(r, "endtime"), field(r, "name"), field(r, "participants"), field(r, "numbers"),
        field(r, "record"), str("no_mod"), str("no_change"), field(r, "initiate"));
    return index_answer("ScheduleConferenceResponse", row);
}

str soap_modify_conference(soap_session& s, const str& content) {
    const char* answer = "ModifyConferenceResponse";
    conference_request r;
    if (!start_request(s, content, r, true,
                       "Schedule Conf: Could not find extension %s in domain %s"))
        return index_answer(answer, r.id);
    int32_t row = find_booking(r, "Schedule Conf: Could not find id %d in domain %s");
    if (row == 0) return index_answer(answer, r.id);

    // Every look-up first: a time or a room that does not read changes
    // nothing.
    str zone = get_account_timezone(r.moderator);
    uint32_t old_start = str_to_unsigned(get(schedules, row, "start"));
    uint32_t old_end = str_to_unsigned(get(schedules, row, "end"));
    uint32_t start = old_start, end = old_end;
    if (!str_is_empty(field(r, "starttime")))
        start = parse_schedule_time(zone, field(r, "date"), field(r, "starttime"));
    if (!str_is_empty(field(r, "endtime")))
        end = parse_schedule_time(zone, field(r, "date"), field(r, "endtime"));
    if (start == 0 || end == 0 || end <= start) {
        soap_refuse(str("Setup conference: Time not okay"));
        return index_answer(answer, r.id);
    }
    str room_name = field(r, "room");
    int room = 0;
    if (!str_is_empty(room_name)) {
        room = find_account(r.domain, room_name);
        if (room == 0 || !is_conference(room)) {
            soap_refuse(str_format(
                room == 0 ? "Conference room %s not found" : "Account %s is not a conference",
                room_name));
            return index_answer(answer, r.id);
        }
    }

    // The dial-outs already planned go when the times or the numbers change
    // or the request turns them off; they are planned again (at the new
    // start) when the request turns them on or they were just removed.
    str initiate = field(r, "initiate");
    str numbers = field(r, "numbers");
    bool times_changed = start != old_start || end != old_end;
    bool numbers_changed =
        !str_is_empty(numbers) && !str_equals(numbers, get(schedules, row, "numbers"));
    bool planned = str_equals_cstr(get(schedules, row, "initiate_call"), "true");
    bool removed = false;
    if (planned && (times_changed || numbers_changed || str_equals_cstr(initiate, "false"))) {
        unschedule_call(str_to_int(get(schedules, row, "moderator")), str("conf_join"), row);
        removed = true;
    }
    bool plan = (str_equals_cstr(initiate, "true") && (!planned || removed)) ||
                (str_is_empty(initiate) && removed);

    if (!str_is_empty(field(r, "name")))
        set_cell(schedules, row, "name", field(r, "name"), true, true);
    if (room != 0) set_cell(schedules, row, "id", str_from_int(room), true, true);
    if (times_changed) {
        set_cell(schedules, row, "start", str_from_unsigned(start), true, true);
        set_cell(schedules, row, "end", str_from_unsigned(end), true, true);
    }
    if (!str_is_empty(field(r, "record")))
        set_cell(schedules, row, "record", field(r, "record"), true, true);
    if (!str_is_empty(initiate)) set_cell(schedules, row, "initiate_call", initiate, true, true);
    // The new numbers are kept, so that the dial-outs rebuilt at start-up
    // are the ones planned here.
    if (numbers_changed) set_cell(schedules, row, "numbers", numbers, true, true);
    if (plan) plan_schedule_dial_outs(row);
    if (!str_is_empty(field(r, "participants"))) {
        set_cell(schedules, row, "emails", field(r, "participants"), true, true);
        if (conference_schedule_hooks.send_conference_invitations)
            conference_schedule_hooks.send_conference_invitations(row);
    }
    return index_answer(answer, r.id);
}

str soap_delete_conference(soap_session& s, const str& content) {
    conference_request r;
    if (!start_request(s, content, r, true, "Schedule Conf: Could not find %s@%s"))
        return index_answer("DeleteConferenceResponse", r.id);
    int32_t row = find_booking(r, "Schedule Conf: Could not find %d at domain %s");
    if (row != 0) delete_conference_schedule(row);
    return index_answer("DeleteConferenceResponse", r.id);
}
