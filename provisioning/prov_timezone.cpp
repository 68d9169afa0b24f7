// The time-zone parameters of the provisioning templates, computed from a
// copy of the zone's record.
#include "provisioning/prov_timezone.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "base/escape.h"
#include "base/format.h"
#include "base/mutex.h"
#include "base/text_utils.h"
#include "base/timezone.h"
#include "net/interfaces.h"
#include "net/ip_address.h"
#include "store/settings_registry.h"

namespace {

// What the parameters read of a zone; copied under the table's lock.
struct zone_rule {
    int offset = 0;
    int dst = 0;
    int month[2] = {0, 0};
    int day[2] = {0, 0};
    int wday[2] = {0, 0};
    int week[2] = {0, 0};
    int time[2] = {0, 0};
    str element;  // the further element named by the whole parameter text
};

bool copy_zone(const str& name, const str& element, zone_rule& z) {
    mutex_lock(time_zone_lock, "get_parameter", 1);
    auto found = time_zone_table.find(name);
    bool known = found != time_zone_table.end();
    if (known) {
        const time_zone& t = found->second;
        z.offset = t.gmt_offset;
        z.dst = t.dst_offset;
        z.month[0] = t.dst_start_month;
        z.day[0] = t.dst_start_day;
        z.wday[0] = t.dst_start_day_of_week;
        z.week[0] = t.dst_start_week_of_month;
        z.time[0] = t.dst_start_time;
        z.month[1] = t.dst_stop_month;
        z.day[1] = t.dst_stop_day;
        z.wday[1] = t.dst_stop_day_of_week;
        z.week[1] = t.dst_stop_week_of_month;
        z.time[1] = t.dst_stop_time;
        auto e = t.others.find(element);
        if (e != t.others.end()) z.element = e->second;
    }
    mutex_unlock(time_zone_lock, "get_parameter", 2);
    return known;
}

str number(int n) {
    return str_from_int(n);
}
str two(int n) {
    return str_from_int(n, 2);
}

// h:m:s of a rule's time, unpadded.
str hms(int t) {
    return str_format("%d:%d:%d", t / 3600, t % 3600 / 60, t % 60);
}
// m of a rule's time.
int minutes_of(int t) {
    return t % 3600 / 60;
}

str wexo(const zone_rule& z) {
    if (z.dst == 0) return str();
    str out = number(z.dst);
    for (int i = 0; i < 2; i++) {
        if (z.day[0] > 0)
            out = out + str_format(" %d.%d ", z.day[i], z.month[i]) + hms(z.time[i]);
        else
            out = out + str_format(" %d.%d.%d ", z.month[i], dst_week_capped(z.week[i]),
                                   weekday_monday_first(z.wday[i])) +
                  hms(z.time[i]);
    }
    return out;
}

str spa(const zone_rule& z) {
    if (z.dst == 0) return str();
    str half[2];
    for (int i = 0; i < 2; i++) {
        if (z.day[0] > 0)
            half[i] = str_format("%d/%d/0/%d:%d", z.month[i], z.day[i], z.time[i] / 3600,
                                 minutes_of(z.time[i]));
        else
            half[i] = str_format("%d/%d/%d/%d:%d", z.month[i], z.week[i] > 5 ? -1 : z.week[i],
                                 weekday_monday_first(z.wday[i]), z.time[i] / 3600,
                                 minutes_of(z.time[i]));
    }
    return str("start=") + half[0] + str(";end=") + half[1] + str_format(";save=%d", z.dst / 3600);
}

str yealink_time(const zone_rule& z, int i) {
    if (z.day[0] <= 0)
        return str_format("%d/%d/%d/%d", z.month[i], z.week[i], weekday_monday_first(z.wday[i]),
                          z.time[i] / 3600);
    return str_format("%d/%d/%d", z.month[i], z.day[i], z.time[i] / 3600);
}

str yealink_zone(int offset) {
    if (offset == 0) return str("0");
    int a = std::abs(offset);
    str out = str(offset < 0 ? "-" : "+") + number(a / 3600);
    if (a % 3600 / 60 != 0) out = out + str(":") + two(a % 3600 / 60);
    return out;
}

// The position of a UTC offset in one maker's zone list; 15 (UTC) for an
// offset it does not hold. Not in offset order around -4:00 to -2:00.
int m3_position(int offset) {
    static const struct {
        int minutes;
        int position;
    } positions[] = {
        {-720, 0},  {-660, 1},  {-600, 2},  {-540, 3},  {-480, 4},  {-420, 5},  {-360, 6},
        {-300, 7},  {-240, 9},  {-210, 8},  {-180, 11}, {-150, 10}, {-120, 13}, {-90, 12},
        {-60, 14},  {0, 15},    {60, 16},   {120, 17},  {180, 18},  {210, 19},  {240, 20},
        {270, 21},  {300, 22},  {330, 23},  {345, 24},  {360, 25},  {390, 26},  {420, 27},
        {480, 28},  {540, 29},  {570, 30},  {600, 31},  {660, 32},  {720, 33},  {780, 34},
    };
    if (offset % 60 != 0) return 15;
    for (const auto& p : positions)
        if (p.minutes * 60 == offset) return p.position;
    return 15;
}

// An optional blank or minus, then digits only.
bool is_port_number(const str& text) {
    int i = 0, n = str_length(text);
    if (i < n && (str_char_at(text, i) == ' ' || str_char_at(text, i) == '-')) i++;
    if (i >= n) return false;
    for (; i < n; i++)
        if (str_char_at(text, i) < '0' || str_char_at(text, i) > '9') return false;
    return true;
}

str ntp_address(const str& device) {
    str port = read_setting("ip_ntp_port");
    if (!is_port_number(port)) return read_setting("ntp_host");
    ip_adr local = get_ip_adr(device);
    if (str_is_empty(local)) return str();
    if (str_to_int(port) == 123) return print_ip_adr(local, false);
    return print_ip_adr(local, true) + str(":") + port;
}

bool has_prefix(const str& text, const char* prefix) {
    int n = int(strlen(prefix));
    return str_length(text) >= n && str_equals_bytes(str_left(text, n), prefix, n);
}

// The rule field of a "dst-start-" or "dst-stop-" name; false for another.
bool rule_field(const zone_rule& z, const str& p, str& value) {
    int i;
    str field;
    if (has_prefix(p, "dst-start-")) {
        i = 0;
        field = str_from(p, 10);
    } else if (has_prefix(p, "dst-stop-")) {
        i = 1;
        field = str_from(p, 9);
    } else {
        return false;
    }
    int t = z.time[i];
    if (str_equals_cstr(field, "month")) value = number(z.month[i]);
    else if (str_equals_cstr(field, "day")) value = z.day[i] > 0 ? number(z.day[i]) : str();
    else if (str_equals_cstr(field, "day0")) value = number(z.day[i]);
    else if (str_equals_cstr(field, "dayp"))
        value = z.day[i] >= 1 && z.day[i] <= 5 ? number((z.day[i] - 1) * 7 + 1) : str();
    else if (str_equals_cstr(field, "hour")) value = number(t / 3600);
    else if (str_equals_cstr(field, "secs")) value = number(t);
    else if (str_equals_cstr(field, "time")) value = two(t / 3600) + str(":") + two(minutes_of(t));
    else if (str_equals_cstr(field, "wday")) value = number(z.wday[i]);
    else if (str_equals_cstr(field, "last")) value = str(z.week[i] > 5 ? "1" : "0");
    else if (str_equals_cstr(field, "week")) value = number(z.week[i]);
    else return false;
    return true;
}

bool whole_name(const zone_rule& z, const str& p, const str& device, str& value) {
    int a = std::abs(z.offset);
    if (str_equals_cstr(p, "ntp-adr")) value = ntp_address(device);
    else if (str_equals_cstr(p, "gmt-offset")) value = number(z.offset);
    else if (str_equals_cstr(p, "gmt-hourminute"))
        value = str(z.offset < 0 ? "-" : "") + number(a / 3600) + str(":") + two(a % 3600 / 60);
    else if (str_equals_cstr(p, "gmt-string"))
        value = str(z.offset < 0 ? "GMT-" : "GMT+") + two(a / 3600) + str(":") + two(a % 3600 / 60);
    else if (str_equals_cstr(p, "dst-fixed")) value = str(z.day[0] > 0 ? "1" : "0");
    else if (str_equals_cstr(p, "dst-offset")) value = number(z.dst);
    else if (str_equals_cstr(p, "dst-wexo") || str_equals_cstr(p, "dst-ralun")) value = wexo(z);
    else if (str_equals_cstr(p, "dst-spa")) value = spa(z);
    else if (str_equals_cstr(p, "dst-yealink-time-zone")) value = yealink_zone(z.offset);
    else if (str_equals_cstr(p, "dst-yealink-time-type")) value = str(z.day[0] <= 0 ? "1" : "0");
    else if (str_equals_cstr(p, "dst-yealink-start-time")) value = yealink_time(z, 0);
    else if (str_equals_cstr(p, "dst-yealink-stop-time")) value = yealink_time(z, 1);
    else if (str_equals_cstr(p, "dst-yealink-offset")) value = number(z.dst / 60);
    else return rule_field(z, p, value);
    return true;
}

// "enum DEFAULT zone=value ...": the value of the first item naming the
// zone (any case), else the default; form-decoded.
str zone_choice(const str& zone_name, const str& text) {
    str_vector words;
    for (const str& w : split_to_list(text, ' '))
        words.push_back(w);
    str chosen = words.size() > 1 ? words[1] : str();
    for (size_t i = 2; i < words.size(); i++) {
        int equals = str_find(words[i], str("="));
        if (equals < 0) continue;
        if (str_equals_nocase(str_left(words[i], equals), zone_name)) {
            chosen = str_from(words[i], equals + 1);
            break;
        }
    }
    return url_decode_form(chosen);
}

}  // namespace

str get_parameter(const str& zone_name, const str& parameter, const str& device) {
    str text = str_trim(parameter, str_whitespace);
    str p = str_lower(text);
    zone_rule z;
    if (str_is_empty(zone_name) || !copy_zone(zone_name, p, z)) return str();
    str value;
    if (whole_name(z, p, device, value)) return value;
    std::list<str> words = split_to_list(p, ' ');
    str first = words.empty() ? str() : words.front();
    str second = words.size() > 1 ? *std::next(words.begin()) : str();
    if (str_equals_cstr(first, "dst-enable"))
        return z.dst == 0 ? str("0") : (str_is_empty(second) ? str("1") : second);
    if (str_equals_cstr(first, "gmt-hour")) return number(str_to_int(second) + z.offset / 3600);
    if (str_equals_cstr(first, "gmt-hour-m3")) return number(m3_position(z.offset));
    if (str_equals_cstr(first, "enum")) return zone_choice(zone_name, text);
    return z.element;
}
