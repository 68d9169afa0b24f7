// What account changes set off in the subsystems above this one: number
// forms and presence (call control), voicemail, agent groups, call features,
// the web actions, provisioning, e-mail, CTI and the process services. The
// control half's wiring in process/ fills the entries; until then an entry
// does nothing, or answers as its comment says. Caller holds
// ctrl_run_mutex.
#pragma once

#include <set>

#include "base/str.h"
#include "base/time_values.h"

struct form_session;

struct account_hooks {
    // Call control: phone-number forms (unset: the number unchanged), button
    // watches, account-state notices, button lists, passwords to phones,
    // CO-line accounts of a trunk.
    str (*to_global_number)(int domain_id, const str& number);
    str (*format_number_display)(int domain_id, const str& number);
    str (*format_number_dialable)(int domain_id, const str& number);
    void (*update_button_watches)(int account_id, int registration_id, bool add);
    void (*notify_account_state)(int account_id, const str& setting);
    void (*delete_button_list)(int button_list_id);
    void (*push_account_password)(int account_id);
    // Unset: no CO-lines, no permission; an update changes nothing.
    void (*get_trunk_colines)(int trunk_id, str& coline_list, str& dialog_permission);
    void (*update_colines)(int trunk_id, const str& coline_list, const str& dialog_permission,
                           form_session& session);

    // Auto attendant: the extension of a cell-phone number (unset: 0), and
    // do-not-disturb as a caller meets it (unset: the account's dnd flag).
    int (*find_account_by_cell)(int domain_id, const str& number);
    bool (*is_dnd_blocked)(int account_id, int caller_id);

    // Voicemail.
    void (*send_account_notify)(int account_id, int registration_id, const str& event,
                                const str& content_type, const str& body);
    void (*erase_message)(int message_id);
    void (*update_mwi_state)(int account_id);
    void (*notify_mwi)(int account_id, int registration_id);
    void (*notify_xml_mwi)(int account_id, int registration_id);
    void (*notify_feature_events)(int account_id, bool dnd, bool cfa, bool cfb, bool cfn,
                                  int registration_id);

    // Agent groups and conferences.
    bool (*agent_login_all)(int account_id);
    bool (*agent_logout_all)(int account_id);
    void (*record_agent_login_all)(int account_id, const str& reason, bool logged_in);
    void (*delete_conference_schedule)(int schedule_id);

    // Call features. Unset: a flag reads "false", the next time of day is 0,
    // the permission is the answer for an empty list.
    str (*get_service_flag_state)(int account_id);
    void (*schedule_call)(time_ms due, int account_id, const str& kind, const str& parameter,
                          int id);
    void (*unschedule_call)(int account_id, const str& kind, int id);
    time_ms (*next_time_of_day)(const str& time_of_day, const str& zone);
    bool (*has_permission)(int acting_id, int target_id, const str& column, bool empty_answer);

    // Web server and actions. Unset: no translation; the typed text unchanged.
    str (*translate)(const str& file, const str& entry, const str& language);
    str (*normalize_phone_number)(int domain_id, const str& text);
    void (*update_button_users)(int domain_id);

    // Provisioning. Unset: a zone parameter is its default; the domain's web
    // language is its lang_web, else the setting language_web, else "en".
    str (*get_parameter)(const str& zone, const str& name, const str& fallback);
    str (*get_domain_web_language)(int domain_id);
    void (*update_redirect_macs)(int domain_id, const str& macs, bool add);
    void (*deregister_account_macs)(int account_id);

    // E-mail and CTI.
    void (*email_extension_status)(int account_id, bool send);
    void (*csta_notify_account_setting)(int account_id, const str& setting, const str& value);

    // Process services: the default phone button profiles of a new domain.
    void (*add_default_button_profiles)(int domain_id);

    // Connectors: an account deleted, or its settings cleared, drops its
    // ActiveSync record.
    void (*forget_activesync_account)(int account_id);
    // Connectors: an account deleted or its settings cleared drops its
    // CardDAV client and CRM records.
    void (*drop_contact_connectors)(int account_id);
};

extern account_hooks hooks;
// Every entry with its unset answer, as hooks holds it until the control
// half's wiring fills it.
extern const account_hooks unset_account_hooks;

// Puts every entry back to its unset answer.
void reset_account_hooks();
