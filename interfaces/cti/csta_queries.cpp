// The CSTA queries about devices and users: GetSwitchingFunctionDevices with
// the device list of the session's domain that follows its answer,
// GetAgentState from the agent groups' tables, and GetPresenceState. They
// only read. Caller holds ctrl_run_mutex.
#include <cstring>
#include <map>
#include <set>

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/format.h"
#include "base/log.h"
#include "base/pattern.h"
#include "base/random.h"
#include "base/text_utils.h"
#include "base/time_text.h"
#include "calls/feature_events.h"
#include "calls/registration_list.h"
#include "interfaces/cti/csta_dispatch.h"
#include "interfaces/cti/csta_features.h"
#include "interfaces/cti/csta_messages.h"
#include "interfaces/cti/csta_monitors.h"
#include "interfaces/cti/csta_namespaces.h"
#include "interfaces/cti/csta_sessions.h"
#include "services/attendant_shared.h"
#include "store/row_query.h"
#include "store/table_catalogue.h"

namespace {

// The domain's enabled extensions by user name, byte order, each name once
// (a later account of the same name replaces an earlier one).
std::map<str, int, str_less_fn> domain_extensions(int domain_id) {
    std::map<str, int, str_less_fn> out;
    if (domain_id <= 0) return out;
    for (int account : select_active_accounts2(str("domain"), str_from_int(domain_id), str("type"),
                                               str("extensions")))
        out[get_account_user(account)] = account;
    return out;
}

str device_list_head(const str& cross_ref_id, bool last) {
    return str_format(
        CSTA_XML_DECLARATION
        "<SwitchingFunctionDevices xmlns=\"" CSTA_NS323_ED4
        "\">"
        "<serviceCrossRefID>%m</serviceCrossRefID><lastSegment>%S</lastSegment><deviceList>",
        cross_ref_id, last ? "true" : "false");
}

const char* const device_list_tail = "</deviceList></SwitchingFunctionDevices>";

// The agent groups of a domain that are not disabled, ascending.
std::set<int> domain_agent_groups(int domain_id) {
    return select_active_accounts2(str("domain"), str_from_int(domain_id), str("type"),
                                   str("acds"));
}

int acd_row(int group) {
    return str_to_int(get(users, group, "id"));
}

// Whether a name of the group's logged-in list is the agent, in the agent's
// domain.
bool agent_logged_into(int agent, int group) {
    int domain_id = get_account_domain(agent);
    str list = get(acds, acd_row(group), "agents");
    for (const str& name : split_to_list(list, ' '))
        if (!str_is_empty(name) && find_account(domain_id, name) == agent) return true;
    return false;
}

bool agent_logged_into_any(int agent) {
    for (int group : domain_agent_groups(get_account_domain(agent)))
        if (agent_logged_into(agent, group)) return true;
    return false;
}

// The agent's state word in one group, from the group's agent patterns and
// wrap-up time and the agent's do-not-disturb, registrations, last call end
// and legs.
str agent_state_in_group(int group, const str& user, int agent) {
    str patterns = get(acds, acd_row(group), "all_agents");
    bool member = false;
    for (const str& p : split_to_list(patterns, ' '))
        if (!str_is_empty(p) && pattern_match(user, p)) {
            member = true;
            break;
        }
    if (!member) return str("agentNull");
    if (is_dnd_blocked(agent, 0)) return str("dnd");
    if (get_valid_registrations(resolve_hot_desk_account(agent), str_empty).empty())
        return str("not registered");
    int wrap_up = str_to_int(get(acds, acd_row(group), "recover_time"));
    if (wrap_up <= 0) wrap_up = 5;
    time_ns ended = time_ns_from_hex(get_account_setting(agent, str("avail")));
    if (ended != 0 && time_ns_now() - ended < time_ns_from_seconds(wrap_up))
        return str("agentWorkingAfterCall");
    if (find_row(legs, str("ext"), str_from_int(agent)) != 0) return str("agentBusy");
    return str("agentReady");
}

const char* flag(bool on) {
    return on ? "true" : "false";
}

}  // namespace

void csta_get_switching_function_devices(const str& header, const str&, str& answer,
                                         csta_request_extra& extra) {
    extra.service_cross_ref = random_token(20);
    answer = csta_frame(csta_invoke_id(header),
                        str_format("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                                   "<GetSwitchingFunctionDevicesResponse xmlns=\"%S\">"
                                   "<serviceCrossRefID>%m</serviceCrossRefID>"
                                   "</GetSwitchingFunctionDevicesResponse>",
                                   csta_ns323, extra.service_cross_ref));
}

std::vector<str> csta_send_switching_function_devices(const str& service_cross_ref,
                                                      const csta_session& session) {
    str domain = get_domain_name(session.domain);
    // Room for the entries of one frame: the frame header, the head (with
    // "false", the longer flag) and the tail.
    int room = csta_max_frame - 8 - str_length(device_list_head(service_cross_ref, false)) -
               int(strlen(device_list_tail));
    std::vector<str> segments;
    str entries;
    for (const auto& [user, account] : domain_extensions(session.domain)) {
        str entry = str_format("<device><deviceID>%m@%m</deviceID></device>", user, domain);
        if (str_length(entry) > room) {
            log_format(LOG_WEBSERVER, 5, "CSTA: Device %m@%m too long for the device list", user,
                       domain);
            continue;
        }
        if (str_length(entries) + str_length(entry) > room) {
            segments.push_back(entries);
            entries = str();
        }
        str_append(entries, entry);
    }
    segments.push_back(entries);
    std::vector<str> frames;
    for (size_t i = 0; i < segments.size(); i++) {
        str xml = device_list_head(service_cross_ref, i + 1 == segments.size()) + segments[i] +
                  str(device_list_tail);
        frames.push_back(csta_frame(str(csta_event_invoke_id), xml));
    }
    return frames;
}

void csta_get_agent_state(const str& header, const str& content, str& answer,
                          csta_request_extra& extra) {
    str device = csta_read_element(content, "device");
    str group_text = csta_read_element(content, "acdgroup");
    int agent = csta_checked_device(header, device, extra, false, answer);
    if (agent == 0) return;
    str user = str_field(device, 0, '@');
    int domain_id = get_account_domain(agent);
    bool logged_on = false;
    str items;
    if (!str_is_empty(group_text)) {
        int group = find_account(domain_id, str_field(group_text, 0, '@'));
        if (group == 0 || !is_acd(group)) {
            answer = csta_error_reply(header, "invalidAgentGroup");
            return;
        }
        logged_on = agent_logged_into(agent, group);
        items = str_format(
            "<agentInfoItem><acdGroup>%m</acdGroup><agentState>%m</agentState>"
            "</agentInfoItem>",
            group_text, agent_state_in_group(group, user, agent));
    } else {
        logged_on = agent_logged_into_any(agent);
        for (int group : domain_agent_groups(domain_id))
            str_append(items, str_format("<agentInfoItem><acdGroup>%m</acdGroup>"
                                         "<agentState>%m</agentState></agentInfoItem>",
                                         get_account_address(group),
                                         agent_state_in_group(group, user, agent)));
    }
    answer = csta_frame(
        csta_invoke_id(header),
        str_format(CSTA_XML_DECLARATION
                   "<GetAgentStateResponse xmlns=\"" CSTA_NS323_ED5 "\"><agentStateList>"
                   "<agentStateEntry><agentID>%m</agentID><loggedOnState>%S</loggedOnState>"
                   "<agentInfo>%s</agentInfo></agentStateEntry></agentStateList>"
                   "</GetAgentStateResponse>",
                   device, flag(logged_on), items));
}

void csta_get_presence_state(const str& header, const str& content, str& answer,
                             csta_request_extra& extra) {
    str device = csta_read_element(content, "device");
    int account = csta_checked_device(header, device, extra, false, answer);
    if (account == 0) return;
    bool dnd = is_dnd_blocked(account, 0);
    bool busy = has_active_leg(account);
    bool offline = get_valid_registrations(account, str()).empty();
    answer = csta_frame(
        csta_invoke_id(header),
        str_format(CSTA_XML_DECLARATION
                   "<GetPresenceStateResponse xmlns=\"" CSTA_NS323_ED6 "\"><presenceState>"
                   "<available>%S</available><busy>%S</busy><dnd>%S</dnd>"
                   "<offline>%S</offline></presenceState></GetPresenceStateResponse>",
                   flag(!busy && !offline && !dnd), flag(busy), flag(dnd), flag(offline)));
}
