// The server half's settings: one value per index of the settings catalogue,
// written by the Setting handler on the SIP thread and read under
// srv_run_mutex. Names are resolved against the catalogue itself, never
// against the control half's registry.
#include "link/srv_registry.h"

#include "base/mutex.h"
#include "link/common/link_message.h"
#include "net/run_locks.h"
#include "store/settings_catalogue.h"

srv_setting_reactions setting_reactions = {};

namespace {

str srv_registry[setting_slots];
bool srv_registry_complete = false;

void react(void (*reaction)()) {
    if (reaction) reaction();
}

}  // namespace

str srv_read_registry(int index) {
    mutex_must_own(srv_run_mutex, "srv_read_registry", 1);
    mutex_must_not_own(ctrl_run_mutex, "srv_read_registry", 2);
    if (index < 0 || index >= setting_slots) return str();
    return srv_registry[index];
}

int srv_setting_index(const str& name) {
    if (str_is_empty(name)) return -1;
    for (int slot = 0; slot < setting_slots; slot++)
        if (str_equals_nocase_cstr(name, setting_catalogue[slot].name)) return slot;
    return -1;
}

int srv_setting_index(const char* name) {
    return srv_setting_index(str(name));
}

bool srv_registry_is_complete() {
    return srv_registry_complete;
}

void soap_setting(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_setting", 1);
    str name = last_child_text(message, "Name");
    str value = last_child_text(message, "Value");
    if (str_equals_cstr(name, "finished")) {
        srv_registry_complete = true;
        react(setting_reactions.open_sip_ports);
        react(setting_reactions.read_codec_preference);
        react(setting_reactions.setup_multicast_ports);
        return;
    }
    int index = srv_setting_index(name);
    if (index < 0) return;
    str old = srv_registry[index];
    srv_registry[index] = value;
    if (!srv_registry_complete || str_equals(old, value)) return;
    static const int udp = srv_setting_index("ip_sip_udp_port");
    static const int tcp = srv_setting_index("ip_sip_tcp_port");
    static const int tls = srv_setting_index("ip_sip_tls_port");
    static const int codecs = srv_setting_index("codec_preference");
    static const int mcast = srv_setting_index("mcast_addresses");
    static const int ttl = srv_setting_index("mcast_ttl");
    static const int replacement = srv_setting_index("ip_replacement_list");
    if (index == udp || index == tcp || index == tls)
        react(setting_reactions.open_sip_ports);
    else if (index == codecs)
        react(setting_reactions.read_codec_preference);
    else if (index == mcast || index == ttl)
        react(setting_reactions.setup_multicast_ports);
    else if (index == replacement)
        react(setting_reactions.ip_replacement_changed);
}
