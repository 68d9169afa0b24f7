// Admission of incoming calls by their origin, and the call limits.
#include "calls/call_admission.h"

#include <string>

#include "accounts/account_lookup.h"
#include "base/log.h"
#include "calls/call_log.h"
#include "calls/destination_lookup.h"
#include "calls/number_forms.h"
#include "link/control/ctrl_hooks.h"
#include "link/control/writers_dialog.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// An identity header as an address. A value that is no name-address is
// left out (false), with a log line: its parts cannot be trusted to name a
// caller.
bool header_address(const str& value, const char* header, sip_address& out) {
    // The address is written only when the value is well-formed. On false the callers ignore it
    // and use the From address.
    if (!name_addr_well_formed(str_data(value), str_length(value))) {
        call_log(0, LOG_SIP, 5, "Incoming call: ignoring malformed %s header %s", str(header),
                 value);
        return false;
    }
    sip_address_set(out, value);
    return true;
}

str trunk_column(int trunk, const char* column) {
    return get(trunks, trunk, str(column));
}

// The tables the origin rules read; a change to any of them makes a kept
// origin stale.
uint64_t origin_tables_changes() {
    // Equal sums are taken to mean no change, which holds as long as the counters only go up. A
    // table that the origin rules start to read has to be added to this list, or a stale origin
    // would be served.
    uint64_t sum = 0;
    for (const table* t : {&domains, &domain_alias, &users, &user_alias, &trunks, &cells})
        sum += t->changes;
    return sum;
}

// One field of a kept origin's key: its length, a colon and its bytes, so
// that no two different sets of fields give the same key.
void append_field(std::string& key, const str& field) {
    // The fields "ab" and "c" give "2:ab1:c", while "a" and "bc" give "1:a2:bc"; plain joining
    // would make both "abc".
    key += std::to_string(str_length(field));
    key += ':';
    key.append(str_data(field), size_t(str_length(field)));
}

// An address as the message carried it (printed only when it was changed).
void append_address(std::string& key, sip_address& a) {
    if (a.needs_print)
        append_field(key, sip_address_print(a));
    else
        append_field(key, a.text);
}

// What the origin rules read from the request, as the message carried it.
// Built into a buffer the slot reuses: no string of the pool is copied.
void origin_key(dialog_request& r, std::string& key) {
    // Both sides of the later comparison are built here, so the order of fields may change freely.
    // A request field that identify_call_origin starts to read must be added, or two differing
    // requests could share an origin.
    key.clear();
    append_field(key, r.call_id);
    append_address(key, r.from);
    append_address(key, r.to);
    if (r.uri.needs_print)
        append_field(key, uri_print(r.uri));
    else
        append_field(key, r.uri.text);
    for (const str* field : {&r.trunk, &r.identity, &r.pai, &r.rpi, &r.transport})
        append_field(key, *field);
}

// The origin GetDialogPolicy found for a port, with the request's key. One
// slot per call port, picked by the port number; a port's next policy
// request takes the slot over, so what is kept stays bounded by the number
// of ports however many calls come.
struct kept_origin {
    // False marks the slot as empty; the other fields then hold leftovers and must not be read.
    bool is_used = false;
    std::string port;  // the request's Call-ID: the port number
    std::string key;
    uint64_t tables_changes = 0;
    int domain = 0, account = 0, trunk = 0;
    bool loopback = false;
    std::string caller;  // the caller address's text
};
// Ports whose numbers differ by a multiple of 512 share a slot, such as 5 and 517. A clash costs a
// fresh look-up and not a wrong answer, because is_slot_of compares the whole Call-ID.
const int kept_origin_slots = 512;

kept_origin& origin_slot(const str& call_id) {
    // Allocated at the first call and kept for the life of the process.
    static kept_origin* slots = new kept_origin[kept_origin_slots];
    return slots[str_to_unsigned(call_id) % kept_origin_slots];
}

// Overwrites whatever the slot held, even for another port. The request must still be as it was
// received, since take_call_origin compares its key with that of the port's next request.
void keep_origin(dialog_request& r, call_origin& origin) {
    kept_origin& k = origin_slot(r.call_id);
    origin_key(r, k.key);
    k.is_used = true;
    k.port.assign(str_data(r.call_id), size_t(str_length(r.call_id)));
    k.tables_changes = origin_tables_changes();
    k.domain = origin.domain;
    k.account = origin.account;
    k.trunk = origin.trunk;
    k.loopback = origin.loopback;
    sip_address& caller = origin.caller;
    // A changed address has to be printed, because its stored text is still the old one.
    if (caller.needs_print) {
        str printed = sip_address_print(caller);
        k.caller.assign(str_data(printed), size_t(str_length(printed)));
    } else {
        k.caller.assign(str_data(caller.text), size_t(str_length(caller.text)));
    }
}

call_origin find_call_origin(dialog_request& r) {
    call_origin o;
    identify_call_origin(r, o.domain, o.account, o.trunk, o.loopback, o.caller);
    return o;
}

// Compares length and bytes, so port 517 does not take the origin kept for port 5 although both
// map to slot 5.
bool is_slot_of(const kept_origin& k, const str& call_id) {
    return k.is_used && k.port.size() == size_t(str_length(call_id)) &&
           k.port.compare(0, k.port.size(), str_data(call_id), size_t(str_length(call_id))) == 0;
}

}  // namespace

// Returns the kept origin if the slot belongs to this Call-ID and neither the request nor the
// tables have changed; otherwise it works the origin out again. The result is the same either way,
// and only the look-ups are saved.
call_origin take_call_origin(dialog_request& r) {
    kept_origin& k = origin_slot(r.call_id);
    if (!is_slot_of(k, r.call_id)) return find_call_origin(r);
    // The slot serves this port's state request once, whether it matches
    // or not.
    k.is_used = false;
    // Static so that its memory is reused, which means two calls of this function must not
    // overlap.
    static std::string key;
    origin_key(r, key);
    if (key != k.key || k.tables_changes != origin_tables_changes()) return find_call_origin(r);
    call_origin origin;
    origin.domain = k.domain;
    origin.account = k.account;
    origin.trunk = k.trunk;
    origin.loopback = k.loopback;
    // An empty text means no caller was found; the address is then left as constructed, not parsed
    // from nothing.
    if (!k.caller.empty())
        sip_address_set(origin.caller, str(k.caller.data(), int(k.caller.size())));
    return origin;
}

void forget_call_origin(const str& call_id) {
    kept_origin& k = origin_slot(call_id);
    // The slot may have passed to another port meanwhile, and that port's origin must stay.
    if (is_slot_of(k, call_id)) k.is_used = false;
}

// Tests loopback, then trunk, then account, and refuses what is left. Each path posts exactly one
// policy answer, tied to the request by its Call-ID. The trunk test must precede the account test,
// because a trunk call can also carry an account found by cell number.
void authorize_incoming_call(dialog_request& r) {
    call_origin origin = find_call_origin(r);
    // Kept before any decision, so refused calls leave an origin in the slot too.
    keep_origin(r, origin);
    int domain = origin.domain, account = origin.account, trunk = origin.trunk;
    sip_address& caller = origin.caller;
    bool loopback = origin.loopback;
    if (loopback) {
        call_log(domain, LOG_APP, 7,
                 "No authentication of call because call comes from loopback trunk");
        // The answer carries domain 0 here, although the log line uses the domain that was found.
        ctrl_post_set_dialog_policy(true, true, 0, r.call_id, str(), str(), str(), str());
        return;
    }
    if (trunk) {
        call_log(domain, LOG_APP, 7, "No authentication of call because call comes from trunk");
        ctrl_post_set_dialog_policy(true, true, domain, r.call_id, str(), str(), str(), str());
        return;
    }
    if (account) {
        str use = get_account_setting(account, str("euse"));
        // Accounts whose "euse" setting is one of these two values are refused before their
        // password is read or sent on.
        if (str_equals_cstr(use, euse_mailbox) || str_equals_cstr(use, euse_noreg)) {
            call_log(domain, LOG_APP, 5, "User %s is not allowed to place an outbound call",
                     get_account_user(account));
            ctrl_post_set_dialog_policy(false, false, domain, r.call_id, str(), str(), str(),
                                        str());
            return;
        }
        ::uri& u = sip_address_uri(caller);
        // This is the one answer that carries credentials: the account's "auth_adr" and password,
        // with the caller's host in lower case and user part. The second flag is false here and
        // true on the two paths that log no authentication.
        ctrl_post_set_dialog_policy(
            true, false, domain, r.call_id, get_account_setting(account, str("auth_adr")),
            str_lower(uri_host(u)), uri_user(u), get_account_setting(account, str("password")));
        return;
    }
    call_log(domain, LOG_GENERAL, 5,
             "Received incoming call without trunk information and user has not been found");
    ctrl_post_set_dialog_policy(false, false, domain, r.call_id, str(), str(), str(), str());
}

// Rules in order: the loopback trunk, a trunk with an "aadr" value, an extension named by the
// caller's address, and last any other trunk. The first that applies fills the results.
void identify_call_origin(dialog_request& r, int& domain, int& account, int& trunk, bool& loopback,
                          sip_address& caller) {
    // The results are cleared first, so an early return leaves "nothing found" and not values of
    // an earlier call.
    domain = 0;
    account = 0;
    trunk = 0;
    loopback = false;
    sip_address_clear(caller);
    if (str_equals_cstr(r.trunk, "lo")) {
        str user = uri_user(sip_address_uri(r.to));
        // A number starting with "+" is searched in every domain. The call counts as loopback even
        // without a match, and the domain is then 0.
        if (str_char_at(user, 0) == '+') {
            account_match match = find_account_alias_any_domain(user);
            domain = match.account ? get_account_domain(match.account) : 0;
            loopback = true;
            caller = r.from;
            return;
        }
        // Other loopback calls are placed by the host of the request URI. If no domain has that
        // name, loopback stays false and the results stay empty, so authorize_incoming_call
        // refuses the call.
        int found = find_domain(str_lower(uri_host(r.uri)));
        if (found) {
            domain = found;
            loopback = true;
            caller = r.from;
        }
        return;
    }
    // A trunk with an "aadr" value settles the origin at once, so the caller's address is not
    // tried as an extension on it.
    if (!str_is_empty(r.trunk) && !str_is_empty(trunk_column(str_to_int(r.trunk), "aadr"))) {
        trunk = str_to_int(r.trunk);
        identify_trunk_caller(trunk, r, domain, account, caller);
        return;
    }
    sip_address identity = caller_identity_address(r);
    ::uri& u = sip_address_uri(identity);
    // A malformed address is only logged and not looked up; the call can still be placed by its
    // trunk below.
    if (uri_is_malformed(u)) {
        call_log(0, LOG_SIP, 5, "Incoming call: malformed caller address %s",
                 sip_address_print(identity));
    } else {
        int found_domain = find_domain(str_lower(uri_host(u)));
        int found = found_domain ? find_account(found_domain, uri_user(u)) : 0;
        // An account of another type does not count as the caller; the search then goes on to the
        // trunk.
        if (found && is_extension(found)) {
            domain = found_domain;
            account = found;
            caller = identity;
            return;
        }
    }
    // Reached when no extension matched: a trunk without an "aadr" value still identifies the
    // call.
    if (!str_is_empty(r.trunk)) {
        trunk = str_to_int(r.trunk);
        identify_trunk_caller(trunk, r, domain, account, caller);
    }
}

void identify_trunk_caller(int trunk, dialog_request& r, int& domain, int& account,
                           sip_address& caller) {
    // A global trunk belongs to no single domain, so the domain is derived from where the call is
    // going. The match and destination that the look-up also returns are dropped.
    if (str_equals_nocase_cstr(trunk_column(trunk, "global"), "true")) {
        // The look-up may rewrite what it is given; the request stays as
        // received.
        ::uri dialled = r.uri;
        sip_address to = r.to, from = r.from;
        account_match match;
        str destination;
        find_call_destination(trunk, dialled, to, from, domain, match, destination);
    } else {
        domain = str_to_int(trunk_column(trunk, "domain"));
    }
    // The cell number search below needs both this address and the domain found above, so the
    // three steps must keep their order.
    caller = trunk_caller_address(trunk, r);
    // Caller ID alone gives nobody an extension's powers: the number counts
    // as the extension's cell phone only when a trusted trunk asserts it.
    if (trunk_asserts_caller(trunk, r))
        account = find_account_by_cell_number(domain, uri_user(sip_address_uri(caller)));
}

bool trunk_asserts_caller(int trunk, dialog_request& r) {
    if (!str_equals_nocase_cstr(trunk_column(trunk, "trusted"), "true")) return false;
    if (!str_equals_cstr(trunk_column(trunk, "from_source"), "pai") || str_is_empty(r.pai))
        return false;
    // trunk_caller_address falls back to the From address when this header is malformed. Without
    // the same test here, that From address would pass as one the trunk had asserted.
    return name_addr_well_formed(str_data(r.pai), str_length(r.pai));
}

// The preferred identity goes before the From address, which is used when the header is empty or
// malformed.
sip_address caller_identity_address(dialog_request& r) {
    sip_address identity;
    if (!str_is_empty(r.identity) && header_address(r.identity, "P-Preferred-Identity", identity))
        return identity;
    return r.from;
}

// The trunk's "from_source" names the one header to use. If that header is missing or malformed,
// no other identity header is tried and the From address is returned.
sip_address trunk_caller_address(int trunk, dialog_request& r) {
    str source = trunk_column(trunk, "from_source");
    sip_address caller;
    if (str_equals_cstr(source, "pai") && !str_is_empty(r.pai)) {
        if (header_address(r.pai, "P-Asserted-Identity", caller)) return caller;
    } else if (str_equals_cstr(source, "ppi") && !str_is_empty(r.identity)) {
        if (header_address(r.identity, "P-Preferred-Identity", caller)) return caller;
    } else if (str_equals_cstr(source, "rpi") && !str_is_empty(r.rpi)) {
        if (header_address(r.rpi, "Remote-Party-ID", caller)) {
            sip_address_clear_params(caller);
            // Printing and parsing again gives the address a text without the parameters just
            // removed; otherwise its text would still be the header as received.
            sip_address_set(caller, sip_address_print(caller));
            return caller;
        }
    }
    return r.from;
}

int find_account_by_cell_number(int domain, const str& number) {
    str global = to_global_number(domain, number);
    // Cell numbers are matched in global form, so a number that cannot be brought to one starting
    // with "+" matches nobody.
    if (str_char_at(global, 0) != '+') return 0;
    for (int32_t row : select_rows(cells, str("number"), global)) {
        int account = str_to_int(get(cells, row, "user"));
        // The same number may be stored for accounts of several domains; rows of other domains, or
        // without an account, are passed over.
        if (!account || get_account_domain(account) != domain) continue;
        // Returning at once loses nothing: the setting belongs to the domain, so a further row of
        // the same domain would meet the same refusal.
        if (!str_equals_cstr(get_domain_setting(domain, str("trust_callerid")), "true")) return 0;
        return account;
    }
    return 0;
}

// Checks the system, domain and trunk limits in turn and stops at the first one exceeded. An empty
// limit means no limit at that level.
bool check_call_limits(int domain, int additional, bool trunk_call) {
    // The setting's slot is looked up once, but its value is read on every call, so a changed
    // limit applies to the next check.
    static const int max_calls_slot = find_setting(str("max_calls"));
    str system_limit = ctrl_read_registry(max_calls_slot);
    int calls = table_size(cobjs);
    // A limit may be reached but not passed: with a limit of 10 and 9 calls, one more gives 10 <
    // 10 and is admitted, while two more give 10 < 11 and are refused.
    if (!str_is_empty(system_limit) && str_to_int(system_limit) < calls + additional) {
        call_log(domain, LOG_GENERAL, 7,
                 "System has already %d calls, rejecting additional %d calls because of maximum "
                 "%s",
                 calls, additional, system_limit);
        return false;
    }
    str domain_text = str_from_int(domain);
    str domain_limit = get_domain_setting(domain, str("max_calls"));
    if (!str_is_empty(domain_limit)) {
        int domain_calls = count(cobjs, str("domain"), domain_text);
        if (str_to_int(domain_limit) < domain_calls + additional) {
            call_log(domain, LOG_GENERAL, 7,
                     "Domain %s has already %d calls, rejecting additional %d calls because of "
                     "maximum %s",
                     get_domain_name(domain), domain_calls, additional, domain_limit);
            return false;
        }
    }
    str trunk_limit = get_domain_setting(domain, str("max_trunk_calls"));
    // Tested before counting, so calls that use no trunk skip the walk over the domain's calls and
    // their legs.
    if (trunk_call && !str_is_empty(trunk_limit)) {
        int trunk_calls = 0;
        // Counts legs and not calls: a call that comes in over one trunk and goes out over another
        // adds 2.
        for (int32_t call : select_rows(cobjs, str("domain"), domain_text))
            for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call)))
                if (!str_is_empty(get(legs, leg, "trunk"))) trunk_calls++;
        if (str_to_int(trunk_limit) < trunk_calls + additional) {
            call_log(domain, LOG_GENERAL, 7,
                     "Domain %s has already %d trunk calls, rejecting additional call because of "
                     "maximum %s",
                     get_domain_name(domain), trunk_calls, trunk_limit);
            return false;
        }
    }
    return true;
}
