// Ringing the registrations of an account, and the per-call decisions that
// read the same rows: call waiting and line limits, the caller's name from
// the address book, the ringback file, the agent groups' caller entry and
// client matter code, the call language and account variables.
#include "calls/ringing.h"

#include <ctime>
#include <set>

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/date_format.h"
#include "base/files.h"
#include "base/random.h"
#include "base/time_text.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/number_forms.h"
#include "link/control/ctrl_hooks.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "names/call_ids.h"
#include "names/media_names.h"
#include "names/sip_address.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table_catalogue.h"

namespace {

// Turns chosen registrations into ringing legs and answers per-call questions from the `legs`,
// `users`, `domains` and `adrbook` tables. ring_registrations tags the legs it creates with `ext`
// and `reg`; the busy check, can_take_call and the ringback choice later find an account's legs
// through `ext`, so those tags carry the state between calls. Apart from cached setting slots,
// nothing is kept outside the tables. The lookups of ringback and language go from the most
// specific source to the most general and end in a fixed default.
const str blank_set(" \t\r\n");

str number_text(int n) {
    return str_from_int(n);
}

// Only the exact text "true" counts; an empty or unset cell reads as false.
bool is_true(const str& value) {
    return str_equals_cstr(value, "true");
}

// A browser client takes one call at a time: its registration is busy
// while a leg of its account on that registration is connected or ringing.
bool browser_registration_busy(const str& contact, int account, const str& registration) {
    // The `wrtc` parameter of the contact URI marks a browser; other contacts are never reported
    // busy here.
    sip_address address(contact);
    if (!str_equals_cstr(uri_get_param(sip_address_uri(address), "wrtc"), "true")) return false;
    for (int32_t leg : select_rows(legs, str("ext"), number_text(account))) {
        // A leg's `reg` cell holds the Call-ID of its registration, not a row id, so the caller
        // must pass the `callid` value.
        if (str_differs(get(legs, leg, "reg"), registration)) continue;
        str state = get(legs, leg, "state");
        if (str_equals_cstr(state, "connected") || str_equals_cstr(state, "ringback")) return true;
    }
    return false;
}

// The extension's external call while its time stamp lies ahead.
str extension_extcall(int account) {
    // `extts` is a time in hex. Once it is reached, the stored `extcall` is treated as empty
    // without being cleared.
    str until = get_account_setting(account, str("extts"));
    if (str_is_empty(until) || time_ns_from_hex(until) <= time_ns_now()) return str();
    return get_account_setting(account, str("extcall"));
}

// The `adrbook` row of the book (owner empty: the domain's) that holds the
// number, as number first, then as mobile.
int32_t find_book_entry(int domain, const str& owner, const str& number) {
    str domain_text = number_text(domain);
    // The number column wins over the mobile column even when different rows match. An empty owner
    // is matched as a value, so a domain lookup does not return entries of an extension's own
    // book.
    int32_t row = find_row(adrbook, str("number"), number, str("domain"), domain_text,
                           str("user"), owner);
    if (!row)
        row = find_row(adrbook, str("mobile"), number, str("domain"), domain_text, str("user"),
                       owner);
    return row;
}

// A usable ringback: an uploaded audio row naming a file, or a file name,
// of a file that exists, is not empty and lies inside the media folders.
str usable_ringback(const str& value) {
    if (str_is_empty(value)) return str();
    str name = value;
    // An all-digit value is taken as an `audiofiles` row id, so "17" means row 17 and not a file
    // called 17; other text is the file name itself.
    if (str_is_number(value)) {
        int32_t row = str_to_int(value);
        if (row <= 0 || !row_exists(audiofiles, row)) return str();
        name = get(audiofiles, row, "name");
    }
    // The name is checked against the media folders before the file system is asked about it,
    // whether it came from the setting or from the row.
    if (str_is_empty(name) || !media_name_allowed(name)) return str();
    return file_size(name) > 0 ? name : str();
}

// The local date of the system's zone, `days` from now, as YYYYMMDD.
str local_date_after(int days) {
    // Days are added as 24-hour steps in seconds before the conversion to local time, so month and
    // year ends need no handling of their own.
    uint32_t seconds = uint32_t(time(nullptr)) + uint32_t(days) * 86400u;
    str local = format_local_time(seconds, get_domain_timezone(0));
    static const str space(" ");
    // The first three space-separated fields are joined without separators; text beginning "2025
    // 03 09" gives 20250309.
    return str_field_set(local, 0, space) + str_field_set(local, 1, space) +
           str_field_set(local, 2, space);
}

}  // namespace

// Creates one outgoing leg for each chosen registration that still exists and is not a busy
// browser, and posts the start of its dialog. The new leg ids are left in out, which is cleared
// first, and are also returned. An empty result means that nothing rings.
row_id_set ring_registrations(row_id_set& out, const row_id_set& chosen, int32_t call,
                              int32_t caller_leg, const str& from, const str& to, int account,
                              bool secure, const str& alert_info, const str& picture) {
    static const int codec_lock_slot = find_setting(str("codec_lock"));
    out.clear();
    if (chosen.empty()) return out;
    int domain = get_call_domain(call);
    bool codec_lock = is_true(ctrl_read_registry(codec_lock_slot));
    str diversion = get(cobjs, call, "diversion");
    str codecs = get_account_setting(account, str("codecs"));
    str other_side = get(legs, caller_leg, "id");
    bool pcap = is_true(get_account_setting(account, str("pcap")));
    str pai;
    // The caller's identity is added only if the domain asks for it and the calling leg belongs to
    // an account; otherwise pai stays empty.
    if (is_true(get(domains, domain, "extn_pai"))) {
        int caller_account = str_to_int(get(legs, caller_leg, "ext"));
        if (caller_account) pai = get_account_name_addr(caller_account, str());
    }
    str account_text = number_text(account);
    for (int32_t registration : chosen) {
        // The set holds bare row ids, and an expired row may have been deleted since it was
        // chosen.
        if (!row_exists(::registrations, registration)) continue;
        str call_id = make_call_id();
        str contact = get(::registrations, registration, "contact");
        str reg_call_id = get(::registrations, registration, "callid");
        // The login name and password come from the registration's `fuser`, which may differ from
        // the account being rung; the leg itself is booked under that account.
        int owner = str_to_int(get(::registrations, registration, "fuser"));
        if (browser_registration_busy(contact, owner, reg_call_id)) continue;
        // The leg takes the same fresh Call-ID as the dialog start below, which ties the two
        // together. If no leg can be made, no dialog is started.
        int32_t leg = new_leg(false, str(), call_id, from, to, call, 0, secure);
        if (!leg) continue;
        start_dialog_values v;
        v.call_id = call_id;
        v.domain = domain;
        v.registration = reg_call_id;
        v.other_side = other_side;
        v.secure = secure;
        v.username = get_account_user(owner);
        v.password = get_account_setting(owner, str("password"));
        v.uri = contact;
        v.from = from;
        v.to = to;
        v.pai = pai;
        v.alert_info = alert_info;
        v.picture = picture;
        v.diversion = diversion;
        v.codec = codecs;
        v.codec_lock = codec_lock;
        ctrl_post_start_dialog(v);
        // Sent after the start request, since it refers to the dialog by the Call-ID introduced
        // there.
        if (pcap) ctrl_post_set_pcap(call_id, true);
        set_cell(legs, leg, "ext", account_text, false, false);
        set_cell(legs, leg, "pic", picture, false, false);
        // browser_registration_busy compares this cell to recognise a browser that already has a
        // call.
        set_cell(legs, leg, "reg", reg_call_id, true, false);
        out.insert(leg);
    }
    // Runs once after the loop, even when every registration was skipped, but not for an empty
    // choice, which returned earlier.
    update_presence(account, 0);
    return out;
}

// Account 0 has no limits. With call waiting switched off, the first test decides alone and
// `lines` is not read: any leg or a current external call refuses the new one. Otherwise an empty
// `lines` means no limit, and only_when_idle has an effect only where `lines` is set.
bool can_take_call(int account, bool check_call_waiting, bool only_when_idle) {
    if (account == 0) return true;
    str account_text = number_text(account);
    if (check_call_waiting && str_equals_cstr(get_account_setting(account, str("cw")), "false"))
        return str_is_empty(extension_extcall(account)) &&
               count(legs, str("ext"), account_text) == 0;
    str lines = get_account_setting(account, str("lines"));
    if (str_is_empty(lines)) return true;
    row_id_set own = select_rows(legs, str("ext"), account_text);
    if (only_when_idle) return own.empty();
    int limit = str_to_int(lines);
    // Lines are counted by distinct call, not by leg. With `lines` 2 and legs whose `ref` is 5, 5
    // and 9, the set becomes {5, 9} and the answer is false; with legs 5 and 5 it is true. A limit
    // of 0 refuses every call.
    std::set<int32_t> calls;
    for (int32_t leg : own) {
        if (int(calls.size()) >= limit) break;
        calls.insert(str_to_int(get(legs, leg, "ref")));
    }
    return int(calls.size()) < limit;
}

str apply_adrbook_caller_name(int domain, int called_account, const str& caller) {
    if (!is_extension(called_account)) return caller;
    sip_address address(caller);
    uri& u = sip_address_uri(address);
    str user = uri_user(u);
    if (str_is_empty(user)) return caller;
    // Changes only the URI that will be printed; the lookup below still uses the user part as it
    // arrived.
    uri_set_user(u, format_number_dialable(domain, user));
    int32_t entry = find_book_entry(domain, number_text(called_account), user);
    if (entry) {
        str name = str_trim(get(adrbook, entry, "first") + str(" ") + get(adrbook, entry, "name"),
                            blank_set);
        sip_address_set_display(address, name);
    }
    return sip_address_print(address);
}

str get_account_ringback_file(int account) {
    int domain = get_account_domain(account);
    // A connected leg selects the busy variant first: the user's `rb`, then the domain's `rbb`. If
    // neither is usable, the normal order below applies. Mind that `rb` is the busy file in
    // `users` but the normal one in `domains`.
    if (find_row(legs, str("ext"), number_text(account), str("state"), str("connected"))) {
        str file = usable_ringback(get(users, account, "rb"));
        if (str_is_empty(file)) file = usable_ringback(get(domains, domain, "rbb"));
        if (!str_is_empty(file)) return file;
    }
    str file = usable_ringback(get(users, account, "rf"));
    if (str_is_empty(file)) file = usable_ringback(get(domains, domain, "rb"));
    return str_is_empty(file) ? str("$t/ringback.wav") : file;
}

int32_t find_caller_adrbook_entry(int32_t call, int owner, int domain, int days) {
    sip_address caller(get(cobjs, call, "from"));
    uri& u = sip_address_uri(caller);
    str user = uri_user(u);
    // Only callers marked user=phone are looked up or added; for others the result is 0 and the
    // book stays unchanged.
    if (!str_equals_cstr(uri_get_param(u, "user"), "phone") || str_is_empty(user)) return 0;
    str number = to_global_number(domain, user);
    // Owner 0 becomes the empty text, which stands for the domain's book in both the search and
    // the new row.
    str owner_text = owner ? number_text(owner) : str();
    int32_t entry = find_book_entry(domain, owner_text, number);
    if (entry) return entry;
    entry = new_row(adrbook, false);
    if (!entry) return 0;
    set_cell(adrbook, entry, "domain", number_text(domain), false, false);
    set_cell(adrbook, entry, "user", owner_text, false, false);
    // Stored in the global form used by the search above, so the next call from this number finds
    // the row instead of adding another. The form as received is kept in `display_number`.
    set_cell(adrbook, entry, "number", number, false, false);
    set_cell(adrbook, entry, "display_number", user, false, false);
    // With days at 0 or below, the expiry stays empty.
    set_cell(adrbook, entry, "expires", days > 0 ? local_date_after(days) : str(), false, false);
    write_row(adrbook, entry, false);
    return entry;
}

// The pattern is a letter followed by a digit count: "R6" asks for six random digits, "A4" for the
// domain's next counter value at width 4. Another letter gives an empty code, which is still
// handed to the hook; an empty pattern returns before the hook is reached.
str generate_cmc(int32_t call, int domain, const str& pattern) {
    if (str_is_empty(pattern)) return str();
    int digits = str_to_int(str_from(pattern, 1));
    if (digits < 0) digits = 0;
    if (digits > 64) digits = 64;
    str code;
    char kind = char(str_char_at(pattern, 0));
    if (kind == 'R') {
        str domain_text = number_text(domain);
        // Stops at the first code that no entry of the domain's book uses. The bound keeps short
        // patterns from looping on: "R1" has just ten codes.
        for (int attempt = 0; attempt < 20; attempt++) {
            code = str();
            for (int i = 0; i < digits; i++)
                str_append_char(code, (unsigned char)('0' + random_range(0, 10)));
            if (!find_row(adrbook, str("cmc"), code, str("domain"), domain_text)) break;
        }
    } else if (kind == 'A') {
        // With `last_cmc` at 41 the next code is 42, which is written back so that the following
        // call continues from there. An empty counter starts at 1.
        int next = str_to_int(get(domains, domain, "last_cmc")) + 1;
        code = str_from_int(next, digits);
        if (row_exists(domains, domain)) set_cell(domains, domain, "last_cmc", code, true, false);
    }
    if (ctrl_link_hooks.set_call_cmc)
        ctrl_link_hooks.set_call_cmc(call, code);
    else
        ctrl_hook_missing("set_call_cmc");
    return code;
}

str get_call_language(int32_t call) {
    static const int language_slot = find_setting(str("language_audio"));
    // Call 0 skips the call and its domain and goes straight to the system setting.
    if (call) {
        str lang = get(cobjs, call, "lang");
        if (!str_is_empty(lang)) return lang;
        lang = get(domains, get_call_domain(call), "lang_audio");
        if (!str_is_empty(lang)) return lang;
    }
    str lang = ctrl_read_registry(language_slot);
    return str_is_empty(lang) ? str("en") : lang;
}

// Replaces `$` variables, all or nothing: if one known variable has no value, the whole result is
// empty. With `param1` at 7, "id$1" gives "id7"; with it empty, the result is empty and not "id".
// Text without variables passes through even for account 0.
str expand_account_variables(const str& tmpl, int account, const str& caller) {
    str out;
    int n = str_length(tmpl);
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(tmpl, i);
        if (c != '$') {
            str_append_char(out, c);
            continue;
        }
        // A lone `$` at the end is dropped.
        if (++i >= n) break;
        unsigned char key = str_char_at(tmpl, i);
        if (key == '$') {
            str_append_char(out, '$');
            continue;
        }
        // The caller variable replaces the entire result, discarding text before and after it.
        if (key == 'f' || key == 'F') {
            if (str_is_empty(caller)) return str();
            sip_address address(caller);
            return uri_user(sip_address_uri(address));
        }
        str value;
        bool variable = true;
        switch (key) {
        case 'a':
        case 'A': value = account ? get_account_ani(account) : str(); break;
        case 'u':
        case 'U': value = account ? get_account_user(account) : str(); break;
        case '1': value = get(users, account, "param1"); break;
        case '2': value = get(users, account, "param2"); break;
        case '3': value = get(users, account, "param3"); break;
        default: variable = false;
        }
        // An unknown letter vanishes together with its `$`, so "a$xb" becomes "ab".
        if (!variable) continue;
        if (account == 0 || str_is_empty(value)) return str();
        str_append(out, value);
    }
    return out;
}
