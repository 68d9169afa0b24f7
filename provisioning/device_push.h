// Configuration push into the web interfaces of detected phones: the push
// request the administrator's page sends, the chain of device requests one
// push makes, and the result sent to the administrators' browsers.
//
// A chain is a list of structured steps. Each step goes out only after the
// previous one was answered with a 2xx (or, where a maker says so, with its
// own success answer); any other answer, a failed connection or a deadline
// ends the chain and reports the device's status to the page. Caller holds
// ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "base/str.h"
#include "net/web_client.h"

// The members of a PUT to rest/system/prov_phones; a member that is missing
// or no JSON string is empty.
struct push_request {
    str vendor;
    str mac;
    str ip;
    str domain;
    str extension;
    str url;
    str body;
    str url2;
    str body2;
    str content;
    str cookie;
};
push_request read_push_request(const str& json_body);
// Gateways get a trunk instead of a MAC binding.
bool is_gateway_vendor(const str& vendor);

struct push_chain;
struct push_answer {
    int code = 0;
    const str& body;
    const http_header_list& headers;
};

// What to do with a step's answer beyond the 2xx check.
enum class push_check {
    status,             // a 2xx goes on
    grandstream_login,  // a 2xx whose JSON member "response" is "success"
};

struct push_step {
    str scheme;  // "http" or "https"; empty for a URL of neither kind
    str address;
    str path;
    str method;
    str body;
    str headers;
    push_check check = push_check::status;
    // The answer body goes to the page (a read step).
    bool report_answer = false;
    // Called with a good answer before the next step goes out; it may append
    // steps (those that depend on the answer: a session cookie, an id).
    void (*on_answer)(push_chain& chain, const push_answer& answer) = nullptr;
};

struct push_chain {
    int id = 0;
    int domain = 0;  // log domain of every request
    // The push as the page may see it again: vendor, mac and the first URL
    // without credentials; never a password, cookie or body.
    str response;
    push_request request;
    std::deque<push_step> steps;  // front: the request on the wire or next
    uint64_t sent_ms = 0;         // when the front step went out
};

// How a chain goes on after an answer to its front step.
struct push_outcome {
    bool next = false;    // send the new front step
    bool report = false;  // send result to the page
    str result;           // {"response":...,"data":...,"status":...}
};

// The steps of the maker's procedure for the request, in order; none for an
// unknown vendor (compared exactly) or an empty mac.
push_chain make_push_chain(const push_request& request);
// Takes the answer to the front step off the chain.
push_outcome push_chain_answer(push_chain& chain, int code, const str& body,
                               const http_header_list& headers);
// {"response":%j,"data":%j,"status":%d}.
str push_result_json(const str& response, const str& data, int status);

// The URL split into a step (method, body and headers as given).
push_step push_step_to(const str& url, const char* method, const str& body, const str& headers);
// "Authorization: Basic ..." of user:password.
str basic_authorization(const str& user_password);

// Starts the chain for the request body of a PUT; nothing when the request
// names no known maker. At most max_push_chains run at once, one per MAC.
void start_device_push(const str& json_body);
const int max_push_chains = 64;
int running_push_chains();

// Filled by process/: sends a text frame to the websocket connections of
// system administrators. Unset, results are only logged.
struct push_hook_table {
    void (*send_to_system_admins)(const str& text);
};
extern push_hook_table push_hooks;
