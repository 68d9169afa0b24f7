// What an IVR node does with a match result: a destination, or the input of
// its actions and web services (the IVRInput request and the "url"
// request), and the answers of those requests.
#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "accounts/change_log.h"
#include "base/escape.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/regex_rule.h"
#include "base/text_utils.h"
#include "base/xml.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_recording.h"
#include "calls/call_routing.h"
#include "link/control/writers_dialog.h"
#include "names/media_names.h"
#include "names/sip_address.h"
#include "net/run_locks.h"
#include "net/web_client.h"
#include "services/app_server_bodies.h"
#include "services/attendant_keys.h"
#include "services/ivrnode_handler.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

// Turns what an IVR node matched into a destination for the call or into the node's list of
// actions and web requests. process_input is the centre: with items it hands each one to
// run_action or send_ivr_input, without them it routes the input or hangs up when there is none.
// The answers arrive in web_callback and ivrnode_url_callback, which check that the call is still
// served by a node, build a new handler and pass the result to process_input with the items
// switched off. A zero `cobj` marks a call the handler has given up, and steps that need the call
// test for it.
ivrnode_hook_table ivrnode_hooks;

namespace {

// Used for both time limits of the IVRInput request, 15 seconds each.
const int web_timeout_ms = 15000;


// Lets elements match whatever namespace prefix the service chose: "soap:Body" and "Body" both
// give "Body".
str local_name(const str& name) {
    int colon = str_find(name, str(":"));
    return colon < 0 ? name : str_from(name, colon + 1);
}

// The child elements of the content, each name without its prefix.
bool next_child(str& content, str& name, xml_node& node) {
    content = str_trim_left(content, str(" \t\r\n"));
    // Loose text before a tag ends the walk, so child elements behind such text are not seen.
    if (str_is_empty(content) || str_char_at(content, 0) != '<') return false;
    str piece = xml_take_element(content);
    if (str_is_empty(piece)) return false;
    node = xml_node(piece, 0);
    name = local_name(node.name);
    return true;
}

// The first child of that name (any case); false when there is none.
bool find_child(const str& content, const char* wanted, xml_node& found) {
    // The walk consumes its text, so it runs on a copy and the caller's content stays whole.
    str rest = content, name;
    xml_node node;
    while (next_child(rest, name, node)) {
        if (str_equals_nocase_cstr(name, wanted)) {
            found = node;
            return true;
        }
    }
    return false;
}

}  // namespace

// Decoding comes before the insertion, so inserted values are taken literally and a "%" or "+"
// typed or sent by someone is not decoded. With input 12, "a{input}b" becomes "a12b".
str expand_action_parameter(const str& value, const ivrnode_variables& variables) {
    str text = url_decode_form(value);
    int from = 0;
    while (from < str_length(text)) {
        int open = -1, close = -1;
        for (int i = from; i < str_length(text); i++) {
            unsigned char c = str_char_at(text, i);
            if (open < 0 && c == '{') open = i;
            if (close < 0 && c == '}') close = i;
            if (open >= 0 && close >= 0) break;
        }
        // Stops at the first place without a proper pair. A "}" ahead of the next "{" also ends
        // the work, and the rest of the text stays unexpanded.
        if (open < 0 || close < open) break;
        str name = str_substr(text, open + 1, close - open - 1);
        name = str_trim(name, str(" \t\r\n"));
        auto it = variables.find(name);
        // An unknown name is replaced by nothing, braces included.
        str inserted = it == variables.end() ? str() : it->second;
        str out = str_left(text, open);
        str_append(out, inserted);
        int next = str_length(out);
        str_append(out, str_from(text, close + 1));
        text = out;
        // The scan goes on behind the inserted text. Braces inside a value are therefore not
        // expanded again, which also keeps a value that contains its own name from looping
        // forever.
        from = next;
    }
    return text;
}

// Each rule begins with its own delimiter, the first character that is not blank. Blanks up to the
// second delimiter belong to the rule, after that a blank ends it: "!a b!x! #c#d#" gives "!a b!x!"
// and "#c#d#". A blank in the replacement part would cut the rule short.
std::vector<str> split_acturl_rules(const str& column) {
    std::vector<str> rules;
    int n = str_length(column);
    int i = 0;
    while (i < n) {
        unsigned char c = str_char_at(column, i);
        if (c == ' ' || c == '\t') {
            i++;
            continue;
        }
        int start = i;
        int second = -1;
        for (int j = i + 1; j < n; j++)
            if (str_char_at(column, j) == c) {
                second = j;
                break;
            }
        if (second < 0) break;  // never closed: dropped with the rest
        int end = second + 1;
        while (end < n && str_char_at(column, end) != ' ' && str_char_at(column, end) != '\t')
            end++;
        rules.push_back(str_substr(column, start, end - start));
        i = end;
    }
    return rules;
}

// Expects Envelope, Body and IVROutput nested in that order. If one is missing the result stays
// empty, which web_callback treats like an answer without a destination. If a child element is
// repeated, the last one counts.
ivr_output parse_ivr_output(const str& body) {
    ivr_output out;
    xml_node root(body, 1);
    if (!str_equals_nocase_cstr(local_name(root.name), "Envelope")) return out;
    xml_node envelope_body, output;
    if (!find_child(root.content, "Body", envelope_body)) return out;
    if (!find_child(envelope_body.content, "IVROutput", output)) return out;
    str rest = output.content, name;
    xml_node child;
    while (next_child(rest, name, child)) {
        if (str_equals_nocase_cstr(name, "Destination"))
            out.destination = xml_text(child);
        else if (str_equals_nocase_cstr(name, "WavFile"))
            out.wav_file = xml_text(child);
        else if (str_equals_nocase_cstr(name, "Clear"))
            out.clear = xml_text(child);
    }
    return out;
}

// The complete list of settings that the "set" action can write; run_action refuses other columns,
// so adding a name here opens it to the callers of all nodes.
bool is_ivr_settable_column(const str& name) {
    static const char* const allowed[] = {"cfa", "cfa_times", "cfb",       "cfb_times", "cfn",
                                          "cfn_timeout", "cfn_times", "cfd", "dnd"};
    for (const char* c : allowed)
        if (str_equals_cstr(name, c)) return true;
    return false;
}

// Ends the handler's work on the call: `cobj` is zero afterwards, whether the call was routed or
// hung up. Later items in the same list that need the call then do nothing.
void ivrnode_handler::route_destination(const str& text) {
    if (cobj == 0) return;
    str number = normalize_phone_number(domain, text);
    // Keeps the handle for the routing at the end, because `cobj` is cleared before that.
    int32_t routed = cobj;
    // The node reaches outside numbers only under a dial plan of its own;
    // without one only the domain's accounts answer, never a trunk.
    int plan = str_to_int(get(users, account, "dial_plan"));
    if (plan <= 0 || !row_exists(dial_plan, plan)) {
        if (!find_account(domain, number)) {
            call_log(domain, LOG_APP, 5, "IVR Node: No dial plan, not dialling %s", number);
            hangup_busy();
            cobj = 0;
            return;
        }
        // The number is known to be an account of the domain here, so the plan that applies to the
        // node's account is used for it.
        plan = get_account_dial_plan(account);
    }
    // The node's timer is cleared before the call moves on, so that it cannot fire while the call
    // is at its destination.
    ctrl_post_clear_dialog_timeout(callid);
    cobj = 0;
    route_call_to_destination(account, plan, routed, number);
}

// Guards the actions that write to an account. The input names the account, and it must be the
// same as the extension on the caller's leg, an extension by type and in the node's domain; a
// refusal is logged and changes nothing.
bool ivrnode_handler::may_change(int named_account, const str& input) {
    if (named_account == 0) {
        call_log(domain, LOG_APP, 3, "IVR Node: User %s not found", input);
        return false;
    }
    // Only the caller's own extension, which the caller has logged in
    // as, is changed by the caller's keys.
    int caller = str_to_int(get(legs, leg, "ext"));
    if (caller != named_account || !is_extension(caller) || get_account_domain(caller) != domain) {
        call_log(domain, LOG_APP, 3, "IVR Node: Refused to change %s for the caller %s", input,
                 get(legs, leg, "source"));
        return false;
    }
    return true;
}

// An item has the form "action:name?key=value&key=value". From "action:set?name=dnd&value={input}"
// come the name "set" and the parameters name = "dnd" and value = "{input}". The action name is
// lowered and so matches in any case, parameter keys must match exactly.
void ivrnode_handler::run_action(const str& item, int named_account,
                                 const ivrnode_variables& variables) {
    int colon = str_find(item, str(":"));
    str rest = str_from(item, colon + 1);
    int question = str_find(rest, str("?"));
    str name = str_lower(question < 0 ? rest : str_left(rest, question));
    std::map<str, str, str_less_fn> parameters;
    if (question >= 0) {
        for (const str& piece : split_to_list(str_from(rest, question + 1), '&')) {
            int equals = str_find(piece, str("="));
            str key = equals < 0 ? piece : str_left(piece, equals);
            if (str_is_empty(key)) continue;
            // For a repeated key the last value wins, and a key without "=" gets an empty value.
            // The values are stored unexpanded: because the split at "&" comes first, an "&" in
            // the caller's input cannot add a parameter.
            parameters[key] = equals < 0 ? str() : str_from(piece, equals + 1);
        }
    }
    auto parameter = [&](const char* key) {
        auto it = parameters.find(str(key));
        return it == parameters.end() ? str() : expand_action_parameter(it->second, variables);
    };
    // `at` needs the entry to exist, so whoever calls run_action must have put "input" into the
    // map, as process_input does.
    const str& input = variables.at(str("input"));
    if (name == "dialplan") {
        str plan = parameter("plan");
        if (!may_change(named_account, input)) return;
        int32_t row = 0;
        for (int32_t r : select_rows(dial_plan, str("name"), plan, str("domain"), str_from_int(domain)))
            if (str_to_int(get(dial_plan, r, "domain")) == domain) {
                row = r;
                break;
            }
        if (row == 0) {
            call_log(domain, LOG_APP, 3, "IVR Node: Dial plan %s not found", plan);
            return;
        }
        call_log(domain, LOG_APP, 8, "IVR Node: Set dial plan for u %s to %s", input, plan);
        set_cell(users, named_account, "dial_plan", str_from_int(row), true, true);
    } else if (name == "set") {
        // The column comes from the node's own item, never from the
        // caller's keys.
        str column_name = expand_action_parameter(parameters[str("name")], ivrnode_variables());
        // Unlike the column name, the value may contain the caller's input. The checks below must
        // all pass before it is written.
        str value = parameter("value");
        if (!may_change(named_account, input)) return;
        if (str_is_empty(column_name)) {
            call_log(domain, LOG_APP, 3, "IVR Node: Parameter not set");
            return;
        }
        if (!is_ivr_settable_column(column_name)) {
            call_log(domain, LOG_APP, 3, "IVR Node: Parameter %s may not be set", column_name);
            return;
        }
        log_extension_change(account, str(), str(),
                             str_format("IVR node %s set parameter %s to %s",
                                        get_account_user(account), column_name, value));
        set_account_setting(named_account, column_name, value);
    } else if (name == "cmc") {
        if (cobj != 0) set_call_cmc(cobj, parameter("value"));
    } else if (name == "lang") {
        str value = parameter("value");
        call_log(domain, LOG_APP, 7, "IVR Node: Set language to %s", value);
        if (cobj != 0) set_cell(cobjs, cobj, "lang", value, true, false);
    } else if (name == "goto") {
        str dest = parameter("dest");
        if (str_is_empty(dest)) {
            call_log(domain, LOG_APP, 3, "IVR Node: Destination missing for goto");
            return;
        }
        route_destination(dest);
    } else if (name == "bye") {
        hangup_busy();
        cobj = 0;
    } else if (name == "url") {
        send_action_url(input);
    } else {
        call_log(domain, LOG_APP, 3, "IVR Node: Unknown action %s", name);
    }
}

void ivrnode_handler::send_ivr_input(const str& url, const str& input) {
    str scheme, address, path;
    split_url(url, scheme, address, path);
    // Items without the "action:" prefix end up here, so a mistyped item is refused at this point
    // instead of being sent somewhere.
    if ((scheme != "http" && scheme != "https") || str_is_empty(address)) {
        call_log(domain, LOG_APP, 3, "IVR Node: Web service address refused, not http: %s",
                 url_for_log(url));
        return;
    }
    if (cobj == 0) return;
    str body = soap_ivr_input_request(get(legs, leg, "cid"), input, get(cobjs, cobj, "from"),
                                      get(cobjs, cobj, "to"), get(legs, leg, "source"));
    // The input may be what the caller typed (a PIN, an account number): it
    // stays out of the log.
    call_log(domain, LOG_APP, 8, "IVR Node: Sending IVRInput to %s", url_for_log(url));
    // The call object's number travels as the tag and is the only thing web_callback has to find
    // the call again.
    start_web_request(domain, str_from_int(cobj), scheme, address, path, str("POST"), body,
                      str("SOAPAction: IvrInput\r\nContent-Type: text/xml\r\n"), web_callback,
                      web_timeout_ms, web_timeout_ms);
}

void ivrnode_handler::send_action_url(const str& input) {
    str settings = column("acturl_settings");
    // Without settings, a call or an installed hook there is nothing to send, and the call stays
    // with the node.
    if (str_is_empty(settings) || cobj == 0 || !ivrnode_hooks.action_url_template) return;
    sip_address from(get(cobjs, cobj, "from"));
    sip_address to(get(cobjs, cobj, "to"));
    ivrnode_variables variables;
    variables[str("cnam")] = sip_address_display(from);
    variables[str("from")] = uri_user(sip_address_uri(from));
    variables[str("to")] = uri_user(sip_address_uri(to));
    variables[str("account")] = get_account_user(account);
    variables[str("input")] = input;
    // The tag carries call and node account, for example "12 345". ivrnode_url_callback splits it
    // at the blank and needs both to read the right rules and recognise the call.
    ivrnode_hooks.action_url_template(domain, settings, variables, ivrnode_url_callback,
                                      str_format("%d %d", cobj, account),
                                      column("acturl_username"), column("acturl_password"));
}

// `use_items` is false for the answers of web services. Their result is then a plain destination
// and does not run the items again, which would send the same request in a circle.
void ivrnode_handler::process_input(const str& input, bool use_items) {
    str items = use_items ? column("soap_uri") : str();
    if (str_is_empty(items)) {
        if (str_is_empty(input)) {
            hangup_busy();
            cobj = 0;
        } else {
            route_destination(input);
        }
        return;
    }
    int named_account = find_account(domain, input);
    ivrnode_variables variables;
    variables[str("input")] = input;
    for (const str& item : split_to_list(items, ' ')) {
        // Only the text before the first colon decides. For a web address that is its scheme, so
        // it goes to send_ivr_input.
        int colon = str_find(item, str(":"));
        if (colon >= 0 && str_equals_nocase_cstr(str_left(item, colon), "action"))
            run_action(item, named_account, variables);
        else
            send_ivr_input(item, input);
    }
}

void ivrnode_handler::play_answer_files(const str& files_to_play, const str& clear) {
    if (str_is_empty(files_to_play)) return;
    // Only the exact text "false" keeps the digits collected so far; an answer without a Clear
    // element drops them.
    if (clear != "false") digits = str();
    files = files_to_play;
    play_next_file();
}

namespace {

// The call object of an answer while it is still served by an IVR node.
int32_t answered_call(const str& text, int expected_account) {
    // The call may have ended or moved on while the request was out, so the tag is checked against
    // the present state. The serving account must still be an IVR node and, if one is expected,
    // the very same one; otherwise the answer is dropped.
    int32_t call = str_to_int(text);
    if (call <= 0 || !call_object_exists(call)) return 0;
    int serving = str_to_int(get(cobjs, call, "iu"));
    if (!is_ivrnode(serving)) return 0;
    if (expected_account != 0 && serving != expected_account) return 0;
    return call;
}

bool is_success(int code) {
    return code >= 200 && code <= 299;
}

}  // namespace

// A failed request, or an answer with neither wav file nor destination, hangs the call up through
// process_input with empty input. If files are named they take precedence and the destination is
// ignored.
void web_callback(const str& tag, const str&, const str&, int code, const str& body,
                  const http_header_list&) {
    mutex_must_own(ctrl_run_mutex, "web_callback", 0);
    int32_t call = answered_call(tag, 0);
    if (call == 0) return;
    ivrnode_handler h(call, 0);
    if (!is_success(code)) {
        h.process_input(str(), false);
        call_log(h.domain, LOG_APP, 3, "IVR Node: Received http code %d", code);
        return;
    }
    ivr_output out = parse_ivr_output(body);
    if (!str_is_empty(out.wav_file)) {
        call_log(h.domain, LOG_APP, 8, "IVR Node: Received response code %d with wav %s", code,
                 out.wav_file);
        // The service names files for the caller to hear: only those
        // inside the media folders are played.
        str allowed;
        // Names are checked one by one, so a refused file does not stop the others. If none
        // remains, play_answer_files returns without touching the digits or the playback.
        for (const str& file : split_to_list(out.wav_file, ' ')) {
            if (!media_name_allowed(file)) {
                call_log(h.domain, LOG_APP, 3,
                         "IVR Node: Audio file %s is outside the media folders, not played", file);
                continue;
            }
            if (!str_is_empty(allowed)) str_append_char(allowed, ' ');
            str_append(allowed, file);
        }
        h.play_answer_files(allowed, out.clear);
    } else {
        call_log(h.domain, LOG_APP, 8, "IVR Node: Received response code %d with destination %s",
                 code, out.destination);
        h.process_input(out.destination, false);
    }
}

// A failed request leaves the call with the node, whereas web_callback hangs up in that case. On
// success the rules are tried in order on the body and the first that yields a text gives the
// destination.
void ivrnode_url_callback(const str& tag, const str&, const str&, int code, const str& body,
                          const http_header_list&) {
    mutex_must_own(ctrl_run_mutex, "ivrnode_url_callback", 0);
    if (!is_success(code)) return;
    int account = str_to_int(str_field(tag, 1, ' '));
    if (!is_ivrnode(account)) return;
    int32_t call = answered_call(str_field(tag, 0, ' '), account);
    if (call == 0) return;
    int node = str_to_int(get(users, account, "id"));
    // The node's row is found through the account's "id" cell. If there is no such row the rules
    // are empty, no pattern is tried and the call is hung up below.
    str rules = node > 0 && row_exists(ivrnodes, node) ? get(ivrnodes, node, "acturl_regex") : str();
    int domain = get_account_domain(account);
    for (const str& rule : split_acturl_rules(rules)) {
        call_log(domain, LOG_APP, 9, "IVR Node: Trying to match pattern %s against %s", rule, body);
        str result = regex_substitute(body, rule);
        if (str_is_empty(result)) continue;
        call_log(domain, LOG_APP, 8, "IVR Node: Received response code %d with destination %s",
                 code, result);
        ivrnode_handler h(call, 0);
        h.process_input(result, false);
        // Leaving at the first match matters, because process_input has already routed the call.
        return;
    }
    ivrnode_handler h(call, 0);
    // No rule gave a destination, so the empty input makes process_input hang up.
    h.process_input(str(), false);
    call_log(domain, LOG_APP, 3, "IVR Node: Received http code %d", code);
}
