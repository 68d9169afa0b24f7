// The catalogue of star codes: the domain's code columns tried in order,
// and the codes that change the dialling extension's own settings. The
// code families that reach services not built here answer "unavail" (or go
// on with the next rows, as those rows do after a failure).
#include <cstring>
#include <vector>

#include "base/format.h"

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "accounts/registrations.h"
#include "calls/call_log.h"
#include "calls/call_presence.h"
#include "calls/call_segments.h"
#include "calls/presence_state.h"
#include "accounts/account_names.h"
#include "services/acd_agents.h"
#include "services/orbit_handler.h"
#include "services/starcode_callhandling.h"
#include "services/starcode_handler.h"
#include "services/starcode_lists.h"
#include "services/starcode_permissions.h"
#include "services/starcode_record.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

typedef star_code_kind match_kind;

struct code_row {
    const char* column;
    const char* second;  // a row of two codes (on and off); null for one
    match_kind kind;
};

// The order in which the codes are tried; the first that matches decides,
// unless its family goes on.
const code_row rows[] = {
    {"code_trace", nullptr, match_kind::whole},
    {"code_white", nullptr, match_kind::whole},
    {"code_black", nullptr, match_kind::whole},
    {"code_bcide", nullptr, match_kind::whole},
    {"code_bcidd", nullptr, match_kind::whole},
    {"code_cfr", nullptr, match_kind::whole},
    {"code_cfad", nullptr, match_kind::whole},
    {"code_cfbd", nullptr, match_kind::whole},
    {"code_cfnd", nullptr, match_kind::whole},
    {"code_dndd", "code_dnde", match_kind::whole},
    {"code_roomcleaned", nullptr, match_kind::whole},
    {"code_agent_login", "code_agent_logout", match_kind::whole_then_prefix},
    {"code_play_recs", nullptr, match_kind::whole_then_prefix},
    {"code_intercom", nullptr, match_kind::whole_then_prefix},
    {"code_clrvm", nullptr, match_kind::whole},
    {"code_govm", nullptr, match_kind::whole},
    {"code_readvm", nullptr, match_kind::prefix},
    {"code_rec", nullptr, match_kind::prefix},
    {"code_banoe", nullptr, match_kind::whole},
    {"code_banod", nullptr, match_kind::whole},
    {"code_vme", nullptr, match_kind::whole},
    {"code_vmd", nullptr, match_kind::whole},
    {"code_cfaa", nullptr, match_kind::prefix},
    {"code_cfae", nullptr, match_kind::prefix},
    {"code_cfbe", nullptr, match_kind::prefix},
    {"code_cfne", nullptr, match_kind::prefix},
    {"code_park", nullptr, match_kind::prefix},
    {"code_retrieve", nullptr, match_kind::whole},
    {"code_conf", nullptr, match_kind::prefix},
    {"code_transfer", nullptr, match_kind::prefix},
    {"code_c2", nullptr, match_kind::whole},
    {"code_barge", nullptr, match_kind::prefix},
    {"code_teach", nullptr, match_kind::prefix},
    {"code_listen", nullptr, match_kind::prefix},
    {"code_wakeup", nullptr, match_kind::prefix},
    {"code_credit", nullptr, match_kind::whole},
    {"code_cleanup", nullptr, match_kind::prefix},
    {"code_cm", nullptr, match_kind::prefix},
    {"code_ob", nullptr, match_kind::prefix},
};
const int row_count = int(sizeof rows / sizeof rows[0]);

// The catalogue's place of every column of the domains table: row * 2 +
// which code of the row, -1 for a column that holds no code. Found once.
struct code_places {
    std::vector<int> place;
    code_places() {
        place.assign(size_t(column_count(domains)), -1);
        for (int i = 0; i < row_count; i++)
            for (int which = 0; which < 2; which++) {
                const char* name = which == 0 ? rows[i].column : rows[i].second;
                int index = name ? column_index(domains, name) : -1;
                if (index >= 0 && size_t(index) < place.size())
                    place[size_t(index)] = i * 2 + which;
            }
    }
};
const code_places& places() {
    static const code_places c;
    return c;
}

// How the code matches the text: 0 not at all, 1 whole, 2 as a prefix.
int code_matches(const char* code, int length, const str& text, match_kind kind) {
    if (length == 0 || length > str_length(text)) return 0;
    if (std::memcmp(code, str_data(text), size_t(length)) != 0) return 0;
    if (length == str_length(text) && kind != match_kind::prefix) return 1;
    return kind == match_kind::whole ? 0 : 2;
}

bool is(const str& text, const char* word) {
    return str_equals_cstr(text, word);
}

// Codes a family answers itself; "" lets the catalogue go on.
const char* const go_on = "";

str domain_code(int domain, const char* column) {
    return get(domains, domain, column);
}

void fire_account_url(starcode_handler& h, const char* column) {
    str url = get(domains, h.domain, column);
    if (str_is_empty(url) || !call_segment_hooks.fire_action_url) return;
    call_segment_hooks.fire_action_url(h.domain, url, get_account_user(h.account),
                                       action_url_variables());
}

str own_setting(starcode_handler& h, const char* column, const char* value, const char* log,
                const str& dialled, const char* result) {
    h.change_setting(column, str(value), str_format(log, dialled), true);
    return str(result);
}

str dnd_code(starcode_handler& h, const str& dialled) {
    str off_code = domain_code(h.domain, "code_dndd"), on_code = domain_code(h.domain, "code_dnde");
    bool off = !str_is_empty(off_code) && str_equals(dialled, off_code);
    bool on = !str_is_empty(on_code) && str_equals(dialled, on_code);
    // The same code in both columns toggles.
    if (off && on) off = is(get_account_setting(h.account, str("dnd")), "true");
    if (off) {
        h.change_setting("dnd", str("false"), str_format("DND off (%s)", dialled), true);
        if (count_account_legs(h.account) == 0 && presence_hooks.check_autocallback)
            presence_hooks.check_autocallback(h.account);
        fire_account_url(h, "acturl_cleardnd");
        pms_report_dnd(get_account_user(h.account), h.domain, false);
        return str("dndd");
    }
    h.change_setting("dnd", str("true"), str_format("DND on (%s)", dialled), true);
    fire_account_url(h, "acturl_dnd");
    pms_report_dnd(get_account_user(h.account), h.domain, true);
    return str("dnde");
}

str clear_mwi(starcode_handler& h, const str& dialled) {
    h.change_setting("vm_indicator", str(), str_format("Clear VM indicator (%s)", dialled), false);
    if (hooks.notify_mwi) hooks.notify_mwi(h.account, 0);
    if (hooks.notify_xml_mwi) hooks.notify_xml_mwi(h.account, 0);
    return str("clrvm");
}

str voicemail_by_email(starcode_handler& h, const str& dialled, bool on) {
    if (on && str_is_empty(get_account_setting(h.account, str("email_address"))))
        return str("unavail");
    str log = str_format(on ? "Activate voicemail (%s)" : "Deactivate voicemail (%s)", dialled);
    h.change_setting("vmail_option", str(on ? "read" : "keep"), log, false);
    h.change_setting("email_vmail", str(on ? "attach" : "none"), str(), false);
    return str(on ? "vme" : "vmd");
}

// A destination as a phone dials it: digits, "*", "#", and "+" or "-" in
// front.
bool is_dialable(const str& text) {
    for (int i = 0; i < str_length(text); i++) {
        char c = char(str_char_at(text, i));
        if ((c >= '0' && c <= '9') || c == '*' || c == '#') continue;
        if (i == 0 && (c == '+' || c == '-')) continue;
        return false;
    }
    return true;
}

// Forwarding with a destination: empty asks for it by keys.
str forwarding(starcode_handler& h, const str& dialled, const str& destination, int which) {
    static const char* const ask[] = {"cfae", "cfbe", "cfne"};
    if (str_is_empty(destination)) return str(ask[which]);
    if (!is_dialable(destination)) {
        call_log(h.domain, LOG_APP, 4, "starcode cobj %d: forwarding destination %s refused",
                 h.cobj, destination);
        return str("unavail");
    }
    if (which == 0) {
        h.i1 =
            str_equals_cstr(str_left(destination, 1), "-") ? str_from(destination, 1) : destination;
        if (find_account(h.domain, h.i1) == h.account) {
            h.change_setting("cfa", str(), str_format("Clear call redirection (%s)", dialled),
                             true);
            return str("cfad");
        }
        h.change_setting("cfa", h.i1, str_format("Call redirection (%s)", dialled), true);
        return str("cfae2");
    }
    h.i1 = destination;
    if (which == 1) {
        h.change_setting("cfb", destination, str_format("Call forward on busy (%s)", dialled),
                         true);
        return str("cfbe2");
    }
    h.change_setting("cfn", destination, str_format("Call forward on no answer (%s)", dialled),
                     true);
    return str("cfne2");
}

str wakeup_code(starcode_handler& h, const str& rest) {
    if (str_is_empty(rest)) return str("wkw");
    int target = find_account(h.domain, rest);
    if (!target || !is(get(users, target, "type"), "extensions") ||
        !has_permission(h.account, target, str("cleanup"), false))
        return str("unavail");
    h.account = target;
    set_cell(cobjs, h.cobj, "iu", str_from_int(target), true, true);
    return str("wkw");
}

str park_code(starcode_handler& h, const str& rest) {
    if (str_is_empty(rest) && str_equals_cstr(get_account_setting(h.account, str("orbits")), "*"))
        return str("pe");
    int orbit = park_on_orbit(h.account, h.leg, rest);
    if (!orbit) return str("park_failed");
    h.show_orbit(orbit);
    return str("park");
}

// Barge, teach and listen: a refusal lets the catalogue go on.
str tap_code(starcode_handler& h, const str& rest, const char* mode) {
    struct texts {
        const char *column, *missing, *denied, *none;
    };
    static const texts all[] = {
        {"barge", "Call barge in to %s failed, user not found",
         "Call barge in to %s failed, permission denied", "Call barge in: No call found"},
        {"teach", "Teach to %s failed, user not found", "Teach to %s failed, permission denied",
         "Teach: No call found"},
        {"listen", "Listen to %s failed, user not found", "Listen to %s failed, permission denied",
         "Listen: No call found"},
    };
    const texts& t = all[is(str(mode), "barge") ? 0 : is(str(mode), "teach") ? 1 : 2];
    int target = str_is_empty(rest) ? 0 : find_account(h.domain, rest);
    if (!target) {
        call_log(h.domain, LOG_APP, 5, t.missing, rest);
        return str(go_on);
    }
    if (!has_permission(h.account, target, str(t.column), false)) {
        call_log(h.domain, LOG_APP, 5, t.denied, rest);
        return str(go_on);
    }
    int32_t leg = find_connected_leg(target);
    if (leg <= 0) {
        call_log(h.domain, LOG_APP, 5, "%s", str(t.none));
        return str(go_on);
    }
    if (!intercept_call(leg, h.leg, str(mode))) return str(go_on);
    return str("tap");
}

// Service redirection: refusals play their word and let the catalogue go
// on.
str redirect_code(starcode_handler& h, const str& rest) {
    if (str_is_empty(get_account_setting(h.account, str("predir")))) {
        h.enter_result(str("not_allowed"));
        return str(go_on);
    }
    h.i2 = rest;
    if (str_is_empty(rest)) return str("cfaa");
    int target = find_account(h.domain, rest);
    if (!target) {
        h.enter_result(str("not_exist"));
        return str(go_on);
    }
    str type = get(users, target, "type");
    if (is(type, "attendants") || is(type, "acds") || is(type, "hunts")) return str("cfaa");
    h.enter_result(str("not_allowed"));
    return str(go_on);
}

void report_agent_status(int agent) {
    if (hooks.email_extension_status) hooks.email_extension_status(agent, true);
}

// Agent login and logout: alone for every group of the domain, followed by
// a group's name for that group; the same code in both columns toggles.
str agent_code(starcode_handler& h, const str& dialled) {
    str login_code = get(domains, h.domain, "code_agent_login");
    str logout_code = get(domains, h.domain, "code_agent_logout");
    str agent = get_account_address(h.account);
    bool in = !str_is_empty(login_code) && str_equals(dialled, login_code);
    bool out = !str_is_empty(logout_code) && str_equals(dialled, logout_code);
    if (in || out) {
        if (in && out) in = find_logged_in_acd(h.account) == 0;
        if (in) {
            if (!agent_login_all(h.account)) return str("unavail");
            report_agent_status(h.account);
            call_log(h.domain, LOG_APP, 5, "Agent %s logged in", agent);
            return str("agent_login");
        }
        if (!agent_logout_all(h.account)) return str("unavail");
        report_agent_status(h.account);
        call_log(h.domain, LOG_APP, 5, "Agent %s logged out", agent);
        return str("agent_logout");
    }
    auto begins = [&](const str& code) {
        return !str_is_empty(code) && str_length(dialled) > str_length(code) &&
               str_equals(str_left(dialled, str_length(code)), code);
    };
    in = begins(login_code);
    out = begins(logout_code);
    if (!in && !out) return str(go_on);
    str name = str_from(dialled, str_length(in ? login_code : logout_code));
    int group = find_account(h.domain, name);
    if (!group) return str(go_on);
    str group_address = get_account_address(group);
    if (in && out) in = !is_agent_logged_in(h.account, group);
    if (in) {
        call_log(h.domain, LOG_APP, 5, "Agent %s trying to log in to %s", agent, group_address);
        if (!agent_login(h.account, group)) {
            call_log(h.domain, LOG_APP, 5, "Agent %s could not log into %s", agent, group_address);
            return str("unavail");
        }
        report_agent_status(h.account);
        return str("agent_login");
    }
    call_log(h.domain, LOG_APP, 5, "Agent %s trying to log out of %s", agent, group_address);
    if (!agent_logout(h.account, group)) {
        call_log(h.domain, LOG_APP, 5, "Agent %s could not log out of %s", agent, group_address);
        return str("unavail");
    }
    report_agent_status(h.account);
    return str("agent_logout");
}

// The row's code carried out; go_on lets the catalogue try the next rows.
str run_row(starcode_handler& h, int row, const str& dialled, const str& rest, bool whole,
            bool pin_given) {
    const char* column = rows[row].column;
    if (is(str(column), "code_bcide"))
        return own_setting(h, "block_cid", "true", "Block caller-ID (%s) is on", dialled, "bcide");
    if (is(str(column), "code_bcidd"))
        return own_setting(h, "block_cid", "false", "Block caller-ID (%s) is off", dialled,
                           "bcidd");
    if (is(str(column), "code_cfad"))
        return own_setting(h, "cfa", "", "Call forward off (%s)", dialled, "cfad");
    if (is(str(column), "code_cfbd"))
        return own_setting(h, "cfb", "", "Call forward on busy off (%s)", dialled, "cfbd");
    if (is(str(column), "code_cfnd"))
        return own_setting(h, "cfn", "", "Call forward on no answer off (%s)", dialled, "cfnd");
    if (is(str(column), "code_banoe"))
        return own_setting(h, "anonymous", "true", "Block anonymous calls on (%s)", dialled,
                           "banoe");
    if (is(str(column), "code_banod"))
        return own_setting(h, "anonymous", "false", "Block anonymous calls off (%s)", dialled,
                           "banod");
    if (is(str(column), "code_dndd")) return dnd_code(h, dialled);
    if (is(str(column), "code_clrvm")) return clear_mwi(h, dialled);
    if (is(str(column), "code_vme")) return voicemail_by_email(h, dialled, true);
    if (is(str(column), "code_vmd")) return voicemail_by_email(h, dialled, false);
    if (is(str(column), "code_cfae")) return forwarding(h, dialled, rest, 0);
    if (is(str(column), "code_cfbe")) return forwarding(h, dialled, rest, 1);
    if (is(str(column), "code_cfne")) return forwarding(h, dialled, rest, 2);
    if (is(str(column), "code_cfr")) return str("cfr1");
    if (is(str(column), "code_govm")) return str("mailbox");
    if (is(str(column), "code_readvm")) {
        h.i1 = rest;
        return str("readvm");
    }
    if (is(str(column), "code_rec")) return recording_code(h, dialled, rest, pin_given);
    if (is(str(column), "code_play_recs")) return recording_playback_code(h, rest, whole);
    if (is(str(column), "code_wakeup")) return wakeup_code(h, rest);
    if (is(str(column), "code_credit")) return str("credit");
    if (is(str(column), "code_intercom") && whole) return str("ie");
    if (is(str(column), "code_park")) return park_code(h, rest);
    if (is(str(column), "code_retrieve")) return str("re");
    if (is(str(column), "code_cfaa")) return redirect_code(h, rest);
    if (is(str(column), "code_barge")) return tap_code(h, rest, "barge");
    if (is(str(column), "code_teach")) return tap_code(h, rest, "teach");
    if (is(str(column), "code_listen")) return tap_code(h, rest, "listen");
    if (is(str(column), "code_conf")) return conference_code(h, rest);
    if (is(str(column), "code_transfer")) return transfer_code(h, rest);
    if (is(str(column), "code_c2")) return cell_phone_transfer_code(h);
    if (is(str(column), "code_trace")) return trace_code(h);
    if (is(str(column), "code_white")) return list_code(h, "white");
    if (is(str(column), "code_black")) return list_code(h, "black");
    if (is(str(column), "code_roomcleaned")) return room_cleaned_code(h);
    if (is(str(column), "code_cleanup")) return cleanup_code(h, rest);
    if (is(str(column), "code_cm")) return call_management_code(h);
    if (is(str(column), "code_ob")) return outbound_list_code(h, rest);
    if (is(str(column), "code_agent_login")) return agent_code(h, dialled);
    return str("unavail");
}

}  // namespace

int star_code_row_count() {
    return row_count;
}

const char* star_code_column(int row, int column) {
    if (row < 0 || row >= row_count) return nullptr;
    return column == 0 ? rows[row].column : rows[row].second;
}

star_code_kind star_code_match_kind(int row) {
    return rows[row].kind;
}

star_code_match match_star_code(int domain, const str& dialled, int start) {
    star_code_match m;
    if (str_is_empty(dialled) || !row_exists(domains, domain)) return m;
    // One walk over the domain row's cells: of the codes that match, the
    // one earliest in the catalogue's order decides.
    const std::vector<int>& place = places().place;
    int first = (start < 0 ? 0 : start) * 2, best = row_count * 2;
    char lead = char(str_char_at(dialled, 0));
    for_each_cell(get_row_record(domains, domain), [&](int column, cell_bytes code) {
        if (size_t(column) >= place.size()) return;
        int at = place[size_t(column)];
        if (at < first || at >= best || code.data[0] != lead) return;
        int how = code_matches(code.data, code.length, dialled, rows[at / 2].kind);
        if (how == 0) return;
        best = at;
        m.row = at / 2;
        m.column = at % 2;
        m.whole = how == 1;
        m.argument = code.length;
    });
    return m;
}

str execute_star_code(starcode_handler& h, const str& dialled, bool pin_given) {
    if (str_is_empty(dialled)) return str("unavail");
    for (int start = 0; start < row_count;) {
        star_code_match m = match_star_code(h.domain, dialled, start);
        if (m.row < 0) break;
        str result = run_row(h, m.row, dialled, str_from(dialled, m.argument), m.whole, pin_given);
        if (h.cobj == 0 || !str_is_empty(result)) return result;
        start = m.row + 1;
    }
    call_log(h.domain, LOG_APP, 5, "starcode cobj %d: %s is no code of the domain", h.cobj,
             dialled);
    return str("unavail");
}
