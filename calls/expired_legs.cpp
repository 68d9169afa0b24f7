// Expired legs and the call-object listing.
#include "calls/expired_legs.h"

#include "base/escape.h"
#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "base/time_text.h"
#include "calls/call_objects.h"
#include "link/control/writers_dialog.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Finds legs that have outlived their domain's maximum call duration, ends and removes them, and
// renders legs and call objects as text for diagnosis. The sweep takes a leg's listing while its
// row still exists, logs it, has the server half end the dialog, removes the leg and then writes
// the listing to a file. A flag shared by nested sweeps keeps a removal from starting a second
// walk. The HTML listing is separate and only reads the tables, driven by the label and column
// pairs below.
const char* const leg_listing[][2] = {
    {"reference", "ref"},     {"call_id", "id"},
    {"extension", "ext"},     {"trunk", "trunk"},
    {"registration", "reg"},  {"inbound", "inbound"},
    {"from", "from"},         {"to", "to"},
    {"state", "state"},       {"start", "start"},
    {"connect", "connect"},   {"dtmf_stamp", "stamp"},
    {"charge_user", "cu"},    {"charge_local_party", "cl"},
    {"charge_remote_party", "cr"}, {"charge_price", "cp"},
    {"charge_duration", "cd"}, {"charge_cost", "cc"},
    {"secure", "sec"},        {"codec", "codec"},
    {"tap", "tap"},           {"listener", "listener"},
    {"source", "source"},     {"rec_files", "rec"},
    {"rec_users", "recu"},    {"rec_modes", "rm"},
    {"picture", "pic"},       {"dp_prio", "prio"},
};

// One line of the HTML listing: labels with their columns, "label=value"
// joined by blanks, each value escaped.
struct html_line {
    const char* labels[6];
    const char* columns[6];
};

// The order here is the order of the rows on the page; the empty pair produces a blank row.
const html_line call_lines[] = {
    {{"state", "primary_leg"}, {"state", "leg"}},
    {{}, {}},
    {{"from", "to"}, {"from", "to"}},
    {{"segment_start", "segment_type"}, {"ss", "st"}},
    {{"duration_ivr", "duration_ring", "duration_talk"}, {"dw", "dr", "dt"}},
    {{"hold_start", "duration_hold"}, {"hs", "dh"}},
    {{"termination_reason"}, {"tr"}},
    {{"ivr_type", "ivr_user", "ivr_extension"}, {"type", "iu", "ia"}},
    {{"ivr_state"}, {"is"}},
    {{"lang", "ivr_files"}, {"lang", "if"}},
    {{"ivr_var1", "ivr_var2", "ivr_var3", "ivr_var4", "ivr_var5", "ivr_var6"},
     {"i1", "i2", "i3", "i4", "i5", "i6"}},
    {{"clip"}, {"clip"}},
    {{"loop", "diversion"}, {"loop", "diversion"}},
    {{"cmc", "priority"}, {"cmc", "priority"}},
};

const html_line leg_lines[] = {
    {{"extension", "trunk"}, {"ext", "trunk"}},
    {{"registration"}, {"reg"}},
    {{"inbound", "from", "to"}, {"inbound", "from", "to"}},
    {{"state"}, {"state"}},
    {{"start", "connect"}, {"start", "connect"}},
    {{"group_party"}, {"party"}},
    {{"charge_user", "charge_remote_party", "charge_price", "charge_duration", "charge_cost"},
     {"cu", "cr", "cp", "cd", "cc"}},
    {{"secure", "codec"}, {"sec", "codec"}},
    {{"tap", "listener"}, {"tap", "listener"}},
    {{"source"}, {"source"}},
    {{"rec"}, {"rec"}},
    {{"picture"}, {"pic"}},
    {{"dp_prio"}, {"prio"}},
    {{"cell leg"}, {"cell_leg"}},
};

str html_text(table& t, int32_t id, const html_line& line) {
    str out;
    // The bound of 6 matters for a line that uses every place, such as the one with ivr_var1 to
    // ivr_var6, which has no null label to stop at.
    for (int i = 0; i < 6 && line.labels[i]; i++) {
        if (i) str_append_char(out, ' ');
        str_append_cstr(out, line.labels[i]);
        str_append_char(out, '=');
        str_append(out, text_to_html(get(t, id, line.columns[i])));
    }
    return out;
}

// Spans both columns, because the leg rows below a call use an empty first cell as their indent.
str call_row(const str& cell) {
    return str("<tr><td colspan=\"2\">") + cell + str("</td></tr>\r\n");
}

// Only a leg's first row sets the width of the indent; the rows after it leave it out.
str leg_row(const str& cell, bool first) {
    return str(first ? "<tr><td width=\"50\"></td><td>" : "<tr><td></td><td>") + cell +
           str("</td></tr>\r\n");
}

// True while remove_expired_legs walks the table; it must be cleared on each way out after it was
// set, or no later sweep does anything.
bool sweeping = false;

}  // namespace

// Must run while the leg's row still exists, since each value is read from the table at this
// moment.
str format_leg_listing(int32_t leg) {
    str out;
    for (const auto& line : leg_listing)
        str_append(out, str_format("%S: %s\r\n", line[0], get(legs, leg, line[1])));
    return out;
}

void remove_expired_legs() {
    // Removing a leg can end its call object, whose end sweeps again: the
    // outer sweep goes on over the rows that are left.
    if (sweeping) return;
    sweeping = true;
    time_ms now = time_ms_now();
    // Every call's end sweeps: the walk makes no list, and a leg younger
    // than the shortest limit (a domain maximum of one second, plus ten
    // minutes) is passed over before its domain is looked up.
    const int64_t shortest_limit_ms = 601 * 1000;
    int start_column = column_index(legs, "start");
    for (int32_t leg = first(legs); leg; leg = next_row(legs, leg)) {
        cell_bytes start_cell = row_cell(get_row_record(legs, leg), start_column);
        // A leg without a start time has no age to measure and is left alone.
        if (start_cell.length == 0) continue;
        str start(start_cell.data, start_cell.length);
        if (int64_t(now) - shortest_limit_ms <= int64_t(time_ms_parse(start))) continue;
        int32_t call = str_to_int(get(legs, leg, "ref"));
        int domain = get_call_domain(call);
        int max = get_max_call_duration(domain);
        // The domain's maximum plus ten minutes, or eight hours when none is set: a maximum of
        // 3600 gives 4200 seconds, and a leg goes only when it is older than that. A shorter grace
        // than 600 seconds would also need a smaller shortest_limit_ms, or the early test above
        // would hold legs back.
        int64_t limit_ms = (max >= 1 ? int64_t(max) + 600 : int64_t(28800)) * 1000;
        if (int64_t(now) - limit_ms <= int64_t(time_ms_parse(start))) continue;
        // Taken before remove_leg, because both the log entries and the file need values of the
        // row that is about to go.
        str listing = format_leg_listing(leg);
        str message("Removing expired call");
        if (log_enabled(LOG_GENERAL, 0)) log_add_message(LOG_GENERAL, 0, 0, message, listing);
        // The same message is logged a second time under the domain, each copy subject to its own
        // log setting.
        if (domain >= 1 && log_enabled_domain(LOG_GENERAL, 0, domain))
            log_add_message(LOG_GENERAL, 0, domain, message, listing);
        // The server half may still hold the dialog, whatever the leg's
        // state says here: it is ended there too.
        ctrl_post_set_dialog_state(leg, str(), str(), false, false, false, str(), 408,
                                   str("Request Timeout"), str(), false);
        remove_leg(call, leg, str("timeout"), str());
        // The name holds only the leg's number, so a later leg with the same number uses the same
        // file name.
        write_file(listing, str_format("expired-%d.txt", leg));
    }
    sweeping = false;
}

// Returns table rows only, so the caller has to supply the surrounding table. Each call gives a
// heading row and its call_lines, followed by the same for each leg whose `ref` is that call.
str list_call_objects_html() {
    str out;
    for (int32_t call : select_all_rows(cobjs)) {
        str head = str_format("cobj=%d domain=", call) + text_to_html(get(cobjs, call, "domain")) +
                   str(" cid=") + text_to_html(get(cobjs, call, "id"));
        str_append(out, call_row(head));
        for (const html_line& line : call_lines)
            str_append(out, call_row(html_text(cobjs, call, line)));
        for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call))) {
            str first = str_format("leg=%d reference=", leg) + text_to_html(get(legs, leg, "ref")) +
                        str(" call port=") + text_to_html(get(legs, leg, "id")) +
                        str(" call id=") + text_to_html(get(legs, leg, "cid"));
            str_append(out, leg_row(first, true));
            for (const html_line& line : leg_lines)
                str_append(out, leg_row(html_text(legs, leg, line), false));
        }
    }
    return out;
}
