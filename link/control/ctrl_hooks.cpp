// The hook table of the control half's link end; every entry starts unset.
#include "link/control/ctrl_hooks.h"

#include "base/log.h"
#include "store/settings_registry.h"

ctrl_link_hook_table ctrl_link_hooks = {};

void ctrl_hook_missing(const char* name) {
    log_format(LOG_SOAP, 3, "link: no handler for %S", name);
}

namespace {

str setting_or_en(const char* name) {
    str value = ctrl_read_registry(find_setting(str(name)));
    return str_is_empty(value) ? str("en") : value;
}

}  // namespace

int ctrl_max_call_duration(int domain) {
    if (ctrl_link_hooks.get_max_call_duration) return ctrl_link_hooks.get_max_call_duration(domain);
    ctrl_hook_missing("get_max_call_duration");
    return str_to_int(ctrl_read_registry(find_setting(str("max_call_duration"))));
}

str ctrl_call_language(int32_t call) {
    if (ctrl_link_hooks.get_call_language) return ctrl_link_hooks.get_call_language(call);
    ctrl_hook_missing("get_call_language");
    return setting_or_en("language_audio");
}

str ctrl_tone_language(int domain) {
    if (ctrl_link_hooks.get_domain_tone_language)
        return ctrl_link_hooks.get_domain_tone_language(domain);
    ctrl_hook_missing("get_domain_tone_language");
    return setting_or_en("language_tones");
}

void ctrl_set_leg_state(int32_t leg, const str& state) {
    if (ctrl_link_hooks.set_leg_state)
        ctrl_link_hooks.set_leg_state(leg, state);
    else
        ctrl_hook_missing("set_leg_state");
}
