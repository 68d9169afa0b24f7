// User-state and call-state pushes.
#include "calls/state_pushes.h"

#include <algorithm>

#include "accounts/account_lookup.h"
#include "base/format.h"
#include "base/text_utils.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

state_push_hook_table state_push_hooks;

namespace {

std::vector<websocket_client> websocket_clients() {
    if (!state_push_hooks.websocket_clients) return {};
    return state_push_hooks.websocket_clients();
}

void send_frame(int connection, const str& text) {
    if (state_push_hooks.websocket_send_text)
        state_push_hooks.websocket_send_text(connection, text);
}

// The leg states that give an extension's call code, most urgent first; any
// other state ranks 5 and gives none.
const char* const rank_words[] = {"alerting", "connected", "holding", "onhold", "ringback"};

int leg_state_rank(const str& state) {
    for (int i = 0; i < 5; i++)
        if (str_equals_cstr(state, rank_words[i])) return i;
    return 5;
}

bool is_registered(int account) {
    for (int32_t reg : select_rows(registrations, str("tuser"), str_from_int(account)))
        if (str_is_empty(get(registrations, reg, "event"))) return true;
    return false;
}

str extension_state(int account, bool json) {
    int best = 5;
    for (int32_t leg : select_rows(legs, str("ext"), str_from_int(account)))
        best = std::min(best, leg_state_rank(get(legs, leg, "state")));
    const char* registered = is_registered(account) ? "true" : "false";
    const char* dnd =
        str_equals_cstr(get_account_setting(account, str("dnd")), "true") ? "true" : "false";
    str out;
    if (json) {
        if (best < 5) str_append(out, str_format(",\"code\":\"%S\"", rank_words[best]));
        str_append(out, str_format(",\"registered\":%S", registered));
        str_append(out, str_format(",\"dnd\":%S", dnd));
    } else {
        if (best < 5) str_append(out, str_format("<code>%S</code>\r\n", rank_words[best]));
        str_append(out, str_format("<registered>%S</registered>\r\n", registered));
        str_append(out, str_format("<dnd>%S</dnd>\r\n", dnd));
    }
    return out;
}

// The blank-separated POST targets of the domain, empty fields kept.
str_vector notification_urls(int domain) {
    str urls = get_domain_setting(domain, str("notification_url"));
    if (str_is_empty(urls)) return {};
    return split_to_vector(urls, ' ');
}

void post_json(int domain, const str& url, const str& body) {
    str scheme, address, path;
    split_url(url, scheme, address, path);
    start_web_request(domain, str_empty, scheme, address, path, str("POST"), body,
                      str("Content-Type: application/json\r\n"), ignore_web_reply);
}

}  // namespace

str format_extension_state(int account, bool json) {
    str type = get(users, account, "type");
    if (str_equals_cstr(type, "extensions")) return extension_state(account, json);
    static const char* const serving[] = {"hunts",      "hoots",       "srvflags", "acds",
                                          "attendants", "conferences", "orbits"};
    for (const char* t : serving)
        if (str_equals_cstr(type, t)) return format_service_calls(account, type, json);
    return str_empty;
}

str format_service_calls(int account, const str& type, bool json) {
    row_id_set calls = select_rows(cobjs, str("iu"), str_from_int(account));
    if (calls.empty()) return str_empty;
    bool acd = str_equals_cstr(type, "acds"), hunt = str_equals_cstr(type, "hunts");
    str out = json ? str(",\"calls\":[") : str();
    bool first = true;
    for (int32_t call : calls) {
        str state = get(cobjs, call, "state");
        if (str_is_empty(state)) continue;
        str is = get(cobjs, call, "is");
        bool pickup = false;
        if (acd || hunt) {
            if (str_is_empty(is)) continue;
            pickup = acd ? (str_equals_cstr(is, "ringing") || str_equals_cstr(is, "next"))
                         : !str_equals_cstr(is, "connected");
        }
        str code;
        if (pickup)
            code = get_domain_setting(str_to_int(get(cobjs, call, "domain")), str("code_connect"));
        int leg = str_to_int(get(cobjs, call, "leg"));
        str from = get(cobjs, call, "from"), to = get(cobjs, call, "to");
        if (json) {
            if (!first) str_append(out, str(","));
            str_append(out, str_format("{\"from\":%j,\"to\":%j,\"state\":%j", from, to, state));
            if (!str_is_empty(code)) str_append(out, str_format(",\"pickup\":\"%s%d\"", code, leg));
            str_append(out, str("}"));
        } else {
            str_append(
                out, str_format("<call>\r\n<from>%m</from>\r\n<to>%m</to>\r\n<state>%m</state>\r\n",
                                from, to, state));
            if (!str_is_empty(code))
                str_append(out, str_format("<pickup>%s%d</pickup>\r\n", code, leg));
            str_append(out, str("</call>\r\n"));
        }
        first = false;
    }
    if (json) str_append(out, str("]"));
    return out;
}

str format_user_state_json(int account) {
    const char* chat = "offline";
    for (const websocket_client& c : websocket_clients())
        if (c.account == account) chat = "online";
    return str_format("{\"action\":\"user-state\",\"type\":%j,\"account\":%j,\"chatstatus\":\"%S\"",
                      get(users, account, "type"), get_account_user(account), chat) +
           format_extension_state(account, true) + str("}");
}

str format_call_state_json(int domain, int account) {
    row_id_set calls =
        domain ? select_rows(cobjs, str("domain"), str_from_int(domain)) : select_all_rows(cobjs);
    str account_text = str_from_int(account);
    str out = str("{\"action\":\"call-state\",\"calls\":[");
    bool first = true;
    for (int32_t call : calls) {
        row_id_set call_legs = select_rows(legs, str("ref"), str_from_int(call));
        str call_state;
        if (account) {
            int32_t own = 0;
            for (int32_t leg : call_legs)
                if (str_equals(get(legs, leg, "ext"), account_text)) {
                    own = leg;
                    break;
                }
            if (!own) continue;
            call_state = get(legs, own, "state");
        }
        str trunk, recording = str("none");
        for (int32_t leg : call_legs) {
            str t = get(legs, leg, "trunk");
            if (!str_is_empty(t)) {
                trunk = get(trunks, str_to_int(t), "name");
                break;
            }
        }
        for (int32_t leg : call_legs) {
            if (!str_equals(get(legs, leg, "ext"), account_text)) continue;
            str_list words = split_to_list(get(legs, leg, "rm"), ' ');
            if (!words.empty())
                recording = *std::max_element(words.begin(), words.end(), str_less_fn());
            break;
        }
        if (!first) str_append(out, str(","));
        first = false;
        str_append(
            out,
            str_format(
                "{\"id\":%d,\"from\":%j,\"to\":%j,\"start\":%j,\"domain\":%j,\"rec\":%j,\"cmc\":%j,"
                "\"priority\":%j,\"trunk\":%j,\"callstate\":%j,\"state\":%j}",
                int(call), get(cobjs, call, "from"), get(cobjs, call, "to"), get(cobjs, call, "ss"),
                get_domain_name(str_to_int(get(cobjs, call, "domain"))), recording,
                get(cobjs, call, "cmc"), get(cobjs, call, "priority"), trunk, call_state,
                get(cobjs, call, "state")));
    }
    return out + str("]}");
}

void push_user_state(int account, int domain) {
    // A connection without a login has no account to tell about.
    if (account <= 0) return;
    str object;
    auto built = [&]() -> const str& {
        if (str_is_empty(object)) object = format_user_state_json(account);
        return object;
    };
    for (const websocket_client& c : websocket_clients())
        if (c.domain == domain) send_frame(c.connection, built());
    for (const str& url : notification_urls(domain))
        post_json(domain, url, built());
}

void push_call_state(int domain) {
    for (const websocket_client& c : websocket_clients()) {
        if (!str_equals_cstr(c.watch, "calls") && !str_equals_cstr(c.watch, "accounts")) continue;
        if (c.domain == domain)
            send_frame(c.connection, format_call_state_json(domain, c.login_account));
        else if (c.domain == 0)
            send_frame(c.connection, format_call_state_json(0, c.login_account));
    }
    for (const str& url : notification_urls(domain))
        post_json(domain, url, format_call_state_json(domain, 0));
}

void ignore_web_reply(const str&, const str&, const str&, int, const str&,
                      const http_header_list&) {}
