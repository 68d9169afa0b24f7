// The server half's envelope and dispatcher: element names compared byte for
// byte on their local part, in the order of the table below; prefixes and
// namespace URIs are never checked.
#include "link/server_dispatch.h"

#include <cstring>
#include <vector>

#include "base/log.h"
#include "base/mutex.h"
#include "base/xml.h"
#include "link/common/envelope.h"
#include "link/common/link_message.h"
#include "link/control_queue.h"
#include "link/server_dns.h"
#include "link/srv_registry.h"
#include "net/run_locks.h"

srv_link_hook_table srv_link_hooks = {};

namespace {

struct dispatch_row {
    const char* element;
    srv_soap_handler handler;
};

// The order of comparison; the first equal name wins.
dispatch_row dispatch_table[] = {
    {"SetRegisterPolicy", nullptr},
    {"RegisterResponse", nullptr},
    {"Invite", nullptr},
    {"DtlsOutput", nullptr},
    {"SetDialogTimeout", nullptr},
    {"ClearDialogTimeout", nullptr},
    {"SetDialogPolicy", nullptr},
    {"SetDialogState", nullptr},
    {"StartDialog", nullptr},
    {"SetPcap", nullptr},
    {"SetCodecs", nullptr},
    {"SendRefer", nullptr},
    {"ReferResponse", nullptr},
    {"SendReinvite", nullptr},
    {"SetDialogCID", nullptr},
    {"SetListener", nullptr},
    {"CSeqLoad", nullptr},
    {"SetupTrunk", nullptr},
    {"RefreshTrunkRegistration", nullptr},
    {"DeleteTrunk", nullptr},
    {"ReregisterTrunk", nullptr},
    {"SetDialogCredentials", nullptr},
    {"SendNotify", nullptr},
    {"SendNotifyTalk", nullptr},
    {"SendNotifyDialog", nullptr},
    {"DeleteFile", nullptr},
    {"DeleteCallPort", nullptr},
    {"FaxDetection", nullptr},
    {"CallMute", nullptr},
    {"ConfMute", nullptr},
    {"PlayConferenceAnnoucement", nullptr},
    {"StartT38", nullptr},
    {"ReplicateDomains", nullptr},
    {"SetRecording", nullptr},
    {"SetMuteRecording", nullptr},
    {"ChangeRecordFilename", nullptr},
    {"SetPlayfile", nullptr},
    {"SetPlaybackSpeed", nullptr},
    {"SetMohFile", nullptr},
    {"ChangeRTPDest", nullptr},
    {"ClearRTPDest", nullptr},
    {"ConnectCalls", nullptr},
    {"Reset", nullptr},
    {"SendMessage", nullptr},
    {"DNSRequest", soap_dns_request},
    {"SendPassword", nullptr},
    {"SetPassword", nullptr},
    {"MoveIVR", nullptr},
    {"SendAOC", nullptr},
    {"LyncUpdate", nullptr},
    {"Setting", soap_setting},
};

const dispatch_row* find_row(const link_message& m) {
    for (const dispatch_row& row : dispatch_table)
        if (link_name_is(m, row.element)) return &row;
    return nullptr;
}

bool is_start_dialog(const dispatch_row* row) {
    return strcmp(row->element, "StartDialog") == 0;
}

}  // namespace

void set_srv_soap_handler(const char* element, srv_soap_handler handler) {
    for (dispatch_row& row : dispatch_table)
        if (strcmp(row.element, element) == 0) row.handler = handler;
}

std::vector<const char*> srv_elements_without_handler() {
    std::vector<const char*> out;
    for (const dispatch_row& row : dispatch_table)
        if (!row.handler) out.push_back(row.element);
    return out;
}

str strip_xml_prefix(const str& name) {
    int colon = str_find(name, str(":"));
    if (colon < 0 || colon + 1 >= str_length(name)) return name;
    return str_from(name, colon + 1);
}

bool take_child_element(str& content, str& name, str& inner) {
    content = str_trim_left(content, str_whitespace);
    if (str_is_empty(content)) return false;
    str piece = xml_take_element(content);
    xml_node node(piece, 0);
    name = strip_xml_prefix(node.name);
    inner = xml_content(node);
    return true;
}

int srv_dispatch_soap(const str& text) {
    if (str_is_empty(text)) return 0;
    link_message m;
    read_link_message(m, text, link_reader::server);
    if (m.status != link_text::envelope) {
        if (log_enabled(LOG_SOAP, 5))
            log_add_message(LOG_SOAP, 5, 0, str("SOAP: Unrecognized type, expect envelope"), text);
        return 0;
    }
    int result = 0;
    for (int k = 0; k < m.element_count; k++) {
        select_link_element(m, k);
        const dispatch_row* row = find_row(m);
        if (!row || !row->handler) continue;
        row->handler(m);
        if (is_start_dialog(row)) result = 1;
    }
    return result;
}

str srv_envelope(const str& body) {
    return soap_envelope(body);
}

void srv_post_soap(const str& body) {
    out_post(srv_envelope(body));
}

int lookup_index(const str& identifier) {
    mutex_must_own(srv_run_mutex, "lookup_index", 1);
    int index = -1;
    if (str_is_number(identifier)) index = str_to_int(identifier);
    if (srv_link_hooks.call_port_of_call_id) {
        int port = srv_link_hooks.call_port_of_call_id(identifier);
        if (port >= 0) index = port;
    }
    if (index >= 0 && index <= 511) return index;
    log_format(LOG_SIP, 3, "lookup_index error: Call port index is %d", index);
    return -1;
}
