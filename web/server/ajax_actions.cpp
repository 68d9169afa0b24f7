// The actions of "ajax.htm" and the handlers they run.
#include "web/server/ajax_actions.h"

#include "accounts/account_lookup.h"
#include "base/escape.h"
#include "web/server/http_connection.h"
#include "web/server/responses.h"
#include "web/server/route_hooks.h"
#include "web/server/web_hooks.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"

namespace {

// Answers the small queries of the pages: handle_ajax_request needs a live session, parses the raw
// query, picks a handler slot by "action" and sends the handler's text as uncached XML. Slots may
// be empty, so a flag records whether a handler ran; that separates an empty answer, sent with
// 200, from no handler, sent as 404. The "csta" action goes its own way and sends the response of
// the SOAP hook. Absent parameters and session variables read as empty text, which is what the
// branches test for.
str parameter(const str_map& p, const char* name) {
    auto it = p.find(str(name));
    return it == p.end() ? str_empty : it->second;
}

str variable(const http_session& s, const char* name) {
    auto it = s.session_variables.find(str(name));
    return it == s.session_variables.end() ? str_empty : it->second;
}

// The caller sees the same 404 for each refusal; the reason goes to the log alone.
void not_answered(http_connection& c, const str& action, const char* why) {
    web_log(c.domain_id, LOG_WEBSERVER, 5, "AJAX action \"%s\" not answered: %S", action, why);
    send_error_page(c, str("404 Not Found"), str("File was not found"), str_empty);
}

int find_from(const str& text, char byte, int from) {
    for (int i = from; i < str_length(text); i++)
        if (str_char_at(text, i) == byte) return i;
    return -1;
}

bool is_name_byte(unsigned char ch) {
    return ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n' && ch != '/' && ch != '>' &&
           ch != '<';
}

// The next start tag's local name at or after from; from moves past it.
str next_start_tag(const str& body, int& from) {
    int n = str_length(body);
    while (from < n) {
        int open = find_from(body, '<', from);
        // A "<" as the last byte has no name after it and ends the search like a missing one.
        if (open < 0 || open + 1 >= n) break;
        unsigned char next = str_char_at(body, open + 1);
        // Declarations, comments and closing tags are passed over up to the next ">"; one that is
        // never closed uses up the rest of the body.
        if (next == '?' || next == '!' || next == '/') {
            int close = find_from(body, '>', open);
            from = close < 0 ? n : close + 1;
            continue;
        }
        // For "<soap:Body>" the scan takes "soap:Body", finds the colon at 4 and returns "Body".
        // from stops right behind the name, and the next search for "<" passes over the
        // attributes.
        int end = open + 1;
        while (end < n && is_name_byte(str_char_at(body, end)))
            end++;
        str name = str_substr(body, open + 1, end - open - 1);
        int colon = str_find(name, str(":"));
        from = end;
        return colon < 0 ? name : str_from(name, colon + 1);
    }
    // The empty result is the end mark that stops the loop in csta_operation.
    from = n;
    return str_empty;
}

// The match is exact in case here, unlike the later comparison of the command with the body's
// element.
bool is_csta_command(const str& cmd) {
    return str_equals_cstr(cmd, "MakeCall") || str_equals_cstr(cmd, "ClearCall") ||
           str_equals_cstr(cmd, "DirectedPickup");
}

// A page editor's load for a domain or user the caller named: the session
// must reach that domain, and a named user must be an account of it.
bool may_load_for(const http_session& s, const str& domain_text, const str& user_text, int domain,
                  int user) {
    // With neither named, the load is for the session's own account and the connection's domain,
    // so there is nothing to check.
    if (str_is_empty(domain_text) && str_is_empty(user_text)) return true;
    if (!may_access_domain(s, domain)) return false;
    if (!str_is_empty(user_text)) {
        // A user named without a domain must belong to the connection's domain, since that is what
        // the caller passes then. An id of 0 is refused.
        if (user == 0 || get_account_domain(user) != domain) return false;
        // A user-level session may name no user but itself, even inside a domain it can reach.
        if (s.session_level == level_user && user != str_to_int(variable(s, "id"))) return false;
    }
    return true;
}

}  // namespace

str_map ajax_parameters(const str& url) {
    str_map out;
    int query = str_find(url, str("?"));
    if (query < 0) return out;
    str rest = str_from(url, query + 1);
    // "a=1&&b&a=2" gives a = "2" and b = "": the empty item is skipped, an item without "=" gets
    // an empty value, and the later "a" replaces the first. The split is at the first "=", so
    // "a=b=c" gives "b=c".
    for (int k = 0;; k++) {
        int amp = str_find(rest, str("&"));
        str item = amp < 0 ? rest : str_left(rest, amp);
        if (!str_is_empty(item)) {
            int eq = str_find(item, str("="));
            str name = eq < 0 ? item : str_left(item, eq);
            str value = eq < 0 ? str_empty : url_decode_form(str_from(item, eq + 1));
            if (!str_is_empty(name)) out[name] = value;
        }
        if (amp < 0) break;
        rest = str_from(rest, amp + 1);
    }
    return out;
}

str csta_operation(const str& body) {
    int from = 0;
    str root = next_start_tag(body, from);
    if (!str_equals_cstr(root, "Envelope")) return root;
    // Passes over the Header and whatever is nested in it until the Body; the next start tag is
    // the operation. The loop ends because next_start_tag returns an empty name when the text runs
    // out.
    for (;;) {
        str name = next_start_tag(body, from);
        if (str_is_empty(name)) return str_empty;
        if (str_equals_cstr(name, "Body")) return next_start_tag(body, from);
    }
}

void handle_ajax_request(http_connection& c, const str& path, const str& body) {
    (void)path;
    if (!session_exists(c.session_id)) return not_answered(c, str_empty, "no session");
    http_session& s = get_session(c.session_id);
    const web_route_hook_table& h = web_route_hooks;
    // The second field of the request line is the target as it was sent, so names keep their case
    // and values are decoded once, in ajax_parameters.
    str_map p = ajax_parameters(str_field(c.request_headers, 1, ' '));
    int domain = c.domain_id;
    int account = str_to_int(variable(s, "id"));
    str action = parameter(p, "action");
    str answer;
    bool ran = false;
    // An empty slot leaves ran false, which ends in the 404 below. Arguments are taken by value,
    // the session included, so a handler given s works on a copy.
    auto run = [&](auto slot, auto... arguments) {
        if (!slot) return;
        answer = slot(arguments...);
        ran = true;
    };
    if (str_equals_cstr(action, "verify_agents")) {
        run(h.ajax_verify_agents, parameter(p, "accounts"), domain);
    } else if (str_equals_cstr(action, "verify_extension")) {
        run(h.ajax_verify_extension, parameter(p, "extension"), domain);
    } else if (str_equals_cstr(action, "verify_service_flag")) {
        run(h.ajax_verify_service_flag, parameter(p, "service_flag"), domain);
    } else if (str_equals_cstr(action, "search_suggest")) {
        using suggest = str (*)(const str&, int);
        // The order of this table decides when several parameters are filled: with extension=4 and
        // speed=7 the extension handler is asked.
        const struct {
            const char* name;
            suggest handler;
        } kinds[] = {{"extension", h.ajax_suggest_extension},
                     {"autoattendant", h.ajax_suggest_autoattendant},
                     {"conference", h.ajax_suggest_conference},
                     {"serviceflag", h.ajax_suggest_serviceflag},
                     {"ivr", h.ajax_suggest_ivr},
                     {"speed", h.ajax_suggest_speed}};
        bool chosen = false;
        for (const auto& k : kinds) {
            str typed = parameter(p, k.name);
            if (str_is_empty(typed)) continue;
            run(k.handler, typed, domain);
            // Set even when the slot was empty, so that a missing handler does not fall through to
            // the address book or account search.
            chosen = true;
            break;
        }
        if (!chosen && !str_is_empty(parameter(p, "adrbook")))
            run(h.ajax_suggest_adrbook, parameter(p, "adrbook"), domain, account);
        else if (!chosen && !str_is_empty(parameter(p, "accounts")))
            run(h.ajax_suggest_accounts, parameter(p, "accounts"), domain, account);
    } else if (str_equals_cstr(action, "acd_agents") || str_equals_cstr(action, "acd_calls")) {
        // The queue comes from the session, not from the request, so a query cannot choose another
        // one.
        int queue = str_to_int(variable(s, "queue"));
        if (queue <= 0) return not_answered(c, action, "no queue");
        if (str_equals_cstr(action, "acd_agents"))
            run(h.ajax_acd_agents, queue, s);
        else
            run(h.ajax_acd_calls, queue, s, parameter(p, "f"), parameter(p, "c"), parameter(p, "r"),
                parameter(p, "w"));
        if (ran) refresh_session_of(c, c.session_id);
    } else if (str_equals_cstr(action, "csta")) {
        // The command in the query and the operation in the body must agree; otherwise a listed
        // name could accompany a body that does something else.
        str cmd = parameter(p, "cmd");
        if (!is_csta_command(cmd) || str_is_empty(body) || !web_hooks.soap_admin_request)
            return not_answered(c, action, "no CSTA command");
        // Operation names are compared without regard to case, as the SOAP
        // dispatcher compares them: the CSTA element is written "makecall".
        if (!str_equals_nocase(csta_operation(body), cmd))
            return not_answered(c, action, "the body is another operation");
        int status = 200;
        str reason, reply;
        web_hooks.soap_admin_request(s, body, status, reason, reply, cmd);
        // Status, reason and content type differ from the common answer at the end, so this branch
        // returns by itself.
        return send_response(c, status, reason, str("application/xml"), reply);
    } else if (str_equals_cstr(action, "get_user_id")) {
        run(h.ajax_get_user_id, domain, parameter(p, "user"));
    } else if (str_equals_cstr(action, "get_user_type")) {
        run(h.ajax_get_user_type, domain, parameter(p, "user"));
    } else if (str_equals_cstr(action, "dialplan_test")) {
        run(h.ajax_dialplan_test, domain, parameter(p, "dialplan"), parameter(p, "input"));
    } else if (str_equals_cstr(action, "load_template")) {
        str d = parameter(p, "domain"), u = parameter(p, "user");
        int for_domain = str_is_empty(d) ? domain : str_to_int(d);
        int for_user = str_is_empty(u) ? account : str_to_int(u);
        if (!may_load_for(s, d, u, for_domain, for_user)) {
            web_log(domain, LOG_WEBSERVER, 4, "Template load for domain %s user %s refused", d, u);
            // A refused load is answered with 200 and an empty text, not with 404, so ran is set
            // by hand.
            answer = str_empty;
            ran = true;
        } else {
            run(h.ajax_load_template, for_domain, for_user, parameter(p, "page"),
                str_equals_cstr(parameter(p, "default"), "true"), s.session_level,
                str_to_int(variable(s, "domain")),
                str_equals_cstr(parameter(p, "remove"), "true"));
        }
    } else if (str_equals_cstr(action, "load_translation")) {
        run(h.ajax_load_translation, parameter(p, "page"),
            str_equals_cstr(parameter(p, "default"), "true"), parameter(p, "lang"),
            s.session_level);
    } else {
        return not_answered(c, action, "unknown action");
    }
    if (!ran) return not_answered(c, action, "no handler");
    send_response_no_cache(c, 200, str("Ok"), str("text/xml"), answer);
}
