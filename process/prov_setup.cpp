// Start-up reading of the provisioning descriptions, and the server half's
// copies of what it reads of them.
#include "process/prov_setup.h"

#include <map>

#include "base/files.h"
#include "base/mutex.h"
#include "net/run_locks.h"
#include "provisioning/phone_dialplans.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/ringtones.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/registrar/pnp_answer.h"
#include "store/settings_registry.h"

namespace {

// Guarded by srv_run_mutex.
std::map<str, std::vector<ringtone_vendor_entry>, str_less_fn> srv_ringtones;
str srv_intercom_tone;

}  // namespace

void publish_pnp_definitions() {
    srv_pnp_definition_map copy;
    for (const auto& [name, d] : pnp_definitions)
        copy[name] = {d.pnp_vendor, d.pnp_model, d.pnp_version, d.pnp_url, d.pnp_content_type};
    srv_set_pnp_definitions(copy);
}

void publish_ringtones() {
    std::map<str, std::vector<ringtone_vendor_entry>, str_less_fn> copy;
    for (const auto& [name, tone] : ringtones) {
        std::vector<ringtone_vendor_entry>& entries = copy[name];
        for (const ringtone_vendor& v : tone.vendors)
            entries.push_back({v.ua, v.kind, v.text});
    }
    mutex_lock(srv_run_mutex, "publish_ringtones", 1);
    srv_ringtones.swap(copy);
    srv_intercom_tone = intercom_ringtone;
    mutex_unlock(srv_run_mutex, "publish_ringtones", 2);
}

bool srv_ringtone_entries(const str& tone, std::vector<ringtone_vendor_entry>& out) {
    auto found = srv_ringtones.find(tone);
    if (found == srv_ringtones.end()) return false;
    out = found->second;
    return true;
}

str srv_intercom_ringtone() {
    return srv_intercom_tone;
}

void load_provisioning_descriptions() {
    load_pnp_xml(load_text_file(read_setting("pnp_description")));
    load_ringtones_xml(load_text_file(read_setting("ring_description")));
    load_dialplans_xml(load_text_file(read_setting("dialplan_description")));
    publish_pnp_definitions();
    publish_ringtones();
}
