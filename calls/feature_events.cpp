// Feature events from phones, origins of changes, hot desking and the
// registrations table of the web pages.
#include "calls/feature_events.h"

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "accounts/change_log.h"
#include "accounts/registrations.h"
#include "base/escape.h"
#include "base/format.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "base/xml.h"
#include "link/server_dispatch.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// The values of one feature-event body, the last element read winning.
struct feature_values {
    // These flags record which request elements were present, apart from the values read out of
    // them. An element with missing or empty children therefore still counts as a request, and
    // apply_phone_feature_event picks its branch from the flags alone.
    bool forwarding = false, dnd = false, agent = false;
    str forwarding_type, activate, forward_dn, dnd_on, ring_count, agent_state;
};

// Walks the children of one request element, consuming `rest` as it goes, and fills in whichever
// values it recognises. Element names are matched in lower case. Keyword values are lowered too,
// so that later comparisons can use fixed lower-case words, while the forward number and ring
// count keep their spelling. Unknown children are skipped, and values from an earlier request
// element stay in `v` unless they are overwritten.
void read_request(const str& content, feature_values& v) {
    str rest = content, name, inner;
    while (take_child_element(rest, name, inner)) {
        str child = str_lower(name);
        if (str_equals_cstr(child, "forwardingtype")) {
            v.forwarding_type = str_lower(xml_unescape(inner));
        } else if (str_equals_cstr(child, "activateforward")) {
            v.activate = str_lower(xml_unescape(inner));
        } else if (str_equals_cstr(child, "forwarddn")) {
            v.forward_dn = xml_unescape(inner);
        } else if (str_equals_cstr(child, "donotdisturbon")) {
            v.dnd_on = str_lower(xml_unescape(inner));
        } else if (str_equals_cstr(child, "ringcount")) {
            v.ring_count = xml_unescape(inner);
        } else if (str_equals_cstr(child, "requestedagentstate")) {
            v.agent_state = str_lower(xml_unescape(inner));
        }
    }
}

// Writes the change log entry, with the phone's address as its origin, and then stores the value.
// Callers phrase `text` themselves, because only they know which feature the column belongs to.
void change(int account, int32_t registration, const str& text, const char* column,
            const str& value) {
    log_extension_change(account, make_request_from_registration(registration), text);
    set_account_setting(account, str(column), value);
}

void apply_forwarding(int account, int32_t registration, const feature_values& v) {
    // Only the exact word "true" sets a forward. A missing or different activateForward takes the
    // clearing path, which stores the empty text in the column.
    bool set = str_equals_cstr(v.activate, "true");
    const str& type = v.forwarding_type;
    const str& dn = v.forward_dn;
    if (str_equals_cstr(type, "forwardimmediate")) {
        if (set)
            change(account, registration, str_format("Call forward to %s set from phone", dn), "cfa",
                   dn);
        else
            change(account, registration, str("Call forward cleared from phone"), "cfa", str_empty);
    } else if (str_equals_cstr(type, "forwardbusy")) {
        if (set)
            change(account, registration, str_format("Call forward on busy to %s set from phone", dn),
                   "cfb", dn);
        else
            change(account, registration, str("Call forward on busy cleared from phone"), "cfb",
                   str_empty);
    } else if (str_equals_cstr(type, "forwardnoans")) {
        // Clearing removes only the target in "cfn" and leaves "cfn_timeout" as it was.
        if (!set) {
            change(account, registration, str("Call forward on no answer cleared from phone"), "cfn",
                   str_empty);
            return;
        }
        // Stored directly rather than through change(), because the log entry depends on whether a
        // ring count came along. Each path below writes exactly one entry, so a phone that sends
        // target and ring count together does not produce two.
        set_account_setting(account, str("cfn"), dn);
        if (str_is_empty(v.ring_count)) {
            log_extension_change(account, make_request_from_registration(registration),
                                 str_format("Call forward on no answer to %s set from phone", dn));
            return;
        }
        // The phone counts rings and the setting is written in seconds, at five seconds a ring: a
        // ring count of 4 is stored as "20". Without a ring count the previous timeout stays in
        // force.
        int seconds = str_to_int(v.ring_count) * 5;
        change(account, registration,
               str_format("Call forward on no answer to %s after %d seconds set from phone", dn,
                          seconds),
               "cfn_timeout", str_from_int(seconds));
    }
}

}  // namespace

// Works in two passes: the loop gathers flags and values from the request elements of the body,
// then one branch applies them. Nothing is changed while reading, so the result does not depend on
// the order in which the elements appear.
void apply_phone_feature_event(int account_id, int32_t registration, const str& body) {
    feature_values v;
    str rest = body, name, inner;
    while (take_child_element(rest, name, inner)) {
        str element = str_lower(name);
        if (str_equals_cstr(element, "setforwarding")) {
            v.forwarding = true;
        } else if (str_equals_cstr(element, "setdonotdisturb")) {
            v.dnd = true;
        } else if (str_equals_cstr(element, "setagentstate")) {
            v.agent = true;
        } else {
            // Skips read_request for unknown elements, so children that happen to carry a known
            // name cannot leak into the values.
            continue;
        }
        read_request(inner, v);
    }
    // Only one feature is applied per event. If a body carries several, forwarding wins over
    // do-not-disturb, and that wins over the agent state.
    if (v.forwarding) {
        apply_forwarding(account_id, registration, v);
    } else if (v.dnd) {
        // The column ends up as either "true" or "false": anything the phone sends other than
        // "true" is stored as "false", while the log keeps the text that was sent.
        change(account_id, registration, str_format("DND set to %s set from phone", v.dnd_on), "dnd",
               str(str_equals_cstr(v.dnd_on, "true") ? "true" : "false"));
    } else if (v.agent) {
        if (str_equals_cstr(v.agent_state, "loggedon")) {
            // The hook is a pointer that may be unset, in which case the request has no effect. An
            // agent state other than the two words tested here is ignored.
            if (hooks.agent_login_all) hooks.agent_login_all(account_id);
        } else if (str_equals_cstr(v.agent_state, "loggedoff")) {
            if (hooks.agent_logout_all) hooks.agent_logout_all(account_id);
        }
    }
}

// The result carries the address and nothing else, so code that takes a form session for its
// change log can be used for a change that did not come from a web page.
form_session make_request_from_registration(int32_t registration) {
    form_session s;
    set_session_variable(s, "ipadr", get(registrations, registration, "adr"));
    return s;
}

form_session make_request_from_leg(int32_t leg) {
    form_session s;
    set_session_variable(s, "ipadr", get(legs, leg, "source"));
    return s;
}

int resolve_hot_desk_account(int account_id) {
    if (!is_extension(account_id)) return account_id;
    // The extension's "cfr" column holds a user name, not an account id, so it has to be looked up
    // again within the extension's own domain.
    str user = get_account_setting(account_id, str("cfr"));
    if (str_is_empty(user)) return account_id;
    int found = find_account(get_account_domain(account_id), user);
    // A name that no longer matches an account falls back to the extension itself, so callers
    // always get an account they can go on with.
    return found ? found : account_id;
}

// The reverse of resolve_hot_desk_account: it searches by the stored user name instead of
// following it.
int find_hot_desk_extension(int domain_id, const str& user) {
    // Extensions that are not hot-desked have an empty column, so an empty name would match them
    // all.
    if (str_is_empty(user)) return 0;
    for (int32_t row : select_rows(extensions, str("cfr"), user)) {
        // The select yields rows of the extensions table. The account is the users row whose "id"
        // is that row and whose type is "extensions"; the type is part of the key because "id"
        // refers to rows of different tables.
        int32_t account =
            find_row(users, str("id"), str_from_int(row), str("type"), str("extensions"));
        // The same user name can exist in several domains, so a match counts only when its account
        // is in the domain asked for.
        if (account && get_account_domain(account) == domain_id) return account;
    }
    return 0;
}

str registration_table_html(int account_id, const str& link_page, const str& h1, const str& h2,
                            const str& h3, const str& h4, const str& h5, const str& h6) {
    row_id_set rows = select_rows(registrations, str("fuser"), str_from_int(account_id));
    if (rows.empty()) return str_empty;
    str out("<table id=\"reg_table\"><TBODY>\r\n");
    time_ns now = time_ns_now();
    // The header row is written with the first row that survives the expiry check. When every
    // registration turns out to have expired, the result is a table without rows, not the empty
    // text.
    bool header = false;
    for (int32_t row : rows) {
        str date = get(registrations, row, "date");
        str remaining;
        if (!str_is_empty(date)) {
            // Rounds the remaining time to the nearest second: 1.6 seconds left gives 2, and 0.4
            // seconds gives 0, which counts as expired. A row without a date is kept and shown
            // with an empty time.
            int64_t r = (time_ns_from_hex(date) - now + 500000000) / 1000000000;
            if (r <= 0) {
                delete_registration(row);
                continue;
            }
            remaining = str_format("%d", int(r));
        }
        if (!header) {
            header = true;
            // The header texts are not in column order: h4 heads the event, h5 the other account,
            // h1 the address, h2 the user agent, h3 the remaining seconds and h6 the link.
            // Reordering the cells below means reordering these arguments too.
            str_append(out, str_format("<tr class=\"header5Text\"><td>%s</td><td>%s</td><td>%s</td>"
                                       "<td>%s</td><td>%s</td><td>%s</td></tr>\r\n",
                                       h4, h5, h1, h2, h3, h6));
        }
        str event = get(registrations, row, "event");
        int tuser = str_to_int(get(registrations, row, "tuser"));
        str_append(out, str_format("<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td>",
                                   text_to_html(str_is_empty(event) ? str("REGISTER") : event),
                                   text_to_html(tuser ? get_account_user(tuser) : str_empty),
                                   text_to_html(get(registrations, row, "adr")),
                                   text_to_html(get(registrations, row, "user_agent")), remaining));
        // Without the link column the row ends after its fifth cell.
        if (!str_is_empty(h6))
            str_append(out, str_format("<td><a href=\"%s?checksync=%d\">check-sync</a></td></tr>\r\n",
                                       link_page, row));
    }
    str_append(out, str("</TBODY></table>\r\n"));
    return out;
}
