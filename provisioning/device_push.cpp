// The push chain engine: the request read from the page, the chains queued
// with the HTTP client one step at a time, and the results for the page.
#include "provisioning/device_push.h"

#include "base/encoding.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "base/time_values.h"
#include "provisioning/push_gateways.h"
#include "provisioning/push_phones.h"

push_hook_table push_hooks;

namespace {

// Every device request ends at these, also one that never answers.
const int push_connect_timeout_ms = 15000;
const int push_read_timeout_ms = 15000;
const int push_deadline_ms = 30000;

std::map<int, push_chain> running_chains;
int next_chain_id = 1;

str member(const json& object, const char* name) {
    return json_get_string(object, str(name));
}

void send_result(const str& result) {
    if (push_hooks.send_to_system_admins) push_hooks.send_to_system_admins(result);
}

str step_url(const push_step& step) {
    return str_format("%s://%s%s", step.scheme, step.address, url_for_log(step.path));
}

void send_front(push_chain& chain);

// A request the HTTP client refused (a full device queue) never calls back:
// its chain is dropped once it is well past the deadline.
void forget_stale_chains() {
    uint64_t now = time_ms_now();
    for (auto it = running_chains.begin(); it != running_chains.end();) {
        if (now - it->second.sent_ms > uint64_t(push_deadline_ms) * 2)
            it = running_chains.erase(it);
        else
            ++it;
    }
}

void on_push_answer(const str& tag, const str&, const str&, int code, const str& body,
                    const http_header_list& headers) {
    auto it = running_chains.find(str_to_int(tag));
    if (it == running_chains.end()) return;
    push_chain& chain = it->second;
    push_outcome outcome = push_chain_answer(chain, code, body, headers);
    if (outcome.report) send_result(outcome.result);
    if (outcome.next) return send_front(chain);
    running_chains.erase(it);
}

void send_front(push_chain& chain) {
    chain.sent_ms = time_ms_now();
    const push_step& step = chain.steps.front();
    if (str_is_empty(step.scheme) || str_is_empty(step.address)) {
        // No request goes out: the page learns that the chain ended here.
        log_format_domain(chain.domain, LOG_PROV, 4, "Push to %s: no http or https URL",
                          chain.request.mac);
        send_result(push_result_json(chain.response, str(), 0));
        running_chains.erase(chain.id);
        return;
    }
    log_format_domain(chain.domain, LOG_PROV, 7, "Push to %s: %s %s", chain.request.mac,
                      step.method, step_url(step));
    start_web_request(chain.domain, str_from_int(chain.id), step.scheme, step.address, step.path,
                      step.method, step.body, step.headers, on_push_answer, push_connect_timeout_ms,
                      push_read_timeout_ms, push_deadline_ms);
}

}  // namespace

push_request read_push_request(const str& json_body) {
    json o(json_body);
    push_request r;
    if (o.type != json_object) return r;
    r.vendor = member(o, "vendor");
    r.mac = member(o, "mac");
    r.ip = member(o, "ip");
    r.domain = member(o, "domain");
    r.extension = member(o, "extension");
    r.url = member(o, "url");
    r.body = member(o, "body");
    r.url2 = member(o, "url2");
    r.body2 = member(o, "body2");
    r.content = member(o, "content");
    r.cookie = member(o, "cookie");
    return r;
}

bool is_gateway_vendor(const str& vendor) {
    return str_equals_cstr(vendor, "Patton") || str_equals_cstr(vendor, "AudioCodes");
}

str push_result_json(const str& response, const str& data, int status) {
    return str_format("{\"response\":%j,\"data\":%j,\"status\":%d}", response, data, status);
}

push_step push_step_to(const str& url, const char* method, const str& body, const str& headers) {
    push_step step;
    split_url(url, step.scheme, step.address, step.path);
    step.method = str(method);
    step.body = body;
    step.headers = headers;
    return step;
}

str basic_authorization(const str& user_password) {
    return str_format("Authorization: Basic %s\r\n", base64_encode(user_password, 0));
}

push_chain make_push_chain(const push_request& request) {
    push_chain chain;
    chain.request = request;
    chain.domain = str_to_int(request.domain);
    chain.response = str_format("{\"vendor\":%j,\"mac\":%j,\"url\":%j}", request.vendor,
                                request.mac, url_for_log(request.url));
    if (str_is_empty(request.mac)) return chain;
    if (!add_phone_push_steps(chain)) add_gateway_push_steps(chain);
    return chain;
}

push_outcome push_chain_answer(push_chain& chain, int code, const str& body,
                               const http_header_list& headers) {
    push_outcome out;
    if (chain.steps.empty()) return out;
    push_step step = chain.steps.front();
    chain.steps.pop_front();
    bool good = code >= 200 && code <= 299;
    if (good && step.check == push_check::grandstream_login) {
        json answer(body);
        good = str_equals_cstr(json_get_string(answer, str("response")), "success");
    }
    if (!good) {
        log_format_domain(chain.domain, LOG_PROV, 4, "Push to %s stopped at %s %s: status %d",
                          chain.request.mac, step.method, step_url(step), code);
        chain.steps.clear();
        out.report = true;
        out.result = push_result_json(chain.response, str(), code);
        return out;
    }
    if (step.on_answer) step.on_answer(chain, push_answer{code, body, headers});
    if (step.report_answer) {
        out.report = true;
        out.result = push_result_json(chain.response, body, code);
    }
    out.next = !chain.steps.empty();
    return out;
}

void start_device_push(const str& json_body) {
    push_chain chain = make_push_chain(read_push_request(json_body));
    if (chain.steps.empty()) return;
    forget_stale_chains();
    if (int(running_chains.size()) >= max_push_chains) {
        log_format_domain(chain.domain, LOG_PROV, 3, "Push to %s dropped: %d pushes running",
                          chain.request.mac, max_push_chains);
        return send_result(push_result_json(chain.response, str(), 503));
    }
    chain.id = next_chain_id++;
    if (next_chain_id <= 0) next_chain_id = 1;
    auto placed = running_chains.emplace(chain.id, std::move(chain));
    send_front(placed.first->second);
}

int running_push_chains() {
    return int(running_chains.size());
}
