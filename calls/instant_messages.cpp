// Instant messages and their throttle.
#include "calls/instant_messages.h"

#include <algorithm>

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/random.h"
#include "calls/call_admission.h"
#include "calls/call_log.h"
#include "calls/registration_list.h"
#include "link/control/dialog_request.h"
#include "link/control/writers_registrar.h"
#include "names/sip_address.h"
#include "store/table.h"
#include "store/table_catalogue.h"

// A message sits in one of these two queues at a time. send_instant_message puts it in the first
// while there is room and otherwise in the second; on_message_receipt frees slots and moves
// waiting messages over. The Call-ID of the message ties a receipt to its entry, and a message is
// posted at the moment it enters the in-flight queue.
std::deque<instant_message> messages_in_flight;
std::deque<instant_message> messages_waiting;

namespace {

const str message_method("MESSAGE");
// An answer that has not come within this time is not waited for.
constexpr int64_t receipt_wait_ms = 1000;

void post(const instant_message& m) {
    ctrl_post_send_message(m.destinations, message_method, m.from_address, m.to_address, m.call_id,
                           m.content_type, m.body, m.headers);
}

// Forgets in-flight messages created more than a second before `now`.
void age_in_flight(time_ns now) {
    while (!messages_in_flight.empty() &&
           (now - messages_in_flight.front().created) / 1000000 > receipt_wait_ms)
        messages_in_flight.pop_front();
}

// Two registration rows can carry the same Call-ID; without this check the same destination would
// be listed twice.
void add_destination(instant_message& m, const str& call_id) {
    if (std::find(m.destinations.begin(), m.destinations.end(), call_id) == m.destinations.end())
        m.destinations.push_back(call_id);
}

}  // namespace

int send_instant_message(int from, int to, int32_t registration, const str& body,
                         const str& content_type, const str& subject, int replace_key) {
    instant_message m;
    m.from = from;
    m.to = to;
    m.registration = registration;
    m.replace_key = replace_key;
    m.created = time_ns_now();
    m.from_address = get_account_name_addr(from, str_empty);
    m.to_address = get_account_name_addr(to, str_empty);
    // A fresh random Call-ID for each message, since on_message_receipt finds the answered message
    // by it alone.
    m.call_id = random_token(8) + str("@pbx");
    m.content_type = content_type;
    m.body = body;
    if (!str_is_empty(subject)) m.headers.emplace_back(str("Subject"), subject);

    int addressed = 0;
    if (registration) {
        add_destination(m, get(registrations, registration, "callid"));
        addressed = 1;
    } else {
        for (int32_t reg : get_valid_registrations(to, str_empty)) {
            // The count goes up for each registration even when its Call-ID is already listed, so
            // the returned number can be larger than the number of destinations.
            add_destination(m, get(registrations, reg, "callid"));
            addressed++;
        }
    }
    // Expired entries are dropped before the size test below; otherwise unanswered messages would
    // hold their slots and force this one to wait.
    age_in_flight(m.created);
    call_log(get_account_domain(from), LOG_SIP, 8, "Sending IM from %s to %s (%d destinations)",
             m.from_address, m.to_address, int(m.destinations.size()));

    if (int(messages_in_flight.size()) < max_messages_in_flight) {
        messages_in_flight.push_back(std::move(m));
        // Posts from the queue entry, because `m` has been moved from and no longer holds the
        // message.
        post(messages_in_flight.back());
        return addressed;
    }
    // Only waiting messages can be replaced, as one in flight has already been posted. Sender,
    // receiver, registration and key must all match, so a message for a single phone does not
    // displace one for all phones. The newer message joins the end of the queue, and key 0
    // replaces nothing.
    if (replace_key) {
        auto same = std::find_if(messages_waiting.begin(), messages_waiting.end(),
                                 [&](const instant_message& w) {
                                     return w.replace_key == replace_key && w.from == from &&
                                            w.to == to && w.registration == registration;
                                 });
        if (same != messages_waiting.end()) messages_waiting.erase(same);
    }
    messages_waiting.push_back(std::move(m));
    return addressed;
}

// A Call-ID that is no longer in flight, such as a receipt arriving after the entry aged out,
// erases nothing, but the call still ages the queue and may post a waiting message. At most one
// waiting message is posted per receipt.
void on_message_receipt(const str& call_id) {
    auto answered =
        std::find_if(messages_in_flight.begin(), messages_in_flight.end(),
                     [&](const instant_message& m) { return str_equals(m.call_id, call_id); });
    if (answered != messages_in_flight.end()) messages_in_flight.erase(answered);
    age_in_flight(time_ns_now());
    if (messages_waiting.empty() || int(messages_in_flight.size()) >= max_messages_in_flight)
        return;
    messages_in_flight.push_back(std::move(messages_waiting.front()));
    messages_waiting.pop_front();
    post(messages_in_flight.back());
}

int32_t find_message_account(const str& address) {
    sip_address a(address);
    uri& u = sip_address_uri(a);
    return find_account(find_domain(uri_host(u)), uri_user(u));
}

int32_t find_trunk_message_sender(const str& trunk, const str& from, const str& request_uri,
                                  const str& pai, int32_t receiver) {
    int trunk_id = str_to_int(trunk);
    // An unusable trunk id, a missing trunk row or an unknown receiver ends here, before any
    // caller is identified.
    if (!trunk_id || !row_exists(trunks, trunk_id) || !receiver) return 0;
    // Builds just enough of a call request for identify_trunk_caller to judge the message by the
    // rules it applies to calls. The request URI also serves as the To address.
    dialog_request r;
    r.trunk = trunk;
    r.uri = ::uri(request_uri);
    sip_address_set(r.from, from);
    r.to = sip_address(request_uri);
    r.pai = pai;
    int domain = 0, account = 0;
    sip_address caller;
    identify_trunk_caller(trunk_id, r, domain, account, caller);
    // Domain 0 means that the trunk led to no domain. The comparison with the receiver's domain
    // keeps a trunk from delivering into another domain.
    if (!domain || get_account_domain(receiver) != domain) {
        call_log(domain, LOG_APP, 5, "Message: trunk %s may not send to %s", trunk,
                 get_account_address(receiver));
        return 0;
    }
    if (!account)
        call_log(domain, LOG_APP, 5, "Message: trunk %s may not send as %s", trunk, from);
    return account;
}
