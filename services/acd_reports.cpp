// Agent-group reports: the day's figures and the newest calls.
#include "services/acd_reports.h"

#include <cstdint>
#include <map>
#include <set>

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/caller_display.h"
#include "base/escape.h"
#include "base/format.h"
#include "base/text_utils.h"
#include "base/time_values.h"
#include "base/timezone.h"
#include "calls/call_log.h"
#include "services/acd_views.h"
#include "services/acd_wallboard.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// One segment record as the reports read it, durations in whole seconds.
struct segment_row {
    // Whole seconds since the epoch, also the key by which the report sorts its call rows.
    uint32_t start = 0;
    int ivr = 0, ring = 0, talk = 0, hold = 0, idle = 0;
    // Zero when no agent took the call or the agent's account no longer exists.
    int agent = 0;
    // The local time of the end of talk.
    local_time end;
};

// Without the parameter hook the reports fall back to the 24-hour clock.
bool uses_twelve_hours(const str& zone) {
    return hooks.get_parameter &&
           str_equals_cstr(hooks.get_parameter(zone, str("ampm"), str_empty), "12");
}

segment_row read_segment(int32_t row, const str& zone) {
    segment_row r;
    // The part before the point is kept: "1700000000.25" becomes 1700000000.
    r.start = uint32_t(str_to_unsigned(str_field(get(cdri, row, "s"), 0, '.')));
    r.ivr = ms_text_to_seconds(get(cdri, row, "di"));
    r.ring = ms_text_to_seconds(get(cdri, row, "dr"));
    r.talk = ms_text_to_seconds(get(cdri, row, "dt"));
    r.hold = ms_text_to_seconds(get(cdri, row, "dh"));
    r.idle = ms_text_to_seconds(get(cdri, row, "dl"));
    r.agent = str_to_int(get(cdri, row, "e"));
    // A deleted agent is cleared here, so the day's report files such a call under its reason and
    // not under an agent.
    if (r.agent != 0 && !row_exists(users, r.agent)) r.agent = 0;
    // With 10 s ivr, 15 s ring and 120 s talk the end is start + 145 s. Hold and idle are not
    // added.
    r.end = get_localtime3(r.start + uint32_t(r.ivr + r.ring + r.talk), zone);
    return r;
}

str acds_column(int group, const char* column) {
    // The group's users row holds, in "id", the number of its acds row.
    return get(acds, str_to_int(get(users, group, "id")), column);
}

struct agent_sums {
    int calls = 0, talk = 0, hold = 0, idle = 0;
};

str hours_minutes(time_ms t, time_ms day_start) {
    // Elapsed time since the start of the day: 545 minutes gives 9 hours and 5 minutes. It uses
    // the 24-hour form whatever the zone's setting.
    int64_t minutes = (int64_t(t) - int64_t(day_start)) / 60000;
    return str_format("%d:%2d", int(minutes / 60), int(minutes % 60));
}

}  // namespace

str format_clock_time(bool twelve_hour, int hour, int minute) {
    if (!twelve_hour) return str_format("%2d:%2d", hour, minute);
    // Midnight and noon both show as 12: 0:30 is "12:30A", 12:30 is "12:30P" and 13:30 is "1:30P".
    if (hour == 0) return str_format("12:%2dA", minute);
    if (hour < 12) return str_format("%d:%2dA", hour, minute);
    if (hour == 12) return str_format("12:%2dP", minute);
    return str_format("%d:%2dP", hour - 12, minute);
}

// Fills v in two passes. The first walks the group's records from the newest back through the
// report day, summing answered calls and counting the rest by reason; the second adds the group's
// listed agents and builds a row per agent. The "txt" format changes the call rows, while the
// agent table stays HTML.
void acd_queue_report(int group, acd_report_variables& v, bool previous_day, bool with_rows,
                      const str& format) {
    int domain = get_account_domain(group);
    str zone = get_domain_timezone(domain);
    bool twelve = uses_twelve_hours(zone);
    bool text = format == "txt";
    uint32_t reference = uint32_t(time_ms_to_seconds(time_ms_now()));
    // A report run shortly after midnight then covers the day just ended: 00:10 becomes 23:40 of
    // the day before, while 00:45 becomes 00:15 and stays on the same day.
    if (previous_day) reference -= 1800;
    int year = 0, month = 0, day = 0;
    time_ms day_start = local_day_start(reference, zone, year, month, day);
    v[str("date")] = str_format("%2d/%2d/%2d", year, month, day);

    int total = 0, completed = 0, other = 0;
    int counted[7] = {};
    int sums[5] = {};
    std::map<int, agent_sums> agents;
    std::multimap<uint32_t, str> rows;
    for (int32_t row = last_where(cdri, str("u"), str_from_int(group)); row != 0;
         row = prev_where_same(cdri, row, str("u"))) {
        segment_row r = read_segment(row, zone);
        const local_time& t = r.end;
        // A call belongs to the day on which its talk ended, in the domain's zone. A call that
        // began before midnight and ended after it counts for the new day.
        if (t.year != year || t.month != month || t.day != day) {
            const char* stop = nullptr;
            int row_value = 0, ref_value = 0;
            // The date is compared year first, then month, then day. For a report day of 1 March,
            // a record of 29 February stops at the month. Going back from the newest record, the
            // first older day ends the walk.
            if (t.year < year) {
                stop = "Ref year in zone %s %d, year %d, total acd calls %d";
                row_value = t.year, ref_value = year;
            } else if (t.year == year && t.month < month) {
                stop = "Ref month in zone %s %d, month %d, total acd calls %d";
                row_value = t.month, ref_value = month;
            } else if (t.year == year && t.month == month && t.day < day) {
                stop = "Ref day in zone %s %d, day %d, total acd calls %d";
                row_value = t.day, ref_value = day;
            }
            if (stop) {
                call_log(domain, LOG_APP, 5, stop, zone, row_value, ref_value, total);
                break;
            }
            call_log(domain, LOG_APP, 5, "Skipping CDR in zone %s record %d for %d/%d/%d", zone,
                     row, t.month, t.day, t.year);
            // A record later than the report day, such as one made after midnight when the
            // previous day is reported, is passed over and the walk goes on.
            continue;
        }
        ++total;
        str from = format_caller_display(get(cdri, row, "f"), domain, str_empty);
        str clock = format_clock_time(twelve, t.hour, t.minute);
        // Answered means an existing agent and at least one whole second of talk. Other calls go
        // to the reason counters below.
        if (r.agent != 0 && r.talk > 0) {
            // Answered calls alone enter these sums, so the averages further down divide by
            // completed and not by total.
            sums[0] += r.ivr, sums[1] += r.ring, sums[2] += r.talk, sums[3] += r.hold,
                sums[4] += r.idle;
            ++completed;
            agent_sums& a = agents[r.agent];
            ++a.calls, a.talk += r.talk, a.hold += r.hold, a.idle += r.idle;
            if (!with_rows) continue;
            str agent = get_account_user(r.agent);
            str to = format_caller_display(get(cdri, row, "t"), domain, agent);
            const char* form =
                text ? "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\r\n"
                     : "<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td>"
                       "<td style=\"text-align:right\">%s</td><td style=\"text-align:right\">%s</td>"
                       "<td style=\"text-align:right\">%s</td><td style=\"text-align:right\">%s</td>"
                       "<td style=\"text-align:right\">%s</td></tr>\r\n";
            // Keyed by start time, the rows come out oldest first although the walk runs newest
            // first. A multimap keeps both calls when two start in the same second.
            rows.insert({r.start, str_format(form, text ? from : text_to_html(from),
                                             text ? to : text_to_html(to), clock,
                                             text ? agent : xml_escape(agent),
                                             format_seconds_hms(r.ivr), format_seconds_hms(r.ring),
                                             format_seconds_hms(r.talk),
                                             format_seconds_hms(r.hold),
                                             format_seconds_hms(r.idle))});
            continue;
        }
        int counter = acd_reason_counter(domain, get(cdri, row, "r"));
        // A negative counter means a reason without a column of its own. Other values index
        // counted, in the order of the names array below.
        if (counter < 0)
            ++other;
        else
            ++counted[counter];
        if (!with_rows) continue;
        str to = format_caller_display(get(cdri, row, "t"), domain, str_empty);
        // The agent column is left empty so that the ivr and ring times line up with those of
        // answered calls.
        const char* form = text ? "%s\t%s\t%s\t\t%s\t%s\r\n"
                                : "<tr><td>%s</td><td>%s</td><td>%s</td><td></td>"
                                  "<td style=\"text-align:right\">%s</td>"
                                  "<td style=\"text-align:right\">%s</td></tr>\r\n";
        rows.insert({r.start, str_format(form, text ? from : text_to_html(from),
                                         text ? to : text_to_html(to), clock,
                                         format_seconds_hms(r.ivr), format_seconds_hms(r.ring))});
    }

    v[str("num_talk")] = str_from_int(completed);
    // The order must match the numbers acd_reason_counter returns, because counted[i] is stored
    // under names[i].
    static const char* const names[] = {"redirect_waiting", "redirect_ringing",
                                        "redirect_anonymous", "hangup_waiting",
                                        "hangup_ringing",   "user_interaction",
                                        "reason_soap"};
    for (int i = 0; i < 7; ++i) v[str(names[i])] = str_from_int(counted[i]);
    v[str("reason_other")] = str_from_int(other);
    static const char* const kinds[] = {"ivr", "ring", "talk", "hold", "idle"};
    for (int i = 0; i < 5; ++i) {
        v[str_format("total_%S", kinds[i])] = format_seconds_hms(sums[i]);
        v[str_format("avg_%S", kinds[i])] =
            format_seconds_hms(completed > 0 ? sums[i] / completed : 0);
    }
    v[str("total_calls")] = str_from_int(total);
    // This can differ from num_talk, since redirect_anonymous, reason_soap and reason_other are
    // not subtracted. Of 10 calls with 6 answered, 3 hangup_waiting and 1 redirect_anonymous,
    // num_talk is 6 and this is 7.
    v[str("total_completed")] = str_from_int(
        total - (counted[0] + counted[1] + counted[3] + counted[4] + counted[5]));
    if (with_rows) {
        str calls;
        for (auto& [start, row] : rows) str_append(calls, row);
        v[str("calls")] = calls;
    }

    // Regular and escalation agents are joined into one list, with a space between them when both
    // are set.
    str names_text = acds_column(group, "all_agents");
    str escalation = acds_column(group, "escagents");
    if (!str_is_empty(names_text) && !str_is_empty(escalation)) str_append_char(names_text, ' ');
    str_append(names_text, escalation);
    for (const str& name : split_to_list(names_text, ' ')) {
        int agent = find_account(domain, name);
        // The bare index creates a zero entry, so a listed agent without calls still gets a row.
        // Agents who took calls keep their sums.
        if (agent != 0) agents[agent];
    }
    time_ms now = time_ms_now();
    std::map<str, str, str_less_fn> agent_rows;
    for (auto& [agent, a] : agents) {
        if (!row_exists(users, agent)) continue;
        agent_timeline timeline;
        timeline.begin = day_start;
        // The end is a fixed 24 hours after the start of the day.
        timeline.end = day_start + 86400 * time_ms(1000);
        timeline.now = now;
        get_agent_unavailable_segments(agent, group, timeline);
        str periods;
        for (auto& [from, to] : timeline.segments) {
            if (!str_is_empty(periods)) str_append_char(periods, ' ');
            str_append(periods, hours_minutes(from, day_start) + str("-") +
                                    hours_minutes(to, day_start));
        }
        // A nonzero since is an absence that has not ended, shown with an open end, as in
        // "12:30-13:15 16:40-".
        if (timeline.since != 0) {
            if (!str_is_empty(periods)) str_append_char(periods, ' ');
            str_append(periods, hours_minutes(timeline.since, day_start) + str("-"));
        }
        str user = get_account_user(agent);
        // Keyed by user name, the table comes out sorted by name and not by account number. An
        // agent without calls gets averages of 0.
        agent_rows[user] = str_format(
            "<td>%s</td><td>%s</td><td>%s</td><td>%d</td><td>%s</td><td>%s</td><td>%s</td>"
            "<td>%s</td><td>%s</td><td>%s</td>",
            text_to_html(user), text_to_html(get_account_display_name(agent)),
            text_to_html(periods), a.calls, format_seconds_hms(a.talk), format_seconds_hms(a.hold),
            format_seconds_hms(a.idle), format_seconds_hms(a.calls ? a.talk / a.calls : 0),
            format_seconds_hms(a.calls ? a.hold / a.calls : 0),
            format_seconds_hms(a.calls ? a.idle / a.calls : 0));
    }
    str agent_text;
    for (auto& [user, row] : agent_rows) str_append(agent_text, str("<tr>") + row + str("</tr>\r\n"));
    v[str("agents")] = agent_text;
}

// Builds table rows for the newest calls whatever their day or outcome, at most count of them; a
// count of zero or less gives an empty string.
str acd_report_html(int group, int count) {
    int domain = get_account_domain(group);
    str zone = get_domain_timezone(domain);
    bool twelve = uses_twelve_hours(zone);
    str out;
    // Row ids grow with time: the newest first, and only as many as shown.
    int32_t row = last_where(cdri, str("u"), str_from_int(group));
    for (int n = 0; row != 0 && n < count; ++n, row = prev_where_same(cdri, row, str("u"))) {
        segment_row r = read_segment(row, zone);
        str when = str_format("%d/%d %s", r.end.month, r.end.day,
                              format_clock_time(twelve, r.end.hour, r.end.minute));
        // A call without an agent leaves its cell empty. The text goes through text_to_html below,
        // as caller and called party do.
        str agent = r.agent != 0 ? get_account_name_addr(r.agent, str_empty) : str();
        str_append(out, str_format("<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td>"
                                   "<td>%s</td><td>%s</td><td>%s</td></tr>\r\n",
                                   when, text_to_html(get(cdri, row, "f")),
                                   text_to_html(get(cdri, row, "t")), text_to_html(agent),
                                   format_seconds_hms(r.ivr), format_seconds_hms(r.ring),
                                   format_seconds_hms(r.talk), format_seconds_hms(r.hold)));
    }
    return out;
}
