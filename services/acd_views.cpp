// Views of an agent group's queue and agents: the queue as table rows and
// as a phone directory, report durations and agents' unavailable periods.
#include "services/acd_views.h"

#include <map>

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/caller_display.h"
#include "base/escape.h"
#include "base/format.h"
#include "base/time_text.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// The group's queued calls in ascending call-object id.
row_id_set group_calls(int group) {
    return select_rows(cobjs, str("iu"), str_from_int(group), str("type"), str("acd"));
}

str agent_user(const str& column_text) {
    // An empty or zero column means no agent and gives an empty name, without an account lookup.
    int account = str_to_int(column_text);
    return account != 0 ? get_account_user(account) : str();
}

}  // namespace

str acd_call_rows_html(int domain, int group, const str& connected_word, const str& ringing_word,
                       const str& waiting_word) {
    time_ms now = time_ms_now();
    str rows;
    for (int32_t call : group_calls(group)) {
        str caller = format_caller_display(get(cobjs, call, "from"), domain, str_empty);
        str called = format_caller_display(get(cobjs, call, "to"), domain,
                                           agent_user(get(cobjs, call, "ia")));
        time_ms entered = time_ms_parse(get(cobjs, call, "i7"));
        int64_t waited = (int64_t(now) - int64_t(entered)) / 1000;
        // The wall clock may be set back after the call entered; the wait is then shown as 0:00
        // and not as a negative time.
        if (waited < 0) waited = 0;
        str state = get(cobjs, call, "is");
        // States other than connected and ringing, such as "next" and "init", are shown with the
        // waiting word.
        const str& word = state == "connected" ? connected_word
                          : state == "ringing" ? ringing_word
                                               : waiting_word;
        // Minutes are not carried into hours: 125 seconds show as 2:05 and 3725 seconds as 62:05.
        str_append(rows, str_format("<tr><td>%s</td><td>%s</td><td>%s</td><td>%d:%s</td><td></td></tr>\r\n",
                                    text_to_html(caller), text_to_html(called), word,
                                    int(waited / 60), str_from_int(int(waited % 60), 2)));
    }
    return rows;
}

str acd_agents_phone_directory(int domain, int group) {
    str code = get(domains, domain, "code_connect");
    // Ringing calls first, then the waiting ones, then the connected ones,
    // each in call-object order.
    std::map<str, str, str_less_fn> entries;
    // Counts all calls of the group in walk order, so each key is unique and calls of equal rank
    // keep their order.
    int counter = 0;
    for (int32_t call : group_calls(group)) {
        str caller = format_caller_display(get(cobjs, call, "from"), domain, str_empty);
        str state = get(cobjs, call, "is");
        str name, telephone;
        const char* rank = "2";
        if (state == "connected") {
            name = str_format("%s/%s", caller, agent_user(get(cobjs, call, "ia")));
            rank = "3";
        } else {
            name = caller;
            // The number to dial is the domain's code_connect followed by the leg id: code *12 and
            // leg 345 give *12345. It stays empty for a connected call or when the domain has no
            // code.
            if (!str_is_empty(code)) telephone = code + get(cobjs, call, "leg");
            if (state == "ringing") rank = "1";
        }
        // The map sorts by this key. A ringing call met third gets "1 0002" and comes before a
        // connected one met first with "3 0000"; the zero padding keeps the text order equal to
        // the counting order up to 9999.
        entries[str_format("%S %s", rank, str_from_int(counter, 4))] = str_format(
            "<DirectoryEntry>\r\n<Name>%s</Name>\r\n<Telephone>%s</Telephone>\r\n"
            "</DirectoryEntry>\r\n",
            xml_escape(name), xml_escape(telephone));
        ++counter;
    }
    // A group without calls gives an empty string, not a directory without entries, so callers
    // have to handle that case.
    if (entries.empty()) return str();
    str list;
    for (auto& [key, entry] : entries) str_append(list, entry);
    return str_format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><WexoIPPhoneDirectory>\r\n<Title>%s</Title>\r\n"
        "<Prompt>%s</Prompt>\r\n%s</WexoIPPhoneDirectory>\r\n",
        xml_escape(get_account_display_name(group)), xml_escape(get_account_user(group)), list);
}

str format_seconds_hms(int64_t seconds) {
    // Zero and negative durations give an empty text. Otherwise 75 gives "01:15" and 3725 gives
    // "1:02:05"; hours appear only from 3600 seconds on.
    if (seconds <= 0) return str();
    int s = int(seconds);
    if (s < 3600) return str_format("%s:%s", str_from_int(s / 60, 2), str_from_int(s % 60, 2));
    return str_format("%d:%s:%s", s / 3600, str_from_int(s % 3600 / 60, 2),
                      str_from_int(s % 60, 2));
}

// An agent counts as available only while no reason speaks against it; an empty set of flags gives
// true.
bool all_login_flags_true(const login_flags& flags) {
    for (auto& [reason, value] : flags)
        if (!value) return false;
    return true;
}

// Replays the agent's login rows from the assumption that the agent starts logged in and not on
// DND, so the rows have to come in time order. Each change from unavailable to available closes a
// segment, cut to the window from begin to end.
void get_agent_unavailable_segments(int agent, int group, agent_timeline& timeline) {
    login_flags flags;
    flags[str("login")] = true;
    flags[str("dnd")] = true;
    bool available = true;
    time_ms last_change = 0;
    auto clamp = [&](time_ms t) {
        return t < timeline.begin ? timeline.begin : t > timeline.end ? timeline.end : t;
    };
    for (int32_t row :
         select_rows(login, str("e"), str_from_int(agent), str("g"), str_from_int(group))) {
        flags[get(login, row, "r")] = get(login, row, "a") == "true";
        time_ms t = time_ms_parse(get(login, row, "t"));
        bool now_available = all_login_flags_true(flags);
        // Overlapping reasons make one segment. Logout at 10:00, DND on at 10:05, login at 10:10
        // and DND off at 10:20 give 10:00 to 10:20, because last_change moves only when the
        // overall state does.
        if (now_available == available) continue;
        if (last_change != 0 && t != 0 && !available) {
            time_ms from = clamp(last_change), to = clamp(t);
            // A period wholly outside the window has both ends clamped to the same edge, and this
            // test drops it.
            if (from < to) timeline.segments.push_back({from, to});
        }
        last_change = t;
        available = now_available;
    }
    if (!available && last_change != 0 && last_change >= timeline.begin &&
        last_change < timeline.end) {
        // The agent is still unavailable after the last row. While the window is running, the
        // period stays open and is reported through since; once the window is over, it is closed
        // at its end.
        if (timeline.now < timeline.end)
            timeline.since = last_change;
        else
            timeline.segments.push_back({last_change, timeline.end});
    }
}

str agent_timeline_json(int agent, int group, time_ms now, time_ms begin, time_ms end) {
    agent_timeline timeline;
    timeline.now = now;
    timeline.begin = begin;
    timeline.end = end;
    get_agent_unavailable_segments(agent, group, timeline);
    str segments;
    for (auto& [from, to] : timeline.segments) {
        if (!str_is_empty(segments)) str_append_char(segments, ',');
        str_append(segments,
                   str_format("[%s,%s]", time_ms_format(from), time_ms_format(to)));
    }
    // A since of 0 stands for no open period, and the field is then left out of the JSON
    // altogether.
    str since = timeline.since != 0
                    ? str_format(",\"since\":%s", time_ms_format(timeline.since))
                    : str();
    return str_format("{\"begin\":%s,\"end\":%s,\"now\":%s,\"segments\":[%s]%s}",
                      time_ms_format(begin), time_ms_format(end), time_ms_format(now), segments,
                      since);
}
