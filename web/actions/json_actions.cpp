// JSON action requests.
#include "web/actions/json_actions.h"

#include <set>
#include <vector>

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "base/format.h"
#include "base/json.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/actions/form_tests.h"
#include "web/pages/translations.h"
#include "web/server/web_sessions.h"

namespace {

// Holds references to the caller's body and answer, so it lives no longer than the one request. A
// handler that returns early leaves the answer as the caller passed it.
struct json_request {
    http_connection& c;
    const json& body;
    http_session* session;  // null without one
    str& answer;

    int level() const { return session ? session->session_level : level_login; }
    bool is_administrator() const { return level() <= level_admin; }
    str text(const char* name) const { return json_get_string(body, str(name)); }
    int number(const char* name) const { return json_get_number(body, str(name)); }
    bool flag(const char* name) const { return json_get_bool(body, str(name)); }
    // Gives 0 when there is no session or no "id". Callers must treat 0 as no account and not
    // compare it with a requested id, as recordings and cdr_summary take care to do.
    int own_account() const {
        if (!session) return 0;
        auto it = session->session_variables.find(str("id"));
        return it == session->session_variables.end() ? 0 : str_to_int(it->second);
    }
    str language() const {
        if (!session) return str("en");
        auto it = session->session_variables.find(str("lang"));
        return it == session->session_variables.end() ? str("en") : it->second;
    }
};

// The dictionary entry as file and entry.
void dictionary_entry(const json_request& r, str& file, str& entry) {
    str id = r.text("id");
    int hash = str_find(id, str("#"));
    if (hash >= 0) {
        file = str_left(id, hash);
        entry = str_from(id, hash + 1);
    } else {
        file = r.text("page");
        entry = id;
    }
}

// Sets the refusal status itself. The listing handlers work differently: they return without
// touching status or answer.
bool dictionary_allowed(const json_request& r, int& status, str& reason) {
    if (r.is_administrator()) return true;
    status = 403;
    reason = str("Forbidden");
    return false;
}

void dict_load(json_request& r) {
    str file, entry;
    dictionary_entry(r, file, entry);
    // The original is the English text and the translation is in the session's language, so
    // without a session or a "lang" variable both are looked up as "en".
    r.answer = str_format("{\"original\":%j,\"translation\":%j}", translate(file, entry, str("en")),
                          translate(file, entry, r.language()));
}

void dict_save(json_request& r) {
    str file, entry;
    dictionary_entry(r, file, entry);
    dictionary_add_translation(file, entry, r.language(), r.text("text"), true);
}

// A value bare when it is a decimal number, else as a JSON string.
str json_value(const str& v) {
    int i = 0, n = str_length(v);
    // One leading space or minus is skipped before the digits. "-42" is written bare; "4a", a lone
    // "-" and empty text are quoted, since at least one digit must follow and nothing else may.
    if (i < n && (str_char_at(v, i) == ' ' || str_char_at(v, i) == '-')) i++;
    bool digits = i < n;
    for (; i < n && digits; i++)
        digits = str_char_at(v, i) >= '0' && str_char_at(v, i) <= '9';
    return digits ? v : str_format("%j", v);
}

// Values are compared as text and kept in row order: rows with 12, 40 and 12 give [12,40]. The set
// only remembers what has been written and does not sort the output.
str distinct_list(const table& t, const str& call_id, const char* column) {
    str out("[");
    std::set<str, str_less_fn> seen;
    bool first_one = true;
    for (int32_t row : select_rows(t, str("cid"), call_id)) {
        str v = get(t, row, column);
        if (!seen.insert(v).second) continue;
        if (!first_one) str_append_char(out, ',');
        first_one = false;
        str_append(out, json_value(v));
    }
    str_append_char(out, ']');
    return out;
}

// Cuts at "@" first, so a colon in the host part cannot be mistaken for the one after the scheme:
// "40@host:5060" gives "40", and "sip:40@host" gives "sip:40" and then "40".
str user_part(const str& address) {
    int at = str_find(address, str("@"));
    str user = at < 0 ? address : str_left(address, at);
    int colon = str_find(user, str(":"));
    return colon < 0 ? user : str_from(user, colon + 1);
}

// Counting and listing share one walk and one set of filters, so the count fits the list. For
// both, a domain or user of 0 means no filter on it.
void cdr_summary(json_request& r, bool listing) {
    int domain = r.flag("domain") ? r.c.domain_id : 0;
    int user = r.flag("user") ? r.c.account_id : 0;
    if (!r.is_administrator()) {
        // A domain's records for its administrators; users see their own.
        if (domain == 0 || !may_administer_connection_domain(r.c)) {
            // A session that may not administer the domain must be at user level, ask with the
            // "domain" flag and have an account of its own. Its user filter is then set to that
            // account, whatever the "user" flag said.
            if (r.level() != level_user || domain == 0 || r.own_account() == 0) return;
            user = r.own_account();
        }
    }
    bool missed = r.flag("missed");
    int start = r.number("start"), length = r.number("length");
    int counter = 0;
    str objects;
    for (int32_t row = last_row(cdr); row > 0; row = prev_row(cdr, row)) {
        if (domain != 0 && str_to_int(get(cdr, row, "d")) != domain) continue;
        str call_id = get(cdr, row, "i");
        // The call id links a record to its legs and trunks, so a record without one is passed
        // over.
        if (str_is_empty(call_id)) continue;
        str connect = get(cdr, row, "t1");
        if (user != 0) {
            // Only the first leg found for the call id is looked at. If it belongs to another
            // user, the addresses of the record decide below.
            int32_t leg = first_where(cdre, str("i"), call_id);
            if (leg != 0 && str_to_int(get(cdre, leg, "u")) == user) {
                str c = get(cdre, leg, "c");
                bool answered = !str_is_empty(c) && !str_equals_cstr(c, "0");
                // A connect value that is empty or "0" means not answered. With "missed" set such
                // a leg is kept and one with a value of 1 or more is skipped; without "missed" it
                // is the unanswered leg that is skipped.
                if (missed ? str_to_int(c) >= 1 : !answered) continue;
                connect = c;
            } else {
                // The lookup needs a domain, so an administrator's request across all domains
                // resolves the addresses in the connection's domain.
                int search = domain != 0 ? domain : r.c.domain_id;
                int from = find_account(search, user_part(get(cdr, row, "f")));
                int to = find_account(search, user_part(get(cdr, row, "t")));
                if (from != user && to != user) continue;
                // A missed call must have been made to the user, so calls the user placed are
                // dropped here, as are records with a connect time above 0.
                if (missed && (to != user || str_to_int(get(cdr, row, "t1")) > 0)) continue;
                // When a leg exists, its connect value replaces the one from the call record in
                // the output.
                if (leg != 0) connect = get(cdre, leg, "c");
            }
        }
        counter++;
        if (listing && counter > start) {
            if (!str_is_empty(objects)) str_append(objects, str(",\n"));
            str_append(
                objects,
                str_format("{\"id\":%d,\"call_id\":%j,\"domain\":%d,\"from\":%j,\"to\":%j,"
                           "\"start\":%j,\"connect\":%j,\"end\":%j,\"extensions\":%s,"
                           "\"trunks\":%s}",
                           row, call_id, str_to_int(get(cdr, row, "d")), get(cdr, row, "f"),
                           get(cdr, row, "t"), get(cdr, row, "t0"), connect, get(cdr, row, "t2"),
                           distinct_list(cdre, call_id, "u"), distinct_list(cdrt, call_id, "i")));
        }
        // With start 10 and length 5, matches 11 to 15 are written and the walk ends at 15. It
        // runs from the last row backwards, so older pages need a longer walk.
        if (counter >= start + length) break;
    }
    r.answer = listing ? str("[") + objects + str("]") : str_from_int(counter);
}

void recordings(json_request& r, bool listing) {
    int extension = r.number("extension"), group = r.number("group");
    int start = r.number("start"), length = r.number("length");
    bool domain_wide = r.is_administrator() || may_administer_connection_domain(r.c);
    // Without rights over the domain, the request must name the session's own extension. The test
    // for 0 is needed because a session without an account would otherwise match a request without
    // an extension.
    if (!domain_wide && (extension == 0 || extension != r.own_account())) return;
    str domain = str_from_int(r.c.domain_id);
    int counter = 0;
    str objects;
    for (int32_t row = last_row(recs); row > 0; row = prev_row(recs, row)) {
        // Applies to administrators too: recordings come only from the connection's domain.
        if (get(recs, row, "d") != domain) continue;
        int a = str_to_int(get(recs, row, "a"));
        bool match = true;
        // The extension wins over the group, which is looked at only when no extension is given. A
        // recording matches by its own extension, or by a nonzero group value for which the
        // extension holds "playrec".
        if (extension != 0)
            match = str_to_int(get(recs, row, "e")) == extension ||
                    (a != 0 && hooks.has_permission(extension, a, str("playrec"), false));
        else if (group != 0)
            match = a == group;
        if (!match) continue;
        counter++;
        // Counting goes on here, before the page limit below, so the count covers all matches and
        // not just one page.
        if (!listing) continue;
        if (counter > start) {
            int32_t call = first_where(cdri, str("cid"), get(recs, row, "c"));
            // A recording without a call record has already been counted but gives no object, so a
            // page can hold fewer entries than its length.
            if (call != 0) {
                if (!str_is_empty(objects)) str_append(objects, str(",\n"));
                str_append(objects, str_format("{\"file\":%d,\"from\":%j,\"to\":%j,\"agent\":%d,"
                                               "\"group\":%d,\"status\":%j,\"time\":%j}",
                                               row, get(cdri, call, "f"), get(cdri, call, "t"),
                                               str_to_int(get(recs, row, "e")), a,
                                               get(recs, row, "s"), get(cdri, call, "s")));
            }
        }
        // With start 20 and length 10, the walk ends at match 30, after matches 21 to 30 have been
        // handled.
        if (counter - start >= length && counter > start) break;
    }
    r.answer = listing ? str("[") + objects + str("]") : str_from_int(counter);
}

// No registration password is ever part of an answer.
void load_trunks(json_request& r) {
    if (!r.is_administrator() && !may_administer_connection_domain(r.c)) return;
    str out("[");
    bool first_one = true;
    for (int32_t t : select_rows(trunks, str("domain"), str_from_int(r.c.domain_id))) {
        if (!first_one) str_append_char(out, ',');
        first_one = false;
        // The columns are named one by one, so a new column of the trunk table stays out of the
        // answer until it is added here.
        str_append(out, str_format("{\"id\":%d,\"name\":%j,\"type\":%j,\"disabled\":%j,"
                                   "\"account\":%j,\"proxy\":%j,\"registrar\":%j,"
                                   "\"direction\":%j,\"ani\":%j,\"global\":%j,\"status1\":%j,"
                                   "\"status2\":%j}",
                                   t, get(trunks, t, "name"), get(trunks, t, "type"),
                                   get(trunks, t, "dis"), get(trunks, t, "reg_account"),
                                   get(trunks, t, "outbound_proxy"),
                                   get(trunks, t, "reg_registrar"), get(trunks, t, "dir"),
                                   get(trunks, t, "remote_party"), get(trunks, t, "global"),
                                   get(trunks, t, "status"), get(trunks, t, "minor")));
    }
    str_append_char(out, ']');
    r.answer = out;
}

void list_trunks(json_request& r) {
    bool all = r.is_administrator();
    // Domain 0 is refused for those below administrator level, because a trunk whose domain cell
    // reads 0 would otherwise match the connection below.
    if (!all && (r.c.domain_id == 0 || !may_administer_connection_domain(r.c))) return;
    // The loopback entry is always there, so each trunk after it can start with a comma and no
    // first-entry flag is needed.
    str out("{\"lo\":{\"name\":\"Loopback\"}");
    for (int32_t t : select_all_rows(trunks)) {
        bool listed = all || str_equals_cstr(get(trunks, t, "global"), "true") ||
                      str_to_int(get(trunks, t, "domain")) == r.c.domain_id;
        if (listed) str_append(out, str_format(",\"%d\":{\"name\":%j}", t, get(trunks, t, "name")));
    }
    str_append_char(out, '}');
    r.answer = out;
}

void load_domains(json_request& r) {
    if (!r.is_administrator()) return;
    str out("{");
    bool first_one = true;
    for (int32_t d : select_all_rows(domains)) {
        if (!first_one) str_append(out, str(",\n"));
        first_one = false;
        str_append(out, str_format("\"%d\":{\"name\":%j}", d, get(domains, d, "name")));
    }
    str_append_char(out, '}');
    r.answer = out;
}

void load_mohs(json_request& r) {
    bool of_domain = r.flag("domain");
    // With the "domain" flag the rows are limited to the connection's domain; without it the list
    // spans all domains and needs an administrator.
    if (!of_domain && !r.is_administrator()) return;
    str out("{");
    bool first_one = true;
    for (int32_t m : select_all_rows(mohs)) {
        if (of_domain && str_to_int(get(mohs, m, "domain")) != r.c.domain_id) continue;
        if (!first_one) str_append(out, str(",\n"));
        first_one = false;
        str_append(out, str_format("\"%d\":{\"domain\":%d,\"name\":%j,\"type\":%j,\"file\":%j}", m,
                                   str_to_int(get(mohs, m, "domain")), get(mohs, m, "name"),
                                   get(mohs, m, "type"), get(mohs, m, "file")));
    }
    str_append_char(out, '}');
    r.answer = out;
}

}  // namespace

void json_action_request(http_connection& c, const str& body, int& status, str& reason,
                         str& answer) {
    json request = json_from_text(body);
    str action = json_get_string(request, str("action"));
    // The session is looked up without being created, and the request keeps a pointer to the map's
    // own entry, not a copy.
    auto it = session_map.find(c.session_id);
    json_request r{c, request, it == session_map.end() ? nullptr : &it->second, answer};
    if (str_equals_cstr(action, "dict-load")) {
        if (dictionary_allowed(r, status, reason)) dict_load(r);
    } else if (str_equals_cstr(action, "dict-save")) {
        if (dictionary_allowed(r, status, reason)) dict_save(r);
    } else if (str_equals_cstr(action, "count-recordings")) {
        // Each count and load pair runs the same handler, and the flag chooses between a bare
        // number and the list of objects.
        recordings(r, false);
    } else if (str_equals_cstr(action, "load-recordings")) {
        recordings(r, true);
    } else if (str_equals_cstr(action, "count-cdr-summary")) {
        cdr_summary(r, false);
    } else if (str_equals_cstr(action, "load-cdr-summary")) {
        cdr_summary(r, true);
    } else if (str_equals_cstr(action, "load-trunks")) {
        load_trunks(r);
    } else if (str_equals_cstr(action, "list-trunks")) {
        list_trunks(r);
    } else if (str_equals_cstr(action, "load-domains")) {
        load_domains(r);
    } else if (str_equals_cstr(action, "load-mohs")) {
        load_mohs(r);
    } else {
        // Only an unknown action and a refused dictionary request change the status here. A
        // listing that is refused leaves both status and answer as the caller set them.
        status = 404;
        reason = str("Not Found");
    }
}
