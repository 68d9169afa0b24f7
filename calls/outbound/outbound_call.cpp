// Outbound legs over trunks, looped back into the exchange or to local
// extensions, and the CO-lines, limits and rates they are subject to.
#include "calls/outbound/outbound_call.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/text_utils.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "calls/billing/amounts.h"
#include "calls/billing/rating.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_routing.h"
#include "calls/call_setup_incoming.h"
#include "calls/dialplan/dialplan.h"
#include "calls/feature_events.h"
#include "calls/number_forms.h"
#include "calls/outbound/colines.h"
#include "calls/outbound/trunk_headers.h"
#include "calls/registration_list.h"
#include "calls/ringing.h"
#include "link/control/writers_dialog.h"
#include "names/call_ids.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Flags are kept as text in the tables, and only the exact word "true" counts. An empty or missing
// cell is therefore false.
bool is_true(const str& v) {
    return str_equals_cstr(v, "true");
}

// Does nothing when no notification hook is installed, so callers need not test for it.
void notify(int domain, const char* setting_name, const str& subject, const str& text) {
    if (!call_routing_hooks.notify_admins) return;
    int setting = find_setting(str(setting_name));
    call_routing_hooks.notify_admins(domain, setting, subject, wrap_lines(text, 72), str());
}

// Whether the caller's identity must not be shown on the call.
bool is_withheld(int32_t call, int account) {
    // The order of the tests decides. A call marked here is withheld whoever the account is and
    // whatever the priority; the "911" exception further down overrides only the extension's own
    // block_cid setting.
    if (is_true(get(cobjs, call, "clip"))) return true;
    // A calling card keeps its flag in its own table, reached through the "id" of its account.
    if (is_callingcard(account))
        return is_true(get(callingcards, str_to_int(get(users, account, "id")), "block_cid"));
    if (is_acd(account) || is_hunt(account) || is_attendant(account) || is_ivrnode(account))
        return false;
    if (str_equals_cstr(get(cobjs, call, "priority"), "911")) return false;
    return is_extension(account) && is_true(get_account_setting(account, str("block_cid")));
}

// The line's parameter on the To URI or the request URI of a trunk call.
void mark_coline(int32_t coline, uri& request, str& to) {
    str name = get(colines, coline, "on");
    // A line without a parameter name leaves both the request and the To text as they were.
    if (str_is_empty(name)) return;
    str value = get(colines, coline, "ov");
    if (str_equals_cstr(get(colines, coline, "oh"), "to")) {
        sip_address a(to);
        ::uri& u = sip_address_uri(a);
        uri_set_param(u, name, value);
        sip_address_set_uri(a, u);
        // `to` is plain text, so the changed address has to be printed back into it; the request
        // URI is changed in place.
        to = sip_address_print(a);
    } else {
        uri_set_param(request, name, value);
    }
}

// Does everything that can refuse the call first, namely the rate check and the choice of a line,
// and only then creates the leg, posts the dialog and fills in the leg's cells. A refusal thus
// leaves no half-made leg behind.
int start_trunk_leg(int32_t& leg, int32_t call, int32_t primary, int account, int domain,
                    const str& destination, const str& dialable, const str& global,
                    const dialplan_result& plan, bool cell) {
    int trunk = plan.trunk;
    str upfront, period, price, rate_name;
    int rated = check_call_rate(domain, account, trunk, true, dialable, plan.target, upfront,
                                period, price, rate_name);
    // The codes 2 (no rate) and 3 (not enough credit) go straight back to the caller as the
    // result; 0 and 1 let the call continue.
    if (rated == 2 || rated == 3) return rated;
    int32_t coline = 0;
    uri no_request;
    sip_address no_to;
    // There is no incoming request to match a line against, so empty ones are passed. Lines of
    // type "i" are excluded, and `coline` stays 0 on a trunk that has no lines, which is not a
    // failure.
    if (!allocate_coline(trunk, str("i"), coline, account, no_request, no_to)) {
        // Starts over from the top, passing the preference of the entry just tried as the point to
        // continue after. The dial plan, limit and rate checks run again for the next route, since
        // a different trunk can have different rates.
        if (trunk_failover(trunk, 500, destination))
            return start_outbound_call(leg, call, primary, account, destination, plan.preference,
                                       cell);
        return outbound_unavailable;
    }
    str call_id = make_call_id();
    bool withheld = is_withheld(call, account);
    str target = plan.target;
    str bcp = get(trunks, trunk, "bcp");
    // For a withheld caller the trunk's "bcp" text is put in front of the dialled user: with
    // "*67", the user 5551234 becomes *675551234. Calls of priority "911" keep the plain number.
    // This has to happen before the headers are built, because they are built from the target.
    if (withheld && !str_equals_cstr(get(cobjs, call, "priority"), "911") && !str_is_empty(bcp)) {
        uri t(target);
        uri_set_user(t, bcp + uri_user(t));
        target = uri_print(t);
    }
    trunk_headers h;
    build_trunk_headers(trunk, domain, account, call, target, withheld, h);
    uri request(h.request_uri);
    // Done after the headers exist and before the leg is created, so that the leg row and the
    // posted dialog carry the same To text.
    if (coline) mark_coline(coline, request, h.to);
    // Security follows the caller's leg, except that a trunk whose "trusted" column is true gets
    // an unsecured leg.
    bool secure = is_true(get(legs, primary, "sec")) && !is_true(get(trunks, trunk, "trusted"));
    str user = get(trunks, trunk, "reg_user");
    // The registration account serves as the user name when no separate one is configured.
    if (str_is_empty(user)) user = get(trunks, trunk, "reg_account");

    leg = new_leg(false, str(), call_id, h.from, h.to, call, trunk, secure);
    if (cell) set_cell(legs, leg, "cell_leg", str("alerting"), false, false);
    start_dialog_values v;
    v.call_id = call_id;
    v.domain = domain;
    v.trunk = str_from_int(trunk);
    // Names the caller's leg as the partner of the new dialog.
    v.other_side = get(legs, primary, "id");
    v.secure = secure;
    v.username = user;
    v.password = get(trunks, trunk, "reg_pass");
    v.uri = str_format("<%s>", uri_print(request));
    v.from = h.from;
    v.to = h.to;
    v.outbound_proxy = h.outbound_proxy;
    v.ppi = h.ppi;
    v.pai = h.pai;
    v.rpi = h.rpi;
    v.privacy = h.privacy;
    v.pcv = h.pcv;
    v.diversion = h.diversion;
    v.accept_redirect = is_true(get(trunks, trunk, "redirect"));
    v.codec = get(trunks, trunk, "codecs");
    // Locked unless the column says "false", so an empty cell locks. The redirect flag above works
    // the other way round and needs an explicit "true".
    v.codec_lock = !str_equals_cstr(get(trunks, trunk, "codec_lock"), "false");
    v.dtmf_mode = get(trunks, trunk, "dtmf_mode");
    v.user_header = h.user_header;
    ctrl_post_start_dialog(v);
    // Follows the start request because it refers to the dialog by the Call-ID introduced there.
    if (is_true(get(trunks, trunk, "pcap"))) ctrl_post_set_pcap(call_id, true);

    set_cell(legs, leg, "trunk", str_from_int(trunk), false, false);
    set_cell(legs, leg, "cu", str_from_int(account), false, false);
    // The leg keeps the global form here and the destination as it was given in "number"; the
    // dialable form was needed only for the dial plan and the rate lookup.
    set_cell(legs, leg, "cr", global, false, false);
    set_cell(legs, leg, "cl", get_account_user(account), false, false);
    // The price, period, upfront amount and rate name below come from check_call_rate and are
    // empty when the trunk has no rates. They are copied to the leg, so they stay with this call
    // even if the rate row is edited later.
    set_cell(legs, leg, "cp", price, false, false);
    set_cell(legs, leg, "cd", period, false, false);
    set_cell(legs, leg, "cc", upfront, false, false);
    set_cell(legs, leg, "rate", rate_name, false, false);
    set_cell(legs, leg, "cn", upfront, false, false);
    set_cell(legs, leg, "inbound", str("false"), false, false);
    // Records which dial plan preference produced this leg, the same value that the failover above
    // passes on as its starting point.
    set_cell(legs, leg, "prio", str_from_int(plan.preference), false, false);
    set_cell(legs, leg, "number", destination, false, false);
    if (v.accept_redirect)
        call_log(domain, LOG_APP, 5, "Charge user %s for redirecting calls",
                 get_account_user(account));
    // Only possible now, as the line is attached to a leg row that did not exist when the line was
    // chosen.
    if (coline) attach_coline_to_leg(coline, leg);
    int timeout = str_to_int(get(trunks, trunk, "request_timeout"));
    // Appending three zeros multiplies by a thousand: 30 is sent as "30000". The timer is set on
    // the caller's dialog, not on the new one, and an empty or zero column sets none.
    if (timeout)
        ctrl_post_set_dialog_timeout(get(legs, primary, "id"), str_from_int(timeout) + str("000"),
                                     str("request-timeout"), str(), false);
    return outbound_started;
}

// Sends the call through the server half again instead of to a trunk, so there is no rate check
// and no CO-line here. The leg is created before the dialog is posted, as in start_trunk_leg.
int start_loopback_leg(int32_t& leg, int32_t call, int32_t primary, int account, int domain,
                       const str& destination, const str& dialable, const str& target) {
    str call_id = make_call_id();
    // A withheld caller stays withheld when the call comes back in.
    bool withheld = is_withheld(call, account);
    sip_address from(get(cobjs, call, "from"));
    str from_text = get(cobjs, call, "from");
    str pai;
    if (withheld) {
        from_text = str("\"Anonymous\" <sip:anonymous@anonymous.invalid>");
    } else {
        ::uri& u = sip_address_uri(from);
        str ani = get_account_ani(account);
        // The caller's number is replaced by the account's ANI only if the From user is an account
        // of this domain. A call that came from outside keeps its own number.
        if (find_account(domain, uri_user(u)) && !str_is_empty(ani)) {
            uri_set_user(u, ani);
            sip_address_set_uri(from, u);
            from_text = sip_address_print(from);
        }
        // Set only when the caller is not withheld; otherwise the asserted identity stays empty
        // and the privacy value "id" is sent.
        pai = get_account_name_addr(account, str());
    }
    uri target_uri(target);
    // The To address is simply the target, so it always agrees with the request URI.
    sip_address to(target_uri);
    str to_text = sip_address_print(to);
    bool secure = is_true(get(legs, primary, "sec"));
    leg = new_leg(false, str(), call_id, from_text, to_text, call, 0, secure);
    start_dialog_values v;
    v.call_id = call_id;
    v.domain = domain;
    v.trunk = str("0");
    v.other_side = get(legs, primary, "id");
    v.secure = secure;
    v.uri = str_format("<%s>", uri_print(target_uri));
    v.from = from_text;
    v.to = to_text;
    v.outbound_proxy = str("sip:loopback");
    v.pai = pai;
    v.privacy = withheld ? str("id") : str();
    v.diversion = get(cobjs, call, "diversion");
    ctrl_post_start_dialog(v);
    // The mark "lo" takes the place of a trunk id. It is not empty, so check_domain_trunk_limit
    // counts looped-back legs as trunk calls too.
    set_cell(legs, leg, "trunk", str("lo"), false, false);
    set_cell(legs, leg, "cu", str_from_int(account), false, false);
    set_cell(legs, leg, "cl", get_account_user(account), false, false);
    set_cell(legs, leg, "cr", dialable, false, false);
    set_cell(legs, leg, "inbound", str("false"), false, false);
    set_cell(legs, leg, "number", destination, false, false);
    return outbound_started;
}

int start_account_leg(int32_t& leg, int32_t call, int32_t primary, int account, int domain,
                      const str& target) {
    int called = find_account(domain, target);
    if (!called) return outbound_nothing_to_call;
    // Only extensions are rung from here. For every other kind of account the whole call is handed
    // to the routing code under the calling account's dial plan, and `leg` stays 0, so callers
    // must check the result before using it.
    if (!is_extension(called)) {
        route_call_to_destination(account, get_account_dial_plan(account), call, target);
        return outbound_handed_over;
    }
    // The phones rung are those of the account the extension is hot-desked to, while the test for
    // being free and the ringing itself use the extension that was dialled.
    int desk = resolve_hot_desk_account(called);
    row_id_set registrations = get_valid_registrations(desk, str());
    if (registrations.empty() || !can_take_call(called, true, false)) {
        call_log(domain, LOG_APP, 5,
                 "Could not start call to extension %s because there is no registration or the "
                 "extension is busy",
                 target);
        return outbound_unavailable;
    }
    // Both addresses go through the address book as seen by the called extension, so the names
    // shown are the ones it knows.
    str from = apply_adrbook_caller_name(domain, called, get(cobjs, call, "from"));
    str to = apply_adrbook_caller_name(domain, called, get(cobjs, call, "to"));
    row_id_set made;
    ring_registrations(made, registrations, call, primary, from, to, called, false, str(), str());
    // One extension can ring on several phones, each with its own leg, but only one fits the
    // output: the first, or 0 when none was made.
    leg = made.empty() ? 0 : *made.begin();
    return outbound_started;
}

}  // namespace

// Evaluates the dial plan once and passes the call to one of three starters: trunk, loopback or
// local account. The result code tells the outcome; `leg` is cleared first, so it is nonzero only
// when a starter has created a leg. start_trunk_leg can call back into this function with a later
// `start_after` when its trunk has no free line.
int start_outbound_call(int32_t& leg, int32_t call, int32_t primary, int account,
                        const str& destination, int start_after, bool cell) {
    leg = 0;
    int domain = str_to_int(get(cobjs, call, "domain"));
    // An extension limited to "mailbox" is turned away before the dial plan is evaluated, so no
    // route can bypass the restriction.
    if (is_extension(account) &&
        str_equals_cstr(get_account_setting(account, str("euse")), "mailbox")) {
        call_log(domain, LOG_APP, 5, "Extension %s has no permission for outbound calls",
                 get_account_user(account));
        return outbound_refused;
    }
    // Both forms are made from the same input: the dial plan and the rates match on what a phone
    // would dial, while the leg records the global form.
    str dialable = format_number_dialable(domain, destination);
    str global = to_global_number(domain, destination);
    dialplan_result plan;
    int status = dialplan_evaluate(str_to_int(get(cobjs, call, "dialplan")), domain, account,
                                   dialable, str_to_int(get(cobjs, call, "tp")), start_after, plan);
    if (status == dialplan_refused) {
        call_log(domain, LOG_APP, 5, "Destination %s is forbidden", plan.target);
        return outbound_refused;
    }
    // Checked before the kind of route matters, so a domain at its limit also gets no loopback or
    // local extension call through the dial plan.
    if (!check_domain_trunk_limit(domain)) return outbound_refused;
    // A route to a trunk row that no longer exists is not used and falls through to the tests
    // below, normally ending as nothing to call.
    if (status == dialplan_routed && plan.trunk && !str_is_empty(plan.target) &&
        row_exists(trunks, plan.trunk))
        return start_trunk_leg(leg, call, primary, account, domain, destination, dialable, global,
                               plan, cell);
    if (status == dialplan_routed && plan.loopback)
        return start_loopback_leg(leg, call, primary, account, domain, destination, dialable,
                                  plan.target);
    if (status == dialplan_extension && !str_is_empty(plan.target))
        return start_account_leg(leg, call, primary, account, domain, plan.target);
    return outbound_nothing_to_call;
}

// Tries three choices in order: a line the account has already seized, a free line whose parameter
// matches the request, and then the first free line. A result of true with `coline` 0 means that
// the trunk has no lines and needs none; false means that lines exist but none can be used.
bool allocate_coline(int trunk, const str& excluded_type, int32_t& coline, int account,
                     uri& request, sip_address& to) {
    coline = 0;
    row_id_set lines = select_rows(colines, str("trunk"), str_from_int(trunk));
    if (lines.empty()) return true;
    if (account) {
        // Only a line of this trunk: a line seized on another trunk is not
        // the caller's to take here.
        for (int32_t line : select_rows(colines, str("user"), str_from_int(account))) {
            if (!lines.count(line)) continue;
            // The account's own seizure has run out and was just released. The search goes on
            // below, where this line competes as an ordinary free one.
            if (expire_coline(line)) break;
            coline = line;
            return true;
        }
    }
    int32_t first = 0;
    for (int32_t line : lines) {
        if (str_to_int(get(colines, line, "leg")) != 0) continue;
        // A line seized by another account is passed over unless its time is up; expire_coline
        // then releases it as a side effect and it can be taken at once.
        if (!str_is_empty(get(colines, line, "user")) && !expire_coline(line)) continue;
        if (get(colines, line, "type") == excluded_type) continue;
        // Remembered as the fallback, but the loop goes on, because a later line may match the
        // request by its parameter.
        if (!first) first = line;
        str name = get(colines, line, "in");
        if (str_is_empty(name)) continue;
        str value;
        if (str_equals_cstr(get(colines, line, "ih"), "to"))
            value = uri_get_param(sip_address_uri(to), str_lower(name));
        else
            value = uri_get_param(request, str_lower(name));
        // An absent parameter reads as empty and must not match a line whose own value is empty;
        // such a line can still be chosen as the first free one.
        if (value == get(colines, line, "iv") && !str_is_empty(value)) {
            coline = line;
            return true;
        }
    }
    if (first) {
        coline = first;
        return true;
    }
    // Reached only when the trunk has lines and every one is occupied, seized or of the excluded
    // type. The mail lists the line names as the trunk's settings show them.
    if (is_true(get(trunks, trunk, "send_email"))) {
        str list, permission;
        coline_list_text(trunk, list, permission);
        notify(
            str_to_int(get(trunks, trunk, "domain")), "email_coline_allocation",
            str_format("CO-line allocation failed on trunk %s", get(trunks, trunk, "name")),
            str_format("All lines %s are busy. This is a notification email. Do not reply.", list));
    }
    return false;
}

bool expire_coline(int32_t coline) {
    // The setting's position is looked up once and kept; its value is read on every call, so a
    // changed timeout takes effect without a restart.
    static const int slot = find_setting(str("seize_timeout"));
    int limit = str_to_int(ctrl_read_registry(slot));
    str stamp = get(colines, coline, "ts");
    // A valid stamp has 16 hexadecimal digits. Anything else counts as time 0, which makes the
    // seizure look decades old, so a line with a broken stamp is released instead of staying
    // blocked.
    time_ns since = str_length(stamp) == 16 ? time_ns_from_hex(stamp) : 0;
    // Rounded to the nearest second: with a limit of 15, a line seized 15.4 seconds ago is kept,
    // and one seized 15.6 seconds ago counts as 16 and is released.
    int64_t seconds = (get_time_ns() - since + 500000000) / 1000000000;
    if (seconds <= limit) return false;
    release_coline_user(coline);
    return true;
}

// Visits only lines with a seizing account, leaving the decision and the release to expire_coline.
void expire_seized_colines() {
    for (int32_t line : select_rows_not_equal(colines, str("user"), str()))
        expire_coline(line);
}

bool check_domain_trunk_limit(int domain) {
    str limit = get(domains, domain, "max_trunk_calls");
    // An empty column means no limit, whereas "0" refuses every call.
    if (str_is_empty(limit)) return true;
    // Counts legs rather than calls, in both directions: a call that came in over a trunk and
    // leaves over another takes two.
    int count = 0;
    for (int32_t call : select_rows(cobjs, str("domain"), str_from_int(domain)))
        for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call)))
            if (!str_is_empty(get(legs, leg, "trunk"))) count++;
    // The extra one is the leg about to be made. With a limit of 5, four existing legs let the
    // call through and five refuse it.
    if (str_to_int(limit) >= count + 1) return true;
    call_log(domain, LOG_GENERAL, 7,
             "Domain %s has already %d trunk calls, rejecting additional outbound call because "
             "of maximum %s",
             get_domain_name(domain), count, limit);
    return false;
}

// Gives 0 when a rate was found and the account can pay, 1 when the trunk has no rates at all, 2
// when it has rates but none fits the number, and 3 when the credit does not suffice. `number`
// drives the lookup; `destination` appears only in the log.
int check_call_rate(int domain, int account, int trunk, bool outgoing, const str& number,
                    const str& destination, str& upfront, str& period, str& price, str& rate_name) {
    // Cleared first, so callers can copy the outputs to a leg even when the call is not rated.
    upfront = period = price = rate_name = str();
    if (!trunk_has_rates(trunk)) return 1;
    // Incoming calls are priced by the trunk's incoming ("i") rates: an
    // outgoing rate would charge the called account as if it had dialled.
    int32_t rate = rate_lookup(trunk, outgoing ? 1 : 2, number);
    if (!rate) {
        if (outgoing)
            call_log(domain, LOG_APP, 5, "No rate found for destination %s on trunk %s",
                     destination, get(trunks, trunk, "name"));
        return 2;
    }
    upfront = get(rates, rate, "upfront");
    period = get(rates, rate, "period");
    // A rate without a period is billed by 60.
    if (str_is_empty(period)) period = str("60");
    rate_name = get(rates, rate, "name");
    // Kept apart from `price`, which gets the currency appended ("0.05" becomes "0.05 USD"),
    // because the addition below needs the bare amount.
    str bare = get(rates, rate, "price");
    str currency = get(trunks, trunk, "cur");
    price = str_is_empty(currency) ? bare : bare + str(" ") + currency;
    str first_charge;
    // The account must be able to pay the upfront amount plus one price: 0.10 upfront and a price
    // of 0.05 require 0.15. Amounts that cannot be added are treated like missing credit, so the
    // call is refused rather than left unpriced.
    if (!add_amounts(first_charge, upfront, bare) || !has_credit(account, first_charge)) {
        call_log(domain, LOG_APP, 5,
                 "Extension %s has not enough credit for destination %s on trunk %s",
                 get_account_user(account), destination, get(trunks, trunk, "name"));
        notify(domain, "email_low_credit", str("Not enough credit to place the call"),
               str_format("Not enough credit to place call from %s to %s.",
                          get_account_address(account), number));
        return 3;
    }
    return 0;
}

// A destination with an "@" and something after it is read as a complete URI, with "sip" filled in
// when no scheme is given. Anything else, such as "100", becomes the user part of a SIP URI in the
// domain.
void uri_from_destination(uri& out, const str& destination, int domain) {
    int at = str_find(destination, str("@"));
    if (at >= 0 && at + 1 < str_length(destination)) {
        uri_set(out, destination);
        if (str_is_empty(uri_scheme(out))) uri_set_scheme(out, str("sip"));
        return;
    }
    out = uri(str("sip"), destination, get_domain_name(domain), str());
}
