// The generated zone file against the operating system's zone database: the
// local time of every zone, computed here, equals what `date` prints for the
// same instant, at many instants from 2000 to 2037 and around each change.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/mutex.h"
#include "base/timezone.h"
#include "support/hex.h"
#include "support/paths.h"

namespace {
namespace base_timezone_peer {

int64_t year_start(int year) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mday = 1;
    return timegm(&t);
}

int current_year() {
    time_t now = time(nullptr);
    tm t{};
    gmtime_r(&now, &t);
    return t.tm_year + 1900;
}

// The rule the zone database gives the zone from its last listed change on:
// the POSIX TZ text on the last line of its file.
std::string database_rule(const std::string& zone) {
    const char* folder = getenv("TZDIR");
    std::string data = text_of(read_file(str(
        ((folder && *folder ? std::string(folder) : "/usr/share/zoneinfo") + "/" + zone).c_str())));
    while (!data.empty() && data.back() == '\n')
        data.pop_back();
    return data.substr(data.rfind('\n') + 1);
}

std::string local_text(uint32_t moment, const str& zone) {
    local_time lt = compute_localtime(moment, zone);
    int offset = lt.offset < 0 ? -lt.offset : lt.offset;
    char text[64];
    snprintf(text, sizeof text, "%04d %02d %02d %02d:%02d:%02d %c%02d%02d", lt.year, lt.month,
             lt.day, lt.hour, lt.minute, lt.second, lt.offset < 0 ? '-' : '+', offset / 3600,
             offset % 3600 / 60);
    return text;
}

// The instants of each zone as `date` prints them in that zone: one shell
// runs `date` once per zone.
std::vector<std::vector<std::string>> date_texts(
    const std::vector<std::string>& zones, const std::vector<std::vector<uint32_t>>& moments) {
    char dir[] = "/tmp/korvane_tz_XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    std::string script;
    for (size_t z = 0; z < zones.size(); z++) {
        std::string path = std::string(dir) + "/" + std::to_string(z);
        std::string lines;
        for (uint32_t m : moments[z])
            lines += "@" + std::to_string(m) + "\n";
        FILE* f = fopen(path.c_str(), "w");
        fwrite(lines.data(), 1, lines.size(), f);
        fclose(f);
        script += "TZ='" + zones[z] + "' date -f " + path + " '+%Y %m %d %H:%M:%S %z'; echo END\n";
    }
    std::string script_path = std::string(dir) + "/run.sh";
    FILE* f = fopen(script_path.c_str(), "w");
    fwrite(script.data(), 1, script.size(), f);
    fclose(f);

    std::vector<std::vector<std::string>> out(1);
    FILE* p = popen(("sh " + script_path + " 2>/dev/null").c_str(), "r");
    char buffer[128];
    while (p && fgets(buffer, sizeof buffer, p)) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (line == "END")
            out.emplace_back();
        else
            out.back().push_back(line);
    }
    if (p) pclose(p);
    out.pop_back();
    std::filesystem::remove_all(dir);
    return out;
}

// Both sides of every change that the table computes for a zone in the
// given years. Caller holds time_zone_lock.
void add_changes(time_zone& zone, int from, int to, std::vector<uint32_t>& moments) {
    for (int year = from; zone.dst_offset != 0 && year <= to; year++) {
        str codes = get_dst_days(zone, year);
        for (int day = 0; day < str_length(codes); day++) {
            int64_t midnight = year_start(year) + int64_t(day) * 86400 - zone.gmt_offset;
            int64_t change = 0;
            if (str_char_at(codes, day) == '2') change = midnight + zone.dst_start_time;
            if (str_char_at(codes, day) == '3')
                change = midnight + zone.dst_stop_time - zone.dst_offset;
            if (change == 0) continue;
            for (int64_t d : {-3601, -1, 0, 1, 3600})
                if (change + d >= 0 && change + d <= int64_t(UINT32_MAX))
                    moments.push_back(uint32_t(change + d));
        }
    }
}

TEST(TimeZonePeer, GeneratedZonesFollowTheSystemDatabase) {
    clear_timezones();
    load_timezones(read_file(str(build_dir()) + "/web_zones/timezones.xml"));
    ASSERT_GT(time_zone_table.size(), 300u);

    std::vector<uint32_t> common;
    for (int64_t t = year_start(2000); t < year_start(2038);
         t += 9 * 86400 + 7 * 3600 + 13 * 60 + 17)
        common.push_back(uint32_t(t));

    // Zones whose present rules, as the database writes them, hold since the
    // given year; a database that gives one of them another rule has changed
    // its history too, and the zone is held to the present rule only.
    struct stable_zone {
        int since;
        const char* rule;
    };
    std::map<std::string, stable_zone> stable = {
        {"Europe/Berlin", {2000, "CET-1CEST,M3.5.0,M10.5.0/3"}},
        {"Europe/London", {2000, "GMT0BST,M3.5.0/1,M10.5.0"}},
        {"Europe/Dublin", {2000, "IST-1GMT0,M10.5.0,M3.5.0/1"}},
        {"Asia/Tokyo", {2000, "JST-9"}},
        {"Asia/Kolkata", {2000, "IST-5:30"}},
        {"America/New_York", {2007, "EST5EDT,M3.2.0,M11.1.0"}},
        {"America/Los_Angeles", {2007, "PST8PDT,M3.2.0,M11.1.0"}},
        {"Australia/Sydney", {2008, "AEST-10AEDT,M10.1.0,M4.1.0/3"}},
        {"Pacific/Auckland", {2008, "NZST-12NZDT,M9.5.0,M4.1.0/3"}},
    };
    // The table follows each zone's present rule from next year on.
    const int next_year = current_year() + 1;
    int checked = 0, clean = 0;
    mutex_lock(time_zone_lock, "GeneratedZonesFollowTheSystemDatabase", 1);
    std::vector<std::string> names;
    std::vector<std::vector<uint32_t>> moments;
    for (auto& entry : time_zone_table) {
        names.emplace_back(str_data(entry.first), str_length(entry.first));
        time_zone& zone = entry.second;
        moments.push_back(common);
        add_changes(zone, 2000, 2037, moments.back());
    }
    std::vector<std::vector<std::string>> expected = date_texts(names, moments);
    ASSERT_EQ(expected.size(), names.size());
    for (size_t z = 0; z < names.size(); z++) {
        const std::string& name = names[z];
        ASSERT_EQ(expected[z].size(), moments[z].size()) << name;
        std::set<int> bad_years;
        std::string first_difference;
        for (size_t i = 0; i < moments[z].size(); i++) {
            std::string ours = local_text(moments[z][i], str(name.c_str()));
            if (ours == expected[z][i]) continue;
            bad_years.insert(1970 + int(moments[z][i] / 31556952));
            if (first_difference.empty())
                first_difference =
                    "@" + std::to_string(moments[z][i]) + ": " + ours + " / " + expected[z][i];
        }
        checked++;
        if (bad_years.empty()) clean++;
        int last_bad = bad_years.empty() ? 0 : *bad_years.rbegin();
        // Older rules may differ; the present rule must hold from next year on.
        EXPECT_LT(last_bad, next_year) << name << " " << first_difference;
        auto s = stable.find(name);
        if (s != stable.end() && database_rule(name) == s->second.rule) {
            EXPECT_LT(last_bad, s->second.since) << name << " " << first_difference;
        }
    }
    mutex_unlock(time_zone_lock, "GeneratedZonesFollowTheSystemDatabase", 2);
    EXPECT_EQ(checked, int(time_zone_table.size()));
    EXPECT_GT(clean, 150) << "zones that agree over 2000 to 2037";
    clear_timezones();
}

// Past 2037 every zone of the file keeps its present rule in the system
// database too, so the two agree everywhere up to the last moment that 32
// bits hold, across 2100 (no leap year) included. Zones whose offset has
// held since before 1970 agree at the epoch, on the day before it.
TEST(TimeZonePeer, FarFutureAndEpoch) {
    clear_timezones();
    load_timezones(read_file(str(build_dir()) + "/web_zones/timezones.xml"));
    ASSERT_GT(time_zone_table.size(), 300u);

    std::vector<uint32_t> common;
    for (int64_t t = year_start(2038); t <= int64_t(UINT32_MAX);
         t += 61 * 86400 + 5 * 3600 + 7 * 60 + 11)
        common.push_back(uint32_t(t));
    for (int64_t t = year_start(2100) + 57 * 86400; t < year_start(2100) + 61 * 86400;
         t += 6 * 3600 + 1)
        common.push_back(uint32_t(t));  // 27 February to 2 March 2100
    common.push_back(UINT32_MAX);

    mutex_lock(time_zone_lock, "FarFutureAndEpoch", 1);
    std::vector<std::string> names;
    std::vector<std::vector<uint32_t>> moments;
    for (auto& entry : time_zone_table) {
        names.emplace_back(str_data(entry.first), str_length(entry.first));
        moments.push_back(common);
        add_changes(entry.second, 2038, 2106, moments.back());
    }
    for (const char* name : {"Pacific/Honolulu", "Asia/Tokyo", "Asia/Kolkata", "GMT"}) {
        names.emplace_back(name);
        moments.push_back({0, 1, 3600, 86399, 86400});
    }
    std::vector<std::vector<std::string>> expected = date_texts(names, moments);
    ASSERT_EQ(expected.size(), names.size());
    for (size_t z = 0; z < names.size(); z++) {
        ASSERT_EQ(expected[z].size(), moments[z].size()) << names[z];
        int differences = 0;
        for (size_t i = 0; i < moments[z].size(); i++) {
            std::string ours = local_text(moments[z][i], str(names[z].c_str()));
            if (ours != expected[z][i] && differences++ == 0)
                ADD_FAILURE() << names[z] << " @" << moments[z][i] << ": " << ours << " / "
                              << expected[z][i];
        }
    }
    mutex_unlock(time_zone_lock, "FarFutureAndEpoch", 2);
    clear_timezones();
}

}  // namespace base_timezone_peer
}  // namespace
