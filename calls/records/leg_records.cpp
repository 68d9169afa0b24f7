// Leg records: what an ending leg leaves in `recs`, `cdrt` and `cdre`, the
// per-account bound of the call list, and the time and quality texts the
// delivery forms share.
#include "calls/records/leg_records.h"

#include <vector>

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/format.h"
#include "base/text_utils.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "base/timezone.h"
#include "calls/billing/domain_billing.h"
#include "calls/call_log.h"
#include "calls/records/leg_delivery.h"
#include "calls/records/quality_charts.h"
#include "calls/records/record_mail.h"
#include "calls/registrar_decisions.h"
#include "names/sip_address.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

// Turns a leg that is being removed into table rows, quality marks and outgoing records.
// `write_leg_cdr` drives it: `gather` reads the `legs` and `cobjs` cells once into a `leg_record`,
// and the later steps work from that copy, so the rows and the deliveries agree on times and
// values. The steps are chosen by what the leg has: a trunk, a cost, a usable MOS, recordings or
// an extension. The order matters at the end, because `write_extension_row` fills in `idle` on the
// shared record before `deliver_leg_cdr` receives it.
leg_record_hook_table leg_record_hooks;

namespace {

const int default_max_cdrs = 1000;
const int default_max_idle = 43200;

std::vector<str> blank_separated(const str& text) {
    str_list words = split_to_list(text, ' ');
    return std::vector<str>(words.begin(), words.end());
}

// Account numbers use 0 for "none"; the recording rows store that as an empty cell instead of the
// text "0".
str decimal_or_empty(int value) {
    return value ? str_from_int(value) : str();
}

// The MOSCQ value of a "QualityEst" line in tenths, rounded half up from the
// hundredths; -1 when the line has none or it is no decimal.
int moscq_tenths(const str& estimates) {
    // Overwritten by each MOSCQ token, so the last one on the line decides, even when it is
    // malformed and sets -1 again.
    int found = -1;
    for (const str& token : blank_separated(estimates)) {
        int eq = str_find(token, str("="));
        if (eq < 0 || !str_equals_nocase_cstr(str_trim(str_left(token, eq), str(" \t")), "MOSCQ"))
            continue;
        str value = str_trim(str_from(token, eq + 1), str(" \t"));
        int n = str_length(value), i = 0, whole = 0, digits = 0;
        // The bound on `whole` keeps the sum from overflowing on a long run of digits. At most
        // four significant digits are taken; a digit left over makes `i` stop short of `n`, and
        // the value is then refused.
        while (i < n && str_char_at(value, i) >= '0' && str_char_at(value, i) <= '9' &&
               whole < 1000) {
            whole = whole * 10 + (str_char_at(value, i) - '0');
            i++;
            digits++;
        }
        int tenths = whole * 10;
        if (i < n && str_char_at(value, i) == '.') {
            i++;
            int place = 0;
            while (i < n && str_char_at(value, i) >= '0' && str_char_at(value, i) <= '9') {
                int d = str_char_at(value, i) - '0';
                // The first decimal is added as tenths, the second only decides the rounding, and
                // further ones are merely checked to be digits. "4.25" gives 40, then 42, then 43;
                // "4.249" stays at 42.
                if (place == 0) tenths += d;
                if (place == 1 && d >= 5) tenths++;
                place++;
                digits++;
                i++;
            }
        }
        // Needs at least one digit and nothing after the number, so ".", an empty value and "4.2x"
        // all give -1, while "4" gives 40 and "4." is accepted as 40 too.
        found = (digits && i == n) ? tenths : -1;
    }
    return found;
}

// The range 1.0 to 5.0 in tenths. It also refuses 127, the starting value in `get_vq_mos`, so a
// figure that was not given and one out of range are treated alike.
bool valid_mos(int m) {
    return m >= 10 && m <= 50;
}

// Copies the cells without writing any. The call's primary id falls back to its Call-ID here, so
// everything made from the record can use `primary_id` without testing it.
leg_record gather(int32_t call, int32_t leg) {
    leg_record v;
    v.call = call;
    v.leg = leg;
    v.call_id = get(cobjs, call, "id");
    v.primary_id = get(cobjs, call, "cdrid");
    if (str_is_empty(v.primary_id)) v.primary_id = v.call_id;
    v.leg_call_id = get(legs, leg, "cid");
    v.inbound = str_equals_cstr(get(legs, leg, "inbound"), "true");
    v.start = get(legs, leg, "start");
    v.connect = get(legs, leg, "connect");
    // The end is the moment of this call, taken once, so all forms of the record show the same end
    // time.
    v.end = time_ms_format(time_ms_now());
    // Both times are cut to whole seconds before subtracting: connect 100.900 and end 102.100 give
    // 2 although 1.2 seconds passed. A leg that never connected keeps 0, and a clock that was set
    // back cannot make the talk time negative.
    if (!str_is_empty(v.connect)) v.talk_seconds = whole_seconds(v.end) - whole_seconds(v.connect);
    if (v.talk_seconds < 0) v.talk_seconds = 0;
    v.from = get(cobjs, call, "from");
    v.to = get(cobjs, call, "to");
    v.leg_to = get(legs, leg, "to");
    v.cmc = get(cobjs, call, "cmc");
    v.remote = get(legs, leg, "cr");
    v.local = get(legs, leg, "cl");
    v.cost = get(legs, leg, "cc");
    v.rate = get(legs, leg, "rate");
    v.charge_period = get(legs, leg, "cd");
    v.unit_price = get(legs, leg, "cp");
    v.upfront = get(legs, leg, "cn");
    v.charged_account = get(legs, leg, "cu");
    v.source = get(legs, leg, "source");
    v.type = get(cobjs, call, "type");
    v.serving_account = get(cobjs, call, "iu");
    int ia = str_to_int(get(cobjs, call, "ia"));
    if (ia) v.ia_user = get_account_user(ia);
    v.recordings = get(legs, leg, "rec");
    v.recording_users = get(legs, leg, "recu");
    v.report = get(legs, leg, "stat");
    v.mos = get_vq_mos(v.report);
    v.codec = get(legs, leg, "codec");
    v.language = get(cobjs, call, "lang");
    v.trunk = get(legs, leg, "trunk");
    // The number test keeps the loopback's "lo" from being looked up as a row of `trunks`; such a
    // leg has a trunk but no trunk name.
    if (str_is_number(v.trunk)) v.trunk_name = get(trunks, str_to_int(v.trunk), "name");
    v.extension = str_to_int(get(legs, leg, "ext"));
    v.domain = str_to_int(get(cobjs, call, "domain"));
    v.missed_mark = get(cobjs, call, "tr");
    v.segment_start = whole_seconds(get(cobjs, call, "ss"));
    v.ring_ms = get(cobjs, call, "dr");
    v.hold_ms = get(cobjs, call, "dh");
    v.wait_ms = get(cobjs, call, "dw");
    return v;
}

// The two lists are paired by position: the second file belongs to the second user. When there are
// fewer users than files, the remaining rows get an empty account. If no row can be made, the rest
// of the files are given up.
void write_recording_rows(const leg_record& v) {
    std::vector<str> files = blank_separated(v.recordings);
    std::vector<str> users = blank_separated(v.recording_users);
    for (size_t i = 0; i < files.size(); i++) {
        int32_t row = new_row(recs, false);
        if (!row) return;
        set_cell(recs, row, "c", v.primary_id, false, false);
        set_cell(recs, row, "t", v.start, false, false);
        set_cell(recs, row, "f", files[i], false, false);
        set_cell(recs, row, "a", decimal_or_empty(i < users.size() ? str_to_int(users[i]) : 0),
                 false, false);
        set_cell(recs, row, "e", decimal_or_empty(v.extension), false, false);
        set_cell(recs, row, "d", str_from_int(v.domain), false, false);
        write_row(recs, row, true);
    }
}

// Runs for any non-empty trunk, the loopback included. A MOS outside 1 to 50, such as the 127 of a
// leg without a report, is stored as "NR".
void write_trunk_row(const leg_record& v) {
    int32_t row = new_row(cdrt, false);
    if (!row) return;
    const std::pair<const char*, str> cells[] = {
        {"cid", v.primary_id},
        {"f", v.from},
        {"t", v.to},
        {"o", str(v.inbound ? "I" : "O")},
        {"r", v.remote},
        {"l", v.local},
        {"i", v.trunk},
        {"u", v.cost},
        {"d", str_from_int(v.domain)},
        {"s", v.start},
        {"c", v.connect},
        {"e", v.end},
        {"p", v.source},
        {"vq", v.report},
        {"cmc", v.cmc},
        {"y", v.type},
        {"x", v.ia_user},
        {"tc", v.codec},
        {"mos", v.mos >= 1 && v.mos <= 50 ? str_from_int(v.mos) : str("NR")},
    };
    for (const auto& [column, value] : cells)
        set_cell(cdrt, row, column, value, false, false);
    write_row(cdrt, row, true);
}

// Whether this leg is the missed ringing of a missed call: the first
// extension leg removed after the call was marked missed, unless an
// earlier record of the call already holds its caller.
bool is_missed_ringing(const leg_record& v) {
    // This works because `write_extension_row` stores both the Call-ID and the caller. When a
    // missed call rang three extensions, the first leg removed writes its row, and the other two
    // find that row here and leave none. The check must therefore come before this leg's own row
    // is filled.
    int32_t earlier = first_where(cdre, str("i"), v.call_id);
    if (earlier && str_equals(get(cdre, earlier, "f"), v.from)) return false;
    return str_equals_cstr(v.missed_mark, "missed") && !v.inbound;
}

// Seconds since the extension's previous connected call ended; empty when
// there is none or it lies beyond the domain's limit.
str idle_seconds(const leg_record& v) {
    // Called for connected legs only, and before the leg's own row exists; otherwise the search
    // from the end would find the leg itself.
    const str account = str_from_int(v.extension);
    int32_t row = last_where(cdre, str("u"), account);
    // Missed calls have no connect time, so the walk goes back past them to the last call that was
    // really talked on.
    while (row && str_is_empty(get(cdre, row, "c")))
        row = prev_where_same(cdre, row, str("u"));
    if (!row) return str();
    int64_t idle =
        (int64_t(time_ms_parse(v.connect)) - int64_t(time_ms_parse(get(cdre, row, "e")))) / 1000;
    // Calls of one extension can overlap: if the previous one ended after this one connected, the
    // idle time is 0. With a previous end of 1000.000 and a connect at 1090.500 it is 90.
    if (idle < 0) idle = 0;
    int limit = str_to_int(get_domain_setting(v.domain, str("max_idle")));
    // An unset, zero or negative limit means the default of 43200 seconds, twelve hours. An idle
    // time equal to the limit already counts as beyond it.
    if (limit <= 0) limit = default_max_idle;
    return idle < limit ? str_format("%d", int(idle)) : str();
}

// Runs after the new row is written, so that row is counted as well. An empty setting means 1000,
// while "0" or a negative number empties the list, including the row just written. With a limit of
// 100 and 101 rows, one row is deleted.
void apply_call_list_limit(const leg_record& v) {
    str max_text = get(users, v.extension, "max_cdrs");
    int limit = str_is_empty(max_text) ? default_max_cdrs : str_to_int(max_text);
    if (limit < 0) limit = 0;
    const str account = str_from_int(v.extension);
    int rows = count(cdre, str("u"), account);
    int deleted = 0;
    while (rows > limit) {
        // Relies on the first match being the oldest row. The test below ends the loop if the
        // count and the search ever disagree, which would otherwise make it spin.
        int32_t oldest = first_where(cdre, str("u"), account);
        if (!oldest) break;
        delete_row(cdre, oldest);
        rows--;
        deleted++;
    }
    if (deleted)
        call_log(v.domain, LOG_APP, 5, "CDR: Deleted %d records for %s because of limit %d",
                 deleted, get_account_name_addr(v.extension, str()), limit);
}

// Leaves a row for a connected leg or for the one missed ringing of a call; other unanswered legs
// leave nothing. The record is taken by reference because the idle time is kept in it for the
// delivery that follows.
void write_extension_row(leg_record& v) {
    bool missed = is_missed_ringing(v);
    bool connected = !str_is_empty(v.connect);
    if (!missed && !connected) return;
    // Must be computed before the row is added, and is kept even if no row can be made.
    if (connected) v.idle = idle_seconds(v);
    if (registrar_hooks.update_lastcall) registrar_hooks.update_lastcall(v.extension);
    int32_t row = new_row(cdre, false);
    if (!row) return;
    const std::pair<const char*, str> cells[] = {
        {"cid", v.primary_id},
        {"i", v.call_id},
        {"f", v.from},
        {"t", v.to},
        {"o", str(v.inbound ? "I" : "O")},
        {"u", str_from_int(v.extension)},
        {"r", v.leg_to},
        {"d", str_from_int(v.domain)},
        {"idle", v.idle},
        {"s", v.start},
        {"c", v.connect},
        {"e", v.end},
        {"p", v.source},
        {"vq", v.report},
        {"ct", str(v.inbound ? "d"
                   : missed  ? "m"
                             : "r")},
        {"cmc", v.cmc},
        {"y", v.type},
        {"xc", v.codec},
    };
    for (const auto& [column, value] : cells)
        set_cell(cdre, row, column, value, false, false);
    write_row(cdre, row, true);
    // The mail is given the row's number, so it has to come before the limit is applied, which may
    // delete that very row.
    if (str_equals_cstr(get_account_setting(v.extension, str("email_all")), "true"))
        email_leg_cdr(row);
    if (leg_record_hooks.notify_extension_information)
        leg_record_hooks.notify_extension_information(v.extension);
    apply_call_list_limit(v);
}

// A trunk leg of a trunk call goes to the domain's hotel link, dated in
// the domain's zone.
void send_leg_cdr_to_pms(const leg_record& v) {
    if (!leg_record_hooks.pms_send_call_record || !str_equals_cstr(v.type, "extcall")) return;
    local_time t = get_localtime3(uint32_t(whole_seconds(v.start)), get_domain_timezone(v.domain));
    // Date and time are not padded, so nine o'clock, five minutes and three seconds is "9:5:3".
    // The duration is padded and its minutes run past 59: 3725 seconds is "62:05".
    str date = str_format("%d/%d/%d", t.month, t.day, t.year);
    str time = str_format("%d:%d:%d", t.hour, t.minute, t.second);
    str duration = str_format("%02d:%02d", int(v.talk_seconds / 60), int(v.talk_seconds % 60));
    leg_record_hooks.pms_send_call_record(v.domain, v.remote, v.cost,
                                          get_account_user(str_to_int(v.charged_account)), date,
                                          time, duration);
}

}  // namespace

void write_leg_cdr(int32_t call, int32_t leg) {
    leg_record v = gather(call, leg);
    if (!str_is_empty(v.trunk)) send_leg_cdr_to_pms(v);
    // A leg without a cost is not billed. When an upfront charge is present, the unit price is
    // passed as empty.
    if (!str_is_empty(v.cost))
        record_billed_call(v.domain, v.start, v.from, v.to, v.cost,
                           str_is_empty(v.upfront) ? v.unit_price : str(), v.rate,
                           billed_units(v.talk_seconds, v.charge_period));
    if (v.mos >= 1 && v.mos <= 50) {
        int64_t start = whole_seconds(v.start), end = whole_seconds(v.end);
        int trunk = str_is_number(v.trunk) ? str_to_int(v.trunk) : 0;
        // Marks the chart of the trunk, or of the extension when there is no numbered trunk; the
        // second call, with both ids 0, marks the system chart. The range test above keeps 127,
        // "no figure", off the charts.
        record_leg_quality(v.mos, start, end, trunk, v.extension);
        record_leg_quality(v.mos, start, end, 0, 0);
    }
    write_recording_rows(v);
    if (!str_is_empty(v.trunk)) write_trunk_row(v);
    // Has to precede the delivery, which uses the `idle` set in it.
    if (v.extension) write_extension_row(v);
    deliver_leg_cdr(v);
}

int64_t whole_seconds(const str& time_text) {
    return int64_t(time_ms_parse(time_text) / 1000);
}

// Unlike `format_datetime`, this has no special case for 0 and formats it as a date in 1970, so
// callers must test for a missing time themselves.
str format_timestamp(int64_t seconds, const str& zone) {
    local_time t = get_localtime3(uint32_t(seconds), zone);
    return str_format("%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
}

str format_datetime(int64_t seconds, const str& zone) {
    if (seconds == 0) return str();
    local_time t = get_localtime3(uint32_t(seconds), zone);
    return str_format("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
}

// Reads the report line by line and remembers which section it is in. Lines with no colon or
// another key leave the section unchanged, and an estimate that comes before either section
// heading is ignored.
int get_vq_mos(const str& report) {
    int local = 127, remote = 127;
    enum { none, in_local, in_remote } section = none;
    str rest = report;
    while (str_length(rest)) {
        str line = str_take_line(rest);
        int colon = str_find(line, str(":"));
        if (colon < 0) continue;
        str key = str_trim(str_left(line, colon), str(" \t\r\n"));
        if (str_equals_nocase_cstr(key, "LocalMetrics")) {
            section = in_local;
        } else if (str_equals_nocase_cstr(key, "RemoteMetrics")) {
            section = in_remote;
        } else if (str_equals_nocase_cstr(key, "QualityEst") && section != none) {
            int value = moscq_tenths(str_trim(str_from(line, colon + 1), str(" \t\r\n")));
            // A line without a readable MOSCQ does not erase a figure found earlier in the same
            // section.
            if (value < 0) continue;
            (section == in_local ? local : remote) = value;
        }
    }
    bool l = valid_mos(local), r = valid_mos(remote);
    // The added 1 rounds the mean up at a half: 43 and 40 give 84 / 2 = 42. If only one side is in
    // range, that side counts alone.
    if (l && r) return (local + remote + 1) / 2;
    if (l) return local;
    if (r) return remote;
    return 127;
}

// An address that is empty or has no user part leads to the translated word, and if the
// translation comes back empty, to the English one, so the result is never empty.
str user_or_anonymous(int domain_id, const str& name_addr) {
    if (!str_is_empty(name_addr)) {
        sip_address address(name_addr);
        str user = uri_user(sip_address_uri(address));
        if (!str_is_empty(user)) return user;
    }
    str word =
        hooks.translate(str_empty, str("anonymous"), hooks.get_domain_web_language(domain_id));
    return str_is_empty(word) ? str("anonymous") : word;
}
