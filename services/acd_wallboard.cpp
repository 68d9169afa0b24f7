// Wallboard statistics of agent groups and their per-domain cache.
#include "services/acd_wallboard.h"

#include <list>
#include <map>

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "base/time_text.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "services/acd_agents.h"
#include "services/acd_views.h"
#include "services/attendant_shared.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// One finished JSON text with the key it was built for: groups and day_start must both match for
// reuse, and computed gives its age. acd_wallboard_json looks here first, and only builds from the
// live calls and the segment records when no entry fits.
struct cached_document {
    std::set<int> groups;
    time_ms day_start = 0;
    time_ms computed = 0;
    str text;
};
// Newest first per domain. A domain's documents stand only while its entry
// of acd_stats_cache does: every login and queue event of the domain drops
// that entry (clear_acd_stats_cache), and the next request drops these.
std::map<int, std::list<cached_document>> cached_documents;

// Totals of one group over the day. Each segment raises calls and then exactly one of completed,
// counted[i] or exit_other.
struct group_counters {
    int counted[7] = {};  // by acd_reason_counter
    int exit_other = 0;
    // Seconds, added up for completed segments alone, so completed is the divisor for their
    // averages.
    int sums[5] = {};     // ivr, ring, talk, hold, idle
    int completed = 0;
    int calls = 0;
};

struct agent_figures {
    int calls = 0;
    int talk = 0, hold = 0, idle = 0;
};

// Whole seconds, the fraction dropped: 125 over 3 gives 41. With n at 0 the result is 0, so groups
// and agents without calls need no test by the callers.
int average(int sum, int n) {
    return n > 0 ? sum / n : 0;
}

str user_of(const str& column_text) {
    int account = str_to_int(column_text);
    return account != 0 ? get_account_user(account) : str();
}

// Two steps: the group's users row holds in "id" the number of its acds row, and the column is
// read from that one.
str acds_column(int group, const char* column) {
    return get(acds, str_to_int(get(users, group, "id")), column);
}

}  // namespace

int acd_reason_counter(int domain, const str& reason) {
    static const char* const words[] = {"rw", "rr", "ra", "hw", "hr", "user", "soap"};
    // The position of a word is its counter number, so "hw" gives 3. The order must stay in step
    // with the indexes used for the JSON below and by the reports.
    for (int i = 0; i < 7; ++i)
        if (reason == words[i]) return i;
    call_log(domain, LOG_APP, 7, "Don't count redirect reason %s", reason);
    return -1;
}

str acd_wallboard_json(int domain, const std::set<int>& groups, time_ms now, time_ms day_start) {
    // Creates an empty list on a domain's first request. The reference stays valid to the end of
    // the function, where the new document is stored through it.
    std::list<cached_document>& cached = cached_documents[domain];
    if (acd_stats_cache.count(domain) == 0) cached.clear();
    for (auto& entry : cached) {
        // Whole seconds are compared: a document 9999 ms old counts as 9 and is returned, one of
        // 10000 ms counts as 10 and is built anew. The sets must be equal, so a document for
        // groups 5 and 7 doesn't serve a request for 5 alone.
        if (entry.groups == groups && entry.day_start == day_start &&
            (int64_t(now) - int64_t(entry.computed)) / 1000 <= 9)
            return entry.text;
    }
    time_ms day_end = day_start + 86400 * time_ms(1000);

    str current;
    for (int32_t call : select_rows(cobjs, str("domain"), str_from_int(domain))) {
        int served = str_to_int(get(cobjs, call, "iu"));
        if (groups.count(served) == 0) continue;
        str entry = str_format("{\"start\":%j,\"from\":%j,\"acd\":%j,\"agent\":%j}",
                               get(cobjs, call, "i7"), get(cobjs, call, "from"),
                               get_account_user(served), user_of(get(cobjs, call, "ia")));
        // Each call is put in front, so the list runs opposite to the order of the selection.
        current = str_is_empty(current) ? entry : entry + str(",") + current;
    }

    std::map<int, group_counters> counters;
    std::map<int, agent_figures> agents;
    for (int group : groups) {
        if (!is_acd(group)) continue;
        // The bare access creates a zeroed entry, so a group without any segment today still
        // appears in the document. It also makes counters the filter for the record walk below.
        counters[group];
        // The blank between the two lists keeps the last name of the first from running into the
        // first name of the second.
        str names = str_trim(acds_column(group, "all_agents") + str(" ") +
                                 acds_column(group, "escagents"),
                             str(" \t\r\n"));
        for (const str& name : split_to_list(names, ' ')) {
            int agent = find_account(domain, name);
            // Keyed by account, so an agent listed in both columns or in several groups gets one
            // entry.
            if (agent != 0) agents[agent];
        }
    }

    str history;
    int history_size = 0;
    // The walk runs from the last record backwards, but start times need not fall steadily along
    // it. One maximum call duration of slack is allowed: with 7200 seconds, the walk ends only at
    // a record that started over two hours before day_start.
    time_ms oldest = day_start - time_ms(get_max_call_duration(domain)) * 1000;
    for (int32_t row = last_where(cdri, str("d"), str_from_int(domain)); row != 0;
         row = prev_where_same(cdri, row, str("d"))) {
        auto group = counters.find(str_to_int(get(cdri, row, "u")));
        // Tested before the start time, so records of other groups are passed over and can't end
        // the walk.
        if (group == counters.end()) continue;
        time_ms start = time_ms_parse(get(cdri, row, "s"));
        if (start < oldest) break;
        // Records inside the slack, or after the window when an earlier day is asked for, are
        // skipped without ending the walk.
        if (start < day_start || start >= day_end) continue;
        group_counters& c = group->second;
        ++c.calls;
        int agent = str_to_int(get(cdri, row, "e"));
        int talk = ms_text_to_seconds(get(cdri, row, "dt"));
        // The first 20 matches of the backward walk, over all requested groups and whether
        // answered or not. Putting each in front turns them round: records met as 9, 8, 7 are
        // listed 7, 8, 9.
        if (history_size < 20) {
            str entry = str_format("{\"start\":%j,\"from\":%j,\"duration\":%d,\"agent\":%j}",
                                   get(cdri, row, "s"), get(cdri, row, "f"), talk,
                                   user_of(get(cdri, row, "e")));
            history = str_is_empty(history) ? entry : entry + str(",") + history;
            ++history_size;
        }
        // Answered means an agent whose account still exists and some talk time. Anything else is
        // sorted by its reason word further down.
        if (agent != 0 && row_exists(users, agent) && talk > 0) {
            // The order must match group_counters::sums, and the indexes 2, 3 and 4 used for the
            // agent's talk, hold and idle.
            static const char* const columns[] = {"di", "dr", "dt", "dh", "dl"};
            int seconds[5];
            for (int i = 0; i < 5; ++i) seconds[i] = ms_text_to_seconds(get(cdri, row, columns[i]));
            for (int i = 0; i < 5; ++i) c.sums[i] += seconds[i];
            ++c.completed;
            // Also adds an agent who took calls today but is in neither list of the group.
            agent_figures& a = agents[agent];
            ++a.calls;
            a.talk += seconds[2];
            a.hold += seconds[3];
            a.idle += seconds[4];
            continue;
        }
        int counter = acd_reason_counter(domain, get(cdri, row, "r"));
        if (counter < 0)
            ++c.exit_other;
        else
            ++c.counted[counter];
    }

    // 0 stands for several groups or none. The logged-in list is then left empty, and the agents'
    // timelines are asked for with group 0.
    int single = groups.size() == 1 ? *groups.begin() : 0;
    str agent_list;
    for (auto& [agent, a] : agents) {
        if (!str_is_empty(agent_list)) str_append_char(agent_list, ',');
        str_append(agent_list,
                   str_format("{\"account\":%j,\"name\":%j,\"dnd\":%S,\"work\":%s,\"calls\":%d,"
                              "\"duration\":{\"talk\":%d,\"hold\":%d,\"idle\":%d},"
                              "\"average\":{\"talk\":%d,\"hold\":%d,\"idle\":%d}}",
                              get_account_user(agent), get_account_display_name(agent),
                              is_dnd_blocked(agent, 0) ? "true" : "false",
                              agent_timeline_json(agent, single, now, day_start, day_end),
                              a.calls, a.talk, a.hold, a.idle, average(a.talk, a.calls),
                              average(a.hold, a.calls), average(a.idle, a.calls)));
    }

    // The logged-in agents of a single group, every name a JSON string.
    str logged;
    if (single != 0 && is_acd(single)) {
        for (const str& name : split_to_list(str_trim(acds_column(single, "agents"), str(" \t\r\n")), ' ')) {
            // One blank-separated item may itself hold several names joined by commas.
            for (const str& part : split_to_list(name, ',')) {
                if (!str_is_empty(logged)) str_append_char(logged, ',');
                str_append(logged, str_format("%j", part));
            }
        }
    }

    str group_list;
    for (auto& [group, c] : counters) {
        if (!str_is_empty(group_list)) str_append_char(group_list, ',');
        // Not the same figure as c.completed: only redirects, hangups and user exits are taken
        // off, so application and other exits stay in. With 10 calls, 2 of them "hw" and 1 "soap",
        // this is 8 while the averages divide by 7.
        int completed = c.calls - (c.counted[0] + c.counted[1] + c.counted[2] + c.counted[3] +
                                   c.counted[4] + c.counted[5]);
        // This piece and the next two form one object: the brace opened here for the group is
        // closed by the last brace of the third piece.
        str_append(group_list,
                   str_format("%j:{\"redirect\":{\"waiting\":%d,\"ringing\":%d,\"anonymous\":%d},"
                              "\"hangup\":{\"waiting\":%d,\"ringing\":%d},"
                              "\"exit\":{\"user\":%d,\"application\":%d,\"other\":%d},",
                              get_account_user(group), c.counted[0], c.counted[1], c.counted[2],
                              c.counted[3], c.counted[4], c.counted[5], c.counted[6],
                              c.exit_other));
        str_append(group_list,
                   str_format("\"duration\":{\"sum\":{\"ivr\":%d,\"ring\":%d,\"talk\":%d,"
                              "\"hold\":%d,\"idle\":%d},",
                              c.sums[0], c.sums[1], c.sums[2], c.sums[3], c.sums[4]));
        str_append(group_list,
                   str_format("\"average\":{\"ivr\":%d,\"ring\":%d,\"talk\":%d,\"hold\":%d,"
                              "\"idle\":%d}},\"calls\":{\"count\":%d,\"completed\":%d}}",
                              average(c.sums[0], c.completed), average(c.sums[1], c.completed),
                              average(c.sums[2], c.completed), average(c.sums[3], c.completed),
                              average(c.sums[4], c.completed), c.calls, completed));
    }

    // The parts are JSON already and go in with %s; quoting them with %j would turn them into
    // strings.
    str text = str_format(
        "{\"acds\":{%s},\"logged_agents\":[%s],\"agents\":[%s],\"current\":[%s],\"history\":[%s]}",
        group_list, logged, agent_list, current, history);
    // Entries that can no longer be returned go: older ones of the same
    // key, and those past the ten seconds.
    cached.remove_if([&](const cached_document& entry) {
        return (entry.groups == groups && entry.day_start == day_start) ||
               (int64_t(now) - int64_t(entry.computed)) / 1000 > 9;
    });
    // Has to follow the removal, which would otherwise drop this new entry for having the same
    // key.
    cached.push_front({groups, day_start, now, text});
    // This entry keeps the stored documents alive: without it the next request would find none for
    // the domain and clear the list.
    acd_stats_cache[domain] = {now, text};
    return text;
}
